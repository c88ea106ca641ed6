#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The value below which the fraction of the samples lies (nearest rank); 0 for none.
inline double benchPercentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}
