// NRipVirtualVisionTransform.h (qorRipEngine)
// The "VirtualVision" transform: the object's picture carries a model of panels, and each
// panel is filled with a texture from another source of the job or with a flat colour. The
// refactor turns the "Panel", "Group" and "Collection" children into panel records; the link
// prepares the textures once per texture Id, converts the colours into the picture's space and
// adds the virtual-vision operation.

#pragma once

#include "NRipTransform.h"

#include "NDataContainerArray.h"
#include "NString.h"
#include "QorVTexture.h"

#include <cstdint>
#include <vector>

class NDataContainer;
class NRipObject;
class NVTextureCache;

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipVirtualVisionTransformException)

struct TRipVirtualVisionParams
{
    NString previewMode = "normal";
    NString background = "image";
    NString shadows = "yes";
    double originalResolution = 0.0;
    int32_t originalSizeX = 0;
    int32_t originalSizeY = 0;
};

class NRipVirtualVisionTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVirtualVisionTransform)
public:
    // Bits of the flags word handed to the operation.
    enum Flags : uint32_t
    {
        kSquares = 0x1,
        kNormal = 0x2,
        kLowQuality = 0x4,
        kBackgroundImage = 0x20,
        kBackgroundWhite = 0x40,
        kBackgroundTransparent = 0x80,
        kNoShadows = 0x100,
        kTransparency = 0x200
    };

    NRipVirtualVisionTransform();
    NRipVirtualVisionTransform(const std::string& elementName, NBaseObject* parent);
    NRipVirtualVisionTransform(const NRipVirtualVisionTransform&) = delete;
    ~NRipVirtualVisionTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    // _copy when the source is of this kind; every exception is dropped.
    void Clone(NRipBaseObject& source) override;
    virtual NRipVirtualVisionTransform& operator=(NRipVirtualVisionTransform& source);
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Not refactored, or not hung from an object's manager: the bare -1 leaves for the manager.
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    // The variable pass, the object's source size into the working copy, the panel records.
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // Fills `record` from `element`, whose main key is `key` ("Panel", "Group", "Collection").
    int _setData(NDataContainer* element, const std::string& key, QorVTexture* record);
    // Writes `record` into `container` as a "Panel" element.
    int _getData(NDataContainer* container, QorVTexture* record);
    // `record` is a TRipVirtualVisionParams.
    int _params(void* record);
    QorVImage _link(const QorVImage& in);
    void _copy(const NRipVirtualVisionTransform& source);
    // Deletes every texture-cache entry with its image.
    void _dispose();

    std::vector<QorVTexture> records;
    std::vector<NVTextureCache*> textureCache;
    NDataContainerArray children;

private:
    // The object this transform's manager belongs to, or null.
    NRipObject* _object() const;
    // The image of the object's source through its job; false without one.
    bool _sourceImage(QorVImage& image) const;
    // The "Color" child of a record's element: space, profile path and components.
    void _setColor(NDataContainer& color, vvTxtrPrms& params);
    // The records of a "Group" or "Collection" element over the panels of the block.
    void _expand(const QorVTexture& record, bool collection, const std::vector<int32_t>& groups,
                 std::vector<int32_t>& distinct, size_t collections);
    // The texture of an image record, from the cache or prepared now.
    void _prepareTexture(QorVTexture& record, int position, const QorVImage& in,
                         const QorVImage& source, void* inputProfile);
};
