#pragma once

#include "audio/spatial/OrvAudioObject.h"

#include <QVariant>

#include <memory>
#include <mutex>

class AudioLevelMatrix;

// A filter line of an audio map: a line through the object's position at an angle, with a
// width, that attenuates chosen cue outputs for objects beyond it. Its attenuation levels
// are one row of 1025 columns like a mark's; remote clients see each output as passing
// (a level of exactly 1.0) or stopped. The angle stays within -180 to 180 degrees and the
// width is never negative nor infinite: a value outside is ignored. Its spread and colour
// are kept and archived but play no part.
class OrvFilterLine : public OrvAudioObject {
public:
    OrvFilterLine();
    OrvFilterLine(const OrvFilterLine& other);

    static float attenuationLevelForPassthrough(bool passthrough) { return passthrough ? 1.0F : 0.0F; }
    // Only exactly 1.0 passes: a level a hair below unity is an attenuation.
    static bool passthroughForAttenuationLevel(float level) { return level == 1.0F; }

    std::shared_ptr<AudioLevelMatrix> attenuationLevels() const;
    void setAttenuationLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    // Numbers, compared and archived by value.
    QVariant angle() const { return m_angle; }
    void setAngle(const QVariant& angle);
    QVariant width() const { return m_width; }
    void setWidth(const QVariant& width);

    std::shared_ptr<OrvAudioObject> copy() const override { return std::make_shared<OrvFilterLine>(*this); }
    bool isEqual(const OrvAudioObject& other) const override;
    QString description() const override;
    // Adds "passthroughs" (128 booleans for the cue outputs), "angle" and "width".
    QVariantMap dictionaryForOSC() const override;
    // Attenuation levels change only through "passthroughs".
    bool updatePropertiesWithOSCDictionary(QVariantMap dictionary) override;
    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;

    static QString archiveClassName() { return QStringLiteral("OrvFilterLine"); }
    static QStringList archiveClassChain() { return {archiveClassName(), OrvAudioObject::archiveClassName(), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return orvArchiveClassName<OrvFilterLine>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvFilterLine> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_levelsLock;
    std::shared_ptr<AudioLevelMatrix> m_attenuationLevels;
    QVariant m_angle = 0;
    QVariant m_width = 200;
};
using OrvFilterLinePtr = std::shared_ptr<OrvFilterLine>;
