// NVImageArea.h (qorRipEngine)
// Progressive delivery of one rectangle of an image: libvips renders the tiles in the
// background, and each finished tile reaches the host on the thread that runs Expose.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "NString.h"
#include "QorVImage.h"

#include <functional>
#include <memory>

typedef struct _VipsRect VipsRect;
typedef struct _VipsRegion VipsRegion;

// Contract:
// - Tiles lie on a grid of tile width by tile height from the image origin; edge tiles are cut
//   to the image. They arrive in the order they finish.
// - Each area has its own GLib context, loop and tile counter, so areas on different threads
//   may render at once; host callbacks of all areas run one at a time under a process-wide lock.
// - When Expose returns, no tile of that read reaches a callback any more: tiles still queued
//   are dropped, and the renderer's late notifications are ignored. Its computations of the
//   source have ended (the wait is bounded) and it starts no more.
// - A tile that cannot be rendered, or a failure check that answers true, ends the read as
//   failed; no tile reaches the host after that. A tile is handed over only once every
//   computation that ran beside it has ended without failing.
class NVImageArea : public NBaseObject
{
public:
    using TileFn = int (*)(int left, int top, int width, int height, void* pixels, int rowBytes,
                           int bands, int bitsPerSample, void* userData);
    using FileTileFn = int (*)(int left, int top, int width, int height, const char* path);
    using EndFn = void (*)(void* userData);

    NVImageArea(const QorVImage& image, int tileWidth, int tileHeight);
    NVImageArea(const NVImageArea&) = delete;
    NVImageArea& operator=(const NVImageArea&) = delete;
    ~NVImageArea() override;

    void SetRenderCallback(TileFn fn);
    void SetRenderCallback(FileTileFn fn);
    void SetEndCallback(EndFn fn);
    void SetRenderUserData(void* userData);
    // Tile files go to folder/<base>_<column>_<row>.<extension> when folder and base are set.
    void SetFolder(const NPath& folder);
    void SetFileName(const NString& baseName);
    void SetExtension(const NString& extension);
    // Polled while a read waits for tiles: true ends the read at once, without the end callback.
    void SetStopCheck(std::function<bool()> check);
    // Asked before each tile is handed over and while a read waits: true ends the read as
    // failed (a source's failed rows may have been handed on as black).
    void SetFailCheck(std::function<bool()> check);

    // Renders rect (left, top, width, height; null: the whole image) and returns when the last
    // awaited tile was delivered, a callback stopped the read or the stop check answered true.
    // Throws vips::VError when the renderer cannot start or the read failed.
    void Expose(VipsRect* rect);

    struct State;
    struct UpdateArea;

private:
    int build_display_image(VipsRect* rect, unsigned long id);
    void _endRead(unsigned long id);
    static void render_notify(VipsImage* image, VipsRect* tile, void* record);
    static int _watchTile(VipsRegion* out, void* seq, void* in, void* record, int* stop);
    static void _queue(unsigned long id, UpdateArea* update);
    static bool _settle(State& s, UpdateArea& update);
    static int render_cb(void* update);
    static int _pollStop(void* state);

    std::shared_ptr<State> state;
};
