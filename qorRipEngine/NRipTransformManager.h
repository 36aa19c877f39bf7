// NRipTransformManager.h (qorRipEngine)
// The pre, main and post transform lists of a transformable element, and their application to
// an image.

#pragma once

#include "NBaseObject.h"

#include <vector>

class NDataContainer;
class NRObject;
class NRipBaseObject;
class NRipTransform;
class QorVImage;
class QorVTransform;

class NRipTransformManager : public NBaseObject
{
public:
    using List = std::vector<NRipTransform*>;

    NRipTransformManager();
    using NBaseObject::Clone;
    ~NRipTransformManager() override;

    void SetParent(NRipBaseObject* owner);
    List* GetTransformationsPtr();
    List* GetPreTransformationsPtr();
    List* GetPostTransformationsPtr();
    int SetData(NDataContainer* data);
    void SetPostTransformations(NDataContainer* data);
    void AddTransform(NRipTransform* transform, int position);
    void Clone(NRipTransformManager& source);
    NRipTransform* Find(NRuntimeClass* kind);
    int Sort();
    int Apply(const QorVImage& in, QorVImage& out, QorVTransform* transform);
    int Apply(const NRObject* source, QorVImage& result, QorVTransform* matrix);

private:
    NRipBaseObject* owner = nullptr;
    List pre;
    List main;
    List post;
};
