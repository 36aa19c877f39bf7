// layoutResourcesFuzz.cpp (fuzz)
// Arbitrary bytes as an image's "photoshop-resources-data" item, read by the document
// properties: every query must stay inside the block, and the repeat record must describe a
// tile of the image or the stored record fitted to it. The same bytes as a flavor container
// stream, applied to a coloration item.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationMarked.h"
#include "CDataContainer.h"
#include "CNewDataController.h"
#include "CVipsImageProperties.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool startVips()
{
    static const bool ready = vips_init("layoutResourcesFuzz") == 0;
    return ready;
}

// Walks the user data element by element, reading every byte each one holds.
unsigned touchIData(CDataContainer* container)
{
    unsigned sum = 0;
    char* at = container->Lock();
    int count = container->CountItems();
    for (int k = 0; at && k < count; ++k) {
        unsigned int tag = 0, m = 0;
        short id = 0;
        unsigned char name[256] = {0};
        char* data = nullptr;
        unsigned int next = container->GetNextItemPtr(at, &tag, &id, name, &m, &data);
        for (unsigned int b = 0; data && b < m; ++b)
            sum += static_cast<unsigned char>(data[b]);
        if (next == 0)
            break;
        at += next;
    }
    container->Unlock();
    return sum;
}

void queries(CVipsImageProperties& properties, int width, int height)
{
    double d = 0;
    long l = 0;
    unsigned char name[256] = {0};
    char value[16] = {0};
    properties.GetDocWidth(&d);
    properties.GetDocHeight(&d);
    properties.GetDocResolution(&d);
    properties.GetNChanels(&l);
    properties.GetDocDepth(&l);
    properties.GetImageMode(&l);
    properties.GetTileName(name);
    properties.GetChanelName(0, name);
    properties.GetProperty(nullptr, 0, value, sizeof(value));
    properties.SetProperty(nullptr, 0, value);
    void* record = nullptr;
    check(properties.GetRapport(&record) == 0);
    const auto* rapport = static_cast<const qorTypes::TVRapportInfo*>(record);
    check(rapport->tileRect.top == 0 && rapport->tileRect.left == 0);
    check(rapport->tileRect.bottom == height && rapport->tileRect.right == width);
    void* data = nullptr;
    check(properties.GetIData(&data) == 0 && data);
    static volatile unsigned sink;
    sink = touchIData(static_cast<CDataContainer*>(data));
}

// The bytes as a flavor container, given to an item by the marked view and directly.
void flavors(const uint8_t* data, size_t size)
{
    CNewDataController controller;
    CDataContainer container(&controller);
    std::vector<char> stream(data, data + size);
    if (container.LoadFromStream(stream.data(), long(stream.size())) != 0)
        return;
    CColoration coloration(&controller, nullptr, 0, nullptr, nullptr);
    coloration.NewItem(nullptr);
    CColorationMarked view(&coloration);
    const unsigned short flags = size > 4 && (data[4] & 1) ? 0x80 : 0;
    view.IsAvailableFlavor(0, &container, flags);
    view.ReciveFlavors(0, &container, flags, nullptr);
    CDataContainer written(&controller);
    view.AddFlavors(0, &written, 0, nullptr, 0, nullptr, nullptr);
    CColorationMarked::SetFlavors(coloration.ItemAt(0), &container, flags ^ 0x80);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!startVips())
        return 0;
    const int width = 64, height = 48;
    VipsImage* image = nullptr;
    if (vips_black(&image, width, height, nullptr))
        return 0;
    if (size > 0)
        vips_image_set_blob_copy(image, "photoshop-resources-data", data, size);
    char name[] = "/fuzz/design.tif";
    CVipsImageProperties properties(image, name);
    queries(properties, width, height);
    properties.SetImage(nullptr, nullptr);
    g_object_unref(image);
    flavors(data, size);
    return 0;
}
