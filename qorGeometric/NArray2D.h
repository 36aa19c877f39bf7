// NArray2D.h (qorGeometric)
// A rows-by-columns array in row-major order: element (row, column) is at
// column + row * columns. The empty array has no storage.

#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

// Stores a table of values in one owned block and copies, resizes or clears it. Both dimensions
// are at least 1 and the block exists, or both are 0 and the pointer is null; Reset and Resize
// keep this rule by turning a size below 1 in either direction into the empty array. Element
// access goes through Index, which does no range check, so Contains has to be asked first when a
// position may lie outside.
template <class T> class NArray2D
{
public:
    NArray2D() = default;
    // The member initialisers have already made this array empty, so the assignment starts from a
    // valid state.
    NArray2D(const NArray2D& other) { *this = other; }
    NArray2D& operator=(const NArray2D& other);

    int Rows() const { return rows; }
    int Columns() const { return columns; }
    T* Data() { return data.get(); }
    const T* Data() const { return data.get(); }
    T& At(int row, int column) { return data[Index(row, column)]; }
    const T& At(int row, int column) const { return data[Index(row, column)]; }
    bool Contains(int row, int column) const
    {
        return row >= 0 && column >= 0 && row < rows && column < columns;
    }
    size_t Count() const { return static_cast<size_t>(rows) * static_cast<size_t>(columns); }

    // Keeps the overlapping block in place; new elements are zero.
    void Resize(int newRows, int newColumns);
    // New zeroed storage unless the size is unchanged (then the contents stay).
    void Reset(int newRows, int newColumns);

private:
    size_t Index(int row, int column) const
    {
        // The operands are widened before the multiplication, so the product is not computed in
        // int.
        return static_cast<size_t>(column) +
               static_cast<size_t>(row) * static_cast<size_t>(columns);
    }

    int rows = 0;
    int columns = 0;
    std::unique_ptr<T[]> data;
};

template <class T> NArray2D<T>& NArray2D<T>::operator=(const NArray2D& other)
{
    if (this == &other)
        return *this;
    // With equal dimensions the present block is reused and simply overwritten.
    if (rows != other.rows || columns != other.columns)
        Reset(other.rows, other.columns);
    std::copy(other.data.get(), other.data.get() + other.Count(), data.get());
    return *this;
}

template <class T> void NArray2D<T>::Resize(int newRows, int newColumns)
{
    if (newRows == rows && newColumns == columns)
        return;
    if (newRows < 1 || newColumns < 1) {
        Reset(0, 0);
        return;
    }
    std::unique_ptr<T[]> fresh(
        new T[static_cast<size_t>(newRows) * static_cast<size_t>(newColumns)]());
    const int keepRows = std::min(rows, newRows), keepColumns = std::min(columns, newColumns);
    // Rows are copied one by one because the row stride changes: going from 2 by 3 to 3 by 2,
    // element (1, 0) moves from offset 3 to offset 2. Index still uses the old column count here,
    // so the fields may change only after this loop.
    for (int r = 0; r < keepRows; ++r)
        std::copy(data.get() + Index(r, 0), data.get() + Index(r, 0) + keepColumns,
                  fresh.get() + static_cast<size_t>(r) * static_cast<size_t>(newColumns));
    data = std::move(fresh);
    rows = newRows;
    columns = newColumns;
}

template <class T> void NArray2D<T>::Reset(int newRows, int newColumns)
{
    if (newRows == rows && newColumns == columns)
        return;
    if (newRows < 1 || newColumns < 1) {
        data.reset();
        rows = 0;
        columns = 0;
        return;
    }
    // The new block is allocated before the old one is released, so a failed allocation leaves the
    // array unchanged.
    data.reset(new T[static_cast<size_t>(newRows) * static_cast<size_t>(newColumns)]());
    rows = newRows;
    columns = newColumns;
}
