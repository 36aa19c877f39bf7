// NFGridSelection.cpp (qorGeometric)

#include "NFGridSelection.h"

#include "NGridSelection.h"
#include "NGridShared.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

using qorTypes::FPoint;
using qorTypes::VRect;

namespace {

// Rounded half away from zero, saturated to 32 bits: the empty selection's start values do not
// fit.
int32_t round32(float value)
{
    // A NaN would pass through the clamp into an undefined conversion, so it is caught first.
    if (!std::isfinite(value))
        return 0;
    // Widened to double because a float cannot represent 2147483647 exactly, and the upper bound
    // has to be exact.
    return static_cast<int32_t>(std::clamp(std::round(double(value)), -2147483648.0, 2147483647.0));
}

} // namespace

NFGridSelection::NFGridSelection()
{
    // The base constructor has already allocated the points, so only the mask is still needed.
    InitGridSelection();
}

// The base is default-built, not copied, because CopyGridSelection brings over the points together
// with the mask.
NFGridSelection::NFGridSelection(const NFGridSelection& other) : NFGrid()
{
    InitGridSelection();
    CopyGridSelection(other);
}

NFGridSelection& NFGridSelection::operator=(const NFGridSelection& other)
{
    if (this != &other)
        CopyGridSelection(other);
    return *this;
}

NFGridSelection::~NFGridSelection()
{
    // Frees the mask only; the base destructor runs afterwards and frees the points.
    DisposeGridSelection();
}

void NFGridSelection::InitGridSelection()
{
    mask = new NArray2D<unsigned char>;
}

void NFGridSelection::DisposeGridSelection()
{
    delete mask;
    mask = nullptr;
}

void NFGridSelection::CopyGridSelection(const NFGridSelection& other)
{
    // Points and flags are copied together, because the mask must keep the same rows and columns
    // as the grid.
    CopyGrid(other);
    *mask = *other.mask;
}

void NFGridSelection::CopyGridSelection(const NGridSelection& other)
{
    CopyGrid(other);
    int rows, cols;
    other.GetNumOfPoints(&rows, &cols);
    mask->Reset(0, 0);
    mask->Resize(rows, cols);
    // Each flag is read through the source's own lookup, after the mask has been given the
    // source's size.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            mask->At(i, j) = other.IsSelectedPoint(i, j);
}

NFGridSelection& NFGridSelection::operator=(const NGridSelection& other)
{
    CopyGridSelection(other);
    return *this;
}

void NFGridSelection::Create(FPoint p1, FPoint p2, FPoint p3, FPoint p4)
{
    NFGrid::Create(p1, p2, p3, p4);
    // Balance comes after the points are built because it takes the mask's size from the grid. It
    // also clears the selection, as in every Create here.
    Balance(0);
}

void NFGridSelection::Create(FPoint p1, FPoint p2, FPoint p3, FPoint p4, int rowSectors,
                             int colSectors)
{
    NFGrid::Create(p1, p2, p3, p4, rowSectors, colSectors);
    Balance(0);
}

void NFGridSelection::Create(VRect r, int rowSectors, int colSectors)
{
    NFGrid::Create(r, rowSectors, colSectors);
    Balance(0);
}

void NFGridSelection::Create(FPoint centre, short r1, short r2, int rowSectors, int colSectors)
{
    NFGrid::Create(centre, double(r1), double(r2), rowSectors, colSectors);
    Balance(0);
}

void NFGridSelection::Create(FPoint centre, short r1, short r2, double arcDegrees, int rowSectors,
                             int colSectors)
{
    NFGrid::Create(centre, double(r1), double(r2), arcDegrees, rowSectors, colSectors);
    Balance(0);
}

int NFGridSelection::MultiplyRows()
{
    if (!NFGrid::MultiplyRows())
        return 0;
    // The mask must follow the new row count. If it cannot, the qualified base call takes the
    // added rows out without going through Balance again, and 0 is returned.
    if (Balance(0))
        return 1;
    NFGrid::DivideRows();
    return 0;
}

int NFGridSelection::DivideRows()
{
    if (!NFGrid::DivideRows())
        return 0;
    // Success also clears the selection, since flags set for the old rows no longer match the new
    // ones.
    if (Balance(0))
        return 1;
    NFGrid::MultiplyRows();
    return 0;
}

int NFGridSelection::MultiplyColumns()
{
    if (!NFGrid::MultiplyColumns())
        return 0;
    if (Balance(0))
        return 1;
    NFGrid::DivideColumns();
    return 0;
}

int NFGridSelection::DivideColumns()
{
    if (!NFGrid::DivideColumns())
        return 0;
    if (Balance(0))
        return 1;
    NFGrid::MultiplyColumns();
    return 0;
}

int NFGridSelection::SetNumOfPoints(int rows, int cols)
{
    int oldRows, oldCols;
    // The old size is read before the change so that it can be put back; the base call returns 1
    // regardless, which leaves Balance as the only test of failure.
    GetNumOfPoints(&oldRows, &oldCols);
    NFGrid::SetNumOfPoints(rows, cols);
    if (Balance(0))
        return 1;
    NFGrid::SetNumOfPoints(oldRows, oldCols);
    return 0;
}

// Fits the mask to the grid and sets every flag alike, so no earlier selection survives. The
// Create methods ignore the result; the resizing methods use it to decide whether to undo.
int NFGridSelection::Balance(unsigned char select)
{
    if (!NGridShared::ResizeMask(*mask, grid->Rows(), grid->Columns()))
        return 0;
    if (select)
        SelectAllPoints();
    else
        DeselectAllPoints();
    return 1;
}

void NFGridSelection::SelectAllPoints()
{
    std::fill(mask->Data(), mask->Data() + mask->Count(), 1);
}

void NFGridSelection::DeselectAllPoints()
{
    std::fill(mask->Data(), mask->Data() + mask->Count(), 0);
}

int NFGridSelection::ExistSelection() const
{
    return NGridShared::ExistSelection(*mask);
}

int NFGridSelection::ChangeSelectionPoint(int row, int col, unsigned char value)
{
    if (!mask->Contains(row, col))
        return 0;
    // The byte is stored as given, so selected means non-zero and not necessarily 1.
    mask->At(row, col) = value;
    return 1;
}

unsigned char NFGridSelection::IsSelectedPoint(int row, int col) const
{
    // An index outside the mask counts as unselected, so callers need no range check.
    return mask->Contains(row, col) ? mask->At(row, col) : 0;
}

bool NFGridSelection::_FirstSelected(int* row, int* col) const
{
    // Scans row by row, so a point in a higher row wins over one further left; row and col stay
    // unset when nothing is selected.
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j)
            if (IsSelectedPoint(i, j)) {
                *row = i;
                *col = j;
                return true;
            }
    return false;
}

int NFGridSelection::ReplaceSelectedPtFromGrid(NFGridSelection* source)
{
    int r0, c0, s0, t0;
    if (!_FirstSelected(&r0, &c0) || !source->_FirstSelected(&s0, &t0))
        return 0;
    const FPoint p = grid->At(r0, c0), q = source->grid->At(s0, t0);
    // The shift puts the source's first selected point on this grid's first selected point, which
    // therefore keeps its position.
    const float dv = p.v - q.v, dh = p.h - q.h;
    int result = 0;
    for (int k = s0; k < source->grid->Rows(); ++k)
        for (int l = t0; l < source->grid->Columns(); ++l) {
            if (!source->IsSelectedPoint(k, l))
                continue;
            const FPoint from = source->grid->At(k, l);
            // Index offsets from the first selected point are kept: with firsts at (2, 3) here and
            // (1, 1) in the source, source point (2, 2) goes to (3, 4). Positions beyond this grid
            // are refused by SetPoint.
            NFGrid::SetPoint(r0 + k - s0, c0 + l - t0, FPoint{from.v + dv, from.h + dh});
            result = 1;
        }
    return result;
}

void NFGridSelection::RectSelection(VRect* r) const
{
    // With nothing selected these values survive and saturate in round32, giving top and left
    // 2147483647 with bottom and right -2147483648.
    float top = 2147483648.0f, left = 2147483648.0f;
    float bottom = -2147483648.0f, right = -2147483648.0f;
    for (int i = 0; i < grid->Rows(); ++i)
        for (int j = 0; j < grid->Columns(); ++j) {
            if (!IsSelectedPoint(i, j))
                continue;
            // The neighbours are included so the box covers every sector that touches a selected
            // point. For (0, 0) that means rows 0 to 1 and columns 0 to 1.
            for (int k = i - 1; k <= i + 1; ++k)
                for (int l = j - 1; l <= j + 1; ++l) {
                    if (!grid->Contains(k, l))
                        continue;
                    const FPoint p = grid->At(k, l);
                    top = std::min(top, p.v);
                    left = std::min(left, p.h);
                    bottom = std::max(bottom, p.v);
                    right = std::max(right, p.h);
                }
        }
    *r = VRect{round32(top), round32(left), round32(bottom), round32(right)};
}

void* NFGridSelection::Lock()
{
    // Returns the flags and not the points, even when called through an NFGrid pointer.
    return mask->Data();
}

size_t NFGridSelection::GetStreamSize() const
{
    // A 2 by 3 grid takes 60 bytes for the points, then 12 for the mask header and 6 for the
    // flags: 78.
    return NFGrid::GetStreamSize() + 12 + mask->Count();
}

int NFGridSelection::SaveToStream(char* out)
{
    NFGrid::SaveToStream(out);
    // The base size is asked for explicitly; this class's own GetStreamSize includes the mask and
    // would point past it.
    NGridShared::SaveMask(out + NFGrid::GetStreamSize(), *mask);
    return 0;
}

int NFGridSelection::LoadFromStream(char* in)
{
    if (NFGrid::LoadFromStream(in) != 0)
        return -1;
    // The mask's offset depends on the size just loaded, so the points must be read first. They
    // are already replaced whatever LoadMask returns.
    return NGridShared::LoadMask(in + NFGrid::GetStreamSize(), *mask);
}

int NFGridSelection::LoadFromStream(const char* in, size_t length)
{
    // Both blocks are checked against length before anything is loaded; 8 is the byte size of one
    // point.
    if (!NGridShared::SelectionFits(in, length, 8))
        return -1;
    return LoadFromStream(const_cast<char*>(in));
}
