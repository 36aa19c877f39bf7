// NRipTransformableDouble.cpp (qorRipEngine tests)
// A stand-in for the transformable element base: its matrices and managers only.

#include "NRipTransformable.h"

#include "NRipTransformManager.h"

// Keeps an element's two matrices and its two transform managers, which it owns. The matrices are
// independent: setting one does not change the other. Manager 0 has to be reset before manager 1,
// because manager 1 is built as a clone of it. Callers that give no index get manager 1 when there
// is one and manager 0 otherwise.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipTransformable, NRipBaseObject)

NRipTransformable::NRipTransformable() : NRipBaseObject("Transformable", nullptr)
{
}

NRipTransformable::NRipTransformable(const std::string& name, NBaseObject* parent)
    : NRipBaseObject(name, parent)
{
}

NRipTransformable::~NRipTransformable()
{
    delete transformManager0;
    delete transformManager1;
}

void NRipTransformable::SetLocalMatrix(const QorVTransform& matrix)
{
    localMatrix = matrix;
}

void NRipTransformable::SetGlobalMatrix(const QorVTransform& matrix)
{
    globalMatrix = matrix;
}

QorVTransform NRipTransformable::GetLocalMatrix() const
{
    return localMatrix;
}

QorVTransform NRipTransformable::GetGlobalMatrix() const
{
    return globalMatrix;
}

NRipTransformManager* NRipTransformable::GetTransformationManager(int which)
{
    // An index other than 0 or 1 yields null.
    return which == 0 ? transformManager0 : which == 1 ? transformManager1 : nullptr;
}

NRipTransformManager* NRipTransformable::GetTransformationManager()
{
    return transformManager1 ? transformManager1 : transformManager0;
}

void NRipTransformable::ResetTransformationManager(int which)
{
    if (which == 0) {
        // Pointers to the old manager end here. Manager 1 is not rebuilt, so it must be reset
        // afterwards to become a clone of the new manager 0.
        delete transformManager0;
        transformManager0 = new NRipTransformManager;
        transformManager0->SetParent(this);
    }
    else if (which == 1) {
        delete transformManager1;
        // Cleared before the test below: without a manager 0 there is nothing to clone, and the
        // pointer must not keep the deleted object's address.
        transformManager1 = nullptr;
        if (transformManager0) {
            transformManager1 = new NRipTransformManager;
            transformManager1->SetParent(this);
            transformManager1->Clone(*transformManager0);
        }
    }
}
