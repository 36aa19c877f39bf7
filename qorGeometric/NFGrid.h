// NFGrid.h (qorGeometric)
// A deformation grid of single-precision control points; it converts an integer grid on
// assignment. Indices are (row, column); rows run down, columns across.

#pragma once

#include "NArray2D.h"
#include "qorTypes.h"

#include <cstddef>

// Keeps its points in one array owned through a raw pointer and puts creation, refinement,
// searching, measuring and streaming on top of it as virtual methods, which NFGridSelection
// extends with a selection mask. Searches and point edits return 1 for success and 0 for failure,
// but stream calls return 0 for success and -1 for failure, so the two kinds of result must not be
// tested alike. Indices passed to point edits may lie outside the grid; they are refused.
class NGrid;

class NFGrid
{
public:
    NFGrid();
    NFGrid(const NFGrid& other);
    NFGrid& operator=(const NFGrid& other);
    NFGrid& operator=(const NGrid& other);
    // Virtual so that deleting through an NFGrid pointer also runs the derived destructor, which
    // frees the mask.
    virtual ~NFGrid();

    virtual void Create(qorTypes::FPoint p1, qorTypes::FPoint p2, qorTypes::FPoint p3,
                        qorTypes::FPoint p4);
    virtual void Create(qorTypes::FPoint p1, qorTypes::FPoint p2, qorTypes::FPoint p3,
                        qorTypes::FPoint p4, int rowSectors, int colSectors);
    virtual void Create(qorTypes::VRect r, int rowSectors, int colSectors);
    virtual void Create(qorTypes::FPoint centre, double r1, double r2, int rowSectors,
                        int colSectors);
    virtual void Create(qorTypes::FPoint centre, double r1, double r2, double arcDegrees,
                        int rowSectors, int colSectors);
    virtual int MultiplyRows();
    virtual int DivideRows();
    virtual int MultiplyColumns();
    virtual int DivideColumns();
    virtual int SetNumOfPoints(int rows, int cols);
    virtual void GetNumOfPoints(int* rows, int* cols) const;
    virtual void GetNumOfSectors(int* rows, int* cols) const;
    virtual int GetPoint(int row, int col, qorTypes::FPoint* p) const;
    virtual int SetPoint(int row, int col, qorTypes::FPoint p);
    virtual int ProportionPoint(int row, int col, qorTypes::FPoint origin, qorTypes::FPoint extent,
                                qorTypes::FPoint delta);
    virtual int ProportionPoint(int row, int col, qorTypes::FPoint origin, float sx, float sy);
    virtual void Cuadricule();
    // The horizontal amount comes first here and in Scale, while FPoint lists v first.
    virtual void Offset(float dh, float dv);
    virtual void Scale(double s);
    virtual void Scale(double sx, double sy);
    // A null tolerance means 1. A miss returns 0 and sets row and col to -1.
    virtual int SearchPt(qorTypes::FPoint p, int* row, int* col, float* tolerance) const;
    virtual int SearchPt(qorTypes::FPoint p, double scale, int* row, int* col,
                         float* tolerance) const;
    virtual int SearchPt(qorTypes::FPoint p, double scale, qorTypes::FPoint offset, int* row,
                         int* col, float* tolerance) const;
    // Finds an edge joining two neighbouring points; the end with the lower index comes first. A
    // miss sets all four indices to -1.
    virtual int SearchLine(qorTypes::FPoint p, int* row1, int* col1, int* row2, int* col2,
                           float* tolerance) const;
    virtual int SearchLine(qorTypes::FPoint p, double scale, int* row1, int* col1, int* row2,
                           int* col2, float* tolerance) const;
    virtual int SearchLine(qorTypes::FPoint p, double scale, qorTypes::FPoint offset, int* row1,
                           int* col1, int* row2, int* col2, float* tolerance) const;
    // The corners run round the sector: (row, col), (row, col + 1), (row + 1, col + 1), (row + 1,
    // col).
    virtual int GetSector(int row, int col, qorTypes::FPoint* p1, qorTypes::FPoint* p2,
                          qorTypes::FPoint* p3, qorTypes::FPoint* p4) const;
    virtual void GetGrid(qorTypes::FPoint* p1, qorTypes::FPoint* p2, qorTypes::FPoint* p3,
                         qorTypes::FPoint* p4) const;
    virtual void RectSector(int row, int col, qorTypes::VRect* r) const;
    virtual void RectGrid(qorTypes::VRect* r) const;
    // Gives direct access to the point storage. No lock is taken: Unlock does nothing and IsLocked
    // stays 0.
    virtual void* Lock();
    virtual void Unlock() {}
    virtual int IsLocked() const { return 0; }
    // 12 + rows * cols * 8: rows, columns and element size big-endian, then v and h of each
    // point as truncated, byte-reversed integers stored as little-endian floats.
    virtual size_t GetStreamSize() const;
    // out must have room for GetStreamSize() bytes; no length is checked.
    virtual int SaveToStream(char* out);
    // For buffers this library wrote: -1 when the element size is not 8.
    virtual int LoadFromStream(char* in);
    // For stored data: -1 and nothing changed when the header does not fit in length.
    virtual int LoadFromStream(const char* in, size_t length);
    // Overwrites the grid pointer without freeing it, so a live grid needs DisposeGrid first.
    virtual void InitGrid();
    virtual void DisposeGrid();
    virtual void CopyGrid(const NFGrid& other);
    virtual void CopyGrid(const NGrid& other);

protected:
    // Owned by this object; null only before InitGrid and after DisposeGrid, and the other methods
    // do not test for that.
    NArray2D<qorTypes::FPoint>* grid = nullptr;

private:
    int _SearchPt(qorTypes::FPoint p, double scale, qorTypes::FPoint offset, int* row, int* col,
                  const float* tolerance) const;
    int _SearchLine(qorTypes::FPoint p, double scale, qorTypes::FPoint offset, int* row1, int* col1,
                    int* row2, int* col2, const float* tolerance) const;
    void _CreatePolar(qorTypes::FPoint centre, double r1, double r2, double firstDegrees,
                      double stepDegrees, int rowSectors, int colSectors);
};
