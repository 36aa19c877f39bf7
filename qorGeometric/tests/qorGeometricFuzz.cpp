// qorGeometricFuzz.cpp (qorGeometric tests)
// Arbitrary bytes as every grid and selection stream through the bounded loaders; a stream that
// loads is saved again and must load back to the same size.

#include "NFGrid.h"
#include "NFGridSelection.h"
#include "NGrid.h"
#include "NGridSelection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

template <class Grid> void roundTrip(const char* data, size_t size)
{
    Grid grid;
    if (grid.LoadFromStream(data, size) != 0)
        return;
    std::vector<char> saved(grid.GetStreamSize());
    grid.SaveToStream(saved.data());
    Grid again;
    if (again.LoadFromStream(static_cast<const char*>(saved.data()), saved.size()) != 0 ||
        again.GetStreamSize() != saved.size())
        std::abort();
    int rows, cols;
    grid.GetNumOfPoints(&rows, &cols);
    if (static_cast<int64_t>(rows) * cols <= 4096) {
        grid.MultiplyRows();
        grid.DivideColumns();
        grid.Cuadricule();
    }
}

template <class Selection> void selectionOps(const char* data, size_t size)
{
    Selection grid;
    if (grid.LoadFromStream(data, size) != 0)
        return;
    Selection other(grid);
    grid.ReplaceSelectedPtFromGrid(&other);
    grid.ExistSelection();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    roundTrip<NGrid>(bytes, size);
    roundTrip<NFGrid>(bytes, size);
    roundTrip<NGridSelection>(bytes, size);
    roundTrip<NFGridSelection>(bytes, size);
    selectionOps<NGridSelection>(bytes, size);
    selectionOps<NFGridSelection>(bytes, size);
    return 0;
}
