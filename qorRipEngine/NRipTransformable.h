// NRipTransformable.h (qorRipEngine)
// The element base of pages and placed objects: their transform managers and placement
// matrices. Declared here for the transform framework; the element tree implements it.

#pragma once

#include "NRipBaseObject.h"
#include "QorVTransform.h"

class NRipTransformManager;

class NRipTransformable : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipTransformable)
public:
    NRipTransformable();
    NRipTransformable(const std::string& name, NBaseObject* parent);
    ~NRipTransformable() override;

    void SetLocalMatrix(const QorVTransform& matrix);
    void SetGlobalMatrix(const QorVTransform& matrix);
    QorVTransform GetLocalMatrix() const;
    QorVTransform GetGlobalMatrix() const;

    // Manager 0 holds the lists as loaded, manager 1 the refactored copy; null for any other.
    NRipTransformManager* GetTransformationManager(int which);
    // Manager 1 when there is one, else manager 0.
    NRipTransformManager* GetTransformationManager();
    // 0: a new empty manager 0; 1: manager 1 cloned from manager 0.
    void ResetTransformationManager(int which);

protected:
    NRipTransformManager* transformManager0 = nullptr;
    NRipTransformManager* transformManager1 = nullptr;
    QorVTransform localMatrix;
    QorVTransform originalLocalMatrix;
    QorVTransform globalMatrix;
};
