// NGridSelection.cpp (qorGeometric)

#include "NGridSelection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

using qorTypes::Point;
using qorTypes::Rect;

namespace {

uint32_t readBig32(const char* in)
{
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void writeBig32(char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (24 - 8 * i));
}

// Bytes taken by a block of rows * columns elements after its 12-byte header, or false when
// the header is unusable or the block runs past length.
bool blockFits(const char* in, size_t length, uint64_t elementSize, size_t* used)
{
    if (length < 12)
        return false;
    const int64_t rows = static_cast<int32_t>(readBig32(in));
    const int64_t cols = static_cast<int32_t>(readBig32(in + 4));
    if (rows < 0 || cols < 0)
        return false;
    const uint64_t points = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    if (points > (length - 12) / elementSize)
        return false;
    *used = static_cast<size_t>(12 + points * elementSize);
    return true;
}

} // namespace

NGridSelection::NGridSelection()
{
    InitGridSelection();
}

NGridSelection::NGridSelection(const NGridSelection& other) : NGrid()
{
    InitGridSelection();
    CopyGridSelection(other);
}

NGridSelection& NGridSelection::operator=(const NGridSelection& other)
{
    if (this != &other)
        CopyGridSelection(other);
    return *this;
}

NGridSelection::~NGridSelection()
{
    DisposeGridSelection();
}

void NGridSelection::InitGridSelection()
{
    mask = new NArray2D<unsigned char>;
}

void NGridSelection::DisposeGridSelection()
{
    delete mask;
    mask = nullptr;
}

void NGridSelection::CopyGridSelection(const NGridSelection& other)
{
    CopyGrid(other);
    *mask = *other.mask;
}

void NGridSelection::Create(Point p1, Point p2, Point p3, Point p4)
{
    NGrid::Create(p1, p2, p3, p4);
    Balance(0);
}

void NGridSelection::Create(Point p1, Point p2, Point p3, Point p4, int rowSectors, int colSectors)
{
    NGrid::Create(p1, p2, p3, p4, rowSectors, colSectors);
    Balance(0);
}

void NGridSelection::Create(Rect r, int rowSectors, int colSectors)
{
    NGrid::Create(r, rowSectors, colSectors);
    Balance(0);
}

void NGridSelection::Create(Point centre, short r1, short r2, int rowSectors, int colSectors)
{
    NGrid::Create(centre, r1, r2, rowSectors, colSectors);
    Balance(0);
}

void NGridSelection::Create(Point centre, short r1, short r2, double arcDegrees, int rowSectors,
                            int colSectors)
{
    NGrid::Create(centre, r1, r2, arcDegrees, rowSectors, colSectors);
    Balance(0);
}

int NGridSelection::MultiplyRows()
{
    if (!NGrid::MultiplyRows())
        return 0;
    if (Balance(0))
        return 1;
    NGrid::DivideRows();
    return 0;
}

int NGridSelection::DivideRows()
{
    if (!NGrid::DivideRows())
        return 0;
    if (Balance(0))
        return 1;
    NGrid::MultiplyRows();
    return 0;
}

int NGridSelection::MultiplyColumns()
{
    if (!NGrid::MultiplyColumns())
        return 0;
    if (Balance(0))
        return 1;
    NGrid::DivideColumns();
    return 0;
}

int NGridSelection::DivideColumns()
{
    if (!NGrid::DivideColumns())
        return 0;
    if (Balance(0))
        return 1;
    NGrid::MultiplyColumns();
    return 0;
}

int NGridSelection::SetNumOfPoints(int rows, int cols)
{
    int oldRows, oldCols;
    GetNumOfPoints(&oldRows, &oldCols);
    NGrid::SetNumOfPoints(rows, cols);
    if (Balance(0))
        return 1;
    NGrid::SetNumOfPoints(oldRows, oldCols);
    return 0;
}

int NGridSelection::Balance(unsigned char select)
{
    try {
        mask->Resize(grid->Rows(), grid->Columns());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (select)
        SelectAllPoints();
    else
        DeselectAllPoints();
    return 1;
}

void NGridSelection::SelectAllPoints()
{
    std::fill(mask->Data(), mask->Data() + mask->Count(), 1);
}

void NGridSelection::DeselectAllPoints()
{
    std::fill(mask->Data(), mask->Data() + mask->Count(), 0);
}

int NGridSelection::ExistSelection() const
{
    const unsigned char* m = mask->Data();
    return std::any_of(m, m + mask->Count(), [](unsigned char b) { return b != 0; }) ? 1 : 0;
}

int NGridSelection::ChangeSelectionPoint(int row, int col, unsigned char value)
{
    if (!mask->Contains(row, col))
        return 0;
    mask->At(row, col) = value;
    return 1;
}

unsigned char NGridSelection::IsSelectedPoint(int row, int col) const
{
    return mask->Contains(row, col) ? mask->At(row, col) : 0;
}

bool NGridSelection::_FirstSelected(int* row, int* col) const
{
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j)
            if (IsSelectedPoint(i, j)) {
                *row = i;
                *col = j;
                return true;
            }
    return false;
}

int NGridSelection::ReplaceSelectedPtFromGrid(NGridSelection* source)
{
    int r0, c0, s0, t0;
    if (!_FirstSelected(&r0, &c0) || !source->_FirstSelected(&s0, &t0))
        return 0;
    const Point p = grid->At(r0, c0), q = source->grid->At(s0, t0);
    const int16_t dv = static_cast<int16_t>(p.v - q.v), dh = static_cast<int16_t>(p.h - q.h);
    int result = 0;
    for (int k = s0; k < source->grid->Rows(); ++k)
        for (int l = t0; l < source->grid->Columns(); ++l) {
            if (!source->IsSelectedPoint(k, l))
                continue;
            const Point from = source->grid->At(k, l);
            NGrid::SetPoint(
                r0 + k - s0, c0 + l - t0,
                Point{static_cast<int16_t>(from.v + dv), static_cast<int16_t>(from.h + dh)});
            result = 1;
        }
    return result;
}

void NGridSelection::RectSelection(Rect* r) const
{
    *r = Rect{32767, 32767, -32768, -32768};
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j) {
            if (!IsSelectedPoint(i, j))
                continue;
            for (int k = i - 1; k <= i + 1; ++k)
                for (int l = j - 1; l <= j + 1; ++l) {
                    if (!grid->Contains(k, l))
                        continue;
                    const Point p = grid->At(k, l);
                    r->top = std::min(r->top, p.v);
                    r->left = std::min(r->left, p.h);
                    r->bottom = std::max(r->bottom, p.v);
                    r->right = std::max(r->right, p.h);
                }
        }
}

void* NGridSelection::Lock()
{
    return mask->Data();
}

size_t NGridSelection::GetStreamSize() const
{
    return NGrid::GetStreamSize() + 12 + mask->Count();
}

int NGridSelection::SaveToStream(char* out)
{
    NGrid::SaveToStream(out);
    char* block = out + NGrid::GetStreamSize();
    writeBig32(block, static_cast<uint32_t>(mask->Rows()));
    writeBig32(block + 4, static_cast<uint32_t>(mask->Columns()));
    writeBig32(block + 8, 1);
    if (mask->Count() != 0)
        std::memcpy(block + 12, mask->Data(), mask->Count());
    return 0;
}

int NGridSelection::LoadFromStream(char* in)
{
    if (NGrid::LoadFromStream(in) != 0)
        return -1;
    const char* block = in + NGrid::GetStreamSize();
    if (static_cast<int32_t>(readBig32(block + 8)) != 1)
        return -1;
    mask->Reset(static_cast<int32_t>(readBig32(block)), static_cast<int32_t>(readBig32(block + 4)));
    if (mask->Count() != 0)
        std::memcpy(mask->Data(), block + 12, mask->Count());
    return 0;
}

int NGridSelection::LoadFromStream(const char* in, size_t length)
{
    size_t gridBytes = 0, maskBytes = 0;
    if (in == nullptr || !blockFits(in, length, 4, &gridBytes) ||
        !blockFits(in + gridBytes, length - gridBytes, 1, &maskBytes))
        return -1;
    return LoadFromStream(const_cast<char*>(in));
}
