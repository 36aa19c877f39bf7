// LabScene.h (qormatch_model)
// The geometry of the 3D Lab view as plain numbers: the references' dots and strips, the
// wire sphere round the selected colour, the rulers' grid planes, the gamut surface of a
// printing profile, and the turning of the model-view matrix. The view replays it.

#pragma once

#include "CMMHandles.h"
#include "DeltaColor.h"

#include <array>
#include <optional>
#include <vector>

struct SceneVertex
{
    float x, y, z;
    float r, g, b, a;
};

struct ScenePrimitive
{
    enum class Kind { Points, Lines, LineStrip, Quads };
    Kind kind;
    float size;                 // point size or line width
    std::vector<SceneVertex> vertices;
};

class LabScene
{
public:
    // Model coordinates of a decoded Lab value, the z translation of −1.28 included.
    static std::array<float, 3> position(double L, double a, double b);

    // The references in list order, then the selected colour's sphere (radius
    // (dotSize + 0.1) / 100).
    static std::vector<ScenePrimitive> measurements(const DeltaColorList& items,
                                                    const DeltaColorRef& selected,
                                                    double dotSize);
    static std::vector<ScenePrimitive> rulers();
    // The surface of the device RGB cube shrunk by depth, converted through the profile → Lab
    // transform; empty without one. One call is one pass (filled or wireframe).
    static std::vector<ScenePrimitive> gamut(qorCMMTransform profileLab, double depth,
                                             double transparency, bool wireframe);
    // The quads' device RGB corners before conversion, face by face.
    static std::vector<std::array<double, 3>> gamutCorners(double depth);
    // A wire sphere of 8 slices and 8 stacks as line strips.
    static std::vector<ScenePrimitive> wireSphere(const std::array<float, 3>& centre,
                                                  double radius);
};

// The model-view matrix (column-major) and the rules that turn it.
class SceneMatrix
{
public:
    using Values = std::array<double, 16>;
    static constexpr double kE = 2.718281828459045;

    SceneMatrix();
    const Values& values() const { return m; }
    void setValues(const Values& values) { m = values; }

    // Multiplies by a rotation of angle degrees about (x, y, z), as the fixed pipeline does.
    void rotate(double degrees, double x, double y, double z);
    void rotateDeltaXY(double dx, double dy);
    void rotateDeltaTheta(double theta);
    // Divides the z translation (M14) by the factor.
    void zoomFactor(double factor);

    // The factors the input events give.
    static double dragZoomFactor(double deltaY);
    static double scrollZoomFactor(double deltaY);

    // Modifier flags as the events carry them.
    static constexpr unsigned kCommandKey = 0x100000;
    enum class Action { None, Rotate, Zoom };
    static Action dragAction(unsigned flags);
    static Action scrollAction(unsigned flags);
    // Applies a left-button drag or a scroll with its flags.
    void drag(unsigned flags, double dx, double dy);
    void scroll(unsigned flags, double dx, double dy);

private:
    Values m;
};
