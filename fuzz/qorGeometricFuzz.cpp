// qorGeometricFuzz.cpp (fuzz)
// Arbitrary bytes as a record file, walked with every reading operation, as an ink LUT file
// whose every curve is rastered in 8 and 16 bits, and as every grid and selection stream
// through the bounded loaders; a stream that loads is saved again and must load back to the
// same size.

#include "NCurveLUT.h"
#include "NFGrid.h"
#include "NFGridSelection.h"
#include "NGrid.h"
#include "NGridSelection.h"
#include "TSerializer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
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

// One scratch file for the process, removed at exit.
const std::string& scratchPath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") +
                              "/qorGeometricFuzzXXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return pattern;
    }();
    static const int removal = std::atexit([] { std::remove(scratchPath().c_str()); });
    (void)removal;
    return path;
}

bool writeScratch(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// Every reading operation in turn until the records run out. No body read can exceed the
// file, so a buffer of the file's size takes any rest.
void walkRecords(TSerializer& reader, size_t fileSize)
{
    std::vector<char> rest(fileSize + 1);
    short h0, h1, h2, h3;
    if (reader.GetHeader(h0, h1, h2, h3) != 0)
        return;
    SER_RECORDHEADER header{};
    for (int step = 0; step < 4096; ++step) {
        void* buf = nullptr;
        unsigned length = 0;
        char part[32];
        switch (step % 5) {
        case 0:
            if (!reader.NextRecord(header, -1, nullptr))
                return;
            reader.ReadRecord(part, std::min<unsigned>(header.lLongitud, 5), nullptr);
            break;
        case 1:
            reader.SkipRecord(-1, nullptr);
            break;
        case 2:
            reader.ReadNextRecord(header, buf, &length, -1, nullptr);
            break;
        case 3:
            reader.ReadNextRecord(header.lID, buf, &length, static_cast<short>(step % 3 - 1),
                                  nullptr);
            break;
        default:
            reader.ReadNextRecord(header.lID, part, sizeof part, &length, -1, nullptr);
            reader.ReadRecord(rest.data(), 0xFFFFFFFFu, nullptr);
            break;
        }
        std::free(buf);
    }
}

void recordFile(const uint8_t* data, size_t size)
{
    if (!writeScratch(data, size))
        return;
    const char* path = scratchPath().c_str();
    if (TSerializer* reader = TSerializer::Open(path, 0, 0)) {
        walkRecords(*reader, size);
        TSerializer::Close(reader);
    }
    TSerializer::TestFitxer(path, -1);
    // The identifier of the first record, if any, and one that is usually absent.
    const unsigned firstId = size >= 22 ? data[18] | data[19] << 8 | data[20] << 16 |
                                              static_cast<unsigned>(data[21]) << 24
                                        : 0;
    for (unsigned id : {firstId, 0x7FFFFFFFu}) {
        void* buf = nullptr;
        unsigned length = 0;
        if (TSerializer::GetRegistre(path, id, buf, length, nullptr) == 0)
            std::free(buf);
    }
}

// The scratch file as an ink LUT: every item rastered, and one index past the items.
void inkLut()
{
    NCurveLUT lut;
    lut.LoadFromFile(scratchPath());
    std::vector<int> table(65536);
    for (int i = 0; i <= lut.Count() && i < 64; ++i) {
        lut.RasterPoints8(table.data(), i);
        lut.RasterPoints16(table.data(), i);
        NCurvePoints points;
        lut.GetCurve(i, points);
        lut.GetCurveID(i);
    }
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
    recordFile(data, size);
    inkLut();
    return 0;
}
