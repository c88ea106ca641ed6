/*
 * Gives the fixed answers of a cue without an action: no duration, no stop actions of its own,
 * finished at once. It adds no fields and no archive methods, so only its class name sets it apart
 * from the base cue in an archive.
 */
#pragma once

#include "cues/Cue.h"

// A cue that does nothing: it carries a name and notes in the cue list.
class MemoCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("MemoCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("MemoCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<MemoCue>(); }
    static std::shared_ptr<MemoCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<MemoCue>(coder); }

    QString type() const override { return QStringLiteral("Memo"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("memo"); }
    bool instantaneousCue() const override { return true; }
    double duration() const override { return 0.0; }
};
