// NGridSelection.cpp (qorGeometric)

#include "NGridSelection.h"

#include "NGridShared.h"

#include <algorithm>
#include <cstdint>

using qorTypes::Point;
using qorTypes::Rect;

// Pairs the point grid with a byte mask that marks selected points, and keeps the two the same
// size when the grid is created, refined, coarsened or resized. Each such operation changes the
// points through NGrid first and then calls Balance, which resizes the mask to match and clears
// it. The selection methods read and write the mask, and pasting and bounds use it to choose
// points. In a stream the mask block follows the grid block, so the grid has to be loaded first to
// know where the mask begins.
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
    // The points are copied along with the mask, so the selection still refers to the same rows
    // and columns.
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
    // NGrid's version calls the virtual four-corner Create, so the mask has already been balanced
    // once by the time Balance runs here.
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
    // If the mask cannot be allocated, the refinement is undone. DivideRows keeps the even rows,
    // which are the original ones, so the points come back exactly. The NGrid:: prefix avoids the
    // override, which would call Balance again.
    NGrid::DivideRows();
    return 0;
}

int NGridSelection::DivideRows()
{
    if (!NGrid::DivideRows())
        return 0;
    if (Balance(0))
        return 1;
    // Brings back the row count, with midpoints in the rows that were dropped.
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
    // The old size must be read before the resize, as the fallback below needs it.
    GetNumOfPoints(&oldRows, &oldCols);
    NGrid::SetNumOfPoints(rows, cols);
    if (Balance(0))
        return 1;
    NGrid::SetNumOfPoints(oldRows, oldCols);
    return 0;
}

int NGridSelection::Balance(unsigned char select)
{
    // Only a failed allocation gives 0, and the callers that undo their change rely on it.
    if (!NGridShared::ResizeMask(*mask, grid->Rows(), grid->Columns()))
        return 0;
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
    return NGridShared::ExistSelection(*mask);
}

int NGridSelection::ChangeSelectionPoint(int row, int col, unsigned char value)
{
    if (!mask->Contains(row, col))
        return 0;
    // The byte is stored as given, and IsSelectedPoint returns that same byte, so test it for
    // non-zero and not for 1.
    mask->At(row, col) = value;
    return 1;
}

unsigned char NGridSelection::IsSelectedPoint(int row, int col) const
{
    // Positions outside the mask count as not selected, so callers may scan by the grid's
    // dimensions.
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
    // Both grids need a selected point, since the two first ones are the anchors; otherwise
    // nothing is changed.
    if (!_FirstSelected(&r0, &c0) || !source->_FirstSelected(&s0, &t0))
        return 0;
    const Point p = grid->At(r0, c0), q = source->grid->At(s0, t0);
    // The shift that carries the source anchor onto ours: v of 50 here and 10 there gives dv = 40
    // for each pasted point.
    const int16_t dv = static_cast<int16_t>(p.v - q.v), dh = static_cast<int16_t>(p.h - q.h);
    int result = 0;
    for (int k = s0; k < source->grid->Rows(); ++k)
        for (int l = t0; l < source->grid->Columns(); ++l) {
            if (!source->IsSelectedPoint(k, l))
                continue;
            const Point from = source->grid->At(k, l);
            // Indices shift like the coordinates: with anchors (2,3) here and (0,1) in source,
            // source point (1,2) goes to (3,4). SetPoint ignores targets outside this grid, and
            // the mask is not touched.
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
            // Moving a point reshapes the sectors around it, whose corners are all among its eight
            // neighbours. In a 3 by 3 grid, selecting (0,0) takes in the points from (0,0) to
            // (1,1). With no selection the rectangle stays inverted.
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
    // Gives mask bytes where NGrid gives points, even when called through an NGrid pointer.
    return mask->Data();
}

size_t NGridSelection::GetStreamSize() const
{
    // A 3 by 3 grid takes 48 bytes for the points and 12 + 9 for the mask, 69 in all.
    return NGrid::GetStreamSize() + 12 + mask->Count();
}

int NGridSelection::SaveToStream(char* out)
{
    NGrid::SaveToStream(out);
    // The NGrid:: prefix matters: the override's size includes the mask block and would put the
    // mask past its place.
    NGridShared::SaveMask(out + NGrid::GetStreamSize(), *mask);
    return 0;
}

int NGridSelection::LoadFromStream(char* in)
{
    if (NGrid::LoadFromStream(in) != 0)
        return -1;
    // The grid's size is taken after loading, so it gives the length of the block just read. If
    // the mask is then refused, the new points stay.
    return NGridShared::LoadMask(in + NGrid::GetStreamSize(), *mask);
}

int NGridSelection::LoadFromStream(const char* in, size_t length)
{
    // Both blocks are measured before anything is replaced; 4 is the size of a stored point.
    if (!NGridShared::SelectionFits(in, length, 4))
        return -1;
    return LoadFromStream(const_cast<char*>(in));
}
