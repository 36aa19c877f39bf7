// CVntClrSpace.cpp (vantelCMM)

#include "CVntClrSpace.h"

#include "VntValueTables.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Builds colour spaces from workflow text and converts stored pixels to and from the internal
// scale of 0 to 8191. parseClrSpace fills a plain space through SetData, then copies it into the
// 8, 16 or 32-bit subclass, whose constructor fixes the format and pixel size. ConvertPixel reads
// a whole pixel and writes its values in the order of the space's channels, not by channel id,
// while RevertChannelPixel stores a single channel.
struct StandardKind
{
    const char* name;
    vntColorspace kind;
    int ids[4];
    int count;
};

const StandardKind kKinds[] = {
    {"RGB", vntCsRGB, {15, 16, 17}, 3},
    {"CMYK", vntCsCMYK, {18, 19, 20, 21}, 4},
    {"LAB", vntCsLAB, {27, 28, 29}, 3},
    {"HSB", vntCsHSB, {22, 23, 24}, 3},
    {"HSL", vntCsHSL, {22, 25, 26}, 3},
};

const StandardKind* _standardKind(vntColorspace kind)
{
    for (const StandardKind& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

int _clampValue(int v) { return v < 0 ? 0 : (v > kVntMaxValue ? kVntMaxValue : v); }

} // namespace

CVntClrSpace::CVntClrSpace() : kind(vntCsNone), nChannels(0), format(vntFmtNone), pixelSize(0) {}

CVntClrSpace::CVntClrSpace(const CVntClrSpace& other) : CVntClrSpace()
{
    *this = other;
}

// Only a list hands over its channels. For a standard kind SetData rebuilds them from the kind, so
// the copies carry ids but no names.
CVntClrSpace& CVntClrSpace::operator=(const CVntClrSpace& other)
{
    if (this != &other)
        SetData(other.kind, other.format, other.nChannels,
                other.kind == vntCsList ? other.channels : nullptr);
    return *this;
}

// Without a format this is 0, which makes the pixel size 0 too.
int CVntClrSpace::GetNChannelBits() const
{
    switch (format) {
    case vntFmt16: return 16;
    case vntFmt8: return 8;
    case vntFmt32: return 32;
    default: return 0;
    }
}

// A 32-bit channel stores the internal scale unchanged, so its top value is 8191 and not the limit
// of the integer type.
int CVntClrSpace::GetChannelMaxValue() const
{
    switch (format) {
    case vntFmt16: return 65535;
    case vntFmt8: return 255;
    case vntFmt32: return kVntMaxValue;
    default: return 0;
    }
}

int CVntClrSpace::GetChannelSize() const { return GetNChannelBits() / 8; }

// The pixel size depends on the format and has to be recomputed with it.
int CVntClrSpace::SetFormat(vntFormat newFormat)
{
    format = newFormat;
    pixelSize = nChannels * GetNChannelBits() / 8;
    return 0;
}

// A given channel array takes precedence over the kind's own ids. Without one, a standard kind
// replaces the count by its own, which is why parseClrSpace can pass 0 for RGB and still get 3
// channels.
void CVntClrSpace::SetData(vntColorspace kind_, vntFormat format_, int count,
                           const CVntChannel* source)
{
    kind = kind_;
    format = format_;
    // The channel array holds 39 entries, so a larger count is cut and a negative one becomes 0.
    nChannels = count < 0 ? 0 : (count > kVntPixelChannels ? kVntPixelChannels : count);
    if (source) {
        for (int i = 0; i < nChannels; ++i)
            channels[i] = source[i];
    } else if (const StandardKind* standard = _standardKind(kind)) {
        nChannels = standard->count;
        for (int i = 0; i < nChannels; ++i)
            channels[i] = CVntChannel(standard->ids[i]);
    }
    pixelSize = nChannels * GetNChannelBits() / 8;
}

// The top 13 bits of a 16-bit value are kept: 65535 >> 3 is 8191. memcpy is used because stored
// pixels need not be aligned for their type. 32-bit values pass through unclamped here, and
// without a format the values are left untouched.
void CVntClrSpace::ConvertPixel(const void* stored, int* values) const
{
    const int size = GetChannelSize();
    const unsigned char* bytes = static_cast<const unsigned char*>(stored);
    for (int i = 0; i < nChannels; ++i, bytes += size) {
        if (format == vntFmt16) {
            uint16_t v;
            memcpy(&v, bytes, 2);
            values[i] = v >> 3;
        } else if (format == vntFmt8) {
            values[i] = g_byte2int[*bytes];
        } else if (format == vntFmt32) {
            int32_t v;
            memcpy(&v, bytes, 4);
            values[i] = v;
        }
    }
}

void CVntClrSpace::RevertChannelPixel(int value, void* stored) const
{
    // Clamping comes first because the value indexes g_int2word, and because 8191 >> 5 is exactly
    // 255, the largest value a byte holds.
    value = _clampValue(value);
    if (format == vntFmt16) {
        const uint16_t v = g_int2word[value];
        memcpy(stored, &v, 2);
    } else if (format == vntFmt8) {
        *static_cast<unsigned char*>(stored) = static_cast<unsigned char>(value >> 5);
    } else if (format == vntFmt32) {
        const int32_t v = value;
        memcpy(stored, &v, 4);
    }
}

// Compacts the array in place and keeps the order. The write index never runs ahead of the read
// index, so no channel is overwritten before it has been checked. The pixel size shrinks with the
// count.
void CVntClrSpace::DropUnknownChannels()
{
    int kept = 0;
    for (int i = 0; i < nChannels; ++i)
        if (channels[i].id >= 0 && channels[i].id < kVntPixelChannels)
            channels[kept++] = channels[i];
    nChannels = kept;
    pixelSize = nChannels * GetChannelSize();
}

// The temporary channel has both keys at 0, so a channel with other keys is not found by its id.
int CVntClrSpace::FindColorPosition(int id) const
{
    return FindColorPosition(CVntChannel(id));
}

// Searches from the end, so the last of several equal channels wins: in "C,M,C" cyan is at
// position 2.
int CVntClrSpace::FindColorPosition(const CVntChannel& channel) const
{
    for (int i = nChannels - 1; i >= 0; --i)
        if (channels[i] == channel)
            return i;
    return -1;
}

// A position out of range gives -1, the same id an unrecognised channel has.
int CVntClrSpace::GetId(int position) const
{
    return position >= 0 && position < nChannels ? channels[position].id : -1;
}

CVntChannel CVntClrSpace::GetChannel(int position) const
{
    return position >= 0 && position < nChannels ? channels[position] : CVntChannel();
}

CVntClrSpace* CVntClrSpace::parseClrSpace(const char* text, const char* bitsText)
{
    // Compared as a long: a text beyond the int range must not wrap onto 16 or 32.
    const long bits = bitsText ? strtol(bitsText, nullptr, 10) : 8;
    // Any depth other than 16 or 32, including text that is not a number, falls back to 8 bits.
    const vntFormat format = bits == 16 ? vntFmt16 : (bits == 32 ? vntFmt32 : vntFmt8);
    CVntClrSpace space;
    // A null text is parsed like an empty one.
    const char* safeText = text ? text : "";
    bool standard = false;
    // The standard names are tried before the list, ignoring case, and must match the whole text.
    for (const StandardKind& k : kKinds) {
        if (strcasecmp(safeText, k.name) == 0) {
            space.SetData(k.kind, format, 0, nullptr);
            standard = true;
            break;
        }
    }
    if (!standard) {
        CVntChannel list[kVntPixelChannels];
        int count = 0;
        bool tooMany = false;
        // strchr leaves item on the comma and the loop's increment steps past it, so for "C,M" the
        // second round starts at "M".
        for (const char* item = safeText;; ++item) {
            // Tested before the store: 39 items fit, and a 40th ends the loop before anything is
            // written past the array.
            if (count == kVntPixelChannels) {
                tooMany = true;
                break;
            }
            list[count++] = CVntChannel::parseChannelByChars(item);
            item = strchr(item, ',');
            if (!item)
                break;
        }
        // A list longer than the working pixel makes no usable space.
        if (tooMany)
            space.SetData(vntCsNone, format, 0, nullptr);
        else
            space.SetData(vntCsList, format, count, list);
    }
    switch (format) {
    case vntFmt16: return new CVntClrSpace16(space);
    case vntFmt32: return new CVntClrSpace32(space);
    default: return new CVntClrSpace8(space);
    }
}

// The base copy has sized the pixel for the source's format, so both fields are set again: a
// 16-bit RGB space goes from 6 bytes a pixel to 3.
CVntClrSpace8::CVntClrSpace8(const CVntClrSpace& space) : CVntClrSpace(space)
{
    format = vntFmt8;
    pixelSize = nChannels;
}

void CVntClrSpace8::ConvertPixel(const void* stored, int* values) const
{
    const unsigned char* bytes = static_cast<const unsigned char*>(stored);
    for (int i = 0; i < nChannels; ++i)
        values[i] = g_byte2int[bytes[i]];
}

void CVntClrSpace8::RevertChannelPixel(int value, void* stored) const
{
    *static_cast<unsigned char*>(stored) = static_cast<unsigned char>(_clampValue(value) >> 5);
}

// Sets the size again at two bytes a channel, whatever format the source space had.
CVntClrSpace16::CVntClrSpace16(const CVntClrSpace& space) : CVntClrSpace(space)
{
    format = vntFmt16;
    pixelSize = nChannels * 2;
}

void CVntClrSpace16::ConvertPixel(const void* stored, int* values) const
{
    const unsigned char* bytes = static_cast<const unsigned char*>(stored);
    for (int i = 0; i < nChannels; ++i) {
        uint16_t v;
        // Copied bytewise, since the pixel may start at an odd address.
        memcpy(&v, bytes + 2 * i, 2);
        values[i] = v >> 3;
    }
}

void CVntClrSpace16::RevertChannelPixel(int value, void* stored) const
{
    // The table has to be indexed with a clamped value; the result is stored in the machine's byte
    // order.
    const uint16_t v = g_int2word[_clampValue(value)];
    memcpy(stored, &v, 2);
}

// Sets the size again at four bytes a channel, whatever format the source space had.
CVntClrSpace32::CVntClrSpace32(const CVntClrSpace& space) : CVntClrSpace(space)
{
    format = vntFmt32;
    pixelSize = nChannels * 4;
}

// Values outside the internal scale are clamped here, before any cache lookup.
void CVntClrSpace32::ConvertPixel(const void* stored, int* values) const
{
    const unsigned char* bytes = static_cast<const unsigned char*>(stored);
    for (int i = 0; i < nChannels; ++i) {
        int32_t v;
        memcpy(&v, bytes + 4 * i, 4);
        values[i] = _clampValue(v);
    }
}

// What is stored is the internal value itself, limited to 0 to 8191, so reading it back gives the
// same number.
void CVntClrSpace32::RevertChannelPixel(int value, void* stored) const
{
    const int32_t v = _clampValue(value);
    memcpy(stored, &v, 4);
}
