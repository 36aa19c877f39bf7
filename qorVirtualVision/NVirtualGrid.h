// NVirtualGrid.h (qorVirtualVision)
// A deformation grid of a panel, and its two kinds: the model grid on the photograph and the
// texture grid on the design.

#pragma once

#include "NFGridSelection.h"
#include "NVirtualBaseXML.h"

// Holds a grid of points together with its XML element, and leaves the element's name to the
// derived kinds. The points are reached through a pointer to the member or replaced whole by
// SetGrid, while SetData with a resolution fills them from a document.
class NVirtualGrid : public NVirtualBaseXML
{
public:
    // Grids larger than this many points are read as empty.
    static constexpr long kMaxPoints = 1048576;

    NVirtualGrid() { _init(); }
    NVirtualGrid(const NVirtualGrid& other) : NVirtualBaseXML() { _init(); _copy(other); }
    // Virtual calls made while destroying reach no further than this class, so an override of
    // _dispose in a derived kind would not run from here.
    ~NVirtualGrid() { _dispose(); }
    NVirtualGrid& operator=(const NVirtualGrid& other);

    std::string MainKey() const override { return ""; }

    // Points into this object: edits take effect at once, and the pointer is valid only as long as
    // the object lives.
    NFGridSelection* Grid() { return &grid; }
    NFGridSelection* GridAddr() { return &grid; }
    const NFGridSelection* GridAddr() const { return &grid; }
    void SetGrid(const NFGridSelection& other) { grid = other; }
    using NVirtualBaseXML::SetData;
    virtual void SetData(NXML& xml, double resolution) { _load(xml, resolution); }

protected:
    void _init() override {}
    virtual void _copy(const NVirtualGrid& other);
    using NVirtualBaseXML::_copy;
    using NVirtualBaseXML::_load;
    virtual void _load(NXML& xml, double resolution);
    void _save(NXML& out) override;

private:
    // Throws QorDataFormatException on a non-finite point, before grid is changed.
    void _readPoints(const std::string& text, int rows, int columns, int units,
                     double resolution);

    NFGridSelection grid;
};

// Differs from its base only in the key and adds no state of its own.
class NVirtualModelGrid : public NVirtualGrid
{
public:
    NVirtualModelGrid() = default;
    NVirtualModelGrid(const NVirtualModelGrid& other) : NVirtualGrid(other) {}
    NVirtualModelGrid& operator=(const NVirtualModelGrid& other)
    {
        NVirtualGrid::operator=(other);
        return *this;
    }
    std::string MainKey() const override { return "ModelGrid"; }
};

class NVirtualTextureGrid : public NVirtualGrid
{
public:
    NVirtualTextureGrid() = default;
    NVirtualTextureGrid(const NVirtualTextureGrid& other) : NVirtualGrid(other) {}
    NVirtualTextureGrid& operator=(const NVirtualTextureGrid& other)
    {
        NVirtualGrid::operator=(other);
        return *this;
    }
    std::string MainKey() const override { return "TextureGrid"; }
};
