#pragma once

#include "audio/patch/OrvAudioUtilities.h"
#include "fade/FadeLevelUtilities.h"

#include <memory>
#include <utility>

// A workspace's level scales as fades use them. It keeps the scales alive for as long
// as a fade holds it, so a running fade never converts through a workspace that went.
class FadeAudioLevelUtilities : public FadeLevelUtilities {
public:
    explicit FadeAudioLevelUtilities(std::shared_ptr<const OrvAudioUtilities> utilities) : m_utilities(std::move(utilities)) {}

    const std::shared_ptr<const OrvAudioUtilities>& audioUtilities() const { return m_utilities; }

    double linearToSlider(double linear, bool absolute) const override { return m_utilities->linearToSlider(linear, absolute); }
    double sliderToLinear(double slider, bool absolute) const override { return m_utilities->sliderToLinear(slider, absolute); }
    double linearToDb(double linear) const override { return m_utilities->linearToDb(linear); }
    double dbToLinear(double db) const override { return m_utilities->dbToLinear(db); }

private:
    std::shared_ptr<const OrvAudioUtilities> m_utilities;
};
