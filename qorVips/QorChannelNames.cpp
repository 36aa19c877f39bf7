// QorChannelNames.cpp (qorVips)
// qor_channelnames: a copy of the input whose Photoshop resource section names the channels
// after the colour channels and gives their display colours.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "psdResources.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

const char* const kResources = "photoshop-resources-data";

const uint16_t kAlphaNames = 1006;
const uint16_t kDisplayInfo = 1007;
const uint16_t kThumbnail = 1036;
const uint16_t kUnicodeAlphaNames = 1045;

// One display record: six 16-bit fields (space, four components, opacity), kind and padding.
const size_t kDisplayRecordSize = 14;
const int kDisplayRecordShorts = 6;
const size_t kMaxNameLength = 255;

int _freeSection(void* section, void*)
{
    _psdFree(section);
    return 0;
}

// The resource section being built, freed unless handed to the image.
struct Section
{
    ~Section() { _psdFree(data); }
    void* data = nullptr;
    int64_t length = 0;
};

enum class Existing { None, Copied, NoMemory };

// A working copy of the output's section, cut to its well-formed start: blocks after a
// damaged one cannot be read, and neither could any added after them. Blocks of odd length
// get their padding byte. A section with no well-formed block leaves the copy empty.
Existing _copyExisting(VipsImage* out, Section& section)
{
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(out, kResources) ||
        vips_image_get_blob(out, kResources, &data, &length) || !data || length == 0)
        return Existing::None;
    Section whole;
    if (!_psdMalloc(&whole.data, int64_t(length)))
        return Existing::NoMemory;
    std::memcpy(whole.data, data, length);
    whole.length = int64_t(length);
    // Pads an old section's odd blocks; a damaged section is left as it is (result 1).
    if (_psdConvertRsrcV30ToV40(&whole.data, &whole.length) < 0)
        return Existing::NoMemory;
    const int64_t kept = _psdGetRsrcSize(
        whole.data, int32_t(std::min<int64_t>(whole.length, std::numeric_limits<int32_t>::max())));
    if (kept <= 0)
        return Existing::Copied;
    const int64_t padded = kept + (kept & 1);
    if (!_psdMalloc(&section.data, padded))
        return Existing::NoMemory;
    std::memcpy(section.data, whole.data, size_t(kept));
    if (kept & 1)
        static_cast<uint8_t*>(section.data)[kept] = 0;
    section.length = padded;
    return Existing::Copied;
}

// Pascal strings of the names of channels first .. count - 1, padded to an even length.
std::vector<uint8_t> _alphaNames(const char* const* names, int first, int count)
{
    std::vector<uint8_t> block;
    for (int i = first; i < count; ++i) {
        const char* name = names[i] ? names[i] : "";
        const size_t length = strnlen(name, kMaxNameLength);
        block.push_back(uint8_t(length));
        block.insert(block.end(), name, name + length);
    }
    if (block.size() % 2)
        block.push_back(0);
    return block;
}

// Display records of channels first .. count - 1 with their 16-bit fields big-endian.
std::vector<uint8_t> _displayInfo(const uint8_t* records, int first, int count)
{
    std::vector<uint8_t> block;
    for (int i = first; i < count; ++i) {
        const uint8_t* record = records + size_t(i) * kDisplayRecordSize;
        for (int k = 0; k < kDisplayRecordShorts; ++k) {
            uint16_t value;
            std::memcpy(&value, record + 2 * k, sizeof value);
            block.push_back(uint8_t(value >> 8));
            block.push_back(uint8_t(value & 0xFF));
        }
        block.insert(block.end(), record + 2 * kDisplayRecordShorts, record + kDisplayRecordSize);
    }
    return block;
}

bool _add(Section& section, uint16_t id, const std::vector<uint8_t>& block)
{
    if (block.empty())
        return true;
    return _psdAddToRsrcPtr(&section.data, &section.length, PSD_RSRC_8BIM, id, block.data(),
                            int64_t(block.size())) == 0;
}

} // namespace

int qor_channelnames(VipsImage* in, VipsImage* out, void* inknames, int nNames, void* inkcolors,
                     int nColors)
{
    if (!in || !out) {
        vips_error("qor_channelnames", "%s", "no image");
        return -1;
    }
    if (im_copy(in, out))
        return -1;
    // Channels after the colour channels are named.
    const int first = qor_colour_channels(in->Type);

    Section section;
    const Existing copied = _copyExisting(out, section);
    if (copied == Existing::NoMemory) {
        vips_error("qor_channelnames", "%s", "resource section not written");
        return -1;
    }
    const bool existing = copied == Existing::Copied;
    if (existing) {
        if (inknames) {
            _psdDeleteFromRsrcPtr(&section.data, &section.length, PSD_RSRC_8BIM, kAlphaNames);
            _psdDeleteFromRsrcPtr(&section.data, &section.length, PSD_RSRC_8BIM,
                                  kUnicodeAlphaNames);
        }
        _psdDeleteFromRsrcPtr(&section.data, &section.length, PSD_RSRC_8BIM, kThumbnail);
        if (inkcolors)
            _psdDeleteFromRsrcPtr(&section.data, &section.length, PSD_RSRC_8BIM, kDisplayInfo);
    }
    bool added = true;
    if (inknames && nNames != 0)
        added = _add(section, kAlphaNames,
                     _alphaNames(static_cast<const char* const*>(inknames), first, nNames));
    if (added && inkcolors && nColors != 0)
        added = _add(section, kDisplayInfo,
                     _displayInfo(static_cast<const uint8_t*>(inkcolors), first, nColors));
    if (!added) {
        vips_error("qor_channelnames", "%s", "resource section not written");
        return -1;
    }
    if (!section.data || section.length <= 0) {
        // Every resource of the old section was deleted.
        if (existing)
            vips_image_remove(out, kResources);
        return 0;
    }
    vips_image_set_blob(out, kResources, _freeSection, section.data, size_t(section.length));
    section.data = nullptr;
    return 0;
}
