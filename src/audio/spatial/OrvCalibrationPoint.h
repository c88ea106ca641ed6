#pragma once

#include "audio/spatial/OrvAudioObject.h"

#include <QVariant>

#include <memory>
#include <mutex>

class AudioLevelMatrix;

// The hand-set levels of one calibration mark: one row of 1025 columns (column 0 the main
// level, columns 1 to 1024 the cue outputs; a new one is unity on the main cell and silent
// on every output), with two shaping values for the level algorithms. Gravity stays within
// 0.1 to 5 and shadow within 0 to 90 degrees: a value outside is ignored. Two data objects
// are equal only when they are the same object.
class OrvCalibrationData : public OrvCoding {
public:
    OrvCalibrationData();
    std::shared_ptr<OrvCalibrationData> copy() const;

    std::shared_ptr<AudioLevelMatrix> levels() const;
    void setLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    // Numbers, compared and archived by value.
    QVariant gravity() const { return m_gravity; }
    void setGravity(const QVariant& gravity);
    QVariant shadow() const { return m_shadow; }
    void setShadow(const QVariant& shadow);

    static QString archiveClassName() { return QStringLiteral("OrvCalibrationData"); }
    QString classNameForCoder() const override { return orvArchiveClassName<OrvCalibrationData>(); }
    bool comparesByIdentity() const override { return true; }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvCalibrationData> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<AudioLevelMatrix> m_levels;
    QVariant m_gravity = 1.0;
    QVariant m_shadow = 0;
};
using OrvCalibrationDataPtr = std::shared_ptr<OrvCalibrationData>;

// A calibration mark: a place on the map where the level of every cue output was set by
// hand. Its spread and colour are kept and archived but play no part.
class OrvCalibrationPoint : public OrvAudioObject {
public:
    OrvCalibrationPoint();
    OrvCalibrationPoint(const OrvCalibrationPoint& other);

    // The stored data itself: changes made through it change the mark.
    OrvCalibrationDataPtr calibrationData() const;
    // Stores a copy.
    void setCalibrationData(const OrvCalibrationDataPtr& data);
    // From this mark's position to the other's.
    QPointF vectorToPoint(const OrvAudioObject& other) const;

    std::shared_ptr<OrvAudioObject> copy() const override { return std::make_shared<OrvCalibrationPoint>(*this); }
    bool isEqual(const OrvAudioObject& other) const override;
    QString description() const override;
    // Adds "levels" (129 main and output levels in dB, none without level utilities),
    // "gravity" and "shadow".
    QVariantMap dictionaryForOSC() const override;
    // A level matrix under "levels" is copied cell by cell into the mark's own; anything
    // else there is dropped.
    bool updatePropertiesWithOSCDictionary(QVariantMap dictionary) override;
    // "levels", "gravity" and "shadow" are the data's.
    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;

    static QString archiveClassName() { return QStringLiteral("OrvCalibrationPoint"); }
    static QStringList archiveClassChain() { return {archiveClassName(), OrvAudioObject::archiveClassName(), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return orvArchiveClassName<OrvCalibrationPoint>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvCalibrationPoint> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    mutable std::mutex m_dataLock;
    OrvCalibrationDataPtr m_data;
};
using OrvCalibrationPointPtr = std::shared_ptr<OrvCalibrationPoint>;
