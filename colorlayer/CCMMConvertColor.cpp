// CCMMConvertColor.cpp (qorOlderLayer)

#include "CCMMConvertColor.h"

#include "CCMMWorld.h"
#include "CList.h"
#include "CLockedListIterator.h"
#include "CNewDataController.h"
#include "CStPrefColorSettings.h"
#include "UColor32.h"

#include "qorGlueSupport.h"

#include "qorCMM.h"

#include <cstring>

namespace {

// The list stores each world as the raw bytes of its pointer. Copying them out with memcpy works
// whatever the alignment of the item and keeps to the aliasing rules.
CCMMWorld* worldAt(char* item)
{
    CCMMWorld* world;
    std::memcpy(&world, item, sizeof world);
    return world;
}

// A switch argument: -1 takes the preference, 0 is off, anything else on.
bool setting(signed char value, bool (*preference)())
{
    // The preference function is called for -1 alone; an explicit 0 or 1 settles the switch
    // without reading the settings.
    return value == -1 ? preference() : value != 0;
}

} // namespace

// Forwards the parameters by name, so it works only inside a function that takes QOR_CONVERT_ARGS,
// and its order must follow that parameter list.
#define QOR_PASS_ARGS                                                                              \
    srcSpace, dstSpace, srcProfile, dstProfile, intent, blackPoint, proofProfile, whitePaper,      \
        blackInk, softProof, gamutMarks, gamutColor

CCMMConvertColor::CCMMConvertColor()
{
    mCache = qorCMM_CreateLRUTransformCache(20);
    mMemCTRL = new CNewDataController();
    // The items are pointers, not worlds, so emptying the list frees no world; the destructor
    // deletes them one by one.
    mWorlds = new CList(mMemCTRL, sizeof(CCMMWorld*));
}

CCMMConvertColor::~CCMMConvertColor()
{
    {
        // The inner scope ends the iterator before the list is emptied and deleted. The worlds
        // must go before the transform cache, because each one closes its transforms against that
        // cache.
        CLockedListIterator walk(mWorlds, -1);
        while (char* item = walk.PtrToNext())
            delete worldAt(item);
    }
    mWorlds->Empty();
    delete mWorlds;
    delete mMemCTRL;
    qorCMM_DeleteLRUTransformCache(&mCache);
}

int CCMMConvertColor::GetCurrentEngine()
{
    return CCMMWorld::GetCurrentEngine();
}

void CCMMConvertColor::SetCurrentEngine(int engine)
{
    CCMMWorld::SetCurrentEngine(engine);
}

// Compares keys alone, in list order, and takes no lock itself; _world calls it while holding
// mWorldsLock.
CCMMWorld* CCMMConvertColor::_getTransformation(long key)
{
    CLockedListIterator walk(mWorlds, -1);
    while (char* item = walk.PtrToNext()) {
        CCMMWorld* world = worldAt(item);
        if (world->GetCRC32() == key)
            return world;
    }
    return nullptr;
}

// Turns the caller's arguments into settled values, derives the key from them and finds or makes
// the world. Null is no error here: it sends the caller to the base class, when the source or
// destination name stays empty or either space has no module code.
CCMMWorld* CCMMConvertColor::_world(QOR_CONVERT_ARGS)
{
    char src[64] = {}, dst[64] = {}, proof[64] = {};
    CStPrefColorSettings::ResolveProfileNames(srcProfile, srcSpace, src, sizeof src);
    CStPrefColorSettings::ResolveProfileNames(dstProfile, dstSpace, dst, sizeof dst);
    CStPrefColorSettings::ResolveProfileNames(proofProfile, srcSpace, proof, sizeof proof);
    if (src[0] == 0 || dst[0] == 0 || CCMMWorld::PS2CMMColorSpace(srcSpace) == -1
        || CCMMWorld::PS2CMMColorSpace(dstSpace) == -1)
        return nullptr;

    // Settled before the key is made, so a call with -1 and a call naming the same intent outright
    // share one world.
    const short settledIntent = intent == -1
        ? static_cast<short>(CStPrefColorSettings::GetRenderingIntentForConversion(
              src, srcSpace, dst, dstSpace))
        : intent;
    const bool bpc = setting(blackPoint, &CStPrefColorSettings::GetBlackPtCompensation);
    const bool white = setting(whitePaper, &CStPrefColorSettings::GetSoftproofWhitePaper);
    const bool black = setting(blackInk, &CStPrefColorSettings::GetSoftproofBlackInk);
    const bool gamut = setting(gamutMarks, &CStPrefColorSettings::GetShowGamutFromMonitorProfile);
    unsigned char colour[4];
    if (gamutColor != nullptr)
        std::memcpy(colour, gamutColor, 4);
    else
        CStPrefColorSettings::GetRGBColorGamut(colour);
    const int engine = CCMMWorld::GetCurrentEngine();
    const long key = CCMMWorld::CreateCRC32(src, dst, proof, settledIntent, bpc, white, black,
                                            softProof, gamut, colour, engine);

    // Lookup and append stay under one hold; otherwise two threads with the same new settings
    // could each add a world. The lock is released on return, so the conversion itself runs under
    // the world's own lock only.
    std::lock_guard<std::mutex> hold(mWorldsLock);
    if (CCMMWorld* world = _getTransformation(key))
        return world;
    auto* world = new CCMMWorld(src, dst, proof, settledIntent, bpc, white, black, softProof,
                                gamut, colour, mCache);
    // The list did not take the pointer, so nothing else owns the world and it is deleted here.
    // Both callers run this inside qorglue::guarded.
    if (mWorlds->AddItems(reinterpret_cast<char*>(&world), 1) < 0) {
        delete world;
        throw std::bad_alloc();
    }
    return world;
}

bool CCMMConvertColor::_customConvertColor(float* color, QOR_CONVERT_ARGS)
{
    return qorglue::guarded(false, [&] {
        CCMMWorld* world = _world(QOR_PASS_ARGS);
        // The base formulas get null for all three profiles, while intent and switches pass on as
        // the caller gave them, -1 included.
        if (world == nullptr)
            return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, nullptr,
                                                       nullptr, intent, blackPoint, nullptr,
                                                       whitePaper, blackInk, softProof,
                                                       gamutMarks, gamutColor);
        // MatchFilterColors overwrites the space with that of the result, so it gets a local copy.
        long space = srcSpace;
        return world->MatchFilterColors(color, &space) == 0;
    });
}

bool CCMMConvertColor::CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS)
{
    // Starts at zero so that a component the widening leaves unset enters the conversion as 0. The
    // value is widened in the source space and narrowed in the destination space, since the
    // conversion between them changes what the components mean.
    float values[4] = {};
    UColor32::ColorToColor32(color, values, srcSpace);
    const bool converted = _customConvertColor(values, QOR_PASS_ARGS);
    UColor32::Color32ToColor(values, color, dstSpace);
    return converted;
}

bool CCMMConvertColor::CustomConvertColor(unsigned short* color, QOR_CONVERT_ARGS)
{
    float values[4] = {};
    UColor32::Color16ToColor32(color, values, srcSpace);
    const bool converted = _customConvertColor(values, QOR_PASS_ARGS);
    UColor32::Color32ToColor16(values, color, dstSpace);
    return converted;
}

bool CCMMConvertColor::CustomConvertColor(float* color, QOR_CONVERT_ARGS)
{
    return _customConvertColor(color, QOR_PASS_ARGS);
}

bool CCMMConvertColor::CustomConvertImage(qorTypes::TImageRect* band, QOR_CONVERT_ARGS)
{
    return qorglue::guarded(false, [&] {
        CCMMWorld* world = _world(QOR_PASS_ARGS);
        if (world == nullptr)
            return CStConvertColor::CustomConvertImage(band, QOR_PASS_ARGS);
        return world->MatchTImageRect(band) == 0;
    });
}
