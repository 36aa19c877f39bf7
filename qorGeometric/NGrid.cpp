// NGrid.cpp (qorGeometric)

#include "NGrid.h"

#include "NGridShared.h"
#include "NSegment.h"
#include "UPolar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using qorTypes::Point;
using qorTypes::Rect;

namespace {

// Builds a grid of 16-bit points from corners, a rectangle or polar rings, then refines, coarsens,
// moves, scales, searches and streams it. Steps that do not depend on the point type go to
// NGridShared, and the code here supplies the 16-bit rounding. Creation with sector counts from
// corners places the four corners first, and Cuadricule derives the other points from them. The
// public search overloads fill in scale 1 and offset 0 where these are not given and end in one
// private routine per kind of search. The array must exist before other work, since the methods
// use it without a null test.
constexpr int kElementSize = 4;

// Rounded half away from zero, kept to 16 bits.
int16_t round16(double value)
{
    // Non-finite input becomes 0, and the clamp keeps the cast to long long in range. Passing
    // through uint16_t then keeps the low 16 bits, so large values wrap instead of saturating:
    // 40000 becomes -25536, while -2.5 becomes -3.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<long long>(
        std::round(std::isfinite(value) ? std::clamp(value, -1e15, 1e15) : 0.0))));
}

int16_t readBig16(const char* in)
{
    // Reading through unsigned char stops a byte of 0x80 or more from being sign-extended into the
    // other half: bytes FF FE give -2.
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    return static_cast<int16_t>(uint16_t(b[0]) << 8 | b[1]);
}

void writeBig16(char* out, int16_t value)
{
    out[0] = static_cast<char>(static_cast<uint16_t>(value) >> 8);
    out[1] = static_cast<char>(value);
}

// The point halfway between two neighbours, rounded.
Point mid(Point a, Point b)
{
    // The sums are taken in int, so two large coordinates cannot overflow before halving; 3 and 4
    // give 3.5, stored as 4.
    return Point{round16((a.v + b.v) * 0.5), round16((a.h + b.h) * 0.5)};
}

Point scaled(Point q, double scale, Point offset)
{
    return Point{static_cast<int16_t>(round16(q.v * scale) - offset.v),
                 static_cast<int16_t>(round16(q.h * scale) - offset.h)};
}

} // namespace

NGrid::NGrid()
{
    // A virtual call made in a constructor reaches this class's version, so a derived class must
    // set up its own storage itself.
    InitGrid();
}

NGrid::NGrid(const NGrid& other)
{
    InitGrid();
    CopyGrid(other);
}

NGrid& NGrid::operator=(const NGrid& other)
{
    if (this != &other)
        CopyGrid(other);
    return *this;
}

NGrid::~NGrid()
{
    DisposeGrid();
}

void NGrid::InitGrid()
{
    // Overwrites the pointer without freeing it, so this may run only when no array is held.
    grid = new NArray2D<Point>;
}

void NGrid::DisposeGrid()
{
    delete grid;
    // The null makes a second DisposeGrid harmless, because deleting a null pointer does nothing.
    grid = nullptr;
}

// Assigns the array's contents and not the pointer, so each grid goes on owning its own array.
void NGrid::CopyGrid(const NGrid& other)
{
    *grid = *other.grid;
}

void NGrid::Create(Point p1, Point p2, Point p3, Point p4)
{
    NGridShared::SetCorners(*grid, p1, p2, p3, p4);
}

void NGrid::Create(Point p1, Point p2, Point p3, Point p4, int rowSectors, int colSectors)
{
    // PlaceCorners gives false for a negative sector count or an empty array, so Cuadricule runs
    // only once all four corners are set.
    if (NGridShared::PlaceCorners(*grid, p1, p2, p3, p4, rowSectors, colSectors))
        Cuadricule();
}

void NGrid::Create(Rect r, int rowSectors, int colSectors)
{
    // This is a virtual call, so in a derived class its own four-corner version runs here.
    Create(Point{r.top, r.left}, Point{r.top, r.right}, Point{r.bottom, r.left},
           Point{r.bottom, r.right}, rowSectors, colSectors);
}

void NGrid::Create(Point centre, short r1, short r2, int rowSectors, int colSectors)
{
    // The steps add up to 360 degrees, so the last column repeats the angle of the first and
    // closes the ring: 4 sectors give 180, 90, 0, -90 and -180.
    _CreatePolar(centre, r1, r2, 180, 360.0 / colSectors, rowSectors, colSectors);
}

void NGrid::Create(Point centre, short r1, short r2, double arcDegrees, int rowSectors,
                   int colSectors)
{
    // The arc is centred on 180 degrees: 90 degrees in 3 sectors puts the columns at 225, 195, 165
    // and 135.
    _CreatePolar(centre, r1, r2, arcDegrees / 2 + 180, arcDegrees / colSectors, rowSectors,
                 colSectors);
}

void NGrid::_CreatePolar(Point centre, double r1, double r2, double firstDegrees,
                         double stepDegrees, int rowSectors, int colSectors)
{
    grid->Resize(rowSectors + 1, colSectors + 1);
    for (int i = 0; i < grid->Rows(); ++i) {
        // Row 0 lies on r2 and the last row on r1: with r1 = 10, r2 = 40 and 3 sectors the radii
        // are 40, 30, 20 and 10.
        const double radius = r2 - (r2 - r1) / rowSectors * i;
        for (int j = 0; j < grid->Columns(); ++j) {
            const double radians = (firstDegrees - stepDegrees * j) / 57.29577951308;
            double x, y;
            UPolar::Polar2Square(radians, radius, centre.h, centre.v, &x, &y);
            grid->At(i, j) = Point{round16(y), round16(x)};
        }
    }
}

int NGrid::MultiplyRows()
{
    // Old rows move to the even indices and rounded midpoints fill the odd ones, so 3 rows become
    // 5.
    return NGridShared::MultiplyRows(*grid, mid);
}

int NGrid::MultiplyColumns()
{
    return NGridShared::MultiplyColumns(*grid, mid);
}

int NGrid::DivideRows()
{
    // Keeps rows 0, 2, 4 and so on, so 5 rows become 3 and a preceding MultiplyRows is undone
    // exactly. An even count gives 0 and leaves the grid as it was.
    return NGridShared::DivideRows(*grid);
}

int NGrid::DivideColumns()
{
    // A single column is refused with 0 here, whereas DivideRows accepts a single row.
    return NGridShared::DivideColumns(*grid);
}

int NGrid::SetNumOfPoints(int rows, int cols)
{
    grid->Resize(rows, cols);
    return 1;
}

void NGrid::GetNumOfPoints(int* rows, int* cols) const
{
    *rows = grid->Rows();
    *cols = grid->Columns();
}

void NGrid::GetNumOfSectors(int* rows, int* cols) const
{
    *rows = grid->Rows() - 1;
    *cols = grid->Columns() - 1;
}

int NGrid::GetPoint(int row, int col, Point* p) const
{
    return NGridShared::GetPoint(*grid, row, col, p);
}

int NGrid::SetPoint(int row, int col, Point p)
{
    return NGridShared::SetPoint(*grid, row, col, p);
}

int NGrid::ProportionPoint(int row, int col, Point origin, Point extent, Point delta)
{
    if (!grid->Contains(row, col))
        return 0;
    Point& q = grid->At(row, col);
    // The distance from origin grows by (extent + delta) / extent: with origin 10, extent 100 and
    // delta 50, a point at 60 moves to 10 + 75 = 85. A zero extent makes the quotient non-finite,
    // which round16 turns into 0, so the coordinate lands on origin.
    q.h = static_cast<int16_t>(origin.h +
                               round16(double(q.h - origin.h) * (extent.h + delta.h) / extent.h));
    q.v = static_cast<int16_t>(origin.v +
                               round16(double(q.v - origin.v) * (extent.v + delta.v) / extent.v));
    return 1;
}

void NGrid::Cuadricule()
{
    const int R = grid->Rows() - 1, C = grid->Columns() - 1;
    if (R < 0 || C < 0)
        return;
    // Both callers pass k from 1 to n - 1, so n is at least 2 and the division is sound. From 0 to
    // 10 in 4 steps this gives 3, 5 and 8.
    auto between = [](Point a, Point b, int k, int n) {
        return Point{static_cast<int16_t>(a.v + round16(double(b.v - a.v) * k / n)),
                     static_cast<int16_t>(a.h + round16(double(b.h - a.h) * k / n))};
    };
    // The left and right edges must be done first, because the next loop takes each row's two ends
    // from them.
    for (int i = 1; i < R; ++i) {
        grid->At(i, 0) = between(grid->At(0, 0), grid->At(R, 0), i, R);
        grid->At(i, C) = between(grid->At(0, C), grid->At(R, C), i, R);
    }
    for (int i = 0; i <= R; ++i)
        for (int j = 1; j < C; ++j)
            grid->At(i, j) = between(grid->At(i, 0), grid->At(i, C), j, C);
}

void NGrid::Offset(short dh, short dv)
{
    Point* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        // Wraps past the 16-bit range: 32767 moved by 1 becomes -32768.
        p[i].h = static_cast<int16_t>(static_cast<uint16_t>(p[i].h + dh));
        p[i].v = static_cast<int16_t>(static_cast<uint16_t>(p[i].v + dv));
    }
}

void NGrid::Scale(double s)
{
    Scale(s, s);
}

void NGrid::Scale(double sx, double sy)
{
    Point* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        // Scaling is about (0, 0) and rounds each time, so it does not reverse exactly: 3 scaled
        // by 0.5 is 2, and by 2 again is 4.
        p[i].h = round16(p[i].h * sx);
        p[i].v = round16(p[i].v * sy);
    }
}

int NGrid::SearchPt(Point p, int* row, int* col, int* tolerance) const
{
    return _SearchPt(p, 1.0, Point{0, 0}, row, col, tolerance);
}

int NGrid::SearchPt(Point p, double scale, int* row, int* col, int* tolerance) const
{
    return _SearchPt(p, scale, Point{0, 0}, row, col, tolerance);
}

int NGrid::SearchPt(Point p, double scale, Point offset, int* row, int* col, int* tolerance) const
{
    return _SearchPt(p, scale, offset, row, col, tolerance);
}

// The window is compared as unsigned 16-bit values and is one unit wider on the high side.
int NGrid::_SearchPt(Point p, double scale, Point offset, int* row, int* col,
                     const int* tolerance) const
{
    const int t = tolerance ? *tolerance : 1;
    auto inWindow = [t](int16_t centre, int16_t value) {
        // With tolerance 1 and a centre of 10 the accepted values are 9 to 12.
        const uint16_t low = static_cast<uint16_t>(centre - t);
        const uint16_t high = static_cast<uint16_t>(centre + t + 1);
        const uint16_t v = static_cast<uint16_t>(value);
        return low <= v && v <= high;
    };
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j) {
            const Point q = scaled(grid->At(i, j), scale, offset);
            if (inWindow(q.h, p.h) && inWindow(q.v, p.v)) {
                *row = i;
                *col = j;
                // The first match in row order wins, even if a later point is nearer.
                return 1;
            }
        }
    *row = -1;
    *col = -1;
    return 0;
}

int NGrid::SearchLine(Point p, int* row1, int* col1, int* row2, int* col2, int* tolerance) const
{
    return _SearchLine(p, 1.0, Point{0, 0}, row1, col1, row2, col2, tolerance);
}

int NGrid::SearchLine(Point p, double scale, int* row1, int* col1, int* row2, int* col2,
                      int* tolerance) const
{
    return _SearchLine(p, scale, Point{0, 0}, row1, col1, row2, col2, tolerance);
}

int NGrid::SearchLine(Point p, double scale, Point offset, int* row1, int* col1, int* row2,
                      int* col2, int* tolerance) const
{
    return _SearchLine(p, scale, offset, row1, col1, row2, col2, tolerance);
}

int NGrid::_SearchLine(Point p, double scale, Point offset, int* row1, int* col1, int* row2,
                       int* col2, const int* tolerance) const
{
    const float t = static_cast<float>(tolerance ? *tolerance : 1);
    // Unlike in the point search, scaled coordinates keep their fraction: 3 at scale 1.5 stays
    // 4.5.
    auto coord = [scale](int16_t value, int16_t shift) {
        return static_cast<double>(static_cast<float>(value * scale)) - shift;
    };
    auto hits = [&](int ra, int ca, int rb, int cb) {
        const Point a = grid->At(ra, ca), b = grid->At(rb, cb);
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
    // Edges along rows are tried before edges along columns, so near a shared corner the row edge
    // is reported.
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

int NGrid::GetSector(int row, int col, Point* p1, Point* p2, Point* p3, Point* p4) const
{
    // Each corner inside the grid is written even when another is missing, so on a result of 0
    // some outputs may have changed.
    const int found = GetPoint(row, col, p1) + GetPoint(row, col + 1, p2) +
                      GetPoint(row + 1, col + 1, p3) + GetPoint(row + 1, col, p4);
    return found == 4 ? 1 : 0;
}

void NGrid::GetGrid(Point* p1, Point* p2, Point* p3, Point* p4) const
{
    const int R = grid->Rows() - 1, C = grid->Columns() - 1;
    // On an empty grid the indices fall outside, GetPoint refuses them and the outputs keep their
    // old values.
    GetPoint(0, 0, p1);
    GetPoint(0, C, p2);
    GetPoint(R, C, p3);
    GetPoint(R, 0, p4);
}

void NGrid::RectSector(int row, int col, Rect* r) const
{
    Point q[4];
    if (!GetSector(row, col, &q[0], &q[1], &q[2], &q[3])) {
        *r = Rect{0, 0, 0, 0};
        return;
    }
    *r = Rect{32767, 32767, -32768, -32768};
    for (const Point& p : q) {
        r->top = std::min(r->top, p.v);
        r->left = std::min(r->left, p.h);
        r->bottom = std::max(r->bottom, p.v);
        r->right = std::max(r->right, p.h);
    }
}

// Starts from an inverted rectangle that the first point replaces. An empty grid leaves it
// inverted, with top 32767 and bottom -32768.
void NGrid::RectGrid(Rect* r) const
{
    *r = Rect{32767, 32767, -32768, -32768};
    const Point* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        r->top = std::min(r->top, p[i].v);
        r->left = std::min(r->left, p[i].h);
        r->bottom = std::max(r->bottom, p[i].v);
        r->right = std::max(r->right, p[i].h);
    }
}

void* NGrid::Lock()
{
    return grid->Data();
}

size_t NGrid::GetStreamSize() const
{
    return 12 + grid->Count() * kElementSize;
}

int NGrid::SaveToStream(char* out)
{
    NGridShared::WriteHeader(out, grid->Rows(), grid->Columns(), kElementSize);
    const Point* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i) {
        writeBig16(out + 12 + 4 * i, p[i].v);
        writeBig16(out + 14 + 4 * i, p[i].h);
    }
    return 0;
}

int NGrid::LoadFromStream(char* in)
{
    // Tested before Reset, so a wrong element size leaves the grid as it was.
    if (static_cast<int32_t>(NGridShared::ReadBig32(in + 8)) != kElementSize)
        return -1;
    const int rows = static_cast<int32_t>(NGridShared::ReadBig32(in));
    const int cols = static_cast<int32_t>(NGridShared::ReadBig32(in + 4));
    grid->Reset(rows, cols);
    Point* p = grid->Data();
    for (size_t i = 0; i < grid->Count(); ++i)
        p[i] = Point{readBig16(in + 12 + 4 * i), readBig16(in + 14 + 4 * i)};
    return 0;
}

int NGrid::LoadFromStream(const char* in, size_t length)
{
    size_t used = 0;
    // A header of 2 rows and 3 columns needs 12 + 6 * 4 = 36 bytes.
    if (!NGridShared::BlockFits(in, length, kElementSize, &used))
        return -1;
    // The cast only fits the other overload's signature, as NGrid's version just reads the buffer.
    // The call is virtual, so a derived override would run after a check that covers the grid
    // block alone.
    return LoadFromStream(const_cast<char*>(in));
}
