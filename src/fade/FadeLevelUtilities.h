#pragma once

// The level conversions a fade needs of its workspace's level scales: linear gain,
// decibels and fader (slider) positions, absolute (0 silence, 1 unity, up to 1.25) or
// relative (decibels over the size of the minimum level). The workspace's level scales
// implement it; fades hold it shared and hand it to their domains and gangs.
class FadeLevelUtilities {
public:
    virtual ~FadeLevelUtilities() = default;
    virtual double linearToSlider(double linear, bool absolute) const = 0;
    virtual double sliderToLinear(double slider, bool absolute) const = 0;
    virtual double linearToDb(double linear) const = 0;
    virtual double dbToLinear(double db) const = 0;
};
