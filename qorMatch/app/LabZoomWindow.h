// LabZoomWindow.h (qormatch_app)
// The "3D View" window: a larger copy of a document's 3D view (640 × 640) with the "Preview"
// button and the dot size, transparency and depth sliders. It shows what the source view held
// when it opened; it shares the source's transforms so that they outlive a profile change.

#pragma once

#include "CMMHandles.h"

#include <QWidget>

#include <memory>

class OpenGLView;
class QPushButton;
class QSlider;

class LabZoomWindow : public QWidget
{
public:
    static constexpr int kSize = 640;
    // The sliders step in hundredths of the Part's ranges (depth in whole ticks).
    static constexpr int kSteps = 100;

    // A window of its own that goes with its parent (the document window).
    LabZoomWindow(const OpenGLView& source, std::shared_ptr<OwnedTransform> profileRGB,
                  std::shared_ptr<OwnedTransform> profileLab, QWidget* parent);

    OpenGLView& view() { return *mView; }
    QPushButton& previewButton() { return *mPreview; }
    QSlider& dotSizeSlider() { return *mDotSize; }
    QSlider& transparencySlider() { return *mTransparency; }
    QSlider& depthSlider() { return *mDepth; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<OwnedTransform> mProfileRGB;
    std::shared_ptr<OwnedTransform> mProfileLab;
    OpenGLView* mView;
    QPushButton* mPreview;
    QSlider* mDotSize;
    QSlider* mTransparency;
    QSlider* mDepth;
};
