// NRipTransformable.h (qorRipEngine)
// The element base of pages and placed objects: two transform managers kept in step with the
// element's two data containers (as loaded, refactored), three placement matrices and the
// element's cached image.

#pragma once

#include "NRipBaseObject.h"
#include "QorVTransform.h"

class NRipTransformManager;
class QorVImage;

class NRipTransformable : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipTransformable)
public:
    NRipTransformable();
    NRipTransformable(const std::string& name, NBaseObject* parent);
    NRipTransformable(const std::string& name, NDataContainer* data, NBaseObject* parent);
    NRipTransformable(const std::string& name, const NRipTransformable& source,
                      NBaseObject* parent);
    NRipTransformable(const NRipTransformable&) = delete;
    NRipTransformable& operator=(const NRipTransformable&) = delete;
    ~NRipTransformable() override;

    using NRipBaseObject::CreateImage;
    // A blank one-pixel image in the job's output space; the argument is not used here.
    virtual QorVImage CreateImage(QorVTransform* transform);
    // The cached image, made on first use; null when it cannot be made.
    virtual QorVImage* GetImage();
    virtual void DisposeImage();
    virtual int Validate();

    // _copy(source); every exception is dropped.
    void Clone(NRipBaseObject& source) override;
    // 0 at once when already refactored; else the working copy, then the transform lists.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    void SetLocalMatrix(const QorVTransform& matrix);
    void SetOriginalLocalMatrix(const QorVTransform& matrix);
    void SetGlobalMatrix(const QorVTransform& matrix);
    QorVTransform GetLocalMatrix() const;
    QorVTransform GetOriginalLocalMatrix() const;
    QorVTransform GetGlobalMatrix() const;

    // Manager 0 holds the lists as loaded, manager 1 the refactored copy; null for any other.
    NRipTransformManager* GetTransformationManager(int which);
    // Manager 1 when there is one, else manager 0.
    NRipTransformManager* GetTransformationManager();
    // 0: a new empty manager 0; 1: manager 1 cloned from manager 0 (none without manager 0).
    void ResetTransformationManager(int which);

    void _copy(const NRipTransformable& source);
    // Variables of the working copy, then the main, pre and post lists of manager 1.
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    void _disposeImage();
    void _dispose();
    // Deletes both managers (not the image).
    void _clear();

protected:
    NRipTransformManager* transformManager0 = nullptr;
    NRipTransformManager* transformManager1 = nullptr;
    QorVTransform localMatrix;
    QorVTransform originalLocalMatrix;
    QorVTransform globalMatrix;
    QorVImage* cachedImage = nullptr;

private:
    void _cloneManager(NRipTransformManager*& mine, NRipTransformManager* theirs);
};
