// ProbeGesturesTest.cpp (qormatch_app tests)
// The 3D Lab view's magnify and rotate gestures, sent as native gesture events: each step turns
// the scene as the matching scene rule does, the other gesture kinds leave it as it was.

#include "OpenGLView.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

bool send(OpenGLView& view, Qt::NativeGestureType type, double value)
{
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), value,
                              QPointF());
    event.setAccepted(false);
    const bool handled = QApplication::sendEvent(&view, &event);
    return handled && event.isAccepted();
}

void expectMatrix(const SceneMatrix& got, const SceneMatrix& expected, const std::string& what)
{
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(got.values()[i], expected.values()[i], 1e-9) << what << " M" << i;
}

} // namespace

TEST(ProbeGestures, MagnifyAndRotateStepsTurnTheScene)
{
    OpenGLView view;
    view.resize(200, 200);
    SceneMatrix start;
    SceneMatrix::Values values = start.values();
    values[14] = -5;        // a view pulled back along z, as zooming changes it
    start.setValues(values);
    start.rotateDeltaXY(30, 12);
    view.setMatrix(start);

    struct Case
    {
        Qt::NativeGestureType type;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {Qt::ZoomNativeGesture, 0.25},  {Qt::ZoomNativeGesture, -0.5},
        {Qt::ZoomNativeGesture, 0.0},   {Qt::ZoomNativeGesture, nan},
        {Qt::ZoomNativeGesture, inf},   {Qt::ZoomNativeGesture, -inf},
        {Qt::ZoomNativeGesture, 800},   {Qt::RotateNativeGesture, 15.5},
        {Qt::RotateNativeGesture, -0.1}, {Qt::RotateNativeGesture, 0.0},
        {Qt::RotateNativeGesture, 0.1 + 1e-12},
        {Qt::BeginNativeGesture, 3},    {Qt::EndNativeGesture, 3},
        {Qt::PanNativeGesture, 3},      {Qt::SmartZoomNativeGesture, 1},
        {Qt::SwipeNativeGesture, 90},
    };
    SceneMatrix expected = start;
    for (const Case& c : cases) {
        const std::string what = std::to_string(int(c.type)) + " " + std::to_string(c.value);
        if (c.type == Qt::ZoomNativeGesture)
            expected.zoomFactor(std::pow(SceneMatrix::kE, c.value));
        else if (c.type == Qt::RotateNativeGesture)
            expected.rotateDeltaTheta(double(float(c.value)));
        EXPECT_TRUE(send(view, c.type, c.value)) << what;
        expectMatrix(view.matrix(), expected, what);
        for (double v : view.matrix().values())
            EXPECT_TRUE(std::isfinite(v)) << what;
    }
    // A magnification and its opposite bring the zoom back.
    const SceneMatrix before = view.matrix();
    send(view, Qt::ZoomNativeGesture, 0.7);
    EXPECT_NE(view.matrix().values()[14], before.values()[14]);
    send(view, Qt::ZoomNativeGesture, -0.7);
    expectMatrix(view.matrix(), before, "there and back");
    // A whole turn in steps brings the rotation back.
    for (int i = 0; i < 8; ++i)
        send(view, Qt::RotateNativeGesture, 45);
    expectMatrix(view.matrix(), before, "full turn");
}
