#pragma once

#include "cues/ControlCues.h"

// Gives its target a temporary cue target: the cue with the number it holds. Aimed only
// at cues that themselves have cue targets, and never at a fade cue.
class TargetCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("TargetCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("TargetCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<TargetCue>(); }
    static std::shared_ptr<TargetCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TargetCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    const CuePropertyTable& propertyTable() const override;

    void initDefaults() override;
    QString type() const override { return QStringLiteral("Target"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("target"); }
    bool canHandleCue(const Cue& cue) const override;
    QSet<QString> keysForCoreProperties() const override;
    QString defaultName() const override;

    // The base warnings, then 171 for no new target's number or 172 for a number no cue
    // of the workspace has (broken, category 1).
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    static constexpr unsigned missingNewTargetWarning = 171;
    static constexpr unsigned invalidNewTargetWarning = 172;

    QString targetCueNumber() const { return m_targetCueNumber; }
    // Null counts as empty.
    void setTargetCueNumber(const QString& number);

    void actionLoadAt(double actionTime, const QVariantMap& userData) override { (void)actionTime; (void)userData; }
    // A number that matches no cue clears the target's temporary target.
    void startAction(const TimelineTime& time) override;

private:
    QString m_targetCueNumber = QString(QLatin1String(""));
};
