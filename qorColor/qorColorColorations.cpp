// qorColorColorations.cpp (qorColor)
// The coloration and coloration-item functions of the interface: creating, loading the legacy
// resource blocks, copying, checksums, profiles and colour substitution.

#include "qorColor.h"

#include "NColoration.h"
#include "NColorationItem.h"
#include "NGradient.h"
#include "NProfile.h"
#include "UColorationReaders.h"
#include "qorColorInterface.h"
#include "qorColorText.h"

#include <cstring>
#include <memory>

using qorcolor::guarded;

namespace {

// Creates, loads, copies, edits and destroys colorations and their items behind void pointers. The
// cast helpers turn a handle back into its class without checking it, so each function relies on
// being given the right kind of handle. Exceptions are stopped here and become null, 0 or -1, or
// are swallowed by the create functions and the monitor profile setter. Created, loaded and copied
// objects belong to the caller until the matching delete function, while an item from
// GetColorationItemAddr stays with its coloration.
NColoration* colorationOf(void* handle)
{
    return static_cast<NColoration*>(handle);
}

NColorationItem* itemOf(void* handle)
{
    return static_cast<NColorationItem*>(handle);
}

// A coloration filled from its legacy blocks (either may be absent); null when a reader fails.
NColoration* loadColoration(const char* block, unsigned long length, const char* extension,
                            unsigned long extensionLength, NameResolver resolver, void* context,
                            int engine, int extensionEngine)
{
    // The unique_ptr owns the coloration while the readers fill it, so a reader that fails or
    // throws leaves nothing behind and the caller gets null.
    return qorcolor::guarded<NColoration*>(nullptr, [&]() -> NColoration* {
        auto coloration = std::make_unique<NColoration>(engine);
        size_t used = 0;
        // An absent or zero-length block is skipped rather than refused: with both absent the
        // result is an empty coloration, not null. The main block goes first and the extension is
        // then read into the same object.
        if (block != nullptr && length != 0
            && UColorationData::LoadFromStream(block, length, coloration.get(), &used,
                                               engine) != 0)
            return nullptr;
        if (extension != nullptr && extensionLength != 0
            && UColorationEXTData::LoadFromStream(extension, extensionLength, coloration.get(),
                                                  &used, resolver, context,
                                                  extensionEngine) != 0)
            return nullptr;
        // Ownership passes to the caller here, to be ended by qorColor_DeleteColoration.
        return coloration.release();
    });
}

}   // namespace

void* qorColor_CreateColoration(const char* name, int engine)
{
    NColoration* coloration = nullptr;
    // The pointer is declared outside the try, so only a failing constructor gives null. If
    // setting the name throws, the coloration is still returned, without that name.
    try {
        coloration = new NColoration(engine);
        if (name != nullptr) {
            NString text(utf8FromRoman(name, std::strlen(name)), 4);
            coloration->SetAttributeForKey("Name", text);
        }
    }
    catch (...) {
    }
    return coloration;
}

void* qorColor_LoadColorationFromRsrc(const char* block, unsigned long length,
                                      const char* extension, unsigned long extensionLength,
                                      NameResolver resolver, void* context, int engine)
{
    return loadColoration(block, length, extension, extensionLength, resolver, context, engine,
                          engine);
}

void* qorColor_LoadColorationFromStream(const char* block, unsigned long length,
                                        const char* extension, unsigned long extensionLength,
                                        void*, void*, int engine)
{
    return loadColoration(block, length, extension, extensionLength, nullptr, nullptr, engine,
                          0);
}

void qorColor_DeleteColoration(void** coloration)
{
    // The template argument restores the class that void* has lost, so that the right destructor
    // runs. An item handle must go to qorColor_DeleteColorationItem instead.
    qorcolor::deleteHandle<NColoration>(coloration);
}

uint32_t qorColor_ChecksumColoration(void* coloration)
{
    // Tested before the guard, which catches exceptions but cannot catch a member call through a
    // null pointer.
    if (coloration == nullptr)
        return 0;
    return guarded<uint32_t>(0, [&] { return colorationOf(coloration)->Checksum(); });
}

int qorColor_SetMonitorProfile(void* coloration, void* profile)
{
    // A null coloration is skipped and an exception swallowed, so the result does not tell whether
    // the profile was set.
    if (coloration != nullptr) {
        try {
            colorationOf(coloration)->SetMonitorProfile(profile);
        }
        catch (...) {
        }
    }
    return 0;
}

int qorColor_ColorationColorProfile(void* coloration, void* profile, int flag)
{
    if (coloration == nullptr)
        return -1;
    return guarded(-1, [&] {
        // This NProfile lives only until the lambda ends; the caller's profile handle and flag are
        // just its constructor arguments.
        NProfile reference(profile, flag);
        colorationOf(coloration)->SetProfile(reference);
        return 0;
    });
}

int qorColor_ColorationColorSubstitution(void* coloration, ColorSubstitutionCallback callback,
                                         void* context)
{
    if (coloration == nullptr)
        return -1;
    return guarded(-1, [&] {
        // The substitution's own result goes back unchanged; the guard's -1 stands for an
        // exception.
        return colorationOf(coloration)->ColorSubstitution(callback, context);
    });
}

void* qorColor_GetColorationItemAddr(void* coloration, int index)
{
    // A negative index is refused before the cast, which would turn -1 into 4294967295. The upper
    // end is left to GetAt.
    if (coloration == nullptr || index < 0)
        return nullptr;
    return guarded<void*>(nullptr, [&] {
        return colorationOf(coloration)->GetAt(static_cast<unsigned>(index));
    });
}

void* qorColor_GetColorationItem(void* coloration, int index)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        // Null colorations and negative indices are already handled by the Addr function, whose
        // null is passed on. Otherwise the lent item is copied, so the caller's copy can be
        // changed without touching the coloration.
        NColorationItem* own = itemOf(qorColor_GetColorationItemAddr(coloration, index));
        return own != nullptr ? new NColorationItem(*own) : nullptr;
    });
}

int qorColor_AppendColorationItem(void* coloration, void** item)
{
    // The item comes as the address of a handle, so both levels are tested before the dereference.
    // The handle is not cleared afterwards: the caller still has to delete its own item.
    if (coloration == nullptr || item == nullptr || *item == nullptr)
        return -5;
    return guarded(-1, [&] {
        colorationOf(coloration)->PushBack(itemOf(*item));
        return 0;
    });
}

void* qorColor_CreateColorationItem(const char* channelName, unsigned channelNo, int engine)
{
    NColorationItem* item = nullptr;
    // As with CreateColoration, a throw after the constructor returns the item as far as it was
    // filled. The order is gradient, name, number, so a failure at the name also leaves the number
    // unset.
    try {
        item = new NColorationItem(engine);
        // White, as the channel update makes new items, so that the item is saved with a
        // gradient every reader takes.
        const unsigned char white[3] = {255, 255, 255};
        NGradient gradient(256, NColor(1, 3, white));
        item->SetGradient(gradient, nullptr);
        if (channelName != nullptr) {
            NString text(utf8FromRoman(channelName, std::strlen(channelName)), 4);
            item->SetAttributeForKey("ChannelName", text);
        }
        item->SetAttributeForKey("ChannelNo", static_cast<int>(channelNo));
    }
    catch (...) {
    }
    return item;
}

void qorColor_DeleteColorationItem(void** item)
{
    qorcolor::deleteHandle<NColorationItem>(item);
}

uint32_t qorColor_ChecksumColorationItem(void* item)
{
    if (item == nullptr)
        return 0;
    return guarded<uint32_t>(0, [&] { return itemOf(item)->Checksum(); });
}
