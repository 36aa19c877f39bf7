// OpenGLViewTest.cpp (qormatch_app tests)
// The 3D Lab view rendered through Mesa under Xvfb: the light grey background and the white
// L 100 grid where the scene puts them, and the trackpad's magnify and rotate gestures. The
// framebuffer is kept as a screenshot when QORMATCH_SCREENSHOTS names a folder.

#include "OpenGLView.h"

#include <QApplication>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<QApplication> gApplication;

// One step of a two-finger gesture, as the platform hands it to the view; true when taken.
bool sendGesture(OpenGLView& view, Qt::NativeGestureType type, double value)
{
    const QPointF at(50, 50);
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              view.mapToGlobal(at), value, QPointF());
    return QApplication::sendEvent(&view, &event) && event.isAccepted();
}

void expectMatrix(const SceneMatrix& actual, const SceneMatrix& expected)
{
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.values()[i], expected.values()[i], 1e-12) << "element " << i;
}

} // namespace

TEST(OpenGLView, BackgroundAndTopGrid)
{
    OpenGLView view;
    view.resize(300, 300);
    view.show();
    const QImage frame = view.grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    if (!qEnvironmentVariableIsEmpty("QORMATCH_SCREENSHOTS"))
        frame.save(qEnvironmentVariable("QORMATCH_SCREENSHOTS") + "/OpenGLView.png");
    // The orthographic box spans −1.5…1.5: a corner shows the background.
    EXPECT_EQ(QColor(frame.pixel(5, 5)), QColor(204, 204, 204));
    // Seen along z, the L 100 grid's outer edge a = 1.28 is the column at (1.28 + 1.5) / 3.
    const int x = int((1.28 + 1.5) / 3.0 * 300);
    int white = 0;
    for (int dx = -2; dx <= 2; ++dx)
        for (int y = 160; y < 250; ++y)
            white += QColor(frame.pixel(x + dx, y)) == QColor(255, 255, 255);
    EXPECT_GT(white, 40);
    // The matrix rules of the view's events.
    EXPECT_EQ(OpenGLView::modifierFlags(Qt::ControlModifier), SceneMatrix::kCommandKey);
    EXPECT_EQ(SceneMatrix::dragAction(OpenGLView::modifierFlags(Qt::AltModifier)),
              SceneMatrix::Action::None);
}

TEST(OpenGLView, MagnifyAndRotateGesturesTurnTheScene)
{
    OpenGLView view;
    view.resize(100, 100);
    // A matrix with a z translation, so that a zoom shows.
    SceneMatrix start;
    SceneMatrix::Values values = start.values();
    values[14] = 2.0;
    start.setValues(values);
    view.setMatrix(start);

    ASSERT_TRUE(sendGesture(view, Qt::BeginNativeGesture, 0));
    // Magnify: the factor is e raised to the magnification; 0 changes nothing.
    struct Zoom { double magnification; double m14; };
    const Zoom zooms[] = {{0.5, 2.0 / std::pow(SceneMatrix::kE, 0.5)}, {-0.5, 2.0}, {0, 2.0}};
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.magnification);
        EXPECT_TRUE(sendGesture(view, Qt::ZoomNativeGesture, z.magnification));
        EXPECT_NEAR(view.matrix().values()[14], z.m14, 1e-12);
    }
    // A pinch that is not a number leaves the scene as it was.
    EXPECT_TRUE(sendGesture(view, Qt::ZoomNativeGesture, std::nan("")));
    EXPECT_NEAR(view.matrix().values()[14], 2.0, 1e-12);

    // Rotate: about the viewing axis by the gesture's rotation in single precision.
    SceneMatrix expected = view.matrix();
    EXPECT_TRUE(sendGesture(view, Qt::RotateNativeGesture, 30));
    expected.rotateDeltaTheta(30);
    expectMatrix(view.matrix(), expected);
    EXPECT_NE(view.matrix().values()[0], 1.0);
    EXPECT_TRUE(sendGesture(view, Qt::RotateNativeGesture, 0.1));
    expected.rotateDeltaTheta(double(0.1f));
    expectMatrix(view.matrix(), expected);
    // Turning back by the same amounts gives the start again.
    EXPECT_TRUE(sendGesture(view, Qt::RotateNativeGesture, -double(0.1f)));
    EXPECT_TRUE(sendGesture(view, Qt::RotateNativeGesture, -30));
    expectMatrix(view.matrix(), start);
    EXPECT_TRUE(sendGesture(view, Qt::EndNativeGesture, 0));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gApplication = std::make_unique<QApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    gApplication.reset();
    return status;
}
