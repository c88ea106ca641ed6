#pragma once

#include "core/OrvArchivedObject.h"
#include "cues/Cue.h"

// Stands in its list for a cue of a class this build does not have (a type not built
// yet, or one of a newer build): it shows the cue's number and name, does nothing when
// it is triggered, and is written back with everything the archive held, so that opening
// and saving a show never loses a cue. Only its identity (unique ID, number and name)
// follows edits made here.
class UnrecognizedCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("UnrecognizedCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("UnrecognizedCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<UnrecognizedCue>(); }
    static std::shared_ptr<UnrecognizedCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<UnrecognizedCue>(coder); }
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    QStringList archivedClassChain() const override;

    // The class the cue was archived as ("AudioCue"); empty for a cue made here.
    QString archivedClassName() const;
    // What the archive held, or null for a cue made here.
    std::shared_ptr<const OrvArchivedObject> archivedObject() const { return m_archived; }

    // The archived class name without its "Cue" ending, as the types of this build read.
    QString type() const override;
    bool instantaneousCue() const override { return true; }

private:
    std::shared_ptr<OrvArchivedObject> m_archived;
};
