// NVImageArea.cpp (qorRipEngine)
// Progressive delivery of one rectangle: libvips' background renderer, tiles queued to the
// area's own GLib context, host callbacks on the thread running Expose.

#include "NVImageArea.h"

#include "NLogMessage.h"
#include "VError.h"

#include <glib.h>
#include <vips/vips.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct NVImageArea::State
{
    State(const QorVImage& image, int tileWidth, int tileHeight)
        : tileWidth(tileWidth),
          tileHeight(tileHeight),
          context(g_main_context_new()),
          loop(g_main_loop_new(context, FALSE)),
          source(image)
    {
    }
    ~State()
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    NString extension{"tif"};
    NPath folder;
    NPath baseName;
    int tileWidth;
    int tileHeight;
    TileFn tileFn = nullptr;
    EndFn endFn = nullptr;
    FileTileFn fileFn = nullptr;
    void* userData = nullptr;
    std::function<bool()> stopCheck;
    std::function<bool()> failCheck;
    GMainContext* context;
    GMainLoop* loop;
    QorVImage source;
    // Set while a read runs; guarded by gRegistryLock.
    VipsImage* display = nullptr;
    // The renderer's computations of the source in flight, by ticket, and why the first one of
    // the running read failed; guarded by gRegistryLock.
    std::set<unsigned long> computing;
    std::string computeFailure;
    // Touched only on the thread running Expose.
    int counter = 0;
    bool stopped = false;
    bool draining = false;
    // Why the read stopped without finishing; empty when it did not fail.
    std::string failure;
};

// One finished tile on its way to the host: a copy of its pixels, taken on the render thread.
struct NVImageArea::UpdateArea
{
    std::shared_ptr<State> area;
    std::vector<unsigned char> pixels;
    VipsRect tile;
    int toDisk;
    int awaited;
    int bands;
    VipsBandFormat format;
    VipsInterpretation interpretation;
    // Set instead of the pixels when the tile could not be rendered.
    std::string failure;
    // The last ticket handed out when the tile was computed.
    unsigned long after = 0;
};

namespace {

// Reads in progress, by a number of their own: the renderer's notifications carry the number,
// so a late one finds nothing once its read has ended.
std::mutex gRegistryLock;
std::map<unsigned long, std::shared_ptr<NVImageArea::State>> gRegistry;
unsigned long gNextRead = 0;
unsigned long gNextTicket = 0;
// Told whenever a computation of a source ends.
std::condition_variable gComputed;
// The host's tile callbacks run one at a time in the process.
std::mutex gDeliveryLock;

const guint kStopPollMs = 50;
// How long the end of a read waits for the computations of its renderer in flight.
const std::chrono::seconds kIdleWait(30);

void logError(const char* function, const std::string& text)
{
    NLogMessage(__FILE__, __LINE__, function, "ERROR").messageSave("%s", text.c_str());
}

int tilesTouched(int start, int length, int tile)
{
    if (length <= 0 || tile <= 0)
        return 1;
    return (start + length - 1) / tile - start / tile + 1;
}

void deleteUpdate(void* update)
{
    delete static_cast<NVImageArea::UpdateArea*>(update);
}

void dropInput(VipsImage*, gpointer in)
{
    g_object_unref(in);
}

// Ends the read as failed; Expose throws with `text`.
void endFailed(NVImageArea::State& s, const std::string& text)
{
    s.failure = text;
    s.stopped = true;
    g_main_loop_quit(s.loop);
}

std::string tileFailure(const VipsRect& tile)
{
    return "Can't render tile at " + std::to_string(tile.left) + ", " +
           std::to_string(tile.top) + ": " + vips_error_buffer();
}

// `in` behind `generate`, which gets `record`; null on a libvips failure.
VipsImage* passThrough(VipsImage* in, VipsGenerateFn generate, void* record)
{
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, in->dhint, in, nullptr) != 0) {
        g_object_unref(out);
        return nullptr;
    }
    g_object_ref(in);
    g_signal_connect(out, "close", G_CALLBACK(dropInput), in);
    if (vips_image_generate(out, vips_start_one, generate, vips_stop_one, in, record) != 0) {
        g_object_unref(out);
        return nullptr;
    }
    return out;
}

const char kSourceFailed[] = "A source of the area could not be read";

// Writes one tile at the full tile size, edge tiles padded with white, in the format that the
// path's extension names; false on a libvips failure.
bool writeTile(const NVImageArea::UpdateArea& update, int tileWidth, int tileHeight,
               const std::string& path)
{
    const VipsRect& tile = update.tile;
    VipsImage* wrapped = vips_image_new_from_memory(update.pixels.data(), update.pixels.size(),
                                                    tile.width, tile.height, update.bands,
                                                    update.format);
    if (!wrapped)
        return false;
    VipsImage* typed = nullptr;
    int failed = vips_copy(wrapped, &typed, "interpretation", update.interpretation, nullptr);
    g_object_unref(wrapped);
    if (failed)
        return false;
    VipsImage* padded = typed;
    if (tile.width < tileWidth || tile.height < tileHeight) {
        failed = vips_embed(typed, &padded, 0, 0, tileWidth, tileHeight, "extend",
                            VIPS_EXTEND_WHITE, nullptr);
        g_object_unref(typed);
        if (failed)
            return false;
    }
    failed = vips_image_write_to_file(padded, path.c_str(), nullptr);
    g_object_unref(padded);
    return failed == 0;
}

std::string tilePath(const NVImageArea::State& state, const VipsRect& tile)
{
    std::string folder = state.folder.Data(4);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string base = state.baseName.Data(4);
    const std::string extension = state.extension.Data(4);
    std::vector<char> name(base.size() + extension.size() + 64);
    std::snprintf(name.data(), name.size(), "%s_%d_%d.%s", base.c_str(),
                  tile.left / state.tileWidth, tile.top / state.tileHeight, extension.c_str());
    return folder + name.data();
}

} // namespace

NVImageArea::NVImageArea(const QorVImage& image, int tileWidth, int tileHeight)
    : state(std::make_shared<State>(image, tileWidth, tileHeight))
{
}

NVImageArea::~NVImageArea() = default;

void NVImageArea::SetRenderCallback(TileFn fn)
{
    state->tileFn = fn;
}

void NVImageArea::SetRenderCallback(FileTileFn fn)
{
    state->fileFn = fn;
}

void NVImageArea::SetEndCallback(EndFn fn)
{
    state->endFn = fn;
}

void NVImageArea::SetRenderUserData(void* userData)
{
    state->userData = userData;
}

void NVImageArea::SetFolder(const NPath& folder)
{
    state->folder = folder;
}

void NVImageArea::SetFileName(const NString& baseName)
{
    state->baseName = NPath(baseName);
}

void NVImageArea::SetExtension(const NString& extension)
{
    state->extension = extension;
}

void NVImageArea::SetStopCheck(std::function<bool()> check)
{
    state->stopCheck = std::move(check);
}

void NVImageArea::SetFailCheck(std::function<bool()> check)
{
    state->failCheck = std::move(check);
}

void NVImageArea::Expose(VipsRect* rect)
{
    State& s = *state;
    s.counter = 0;
    s.stopped = false;
    s.draining = false;
    s.failure.clear();
    std::string refused;
    const unsigned long id = [&] {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        s.display = vips_image_new();
        s.computeFailure.clear();
        gRegistry[++gNextRead] = state;
        return gNextRead;
    }();

    try {
        build_display_image(rect, id);
    }
    catch (...) {
        _endRead(id);
        throw;
    }

    VipsImage* display = s.display;
    VipsRect whole = {0, 0, display->Xsize, display->Ysize};
    VipsRect area = whole;
    if (rect)
        vips_rect_intersectrect(rect, &whole, &area);
    if (!vips_rect_isempty(&area)) {
        vips_image_invalidate_all(display);
        VipsRegion* region = vips_region_new(display);
        // Preparing queues every grid tile the rectangle touches for the background renderer.
        if (region && vips_region_prepare(region, &area) == 0) {
            GSource* poll = nullptr;
            if (s.stopCheck || s.failCheck) {
                poll = g_timeout_source_new(kStopPollMs);
                g_source_set_callback(poll, _pollStop, &s, nullptr);
                g_source_attach(poll, s.context);
            }
            g_main_loop_run(s.loop);
            if (poll) {
                g_source_destroy(poll);
                g_source_unref(poll);
            }
        }
        else {
            refused = std::string("Can't render the area: ") + vips_error_buffer();
            vips_error_clear();
        }
        if (region)
            g_object_unref(region);
    }
    _endRead(id);
    if (!s.failure.empty())
        throw vips::VError(s.failure);
    if (!refused.empty())
        throw vips::VError(refused);
}

int NVImageArea::build_display_image(VipsRect* rect, unsigned long id)
{
    State& s = *state;
    VipsImage* in = s.source.image();
    const VipsRect whole = {0, 0, in->Xsize, in->Ysize};
    // Only tiles inside the image are ever rendered.
    VipsRect counted = whole;
    if (rect)
        vips_rect_intersectrect(rect, &whole, &counted);
    const int awaited = tilesTouched(counted.left, counted.width, s.tileWidth) *
                        tilesTouched(counted.top, counted.height, s.tileHeight);
    s.counter = 0;
    // The renderer drops a tile it cannot compute without a word, and the read would wait for
    // it forever: it renders the source through a pass-through that reports each failed tile.
    VipsImage* watched = passThrough(in, _watchTile, reinterpret_cast<void*>(id));
    const int failed = !watched || vips_sink_screen(watched, s.display, nullptr, s.tileWidth,
                                                    s.tileHeight, -1, 1, render_notify,
                                                    reinterpret_cast<void*>(id));
    // The renderer holds its own reference.
    if (watched)
        g_object_unref(watched);
    if (failed)
        throw vips::VError(vips_error_buffer());
    // The awaited count travels with each tile.
    g_object_set_data(G_OBJECT(s.display), "qor-awaited", GINT_TO_POINTER(awaited));
    return awaited;
}

// The display image goes first, which stops its renderer; the computations it has in flight
// end before the call returns, as a late read of a damaged source would fail the next read of
// it. Then the tiles still queued are dropped without reaching the host.
void NVImageArea::_endRead(unsigned long id)
{
    State& s = *state;
    VipsImage* display = nullptr;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        gRegistry.erase(id);
        display = s.display;
        s.display = nullptr;
    }
    if (display)
        g_object_unref(display);
    {
        std::unique_lock<std::mutex> lock(gRegistryLock);
        if (!gComputed.wait_for(lock, kIdleWait, [&s] { return s.computing.empty(); }))
            logError("_endRead", "The renderer of a read did not come to rest");
    }
    s.draining = true;
    while (g_main_context_iteration(s.context, FALSE)) {
    }
}

void NVImageArea::render_notify(VipsImage*, VipsRect* tile, void* record)
{
    const auto id = reinterpret_cast<unsigned long>(record);
    std::shared_ptr<State> area;
    VipsImage* display = nullptr;
    unsigned long after = 0;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto found = gRegistry.find(id);
        if (found == gRegistry.end() || !found->second->display)
            return;
        area = found->second;
        display = found->second->display;
        g_object_ref(display);
        after = gNextTicket;
    }

    VipsRect bounds = {0, 0, display->Xsize, display->Ysize};
    VipsRect cut;
    vips_rect_intersectrect(tile, &bounds, &cut);
    auto* update = new UpdateArea;
    if (!vips_rect_isempty(&cut)) {
        VipsRegion* region = vips_region_new(display);
        if (region && vips_region_prepare(region, &cut) == 0) {
            const size_t pel = VIPS_IMAGE_SIZEOF_PEL(display);
            const size_t rowBytes = pel * cut.width;
            update->pixels.resize(rowBytes * cut.height);
            for (int y = 0; y < cut.height; ++y)
                std::memcpy(update->pixels.data() + rowBytes * y,
                            VIPS_REGION_ADDR(region, cut.left, cut.top + y), rowBytes);
            update->area = area;
            update->tile = cut;
            update->toDisk = !area->folder.Data().empty() && !area->baseName.Data().empty();
            update->awaited =
                GPOINTER_TO_INT(g_object_get_data(G_OBJECT(display), "qor-awaited"));
            update->bands = display->Bands;
            update->format = display->BandFmt;
            update->interpretation = vips_image_get_interpretation(area->source.image());
            update->after = after;
        }
        else {
            // The read waits for every tile: a lost one must end it as a failure.
            update->area = area;
            update->failure = tileFailure(cut);
            vips_error_clear();
        }
        if (region)
            g_object_unref(region);
    }
    if (update->area)
        _queue(id, update);
    else
        delete update;
    g_object_unref(display);
}

// Hands `update` to the thread running the read `id`, or drops it once that read has ended.
void NVImageArea::_queue(unsigned long id, UpdateArea* update)
{
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto found = gRegistry.find(id);
        if (found != gRegistry.end() && found->second->display) {
            update->area = found->second;
            GSource* idle = g_idle_source_new();
            g_source_set_callback(idle, render_cb, update, deleteUpdate);
            g_source_attach(idle, update->area->context);
            g_source_unref(idle);
            return;
        }
    }
    delete update;
}

// Passes the source's pixels on; a tile that fails ends the read `record` as failed. Each
// computation holds a ticket while it runs; once the read has ended, nothing reads the source.
int NVImageArea::_watchTile(VipsRegion* out, void* seq, void*, void* record, int*)
{
    const auto id = reinterpret_cast<unsigned long>(record);
    std::shared_ptr<State> area;
    unsigned long ticket = 0;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto found = gRegistry.find(id);
        if (found == gRegistry.end() || !found->second->display)
            return -1;
        area = found->second;
        ticket = ++gNextTicket;
        area->computing.insert(ticket);
    }
    auto* in = static_cast<VipsRegion*>(seq);
    const bool computed = vips_region_prepare(in, &out->valid) == 0 &&
                          vips_region_region(out, in, &out->valid, out->valid.left,
                                             out->valid.top) == 0;
    const std::string failure = computed ? std::string() : tileFailure(out->valid);
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        area->computing.erase(ticket);
        if (!computed && gRegistry.count(id) && area->computeFailure.empty())
            area->computeFailure = failure;
    }
    gComputed.notify_all();
    if (computed)
        return 0;
    auto* update = new UpdateArea;
    update->tile = out->valid;
    update->failure = failure;
    _queue(id, update);
    return -1;
}

// Waits until every computation that began before the tile of `update` was done has ended: a
// tile can take the black rows of a cache's failed tile while the computation that failed has
// not yet said so. Then the tile fails when one of the read's computations failed. False when
// the stop check ended the wait.
bool NVImageArea::_settle(State& s, UpdateArea& update)
{
    std::unique_lock<std::mutex> lock(gRegistryLock);
    while (!s.computing.empty() && *s.computing.begin() <= update.after) {
        gComputed.wait_for(lock, std::chrono::milliseconds(kStopPollMs));
        lock.unlock();
        const bool stop = s.stopCheck && s.stopCheck();
        lock.lock();
        if (stop)
            return false;
    }
    if (update.failure.empty())
        update.failure = s.computeFailure;
    return true;
}

int NVImageArea::render_cb(void* data)
{
    auto* update = static_cast<UpdateArea*>(data);
    State& s = *update->area;
    if (s.draining || s.stopped)
        return G_SOURCE_REMOVE;
    if (s.stopCheck && s.stopCheck()) {
        s.stopped = true;
        g_main_loop_quit(s.loop);
        return G_SOURCE_REMOVE;
    }
    if (update->failure.empty() && !_settle(s, *update)) {
        s.stopped = true;
        g_main_loop_quit(s.loop);
        return G_SOURCE_REMOVE;
    }
    if (update->failure.empty() && s.failCheck && s.failCheck())
        update->failure = kSourceFailed;
    if (!update->failure.empty()) {
        endFailed(s, update->failure);
        return G_SOURCE_REMOVE;
    }

    std::lock_guard<std::mutex> lock(gDeliveryLock);
    const VipsRect& tile = update->tile;
    bool stop = false;
    try {
        if (!update->toDisk) {
            if (s.tileFn) {
                const int bits = 8 * int(vips_format_sizeof(update->format));
                const int rowBytes = tile.width * update->bands * bits / 8;
                stop = s.tileFn(tile.left, tile.top, tile.width, tile.height,
                                update->pixels.data(), rowBytes, update->bands, bits,
                                s.userData) != 0;
            }
        }
        else {
            const std::string path = tilePath(s, tile);
            if (!writeTile(*update, s.tileWidth, s.tileHeight, path)) {
                endFailed(s, std::string("Can't write tile ") + path + ": " +
                                 vips_error_buffer());
                vips_error_clear();
                logError("render_cb", s.failure);
                return G_SOURCE_REMOVE;
            }
            else if (s.fileFn) {
                const std::string text = NString(path, 4).DataBOM(4);
                stop = s.fileFn(tile.left, tile.top, tile.width, tile.height, text.c_str()) != 0;
            }
        }
    }
    catch (...) {
        logError("render_cb", "Unknown");
    }
    if (stop) {
        s.stopped = true;
        g_main_loop_quit(s.loop);
    }
    if (s.counter >= update->awaited - 1) {
        if (s.endFn)
            s.endFn(s.userData);
        s.stopped = true;
        g_main_loop_quit(s.loop);
    }
    ++s.counter;
    return G_SOURCE_REMOVE;
}

int NVImageArea::_pollStop(void* data)
{
    auto* s = static_cast<State*>(data);
    if (s->stopCheck && s->stopCheck()) {
        s->stopped = true;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
    }
    if (s->failCheck && s->failCheck()) {
        endFailed(*s, kSourceFailed);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}
