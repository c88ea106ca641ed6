#pragma once

#include "core/OrvArchiveRegistry.h"

#include <QString>

#include <memory>
#include <mutex>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The undo wording of one state key: the words for one change of it and for several
// ("cue number" / "cue numbers"), from which undo titles are made. Fields may be read
// and written from any thread.
class StateUndoDescriptor : public OrvCoding {
public:
    StateUndoDescriptor() = default;
    StateUndoDescriptor(QString key, QString singular, QString plural);

    // Key, singular and plural empty: the wording of adds and removes.
    static std::shared_ptr<StateUndoDescriptor> emptyUndoDescriptor();
    // Only the key: loose values and keys without wording.
    static std::shared_ptr<StateUndoDescriptor> emptyHumanDescriptorForKey(const QString& key);
    static std::shared_ptr<StateUndoDescriptor> humanDescriptorForKey(const QString& key, const QString& singular,
                                                                      const QString& plural);

    QString key() const;
    void setKey(const QString& key);
    QString singular() const;
    void setSingular(const QString& singular);
    QString plural() const;
    void setPlural(const QString& plural);

    std::shared_ptr<StateUndoDescriptor> copy() const;
    QString description() const;

    static QString archiveClassName() { return QStringLiteral("StateUndoDescriptor"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StateUndoDescriptor>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<StateUndoDescriptor> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_mutex;
    QString m_key;
    QString m_singular;
    QString m_plural;
};
