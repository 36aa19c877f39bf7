// olderLayerColorationsFuzz.cpp (fuzz)
// Outside bytes into the coloration readers: item and coloration streams (plain and
// extended), every flat-record version and XCL buffers. The first byte picks the reader.
// Whatever loads is written, read back and must compare equal.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDummyBuffer.h"
#include "CNewDataController.h"
#include "CStreamData.h"
#include "UXclColoration.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

CNewDataController gController;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<CColorationItem> newItem()
{
    unsigned char empty[33] = {};
    return std::make_unique<CColorationItem>(&gController, 0, empty, nullptr, nullptr);
}

std::unique_ptr<CColoration> newColoration(int items)
{
    auto c = std::make_unique<CColoration>(&gController, nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < items; ++i)
        c->NewItem(nullptr);
    return c;
}

// Older colour-library types are upgraded by their value length on every read, and a value
// of the wrong length can move up to three times (7, 9, 13, 17): the forms settle after three
// reloads, and from there a reload must give the same object.
const int kSettle = 3;

// Items compare only in the spaces 0 to 6 (a stop in another space is never equal), and
// colour-library fields are matched by their first field of each name, so a name that repeats
// with another type or value never compares equal either.
bool comparable(CColorationItem& item)
{
    if (item.GetChannelColorSpace() < 0 || item.GetChannelColorSpace() > 6)
        return false;
    if (!item.GetColorLibData())
        return true;
    CStreamData walk(item.GetColorLibDataSize());
    std::set<std::string> names;
    unsigned char type, name[256];
    unsigned int m;
    while (walk.ReadFieldFromStream(&type, name, &m, item.GetColorLibData()))
        if (!names.insert(std::string(reinterpret_cast<char*>(name + 1), name[0])).second)
            return false;
    return true;
}

bool comparable(CColoration& coloration)
{
    for (int i = 0; i < coloration.CountItems(); ++i)
        if (!comparable(*coloration.ItemAt(i)))
            return false;
    return true;
}

std::unique_ptr<CColorationItem> reloaded(CColorationItem& item, bool extended)
{
    std::vector<char> out(static_cast<size_t>(item.GetStreamSizeEXT()), 0);
    int written = 0;
    require((extended ? item.SaveToStreamEXT(out.data())
                      : item.SaveToStreamOffset(out.data(), &written)) == 0);
    auto again = newItem();
    long read = 0;
    const long length = static_cast<long>(out.size());
    require((extended ? again->LoadFromStreamEXT(out.data(), length, &read)
                      : again->LoadFromStreamOffset(out.data(), length, &written)) == 0);
    return again;
}

void itemStream(char* data, long size, bool extended)
{
    auto loaded = newItem();
    long read = 0;
    int plainRead = 0;
    const short result = extended ? loaded->LoadFromStreamEXT(data, size, &read)
                                  : loaded->LoadFromStreamOffset(data, size, &plainRead);
    if (result != 0 || (loaded->GetVersion() != 0x00010000 && loaded->GetVersion() != 0x00020000))
        return;
    for (int i = 0; i < kSettle; ++i)
        loaded = reloaded(*loaded, extended);
    auto again = reloaded(*loaded, extended);
    require(!comparable(*loaded) || *again == *loaded);
}

std::unique_ptr<CColoration> reloaded(CColoration& coloration, bool extended)
{
    std::vector<char> out(static_cast<size_t>(coloration.GetStreamSizeEXT()), 0);
    require((extended ? coloration.SaveToStreamEXT(out.data())
                      : coloration.SaveToStream(out.data())) == 0);
    auto again = newColoration(0);
    const long length = static_cast<long>(out.size());
    require((extended ? again->LoadFromStreamEXT(out.data(), length)
                      : again->LoadFromStream(out.data(), length)) == 0);
    return again;
}

void colorationStream(char* data, long size, bool extended)
{
    auto loaded = newColoration(0);
    if ((extended ? loaded->LoadFromStreamEXT(data, size) : loaded->LoadFromStream(data, size))
        != 0)
        return;
    for (int i = 0; i < kSettle; ++i)
        loaded = reloaded(*loaded, extended);
    auto again = reloaded(*loaded, extended);
    require(!comparable(*loaded) || *again == *loaded);
}

void flatRecord(char* data, long size, unsigned char selector)
{
    static const short versions[] = {20, 30, 40, 50, 51, 52, 60, 61};
    const short version = versions[selector % 8];
    auto target = newColoration(selector / 8 % 4);
    target->CountItemsFromPtr(data, static_cast<unsigned int>(size), version);
    if (target->SetFromPtr(data, static_cast<unsigned int>(size), version) != 0)
        return;
    std::vector<char> out(static_cast<size_t>(target->GetPtrSize()), 0);
    short written = 0;
    require(target->GetAsPtr(out.data(), &written) == 0 && written == 60);
    auto again = newColoration(target->CountItems());
    require(again->SetFromPtr(out.data(), static_cast<unsigned int>(out.size()), 60) == 0);
    require(again->CountItemsFromPtr(out.data(), static_cast<unsigned int>(out.size()), 60)
            == target->CountItems());
}

// Names and channel names that repeat make the record matching ambiguous by design.
bool uniqueNames(CColorations& list)
{
    std::set<std::string> names;
    for (int i = 0; i < list.CountItems(); ++i) {
        unsigned char name[33] = {};
        list.ItemAt(i)->GetName(name);
        if (!names.insert(std::string(reinterpret_cast<char*>(name), name[0] + 1u)).second)
            return false;
        std::set<std::string> channels;
        for (int k = 0; k < list.ItemAt(i)->CountItems(); ++k) {
            list.ItemAt(i)->ItemAt(k)->GetChannelName(name);
            if (!channels.insert(std::string(reinterpret_cast<char*>(name), name[0] + 1u)).second)
                return false;
        }
    }
    return true;
}

std::string written(CColorations& list)
{
    CDummyBuffer buffer;
    require(UXclColoration::SaveColorationsToBuffer(&list, &buffer) == 0);
    return std::string(buffer.GetPtr(), buffer.GetSize());
}

// The bytes written for the list, loaded into a new list.
std::string reloaded(const std::string& bytes, CColorations& into)
{
    CDummyBuffer buffer;
    require(buffer.SetSize(static_cast<unsigned int>(std::max<size_t>(bytes.size(), 1))) == 0);
    std::memcpy(buffer.GetPtr(), bytes.data(), bytes.size());
    UXclColoration::LoadColorationsFromBuffer(&into, &buffer, "", 0xFFFFFFFF);
    return written(into);
}

void xcl(char* data, long size)
{
    CColorations loaded(&gController, nullptr);
    std::string bytes = reloaded(std::string(data, static_cast<size_t>(size)), loaded);
    const int count = loaded.CountItems();
    for (int i = 0; i < kSettle; ++i) {
        CColorations again(&gController, nullptr);
        bytes = reloaded(bytes, again);
        require(again.CountItems() == count);
    }
    CColorations last(&gController, nullptr);
    const std::string final = reloaded(bytes, last);
    if (uniqueNames(last))
        require(final == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    // The readers get a copy of exactly the bytes given, so any overread is caught.
    std::vector<char> copy(bytes + 2, bytes + size);
    std::vector<char> empty(1);
    char* data = copy.empty() ? empty.data() : copy.data();
    const long length = static_cast<long>(copy.size());
    switch (bytes[0] % 6) {
    case 0: itemStream(data, length, false); break;
    case 1: itemStream(data, length, true); break;
    case 2: colorationStream(data, length, false); break;
    case 3: colorationStream(data, length, true); break;
    case 4: flatRecord(data, length, bytes[1]); break;
    default: xcl(data, length); break;
    }
    return 0;
}
