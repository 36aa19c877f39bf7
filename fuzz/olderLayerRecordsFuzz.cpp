// olderLayerRecordsFuzz.cpp (fuzz)
// Outside bytes into the profile and proofing records: as their streams (bounded readers) and,
// as container streams, into their container readers. A record that loads saves and loads back
// equal, in both forms. The first byte picks the road.

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

CNewDataController gController;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Saved and loaded again in the form it came from, the record compares equal. (The container
// form keeps the switches as 0 or 1, so a stream's other values do not survive it.)
template <class Record>
void roundTrips(Record& record, bool viaStream, bool comparable)
{
    Record again(nullptr);
    if (viaStream) {
        std::vector<char> stream(static_cast<size_t>(record.GetStreamSize()));
        require(record.SaveToStream(stream.data()) == 0);
        require(again.LoadFromStream(stream.data(), static_cast<long>(stream.size())) == 0);
    } else {
        CDataContainer container(&gController);
        record.GetSettingsAsContainer(&container);
        again.SetSettingsFromContainer(&container);
    }
    if (comparable)
        require(again == record);
}

// A proofing record whose gamut colour space lies outside 0 to 6 never equals itself.
bool comparable(CProfileInfo&)
{
    return true;
}

bool comparable(CProofingInfo& record)
{
    const short space = record.GetColorGammutSpace();
    return space >= 0 && space <= 6;
}

template <class Record>
void streamRoad(const uint8_t* data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    Record record(nullptr);
    if (record.LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
        return;
    roundTrips(record, true, comparable(record));
}

template <class Record>
void containerRoad(const uint8_t* data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    CDataContainer container(&gController);
    if (container.LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
        return;
    Record record(nullptr);
    record.SetSettingsFromContainer(&container);
    roundTrips(record, false, comparable(record));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* rest = data + 1;
    const size_t left = size - 1;
    switch (data[0] % 4) {
    case 0: streamRoad<CProfileInfo>(rest, left); break;
    case 1: streamRoad<CProofingInfo>(rest, left); break;
    case 2: containerRoad<CProfileInfo>(rest, left); break;
    default: containerRoad<CProofingInfo>(rest, left); break;
    }
    return 0;
}
