// URapportInfo.cpp (qorRapport)

#include "URapportInfo.h"

#include "NByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

using qorTypes::TAutoRapportInfo;
using qorTypes::TRapportInfo;
using qorTypes::TRepeatInfo;
using qorTypes::TVRapportInfo;

namespace {

// Sets defaults in plain repeat records owned by the caller, fits them to a new size and changes
// their byte order or layout, keeping no state of its own. The swapping functions work in place,
// field by field, so a record in the other byte order must be swapped before its numbers are
// rescaled or converted. CopyAutoRapport does that step itself and lifts older stored versions to
// the current layout. An ID of all one bits marks an unused layer slot, and finding, adding and
// removing a layer share one linear lookup.
const uint32_t kFreeSlot = 0xFFFFFFFFu;
const uint32_t kRepeatKind = 0x4E726D6Cu;   // "Nrml"
const size_t kAutoRapportOldSize = 516;
const size_t kText2Size = sizeof(TAutoRapportInfo::text2);

// T is deduced from the field, so the 16-bit bounds of a repeat and the doubles of a layer are
// each swapped at their own width.
template <class T>
void flip(T& value)
{
    value = NByteOrder::flipBytes(value);
}

void flipRect(qorTypes::VRect& r)
{
    flip(r.top);
    flip(r.left);
    flip(r.bottom);
    flip(r.right);
}

void flipRect(qorTypes::Rect& r)
{
    flip(r.top);
    flip(r.left);
    flip(r.bottom);
    flip(r.right);
}

// The scale of one tile side; a side that is not positive keeps the record as it is.
double scaleOf(int32_t wanted, int32_t from, int32_t to)
{
    // The difference is taken in 64 bits, so edges at opposite ends of the 32-bit range cannot
    // overflow. A side of 100 wanted at 250 gives 2.5.
    int64_t side = int64_t(to) - from;
    return side > 0 ? double(wanted) / double(side) : 1.0;
}

// Copies a text up to its terminator, at most size bytes.
void copyText(char* destination, const unsigned char* source, size_t size)
{
    // Nothing past the terminator is read, and the destination keeps its old bytes there.
    for (size_t i = 0; i < size; ++i) {
        destination[i] = static_cast<char>(source[i]);
        if (source[i] == 0)
            break;
    }
}

// Zero is not the free mark, so the IDs need their own fill; a slot holding ID 0 counts as taken.
void clearLayers(TAutoRapportInfo* record)
{
    std::memset(record->layers, 0, sizeof record->layers);
    std::fill(std::begin(record->layerIDs), std::end(record->layerIDs), kFreeSlot);
}

} // namespace

int32_t URapportInfo::Round(double value)
{
    // -2.5 becomes -3.0 and stays -3, while 2.4 becomes 2.9 and is cut to 2.
    double rounded = value < 0 ? value - 0.5 : value + 0.5;
    // NaN would fail both range comparisons below, and converting it or an out-of-range double to
    // an integer is undefined, so all three tests come before the cast.
    if (std::isnan(rounded))
        return 0;
    if (rounded <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (rounded >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

void URapportInfo::ResetVRapport(TVRapportInfo* record, int32_t width, int32_t height,
                                 int32_t limit)
{
    record->direction = 1;
    // A fraction of 1/1 shifts by one whole tile, which wraps to no shift at all.
    record->fractionHigh = 1;
    record->fractionLow = 1;
    record->option1 = 0x80;
    record->option2 = 0;
    record->tileRect = {0, 0, height, width};
    record->count1 = 0;
    record->count2 = 0;
    record->areaRect.top = 0;
    record->areaRect.left = 0;
    // The area spans three tiles each way, held to limit. The product is formed in 64 bits because
    // three times a large side can pass the 32-bit range; height 1000 with limit 2000 gives 2000.
    record->areaRect.bottom = static_cast<int32_t>(std::min<int64_t>(3 * int64_t(height), limit));
    record->areaRect.right = static_cast<int32_t>(std::min<int64_t>(3 * int64_t(width), limit));
    record->offsetY = 0;
    record->offsetX = 0;
    std::memset(record->reserved, 0, sizeof record->reserved);
}

int32_t URapportInfo::UpdateVRapport(TVRapportInfo* record, int32_t width, int32_t height)
{
    // This refers to the record's own rectangle, so both scales must be computed before tileRect
    // is overwritten below.
    const qorTypes::VRect& tile = record->tileRect;
    double scaleH = scaleOf(width, tile.left, tile.right);
    double scaleV = scaleOf(height, tile.top, tile.bottom);

    // With fractionLow 0 the high part is a shift in pixels and must follow the tile: 30 on a tile
    // widened from 100 to 200 becomes 60. A real fraction is already relative to the tile and
    // stays.
    if (record->fractionLow == 0)
        record->fractionHigh = Round(record->fractionHigh * (record->direction ? scaleH : scaleV));
    record->offsetX = Round(record->offsetX * scaleH);
    record->offsetY = Round(record->offsetY * scaleV);
    record->tileRect = {0, 0, height, width};
    return 0;
}

// Values are copied without swapping, so a source in the other byte order goes through
// EndianRapport first.
void URapportInfo::Rapport2VRapport(TVRapportInfo* destination, const TRapportInfo* source)
{
    destination->direction = source->direction;
    destination->fractionHigh = source->fractionHigh;
    destination->fractionLow = source->fractionLow;
    destination->option1 = source->option1;
    destination->option2 = source->option2;
    const qorTypes::Rect& t = source->tileRect;
    destination->tileRect = {t.top, t.left, t.bottom, t.right};
    destination->count1 = source->count1;
    destination->count2 = source->count2;
    const qorTypes::Rect& a = source->areaRect;
    destination->areaRect = {a.top, a.left, a.bottom, a.right};
    destination->offsetY = source->offsetY;
    destination->offsetX = source->offsetX;
    std::memset(destination->reserved, 0, sizeof destination->reserved);
}

// The direction and the two options are left as they are.
void URapportInfo::EndianRapport(TRapportInfo* record)
{
    flip(record->fractionHigh);
    flip(record->fractionLow);
    flipRect(record->tileRect);
    flip(record->count1);
    flip(record->count2);
    flipRect(record->areaRect);
    flip(record->offsetY);
    flip(record->offsetX);
}

void URapportInfo::EndianVRapport(TVRapportInfo* record)
{
    flip(record->fractionHigh);
    flip(record->fractionLow);
    flipRect(record->tileRect);
    flip(record->count1);
    flip(record->count2);
    flipRect(record->areaRect);
    flip(record->offsetY);
    flip(record->offsetX);
}

void URapportInfo::ResetRepeat(TRepeatInfo* record, double size)
{
    record->version = 16;
    std::fill(std::begin(record->bounds), std::end(record->bounds), int16_t(0));
    std::fill(std::begin(record->color), std::end(record->color), uint8_t(0xFF));
    record->flag1 = 0;
    record->flag2 = 1;
    record->kind = kRepeatKind;
    // Distances and percentages are set as agreeing pairs: size 80 gives 80 at 100 percent and 20
    // at 25 percent.
    record->distance1 = size;
    record->distance2 = size * 0.25;
    record->percent1 = 100.0;
    record->percent2 = 25.0;
}

// In each pair a non-zero percentage decides the distance. A zero percentage is derived from the
// distance instead, and once it is non-zero it leads on later calls.
void URapportInfo::UpdateRepeat(TRepeatInfo* record, double size)
{
    // The percentages below are found by dividing by size.
    if (size == 0.0)
        return;
    if (record->percent1 != 0.0) {
        record->distance1 = record->percent1 * size / 100.0;
    } else {
        if (record->distance1 > size)
            record->distance1 = size;
        record->percent1 = record->distance1 / size * 100.0;
    }
    if (record->percent2 != 0.0) {
        record->distance2 = record->percent2 * size / 100.0;
    } else {
        // The second distance may take at most half the size: 150 with size 200 is cut to 100,
        // which gives 50 percent.
        if (record->distance2 > 0.5 * size)
            record->distance2 = 0.5 * size;
        record->percent2 = record->distance2 / size * 100.0;
    }
}

// The colour bytes and the two flags are not swapped.
void URapportInfo::EndianRepeat(TRepeatInfo* record)
{
    flip(record->version);
    for (int16_t& b : record->bounds)
        flip(b);
    flip(record->kind);
    flip(record->distance1);
    flip(record->distance2);
    flip(record->percent1);
    flip(record->percent2);
}

void URapportInfo::ResetAutoRapport(TAutoRapportInfo* record)
{
    record->version = 48;
    record->flag = 0;
    // A zero first byte is enough to empty a text; the bytes after it keep their old content.
    record->text1[0] = 0;
    record->text2[0] = 0;
    clearLayers(record);
    std::memset(record->reserved, 0, sizeof record->reserved);
}

void URapportInfo::EndianAutoRapport(TAutoRapportInfo* record)
{
    flip(record->version);
    for (auto& entry : record->layers)
        for (double& value : entry)
            flip(value);
    // The free mark has the same value in either byte order, so free slots stay free.
    for (uint32_t& id : record->layerIDs)
        flip(id);
}

void URapportInfo::CopyAutoRapport(TAutoRapportInfo* destination, const void* stored)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(stored);
    int32_t version;
    // The version is copied out bytewise because stored need not be aligned. It is in the opposite
    // byte order to the processor: hex bytes 00 00 00 30 on a little-endian machine become 48.
    // Versions other than 48, 32 and 16 leave the destination as it was.
    std::memcpy(&version, bytes, sizeof version);
    version = NByteOrder::flipBytes(version);

    if (version == 48) {
        // Swapping a copy leaves the stored bytes unchanged. This branch reads a full
        // TAutoRapportInfo from stored.
        TAutoRapportInfo scratch;
        std::memcpy(&scratch, bytes, sizeof scratch);
        EndianAutoRapport(&scratch);
        std::memcpy(destination, &scratch, sizeof scratch);
    } else if (version == 32 || version == 16) {
        _copyOldAutoRapport(destination, bytes);
    }
}

// Versions 16 and 32 keep the flag and the texts; the layer table starts empty. The second
// text keeps at most the bytes that fit before the layer table.
void URapportInfo::_copyOldAutoRapport(TAutoRapportInfo* destination, const unsigned char* stored)
{
    // The offsets into the old record come from the current struct, so its leading fields must not
    // move. The check holds text2 at 516 - 255 = 261 bytes.
    static_assert(offsetof(TAutoRapportInfo, text2) + 255 == kAutoRapportOldSize, "version 16");
    // The result has the current layout, so it gets the current version. No swap is needed, since
    // the old record is read only as single bytes.
    destination->version = 48;
    destination->flag = stored[offsetof(TAutoRapportInfo, flag)];
    copyText(destination->text1, stored + offsetof(TAutoRapportInfo, text1),
             sizeof destination->text1);
    copyText(destination->text2, stored + offsetof(TAutoRapportInfo, text2), kText2Size);
    clearLayers(destination);
}

// The first match wins. Searching for kFreeSlot gives the first unused slot.
int32_t URapportInfo::GetAutoRapportLayerIDIndex(const TAutoRapportInfo* record, uint32_t layerID)
{
    for (int32_t slot = 0; slot < TAutoRapportInfo::kLayers; ++slot)
        if (record->layerIDs[slot] == layerID)
            return slot;
    return -1;
}

// The ID is not looked up first, so adding it twice takes two slots. A full table returns -1 and
// stays unchanged.
int32_t URapportInfo::AddAutoRapportLayerIDIndex(TAutoRapportInfo* record, uint32_t layerID)
{
    int32_t slot = GetAutoRapportLayerIDIndex(record, kFreeSlot);
    if (slot < 0)
        return -1;
    record->layerIDs[slot] = layerID;
    std::memset(record->layers[slot], 0, sizeof record->layers[slot]);
    return slot;
}

// Later slots are not moved up, so the indexes of other layers remain valid. An unknown ID changes
// nothing.
void URapportInfo::RemoveAutoRapportLayerIDIndex(TAutoRapportInfo* record, uint32_t layerID)
{
    int32_t slot = GetAutoRapportLayerIDIndex(record, layerID);
    if (slot < 0)
        return;
    std::memset(record->layers[slot], 0, sizeof record->layers[slot]);
    record->layerIDs[slot] = kFreeSlot;
}
