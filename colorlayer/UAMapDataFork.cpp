// UAMapDataFork.cpp (qorOlderLayer)

#include "UAMapDataFork.h"

#include "CArbitraryMap.h"
#include "UFileSave.h"

#include "NFile.h"
#include "NFileStream.h"
#include "NPath.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves curve maps to and from files as bare bytes, whole or one curve at a time. The versions
// taking a path open or replace the file and pass its stream to the data fork versions, which hold
// the map locked only during the transfer. The held-curve pair keeps a map, its stored bytes and
// its file name in step.
const long kCurveBytes = 256;
const short kNoMemory = -108;
const short kShortRead = -36;

} // namespace

short UAMapDataFork::SaveToFile(CArbitraryMap* map, std::string path, unsigned int,
                                unsigned int)
{
    return UFileSave::SaveReplacing(
        path, [&](NFileStream& stream) { return SaveToDataFork(map, &stream); });
}

short UAMapDataFork::SaveToDataFork(CArbitraryMap* map, NFileStream* stream)
{
    char* curves = map->Lock();
    if (curves == nullptr)
        return kNoMemory;
    // The whole map goes out in one write, so three curves make 768 bytes.
    const bool written = UFileSave::Write(*stream, curves, kCurveBytes * map->CountCurves());
    map->Unlock();
    return written ? 0 : -1;
}

short UAMapDataFork::LoadFromFile(CArbitraryMap* map, std::string path)
{
    NFileStream stream;
    if (stream.Open(NFile(path), NFileStream::kRead) != 0)
        return -1;
    return LoadFromDataFork(map, &stream, stream.GetEof());
}

short UAMapDataFork::LoadFromDataFork(CArbitraryMap* map, NFileStream* stream, long length)
{
    // The old count is kept so that a failed lock can undo the resize.
    const int old = map->CountCurves();
    // The division drops a partial curve: 700 bytes give 2 curves, and the last 188 stay unread.
    const short grown = map->AdjustAllocationMap(length / kCurveBytes);
    if (grown != 0)
        return grown;
    const int bytes = static_cast<int>(kCurveBytes * map->CountCurves());
    if (bytes == 0)
        return 0;
    char* curves = map->Lock();
    if (curves == nullptr) {
        map->AdjustAllocationMap(old);
        return kNoMemory;
    }
    // A short read is reported, but the map keeps its new size and the bytes that did arrive.
    const int read = stream->Read(curves, bytes);
    map->Unlock();
    return read == bytes ? 0 : kShortRead;
}

short UAMapDataFork::SaveToFile(CArbitraryMap* map, short i, std::string path, unsigned int,
                                unsigned int)
{
    return UFileSave::SaveReplacing(
        path, [&](NFileStream& stream) { return SaveToDataFork(map, i, &stream); });
}

short UAMapDataFork::SaveToDataFork(CArbitraryMap* map, short i, NFileStream* stream)
{
    if (map->Lock() == nullptr)
        return kNoMemory;
    // The pointer is fetched and used under the lock; a missing curve is reported only after the
    // unlock.
    unsigned char* curve = map->GetCurve(i);
    const bool written =
        curve != nullptr && UFileSave::Write(*stream, reinterpret_cast<char*>(curve), kCurveBytes);
    map->Unlock();
    if (curve == nullptr)
        return kNoMemory;
    return written ? 0 : -1;
}

short UAMapDataFork::LoadFromFile(CArbitraryMap* map, short i, std::string path)
{
    NFileStream stream;
    if (stream.Open(NFile(path), NFileStream::kRead) != 0)
        return -1;
    return LoadFromDataFork(map, i, &stream);
}

short UAMapDataFork::LoadFromDataFork(CArbitraryMap* map, short i, NFileStream* stream)
{
    // Adds curves until index i exists, so loading curve 2 into an empty map first makes three. A
    // negative index skips the loop and is left to GetCurve.
    while (i >= 0 && map->CountCurves() <= i) {
        const short grown = map->AddCurveAt(CArbitraryMap::kLastCurve);
        if (grown != 0)
            return grown;
    }
    if (map->Lock() == nullptr)
        return kNoMemory;
    unsigned char* curve = map->GetCurve(i);
    short result = kNoMemory;
    if (curve != nullptr)
        result = stream->Read(reinterpret_cast<char*>(curve), kCurveBytes) == kCurveBytes
                     ? 0
                     : kShortRead;
    map->Unlock();
    return result;
}

// ---- Held curves ----------------------------------------------------------------------------

namespace
{
const size_t kHeldNameBytes = 64;
}

short UAMapDataFork::ReadHeldCurve(CMemoryController* mc, CArbitraryMap*& curve,
                                   std::vector<uint8_t>& stored, unsigned char* fileName,
                                   const std::string* file)
{
    // The map is created even when there is neither a file nor stored bytes, so the caller then
    // holds a new map and gets 0.
    if (!curve)
        curve = new CArbitraryMap(mc);
    if (!file) {
        if (stored.empty())
            return 0;
        return curve->LoadFromStream(reinterpret_cast<char*>(stored.data()),
                                     static_cast<long>(stored.size()));
    }
    const short result = LoadFromFile(curve, *file);
    // The name changes only after a successful load; a failed one keeps the old name.
    if (result == 0) {
        const std::string name = NPath(*file).GetFileName().Data();
        // At most 63 characters follow the length byte, filling the 64. No zero is added, so the
        // length byte alone marks the end.
        const size_t n = std::min<size_t>(name.size(), kHeldNameBytes - 1);
        fileName[0] = static_cast<unsigned char>(n);
        std::memcpy(fileName + 1, name.data(), n);
    }
    return result;
}

void UAMapDataFork::DeleteHeldCurve(CArbitraryMap*& curve, std::vector<uint8_t>& stored,
                                    unsigned char* fileName)
{
    stored.clear();
    stored.shrink_to_fit();
    delete curve;
    // The null pointer makes the next ReadHeldCurve start with a new map.
    curve = nullptr;
    std::memset(fileName, 0, kHeldNameBytes);
}
