// WColorSampler.cpp (qorOlderLayer)

#include "WColorSampler.h"

#include "CColorSamplerIF.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CStConvertColor.h"
#include "CStProfileList.h"
#include "TProfileDesc.h"
#include "UChannelMap.h"
#include "WBandSupport.h"
#include "qorTypes.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Fills the record of a colour sampler filter from a coloration and runs that filter over image
// bands. SetColoration comes first, then DoParameters, which writes the item tables and the
// simulation settings straight into the filter's own record. DoFilter works from that record, and
// DoConvertRGB2Lab reads it to decide whether the destination still has to be turned from RGB into
// Lab.
const char kProPhotoRGB[] = "ProPhoto RGB";

} // namespace

using wband::itemAt;
using wband::localRect;
using wband::sameSize;

WColorSampler::WColorSampler()
{
    InitColorSampler();
}

WColorSampler::~WColorSampler()
{
    DisposeColorSampler();
}

int WColorSampler::SetColoration(CColoration* coloration)
{
    mColoration = coloration;
    return 0;
}

TColorSamplerData* WColorSampler::Data()
{
    // Points into the filter's own data, so writes through it need no separate set call. Null once
    // the filter is disposed.
    return mFilter ? reinterpret_cast<TColorSamplerData*>(mFilter->GetFilterDataAddr()) : nullptr;
}

void WColorSampler::_profileBytes(const char* profileName, void** bytes, int* size)
{
    TProfileDesc desc;
    void* copy = nullptr;
    int length = 0;
    // The size is limited to the int range because it is returned as an int. A failed lookup or
    // allocation gives null and 0.
    if (*profileName && CStProfileList::GetProfileRawContentByName(profileName, &desc, true, -1)
        && desc.data && desc.size > 0 && desc.size <= INT32_MAX) {
        copy = std::malloc(size_t(desc.size));
        if (copy) {
            std::memcpy(copy, desc.data, size_t(desc.size));
            length = int(desc.size);
        }
    }
    // The caller frees the copy; without a place to return it, it is freed here and only the size
    // is reported.
    if (bytes)
        *bytes = copy;
    else
        std::free(copy);
    if (size)
        *size = length;
}

// Visible items are packed into slots 0 to k - 1 of the record, so a slot number is not an item
// number. The output mode is left alone for a space other than 0, 2 and 3.
int WColorSampler::DoParameters(int kind, short mode, void* channelMap, short* outMode,
                                void** profileBytes, int* profileSize)
{
    TColorSamplerData* data = Data();
    if (!data || !mColoration)
        return -1;
    const auto* map = static_cast<const qorTypes::TChannelMap*>(channelMap);
    const int composite = UChannelMap::CompositeChannels(mode);
    const bool transparency = map && map->groups[qorTypes::TChannelMap::kTransparency] != 0;
    const int mapChannels = map ? UChannelMap::CountChannels(*map) : 0;

    const short space = mColoration->GetColorSpace();
    char profile[64] = {};
    mColoration->GetColorProfileName(profile, sizeof(profile));
    profile[sizeof(profile) - 1] = 0;
    const unsigned char preserve = mColoration->GetPreserveColors() ? 1 : 0;

    if (outMode) {
        if (space == 0)
            *outMode = 3;
        else if (space == 2)
            *outMode = 4;
        else if (space == 3)
            *outMode = 9;
    }
    // Done before the item list is locked, so the caller may own these bytes even when the result
    // is -108.
    _profileBytes(profile, profileBytes, profileSize);

    data->kind = 2;
    data->outputSpace = space;
    data->reservedFlag = 0;

    // The list stays locked while its items are read; each return after this point has to unlock
    // it first.
    const char* items = mColoration->Lock();
    if (!items)
        return -108;
    const int count = mColoration->CountItems();
    int k = 0;
    for (int i = 0; i < count; ++i) {
        CColorationItem* item = itemAt(items, i);
        // Kind 0 leaves out ink-enabled items; any other kind takes them too.
        if (!item || !item->GetVisible() || (kind == 0 && item->IsInkEnable()))
            continue;
        // Tested before the slot is written, which keeps k inside the tables. One more eligible
        // item than there are slots makes the whole call fail, with the full count left in the
        // record.
        if (k == TColorSamplerData::kItems) {
            mColoration->Unlock();
            data->itemCount = k;
            return -108;
        }
        // Cleared first, because the slot may hold values from an earlier call or a dropped item,
        // and an unlisted space sets neither table.
        data->colorTables[k] = nullptr;
        data->rgbTables[k] = nullptr;
        if (space == 0 || space == 2) {
            data->colorTables[k] = space == 0
                ? item->GetColorColorationRGBOpacityPart(profile, preserve, -1, -1)
                : item->GetColorColorationCMYKOpacityPart(profile, preserve, -1, -1);
            data->rgbProfileName[0] = 0;
        } else if (space == 3) {
            // Lab needs two tables per item, the Lab colours and their ProPhoto RGB counterparts;
            // the other spaces leave the RGB table null.
            data->colorTables[k] =
                item->GetColorColorationLabOpacityPart(profile, preserve, -1, -1);
            std::strcpy(data->rgbProfileName, kProPhotoRGB);
            data->rgbTables[k] = item->GetColorColorationRGBFromLabOpacityPart(
                const_cast<char*>(kProPhotoRGB), 0, 3, -1);
        }
        int channel = item->GetChannelNo();
        // A transparency channel sits right after the composite ones and pushes the later channels
        // up by one: with 4 composite channels, channel 4 becomes 5 and channel 3 stays.
        if (transparency && channel >= composite)
            ++channel;
        data->sourceChannel[k] = channel;
        data->transparency[k] = int32_t(item->GetTransparency());
        data->method[k] = item->GetChannelMethod();
        data->itemCurves[k] = nullptr;
        data->textureBands[k] = nullptr;
        data->textureRepeats[k] = nullptr;
        data->textureAlphaChannels[k] = -1;
        data->texturePlacements[k][0] = 0;
        data->texturePlacements[k][1] = 0;
        data->texturePlacements[k][2] = 0;
        // An item on a channel the image does not have leaves its slot to the next one.
        if (!map || channel < 0 || mapChannels >= channel + 1)
            ++k;
    }
    mColoration->Unlock();

    data->itemCount = k;
    data->simulationType = int32_t(mColoration->GetSimulationType());
    data->backPredominance = int32_t(mColoration->GetBackPredominance());
    data->forePredominance = int32_t(mColoration->GetForePredominance());
    data->darkPredominance = int32_t(mColoration->GetDarkPredominance());
    data->darkMode = int32_t(mColoration->GetDarkMode());
    data->supportDensity = int32_t(mColoration->GetSupportDensity());
    data->maxInk = int32_t(mColoration->GetMaxInk());
    data->commonCurve = nullptr;
    std::memset(data->reserved, 0, sizeof(data->reserved));
    return 0;
}

int WColorSampler::DoPrepare()
{
    return 0;
}

int WColorSampler::DoFilter(qorTypes::TImageRect* source, qorTypes::TImageRect* destination)
{
    if (!mFilter || !source || !destination)
        return -1;
    qorTypes::VRect srcRect = localRect(*source);
    qorTypes::VRect dstRect = localRect(*destination);
    // The two bands must match in size; a mismatch is refused before the filter runs.
    if (!sameSize(srcRect, dstRect))
        return -1;
    return mFilter->Filter(source, destination, &srcRect, &dstRect);
}

int WColorSampler::DoConvertRGB2Lab(qorTypes::TImageRect*, qorTypes::TImageRect* destination)
{
    TColorSamplerData* data = Data();
    // Acts only on Lab output with simulation type 1 and otherwise returns 0 with the destination
    // untouched. It depends on the record left by the last DoParameters.
    if (!data || !destination || data->outputSpace != 3 || data->simulationType != 1)
        return 0;
    // Converts the destination in place, naming the same ProPhoto RGB profile that DoParameters
    // used for the items' RGB tables.
    CStConvertColor::ConvertImage(destination, 0, 3, const_cast<char*>(kProPhotoRGB), nullptr, 3,
                                  0, nullptr, -1, -1, false, -1, nullptr);
    return 0;
}

int WColorSampler::DoFinish()
{
    return 0;
}

void WColorSampler::InitColorSampler()
{
    // An existing filter is kept, so a repeated call does not leak it; the coloration is forgotten
    // either way and has to be set again.
    if (!mFilter)
        mFilter = new CColorSamplerIF();
    mColoration = nullptr;
}

void WColorSampler::DisposeColorSampler()
{
    delete mFilter;
    // Nulling makes a second call harmless, and DoParameters and DoFilter then return -1.
    mFilter = nullptr;
}
