/*
 * Converts between linear gain, decibels and slider positions for tests. Decibels are the middle
 * step, so both slider overrides chain two conversions. The limits are public and can be changed
 * per instance, but the minimum must stay negative because the relative scale divides by it.
 */
#pragma once

#include "fade/FadeLevelUtilities.h"

#include <algorithm>
#include <cmath>

// The workspace level scale's conversions with the default limits (-180 dB minimum,
// +12 dB maximum), for fades under test.
class FadeLevelUtilitiesDouble : public FadeLevelUtilities {
public:
    double minVolumeDb = -180.0;
    double maxAbsoluteDb = 12.0;

    double minVolumeLinear() const { return std::pow(10.0, minVolumeDb / 20.0); }

    double dbToLinear(double db) const override
    {
        // NaN fails the comparisons below and would otherwise be returned.
        if (std::isnan(db)) {
            return 0.0;
        }
        const double a = std::pow(10.0, db / 20.0);
        const double m = minVolumeLinear();
        if (a < m) {
            return 0.0;
        }
        // Ramps to zero without a jump: at 1.1 * m this gives 0.1 * m * 11 = 1.1 * m.
        if (a < 1.1 * m) {
            return (a - m) * 11.0;
        }
        return a;
    }
    double linearToDb(double x) const override
    {
        return x <= 0.0 ? minVolumeDb : std::max(minVolumeDb, 20.0 * std::log10(x));
    }
    double dbToSlider(double d, bool absolute) const
    {
        if (!absolute) {
            return d <= minVolumeDb ? -1.0 : d / -minVolumeDb;
        }
        if (d <= minVolumeDb) {
            return 0.0;
        }
        if (d <= 0.0) {
            // Subtracting b puts the minimum at 0, and dividing by 1 - b keeps 0 dB at 1.
            const double b = std::pow(10.0, minVolumeDb / 55.0);
            return std::max(0.0, (std::pow(10.0, d / 55.0) - b) / (1.0 - b));
        }
        return std::min(1.25, 1.0 + 0.25 * d / maxAbsoluteDb);
    }
    double sliderToDb(double x, bool absolute) const
    {
        if (!absolute) {
            return x * -minVolumeDb;
        }
        if (x <= 0.0) {
            return minVolumeDb;
        }
        if (x <= 1.0) {
            const double b = std::pow(10.0, minVolumeDb / 55.0);
            return std::max(minVolumeDb, 55.0 * std::log10(b + (1.0 - b) * x));
        }
        // Undoes the upper branch of dbToSlider: 1.125 gives 0.125 * 4 * 12 = 6 dB.
        return std::min(maxAbsoluteDb, (x - 1.0) * 4.0 * maxAbsoluteDb);
    }
    double linearToSlider(double x, bool absolute) const override { return dbToSlider(linearToDb(x), absolute); }
    double sliderToLinear(double x, bool absolute) const override { return dbToLinear(sliderToDb(x, absolute)); }
};
