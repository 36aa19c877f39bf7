// qorVipsColorationFuzz.cpp (fuzz)
// Outside bytes as the channel map, resource section and ink names of a small image, through the
// channel-map builder of the coloration operations and qor_channelnames.
//
// Input: byte 0 picks bands (1 to 8) and interpretation; byte 1 is the length of the channel-map
// item that follows; then a 16-bit little-endian length and the resource section; the rest are
// ink names separated by zero bytes, whose bytes also serve as display records.

#include "QorChannelMap.h"
#include "QorOperations.h"

#include "psdResources.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const VipsInterpretation kTypes[] = {
    VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_B_W,  VIPS_INTERPRETATION_LAB,
    VIPS_INTERPRETATION_CMYK,      VIPS_INTERPRETATION_RGB,  VIPS_INTERPRETATION_sRGB,
    VIPS_INTERPRETATION_LABS,      VIPS_INTERPRETATION_GREY16,
};

const size_t kRecordSize = 14;

bool started()
{
    static const bool ready = vips_init("qorVipsColorationFuzz") == 0;
    return ready;
}

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    std::string take(size_t n)
    {
        n = std::min(n, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return bytes;
    }
    size_t byte() { return at < size ? data[at++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!started() || size < 2)
        return 0;
    Reader in{data, size};
    const size_t selector = in.byte();
    const int bands = int(selector % 8) + 1;
    const VipsInterpretation type = kTypes[(selector / 8) % 8];
    const std::string map = in.take(in.byte());
    const size_t low = in.byte();
    const size_t sectionLength = low | (in.byte() << 8);
    const std::string section = in.take(sectionLength);
    const std::string rest = in.take(size);

    std::vector<uint8_t> pixels(size_t(4 * 4 * bands), 0);
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 4, 4, bands,
                                                       VIPS_FORMAT_UCHAR);
    image->Type = type;
    if (!map.empty())
        vips_image_set_blob_copy(image, "photoshop-channel-map", map.data(), map.size());
    if (!section.empty())
        vips_image_set_blob_copy(image, "photoshop-resources-data", section.data(),
                                 section.size());

    const qorTypes::TChannelMap built = qor_channel_map(image);
    const int mode = qor_colour_mode(type);
    if (mode >= 0 && built.mode != mode)
        __builtin_trap();
    if (map.empty() && built.groups[qorTypes::TChannelMap::kAlpha] >> bands)
        __builtin_trap();

    std::vector<std::string> names;
    for (size_t start = 0; start <= rest.size() && names.size() < size_t(bands);) {
        const size_t end = std::min(rest.find('\0', start), rest.size());
        names.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    std::vector<uint8_t> records(pointers.size() * kRecordSize, 0);
    std::memcpy(records.data(), rest.data(), std::min(records.size(), rest.size()));

    VipsImage* out = vips_image_new();
    if (qor_channelnames(image, out, pointers.empty() ? nullptr : pointers.data(),
                         int(pointers.size()), records.empty() ? nullptr : records.data(),
                         int(pointers.size())) == 0 &&
        vips_image_get_typeof(out, "photoshop-resources-data")) {
        const void* block = nullptr;
        size_t length = 0;
        // What the operation stores is a well-formed section.
        if (vips_image_get_blob(out, "photoshop-resources-data", &block, &length) ||
            _psdGetRsrcSize(block, int32_t(length)) != int64_t(length))
            __builtin_trap();
    }
    g_object_unref(out);
    g_object_unref(image);
    vips_error_clear();
    return 0;
}
