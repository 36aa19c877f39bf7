// NVirtualVisionData.cpp (qorVirtualVision)

#include "NVirtualVisionData.h"

#include "NDataContainerArray.h"
#include "NString.h"

#include <list>

// Keeps a photograph's size and resolution as attributes and its panels as heap objects that this
// class owns. _load splits a document in two, with the panels going to the vector and the rest
// staying in the element, and _save joins them again. Copying duplicates each panel, so two models
// never share one. Changes of size or resolution can scale the model grids through _eachModelGrid,
// and must do so before the old attribute is overwritten.
NVirtualVisionData::NVirtualVisionData(int sizeX, int sizeY, double resolution)
{
    _init(sizeX, sizeY, resolution);
}

NVirtualVisionData::NVirtualVisionData(const NVirtualVisionData& other) : NVirtualBaseXML()
{
    _copy(other);
}

NVirtualVisionData::~NVirtualVisionData()
{
    _clear();
}

NVirtualVisionData& NVirtualVisionData::operator=(const NVirtualVisionData& other)
{
    // Self-assignment has to stop here: _copy deletes the held panels before reading the other
    // model's, so the panels would be lost.
    if (&other != this)
        _copy(other);
    return *this;
}

void NVirtualVisionData::_init(int sizeX, int sizeY, double resolution)
{
    if (defaults.Create(MainKey()) != 0)
        return;
    defaults.SetAttributeForKey(MainKey(), "Rate", "1.0");
    defaults.SetAttributeForKey(MainKey(), "Resolution",
                                NString().InitWithDoubleFP(resolution).Data());
    defaults.SetAttributeForKey(MainKey(), "SizeX", NString().InitWithInt(sizeX).Data());
    defaults.SetAttributeForKey(MainKey(), "SizeY", NString().InitWithInt(sizeY).Data());
}

void NVirtualVisionData::_copy(const NVirtualVisionData& other)
{
    NVirtualBaseXML::_copy(other);
    _clear();
    for (const NVirtualVisionPanel* panel : other.panels)
        panels.push_back(new NVirtualVisionPanel(*panel));
}

// Pointers obtained from PanelAddr and iterators from Begin or End are invalid after this.
void NVirtualVisionData::_clear()
{
    for (NVirtualVisionPanel* panel : panels)
        delete panel;
    panels.clear();
}

NXML NVirtualVisionData::Data()
{
    return NVirtualBaseXML::Data();
}

void NVirtualVisionData::SetData(NXML& xml)
{
    _load(xml, nullptr, nullptr);
}

void NVirtualVisionData::SetData(NXML& xml, NVirtualResolver resolver, void* context)
{
    _load(xml, resolver, context);
}

void NVirtualVisionData::_load(NXML& xml, NVirtualResolver resolver, void* context)
{
    try {
        element = xml;
        const std::string root = qorVV_rootName(element);
        if (root.empty() || NString(root, 4).CompareNoCase(MainKey()) != 0)
            return;
        // Taken once from the model and handed to every panel built below.
        const double resolution = GetResolution();
        NDataContainerArray children;
        if (element.GetObjectsForKey(root, children)) {
            for (NDataContainer* child : children) {
                // Children that are not NXML objects, or whose root is not exactly "Panel", are
                // passed over; the model's own root name was compared without regard to case.
                NXML* panel = dynamic_cast<NXML*>(child);
                if (panel && qorVV_rootName(*panel) == "Panel")
                    panels.push_back(new NVirtualVisionPanel(*panel, resolution, resolver,
                                                             context));
            }
        }
        // The panels now live in the vector, and _save inserts them again from there.
        element.RemoveObjectForKey(root, std::list<std::string>{"Panel"});
    }
    catch (...) {
    }
}

void NVirtualVisionData::_save(NXML& out)
{
    _saveBase(out, true);
    if (panels.empty())
        return;
    NDataContainerArray children;
    for (NVirtualVisionPanel* panel : panels)
        children.push_back(new NXML(panel->Data()));
    out.InsertObjectsIntoKey(_rootKey(out), children);
}

void NVirtualVisionData::PushBack(const NVirtualVisionPanel* panel)
{
    if (panel)
        panels.push_back(new NVirtualVisionPanel(*panel));
}

// Changes made to the returned panel do not reach the model; PanelAddr gives access to the held
// one.
NVirtualVisionPanel NVirtualVisionData::operator[](unsigned index) const
{
    if (index < panels.size())
        return NVirtualVisionPanel(*panels[index]);
    return NVirtualVisionPanel();
}

NVirtualVisionPanel* NVirtualVisionData::PanelAddr(unsigned index)
{
    return index < panels.size() ? panels[index] : nullptr;
}

double NVirtualVisionData::GetResolution() const
{
    double resolution = 72.0;
    AttributeForKey("Resolution", resolution);
    return resolution;
}

int NVirtualVisionData::GetOriginalSizeX() const
{
    int size = 0;
    AttributeForKey("SizeX", size);
    return size;
}

int NVirtualVisionData::GetOriginalSizeY() const
{
    int size = 0;
    AttributeForKey("SizeY", size);
    return size;
}

// Being a template defined here, it can be instantiated only by code in this file. It leaves the
// texture grids untouched.
template <class F>
void NVirtualVisionData::_eachModelGrid(F f)
{
    for (NVirtualVisionPanel* panel : panels) {
        NVirtualModelGrid grid = panel->ModelGrid();
        f(*grid.GridAddr());
        panel->SetModelGrid(grid);
    }
}

// The old resolution is read before the attribute changes, as the factor depends on both. Going
// from 72 to 144 gives k = 2. An old value of 0 would give no usable factor, so then only the
// attribute is set, as without scale.
void NVirtualVisionData::SetResolution(double resolution, bool scale)
{
    const double old = GetResolution();
    if (scale && old != 0.0) {
        const double k = resolution / old;
        _eachModelGrid([k](NFGridSelection& grid) { grid.Scale(k); });
    }
    SetAttributeForKey("Resolution", resolution);
}

// A current size of 0 has no scale factor: that axis stays as it is.
void NVirtualVisionData::SetOriginalSize(int sizeX, int sizeY, bool scale)
{
    if (scale) {
        const int oldX = GetOriginalSizeX();
        const int oldY = GetOriginalSizeY();
        // The cast keeps the fraction: from 1000 to 500 the factor is 0.5, where integer division
        // would give 0. Each axis has its own factor, so the proportions may change.
        const double kx = oldX ? double(sizeX) / oldX : 1.0;
        const double ky = oldY ? double(sizeY) / oldY : 1.0;
        _eachModelGrid([kx, ky](NFGridSelection& grid) { grid.Scale(kx, ky); });
    }
    SetAttributeForKey("SizeX", sizeX);
    SetAttributeForKey("SizeY", sizeY);
}

// The stored size and resolution stay as they are; only the model grids move.
void NVirtualVisionData::ApplyOffset(int dx, int dy)
{
    _eachModelGrid([dx, dy](NFGridSelection& grid) { grid.Offset(float(dx), float(dy)); });
}
