// NFGridSelection.h (qorGeometric)
// A float deformation grid with a per-point selection mask (0 not selected, non-zero
// selected). Operations that change the grid's size clear the mask.

#pragma once

#include "NFGrid.h"

class NGridSelection;

class NFGridSelection : public NFGrid
{
public:
    NFGridSelection();
    NFGridSelection(const NFGridSelection& other);
    NFGridSelection& operator=(const NFGridSelection& other);
    ~NFGridSelection() override;

    void Create(qorTypes::FPoint p1, qorTypes::FPoint p2, qorTypes::FPoint p3,
                qorTypes::FPoint p4) override;
    void Create(qorTypes::FPoint p1, qorTypes::FPoint p2, qorTypes::FPoint p3, qorTypes::FPoint p4,
                int rowSectors, int colSectors) override;
    void Create(qorTypes::VRect r, int rowSectors, int colSectors) override;
    int MultiplyRows() override;
    int DivideRows() override;
    int MultiplyColumns() override;
    int DivideColumns() override;
    int SetNumOfPoints(int rows, int cols) override;
    // The mask bytes, row-major.
    void* Lock() override;
    void Unlock() override {}
    int IsLocked() const override { return 0; }
    // The grid's stream, then rows, columns and element size 1 (big-endian) and the mask bytes.
    size_t GetStreamSize() const override;
    int SaveToStream(char* out) override;
    // A mask element size other than 1 gives -1 after the grid was replaced.
    int LoadFromStream(char* in) override;
    // -1 and nothing changed when the grid or the mask block does not fit in length.
    int LoadFromStream(const char* in, size_t length) override;

    // The polar forms with 16-bit radii clear the mask; those with double radii leave it.
    using NFGrid::Create;
    virtual void Create(qorTypes::FPoint centre, short r1, short r2, int rowSectors,
                        int colSectors);
    virtual void Create(qorTypes::FPoint centre, short r1, short r2, double arcDegrees,
                        int rowSectors, int colSectors);
    virtual void SelectAllPoints();
    virtual void DeselectAllPoints();
    virtual int ExistSelection() const;
    virtual int ChangeSelectionPoint(int row, int col, unsigned char value);
    virtual unsigned char IsSelectedPoint(int row, int col) const;
    // Pastes the selected points of source so that its first selected point lands on ours.
    virtual int ReplaceSelectedPtFromGrid(NFGridSelection* source);
    // The bounds of the selected points and their neighbours.
    virtual void RectSelection(qorTypes::VRect* r) const;
    virtual int Balance(unsigned char select);
    virtual void InitGridSelection();
    virtual void DisposeGridSelection();
    virtual void CopyGridSelection(const NFGridSelection& other);
    virtual void CopyGridSelection(const NGridSelection& other);
    NFGridSelection& operator=(const NGridSelection& other);

protected:
    NArray2D<unsigned char>* mask = nullptr;

private:
    bool _FirstSelected(int* row, int* col) const;
};
