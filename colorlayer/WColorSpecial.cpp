// WColorSpecial.cpp (qorOlderLayer)

#include "WColorSpecial.h"

#include "CColorSpecialIC.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "CStRipSettingsList.h"
#include "UChannelMap.h"
#include "WBandSupport.h"
#include "WRipSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

using wband::itemAt;
using wband::localRect;
using wband::sameSize;

// Packs the visible ink items of a coloration into the record of a composition filter and runs
// that filter over bands. The caller sets a coloration, then calls DoParameters, then one
// DoPrepare, then DoFilter for the bands. DoParameters clears the record's ink colours and a
// prepare call supplies them, so the order of the two matters. The record is reached through the
// composition object, while the coloration is a plain pointer that is never deleted here.
WColorSpecial::WColorSpecial()
{
    InitColorSpecial();
}

WColorSpecial::~WColorSpecial()
{
    DisposeColorSpecial();
}

int WColorSpecial::SetColoration(CColoration* coloration)
{
    mColoration = coloration;
    return 0;
}

TColorSpecialData* WColorSpecial::Data()
{
    return mComposition
        ? reinterpret_cast<TColorSpecialData*>(mComposition->GetFilterDataAddr())
        : nullptr;
}

int WColorSpecial::DoParameters(short mode, void* channelMap, int backgroundChannel)
{
    TColorSpecialData* data = Data();
    if (!data || !mColoration)
        return -1;
    const auto* map = static_cast<const qorTypes::TChannelMap*>(channelMap);
    const int composite = UChannelMap::CompositeChannels(mode);
    const bool transparency = map && map->groups[qorTypes::TChannelMap::kTransparency] != 0;

    data->version = 0x10000;
    // The item addresses come from this locked storage, so the lock spans the whole loop, and both
    // ways out after the loop has begun release it.
    const char* items = mColoration->Lock();
    if (!items)
        return -108;
    const int count = mColoration->CountItems();
    int k = 0;
    for (int i = 0; i < count; ++i) {
        CColorationItem* item = itemAt(items, i);
        if (!item || !item->GetVisible() || !item->IsInkEnable())
            continue;
        // Tested only for an item that passed the filters, so hidden or ink-disabled items use up
        // no slot. The slots already filled stay counted when this fails.
        if (k == TColorSpecialData::kItems) {
            mColoration->Unlock();
            data->itemCount = uint64_t(k);
            data->inkColors = nullptr;
            return -108;
        }
        // A reference into the record: the item's levels are copied here first, so the scaling
        // below leaves the item's own values alone.
        qorTypes::TRipInkLevels& levels = data->inkLevels[k];
        if (const qorTypes::TRipInkLevels* own = item->GetInkLevelsAddr())
            levels = *own;
        else
            levels = {};
        // Stored in 16 bits; the levels take it bounded to 0-255 so they never wrap.
        const int opacity = std::clamp<int>(item->GetOpacity(), 0, 255);
        const int inks = levels.count < 0 ? 0 : (levels.count > 32 ? 32 : levels.count);
        // Adding 255 before the shift keeps full values full: 255 at opacity 255 gives 65280 >> 8
        // = 255. Level 200 at opacity 128 gives 25855 >> 8 = 100, and opacity 0 gives 0.
        for (int n = 0; n < inks; ++n)
            levels.level[n] = uint8_t((levels.level[n] * opacity + 255) >> 8);

        // Item numbers leave out the transparency and background channels, so they are shifted to
        // real positions. With 4 composite channels and both extras present, item channel 4
        // becomes 6 and channel 2 becomes 3. The number -2 selects the background at 0; other
        // negative numbers pass unchanged.
        int channel = item->GetChannelNo();
        if (channel >= 0) {
            if (transparency && channel >= composite)
                ++channel;
            if (backgroundChannel)
                ++channel;
        } else if (backgroundChannel && channel == -2) {
            channel = 0;
        }
        data->sourceChannel[k] = channel;
        data->method[k] = item->GetChannelMethod();
        ++k;
    }
    mColoration->Unlock();
    data->itemCount = uint64_t(k);
    data->inkColors = nullptr;
    return 0;
}

int WColorSpecial::_prepare(CRipSettingsFolder* folder, bool generic)
{
    TColorSpecialData* data = Data();
    if (!data || !mColoration)
        return -1;
    char name[256] = {};
    mColoration->GetInkSettingName(name, sizeof(name));
    name[sizeof(name) - 1] = 0;
    if (!*name)
        return data->inkColors ? 0 : -1;

    CRipSettings* scheme = folder ? folder->SearchByName(name, generic) : nullptr;
    if (!scheme && CStRipSettingsList::mGenericCMYK) {
        std::string cmykName;
        if (CStRipSettingsList::mGenericCMYK->GetName(&cmykName) && cmykName == name)
            scheme = CStRipSettingsList::mGenericCMYK;
    }
    // The record keeps the address of this member, so this object must outlive any filtering that
    // uses the record.
    if (scheme && scheme->GetInkColors(&mInkColors))
        data->inkColors = &mInkColors;
    return data->inkColors ? 0 : -1;
}

int WColorSpecial::DoPrepare()
{
    return _prepare(CStRipSettingsList::mSettings, true);
}

int WColorSpecial::DoPrepare(WRipSettings* settings)
{
    // Without a holder the folder search is skipped, but the generic CMYK scheme can still match
    // by name.
    return _prepare(settings ? settings->GetSettings() : nullptr, false);
}

int WColorSpecial::DoFilter(qorTypes::TImageRect* base, qorTypes::TImageRect* tones,
                            qorTypes::TImageRect* destination)
{
    if (!mComposition || !base || !destination)
        return -1;
    qorTypes::VRect baseRect = localRect(*base);
    qorTypes::VRect dstRect = localRect(*destination);
    // Absent tones borrow the destination's rectangle so that the size check passes; the filter
    // still receives the null pointer.
    qorTypes::VRect tonesRect = tones ? localRect(*tones) : dstRect;
    if (!sameSize(baseRect, dstRect) || !sameSize(tonesRect, dstRect))
        return -1;
    return mComposition->Filter(base, tones, destination, &baseRect, &tonesRect, &dstRect);
}

int WColorSpecial::DoFinish()
{
    return 0;
}

void WColorSpecial::InitColorSpecial()
{
    if (!mComposition)
        mComposition = new CColorSpecialIC();
    mColoration = nullptr;
}

void WColorSpecial::DisposeColorSpecial()
{
    delete mComposition;
    // Nulling the pointer makes Data return null and DoFilter return -1 until InitColorSpecial
    // builds a new composition.
    mComposition = nullptr;
}
