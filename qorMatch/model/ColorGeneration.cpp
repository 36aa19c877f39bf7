// ColorGeneration.cpp (qormatch_model)

#include "ColorGeneration.h"

#include "AlertPresenter.h"
#include "ColorMath.h"
#include "Logger.h"
#include "StringWithFormat.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <algorithm>
#include <cmath>

namespace
{
using ColorGeneration::RGB;

// t is not clamped: 0 gives from, 1 gives to, and a value outside that range runs past the ends.
// From 0.8 to 0, t = 0.5 gives 0.4.
RGB blend(const RGB& from, const RGB& to, double t)
{
    return {from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t,
            from[2] + (to[2] - from[2]) * t};
}

// P at 0, Mid at 0.5, Q at 1, linear between the stops.
RGB hueRamp(const RGB& p, const RGB& mid, const RGB& q, double u)
{
    // Each half of u is stretched to its own 0 to 1 run: u = 0.25 lies halfway between p and mid,
    // u = 0.75 halfway between mid and q. Both branches give mid at 0.5, so the ramp has no jump
    // there.
    return u <= 0.5 ? blend(p, mid, u / 0.5) : blend(mid, q, (u - 0.5) / 0.5);
}

// The undo step runs this same function with the old list, so each swap first registers its own
// reverse. The closure holds the document by reference and must not run after the document is
// gone.
void setReferencesUndoably(qorMatchDocument& document, DeltaColorList list)
{
    DeltaColorList old = document.references();
    document.undoManager().registerUndo([&document, old]() {
        setReferencesUndoably(document, old);
    });
    document.setReferences(std::move(list));
}

// A negative, infinite or NaN step never ends its loop (0 gives a single pass).
bool validStep(double value) { return std::isfinite(value) && value >= 0; }
} // namespace

std::vector<float> ColorGeneration::stepIncrements(int n, int incrementType)
{
    std::vector<float> steps;
    if ((incrementType != 0 && incrementType != 1) || n <= 0)
        return steps;
    // The end value 1 is left out: n = 4 gives 0, 0.25, 0.5 and 0.75. Each step is divided afresh,
    // so rounding errors do not add up.
    for (int i = 0; i < n; ++i)
        steps.push_back(float(i) / float(n));
    return steps;
}

// Three nested loops walk the ramp from p to q, darken each hue towards black and then lighten
// each result towards white. With 4 for every step count that is 4 x 5 x 5 = 100 records.
DeltaColorList ColorGeneration::addAllCombinations(const qorMatchDocument& document,
                                                   const RGB& p, const RGB& q, double nC,
                                                   double nK, double nW,
                                                   const std::string& prefix)
{
    RGB mid;
    // The overprint of the two colours, where the light each one absorbs adds up: cyan (0, 1, 1)
    // and magenta (1, 0, 1) give (0, 0, 1), a pure blue.
    for (int i = 0; i < 3; ++i)
        mid[i] = std::min(1.0, p[i] + q[i] - 1);
    const OwnedTransform transform =
        ColorMath::profile2LabTransform(document.profileURL().value_or(std::string()));
    const RGB black{0, 0, 0}, white{1, 1, 1};
    DeltaColorList list;
    float k = 0;
    // u stops short of 1 because q starts the next pair's ramp; the black and white loops do
    // include 1. A step count of 0 makes the increment infinite, so the loop body runs once.
    for (double u = 0; u < 1; u += 1 / nC) {
        const RGB c1 = hueRamp(p, mid, q, u);
        for (double d = 0; d <= 1; d += 1 / nK) {
            const RGB c2 = blend(c1, black, d);
            for (double w = 0; w <= 1; w += 1 / nW) {
                const RGB c3 = blend(c2, white, w);
                const Color lab = ColorMath::convertRGB2LabWithTransform(
                    Color(Color::Space::Output, c3[0], c3[1], c3[2], 1), transform.get());
                DeltaColorRef record = DeltaColor::create();
                record->setOrder(double(k));
                record->setName(stringWithFormat("%s%0.1f K%0.1f W%0.1f", prefix.c_str(),
                                                 u * 100, d * 100, w * 100));
                // The same Lab values go into reference and measurement, so a new record starts
                // with no difference between the two. They are in the stored 0 to 1 scale.
                record->setRefL(float(lab.component(0)));
                record->setRefA(float(lab.component(1)));
                record->setRefB(float(lab.component(2)));
                record->setMeasuredL(float(lab.component(0)));
                record->setMeasuredA(float(lab.component(1)));
                record->setMeasuredB(float(lab.component(2)));
                list.push_back(record);
                k += 1;
            }
        }
    }
    return list;
}

bool ColorGeneration::generateColorWorld(qorMatchDocument& document)
{
    if (!document.profileURL()) {
        runAlert(AlertStyle::Warning, "Profile Missing",
                 "In order to generate one color world, you must assign before one profile to "
                 "the match.",
                 {"Ok"});
        return false;
    }
    const double nC = document.toolSetting("gStepsBetweenColors");
    const double nK = document.toolSetting("gStepsBetweenBlacks");
    const double nW = document.toolSetting("gStepsBetweenWhites");
    // The checks come before the first list is made, so a refusal leaves the document's references
    // as they were.
    if (!validStep(nC) || !validStep(nK) || !validStep(nW)) {
        runAlert(AlertStyle::Warning, "Invalid Steps",
                 "The number of steps must be a number of 0 or more.", {"Ok"});
        return false;
    }
    const RGB cyan{0, 1, 1}, magenta{1, 0, 1}, yellow{1, 1, 0};
    // The pairs form a ring, cyan to magenta to yellow and back to cyan, so each ramp starts where
    // the one before it ends.
    DeltaColorList world = addAllCombinations(document, cyan, magenta, nC, nK, nW, "CM");
    for (const auto& part : {addAllCombinations(document, magenta, yellow, nC, nK, nW, "MY"),
                             addAllCombinations(document, yellow, cyan, nC, nK, nW, "YC")})
        world.insert(world.end(), part.begin(), part.end());
    document.setReferences(std::move(world));
    return true;
}

bool ColorGeneration::checkVariationSettings(double range, double samples)
{
    // 0 passes for both. A range of 0 later yields an empty list; 0 samples with a wider range
    // yield a single record at the low corner of the box.
    if (std::isfinite(range) && range >= 0 && std::isfinite(samples) && samples >= 0)
        return true;
    runAlert(AlertStyle::Warning, "Invalid Variations",
             "The range and the number of samples must be numbers of 0 or more.", {"Ok"});
    return false;
}

DeltaColorList ColorGeneration::variationsForDeltaColor(const DeltaColor& color, double range,
                                                        double samples)
{
    // The cube root spreads the samples over three axes. With 8 samples and a range of 10 around L
    // 50, a 0, b 0 the steps are 10: L takes 40 and 50, a and b take -10 and 0, which makes eight
    // records.
    const float n = std::pow(float(samples), 0.33333334f);
    const double L = color.refLAsFloat();
    const float a = float(color.refAAsFloat()), b = float(color.refBAsFloat());
    // The box is cut at the ends of the scale before the steps are derived from it: L 98 with a
    // range of 5 covers 93 to 100.
    const double Lmin = std::max(0.0, L - range), Lmax = std::min(100.0, L + range);
    const double amin = std::max(-127.0, a - range), amax = std::min(128.0, a + range);
    const double bmin = std::max(-127.0, b - range), bmax = std::min(128.0, b + range);
    const double Ls = (Lmax - Lmin) / n, as = std::fabs(amax - amin) / n,
                 bs = std::fabs(bmax - bmin) / n;
    DeltaColorList list;
    // A zero step would never end a loop.
    if (!(Lmax > Lmin) || !(Ls > 0) || !(as > 0) || !(bs > 0))
        return list;
    size_t count = 0;
    for (double l = Lmin; l < Lmax; l += Ls)
        for (double x = amin; x < amax; x += as)
            for (double y = bmin; y < bmax; y += bs) {
                DeltaColorRef record = DeltaColor::create();
                record->setRefL(float(l / 100));
                record->setRefA(float((x + 128) / 255));
                record->setRefB(float((y + 128) / 255));
                record->setName(stringWithFormat("%.2f %.2f %.2f", l, x, y));
                record->setOrder(double(count++));
                list.push_back(record);
            }
    Logger::shared().log(stringWithFormat("Adding %zu", list.size()));
    return list;
}

DeltaColorList ColorGeneration::megaReferencesForDeltaColors(const DeltaColorList& list)
{
    DeltaColorList out;
    out.reserve(list.size());
    for (const DeltaColorRef& record : list) {
        const DeltaColorRef work = record->improvements() && !record->improvements()->empty()
                                       ? record->improvements()->back()
                                       : record;
        const float ref[3] = {work->refL().value_or(0), work->refA().value_or(0),
                              work->refB().value_or(0)};
        const float measured[3] = {work->measuredL().value_or(0), work->measuredA().value_or(0),
                                   work->measuredB().value_or(0)};
        float lo[3], hi[3], step[3];
        bool dense = false;
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(ref[i], measured[i]);
            hi[i] = std::max(ref[i], measured[i]);
            const float span = hi[i] - lo[i];
            // The step is fitted to the span, near 0.005: a span of 0.012 gives round(2.4) = 2
            // steps of 0.006. The division is used only for spans above 0.005, where steps is at
            // least 1.
            const double steps = std::round(span / 0.005);
            step[i] = span > 0.005 ? float(span / steps) : span;
            dense = dense || steps > 1;
        }
        if (!dense)
            continue;
        Logger::shared().log("Improving " + TextFormat::number(ref[0]) + " " +
                             TextFormat::number(ref[1]) + " " + TextFormat::number(ref[2]));
        for (float a = lo[1]; a < hi[1]; a += step[1])
            for (float b = lo[2]; b < hi[2]; b += step[2])
                for (float L = lo[0]; L < hi[0]; L += step[0]) {
                    Logger::shared().log(stringWithFormat("--->Adding %f %f %f", L, a, b));
                    // A fresh copy for each grid point keeps the other fields of work, and only
                    // the printed colour varies.
                    DeltaColorRef copy = work->copy();
                    copy->setPrintedL(L);
                    copy->setPrintedA(a);
                    copy->setPrintedB(b);
                    out.push_back(copy);
                }
    }
    return out;
}

void ColorGeneration::chromaticAdaptationColorsWithWhite(qorMatchDocument& document,
                                                         const Color& white,
                                                         const Color& fromWhite)
{
    DeltaColorList adapted;
    for (const DeltaColorRef& record : document.references()) {
        const Color lab = ColorMath::chromaticAdaptation(record->refColorAsLab(), white, fromWhite);
        // The changes go into a copy, because the list kept for undo still refers to the old
        // record.
        DeltaColorRef copy = record->copy();
        copy->setRefL(float(lab.component(0)));
        copy->setRefA(float(lab.component(1)));
        copy->setRefB(float(lab.component(2)));
        adapted.push_back(copy);
    }
    setReferencesUndoably(document, std::move(adapted));
    document.undoManager().setActionName("Chromatic Adaptation");
    document.views().reloadReferencesTable();
    document.calculateMeasurements();
}
