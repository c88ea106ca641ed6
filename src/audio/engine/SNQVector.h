#pragma once

#include <cstddef>

// The few vector routines of the mixer, written so that g++ -O2 vectorises them: the
// work runs in fixed chunks of 16 frames (which the compiler unrolls and turns into
// vector instructions without runtime checks), a scalar loop does the rest, and no
// pointer aliases another. Reductions keep 16 partial results, one per lane, since
// float sums may not be reordered otherwise.
namespace snq_vector {

inline constexpr std::size_t chunk = 16;

inline void clear(float* __restrict destination, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        destination[k] = 0.0F;
    }
}

// sum += x × gain
inline void addScaled(float* __restrict sum, const float* __restrict x, float gain, std::size_t count)
{
    std::size_t k = 0;
    for (; k + chunk <= count; k += chunk) {
        for (std::size_t j = 0; j < chunk; ++j) {
            sum[k + j] += x[k + j] * gain;
        }
    }
    for (; k < count; ++k) {
        sum[k] += x[k] * gain;
    }
}

// sum += x × (start + ramp × (end − start)), ramp[k] being k / count.
inline void addRamped(float* __restrict sum, const float* __restrict x, const float* __restrict ramp, float start,
                      float end, std::size_t count)
{
    const float span = end - start;
    std::size_t k = 0;
    for (; k + chunk <= count; k += chunk) {
        for (std::size_t j = 0; j < chunk; ++j) {
            sum[k + j] += x[k + j] * (start + ramp[k + j] * span);
        }
    }
    for (; k < count; ++k) {
        sum[k] += x[k] * (start + ramp[k] * span);
    }
}

// destination = a × w + b × (1 − w) over one chunk, with the complement passed in.
inline void crossfadeChunk(float* __restrict destination, const float* __restrict a, const float* __restrict b,
                           const float* __restrict w, const float* __restrict oneMinusW)
{
    for (std::size_t j = 0; j < chunk; ++j) {
        destination[j] = a[j] * w[j] + b[j] * oneMinusW[j];
    }
}

inline float sumOfSquares(const float* __restrict x, std::size_t count)
{
    float lanes[chunk] = {};
    std::size_t k = 0;
    for (; k + chunk <= count; k += chunk) {
        for (std::size_t j = 0; j < chunk; ++j) {
            lanes[j] += x[k + j] * x[k + j];
        }
    }
    float total = 0.0F;
    for (std::size_t j = 0; j < chunk; ++j) {
        total += lanes[j];
    }
    for (; k < count; ++k) {
        total += x[k] * x[k];
    }
    return total;
}

// The largest value (signed, not the magnitude); count must be at least 1.
inline float maximum(const float* __restrict x, std::size_t count)
{
    std::size_t k = 0;
    float best = x[0];
    if (count >= chunk) {
        float lanes[chunk];
        for (std::size_t j = 0; j < chunk; ++j) {
            lanes[j] = x[j];
        }
        for (k = chunk; k + chunk <= count; k += chunk) {
            for (std::size_t j = 0; j < chunk; ++j) {
                lanes[j] = lanes[j] < x[k + j] ? x[k + j] : lanes[j];
            }
        }
        best = lanes[0];
        for (std::size_t j = 1; j < chunk; ++j) {
            best = best < lanes[j] ? lanes[j] : best;
        }
    }
    for (; k < count; ++k) {
        best = best < x[k] ? x[k] : best;
    }
    return best;
}

}  // namespace snq_vector
