// OpenGLViewTest.cpp (qormatch_app tests)
// The 3D Lab view rendered through Mesa under Xvfb: the light grey background and the white
// L 100 grid where the scene puts them. The framebuffer is kept as a screenshot when
// QORMATCH_SCREENSHOTS names a folder.

#include "OpenGLView.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<QApplication> gApplication;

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

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gApplication = std::make_unique<QApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    gApplication.reset();
    return status;
}
