#pragma once
// The benchmarks' summary of repeated runs.
#include <algorithm>
#include <vector>

// The median of the values (the mean of the middle two for an even count); zero for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
