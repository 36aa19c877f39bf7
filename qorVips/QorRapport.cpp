// QorRapport.cpp (qorVips)
// Repeats a design tile over a larger area with a horizontal or vertical drop; the repeat
// library names the pieces of the tile that make up each region.

#include "QorOperations.h"

#include <qorRapport.h>

#include <vips/vips7compat.h>

namespace
{

const char* const kDomain = "qor_rapport";

struct RapportState
{
    int width;
    int height;
    int dir;
    int fHigh;
    int fLow;
    int repX;           // kept, not used by the repeat
    int repY;
    int offsetX;
    int offsetY;
    int flags;          // kept, not used by the repeat
};

// One per worker: its own input region and its own repeat handle.
struct RapportSeq
{
    VipsRegion* in = nullptr;
    qorRappHandle handle = nullptr;
};

int _stopRapport(void* seq, void*, void*)
{
    auto* s = static_cast<RapportSeq*>(seq);
    if (s->in)
        g_object_unref(s->in);
    qorRapp_EndRapport(s->handle);
    delete s;
    return 0;
}

void* _startRapport(VipsImage* out, void* a, void* b)
{
    auto* input = static_cast<VipsImage*>(a);
    const auto* p = static_cast<const RapportState*>(b);
    auto* s = new RapportSeq;
    s->in = vips_region_new(input);
    s->handle = qorRapp_InitRapport(p->width, p->height, input->Xsize, input->Ysize, p->dir,
                                    p->fHigh, p->fLow, 0, 0, p->offsetX, p->offsetY);
    if (!s->in || !s->handle) {
        vips_error(kDomain, "no repeat handle for %s", out->filename ? out->filename : "image");
        _stopRapport(s, nullptr, nullptr);
        return nullptr;
    }
    return s;
}

// Each piece goes straight from the tile into the output region.
int _rapportGen(VipsRegion* out, void* seq, void*, void* b)
{
    auto* s = static_cast<RapportSeq*>(seq);
    const auto* p = static_cast<const RapportState*>(b);
    const VipsRect& r = out->valid;
    int v[8];
    int more = qorRapp_InitRepeat(s->handle, r.left, r.top, r.width, r.height, &v[0], &v[1],
                                  &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    for (; more; more = qorRapp_GetNextRect(s->handle, &v[0], &v[1], &v[2], &v[3], &v[4],
                                            &v[5], &v[6], &v[7])) {
        VipsRect piece = {v[0], v[1], v[2], v[3]};
        if (vips_region_prepare_to(s->in, out, &piece, v[4] - p->offsetX, v[5] - p->offsetY))
            return -1;
    }
    return 0;
}

} // namespace

int qor_rapport(VipsImage* input, VipsImage* output, int dir, double fHigh, double fLow, int repX,
    int repY, int offsetX, int offsetY, int width, int height, int flags)
{
    // libvips aborts the process on an image without pixels: refuse it here.
    if (width < 1 || height < 1 || width > VIPS_MAX_COORD || height > VIPS_MAX_COORD) {
        vips_error(kDomain, "bad dimensions");
        return -1;
    }
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    auto* p = static_cast<RapportState*>(vips_malloc(VIPS_OBJECT(output), sizeof(RapportState)));
    if (!p)
        return -1;
    *p = {width, height, dir, int(fHigh), int(fLow), repX, repY, offsetX, offsetY, flags};
    output->Xsize = width;
    output->Ysize = height;
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_SMALLTILE, input, nullptr))
        return -1;
    return im_generate(output, _startRapport, _rapportGen, _stopRapport, input, p);
}
