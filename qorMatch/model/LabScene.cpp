// LabScene.cpp (qormatch_model)

#include "LabScene.h"

#include "ColorMath.h"

#include <cmath>

namespace {

// Turns Lab colours into lists of coloured vertices for measurements, rulers and the gamut
// surface, and keeps the view matrix that drags and scrolls change. Lab values reach scene space
// through position(), and the rulers are laid out in the same units and with the same shift, so
// the parts line up. The scene functions build fresh lists and share no state. SceneMatrix changes
// in place: an event's flags choose rotation, zoom or nothing, and its deltas give the amount.
constexpr double kPi = 3.14159265358979323846;
constexpr float kShift = -1.28f;        // the model translation along z
constexpr float kRulerLineWidth = 0.1f;

SceneVertex vertex(const std::array<float, 3>& p, float r, float g, float b, float a)
{
    return {p[0], p[1], p[2], r, g, b, a};
}

// The outlines of the four squares of side 1.28 round the a/b origin, at height z.
ScenePrimitive rulersPlane(float z, float grey)
{
    // One unbroken strip walks round all four squares, passing the origin between them and drawing
    // some inner edges twice. It can stop at (1.28, 0) because the first segment already drew the
    // edge back to the origin.
    static const float path[][2] = {{0, 0},          {1.28f, 0},      {1.28f, 1.28f},
                                    {0, 1.28f},      {0, 0},          {-1.28f, 0},
                                    {-1.28f, -1.28f}, {0, -1.28f},     {0, 0},
                                    {0, 1.28f},      {-1.28f, 1.28f}, {-1.28f, 0},
                                    {0, 0},          {0, -1.28f},     {1.28f, -1.28f},
                                    {1.28f, 0}};
    ScenePrimitive plane{ScenePrimitive::Kind::LineStrip, kRulerLineWidth, {}};
    for (const auto& p : path)
        plane.vertices.push_back({p[0], p[1], z + kShift, grey, grey, grey, 1.0f});
    return plane;
}

// The corners of one quad on each face, in the drawing order of that face.
using Corner = std::array<double, 3>;
using FaceQuad = std::array<Corner, 4>;

FaceQuad faceQuad(int face, double lo, double hi, double u, double v)
{
    const double u1 = u + 0.1, v1 = v + 0.1;
    // Faces 0 to 2 lie at hi on x, y and z, faces 3 to 5 at lo. The corner order is reversed
    // between the two groups so that each quad runs counter-clockwise seen from outside the RGB
    // cube.
    switch (face) {
    case 0: return {{{hi, u, v}, {hi, u1, v}, {hi, u1, v1}, {hi, u, v1}}};
    case 1: return {{{u, hi, v}, {u, hi, v1}, {u1, hi, v1}, {u1, hi, v}}};
    case 2: return {{{u, v, hi}, {u1, v, hi}, {u1, v1, hi}, {u, v1, hi}}};
    case 3: return {{{lo, u, v}, {lo, u, v1}, {lo, u1, v1}, {lo, u1, v}}};
    case 4: return {{{u, lo, v}, {u1, lo, v}, {u1, lo, v1}, {u, lo, v1}}};
    default: return {{{u, v, lo}, {u, v1, lo}, {u1, v1, lo}, {u1, v, lo}}};
    }
}

} // namespace

std::array<float, 3> LabScene::position(double L, double a, double b)
{
    // a and b become x and y, L becomes z. L from 0 to 100 spans 0 to 2.55 before the shift, so z
    // ends between -1.28 and 1.27.
    return {float(a / 100.0), float(b / 100.0), float(L * 2.55 / 100.0) + kShift};
}

std::vector<ScenePrimitive> LabScene::measurements(const DeltaColorList& items,
                                                   const DeltaColorRef& selected,
                                                   double dotSize)
{
    std::vector<ScenePrimitive> scene;
    for (const DeltaColorRef& item : items) {
        // The reference colour paints both the dot and the strip of its improvements.
        const Color rgb = item->refColorAsRGB();
        const float r = float(rgb.component(0)), g = float(rgb.component(1)),
                    b = float(rgb.component(2));
        const auto at = position(item->refLAsFloat(), item->refAAsFloat(), item->refBAsFloat());
        scene.push_back({ScenePrimitive::Kind::Points, float(dotSize), {vertex(at, r, g, b, 1)}});
        if (!item->improvements() || item->improvements()->empty())
            continue;
        // Starts at the reference point and joins the measured points in list order, so three
        // improvements give four vertices.
        ScenePrimitive strip{ScenePrimitive::Kind::LineStrip, 1.0f, {vertex(at, r, g, b, 1)}};
        for (const DeltaColorRef& m : *item->improvements())
            strip.vertices.push_back(vertex(
                position(m->measuredLAsFloat(), m->measuredAAsFloat(), m->measuredBAsFloat()), r,
                g, b, 1));
        scene.push_back(std::move(strip));
    }
    if (selected) {
        const auto centre =
            position(selected->refLAsFloat(), selected->refAAsFloat(), selected->refBAsFloat());
        // Slightly wider than the dot size in a/b units: a dotSize of 5 gives a radius of 0.051.
        for (ScenePrimitive& line : wireSphere(centre, (dotSize + 0.1) / 100.0))
            scene.push_back(std::move(line));
    }
    return scene;
}

std::vector<ScenePrimitive> LabScene::wireSphere(const std::array<float, 3>& centre,
                                                 double radius)
{
    constexpr int kSlices = 8, kStacks = 8;
    auto point = [&](int slice, int stack) {
        // Slices go round the z axis; stacks run from the upper pole at 0 to the lower pole at
        // kStacks.
        const double theta = 2 * kPi * slice / kSlices, phi = kPi * stack / kStacks;
        return SceneVertex{float(centre[0] + radius * std::sin(phi) * std::cos(theta)),
                           float(centre[1] + radius * std::sin(phi) * std::sin(theta)),
                           float(centre[2] + radius * std::cos(phi)), 1, 1, 1, 1};
    };
    std::vector<ScenePrimitive> lines;
    // Stacks 0 and kStacks are left out, as their rings would shrink to a point. Seven rings and
    // eight meridians remain.
    for (int stack = 1; stack < kStacks; ++stack) {
        ScenePrimitive ring{ScenePrimitive::Kind::LineStrip, 1.0f, {}};
        // One step more than there are slices; the modulo returns to slice 0, so the ring closes
        // on exactly the same point.
        for (int slice = 0; slice <= kSlices; ++slice)
            ring.vertices.push_back(point(slice % kSlices, stack));
        lines.push_back(std::move(ring));
    }
    for (int slice = 0; slice < kSlices; ++slice) {
        ScenePrimitive meridian{ScenePrimitive::Kind::LineStrip, 1.0f, {}};
        for (int stack = 0; stack <= kStacks; ++stack)
            meridian.vertices.push_back(point(slice, stack));
        lines.push_back(std::move(meridian));
    }
    return lines;
}

std::vector<ScenePrimitive> LabScene::rulers()
{
    static const float posts[][2] = {{0, 0},         {1.28f, 0},      {0, 1.28f},
                                     {-1.28f, 0},    {0, -1.28f},     {1.28f, -1.28f},
                                     {-1.28f, -1.28f}, {1.28f, 1.28f}, {-1.28f, 1.28f}};
    // The grey of a plane follows its height: white at 2.55, half grey at 1.28, black at 0.
    std::vector<ScenePrimitive> scene{rulersPlane(2.55f, 1.0f)};
    ScenePrimitive lines{ScenePrimitive::Kind::Lines, kRulerLineWidth, {}};
    for (const auto& p : posts) {
        // Lines are read as vertex pairs, so the foot and the top of a post must stay next to each
        // other.
        lines.vertices.push_back({p[0], p[1], kShift, 1, 1, 1, 1});
        lines.vertices.push_back({p[0], p[1], 2.55f + kShift, 1, 1, 1, 1});
    }
    scene.push_back(std::move(lines));
    scene.push_back(rulersPlane(0.0f, 0.0f));
    scene.push_back(rulersPlane(1.28f, 0.5f));
    return scene;
}

std::vector<std::array<double, 3>> LabScene::gamutCorners(double depth)
{
    // Depth moves each face inwards in steps of 0.1. Depth 0 gives a 10 by 10 grid on each face,
    // 2400 corners in all; depth 2 gives faces at 0.2 and 0.8.
    const double lo = depth * 0.1, hi = 1.0 - lo, last = hi - 0.1;
    std::vector<Corner> corners;
    // No room for a quad: at depth 5 both faces meet at 0.5 and last is 0.4.
    if (last < lo)
        return corners;
    for (int face = 0; face < 6; ++face)
        for (double u = lo; u <= last; u += 0.1)
            for (double v = lo; v <= last; v += 0.1)
                for (const Corner& c : faceQuad(face, lo, hi, u, v))
                    corners.push_back(c);
    return corners;
}

std::vector<ScenePrimitive> LabScene::gamut(qorCMMTransform profileLab, double depth,
                                            double transparency, bool wireframe)
{
    if (!profileLab)
        return {};
    ScenePrimitive quads{ScenePrimitive::Kind::Quads, 0.1f, {}};
    const std::vector<Corner> corners = gamutCorners(depth);
    quads.vertices.reserve(corners.size());
    for (const Corner& c : corners) {
        // Each cube corner is taken as an sRGB colour, and its Lab value under the given transform
        // decides where it lands.
        const Color lab = ColorMath::convertRGB2LabWithTransform(
            Color(Color::Space::sRGB, c[0], c[1], c[2], 1.0), profileLab);
        double d[4];
        ColorMath::getCIELabComponents(lab, d);
        const auto at = position(d[0], d[1], d[2]);
        if (wireframe) {
            // Wireframe vertices are opaque white; transparency has no effect on them.
            quads.vertices.push_back(vertex(at, 1, 1, 1, 1));
        } else {
            // Converted back from the Lab value, so the colour shown belongs to the plotted
            // position and not to the original cube corner.
            const Color rgb = ColorMath::qorCMMsRGBColor(lab);
            quads.vertices.push_back(vertex(at, float(rgb.component(0)),
                                            float(rgb.component(1)), float(rgb.component(2)),
                                            float(transparency)));
        }
    }
    if (quads.vertices.empty())
        return {};
    return {std::move(quads)};
}

// ---- SceneMatrix -----------------------------------------------------------------------------

SceneMatrix::SceneMatrix() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

void SceneMatrix::rotate(double degrees, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    // Written as a negation so that a NaN length is refused along with a zero axis.
    if (!(length > 0) || !std::isfinite(degrees))
        return;
    x /= length, y /= length, z /= length;
    const double angle = degrees * kPi / 180.0, c = std::cos(angle), s = std::sin(angle),
                 k = 1 - c;
    // Column-major rotation, multiplied on the right as the fixed pipeline does.
    const double r[16] = {x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
                          x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
                          x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
                          0,                 0,                 0,                 1};
    // Filled separately because every sum still needs the old values of m.
    Values out{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            // With m on the left, the new rotation acts on the model before the earlier ones. The
            // last column of r leaves m[12] to m[14] alone, so turning never alters the zoom.
            for (int i = 0; i < 4; ++i)
                sum += m[size_t(i * 4 + row)] * r[col * 4 + i];
            out[size_t(col * 4 + row)] = sum;
        }
    m = out;
}

void SceneMatrix::rotateDeltaXY(double dx, double dy)
{
    const double length = std::sqrt(dx * dx + dy * dy);
    const double nx = dx / length, ny = dy / length;
    // No movement gives 0 / 0, which is NaN, and the matrix stays as it is.
    if (std::isnan(nx) || std::isnan(ny))
        return;
    // The first two rows of m are the screen's x and y axes in model coordinates, so the turn
    // follows the screen however the model lies. A drag of (10, 0) turns 10 degrees about the
    // screen's y axis.
    rotate(length, m[0] * ny + m[1] * nx, m[4] * ny + m[5] * nx, m[8] * ny + m[9] * nx);
}

void SceneMatrix::rotateDeltaTheta(double theta)
{
    if (theta == 0)
        return;
    // The third row is the viewing axis, so the model turns within the screen plane.
    rotate(theta, m[2], m[6], m[10]);
}

void SceneMatrix::zoomFactor(double factor)
{
    // A factor of 0 (a fast drag) or one not finite would leave no usable matrix.
    if (factor == 1 || factor == 0 || !std::isfinite(factor))
        return;
    // Divides the z translation: a factor of 2 halves the distance. While m[14] is 0, as after
    // construction, zooming changes nothing.
    m[14] /= factor;
}

double SceneMatrix::dragZoomFactor(double deltaY)
{
    const double c = std::log(std::fabs(0.1 * deltaY) + kE);
    // The two directions mirror each other about 1: a c of 1.3 gives 0.7 for a positive deltaY and
    // 1.3 for a negative one.
    return deltaY > 0 ? 2 - c : c;
}

double SceneMatrix::scrollZoomFactor(double deltaY)
{
    const double c = std::log(std::fabs(-0.1 * deltaY) + kE);
    // The sign test is the opposite of the one in dragZoomFactor, so equal deltas zoom in opposite
    // directions.
    return deltaY < 0 ? 2 - c : c;
}

SceneMatrix::Action SceneMatrix::dragAction(unsigned flags)
{
    // Only the upper 16 bits decide; the lower ones may hold anything.
    if ((flags & 0xFFFF0000u) == 0)
        return Action::Rotate;
    return (flags & kCommandKey) ? Action::Zoom : Action::None;
}

SceneMatrix::Action SceneMatrix::scrollAction(unsigned flags)
{
    // A range test, narrower than the bit test in dragAction: flags of 0x120000 lie above the
    // range and give None here.
    if (flags >= kCommandKey && flags <= 0x10FFFFu)
        return Action::Zoom;
    return (flags & 0xFFFF0000u) == 0 ? Action::Rotate : Action::None;
}

void SceneMatrix::drag(unsigned flags, double dx, double dy)
{
    switch (dragAction(flags)) {
    case Action::Rotate: rotateDeltaXY(dx, dy); break;
    case Action::Zoom: zoomFactor(dragZoomFactor(dy)); break;
    case Action::None: break;
    }
}

void SceneMatrix::scroll(unsigned flags, double dx, double dy)
{
    switch (scrollAction(flags)) {
    // Negated, so a scroll turns the model the opposite way to a drag with the same deltas.
    case Action::Rotate: rotateDeltaXY(-dx, -dy); break;
    case Action::Zoom: zoomFactor(scrollZoomFactor(dy)); break;
    case Action::None: break;
    }
}
