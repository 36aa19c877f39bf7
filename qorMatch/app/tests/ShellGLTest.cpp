// ShellGLTest.cpp (qormatch_app tests)
// The document window's 3D view and the "3D View" window rendered through Mesa under Xvfb:
// the light grey background and the white L 100 grid where the scene puts them, and the zoom
// window's frame and controls. Screenshots go to QORMATCH_SCREENSHOTS when it names a folder.

#include "AppController.h"
#include "DocumentWindow.h"
#include "LabZoomWindow.h"
#include "OpenGLView.h"
#include "QtTestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace {

void keep(const QImage& image, const char* name)
{
    if (!qEnvironmentVariableIsEmpty("QORMATCH_SCREENSHOTS"))
        image.save(qEnvironmentVariable("QORMATCH_SCREENSHOTS") + "/" + name);
}

// Seen along z, the L 100 grid's edge a = 1.28 is a white column at (1.28 + 1.5) / 3 of the
// width; the box spans −1.5…1.5 in both directions whatever the view's shape.
void expectBackgroundAndTopGrid(const QImage& frame)
{
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(QColor(frame.pixel(3, 3)), QColor(204, 204, 204));
    EXPECT_EQ(QColor(frame.pixel(frame.width() - 4, frame.height() - 4)), QColor(204, 204, 204));
    const int x = int((1.28 + 1.5) / 3.0 * frame.width());
    int white = 0, rows = 0;
    for (int y = frame.height() * 55 / 100; y < frame.height() * 80 / 100; ++y, ++rows)
        for (int dx = -2; dx <= 2; ++dx)
            if (QColor(frame.pixel(x + dx, y)) == QColor(255, 255, 255)) {
                ++white;
                break;
            }
    EXPECT_GT(white, rows * 8 / 10);
}

// The Part's frames count from the bottom of the 640-high window.
QRect fromBottom(int x, int y, int w, int h)
{
    return QRect(x, LabZoomWindow::kSize - y - h, w, h);
}

} // namespace

TEST(ShellGL, DocumentWindowAndZoomWindowRender)
{
    QString error;
    std::unique_ptr<AppController> app = AppController::start({}, error);
    ASSERT_TRUE(app) << error.toStdString();
    qorMatchDocument& document = *app->documents().documents().front();
    DocumentWindow& window = *app->window(&document);
    app->action(&document, "defaultMeasurements")->trigger();
    document.calculateMeasurements();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    OpenGLView* view = window.openGLView();
    ASSERT_TRUE(view) << "the platform gave no OpenGL context";
    EXPECT_EQ(view->items(), document.references());
    const QImage frame = view->grabFramebuffer();
    keep(frame, "DocumentWindow3D.png");
    keep(window.grab().toImage(), "DocumentWindow.png");
    expectBackgroundAndTopGrid(frame);

    auto* zoom = dynamic_cast<LabZoomWindow*>(window.zoomView());
    ASSERT_TRUE(zoom);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(zoom));
    EXPECT_EQ(zoom->windowTitle(), "3D View");
    EXPECT_EQ(zoom->size(), QSize(640, 640));
    EXPECT_EQ(zoom->view().geometry(), QRect(100, 0, 540, 640));
    EXPECT_EQ(zoom->previewButton().text(), "Preview");
    EXPECT_EQ(zoom->previewButton().geometry(), fromBottom(10, 600, 90, 19));
    EXPECT_EQ(zoom->dotSizeSlider().geometry(), fromBottom(10, 560, 90, 29));
    EXPECT_EQ(zoom->transparencySlider().geometry(), fromBottom(10, 520, 90, 29));
    EXPECT_EQ(zoom->depthSlider().geometry(), fromBottom(10, 480, 90, 29));
    std::vector<std::string> labels;
    for (QLabel* label : zoom->findChildren<QLabel*>())
        labels.push_back(label->text().toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Dot Size", "Transparency", "Depth"}));
    EXPECT_EQ(zoom->depthSlider().minimum(), 0);
    EXPECT_EQ(zoom->depthSlider().maximum(), 4);

    // The copy starts from the source view's items and settings.
    OpenGLView& copy = zoom->view();
    EXPECT_EQ(copy.items(), view->items());
    EXPECT_EQ(copy.dotSize(), 3.0);
    EXPECT_EQ(copy.profileTransparency(), 0.6);
    EXPECT_EQ(copy.vertexMax(), 0.0);
    const QImage zoomed = copy.grabFramebuffer();
    keep(zoomed, "ZoomWindow3D.png");
    keep(zoom->grab().toImage(), "ZoomWindow.png");
    EXPECT_EQ(zoomed.size(), QSize(540, 640) * copy.devicePixelRatio());
    expectBackgroundAndTopGrid(zoomed);

    // The controls act on the copy only.
    zoom->previewButton().click();
    EXPECT_FALSE(copy.showProfile());
    EXPECT_TRUE(view->showProfile());
    zoom->dotSizeSlider().setValue(10 * LabZoomWindow::kSteps);
    EXPECT_EQ(copy.dotSize(), 10.0);
    EXPECT_EQ(view->dotSize(), 3.0);
    zoom->transparencySlider().setValue(LabZoomWindow::kSteps / 4);
    EXPECT_EQ(copy.profileTransparency(), 0.25);
    zoom->depthSlider().setValue(4);
    EXPECT_EQ(copy.vertexMax(), 4.0);

    // The zoom window keeps its data when the document changes afterwards.
    app->action(&document, "removeAll")->trigger();
    EXPECT_TRUE(view->items().empty());
    EXPECT_EQ(copy.items().size(), 11u);
    zoom->close();
    app->terminate();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The views draw on the platform the run gives (xcb under Xvfb).
    QtTestEnvironment::Options options;
    options.offscreen = false;
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_shell_gl_tests", options));
    return RUN_ALL_TESTS();
}
