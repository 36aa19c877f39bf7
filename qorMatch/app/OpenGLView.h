// OpenGLView.h (qormatch_app)
// The 3D Lab view: replays the scene of LabScene (references, selected colour's sphere, rulers
// and the printing profile's gamut) in an orthographic box, turned by drags, scrolls and
// gestures.

#pragma once

#include "LabScene.h"

#include <QOpenGLWidget>

class OpenGLView : public QOpenGLWidget
{
public:
    explicit OpenGLView(QWidget* parent = nullptr);

    void setItems(const DeltaColorList& items);
    const DeltaColorList& items() const { return mItems; }
    void setSelectedColor(const DeltaColorRef& color);
    const DeltaColorRef& selectedColor() const { return mSelectedColor; }
    // The module owns the transform; the view only uses it.
    void setProfileLabTransform(qorCMMTransform transform);
    qorCMMTransform profileLabTransform() const { return mProfileLab; }
    void setDotSize(double value);
    double dotSize() const { return mDotSize; }
    void togleShowProfile();
    bool showProfile() const { return mShowProfile; }
    void setProfileTransparency(double value);
    double profileTransparency() const { return mProfileTransparency; }
    void setVertexMax(double value);
    double vertexMax() const { return mVertexMax; }
    const SceneMatrix& matrix() const { return mMatrix; }
    void setMatrix(const SceneMatrix& matrix);
    // The event's modifier flags in the form the rules of LabScene read.
    static unsigned modifierFlags(Qt::KeyboardModifiers modifiers);

protected:
    // Magnify and rotate gestures of a trackpad turn the scene like drags and scrolls.
    bool event(QEvent* event) override;
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    DeltaColorList mItems;
    DeltaColorRef mSelectedColor;
    qorCMMTransform mProfileLab = nullptr;
    bool mShowProfile = true;
    double mDotSize = 3;
    double mProfileTransparency = 0.6;
    double mVertexMax = 0;
    SceneMatrix mMatrix;
    QPointF mLastPosition;
};
