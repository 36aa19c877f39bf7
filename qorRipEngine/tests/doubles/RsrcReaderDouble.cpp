// RsrcReaderDouble.cpp (qorRipEngine tests)

#include "RsrcReaderDouble.h"

#include <vips/vips.h>

#include <cstdlib>
#include <cstring>

namespace RsrcReaderDouble
{
namespace
{

// What the opaque reader handle points to. The image is borrowed, so it must outlive the reader.
struct Reader
{
    VipsImage* image;
};

std::string itemOf(Resource resource)
{
    // The enum value forms the item name, so kThumbnail, the fifth entry, is stored as
    // "qor-test-resource-4". Storing, reading and removing all use this name and therefore agree.
    return "qor-test-resource-" + std::to_string(int(resource));
}

VipsImage* imageOf(void* reader)
{
    return static_cast<Reader*>(reader)->image;
}

int serve(void* reader, Resource resource, unsigned long* size, void* buffer)
{
    std::string bytes;
    // A missing payload is reported before the buffer is looked at, so even a size query gives -1.
    if (!get(imageOf(reader), resource, bytes))
        return -1;
    if (!buffer) {
        *size = bytes.size();
        return 0;
    }
    // With a 10-byte payload, a size of 8 gives -108 and nothing is copied. Neither this path nor
    // a successful copy changes *size.
    if (*size < bytes.size())
        return -108;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return 0;
}

void* init(VipsImage* image)
{
    // Raised here and lowered by dispose, so the count shows whether the code under test gave its
    // readers back.
    ++calls().readers;
    return new Reader{image};
}

void dispose(void* reader)
{
    // Disposing of null leaves the count alone.
    if (!reader)
        return;
    --calls().readers;
    delete static_cast<Reader*>(reader);
}

int getColorations(void* reader, short index, unsigned long* size, void* buffer,
                   const void* channelMap, unsigned long channelMapSize,
                   const void* channelNames, unsigned long channelNamesSize, const char* name)
{
    // Arguments are recorded before the payload is looked up, so they can be checked even when the
    // answer is -1.
    calls().index = index;
    calls().name = name ? name : "";
    // A length that comes without its pointer is recorded as 0.
    calls().channelMapSize = channelMap ? channelMapSize : 0;
    calls().channelNamesSize = channelNames ? channelNamesSize : 0;
    return serve(reader, kColorations, size, buffer);
}

int getColorationsHndl(void* reader, short index, void** handle, const char* name, int flag)
{
    calls().index = index;
    calls().name = name ? name : "";
    calls().flag = flag;
    // The payload is fetched only to learn whether it exists. The handle becomes a one-byte malloc
    // block without content, to be released with free; it is not written when the payload is
    // missing.
    std::string bytes;
    if (!get(imageOf(reader), kColorations, bytes))
        return -1;
    *handle = std::malloc(1);
    return 0;
}

int getColorationsInfo(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kColorationsInfo, size, buffer);
}

int getChannelNames(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kChannelNames, size, buffer);
}

int getChannelColors(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kChannelColors, size, buffer);
}

int getThumbnail(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kThumbnail, size, buffer);
}

int getVirtualVision(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kVirtualVision, size, buffer);
}

int getVirtualVisionHndl(void* reader, void** model, int* kind)
{
    // Presence alone decides here as well: the model is a one-byte malloc block, not the stored
    // bytes.
    std::string bytes;
    if (!get(imageOf(reader), kVirtualVision, bytes))
        return -1;
    *model = std::malloc(1);
    *kind = 2;
    return 0;
}

int getVirtualPanelInfo(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kPanelInfo, size, buffer);
}

// Legacy panels become a model of the given size and resolution.
int updateVirtualPanelInfo(void* reader, int width, int height, double resolution, int* changed)
{
    calls().width = width;
    calls().height = height;
    calls().resolution = resolution;
    *changed = 0;
    std::string legacy;
    // Without legacy panels the call still succeeds and reports no change.
    if (!get(imageOf(reader), kLegacyPanels, legacy))
        return 0;
    // Taking the legacy item off makes the conversion happen once: a second call on the same image
    // finds nothing and leaves *changed at 0.
    remove(imageOf(reader), kLegacyPanels);
    // Only the width goes into the model text; height and resolution can be checked through
    // calls().
    put(imageOf(reader), kVirtualVision,
        "<VirtualVisionModel width=\"" + std::to_string(width) + "\"/>");
    *changed = 1;
    return 0;
}

// Points inside panel 0 map to twice their coordinates; other panels miss.
int calculateVirtualTexturePt(void* reader, int panel, long x, long y, long* tx, long* ty,
                              double scale)
{
    // The scale is recorded but not applied: (10, 7) gives (20, 14) at any scale. The outputs are
    // written for other panels too, so the return value alone tells a miss.
    calls().panel = panel;
    calls().scale = scale;
    *tx = 2 * x;
    *ty = 2 * y;
    return panel == 0 ? 0 : -1;
}

int getVRapResource(void* reader, unsigned long* size, void* buffer)
{
    return serve(reader, kRapport, size, buffer);
}

int setVRapResource(void* reader, unsigned long size, const void* record)
{
    // A record of any other length is refused, and the image keeps the one it had.
    if (size != 520)
        return -1;
    // The explicit length keeps zero bytes inside the record from cutting it short.
    put(imageOf(reader), kRapport, std::string(static_cast<const char*>(record), size));
    return 0;
}

QorRsrcReader makeReader()
{
    QorRsrcReader fns;
    fns.init = init;
    fns.dispose = dispose;
    fns.getColorations = getColorations;
    fns.getColorationsHndl = getColorationsHndl;
    fns.getColorationsInfo = getColorationsInfo;
    fns.getChannelNames = getChannelNames;
    fns.getChannelColors = getChannelColors;
    fns.getThumbnail = getThumbnail;
    fns.getVirtualVision = getVirtualVision;
    fns.getVirtualVisionHndl = getVirtualVisionHndl;
    fns.getVirtualPanelInfo = getVirtualPanelInfo;
    fns.updateVirtualPanelInfo = updateVirtualPanelInfo;
    fns.calculateVirtualTexturePt = calculateVirtualTexturePt;
    fns.getVRapResource = getVRapResource;
    fns.setVRapResource = setVRapResource;
    return fns;
}

// Has static storage, so the address that Installed hands to the layer stays good for the whole
// scope.
const QorRsrcReader gReader = makeReader();

} // namespace

void put(VipsImage* image, Resource resource, const std::string& bytes)
{
    // libvips makes its own copy, so the caller's bytes may go away after the call.
    vips_image_set_blob_copy(image, itemOf(resource).c_str(), bytes.data(), bytes.size());
}

void remove(VipsImage* image, Resource resource)
{
    vips_image_remove(image, itemOf(resource).c_str());
}

bool get(VipsImage* image, Resource resource, std::string& bytes)
{
    const std::string item = itemOf(resource);
    const void* data = nullptr;
    size_t size = 0;
    // The type is asked first because libvips logs an error when a missing item is fetched, and
    // absence is an ordinary answer here.
    if (!vips_image_get_typeof(image, item.c_str()) ||
        vips_image_get_blob(image, item.c_str(), &data, &size))
        return false;
    // The blob belongs to the image; copying it lets the result outlive a later remove.
    bytes.assign(static_cast<const char*>(data), size);
    return true;
}

Calls& calls()
{
    static Calls record;
    return record;
}

Installed::Installed()
    : _previous(qor_layer_services().rsrcReader)
{
    // Each scope begins with a fresh record, the reader count included, so readers from an earlier
    // scope should be disposed of before this.
    calls() = Calls();
    qor_layer_services().rsrcReader = &gReader;
}

Installed::~Installed()
{
    // Nested scopes must end in reverse order to bring back the right reader. The record is kept
    // and can still be read afterwards.
    qor_layer_services().rsrcReader = _previous;
}

} // namespace RsrcReaderDouble
