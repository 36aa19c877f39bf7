// StatisticsCounts.h (qormatch_model)
// The histogram of the statistics view: records counted in 80 classes of 0.1 ΔE, and the
// heights, marker classes and outline that the view draws from them.

#pragma once

#include "DeltaColor.h"

#include <array>
#include <utility>
#include <vector>

class StatisticsCounts
{
public:
    static constexpr int kClasses = 80;
    using Counts = std::array<float, kClasses>;

    // Class k holds ΔE from k / 10 up to (k + 1) / 10; the last also everything above.
    // A difference below 0 or not a number counts in class 0.
    static int classOf(float delta);
    static Counts count(const DeltaColorList& items);

    // The outline of the histogram in a rectangle (x, y, w, h): the start point, one point
    // per class and the two closing points, y growing upwards.
    static std::vector<std::pair<double, double>> outline(const Counts& counts, double x,
                                                          double y, double w, double h);
    // The class of a threshold marker ("minimumDeltaE", "maximumDeltaE"): the integer part of
    // threshold × 10; -1 (no marker) when that is no class or not a number.
    static int markerClass(float threshold);
};
