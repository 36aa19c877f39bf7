// qorColorLegacyFuzz.cpp (fuzz)
// Outside bytes as the older coloration records: an XCL stream, the coloration and
// coloration-set resource blocks (as record and as extension) and an image-data block, through
// the colour library's interface; whatever loads is queried, updated, saved and deleted.

#include "qorColor.h"

#include "QuietHandler.h"
#include "qorTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Takes a single coloration, whether a member of a set or loaded on its own, and ignores what the
// library answers. It deletes nothing, so the pointer stays with the caller, and a failed load
// arrives here as null and ends at once.
void exercise(void* coloration)
{
    if (coloration == nullptr)
        return;
    int32_t count = 0;
    qorColor_GetColorationInformation(coloration, 0, &count, 4);
    qorColor_ChecksumColoration(coloration);
    qorTypes::TChannelMap map{};
    map.groups[qorTypes::TChannelMap::kAlpha] = 0x7;
    const int pointer = 1;
    // The names are length-prefixed and packed end to end: 1 + 3 bytes for Red and 1 + 4 for Leaf
    // give the 9 passed, which leaves out the literal's closing zero.
    qorColor_UpdateColoration(coloration, 0, &map, &pointer, "\x03Red\x04Leaf", 9);
}

void saveSet(void* set)
{
    if (set == nullptr)
        return;
    // The walk has no count to go by; it stops at the first index that yields a null address.
    for (int i = 0; void* coloration = qorColor_GetColorationAddr(set, i); ++i)
        exercise(coloration);
    unsigned long size = 0;
    // A null buffer asks only for the size. This comes after the loop because the updates made
    // there may change it.
    if (qorColor_SaveColorationsToStream(set, nullptr, &size, 0) == 0 && size > 0) {
        std::vector<char> text(size);
        qorColor_SaveColorationsToStream(set, text.data(), &size, 0);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Static, so the registered handler outlives this call.
    static QuietHandler quiet;
    qorColor_SetErrorHandler(&quiet);
    const char* data = reinterpret_cast<const char*>(bytes);

    void* set = qorColor_LoadColorationsFromStream(data, size, -1, nullptr, nullptr, 0);
    saveSet(set);
    qorColor_DeleteColorations(&set);

    set = qorColor_LoadColorationsFromRsrc(data, size, data, size, 0);
    saveSet(set);
    qorColor_DeleteColorations(&set);

    void* record = qorColor_LoadColorationFromRsrc(data, size, nullptr, 0, nullptr, nullptr, 0);
    exercise(record);
    qorColor_DeleteColoration(&record);
    void* extension = qorColor_LoadColorationFromRsrc(nullptr, 0, data, size, nullptr, nullptr, 0);
    exercise(extension);
    qorColor_DeleteColoration(&extension);

    void* dictionary = qorColor_LoadIDataFromRsrc(data, size);
    char value[64];
    unsigned long capacity = sizeof value;
    qorColor_GetIDataElement(dictionary, "Name", value, &capacity);
    qorColor_DeleteIData(&dictionary);
    return 0;
}
