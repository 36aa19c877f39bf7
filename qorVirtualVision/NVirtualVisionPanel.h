// NVirtualVisionPanel.h (qorVirtualVision)
// One panel of a virtual-vision model: its settings, fill texture and colour, and the model
// and texture grids that map the photograph onto the design.

#pragma once

#include "NVirtualBaseXML.h"
#include "NVirtualColor.h"
#include "NVirtualGrid.h"
#include "NVirtualTexture.h"
#include "qorTypes.h"

#include "NString.h"

// Host callback of the loaders: (name, folder, resolved, context); stored, never called.
typedef int (*NVirtualResolver)(const char*, const char*, char**, void*);

class NVirtualVisionPanel final : public NVirtualBaseXML
{
public:
    NVirtualVisionPanel() { _init(); }
    NVirtualVisionPanel(const NVirtualVisionPanel& other);
    NVirtualVisionPanel(NXML& xml, double resolution, NVirtualResolver resolver, void* context);
    ~NVirtualVisionPanel() { _dispose(); }
    NVirtualVisionPanel& operator=(const NVirtualVisionPanel& other);

    std::string MainKey() const override { return "Panel"; }
    NXML Data() override;
    using NVirtualBaseXML::SetData;
    virtual void SetData(NXML& xml, double resolution);
    virtual void SetData(NXML& xml, double resolution, NVirtualResolver resolver, void* context);

    // Settings; the values after ":" in the comments are those without the attribute.
    NString Name() const;           // empty
    int Brightness() const;         // 0
    int Contrast() const;           // 0
    int Light() const;              // 0
    int MaskNo() const;             // -1
    int ShadowsNo() const;          // -1
    int GroupID() const;            // 0
    double TextureAngle() const;    // 0.0
    double TextureRes() const;      // 0.0
    // Level 0 to 100 as brightness -100 to 100.
    void SetLevel(int level);

    NVirtualTexture Texture() const { return texture; }
    NVirtualColor Color() const { return color; }
    NVirtualModelGrid ModelGrid() const { return modelGrid; }
    NVirtualTextureGrid TextureGrid() const { return textureGrid; }
    NVirtualColor* ColorAddr() { return &color; }
    NVirtualModelGrid* ModelGridAddr() { return &modelGrid; }
    NVirtualTextureGrid* TextureGridAddr() { return &textureGrid; }
    const NVirtualModelGrid* ModelGridAddr() const { return &modelGrid; }
    const NVirtualTextureGrid* TextureGridAddr() const { return &textureGrid; }
    void SetTexture(const NVirtualTexture& value) { texture = value; }
    void SetColor(const NVirtualColor& value) { color = value; }
    void SetModelGrid(const NVirtualModelGrid& value) { modelGrid = value; }
    void SetTextureGrid(const NVirtualTextureGrid& value) { textureGrid = value; }

    // Rescales the texture grid from the texture's resolution to another one.
    void SetTextureRes(double resolution, bool scale);
    // Moves the texture grid by (dx, dy) pixels at `resolution`.
    void ApplyTextureOffset(double resolution, int dx, int dy);
    // The design point shown at a pixel of the photograph: 0, or -1 outside every sector.
    int CalculateTexturePt(qorTypes::VPoint point, qorTypes::VPoint* texturePoint,
                           double angle) const;

protected:
    void _init() override;
    virtual void _copy(const NVirtualVisionPanel& other);
    using NVirtualBaseXML::_copy;
    using NVirtualBaseXML::_load;
    virtual void _load(NXML& xml, double resolution, NVirtualResolver resolver, void* context);
    void _save(NXML& out) override;

private:
    int _intAttribute(const char* key, int fallback) const;
    double _textureResolution(double fallback) const;

    NVirtualTexture texture;
    NVirtualColor color;
    NVirtualModelGrid modelGrid;
    NVirtualTextureGrid textureGrid;
};
