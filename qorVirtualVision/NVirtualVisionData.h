// NVirtualVisionData.h (qorVirtualVision)
// A virtual-vision model: the size and resolution of the product photograph and its panels.

#pragma once

#include "NVirtualBaseXML.h"
#include "NVirtualVisionPanel.h"

#include <vector>

class NVirtualVisionData final : public NVirtualBaseXML
{
public:
    using Panels = std::vector<NVirtualVisionPanel*>;

    NVirtualVisionData(int sizeX, int sizeY, double resolution);
    NVirtualVisionData(const NVirtualVisionData& other);
    ~NVirtualVisionData();
    NVirtualVisionData& operator=(const NVirtualVisionData& other);

    std::string MainKey() const override { return "VirtualVisionModel"; }
    // The model with its panels as a document.
    NXML Data() override;
    void SetData(NXML& xml) override;
    // Loading appends the panels it reads to those already held.
    virtual void SetData(NXML& xml, NVirtualResolver resolver, void* context);

    size_t Size() const { return panels.size(); }
    void Clear() { _clear(); }
    // Appends a copy; the caller keeps its panel.
    void PushBack(const NVirtualVisionPanel* panel);
    // A copy of the panel, or a default panel past the end.
    NVirtualVisionPanel operator[](unsigned index) const;
    // The panel itself, or null past the end.
    NVirtualVisionPanel* PanelAddr(unsigned index);
    Panels::iterator Begin() { return panels.begin(); }
    Panels::iterator End() { return panels.end(); }

    double GetResolution() const;
    void SetResolution(double resolution, bool scale);
    int GetOriginalSizeX() const;
    int GetOriginalSizeY() const;
    void SetOriginalSize(int sizeX, int sizeY, bool scale);
    // Moves every model grid.
    void ApplyOffset(int dx, int dy);

protected:
    using NVirtualBaseXML::_init;
    virtual void _init(int sizeX, int sizeY, double resolution);
    virtual void _copy(const NVirtualVisionData& other);
    using NVirtualBaseXML::_copy;
    using NVirtualBaseXML::_load;
    virtual void _load(NXML& xml, NVirtualResolver resolver, void* context);
    void _save(NXML& out) override;
    void _dispose() override { _clear(); }
    virtual void _clear();

private:
    // Applies f to a copy of every panel's model grid and stores it back.
    template <class F> void _eachModelGrid(F f);

    Panels panels;
};
