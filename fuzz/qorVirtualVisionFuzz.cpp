// qorVirtualVisionFuzz.cpp (fuzz)
// Outside bytes through virtual vision's readers: a legacy "ISPn" panel record, a model file's
// XML, and an image-resource block read by every qor_RsrcCtrl_ reader. The first byte picks
// the road.

#include "NErrorHandler.h"
#include "NVirtualVisionData.h"
#include "QuietHandler.h"
#include "UVirtualVisionPanel.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Uses abort instead of assert, so a broken condition still stops the run in builds that define
// NDEBUG.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Loads one panel record and checks the reader's contract: a result of 0 or -19, and on success a
// consumed length within the input.
void panelRoad(const uint8_t* data, size_t size)
{
    NVirtualVisionPanel panel;
    unsigned long used = 0;
    const int result = UVirtualVisionPanel::LoadFromStream(reinterpret_cast<const char*>(data),
                                                           size, &panel, &used);
    check(result == 0 || result == -19);
    if (result == 0) {
        check(used <= size);
        // Writing the parsed panel back to XML runs the writer on whatever values the record held;
        // the result itself is discarded.
        NXML saved = panel.Data();
        (void)saved;
    }
}

void modelRoad(const uint8_t* data, size_t size)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    NXML xml;
    // Malformed XML may be reported by a false return or by an exception, and both end this road
    // quietly. The model calls below sit outside the try, so an exception from them escapes and
    // counts as a failure.
    try {
        if (!xml.LoadFromStream(text))
            return;
    }
    catch (...) {
        return;
    }
    NVirtualVisionData model(0, 0, 72);
    model.SetData(xml);
    model.SetResolution(144, true);
    model.SetOriginalSize(50, 40, true);
    // At most eight panels are exercised, which bounds the work for a model that declares many.
    for (unsigned i = 0; i < model.Size() && i < 8; ++i) {
        NVirtualVisionPanel panel = model[i];
        qorTypes::VPoint out{0, 0};
        panel.CalculateTexturePt({5, 5}, &out, 30);
        panel.SetTextureRes(300, true);
    }
    NXML saved = model.Data();
    std::ostringstream written;
    saved.SaveToStream(written, static_cast<unsigned long>(-1));
}

// Every reader with a size query and then a buffer of that size.
void resourceRoad(const uint8_t* data, size_t size)
{
    // The static runs vips_init once per process; if it fails, this road returns early for every
    // input.
    static const bool started = vips_init("qorVirtualVisionFuzz") == 0;
    if (!started || size == 0)
        return;
    VipsImage* image = nullptr;
    if (vips_black(&image, 4, 4, "bands", 3, nullptr))
        return;
    // The image gets its own copy of the block, so it does not depend on the input buffer, which
    // is only valid during this call.
    vips_image_set_blob_copy(image, "photoshop-resources-data", data, size);
    void* controller = qor_RsrcCtrl_Init(image);
    using Reader = int (*)(void*, unsigned long*, void*);
    const Reader readers[] = {qor_RsrcCtrl_GetVRapResource,    qor_RsrcCtrl_GetChannelNames,
                              qor_RsrcCtrl_GetChannelColors,   qor_RsrcCtrl_GetThumbnail,
                              qor_RsrcCtrl_GetVirtualPanelInfo, qor_RsrcCtrl_GetVirtualVision};
    for (Reader read : readers) {
        // The first call passes no buffer and only asks for a size. A size of 0 skips the reader,
        // and so does one above 16 MiB (1 << 24 = 16777216), so a size taken from the input cannot
        // force a huge allocation.
        unsigned long needed = 0;
        read(controller, &needed, nullptr);
        if (needed == 0 || needed > (1u << 24))
            continue;
        std::vector<unsigned char> buffer(needed);
        // The reader gets a pointer to this copy and may change it, while needed keeps the size
        // the buffer was made with.
        unsigned long room = needed;
        read(controller, &room, buffer.data());
    }
    long tx = 0;
    long ty = 0;
    qor_RsrcCtrl_CalculateVirtualTexturePt(controller, 0, 2, 2, &tx, &ty, 0);
    void* model = nullptr;
    int version = 0;
    qor_RsrcCtrl_GetVirtualVisionHndl(controller, &model, &version);
    qor_RsrcCtrl_DeleteVirtualVision(model);
    void* holder = qor_InitVirtualVisionData();
    qor_RsrcVirtualVisionData(holder, image, 0, 0, 0);
    qor_EndVirtualVisionData(holder);
    bool updated = false;
    qor_RsrcCtrl_UpdateVirtualPanelInfo(controller, 10, 10, 72, &updated);
    // Release runs in reverse order of creation: the controller was made from the image, so it
    // goes first.
    qor_RsrcCtrl_Dispose(controller);
    g_object_unref(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler quiet;
    // The static initialiser installs the quiet handler on the first input only, and it stays
    // installed for the rest of the process.
    static NErrorHandler* const previous = NErrorHandler::set(&quiet);
    (void)previous;
    if (size < 1)
        return 0;
    // The remainder picks the road and the payload starts one byte later: a first byte of 7 gives
    // 7 % 3 = 1, the model road.
    switch (data[0] % 3) {
    case 0: panelRoad(data + 1, size - 1); break;
    case 1: modelRoad(data + 1, size - 1); break;
    default: resourceRoad(data + 1, size - 1); break;
    }
    return 0;
}
