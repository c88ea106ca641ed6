#pragma once

#include "fade/FadeLevelUtilities.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The space a shapes fade draws its curve in: the cells' linear values mapped to
// themselves (linear), to fader positions (slider) or to decibels, and back. Without
// level utilities the slider and decibel domains answer 0 both ways.
class FadeDomain {
public:
    enum Mode : std::int64_t { LinearMode = 0, SliderMode = 1, DecibelMode = 2 };

    static FadeDomain newLinearDomain() { return FadeDomain(LinearMode); }
    static FadeDomain newSliderDomain() { return FadeDomain(SliderMode); }
    static FadeDomain newDecibelDomain() { return FadeDomain(DecibelMode); }

    FadeDomain() = default;
    explicit FadeDomain(std::int64_t mode) : m_mode(mode) {}

    double fadeValueForLinearValue(double linear) const;
    double linearValueForFadeValue(double value) const;

    std::int64_t mode() const { return m_mode; }
    void setMode(std::int64_t mode) { m_mode = mode; }
    // Absolute fader positions rather than relative ones; decibels ignore it.
    bool absolute() const { return m_absolute; }
    void setAbsolute(bool absolute) { m_absolute = absolute; }
    // Held weakly: the fade that owns the domain holds the utilities.
    std::shared_ptr<const FadeLevelUtilities> utilities() const { return m_utilities.lock(); }
    void setUtilities(const std::shared_ptr<const FadeLevelUtilities>& utilities) { m_utilities = utilities; }

    // "[linear domain]", "[slider domain]", "[decibel domain]".
    QString description() const;

    // Keyed archive form: mode and absolute flag; a decoded domain has no utilities.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<FadeDomain> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    bool m_absolute = false;
    std::int64_t m_mode = LinearMode;
    std::weak_ptr<const FadeLevelUtilities> m_utilities;
};

Q_DECLARE_METATYPE(FadeDomain)
