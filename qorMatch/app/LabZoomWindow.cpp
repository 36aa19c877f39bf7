// LabZoomWindow.cpp (qormatch_app)

#include "LabZoomWindow.h"

#include "OpenGLView.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>

#include <cmath>

namespace {

// The Part's frames have their origin at the bottom left; Qt's at the top left.
QRect fromBottom(int x, int y, int w, int h, int height)
{
    // Flips the vertical axis: Qt's top edge is the total height less the bottom offset and the
    // item's own height. With height 640, a label at y 580 and 20 high gets top 640 - 580 - 20 =
    // 40.
    return QRect(x, height - y - h, w, h);
}

QLabel* label(QWidget* parent, const char* text, int y)
{
    auto* made = new QLabel(text, parent);
    made->setGeometry(fromBottom(10, y, 90, 20, LabZoomWindow::kSize));
    made->setTextInteractionFlags(Qt::NoTextInteraction);
    return made;
}

// The range is set before the value because QSlider clamps a value to its current range, 0 to 99
// by default. The caller connects valueChanged only after this returns, so the starting value
// never reaches the view.
QSlider* slider(QWidget* parent, const char* name, int y, int minimum, int maximum, int value)
{
    auto* made = new QSlider(Qt::Horizontal, parent);
    made->setObjectName(name);
    made->setGeometry(fromBottom(10, y, 90, 29, LabZoomWindow::kSize));
    made->setRange(minimum, maximum);
    made->setValue(value);
    return made;
}

} // namespace

LabZoomWindow::LabZoomWindow(const OpenGLView& source, std::shared_ptr<OwnedTransform> profileRGB,
                             std::shared_ptr<OwnedTransform> profileLab, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mProfileRGB(std::move(profileRGB)),
      mProfileLab(std::move(profileLab))
{
    const int H = kSize;
    setWindowTitle("3D View");
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    setPalette(palette);
    // The widget is still hidden, so Qt holds back the resize event until it is shown.
    // resizeEvent() uses mView, which is made only below.
    resize(H, H);

    mView = new OpenGLView(this);
    mView->setObjectName("zoomedView");
    mView->setGeometry(fromBottom(100, 0, 540, 640, H));
    mView->setItems(source.items());
    // The view gets only the raw handle. The mProfileLab member keeps the transform alive for as
    // long as this window exists.
    mView->setProfileLabTransform(mProfileLab ? mProfileLab->get() : nullptr);
    mView->setSelectedColor(source.selectedColor());
    mView->setDotSize(source.dotSize());
    mView->setProfileTransparency(source.profileTransparency());
    mView->setVertexMax(source.vertexMax());

    mPreview = new QPushButton("Preview", this);
    mPreview->setObjectName("preview");
    mPreview->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    mPreview->setGeometry(fromBottom(10, H - 40, 90, 19, H));
    connect(mPreview, &QPushButton::clicked, mView, [this] { mView->togleShowProfile(); });

    label(this, "Dot Size", H - 60);
    // Slider units are hundredths: a dot size of 2.5 becomes 250 within 100 to 2000, and the
    // lambda below divides by kSteps to get 2.5 back. A source value outside the range is clamped
    // on the slider only; the view keeps the source's value until the slider moves.
    mDotSize = slider(this, "dotSize", H - 80, 1 * kSteps, 20 * kSteps,
                      int(std::lround(source.dotSize() * kSteps)));
    connect(mDotSize, &QSlider::valueChanged, mView,
            [this](int value) { mView->setDotSize(double(value) / kSteps); });

    label(this, "Transparency", H - 100);
    mTransparency = slider(this, "transparency", H - 120, 0, kSteps,
                           int(std::lround(source.profileTransparency() * kSteps)));
    connect(mTransparency, &QSlider::valueChanged, mView,
            [this](int value) { mView->setProfileTransparency(double(value) / kSteps); });

    // Five tick marks, values on the ticks only.
    label(this, "Depth", H - 140);
    // The depth is rounded to a whole tick for the slider only, so a source value of 1.4 shows as
    // 1 while the view goes on using 1.4 until the user moves it.
    mDepth = slider(this, "depth", H - 160, 0, 4, int(std::lround(source.vertexMax())));
    mDepth->setTickPosition(QSlider::TicksBelow);
    mDepth->setTickInterval(1);
    mDepth->setPageStep(1);
    connect(mDepth, &QSlider::valueChanged, mView,
            [this](int value) { mView->setVertexMax(double(value)); });
}

// The view starts at x 100, right of the control column, so a window 640 wide leaves it 540. Below
// 100 the width is held at 0 rather than going negative.
void LabZoomWindow::resizeEvent(QResizeEvent* event)
{
    // The 3D view follows the window in width and height; the controls keep their place
    // from the top.
    mView->setGeometry(100, 0, std::max(0, event->size().width() - 100), event->size().height());
    QWidget::resizeEvent(event);
}
