// NFGrid.cpp (qorGeometric)

#include "NFGrid.h"

#include "NGrid.h"
#include "NGridShared.h"
#include "NSegment.h"
#include "UPolar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using qorTypes::FPoint;
using qorTypes::Point;
using qorTypes::VRect;

namespace {

// Builds, edits, searches and serialises a heap-held array of float control points. InitGrid has
// to run before any other method, because they all work through the grid pointer it sets. The
// corner-based Create overloads set or place the corners, and Cuadricule then derives the
// remaining points when sector counts are given; the polar ones compute each point directly.
// Searches scan in a fixed order and stop at the first hit, not the nearest. A saved block is a
// 12-byte header followed by 8 bytes per point, 4 for v and 4 for h.
constexpr int kElementSize = 8;

// Truncated toward zero, saturated to 32 bits (non-finite values give 0).
int32_t truncate32(double value)
{
    // Clamping would let a NaN through to the cast, where the conversion is undefined. Infinities
    // also stop here, so they give 0 and not the ends of the range.
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

// Halves go away from zero before saturation: 2.5 gives 3 and -2.5 gives -3.
int32_t round32(double value)
{
    return truncate32(std::round(value));
}

// The swapped integer is converted by value, not reinterpreted as float bits: 12 is 0x0000000C,
// becomes 0x0C000000 and is returned as 201326592.0. Values from 0 to 16777215 swap to a number
// whose low byte is zero, which a float holds exactly, so a second swap restores them.
float byteReversed(int32_t value)
{
    return static_cast<float>(
        static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value))));
}

void writeCoordinate(char* out, float coordinate)
{
    // The fraction is dropped before the swap, so 12.7 is stored as 12 and loads as 12.
    const float stored = byteReversed(truncate32(coordinate));
    // Copied as bytes because out need not be aligned for a float.
    std::memcpy(out, &stored, 4);
}

float readCoordinate(const char* in)
{
    float stored;
    std::memcpy(&stored, in, 4);
    // truncate32 keeps the conversion defined for whatever bits the buffer holds; a NaN reads as
    // 0.
    return byteReversed(truncate32(stored));
}

// The point halfway between two neighbours.
FPoint mid(FPoint a, FPoint b)
{
    return FPoint{(a.v + b.v) / 2, (a.h + b.h) / 2};
}

} // namespace

NFGrid::NFGrid()
{
    InitGrid();
}

NFGrid::NFGrid(const NFGrid& other)
{
    // The array must exist before CopyGrid, which assigns into it instead of allocating one.
    InitGrid();
    CopyGrid(other);
}

NFGrid& NFGrid::operator=(const NFGrid& other)
{
    if (this != &other)
        CopyGrid(other);
    return *this;
}

NFGrid& NFGrid::operator=(const NGrid& other)
{
    CopyGrid(other);
    return *this;
}

NFGrid::~NFGrid()
{
    // A virtual call in a destructor runs this class's version, so a derived class has to free its
    // own storage in its own destructor.
    DisposeGrid();
}

void NFGrid::InitGrid()
{
    grid = new NArray2D<FPoint>;
}

void NFGrid::DisposeGrid()
{
    delete grid;
    // Cleared so that a repeated call deletes a null pointer, which does nothing.
    grid = nullptr;
}

void NFGrid::CopyGrid(const NFGrid& other)
{
    *grid = *other.grid;
}

void NFGrid::CopyGrid(const NGrid& other)
{
    int rows, cols;
    other.GetNumOfPoints(&rows, &cols);
    // The array takes the source's size first; every integer point is then widened to float, so
    // later edits can keep fractions.
    grid->Resize(rows, cols);
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j) {
            Point p;
            other.GetPoint(i, j, &p);
            grid->At(i, j) = FPoint{static_cast<float>(p.v), static_cast<float>(p.h)};
        }
}

void NFGrid::Create(FPoint p1, FPoint p2, FPoint p3, FPoint p4)
{
    NGridShared::SetCorners(*grid, p1, p2, p3, p4);
}

void NFGrid::Create(FPoint p1, FPoint p2, FPoint p3, FPoint p4, int rowSectors, int colSectors)
{
    // The points between the corners are filled in only if PlaceCorners reports success.
    if (NGridShared::PlaceCorners(*grid, p1, p2, p3, p4, rowSectors, colSectors))
        Cuadricule();
}

void NFGrid::Create(VRect r, int rowSectors, int colSectors)
{
    const float top = static_cast<float>(r.top), left = static_cast<float>(r.left);
    const float bottom = static_cast<float>(r.bottom), right = static_cast<float>(r.right);
    // Corners are passed row by row: top left, top right, bottom left, bottom right. GetGrid
    // returns them round the outline instead, so its p3 and p4 are in the other order.
    Create(FPoint{top, left}, FPoint{top, right}, FPoint{bottom, left}, FPoint{bottom, right},
           rowSectors, colSectors);
}

void NFGrid::Create(FPoint centre, double r1, double r2, int rowSectors, int colSectors)
{
    // A full turn starting at 180 degrees. With 4 column sectors the columns lie at 180, 90, 0,
    // -90 and -180, so the first and last columns meet on the same ray.
    _CreatePolar(centre, r1, r2, 180, 360.0 / colSectors, rowSectors, colSectors);
}

void NFGrid::Create(FPoint centre, double r1, double r2, double arcDegrees, int rowSectors,
                    int colSectors)
{
    // The arc is centred on 180 degrees: 90 degrees in 3 sectors gives columns at 225, 195, 165
    // and 135.
    _CreatePolar(centre, r1, r2, arcDegrees / 2 + 180, arcDegrees / colSectors, rowSectors,
                 colSectors);
}

void NFGrid::_CreatePolar(FPoint centre, double r1, double r2, double firstDegrees,
                          double stepDegrees, int rowSectors, int colSectors)
{
    // One more point than sectors each way. Both sector counts must be at least 1, since they are
    // divisors for the radius and angle steps.
    grid->Resize(rowSectors + 1, colSectors + 1);
    for (int i = 0; i < grid->Rows(); ++i) {
        // Row 0 lies on r2 and the last row on r1: r1 = 10, r2 = 30 and 2 row sectors give radii
        // 30, 20 and 10.
        const double radius = r2 - (r2 - r1) / rowSectors * i;
        for (int j = 0; j < grid->Columns(); ++j) {
            const double radians = (firstDegrees - stepDegrees * j) / 57.29577951308;
            double x, y;
            UPolar::Polar2Square(radians, radius, centre.h, centre.v, &x, &y);
            // FPoint lists v first, so y goes before x.
            grid->At(i, j) = FPoint{static_cast<float>(y), static_cast<float>(x)};
        }
    }
}

int NFGrid::MultiplyRows()
{
    // mid averages in floating point, so 3 and 4 give 3.5 with no rounding to the integer grid.
    return NGridShared::MultiplyRows(*grid, mid);
}

int NFGrid::MultiplyColumns()
{
    return NGridShared::MultiplyColumns(*grid, mid);
}

int NFGrid::DivideRows()
{
    return NGridShared::DivideRows(*grid);
}

int NFGrid::DivideColumns()
{
    return NGridShared::DivideColumns(*grid);
}

int NFGrid::SetNumOfPoints(int rows, int cols)
{
    // Only the array is resized here; no positions are interpolated, which is left to Cuadricule
    // once the corners are set.
    grid->Resize(rows, cols);
    return 1;
}

void NFGrid::GetNumOfPoints(int* rows, int* cols) const
{
    *rows = grid->Rows();
    *cols = grid->Columns();
}

// A grid of 5 by 3 points has 4 by 2 sectors. A dimension with no points gives -1, so check before
// using the result as a count.
void NFGrid::GetNumOfSectors(int* rows, int* cols) const
{
    *rows = grid->Rows() - 1;
    *cols = grid->Columns() - 1;
}

int NFGrid::GetPoint(int row, int col, FPoint* p) const
{
    return NGridShared::GetPoint(*grid, row, col, p);
}

int NFGrid::SetPoint(int row, int col, FPoint p)
{
    return NGridShared::SetPoint(*grid, row, col, p);
}

int NFGrid::ProportionPoint(int row, int col, FPoint origin, FPoint extent, FPoint delta)
{
    if (!grid->Contains(row, col))
        return 0;
    FPoint& q = grid->At(row, col);
    // Stretches the distance from origin by (extent + delta) / extent: origin 10, point 30, extent
    // 40 and delta 20 give 10 + 20 * 60 / 40 = 40. Both components of extent must be non-zero.
    q.h = origin.h + (q.h - origin.h) * (extent.h + delta.h) / extent.h;
    q.v = origin.v + (q.v - origin.v) * (extent.v + delta.v) / extent.v;
    return 1;
}

int NFGrid::ProportionPoint(int row, int col, FPoint origin, float sx, float sy)
{
    if (!grid->Contains(row, col))
        return 0;
    FPoint& q = grid->At(row, col);
    // The same stretch with the factor given directly; a point at origin stays where it is.
    q.h = (q.h - origin.h) * sx + origin.h;
    q.v = (q.v - origin.v) * sy + origin.v;
    return 1;
}

void NFGrid::Cuadricule()
{
    // R and C are the last row and column indices; the four corners are read but never written,
    // and all other points are overwritten.
    const int R = grid->Rows() - 1, C = grid->Columns() - 1;
    if (R < 0 || C < 0)
        return;
    // Point k of n equal steps from a to b: v from 0 to 30 with n = 3 gives 10 and 20. The loops
    // below reach it only with n of 2 or more, so the division is never by zero.
    auto between = [](FPoint a, FPoint b, int k, int n) {
        return FPoint{a.v + static_cast<float>(k) * ((b.v - a.v) / static_cast<float>(n)),
                      a.h + static_cast<float>(k) * ((b.h - a.h) / static_cast<float>(n))};
    };
    // The left and right edges come first because the row pass below reads them as its end points.
    for (int i = 1; i < R; ++i) {
        grid->At(i, 0) = between(grid->At(0, 0), grid->At(R, 0), i, R);
        grid->At(i, C) = between(grid->At(0, C), grid->At(R, C), i, R);
    }
    for (int i = 0; i <= R; ++i)
        for (int j = 1; j < C; ++j)
            grid->At(i, j) = between(grid->At(i, 0), grid->At(i, C), j, C);
}

void NFGrid::Offset(float dh, float dv)
{
    FPoint* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        p[i].h += dh;
        p[i].v += dv;
    }
}

void NFGrid::Scale(double s)
{
    Scale(s, s);
}

void NFGrid::Scale(double sx, double sy)
{
    FPoint* p = grid->Data();
    // Scales about coordinate (0, 0), whereas ProportionPoint scales about a given origin.
    for (size_t i = 0; i < grid->Count(); ++i) {
        p[i].h = static_cast<float>(p[i].h * sx);
        p[i].v = static_cast<float>(p[i].v * sy);
    }
}

int NFGrid::SearchPt(FPoint p, int* row, int* col, float* tolerance) const
{
    return _SearchPt(p, 1.0, FPoint{0, 0}, row, col, tolerance);
}

int NFGrid::SearchPt(FPoint p, double scale, int* row, int* col, float* tolerance) const
{
    return _SearchPt(p, scale, FPoint{0, 0}, row, col, tolerance);
}

int NFGrid::SearchPt(FPoint p, double scale, FPoint offset, int* row, int* col,
                     float* tolerance) const
{
    return _SearchPt(p, scale, offset, row, col, tolerance);
}

// The window is one unit wider on the high side; the point and the bounds are rounded to
// integers first.
int NFGrid::_SearchPt(FPoint p, double scale, FPoint offset, int* row, int* col,
                      const float* tolerance) const
{
    const double t = tolerance ? *tolerance : 1.0;
    // A centre of 10 with tolerance 1 accepts 9 to 12: the low bound is 10 - 1 and the high bound
    // 10 + 1 + 1.
    auto inWindow = [t](double centre, float value) {
        const int32_t v = round32(value);
        return round32(centre - t) <= v && v <= round32(centre + t + 1);
    };
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j) {
            const FPoint q = grid->At(i, j);
            // Stored points are scaled first and shifted second; p is already in the scaled,
            // shifted coordinates.
            if (inWindow(q.h * scale - offset.h, p.h) && inWindow(q.v * scale - offset.v, p.v)) {
                *row = i;
                *col = j;
                return 1;
            }
        }
    *row = -1;
    *col = -1;
    return 0;
}

int NFGrid::SearchLine(FPoint p, int* row1, int* col1, int* row2, int* col2, float* tolerance) const
{
    return _SearchLine(p, 1.0, FPoint{0, 0}, row1, col1, row2, col2, tolerance);
}

int NFGrid::SearchLine(FPoint p, double scale, int* row1, int* col1, int* row2, int* col2,
                       float* tolerance) const
{
    return _SearchLine(p, scale, FPoint{0, 0}, row1, col1, row2, col2, tolerance);
}

int NFGrid::SearchLine(FPoint p, double scale, FPoint offset, int* row1, int* col1, int* row2,
                       int* col2, float* tolerance) const
{
    return _SearchLine(p, scale, offset, row1, col1, row2, col2, tolerance);
}

int NFGrid::_SearchLine(FPoint p, double scale, FPoint offset, int* row1, int* col1, int* row2,
                        int* col2, const float* tolerance) const
{
    const float t = tolerance ? *tolerance : 1.0f;
    auto coord = [scale](float value, float shift) {
        // The product is narrowed to float before the shift is subtracted in double, whereas
        // _SearchPt stays in double throughout.
        return static_cast<double>(static_cast<float>(value * scale)) - shift;
    };
    // Tests the edge between two points and writes the four indices only on a hit, so a failed
    // test leaves no partial result.
    auto hits = [&](int ra, int ca, int rb, int cb) {
        const FPoint a = grid->At(ra, ca), b = grid->At(rb, cb);
        NSegment segment(coord(a.h, offset.h), coord(a.v, offset.v), coord(b.h, offset.h),
                         coord(b.v, offset.v));
        if (!segment.PtInSegment(p.h, p.v, t))
            return false;
        *row1 = ra;
        *col1 = ca;
        *row2 = rb;
        *col2 = cb;
        return true;
    };
    // Edges along the rows are all tried before those down the columns, so near a grid point where
    // both match, the row edge is reported.
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j + 1 < grid->Columns(); ++j)
            if (hits(i, j, i, j + 1))
                return 1;
    for (int i = 0; i + 1 < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j)
            if (hits(i, j, i + 1, j))
                return 1;
    *row1 = *col1 = *row2 = *col2 = -1;
    return 0;
}

int NFGrid::GetSector(int row, int col, FPoint* p1, FPoint* p2, FPoint* p3, FPoint* p4) const
{
    // All four corners are requested even if one is missing, so the outputs may be partly written
    // when the result is 0.
    const int found = GetPoint(row, col, p1) + GetPoint(row, col + 1, p2) +
                      GetPoint(row + 1, col + 1, p3) + GetPoint(row + 1, col, p4);
    return found == 4 ? 1 : 0;
}

void NFGrid::GetGrid(FPoint* p1, FPoint* p2, FPoint* p3, FPoint* p4) const
{
    const int R = grid->Rows() - 1, C = grid->Columns() - 1;
    GetPoint(0, 0, p1);
    GetPoint(0, C, p2);
    GetPoint(R, C, p3);
    GetPoint(R, 0, p4);
}

namespace {

// An empty list gives the same inverted box as the integer grid.
VRect boundsOf(const FPoint* p, size_t count)
{
    // The inverted start values make the first point replace each side through min and max.
    VRect r{32767, 32767, -32768, -32768};
    for (size_t i = 0; i < count; ++i) {
        r.top = std::min(r.top, round32(p[i].v));
        r.left = std::min(r.left, round32(p[i].h));
        r.bottom = std::max(r.bottom, round32(p[i].v));
        r.right = std::max(r.right, round32(p[i].h));
    }
    return r;
}

} // namespace

void NFGrid::RectSector(int row, int col, VRect* r) const
{
    // A sector that is not wholly on the grid gives an all-zero rectangle, unlike the inverted box
    // RectGrid gives for an empty grid.
    FPoint q[4];
    *r = GetSector(row, col, &q[0], &q[1], &q[2], &q[3]) ? boundsOf(q, 4) : VRect{0, 0, 0, 0};
}

void NFGrid::RectGrid(VRect* r) const
{
    *r = boundsOf(grid->Data(), grid->Count());
}

void* NFGrid::Lock()
{
    return grid->Data();
}

size_t NFGrid::GetStreamSize() const
{
    return 12 + grid->Count() * kElementSize;
}

int NFGrid::SaveToStream(char* out)
{
    NGridShared::WriteHeader(out, grid->Rows(), grid->Columns(), kElementSize);
    const FPoint* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        // Point i starts at byte 12 + 8 * i: the second point has v at 20 and h at 24.
        writeCoordinate(out + 12 + 8 * i, p[i].v);
        writeCoordinate(out + 16 + 8 * i, p[i].h);
    }
    return 0;
}

int NFGrid::LoadFromStream(char* in)
{
    // Checked before Reset, so a block with another element size leaves the current points alone.
    if (static_cast<int32_t>(NGridShared::ReadBig32(in + 8)) != kElementSize)
        return -1;
    const int rows = static_cast<int32_t>(NGridShared::ReadBig32(in));
    const int cols = static_cast<int32_t>(NGridShared::ReadBig32(in + 4));
    grid->Reset(rows, cols);
    FPoint* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i)
        p[i] = FPoint{readCoordinate(in + 12 + 8 * i), readCoordinate(in + 16 + 8 * i)};
    return 0;
}

int NFGrid::LoadFromStream(const char* in, size_t length)
{
    size_t used = 0;
    if (!NGridShared::BlockFits(in, length, kElementSize, &used))
        return -1;
    // The cast only satisfies the other overload's signature; its code here just reads the buffer.
    // That overload is virtual, so a derived class's version runs if there is one.
    return LoadFromStream(const_cast<char*>(in));
}
