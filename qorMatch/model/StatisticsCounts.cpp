// StatisticsCounts.cpp (qormatch_model)

#include "StatisticsCounts.h"

#include <algorithm>
#include <cmath>

// Sorts colour differences into classes, counts them and turns the counts into a closed outline to
// draw; count relies on classOf, and outline scales what count returns.
int StatisticsCounts::classOf(float delta)
{
    // Written as a negation so that NaN also lands here and never reaches the conversion to int.
    if (!(delta > 0.0f))
        return 0;
    // Capped before the conversion: 12.0 gives 120, which becomes 79.
    return int(std::min(delta * 10.0f, float(kClasses - 1)));
}

int StatisticsCounts::markerClass(float threshold)
{
    const float scaled = threshold * 10.0f;
    // -0.05 scales to -0.5 and still truncates to class 0; 8.0 scales to 80 and has no class.
    if (!(scaled > -1.0f && scaled < float(kClasses)))
        return -1;
    return int(scaled);
}

StatisticsCounts::Counts StatisticsCounts::count(const DeltaColorList& items)
{
    Counts counts{};
    for (const DeltaColorRef& item : items)
        counts[size_t(classOf(item->delta()))] += 1.0f;
    return counts;
}

std::vector<std::pair<double, double>> StatisticsCounts::outline(const Counts& counts, double x,
                                                                 double y, double w, double h)
{
    int top = 1;
    for (float c : counts)
        top = std::max(top, int(c));
    // A view under one unit high still divides by 1.
    const double divisor = top <= h ? double(top) : std::max(1.0, std::floor(h));
    std::vector<std::pair<double, double>> points{{x, y}};
    for (int k = 0; k < kClasses; ++k)
        points.emplace_back(x + k * w / kClasses,
                            y + std::min(h, h / divisor * double(counts[size_t(k)])));
    points.emplace_back(x + w, y);
    points.emplace_back(x, y);
    return points;
}
