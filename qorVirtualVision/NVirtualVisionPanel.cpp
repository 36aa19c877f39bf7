// NVirtualVisionPanel.cpp (qorVirtualVision)

#include "NVirtualVisionPanel.h"

#include "NPolygon.h"
#include "NUnitConvert.h"
#include "NVirtualCell.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>

namespace
{

// Dividing degrees by this gives the radians that std::cos and std::sin take: 90 becomes about
// 1.5708.
const double kDegreesPerRadian = 57.29577951308;

// Pairs of attribute name and text value that _init enters under MainKey(). The getters below pass
// fallbacks of their own, and not always the same ones: Light() passes 0 and ShadowsNo() passes
// -1, so a change here does not carry over to them.
const char* const kDefaults[][2] = {
    {"Name", ""},          {"Brightness", "0"}, {"Contrast", "0"},     {"Light", "255"},
    {"FillMode", "image"}, {"MaskIndex", "-1"}, {"MaskName", ""},      {"ShadowsIndex", "-2"},
    {"ShadowsName", ""},   {"GroupID", "0"},
};

NVirtualCell::Corner corner(qorTypes::FPoint p)
{
    // h becomes the cell's first coordinate and v its second, the order in which
    // CalculateTexturePt later hands x and y to Across.
    return {double(p.h), double(p.v)};
}

bool allFinite(const qorTypes::FPoint* q, int count)
{
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(q[k].h) || !std::isfinite(q[k].v))
            return false;
    }
    return true;
}

// Points that GetPoint does not deliver are passed over, so false means that a delivered point
// holds a NaN or an infinity.
bool allFinite(const NFGridSelection& grid, int rows, int columns)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            qorTypes::FPoint p{0.0f, 0.0f};
            if (grid.GetPoint(r, c, &p) && !allFinite(&p, 1))
                return false;
        }
    return true;
}

// Truncation toward zero into `out`; false when the value has no int form.
bool truncatedToInt(double value, int* out)
{
    const double t = std::trunc(value);
    // The range test is negated so that NaN, which fails both comparisons, is refused as well.
    // Converting such a value to int would be undefined. Since truncation comes first,
    // 2147483647.9 still passes.
    if (!(t >= double(std::numeric_limits<int>::min()) &&
          t <= double(std::numeric_limits<int>::max())))
        return false;
    *out = int(t);
    return true;
}

} // namespace

NVirtualVisionPanel::NVirtualVisionPanel(const NVirtualVisionPanel& other) : NVirtualBaseXML()
{
    _init();
    _copy(other);
}

NVirtualVisionPanel::NVirtualVisionPanel(NXML& xml, double resolution, NVirtualResolver resolver,
                                         void* context)
{
    _init();
    _load(xml, resolution, resolver, context);
}

NVirtualVisionPanel& NVirtualVisionPanel::operator=(const NVirtualVisionPanel& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

NXML NVirtualVisionPanel::Data()
{
    return NVirtualBaseXML::Data();
}

void NVirtualVisionPanel::SetData(NXML& xml, double resolution)
{
    _load(xml, resolution, nullptr, nullptr);
}

void NVirtualVisionPanel::SetData(NXML& xml, double resolution, NVirtualResolver resolver,
                                  void* context)
{
    _load(xml, resolution, resolver, context);
}

void NVirtualVisionPanel::_init()
{
    // A nonzero result from Create ends the set-up with no default entered.
    if (defaults.Create(MainKey()) != 0)
        return;
    for (const auto& entry : kDefaults)
        defaults.SetAttributeForKey(MainKey(), entry[0], entry[1]);
}

void NVirtualVisionPanel::_copy(const NVirtualVisionPanel& other)
{
    NVirtualBaseXML::_copy(other);
    texture = other.texture;
    color = other.color;
    modelGrid = other.modelGrid;
    textureGrid = other.textureGrid;
}

// Keeps the XML as element, hands the four child objects to their parts, then removes those
// children from element, so that they live only in the parts until _save writes them back. A child
// that is not found leaves its part as it was, which matters when a filled panel is loaded again.
// An exception ends the load quietly, with whatever had been taken over up to then.
void NVirtualVisionPanel::_load(NXML& xml, double resolution, NVirtualResolver, void*)
{
    try {
        element = xml;
        const std::string root = qorVV_rootName(element);
        if (root.empty())
            return;
        NXML child;
        if (element.GetObjectForKey(root + ".Texture", child, -1))
            texture.SetData(child);
        NXML colour;
        if (element.GetObjectForKey(root + ".Color", colour, -1))
            color.SetData(colour);
        NXML model;
        if (element.GetObjectForKey(root + ".ModelGrid", model, -1))
            modelGrid.SetData(model, resolution);
        NXML design;
        if (element.GetObjectForKey(root + ".TextureGrid", design, -1))
            textureGrid.SetData(design, resolution);
        // This has to follow the four lookups, which read the same children from element.
        element.RemoveObjectForKey(
            root, std::list<std::string>{"Texture", "Color", "ModelGrid", "TextureGrid"});
    }
    catch (...) {
    }
}

// The counterpart of _load: the base writes its share first, then the parts go back under the root
// key. The names must match those _load looks up. The first part that cannot be set ends the loop,
// so the later ones are not written.
void NVirtualVisionPanel::_save(NXML& out)
{
    _saveBase(out, true);
    const std::string key = _rootKey(out);
    NXML parts[] = {texture.Data(), color.Data(), modelGrid.Data(), textureGrid.Data()};
    const char* names[] = {"Texture", "Color", "ModelGrid", "TextureGrid"};
    for (int i = 0; i < 4; ++i)
        if (!out.SetObjectForKey(key + "." + names[i], parts[i]))
            return;
}

int NVirtualVisionPanel::_intAttribute(const char* key, int fallback) const
{
    // The result of the lookup is not tested; a lookup that writes nothing leaves the fallback in
    // place.
    int value = fallback;
    AttributeForKey(key, value);
    return value;
}

NString NVirtualVisionPanel::Name() const
{
    NString name("", 4);
    AttributeForKey("Name", name);
    return name;
}

int NVirtualVisionPanel::Brightness() const { return _intAttribute("Brightness", 0); }
int NVirtualVisionPanel::Contrast() const { return _intAttribute("Contrast", 0); }
int NVirtualVisionPanel::Light() const { return _intAttribute("Light", 0); }
int NVirtualVisionPanel::MaskNo() const { return _intAttribute("MaskIndex", -1); }
int NVirtualVisionPanel::ShadowsNo() const { return _intAttribute("ShadowsIndex", -1); }
int NVirtualVisionPanel::GroupID() const { return _intAttribute("GroupID", 0); }

double NVirtualVisionPanel::TextureAngle() const
{
    double angle = 0.0;
    texture.AttributeForKey("Angle", angle);
    return angle;
}

double NVirtualVisionPanel::TextureRes() const
{
    // Zero stands for a missing resolution here, while the methods that calculate with it assume
    // 72.
    return _textureResolution(0.0);
}

double NVirtualVisionPanel::_textureResolution(double fallback) const
{
    double resolution = fallback;
    texture.AttributeForKey("Resolution", resolution);
    return resolution;
}

void NVirtualVisionPanel::SetLevel(int level)
{
    // Maps a level of 0 to 100 onto a brightness of -100 to 100: 50 gives 0 and 75 gives 50.
    // Nothing is clamped.
    SetAttributeForKey("Brightness", 2 * level - 100);
}

// The grid keeps its first point's place scaled by the ratio, and its extent rescaled to the
// new resolution in whole pixels. An extent of zero leaves that axis unscaled.
void NVirtualVisionPanel::SetTextureRes(double resolution, bool scale)
{
    // Without a stored resolution 72 is assumed, so asking for 72 then returns below without
    // writing the attribute.
    const double old = _textureResolution(72.0);
    if (old == resolution)
        return;
    // Otherwise the grid stays untouched and only the attribute changes; the test for zero
    // protects the divisions by old.
    if (scale && old != 0.0) {
        NFGridSelection grid = *textureGrid.GridAddr();
        qorTypes::VRect r{0, 0, 0, 0};
        grid.RectGrid(&r);
        // Extents in double: a grid far out spans more than an int holds.
        const double w = double(r.right) - double(r.left);
        const double h = double(r.bottom) - double(r.top);
        auto rescaled = [&](double size) {
            // Pixels over pixels per inch are inches, times 2.54 centimetres. An extent of 101
            // going from 72 to 100 comes to 140.28 and is cut to 140, a factor of about 1.386.
            const double cm = size / old * 2.54;
            return std::trunc(NUnitConvert::unit2unit(cm, resolution, kUnitCentimeter,
                                                      kUnitPixel));
        };
        const float fx = w != 0 ? float(rescaled(w)) / float(w) : 1.0f;
        const float fy = h != 0 ? float(rescaled(h)) / float(h) : 1.0f;
        int rows = 0;
        int columns = 0;
        grid.GetNumOfPoints(&rows, &columns);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                qorTypes::FPoint p{0, 0};
                grid.GetPoint(i, j, &p);
                // Scaling from the left and top of the bounds keeps that corner in place; the move
                // to the new resolution follows after the loop.
                p.h = float(r.left) + (p.h - float(r.left)) * fx;
                p.v = float(r.top) + (p.v - float(r.top)) * fy;
                grid.SetPoint(i, j, p);
            }
        qorTypes::FPoint first{0, 0};
        if (grid.GetPoint(0, 0, &first)) {
            const double k = resolution / old;
            // Adding first * k - first brings the point to first * k: with h at 30 and a ratio of
            // 2, the whole grid shifts by 30 and the point lands on 60.
            grid.Offset(float(first.h * k - first.h), float(first.v * k - first.v));
        }
        textureGrid.SetGrid(grid);
    }
    texture.SetAttributeForKey("Resolution", resolution);
}

void NVirtualVisionPanel::ApplyTextureOffset(double resolution, int dx, int dy)
{
    // The offset comes in pixels at the given resolution, and the grid counts in the texture's
    // own. A dx of 30 at 144 moves a 72 texture by 30 / (144 / 72) = 15.
    const double t = _textureResolution(72.0);
    float ox = float(dx);
    float oy = float(dy);
    if (t != resolution) {
        ox = float(dx / (resolution / t));
        oy = float(dy / (resolution / t));
    }
    NFGridSelection grid = *textureGrid.GridAddr();
    grid.Offset(ox, oy);
    textureGrid.SetGrid(grid);
}

// Finds the model sector that holds the point, carries the position inside it over to the texture
// sector of the same row and column, and turns the result about the top left of the model grid's
// bounds. Returns 0 on success; on -1 texturePoint is left unwritten.
int NVirtualVisionPanel::CalculateTexturePt(qorTypes::VPoint point,
                                            qorTypes::VPoint* texturePoint,
                                            double angle) const
{
    const NFGridSelection& model = *modelGrid.GridAddr();
    const double x = point.h;
    const double y = point.v;
    const double phi = (TextureAngle() - angle) / kDegreesPerRadian;
    if (!std::isfinite(phi))
        return -1;
    int rows = 0;
    int columns = 0;
    model.GetNumOfPoints(&rows, &columns);
    // The grid's corner is the origin of the turn: every point counts.
    if (!allFinite(model, rows, columns))
        return -1;
    qorTypes::FPoint q[4];
    int row = -1;
    int column = -1;
    // The break leaves only the inner loop, so row < 0 is what stops this one. Columns are
    // searched from the left and rows from the top, hence the first match wins where sectors
    // overlap.
    for (int c = 0; c + 1 < columns && row < 0; ++c)
        for (int r = 0; r + 1 < rows; ++r) {
            if (!model.GetSector(r, c, &q[0], &q[1], &q[2], &q[3]))
                continue;
            NPoint<double> polygon[4];
            for (int k = 0; k < 4; ++k)
                polygon[k] = {double(q[k].v), double(q[k].h)};
            if (NPolygon<double>::PtInPolygon(polygon, 4, x, y)) {
                row = r;
                column = c;
                break;
            }
        }
    if (row < 0)
        return -1;

    qorTypes::VRect g{0, 0, 0, 0};
    model.RectGrid(&g);
    qorTypes::FPoint p[4];
    // Tested before RectSector derives the bounds from these points.
    if (textureGrid.GridAddr()->GetSector(row, column, &p[0], &p[1], &p[2], &p[3])
        && !allFinite(p, 4))
        return -1;
    qorTypes::VRect t{0, 0, 0, 0};
    textureGrid.GridAddr()->RectSector(row, column, &t);
    // In double: a sector far out spans more than an int holds.
    const double tw = double(t.right) - double(t.left);
    const double th = double(t.bottom) - double(t.top);

    NVirtualCell cell;
    cell.Set(corner(q[0]), corner(q[1]), corner(q[2]), corner(q[3]));
    double u0 = 0, u1 = 0, lenH = 0, v0 = 0, v1 = 0, lenV = 0;
    cell.Across(x, y, &u0, &u1, &lenH, &v0, &v1, &lenV);
    // Both distances are scaled from the model cell's length to the texture sector's width and the
    // smaller is taken: u0 = 25, u1 = 30, lenH = 100 and tw = 200 give 50. A cell of no length
    // yields the sector's left edge.
    const double tx = t.left + (lenH != 0 ? std::min(u0 * tw / lenH, u1 * tw / lenH) : 0.0);
    const double ty = t.top + (lenV != 0 ? std::min(v0 * th / lenV, v1 * th / lenV) : 0.0);

    // Measured from the model grid's corner, not the texture grid's. With phi at 0 the corner
    // cancels out and the result is tx, ty truncated; at 90 degrees an offset of (10, 0) turns
    // into (0, 10).
    const double dx = tx - g.left;
    const double dy = ty - g.top;
    // A point that has no int form (grid points far out, a degenerate sector) is no answer.
    qorTypes::VPoint result{0, 0};
    if (!truncatedToInt(g.left + std::cos(phi) * dx - std::sin(phi) * dy, &result.h)
        || !truncatedToInt(g.top + std::cos(phi) * dy + std::sin(phi) * dx, &result.v))
        return -1;
    *texturePoint = result;
    return 0;
}
