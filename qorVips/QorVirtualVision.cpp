// QorVirtualVision.cpp (qorVips)
// The virtual-vision operation: renders a texture, a colour or nothing into every panel of a
// product photograph through the virtual-vision module, region by region.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "QorLayerServices.h"
#include "qorTypes.h"

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

// Builds an image in which each panel of a photograph is drawn by a module reached through a table
// of calls. The entry point checks its arguments, gathers textures and records in one Run tied to
// the output's close, and sets up the simulation before pixels are asked for. libvips then makes a
// Worker per thread, which describes the textures once, fills the background of each region and
// draws the panels over it in record order. The threads share the Run; its lock covers the texture
// copies and the single preparation, not the rendering.
const char kDomain[] = "qor_virtualvision";

enum Flag
{
    kWhiteBackground = 0x40,
    kNoBackground = 0x80,
    kExtraBand = 0x200,
};

enum Background
{
    kPhotograph = 0,
    kWhite = 1,
    kNone = 2,
};

const QorVirtualVisionCalls& _calls()
{
    return qor_layer_services().virtualVision;
}

// What the output keeps for the run; freed by the close callback.
struct Run
{
    void* holder = nullptr;
    void* simulation = nullptr;
    // Holds a reference to each texture that is not null; a null entry stands for a panel without
    // texture. textures, records and memories share one index.
    std::vector<VipsImage*> textures;
    std::vector<vvTxtrPrms> records;
    std::vector<VipsImage*> memories;       // each texture in memory (itself when it is), on first use
    int background = kPhotograph;
    int flags = 0;
    bool prepared = false;                  // the simulation prepared, with this result
    int prepareResult = 0;
    std::mutex lock;                        // serialises the preparation and the texture copies
};

// One texture as a worker hands it to the module.
struct Slot
{
    qorTypes::TImageRect band{};
    qorTypes::TMaskRect mask{};
    int channels = 0;
    float resolution = 0;
    int direction = 0;
    int fractionHigh = 0;
    int fractionLow = 0;
};

// State of one libvips sequence: made by _start, passed to each _generate of that sequence and
// dropped by _stop, so no two threads use it at once and it needs no lock.
struct Worker
{
    VipsRegion* region = nullptr;
    std::vector<size_t> slotOf;             // per texture; slot 0 means no texture
    std::vector<Slot> slots;
};

// Colour channels by interpretation; 0 for an image the operation cannot use.
int colourChannels(VipsImage* image)
{
    if (image->BandFmt != VIPS_FORMAT_UCHAR)
        return 0;
    switch (image->Type) {
    case VIPS_INTERPRETATION_B_W:
        return 1;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
        return 3;
    case VIPS_INTERPRETATION_CMYK:
        return 4;
    default:
        return 0;
    }
}

// Frees what the run holds, in whatever state the set-up left it: each handle is tested, so a
// failure half-way needs no clean-up of its own. The simulation goes before the holder its model
// came from.
int _closeRun(void* a, void*)
{
    Run* run = static_cast<Run*>(a);
    const QorVirtualVisionCalls& c = _calls();
    if (run->simulation) {
        c.doFinishSimulation(run->simulation);
        c.endSimulation(run->simulation);
    }
    if (run->holder)
        c.endData(run->holder);
    // A texture already in memory comes back from vips_image_copy_memory as the same image with
    // one more reference, so it is released here and again as a texture.
    for (VipsImage* memory : run->memories)
        if (memory)
            g_object_unref(memory);
    for (VipsImage* texture : run->textures)
        if (texture)
            g_object_unref(texture);
    delete run;
    return 0;
}

// The whole texture j in memory, rendered once per run (under the run's lock); a texture
// already in memory is used where it is.
void* _textureMemory(Run& run, size_t j)
{
    std::lock_guard<std::mutex> hold(run.lock);
    if (!run.memories[j])
        run.memories[j] = vips_image_copy_memory(run.textures[j]);
    return run.memories[j] ? VIPS_IMAGE_ADDR(run.memories[j], 0, 0) : nullptr;
}

// Describes texture j to the module as interleaved bytes. For 800 by 600 pixels of RGB plus one
// band, bands is 4, so lastChannel is 3, stepCols 4 and stepRows 3200, and the mask starts at byte
// 3, just past the colours.
bool _fillSlot(Run& run, size_t j, Slot& slot)
{
    VipsImage* texture = run.textures[j];
    slot.channels = colourChannels(texture);
    if (slot.channels == 0 || texture->Bands < slot.channels
        || texture->Bands > kQorBandChannels) {
        vips_error(kDomain, "%s", "unsupported texture");
        return false;
    }
    uint8_t* memory = static_cast<uint8_t*>(_textureMemory(run, j));
    if (!memory)
        return false;
    const int bands = texture->Bands;
    qorTypes::TImageRect& band = slot.band;
    band.version = 2;
    band.bounds = {0, 0, texture->Ysize, texture->Xsize};
    band.firstChannel = 0;
    band.lastChannel = int16_t(bands - 1);
    band.stepCols = bands;
    band.stepRows = int64_t(texture->Xsize) * bands;
    band.stepPlanes = 1;
    std::memcpy(band.planeMap, qorTypes::kNormalPlaneMap, sizeof(band.planeMap));
    band.data = memory;
    band.mask = nullptr;
    if (bands > slot.channels) {
        slot.mask.version = 2;
        slot.mask.data = memory + slot.channels;
        // Points into the slot being filled, which is still a local of _start; the address is set
        // again there once the slots have their final place.
        band.mask = &slot.mask;
    }
    slot.resolution = float(texture->Xres);
    const vvTxtrPrms& record = run.records[j];
    slot.direction = record.direction;
    slot.fractionHigh = record.fractionHigh;
    slot.fractionLow = record.fractionLow;
    return true;
}

void* _start(VipsImage* out, void* a, void* b)
{
    VipsImage* input = static_cast<VipsImage*>(a);
    Run& run = *static_cast<Run*>(b);
    auto* worker = new Worker();
    worker->region = vips_region_new(input);
    worker->slots.resize(1);
    worker->slotOf.assign(run.textures.size(), 0);
    bool ok = worker->region != nullptr;
    for (size_t j = 0; ok && j < run.textures.size(); ++j) {
        if (!run.textures[j])
            continue;
        size_t same = j;
        // A texture listed again reuses the slot of its first entry: the list A, null, A, B gives
        // slotOf 1, 0, 1, 2 and three slots, counting the blank one.
        for (size_t k = 0; k < j; ++k)
            if (run.textures[k] == run.textures[j]) {
                same = k;
                break;
            }
        if (same != j) {
            worker->slotOf[j] = worker->slotOf[same];
            continue;
        }
        Slot slot;
        ok = _fillSlot(run, j, slot);
        worker->slotOf[j] = worker->slots.size();
        worker->slots.push_back(slot);
    }
    // Slots move while the table grows: point the bands at their masks now.
    for (Slot& slot : worker->slots)
        if (slot.band.mask)
            slot.band.mask = &slot.mask;
    // The preparation gives the same panels every time: it is made once, before any worker
    // renders, since it rewrites what the renders read.
    if (ok) {
        std::lock_guard<std::mutex> hold(run.lock);
        if (!run.prepared) {
            // The result is kept with the run, so workers that start after a failed preparation
            // fail too, without trying it again.
            run.prepareResult = _calls().doPrepareSimulation(
                run.simulation, run.textures.data(), run.records.data(),
                int(run.records.size()), run.flags);
            run.prepared = true;
        }
        ok = run.prepareResult == 0;
        if (!ok)
            vips_error(kDomain, "%s", "texture preparation failed");
    }
    if (!ok) {
        if (worker->region)
            g_object_unref(worker->region);
        delete worker;
        return nullptr;
    }
    return worker;
}

int _stop(void* seq, void*, void*)
{
    Worker* worker = static_cast<Worker*>(seq);
    if (worker->region)
        g_object_unref(worker->region);
    delete worker;
    return 0;
}

// Works row by row because stepRows can exceed width times bands. The white and blank fills cover
// the extra band too when the output has one.
void _background(const qorTypes::TImageRect& in, qorTypes::TImageRect& out, int mode)
{
    const long width = long(out.bounds.right) - out.bounds.left;
    const long height = long(out.bounds.bottom) - out.bounds.top;
    const int bands = out.lastChannel + 1;
    for (long y = 0; y < height; ++y) {
        uint8_t* row = out.data + y * out.stepRows;
        if (mode == kWhite || mode == kNone) {
            std::memset(row, mode == kWhite ? 255 : 0, size_t(width * bands));
            continue;
        }
        const uint8_t* source = in.data + y * in.stepRows;
        // Output pixels are packed, so rows with the same band count copy whole. An input with
        // more bands goes pixel by pixel: from RGB plus one band to three bands, x steps 4 bytes
        // in the source and 3 in the output.
        if (in.stepCols == bands) {
            std::memcpy(row, source, size_t(width * bands));
            continue;
        }
        for (long x = 0; x < width; ++x)
            for (int k = 0; k < bands; ++k)
                row[x * bands + k] = source[x * in.stepCols + k];
    }
}

int _generate(VipsRegion* out, void* seq, void*, void* b)
{
    Worker& worker = *static_cast<Worker*>(seq);
    Run& run = *static_cast<Run*>(b);
    const VipsRect& r = out->valid;
    // The source pixels must be ready before the bands are taken, as preparing can change the
    // buffer the region points to.
    if (vips_region_prepare(worker.region, &r))
        return -1;
    qorTypes::TImageRect in = qor_band_of(worker.region, r);
    qorTypes::TImageRect dst = qor_band_of(out, r);
    _background(in, dst, run.background);

    const QorVirtualVisionCalls& c = _calls();
    for (size_t j = 0; j < run.records.size(); ++j) {
        const vvTxtrPrms& record = run.records[j];
        Slot& slot = worker.slots[worker.slotOf[j]];
        qorTypes::TImageRect* texture = worker.slotOf[j] ? &slot.band : nullptr;
        // The module keeps what the prefilter sets per calling thread, so regions render at
        // the same time.
        int result = c.doPrefilterSimulation(run.simulation, record.id, &in, texture,
                                             slot.channels, slot.resolution, slot.direction,
                                             slot.fractionHigh, slot.fractionLow);
        // The filter relies on what the prefilter has just set for this thread, so the two stay
        // paired for each record, and the filter runs only when the prefilter gave 0.
        if (result == 0)
            result = c.doFilterSimulation(run.simulation, record.id, &in, &dst);
        if (result != 0)
            return result;
    }
    return 0;
}

// Holder, model and simulation with its parameters: 0, or the failure.
int _setUp(Run& run, VipsImage* input, const char* modelpath, double originalRes,
           int originalXSize, int originalYSize, double factor, double offsetX, double offsetY,
           int flags)
{
    const QorVirtualVisionCalls& c = _calls();
    run.holder = c.initData();
    if (!run.holder)
        return -1;
    if (modelpath)
        c.loadData(run.holder, modelpath);
    else
        c.rsrcData(run.holder, input, originalRes, originalXSize, originalYSize);
    void* model = c.getModelData(run.holder);
    if (!model) {
        vips_error(kDomain, "%s", "no virtual-vision model");
        return -1;
    }
    run.simulation = c.initSimulation();
    if (!run.simulation || c.setModelSimulation(run.simulation, model) != 0) {
        vips_error(kDomain, "%s", "no virtual-vision simulation");
        return -1;
    }
    const int result = c.doParametersSimulation(run.simulation, input, run.records.data(),
                                                int(run.records.size()), factor, offsetX,
                                                offsetY, flags);
    if (result != 0)
        vips_error(kDomain, "parameters refused (%d)", result);
    return result;
}

} // namespace

// Sets up the output and returns 0, or nonzero on failure. Both lists may be null when ntextures
// is 0. The argument checks come before anything is allocated, so those returns leave nothing to
// free.
int qor_virtualvision(VipsImage* input, VipsImage* output, int ntextures, VipsImage** texturevec,
    void* paramsvec, const char* modelpath, double originalRes, int originalXSize,
    int originalYSize, double factor, double offsetX, double offsetY, int flags)
{
    const int channels = colourChannels(input);
    if (channels == 0) {
        vips_error(kDomain, "%s", "input must be 8-bit grey, RGB or CMYK");
        return -1;
    }
    if (!qor_layer_available(_calls().initData != nullptr, kDomain, "virtual vision"))
        return -1;
    if (ntextures < 0 || (ntextures > 0 && (!texturevec || !paramsvec))) {
        vips_error(kDomain, "%s", "bad texture list");
        return -1;
    }
    auto* run = new Run();
    const auto* records = static_cast<const vvTxtrPrms*>(paramsvec);
    run->records.assign(records, records + ntextures);
    run->textures.assign(texturevec, texturevec + ntextures);
    for (VipsImage* texture : run->textures)
        if (texture)
            g_object_ref(texture);
    run->memories.assign(size_t(ntextures), nullptr);
    run->flags = flags;
    // White wins when both bits are set: 0xC0 gives kWhite.
    run->background = (flags & kWhiteBackground) ? kWhite
                      : (flags & kNoBackground)  ? kNone
                                                 : kPhotograph;
    // From here the output owns the run: later failures just return and leave the freeing to its
    // close.
    if (im_add_close_callback(output, _closeRun, run, nullptr)) {
        _closeRun(run, nullptr);
        return -1;
    }
    if (const int result = _setUp(*run, input, modelpath, originalRes, originalXSize,
                                  originalYSize, factor, offsetX, offsetY, flags))
        return result;
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    // Set after im_cp_desc, which copies the input's band count. RGB with 5 bands gives 3, or 4
    // with kExtraBand; plain RGB stays at 3 even with the flag, as it has no further band.
    output->Bands = std::min(input->Bands, channels + ((flags & kExtraBand) ? 1 : 0));
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_SMALLTILE, input, nullptr))
        return -1;
    return im_generate(output, _start, _generate, _stop, input, run);
}
