// ULayoutItemFillerCLR.cpp (qorOlderLayer)

#include "ULayoutItemFillerCLR.h"

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorationItem.h"
#include "CLayoutElement.h"
#include "CLayoutGradientItem.h"
#include "CStPrefColorSettings.h"
#include "LayoutFillerSupport.h"

#include "CFStringGetIntValue.h"

#include <cstring>
#include <string>

namespace
{

using layoutfill::isKey;

// An item with this method counts as inactive: countActive skips it, "Active" reads as false for
// it, and storing false to "Active" sets it.
const short kMethodDisable = 1;
// Items with this method are shown through an image file path, so fillColor and fillGradient hand
// over the path and never reach the colour or gradient.
const short kMethodTexture = 6;
const short kBadParameter = -50;
const char kItemPrefix[] = "ITM_";
const unsigned char kColorLibString = 19;
// Item profile names are read into 64 bytes.
const long kItemProfileSize = 64;

// Field items take Pascal strings, so the text is converted first; the 256 bytes hold a length
// byte and up to 255 characters.
void setText(CLayoutFieldItem* item, const std::string& text)
{
    unsigned char pascal[256];
    layoutfill::toPascal(text, pascal);
    item->SetFieldAsString(pascal);
}

// ---- Whole coloration -------------------------------------------------------------------------

const char* const kLocations_g[] = {"Embedded", "Local", "Remote"};

struct SpaceName
{
    short space;
    const char* name;
};

// A space without an entry here, such as 1, gives an empty "ColorSpace" text.
const SpaceName kSpaces_g[] = {{0, "RGB"}, {2, "CMYK"}, {3, "LAB"}};

// Items whose method is not Disable, from item first on; -50 when the list cannot be locked.
short countActive(CColoration* coloration, int first, uint32_t* count)
{
    *count = 0;
    const int n = coloration->CountItems();
    // Returns before the lock, so a list too short to hold item first counts as zero active items
    // and not as an error.
    if (n <= first)
        return 0;
    char* items = coloration->Lock();
    if (!items)
        return kBadParameter;
    // The locked block is read as a packed array of item pointers, each copied out by memcpy so
    // that no alignment is assumed. A null entry is skipped. The loop has no early exit, which
    // keeps Lock and Unlock paired.
    for (int i = first; i < n; ++i) {
        CColorationItem* item = nullptr;
        std::memcpy(&item, items + size_t(i) * sizeof item, sizeof item);
        if (item && item->GetChannelMethod() != kMethodDisable)
            ++*count;
    }
    coloration->Unlock();
    return 0;
}

// The coloration's own profile name, or, when that is empty, the one the colour preferences
// resolve for its colour space.
std::string profileName(CColoration* coloration)
{
    char name[256] = {};
    coloration->GetColorProfileName(name, sizeof name);
    if (name[0] == 0) {
        char empty[1] = {0};
        CStPrefColorSettings::ResolveProfileNames(empty, coloration->GetColorSpace(), name,
                                                  sizeof name);
    }
    // Ends the text within the buffer whichever of the two calls wrote it, since the conversion to
    // std::string reads up to a zero byte.
    name[sizeof name - 1] = 0;
    return name;
}

// Copies one field of the whole coloration into the layout item. An unknown key leaves the item
// untouched and still returns 0; the only error passed on is a failed lock while counting active
// items.
short fillColoration(CLayoutFieldItem* item, const unsigned char* key, CColoration* coloration)
{
    unsigned char text[256] = {};
    if (isKey(key, "Name")) {
        coloration->GetName(text);
        item->SetFieldAsString(text);
    } else if (isKey(key, "Comments")) {
        coloration->GetComments(text);
        item->SetFieldAsString(text);
    } else if (isKey(key, "Location")) {
        const long location = coloration->GetLocation();
        // The range check guards the table index; a location outside 0 to 2 becomes an empty text.
        setText(item, location >= 0 && location <= 2 ? kLocations_g[location] : "");
    } else if (isKey(key, "CountItems")) {
        item->SetFieldAsULong(static_cast<uint32_t>(coloration->CountItems()));
    } else if (isKey(key, "CountNoBackgItems")) {
        item->SetFieldAsULong(static_cast<uint32_t>(coloration->CountItems() - 1));
    } else if (isKey(key, "CountActiveItems") || isKey(key, "CountActiveNoBackgItems")) {
        uint32_t count = 0;
        // The NoBackg key starts at item 1 and so leaves out item 0. With methods 6, 1, 6
        // "CountActiveItems" gives 2 and "CountActiveNoBackgItems" gives 1. On an error the item
        // keeps its old value.
        if (short r = countActive(coloration, isKey(key, "CountActiveItems") ? 0 : 1, &count))
            return r;
        item->SetFieldAsULong(count);
    } else if (isKey(key, "ColorSpace")) {
        const char* name = "";
        for (const SpaceName& s : kSpaces_g)
            if (s.space == coloration->GetColorSpace())
                name = s.name;
        setText(item, name);
    } else if (isKey(key, "ColorProfile")) {
        setText(item, profileName(coloration));
    }
    return 0;
}

// The reverse of fillColoration, for the name and the comments only; the other keys it can show
// are ignored here and return 0.
short storeColoration(CLayoutFieldItem* item, const unsigned char* key, CColoration* coloration)
{
    unsigned char text[256] = {};
    if (isKey(key, "Name")) {
        item->GetFieldAsString(text);
        coloration->SetName(text);
    } else if (isKey(key, "Comments")) {
        item->GetFieldAsString(text);
        coloration->SetComments(text);
    }
    return 0;
}

// ---- One item ---------------------------------------------------------------------------------

bool isSwatch(CLayoutFieldItem* item)
{
    return item->GetClassID() == kLayoutFilterColorItemID;
}

bool isGradient(CLayoutFieldItem* item)
{
    return item->GetClassID() == kLayoutGradientItemID;
}

// The path of the channel's image, emptied on an error so that nothing a failed call may have
// written is passed on.
std::string imageFile(CColorationItem* channel)
{
    std::string path;
    if (channel->GetImageFile(&path) != 0)
        path.clear();
    return path;
}

// Needs an item that passed isSwatch, because the cast below is unchecked. withOpacity is true for
// the key "Color" and false for "FullColor", and picks which of the channel's two colour getters
// is used.
void fillColor(CLayoutFieldItem* item, CColorationItem* channel, CColoration* coloration,
               bool withOpacity)
{
    auto* swatch = static_cast<CLayoutFilterColorItem*>(item);
    if (channel->GetChannelMethod() == kMethodTexture) {
        swatch->SetFilePath(imageFile(channel));
        return;
    }
    unsigned char colour[4] = {};
    if (withOpacity)
        channel->GetChannelColorOpacityPart(colour);
    else
        channel->GetChannelColor(colour);
    // One byte longer than the size given to the getter and zeroed, so the name stays terminated
    // even if all 64 bytes are filled.
    char profile[kItemProfileSize + 1] = {};
    channel->GetChannelColorProfile(profile, kItemProfileSize);
    // The extension data may be absent; the swatch then gets null for both the profile and the
    // proofing information.
    CColorationEXT* ext = coloration->GetDataEXT();
    const auto kind = static_cast<unsigned char>(channel->GetChannelColorSpace());
    swatch->SetFieldAsFilterColor(colour, kind, profile, ext ? ext->GetProfileInfo() : nullptr,
                                  ext ? ext->GetProofingInfo() : nullptr);
}

// The gradient counterpart of fillColor, for items that passed isGradient. A channel without a
// gradient leaves the item as it was.
void fillGradient(CLayoutFieldItem* item, CColorationItem* channel, bool withOpacity)
{
    auto* ramp = static_cast<CLayoutGradientItem*>(item);
    if (channel->GetChannelMethod() == kMethodTexture) {
        ramp->SetFilePath(imageFile(channel));
        return;
    }
    qorTypes::TGradient* gradient = withOpacity ? channel->GetChannelGradientOpacityPart()
                                                : channel->GetChannelGradient();
    if (gradient)
        ramp->SetFieldAsGradient(gradient,
                                 static_cast<unsigned char>(channel->GetChannelColorSpace()),
                                 nullptr, nullptr, nullptr);
}

// The item's colour-library field of that name as a string, when it has one.
void fillColorLibText(CLayoutFieldItem* item, CColorationItem* channel, const char* name)
{
    unsigned char field[256];
    layoutfill::toPascal(name, field);
    unsigned int length = 0;
    const char* data = channel->GetColorLibFieldDataAddr(field, &length, nullptr);
    // Besides the missing field, this rules out a length of 0, for which length - 1 below would
    // wrap to a huge unsigned value.
    if (!data || length == 0)
        return;
    unsigned char text[256] = {};
    // The stored data is a Pascal string whose length byte may claim more than the field holds, so
    // the count is cut to the bytes that follow it. With length 5 and a first byte of 9, n is 4.
    // It can't exceed 255, so it fits text.
    const unsigned int n = std::min<unsigned int>(static_cast<unsigned char>(data[0]),
                                                  length - 1);
    text[0] = static_cast<unsigned char>(n);
    std::memcpy(text + 1, data + 1, n);
    item->SetFieldAsString(text);
}

short storeColorLibText(CLayoutFieldItem* item, CColorationItem* channel, const char* name)
{
    unsigned char field[256], text[256] = {};
    layoutfill::toPascal(name, field);
    item->GetFieldAsString(text);
    // The size counts the length byte too: "Red" is stored as 4 bytes, the layout fillColorLibText
    // reads back.
    return channel->SetColorLibFieldData(reinterpret_cast<char*>(text), text[0] + 1L, field,
                                         kColorLibString);
}

// Copies one field of one item into the layout item; key is the bare field name, with the prefix
// and number already removed by readKey. A colour or gradient key on an item of another class does
// nothing, which keeps the casts in fillColor and fillGradient valid.
short fillItem(CLayoutFieldItem* item, const unsigned char* key, int index,
               CColorationItem* channel, CColoration* coloration)
{
    unsigned char text[256] = {};
    if (isKey(key, "Index")) {
        item->SetFieldAsLong(index);
    } else if (isKey(key, "Color") || isKey(key, "FullColor")) {
        if (isSwatch(item))
            fillColor(item, channel, coloration, isKey(key, "Color"));
    } else if (isKey(key, "Gradient") || isKey(key, "FullGradient")) {
        if (isGradient(item))
            fillGradient(item, channel, isKey(key, "Gradient"));
    } else if (isKey(key, "ChannelName")) {
        channel->GetChannelName(text);
        item->SetFieldAsString(text);
    } else if (isKey(key, "ChannelNo")) {
        item->SetFieldAsShort(channel->GetChannelNo());
    } else if (isKey(key, "ColorName")) {
        fillColorLibText(item, channel, "Name");
    } else if (isKey(key, "ColorCode")) {
        fillColorLibText(item, channel, "Code");
    } else if (isKey(key, "Active")) {
        item->SetFieldAsBoolean(channel->GetChannelMethod() != kMethodDisable);
    } else if (isKey(key, "Opacity")) {
        item->SetFieldAsShort(channel->GetOpacity());
    } else if (isKey(key, "Method")) {
        item->SetFieldAsShort(channel->GetChannelMethod());
    } else if (isKey(key, "Comments")) {
        char comments[256] = {};
        channel->GetComments(comments, sizeof comments);
        comments[sizeof comments - 1] = 0;
        setText(item, comments);
    }
    return 0;
}

void storeColor(CLayoutFieldItem* item, CColorationItem* channel, bool opaque)
{
    unsigned char colour[4] = {};
    // Starts as the channel's present space, so a defined value is passed on even if the call
    // below leaves it unwritten.
    unsigned char space = static_cast<unsigned char>(channel->GetChannelColorSpace());
    static_cast<CLayoutFilterColorItem*>(item)->GetFieldAsFilterColor(colour, &space, nullptr,
                                                                      0);
    channel->SetChannelColor(colour, space, nullptr, 1);
    // Storing through "Color" also makes the item fully opaque, while "FullColor" leaves its
    // opacity alone. storeGradient does the same for "Gradient" and "FullGradient".
    if (opaque)
        channel->SetOpacity(255);
}

void storeGradient(CLayoutFieldItem* item, CColorationItem* channel, bool opaque)
{
    qorTypes::TGradient gradient{};
    unsigned char space = static_cast<unsigned char>(channel->GetChannelColorSpace());
    static_cast<CLayoutGradientItem*>(item)->GetFieldAsGradient(&gradient, &space, nullptr, 0);
    channel->SetChannelGradient(&gradient, space, nullptr, 1);
    if (opaque)
        channel->SetOpacity(255);
}

// The reverse of fillItem. "Index" and "Comments" can be shown but not stored, so they fall
// through and return 0. Only the two colour-library fields can return an error.
short storeItem(CLayoutFieldItem* item, const unsigned char* key, CColorationItem* channel)
{
    unsigned char text[256] = {};
    if (isKey(key, "Color") || isKey(key, "FullColor")) {
        if (isSwatch(item))
            storeColor(item, channel, isKey(key, "Color"));
    } else if (isKey(key, "Gradient") || isKey(key, "FullGradient")) {
        if (isGradient(item))
            storeGradient(item, channel, isKey(key, "Gradient"));
    } else if (isKey(key, "ChannelName")) {
        item->GetFieldAsString(text);
        channel->SetChannelName(text);
    } else if (isKey(key, "ChannelNo")) {
        channel->SetChannelNo(item->GetFieldAsShort());
    } else if (isKey(key, "ColorName")) {
        return storeColorLibText(item, channel, "Name");
    } else if (isKey(key, "ColorCode")) {
        return storeColorLibText(item, channel, "Code");
    } else if (isKey(key, "Active")) {
        // Only false acts. True leaves the method as it is, as a boolean can't say which method to
        // use; a disabled item gets another one through "Method".
        if (!item->GetFieldAsBoolean())
            channel->SetChannelMethod(kMethodDisable);
    } else if (isKey(key, "Opacity")) {
        channel->SetOpacity(item->GetFieldAsShort());
    } else if (isKey(key, "Method")) {
        channel->SetChannelMethod(item->GetFieldAsShort());
    }
    return 0;
}

// What a key names: a field of the whole coloration, or "ITM_n_field", one field of item n.
struct ItemKey
{
    bool whole = false;
    unsigned char field[256];
    int index = -1;
    CColorationItem* channel = nullptr;
};

// Reads the key; false when it names an item that is missing.
bool readKey(const unsigned char* key, CColoration* coloration, ItemKey* out)
{
    // Works on a copy because the two calls below strip the key in place and the caller's key is
    // const. Length byte and characters together are at most 256 bytes, the size of field.
    std::memcpy(out->field, key, key[0] + 1u);
    // A nonzero result means the prefix is absent. The copy is then unchanged and the key names a
    // field of the whole coloration.
    if (ULayoutItemFillerCLR::FieldSet(out->field, true) != 0) {
        out->whole = true;
        return true;
    }
    // Must follow the FieldSet call, which has removed the prefix. "ITM_2_Color" is "2_Color" by
    // now; this yields index 2 and leaves "Color" in field. A key without a second underscore
    // gives -1, hence no channel and a false result.
    out->index = ULayoutItemFillerCLR::FieldIndex(out->field, true);
    out->channel = out->index >= 0 ? coloration->ItemAt(out->index) : nullptr;
    return out->channel != nullptr;
}

} // namespace

// Tests a Pascal key for the item prefix: 0 when present, -1 for a null, shorter or different key.
// With strip the prefix is cut out in place, so the buffer must be writable; a key that doesn't
// match is never changed.
short ULayoutItemFillerCLR::FieldSet(unsigned char* key, bool strip)
{
    const size_t n = sizeof kItemPrefix - 1;
    if (!key || key[0] < n || std::memcmp(key + 1, kItemPrefix, n) != 0)
        return -1;
    if (strip) {
        // The source and target overlap, which memmove allows and memcpy doesn't.
        std::memmove(key + 1, key + 1 + n, key[0] - n);
        key[0] = static_cast<unsigned char>(key[0] - n);
    }
    return 0;
}

// Reads the number before the first underscore of a key whose prefix is already gone, or returns
// -1 for a null or empty key or one without an underscore. Later underscores stay part of the
// field name.
int ULayoutItemFillerCLR::FieldIndex(unsigned char* key, bool strip)
{
    if (!key || key[0] == 0)
        return -1;
    const char* text = reinterpret_cast<const char*>(key + 1);
    const void* mark = std::memchr(text, '_', key[0]);
    if (!mark)
        return -1;
    const size_t at = static_cast<size_t>(static_cast<const char*>(mark) - text);
    const int index = CFStringGetIntValue(text, at);
    if (strip) {
        // Drops the digits and the underscore: for "2_Color", length 7 and at 1, rest is 5 and
        // "Color" moves to the front.
        const size_t rest = key[0] - at - 1;
        std::memmove(key + 1, key + 2 + at, rest);
        key[0] = static_cast<unsigned char>(rest);
    }
    return index;
}

// Carries data from the coloration to the layout item. readKey splits the key, then the call goes
// to fillColoration or fillItem. A null argument or a key for a missing item returns 0 with the
// item untouched, so 0 doesn't prove that anything was filled.
short ULayoutItemFillerCLR::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                           CColoration* coloration)
{
    ItemKey k;
    if (!item || !key || !coloration || !readKey(key, coloration, &k))
        return 0;
    if (k.whole)
        return fillColoration(item, key, coloration);
    return fillItem(item, k.field, k.index, k.channel, coloration);
}

// The opposite direction, from the layout item into the coloration, with the same key handling and
// the same silent 0 when there is nothing to address.
short ULayoutItemFillerCLR::FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                                         CColoration* coloration)
{
    ItemKey k;
    if (!item || !key || !coloration || !readKey(key, coloration, &k))
        return 0;
    if (k.whole)
        return storeColoration(item, key, coloration);
    return storeItem(item, k.field, k.channel);
}
