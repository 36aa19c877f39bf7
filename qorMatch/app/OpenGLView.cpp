// OpenGLView.cpp (qormatch_app)

#include "OpenGLView.h"

#include "Logger.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <GL/gl.h>

#include <cmath>

namespace {

// Draws the lists of primitives that LabScene produces, using fixed-function OpenGL, and turns
// mouse, wheel and gesture input into changes of one view matrix. Most setters store a value and
// call update(), which schedules a repaint; paintGL() then rebuilds the whole scene from the
// stored state. Input handlers change mMatrix in the same way, and paintGL() loads it as the
// model-view matrix.
void replay(const std::vector<ScenePrimitive>& scene)
{
    for (const ScenePrimitive& p : scene) {
        GLenum mode = GL_POINTS;
        // Point size and line width are set before glBegin(), since OpenGL rejects these calls
        // between glBegin() and glEnd().
        switch (p.kind) {
        case ScenePrimitive::Kind::Points: mode = GL_POINTS; glPointSize(p.size); break;
        case ScenePrimitive::Kind::Lines: mode = GL_LINES; glLineWidth(p.size); break;
        case ScenePrimitive::Kind::LineStrip: mode = GL_LINE_STRIP; glLineWidth(p.size); break;
        case ScenePrimitive::Kind::Quads: mode = GL_QUADS; glLineWidth(p.size); break;
        }
        glBegin(mode);
        for (const SceneVertex& v : p.vertices) {
            glColor4f(v.r, v.g, v.b, v.a);
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
    }
}

} // namespace

// The format has to be set before the widget creates its context. replay() needs the compatibility
// profile, because glBegin() and GL_QUADS do not exist in a core profile.
OpenGLView::OpenGLView(QWidget* parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(16);
    setFormat(format);
}

void OpenGLView::setItems(const DeltaColorList& items)
{
    mItems = items;
    update();
}

// Does not schedule a repaint, so the new colour shows at the next one, whatever causes it. The
// same holds for the transform set below.
void OpenGLView::setSelectedColor(const DeltaColorRef& color) { mSelectedColor = color; }

// Only the handle is stored and this class never frees it. The caller must keep the transform
// alive while the profile can be drawn.
void OpenGLView::setProfileLabTransform(qorCMMTransform transform) { mProfileLab = transform; }

void OpenGLView::setDotSize(double value)
{
    mDotSize = value;
    update();
}

void OpenGLView::togleShowProfile()
{
    mShowProfile = !mShowProfile;
    update();
}

void OpenGLView::setProfileTransparency(double value)
{
    mProfileTransparency = value;
    update();
}

void OpenGLView::setVertexMax(double value)
{
    mVertexMax = value;
    update();
}

// Combines the held keys into one bit mask for SceneMatrix; Shift and Alt together give 0x20000 |
// 0x80000 = 0xA0000.
unsigned OpenGLView::modifierFlags(Qt::KeyboardModifiers modifiers)
{
    unsigned flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= 0x20000;
    if (modifiers & Qt::ControlModifier)
        flags |= SceneMatrix::kCommandKey;
    if (modifiers & Qt::AltModifier)
        flags |= 0x80000;
    if (modifiers & Qt::MetaModifier)
        flags |= 0x40000;
    return flags;
}

void OpenGLView::initializeGL()
{
    // Blending makes the vertex alpha from replay() count. With back faces culled, the vertex
    // order of a quad decides from which side it is visible.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_FLAT);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void OpenGLView::paintGL()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A parallel projection of a cube from -1.5 to 1.5 on each axis; whatever the matrix moves
    // outside it is clipped. The cube is the same for any widget shape, so a view that is not
    // square stretches the scene.
    glOrtho(-1.5, 1.5, -1.5, 1.5, -1.5, 1.5);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(mMatrix.values().data());
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The light grey that the measurements pass clears to is the visible background.
    glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POINT_SMOOTH);
    replay(LabScene::measurements(mItems, mSelectedColor, mDotSize));
    replay(LabScene::rulers());
    // The profile is drawn last so that its translucent faces blend over the dots and rulers
    // already there. It is drawn twice, filled and then as outlines, and the fill mode is put back
    // afterwards.
    if (mShowProfile) {
        replay(LabScene::gamut(mProfileLab, mVertexMax, mProfileTransparency, false));
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        replay(LabScene::gamut(mProfileLab, mVertexMax, mProfileTransparency, true));
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    glFlush();
}

void OpenGLView::mousePressEvent(QMouseEvent* event)
{
    mLastPosition = event->position();
}

void OpenGLView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The step is measured from the previous event, not from the press, so it must be taken before
    // mLastPosition is overwritten.
    const QPointF delta = event->position() - mLastPosition;
    mLastPosition = event->position();
    makeCurrent();
    mMatrix.drag(modifierFlags(event->modifiers()), delta.x(), delta.y());
    update();
}

void OpenGLView::wheelEvent(QWheelEvent* event)
{
    // Qt reports wheel angles in eighths of a degree: a usual notch of 120 becomes 15 degrees.
    const QPointF delta = QPointF(event->angleDelta()) / 8.0;
    mMatrix.scroll(modifierFlags(event->modifiers()), delta.x(), delta.y());
    update();
}

void OpenGLView::setMatrix(const SceneMatrix& matrix)
{
    mMatrix = matrix;
    update();
}

// Handles native touchpad gestures here and leaves all other events to the base class.
bool OpenGLView::event(QEvent* event)
{
    if (event->type() != QEvent::NativeGesture)
        return QOpenGLWidget::event(event);
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::ZoomNativeGesture:
        // The power turns additive gesture steps into factors: steps a and b in turn multiply to
        // the same zoom as one step of a + b, and a step of 0 gives factor 1.
        mMatrix.zoomFactor(std::pow(SceneMatrix::kE, gesture->value()));
        break;
    case Qt::RotateNativeGesture:
        mMatrix.rotateDeltaTheta(double(float(gesture->value())));
        break;
    default:
        // The start and end of a gesture are taken, so that its steps come here.
        break;
    }
    update();
    event->accept();
    return true;
}
