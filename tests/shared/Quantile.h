#pragma once
// The nearest-rank quantile of a set of measurements, as every figure of the benchmarks and the
// measuring tests gives it (the median at 0.5, the 99th percentile at 0.99, the largest at 1).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The smallest value with at least the fraction of the values at or below it; NaN for none.
inline double Quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto rank = std::max<std::size_t>(1, std::size_t(std::ceil(fraction * double(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}
