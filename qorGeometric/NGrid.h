// NGrid.h (qorGeometric)
// A deformation grid of 16-bit control points, rows by columns; the cells between neighbouring
// points are its sectors. Indices are (row, column); rows run down, columns across.

#pragma once

#include "NArray2D.h"
#include "qorTypes.h"

#include <cstddef>

// Owns one array of points and gives access to it by row and column, from creation or loading
// through editing and hit testing to saving. Sector n lies between point lines n and n + 1, so
// each direction has one sector fewer than points. The editing and lookup methods that return int
// give 1 for success and 0 for refusal, while the stream methods give 0 for success and -1 for
// failure. The operations that change the size are virtual, so a class that keeps data per point
// can resize it along with the grid.
class NGrid
{
public:
    NGrid();
    NGrid(const NGrid& other);
    NGrid& operator=(const NGrid& other);
    virtual ~NGrid();

    // The corners go to (0,0), (0,1), (1,0) and (1,1) in that order, giving a single sector.
    virtual void Create(qorTypes::Point p1, qorTypes::Point p2, qorTypes::Point p3,
                        qorTypes::Point p4);
    virtual void Create(qorTypes::Point p1, qorTypes::Point p2, qorTypes::Point p3,
                        qorTypes::Point p4, int rowSectors, int colSectors);
    virtual void Create(qorTypes::Rect r, int rowSectors, int colSectors);
    virtual void Create(qorTypes::Point centre, short r1, short r2, int rowSectors, int colSectors);
    virtual void Create(qorTypes::Point centre, short r1, short r2, double arcDegrees,
                        int rowSectors, int colSectors);
    virtual int MultiplyRows();
    virtual int DivideRows();
    virtual int MultiplyColumns();
    virtual int DivideColumns();
    // This version has no failure result and gives 1; an override may give 0.
    virtual int SetNumOfPoints(int rows, int cols);
    virtual void GetNumOfPoints(int* rows, int* cols) const;
    virtual void GetNumOfSectors(int* rows, int* cols) const;
    // Outside the grid the result is 0 and *p is not written.
    virtual int GetPoint(int row, int col, qorTypes::Point* p) const;
    virtual int SetPoint(int row, int col, qorTypes::Point p);
    virtual int ProportionPoint(int row, int col, qorTypes::Point origin, qorTypes::Point extent,
                                qorTypes::Point delta);
    virtual void Cuadricule();
    virtual void Offset(short dh, short dv);
    virtual void Scale(double s);
    virtual void Scale(double sx, double sy);
    // A null tolerance counts as 1. When nothing is hit, row and col are set to -1.
    virtual int SearchPt(qorTypes::Point p, int* row, int* col, int* tolerance) const;
    virtual int SearchPt(qorTypes::Point p, double scale, int* row, int* col, int* tolerance) const;
    virtual int SearchPt(qorTypes::Point p, double scale, qorTypes::Point offset, int* row,
                         int* col, int* tolerance) const;
    // The two ends are neighbours, the second one to the right of or below the first; all four
    // indices are -1 when no edge is hit.
    virtual int SearchLine(qorTypes::Point p, int* row1, int* col1, int* row2, int* col2,
                           int* tolerance) const;
    virtual int SearchLine(qorTypes::Point p, double scale, int* row1, int* col1, int* row2,
                           int* col2, int* tolerance) const;
    virtual int SearchLine(qorTypes::Point p, double scale, qorTypes::Point offset, int* row1,
                           int* col1, int* row2, int* col2, int* tolerance) const;
    // The corners come round the sector as top-left, top-right, bottom-right, bottom-left, so p3
    // and p4 are swapped compared with Create.
    virtual int GetSector(int row, int col, qorTypes::Point* p1, qorTypes::Point* p2,
                          qorTypes::Point* p3, qorTypes::Point* p4) const;
    virtual void GetGrid(qorTypes::Point* p1, qorTypes::Point* p2, qorTypes::Point* p3,
                         qorTypes::Point* p4) const;
    // Gives an all-zero rectangle when the sector does not exist.
    virtual void RectSector(int row, int col, qorTypes::Rect* r) const;
    virtual void RectGrid(qorTypes::Rect* r) const;
    // Hands out the array's own storage and takes no lock, which is why Unlock has nothing to do.
    virtual void* Lock();
    virtual void Unlock() {}
    virtual int IsLocked() const { return 0; }
    // 12 + rows * cols * 4: rows, columns and element size big-endian, then v and h of each
    // point as big-endian 16-bit values.
    virtual size_t GetStreamSize() const;
    // The caller provides at least GetStreamSize() bytes.
    virtual int SaveToStream(char* out);
    // For buffers this library wrote: -1 when the element size is not 4.
    virtual int LoadFromStream(char* in);
    // For stored data: -1 and nothing changed when the header does not fit in length.
    virtual int LoadFromStream(const char* in, size_t length);
    virtual void InitGrid();
    virtual void DisposeGrid();
    virtual void CopyGrid(const NGrid& other);

protected:
    // Created by InitGrid and deleted by DisposeGrid; derived classes read its dimensions to size
    // their own arrays.
    NArray2D<qorTypes::Point>* grid = nullptr;

private:
    int _SearchPt(qorTypes::Point p, double scale, qorTypes::Point offset, int* row, int* col,
                  const int* tolerance) const;
    int _SearchLine(qorTypes::Point p, double scale, qorTypes::Point offset, int* row1, int* col1,
                    int* row2, int* col2, const int* tolerance) const;
    void _CreatePolar(qorTypes::Point centre, double r1, double r2, double firstDegrees,
                      double stepDegrees, int rowSectors, int colSectors);
};
