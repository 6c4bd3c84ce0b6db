#pragma once
// Order statistics of measured values, for the benchmark's report.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace relaybench {

// The value below which `fraction` of the values lie (nearest rank), 0 for none.
inline double Quantile(const std::vector<double>& given, double fraction) {
    if (given.empty()) {
        return 0;
    }
    std::vector<double> values(given);
    const auto rank =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
}

inline double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace relaybench
