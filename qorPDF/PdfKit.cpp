// PdfKit.cpp (qorPDF)
// Every interpreter call stays inside fz_try in a function that returns a code; nothing of
// ours that owns memory lives inside an fz_try block.

#include "PdfKit.h"

#include "PdfImageBands.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace qorpdf {

namespace {

std::atomic<long> drawCount_g{0};
std::atomic<long> loadCount_g{0};

// ---- The base context ----------------------------------------------------------------------

std::mutex kitLocks_g[FZ_LOCK_MAX];

void lockKit(void*, int lock) { kitLocks_g[lock].lock(); }
void unlockKit(void*, int lock) { kitLocks_g[lock].unlock(); }

// The interpreter's own errors and warnings are not printed: an error reaches the caller as the
// reason of the failure it causes, and a repair, the one warning worth a user's notice, is said
// once per file by noteRepaired.
void failureHandler(void*, const char*)
{
}

void warningHandler(void*, const char*)
{
}

// The draw device reads a pixel past the end of some spans it paints; every block ends in zeroed
// slack, so that what it reads there never depends on what the heap held before.
const size_t kSlack = 64;
const size_t kHead = 16;

void* slackMalloc(void*, size_t size)
{
    if (size > SIZE_MAX - kSlack - kHead)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kHead + size + kSlack));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    std::memset(block + kHead + size, 0, kSlack);
    return block + kHead;
}

void slackFree(void*, void* p)
{
    if (p)
        std::free(static_cast<unsigned char*>(p) - kHead);
}

void* slackRealloc(void* user, void* p, size_t size)
{
    if (!p)
        return slackMalloc(user, size);
    if (size > SIZE_MAX - kSlack - kHead)
        return nullptr;
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(p) - kHead, kHead + size + kSlack));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    std::memset(block + kHead + size, 0, kSlack);
    return block + kHead;
}

class BaseContext
{
public:
    BaseContext()
    {
        const fz_locks_context locks = {nullptr, lockKit, unlockKit};
        const fz_alloc_context alloc = {nullptr, slackMalloc, slackRealloc, slackFree};
        mContext = fz_new_context(&alloc, &locks, FZ_STORE_DEFAULT);
        if (mContext) {
            fz_set_error_callback(mContext, failureHandler, nullptr);
            fz_set_warning_callback(mContext, warningHandler, nullptr);
            fz_try(mContext)
                fz_register_document_handlers(mContext);
            fz_catch(mContext)
            {
                fz_drop_context(mContext);
                mContext = nullptr;
            }
        }
    }
    ~BaseContext() { fz_drop_context(mContext); }
    fz_context* context() const { return mContext; }

private:
    fz_context* mContext = nullptr;
};

BaseContext& base_g()
{
    static BaseContext base;
    return base;
}

fz_context* cloneContext()
{
    fz_context* base = base_g().context();
    if (!base)
        return nullptr;
    fz_context* ctx = fz_clone_context(base);
    if (ctx) {
        fz_set_error_callback(ctx, failureHandler, nullptr);
        fz_set_warning_callback(ctx, warningHandler, nullptr);
    }
    return ctx;
}

// A query's context, dropped with the query.
struct QueryContext
{
    QueryContext() : ctx(cloneContext()) {}
    ~QueryContext() { fz_drop_context(ctx); }
    fz_context* ctx;
};

// ---- Spots -----------------------------------------------------------------------------------

pdf_obj* spaceName(fz_context* ctx, int space)
{
    return space == kSpaceGray ? PDF_NAME(DeviceGray)
         : space == kSpaceRGB ? PDF_NAME(DeviceRGB) : PDF_NAME(DeviceCMYK);
}

// Colour values from settings and callbacks, kept to 0..1 (NaN as 0).
float unit(float v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

pdf_obj* realArray(fz_context* ctx, pdf_document* doc, const float* v, int n)
{
    pdf_obj* a = pdf_new_array(ctx, doc, n);
    for (int i = 0; i < n; ++i)
        pdf_array_push_real(ctx, a, unit(v[i]));
    return a;
}

// Tint 1 maps to the row's values, tint 0 to paper.
pdf_obj* tintFunction(fz_context* ctx, pdf_document* doc, const PdfSpotPaint& s)
{
    const float zero = s.space == kSpaceCMYK ? 0.f : 1.f;
    float paper[32];
    for (float& v : paper)
        v = zero;
    pdf_obj* f = pdf_new_dict(ctx, doc, 6);
    pdf_dict_put_int(ctx, f, PDF_NAME(FunctionType), 2);
    const float domain[2] = {0, 1};
    pdf_dict_put_drop(ctx, f, PDF_NAME(Domain), realArray(ctx, doc, domain, 2));
    pdf_dict_put_drop(ctx, f, PDF_NAME(C0), realArray(ctx, doc, paper, s.channels));
    pdf_dict_put_drop(ctx, f, PDF_NAME(C1), realArray(ctx, doc, s.table.data(), s.channels));
    pdf_dict_put_int(ctx, f, PDF_NAME(N), 1);
    return f;
}

// A sampled function of 256 tints.
pdf_obj* tableFunction(fz_context* ctx, pdf_document* doc, const PdfSpotPaint& s)
{
    pdf_obj* f = pdf_new_dict(ctx, doc, 8);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_buffer* buf = fz_new_buffer(ctx, 256 * size_t(s.channels));
    fz_try(ctx)
    {
        pdf_dict_put_int(ctx, f, PDF_NAME(FunctionType), 0);
        const float domain[2] = {0, 1};
        pdf_dict_put_drop(ctx, f, PDF_NAME(Domain), realArray(ctx, doc, domain, 2));
        float range[64];
        for (int c = 0; c < s.channels; ++c) {
            range[2 * c] = 0;
            range[2 * c + 1] = 1;
        }
        pdf_dict_put_drop(ctx, f, PDF_NAME(Range), realArray(ctx, doc, range, 2 * s.channels));
        pdf_obj* size = pdf_new_array(ctx, doc, 1);
        pdf_array_push_int(ctx, size, 256);
        pdf_dict_put_drop(ctx, f, PDF_NAME(Size), size);
        pdf_dict_put_int(ctx, f, PDF_NAME(BitsPerSample), 8);
        for (size_t i = 0; i < 256 * size_t(s.channels); ++i) {
            fz_append_byte(ctx, buf, int(std::lround(unit(s.table[i]) * 255)));
        }
        ref = pdf_add_stream(ctx, doc, buf, f, 0);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, f);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    return ref;
}

const PdfSpotPaint* findSpot(const std::vector<PdfSpotPaint>& spots, const char* name)
{
    for (const PdfSpotPaint& s : spots)
        if (s.name == name)
            return &s;
    return nullptr;
}

void paintSeparation(fz_context* ctx, pdf_document* doc, pdf_obj* cs,
                     const std::vector<PdfSpotPaint>& spots)
{
    if (pdf_array_len(ctx, cs) < 4)
        return;
    const PdfSpotPaint* s = findSpot(spots, pdf_to_name(ctx, pdf_array_get(ctx, cs, 1)));
    if (!s)
        return;
    if (s->none) {
        pdf_array_put(ctx, cs, 1, PDF_NAME(None));
        return;
    }
    if (s->channels <= 0 || s->table.size() < size_t(s->channels))
        return;
    pdf_array_put(ctx, cs, 2, spaceName(ctx, s->space));
    pdf_obj* f = s->table.size() >= 256 * size_t(s->channels) ? tableFunction(ctx, doc, *s)
                                                                : tintFunction(ctx, doc, *s);
    pdf_array_put_drop(ctx, cs, 3, f);
}

// The values a spot gives at full tint: the last row of a table.
const float* fullTint(const PdfSpotPaint& s)
{
    return s.table.data() + (s.table.size() >= 256 * size_t(s.channels) ? 255 * s.channels : 0);
}

// A calculator function mixing the colorants' full-tint values by their tints: ink adds up in
// CMYK, and takes light away from paper in RGB and gray. Unpainted colorants give nothing.
pdf_obj* mixFunction(fz_context* ctx, pdf_document* doc,
                     const std::vector<const PdfSpotPaint*>& inks, int space, int channels)
{
    const int n = int(inks.size());
    const bool subtractive = space == kSpaceCMYK;
    std::string code = "{";
    char term[96];
    for (int c = 0; c < channels; ++c) {
        code += " 0";
        for (int i = 0; i < n; ++i) {
            if (!inks[i])
                continue;
            const float v = unit(fullTint(*inks[i])[c]);
            fz_snprintf(term, sizeof term, " %d index %g mul add", n - 1 - i + c + 1,
                        subtractive ? v : 1 - v);
            code += term;
        }
        code += subtractive ? " dup 1 gt { pop 1 } if" : " 1 exch sub dup 0 lt { pop 0 } if";
    }
    fz_snprintf(term, sizeof term, " %d %d roll", n + channels, channels);
    code += term;
    for (int i = 0; i < n; ++i)
        code += " pop";
    code += " }";

    pdf_obj* f = pdf_new_dict(ctx, doc, 4);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(code.data()), code.size());
    fz_try(ctx)
    {
        pdf_dict_put_int(ctx, f, PDF_NAME(FunctionType), 4);
        std::vector<float> domain(size_t(2 * n)), range(size_t(2 * channels));
        for (size_t i = 0; i < domain.size(); i += 2)
            domain[i + 1] = 1;
        for (size_t i = 0; i < range.size(); i += 2)
            range[i + 1] = 1;
        pdf_dict_put_drop(ctx, f, PDF_NAME(Domain), realArray(ctx, doc, domain.data(), 2 * n));
        pdf_dict_put_drop(ctx, f, PDF_NAME(Range),
                          realArray(ctx, doc, range.data(), 2 * channels));
        ref = pdf_add_stream(ctx, doc, buf, f, 0);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, f);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    return ref;
}

// A process colorant's full-tint values in a spot's space, converted as the interpreter's
// device spaces convert them.
bool processInk(const char* name, int space, PdfSpotPaint& ink)
{
    static const char* const process[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    int k = 0;
    while (k < 4 && std::strcmp(name, process[k]) != 0)
        ++k;
    if (k == 4)
        return false;
    float cmyk[4] = {0, 0, 0, 0};
    cmyk[k] = 1;
    ink.name = name;
    ink.space = space;
    if (space == kSpaceCMYK)
        ink.table.assign(cmyk, cmyk + 4);
    else if (space == kSpaceRGB)
        ink.table = {1 - std::min(1.f, cmyk[0] + cmyk[3]), 1 - std::min(1.f, cmyk[1] + cmyk[3]),
                     1 - std::min(1.f, cmyk[2] + cmyk[3])};
    else
        ink.table = {1 - std::min(1.f, 0.3f * cmyk[0] + 0.59f * cmyk[1] + 0.11f * cmyk[2] +
                                            cmyk[3])};
    ink.channels = int(ink.table.size());
    return true;
}

fz_colorspace* deviceSpace(fz_context* ctx, int space);

// A colorant without given values: the document's own alternate for it alone at full tint, in
// the given space, converted as the interpreter converts it. False when the space does not load.
bool alternateInk(fz_context* ctx, pdf_obj* cs, int index, int n, int space, int channels,
                  PdfSpotPaint& ink)
{
    pdf_function* fn = nullptr;
    fz_colorspace* alternate = nullptr;
    fz_var(fn);
    fz_var(alternate);
    volatile bool made = false;
    float in[FZ_MAX_COLORS] = {0}, out[FZ_MAX_COLORS] = {0}, values[4] = {0, 0, 0, 0};
    in[index] = 1;
    fz_try(ctx)
    {
        alternate = pdf_load_colorspace(ctx, pdf_array_get(ctx, cs, 2));
        const int m = fz_colorspace_n(ctx, alternate);
        fn = pdf_load_function(ctx, pdf_array_get(ctx, cs, 3), n, m);
        pdf_eval_function(ctx, fn, in, n, out, m);
        fz_convert_color(ctx, alternate, out, deviceSpace(ctx, space), values, nullptr,
                         fz_default_color_params);
        made = true;
    }
    fz_always(ctx)
    {
        pdf_drop_function(ctx, fn);
        fz_drop_colorspace(ctx, alternate);
    }
    fz_catch(ctx)
        made = false;
    if (!made)
        return false;
    ink.space = space;
    ink.channels = channels;
    ink.table.assign(values, values + channels);
    return true;
}

// A DeviceN space naming a colorant with given values takes them; its process colorants are
// mixed in as themselves, its other colorants as the document's alternate gives each alone,
// and /None or "none" colorants are left out. Each colorant adds its values by its tint.
void paintDeviceN(fz_context* ctx, pdf_document* doc, pdf_obj* cs,
                  const std::vector<PdfSpotPaint>& spots)
{
    pdf_obj* names = pdf_array_get(ctx, cs, 1);
    const int n = pdf_array_len(ctx, names);
    if (pdf_array_len(ctx, cs) < 4 || n < 1 || n > 32)
        return;
    std::vector<const PdfSpotPaint*> inks;
    std::vector<int> processAt, alternateAt;
    bool given = false;
    int space = 0, channels = 0;
    for (int i = 0; i < n; ++i) {
        pdf_obj* name = pdf_array_get(ctx, names, i);
        if (pdf_name_eq(ctx, name, PDF_NAME(None))) {
            inks.push_back(nullptr);
            continue;
        }
        const PdfSpotPaint* s = findSpot(spots, pdf_to_name(ctx, name));
        PdfSpotPaint probe;
        if (!s && processInk(pdf_to_name(ctx, name), kSpaceCMYK, probe)) {
            processAt.push_back(i);
            inks.push_back(nullptr);
            continue;
        }
        if (!s) {
            alternateAt.push_back(i);
            inks.push_back(nullptr);
            continue;
        }
        given = true;
        if (s->none) {
            inks.push_back(nullptr);
            continue;
        }
        if (s->channels <= 0 || s->table.size() < size_t(s->channels) ||
            (space && (s->space != space || s->channels != channels)))
            return;
        space = s->space;
        channels = s->channels;
        inks.push_back(s);
    }
    if (!given)
        return;
    if (!space) {
        space = spots.front().space;
        channels = spots.front().space == kSpaceGray ? 1 : spots.front().space == kSpaceRGB
                                                            ? 3 : 4;
    }
    std::vector<PdfSpotPaint> process(processAt.size());
    for (size_t k = 0; k < processAt.size(); ++k) {
        processInk(pdf_to_name(ctx, pdf_array_get(ctx, names, processAt[k])), space, process[k]);
        inks[size_t(processAt[k])] = &process[k];
    }
    std::vector<PdfSpotPaint> own(alternateAt.size());
    for (size_t k = 0; k < alternateAt.size(); ++k) {
        if (!alternateInk(ctx, cs, alternateAt[k], n, space, channels, own[k]))
            return;
        inks[size_t(alternateAt[k])] = &own[k];
    }
    pdf_obj* f = n == 1 && inks[0] && inks[0]->table.size() >= 256 * size_t(channels)
                     ? tableFunction(ctx, doc, *inks[0])
                     : mixFunction(ctx, doc, inks, space, channels);
    pdf_array_put(ctx, cs, 2, spaceName(ctx, space));
    pdf_array_put_drop(ctx, cs, 3, f);
}

// Colour spaces can sit anywhere: in resources, in shadings and images, inside Indexed and
// Pattern spaces, in a DeviceN's colorant list. Every object of the document is looked into;
// direct objects are walked, references are reached through the cross-reference table.
void paintIn(fz_context* ctx, pdf_document* doc, pdf_obj* obj,
             const std::vector<PdfSpotPaint>& spots, int depth)
{
    if (depth > 32 || !obj || (depth > 0 && pdf_is_indirect(ctx, obj)))
        return;
    if (pdf_is_array(ctx, obj)) {
        pdf_obj* family = pdf_array_get(ctx, obj, 0);
        if (pdf_name_eq(ctx, family, PDF_NAME(Separation))) {
            paintSeparation(ctx, doc, obj, spots);
            return;
        }
        if (pdf_name_eq(ctx, family, PDF_NAME(DeviceN)))
            paintDeviceN(ctx, doc, obj, spots);
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            paintIn(ctx, doc, pdf_array_get(ctx, obj, i), spots, depth + 1);
    }
    else if (pdf_is_dict(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i)
            paintIn(ctx, doc, pdf_dict_get_val(ctx, obj, i), spots, depth + 1);
    }
}

void paintSpots(fz_context* ctx, pdf_document* doc, const std::vector<PdfSpotPaint>& spots)
{
    // Objects added on the way (the new functions) need no look.
    const int count = pdf_xref_len(ctx, doc);
    for (int num = 1; num < count; ++num) {
        pdf_obj* obj = nullptr;
        fz_var(obj);
        fz_try(ctx)
        {
            obj = pdf_load_object(ctx, doc, num);
            paintIn(ctx, doc, obj, spots, 0);
        }
        fz_always(ctx)
            pdf_drop_obj(ctx, obj);
        fz_catch(ctx)
        {
            // A broken object is drawn, or refused, as the document has it.
        }
    }
}

// ---- The content probe -----------------------------------------------------------------------

struct ProbeDevice
{
    fz_device super;
    bool cmyk;
    char names[32][128];
    int count;
    std::vector<const fz_image*>* images; // drawn so far
    bool repeats;                         // one of them drawn again
};

void noteImage(fz_device* dev, const fz_image* image)
{
    ProbeDevice* p = reinterpret_cast<ProbeDevice*>(dev);
    if (p->repeats)
        return;
    if (std::find(p->images->begin(), p->images->end(), image) != p->images->end()) {
        p->repeats = true;
        return;
    }
    try {
        p->images->push_back(image);
    }
    catch (...) {
        p->repeats = true;
    }
}

void noteSpace(fz_context* ctx, fz_device* dev, fz_colorspace* cs)
{
    ProbeDevice* p = reinterpret_cast<ProbeDevice*>(dev);
    if (!cs)
        return;
    const enum fz_colorspace_type t = fz_colorspace_type(ctx, cs);
    if (t == FZ_COLORSPACE_CMYK || t == FZ_COLORSPACE_SEPARATION)
        p->cmyk = true;
    if (t != FZ_COLORSPACE_SEPARATION)
        return;
    for (int i = 0, n = fz_colorspace_n(ctx, cs); i < n && p->count < 32; ++i) {
        const char* name = fz_colorspace_colorant(ctx, cs, i);
        if (!name)
            continue;
        bool known = false;
        for (int k = 0; k < p->count && !known; ++k)
            known = std::strcmp(p->names[k], name) == 0;
        if (!known)
            fz_strlcpy(p->names[p->count++], name, sizeof p->names[0]);
    }
}

void probeFillPath(fz_context* ctx, fz_device* dev, const fz_path*, int, fz_matrix,
                   fz_colorspace* cs, const float*, float, fz_color_params)
{
    noteSpace(ctx, dev, cs);
}

void probeStrokePath(fz_context* ctx, fz_device* dev, const fz_path*, const fz_stroke_state*,
                     fz_matrix, fz_colorspace* cs, const float*, float, fz_color_params)
{
    noteSpace(ctx, dev, cs);
}

void probeFillText(fz_context* ctx, fz_device* dev, const fz_text*, fz_matrix,
                   fz_colorspace* cs, const float*, float, fz_color_params)
{
    noteSpace(ctx, dev, cs);
}

void probeStrokeText(fz_context* ctx, fz_device* dev, const fz_text*, const fz_stroke_state*,
                     fz_matrix, fz_colorspace* cs, const float*, float, fz_color_params)
{
    noteSpace(ctx, dev, cs);
}

void probeShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix, float,
                fz_color_params)
{
    noteSpace(ctx, dev, shade->colorspace);
}

void probeImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, float,
                fz_color_params)
{
    noteSpace(ctx, dev, image->colorspace);
    noteImage(dev, image);
}

void probeImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix,
                    fz_colorspace* cs, const float*, float, fz_color_params)
{
    noteSpace(ctx, dev, cs);
    noteImage(dev, image);
}

void probeClipImageMask(fz_context*, fz_device* dev, fz_image* image, fz_matrix, fz_rect)
{
    noteImage(dev, image);
}

// A document that needs a user password is no document: without it nothing can be read.
void refuseLocked(fz_context* ctx, fz_document* doc)
{
    if (fz_needs_password(ctx, doc))
        fz_throw(ctx, FZ_ERROR_GENERIC, "%s", PdfKit::kLockedText);
}

bool caughtLocked(fz_context* ctx)
{
    return std::strcmp(fz_caught_message(ctx), PdfKit::kLockedText) == 0;
}

// Files are PDF by their content, whatever their name says.
fz_document* openPdf(fz_context* ctx, const std::string& path)
{
    fz_stream* stream = fz_open_file(ctx, path.c_str());
    fz_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
    {
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        refuseLocked(ctx, doc);
    }
    fz_always(ctx)
        fz_drop_stream(ctx, stream);
    fz_catch(ctx)
    {
        fz_drop_document(ctx, doc);
        fz_rethrow(ctx);
    }
    return doc;
}

// ---- Drawing ---------------------------------------------------------------------------------

fz_colorspace* deviceSpace(fz_context* ctx, int space)
{
    return space == kSpaceGray ? fz_device_gray(ctx)
         : space == kSpaceRGB ? fz_device_rgb(ctx) : fz_device_cmyk(ctx);
}

// ---- The page tree -----------------------------------------------------------------------------

// Pages are numbered as the kit's own lookup numbers them: from the root, a kid that is a
// node is walked into when the index left lies within its "/Count", else that count is
// skipped; any other kid takes one index. The lookup is followed here, outside the kit, to
// count a tree without walking shared subtrees again and to find a page without the kit's
// cost on deep trees; the kit then loads the page found.

const char* const kNoPage = "not a page";
const char* const kNullKid = "not a page (null in page tree)";

// A kid of a node, as the lookup sees it.
struct TreeKid
{
    pdf_obj* obj = nullptr;
    int number = 0;        // 0 for a direct object
    bool node = false;     // walked into by its count
    int count = 0;
};

// A kid that the kit walks into rather than takes as a page.
bool isPageNode(fz_context* ctx, pdf_obj* kid)
{
    pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
    if (type)
        return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

// A node's kids: 0, or -1 when reading them failed.
int readKids(fz_context* ctx, pdf_obj* node, pdf_obj** kids, int* n)
{
    volatile int result = 0;
    fz_try(ctx)
    {
        *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        *n = pdf_array_len(ctx, *kids);
    }
    fz_catch(ctx)
        result = -1;
    return result;
}

int readKid(fz_context* ctx, pdf_obj* kids, int i, TreeKid* kid)
{
    volatile int result = 0;
    fz_try(ctx)
    {
        pdf_obj* k = pdf_array_get(ctx, kids, i);
        kid->obj = k;
        kid->number = pdf_to_num(ctx, k);
        kid->node = isPageNode(ctx, k);
        kid->count = kid->node ? pdf_dict_get_int(ctx, k, PDF_NAME(Count)) : 0;
    }
    fz_catch(ctx)
        result = -1;
    return result;
}

// Whether the kit loads and bounds the page object: a dictionary whose inherited resources and
// boxes are found through its parents, which the kit follows only so far. Else the reason.
bool pageLoads(fz_context* ctx, pdf_obj* page, char* why, size_t whySize)
{
    if (!pdf_is_dict(ctx, page)) {
        fz_strlcpy(why, kNoPage, whySize);
        return false;
    }
    volatile bool loads = true;
    fz_try(ctx)
    {
        fz_rect box;
        fz_matrix ctm;
        pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        pdf_page_obj_transform(ctx, page, &box, &ctm);
    }
    fz_catch(ctx)
    {
        loads = false;
        fz_strlcpy(why, fz_caught_message(ctx), whySize);
    }
    return loads;
}

pdf_obj* pageRoot(fz_context* ctx, pdf_document* doc)
{
    pdf_obj* root = nullptr;
    fz_try(ctx)
        root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    fz_catch(ctx)
        root = nullptr;
    return root;
}

// The page object the lookup finds for index, followed in one pass down the tree (the kit's
// own walk costs the square of the depth). Null and the kit's reason when it finds none or a
// page that does not load.
pdf_obj* findPage(fz_context* ctx, pdf_document* doc, int index, char* why, size_t whySize)
{
    pdf_obj* node = pageRoot(ctx, doc);
    if (!node) {
        fz_strlcpy(why, "cannot find page tree", whySize);
        return nullptr;
    }
    std::unordered_set<int> path;
    int64_t skip = index;
    for (;;) {
        pdf_obj* kids = nullptr;
        int n = 0;
        if (readKids(ctx, node, &kids, &n) != 0 || n <= 0) {
            fz_strlcpy(why, "malformed page tree", whySize);
            return nullptr;
        }
        const int number = pdf_to_num(ctx, node);
        if (number > 0 && !path.insert(number).second) {
            fz_strlcpy(why, "cycle in page tree", whySize);
            return nullptr;
        }
        pdf_obj* next = nullptr;
        for (int i = 0; i < n && !next; ++i) {
            TreeKid kid;
            if (readKid(ctx, kids, i, &kid) != 0) {
                fz_strlcpy(why, "malformed page tree", whySize);
                return nullptr;
            }
            if (kid.node) {
                if (skip < kid.count)
                    next = kid.obj;
                else
                    skip -= kid.count;
            }
            else if (skip == 0) {
                // The kit takes a null kid for no answer and reads it as a cycle.
                if (!kid.obj) {
                    fz_strlcpy(why, kNullKid, whySize);
                    return nullptr;
                }
                return pageLoads(ctx, kid.obj, why, whySize) ? kid.obj : nullptr;
            }
            else
                --skip;
        }
        if (!next) {
            std::snprintf(why, whySize, "cannot find page %lld in page tree",
                          (long long)index + 1);
            return nullptr;
        }
        node = next;
    }
}

// A node walked for the first index in [lo, hi) whose page loads.
struct FirstFrame
{
    pdf_obj* node;
    int number;
    pdf_obj* kids;
    int n;
    int i;
    int64_t lo, hi;
    int64_t at;           // where the next kid's indices start (counts may be negative)
    int64_t claimed;      // indices below this went to earlier kids
    bool memo;            // [lo, hi) is the node's whole count
    // The depths of the frames of the path that the walk below met again: the answer holds
    // wherever those nodes are on the path again.
    std::set<size_t> met;
    // The kid being walked: its start and the part of its indices wanted.
    int64_t kidAt, kidLo, kidHi;
};

// A node's answer for its whole count, and the nodes above it whose cycles it depends on.
struct KnownAnswer
{
    int64_t first;
    std::vector<int> above;
};

const int64_t kNone = -1;
const int64_t kUnknown = -2;

// The first index in [0, count) whose page the kit loads, kNone, or kUnknown past the budget.
// A node met again on its own path ends that part of the walk, as in the kit. Every node's own
// answer is kept with the nodes above it that its walk met again, and holds wherever those are
// on the path again: a subtree shared many times is walked once, whether or not it leads back
// up the tree, so a cycle costs as much at any depth.
int64_t firstLoadablePage(fz_context* ctx, pdf_obj* root, int64_t count)
{
    long budget = 4000000;
    std::vector<FirstFrame> stack;
    std::unordered_map<int, size_t> path;     // node number to its frame
    std::unordered_map<int, KnownAnswer> known;
    char why[256];
    // Enters node for [lo, hi); false when it gives nothing at once.
    auto enter = [&](pdf_obj* node, int64_t lo, int64_t hi, bool memo) {
        pdf_obj* kids = nullptr;
        int n = 0;
        if (readKids(ctx, node, &kids, &n) != 0 || n <= 0)
            return false;
        const int number = pdf_to_num(ctx, node);
        auto met = number > 0 ? path.find(number) : path.end();
        if (met != path.end()) {
            stack.back().met.insert(met->second);
            return false;
        }
        if (number > 0)
            path.emplace(number, stack.size());
        stack.push_back({node, number, kids, n, 0, lo, hi, 0, 0, memo, {}, 0, 0, 0});
        return true;
    };
    // A kept answer that holds on the present path; it then depends on the same nodes.
    auto usable = [&](int number) -> const KnownAnswer* {
        auto k = number > 0 ? known.find(number) : known.end();
        if (k == known.end())
            return nullptr;
        for (int above : k->second.above)
            if (path.find(above) == path.end())
                return nullptr;
        return &k->second;
    };
    if (!root || !enter(root, 0, count, false))
        return kNone;
    int64_t result = kNone;
    bool returning = false;     // result is the answer of the frame just left
    while (!stack.empty()) {
        FirstFrame& f = stack.back();
        int64_t found = kNone;
        bool entered = false;   // a kid's frame was pushed: f is no longer the top
        if (returning) {
            returning = false;
            if (result >= f.kidLo && result < f.kidHi)
                found = f.kidAt + result;
        }
        while (found == kNone && f.i < f.n && f.claimed < f.hi) {
            if (--budget < 0)
                return kUnknown;
            TreeKid kid;
            if (readKid(ctx, f.kids, f.i++, &kid) != 0) {
                f.i = f.n;
                break;
            }
            const int64_t at = f.at;
            if (kid.node) {
                const int64_t c = kid.count;
                f.at += c;
                if (c <= 0)
                    continue;
                const int64_t a = std::max({f.claimed, at, f.lo});
                const int64_t b = std::min(at + c, f.hi);
                f.claimed = std::max(f.claimed, at + c);
                if (a >= b)
                    continue;
                f.kidAt = at;
                f.kidLo = a - at;
                f.kidHi = b - at;
                const KnownAnswer* k = usable(kid.number);
                if (k && (k->first < 0 || k->first >= f.kidLo)) {
                    for (int above : k->above)
                        f.met.insert(path[above]);
                    if (k->first >= f.kidLo && k->first < f.kidHi)
                        found = at + k->first;
                    continue;
                }
                // The whole count is walked and kept unless only a later part is wanted.
                const bool whole = f.kidLo == 0 && !k;
                if (enter(kid.obj, whole ? 0 : f.kidLo, whole ? c : f.kidHi, whole)) {
                    entered = true;
                    break;      // walked from the top of the loop
                }
                continue;
            }
            f.at += 1;
            if (at >= std::max(f.claimed, f.lo) && at < f.hi && kid.obj &&
                pageLoads(ctx, kid.obj, why, sizeof why))
                found = at;
            f.claimed = std::max(f.claimed, at + 1);
        }
        if (entered)
            continue;
        if (found == kNone && f.i < f.n && f.claimed < f.hi)
            continue;
        // The frame is done: what it met at or below its own depth holds on every path.
        result = found;
        const size_t depth = stack.size() - 1;
        std::set<size_t> above(f.met.begin(), f.met.lower_bound(depth));
        if (f.memo && f.number > 0) {
            KnownAnswer& kept = known[f.number];
            kept.first = found;
            kept.above.clear();
            for (size_t d : above)
                kept.above.push_back(stack[d].number);
        }
        if (f.number > 0)
            path.erase(f.number);
        stack.pop_back();
        if (!stack.empty()) {
            stack.back().met.insert(above.begin(), above.end());
            returning = true;
        }
    }
    return result;
}

// The kit's page count, at least 0; -1 when the kit fails to count.
int kitCount(fz_context* ctx, fz_document* doc)
{
    volatile int count = -1;
    fz_try(ctx)
        count = std::max(0, fz_count_pages(ctx, doc));
    fz_catch(ctx)
        count = -1;
    return count;
}

// The count of a document: the kit's, or 0 when none of its pages loads; -1 when the kit cannot
// count. The walk's own memory failures count as not knowing.
int countPages(fz_context* ctx, fz_document* doc)
{
    // A negative "/Count" finds no page; it must not read as a failure.
    const int reported = kitCount(ctx, doc);
    if (reported < 0)
        return -1;
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
    if (!pdf || reported == 0)
        return reported;
    int64_t first = kUnknown;
    try {
        first = firstLoadablePage(ctx, pageRoot(ctx, pdf), reported);
    }
    catch (const std::bad_alloc&) {
        first = kUnknown;
    }
    return first == kNone ? 0 : reported;
}

// ---- Pages that do not load --------------------------------------------------------------------

// A page of one version of a file.
using PageKey = std::tuple<std::string, long long, long long, long, int>;

bool pageKey(const std::string& path, int page, PageKey& key)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    key = PageKey(path, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  long(st.st_mtim.tv_nsec), page);
    return true;
}

// Pages that failed to load, with the reason: they fail again at once.
class FailedPages
{
public:
    bool Find(const PageKey& key, std::string& why)
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mEntries.find(key);
        if (found == mEntries.end())
            return false;
        why = found->second;
        return true;
    }
    // False when another worker remembered the page first.
    bool Add(const PageKey& key, const std::string& why)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEntries.size() >= 4096)
            mEntries.clear();
        return mEntries.emplace(key, why).second;
    }

private:
    std::mutex mLock;
    std::map<PageKey, std::string> mEntries;
};

FailedPages& failedPages_g()
{
    static FailedPages pages;
    return pages;
}

// Versions of files whose repair was said: a repaired file is said once, however often it is
// opened again.
class RepairedFiles
{
public:
    bool Add(const PageKey& key)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEntries.size() >= 4096)
            mEntries.clear();
        return mEntries.insert(key).second;
    }

private:
    std::mutex mLock;
    std::set<PageKey> mEntries;
};

// A document the interpreter had to repair (a broken cross-reference table, an object cut
// short) is drawn as repaired; a warning names the file once.
void noteRepaired(fz_context* ctx, fz_document* doc, const std::string& path)
{
    static RepairedFiles repaired;
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
    PageKey key;
    if (!pdf || !pdf_was_repaired(ctx, pdf) || !pageKey(path, 0, key) || !repaired.Add(key))
        return;
    std::printf("qorPDF: Warning: the PDF source %s is damaged: it is drawn as repaired\n",
                path.c_str());
    std::fflush(stdout);
}

// The document and its page as the kit numbers them: 0; kLocked for a document that needs a
// password; -1 when the document does not open, or its page does not load (said once, and
// remembered for that version of the file). The caller drops what it is given.
int openPage(fz_context* ctx, const std::string& path, int page, fz_document** docOut,
             fz_page** pageOut)
{
    PageKey key;
    const bool keyed = pageKey(path, page, key);
    std::string remembered;
    if (keyed && failedPages_g().Find(key, remembered))
        return -1;
    fz_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
        doc = openPdf(ctx, path);
    fz_catch(ctx)
        return caughtLocked(ctx) ? PdfKit::kLocked : -1;
    *docOut = doc;
    ++loadCount_g;
    char why[256] = "";
    bool lasting = true;    // a failure that is no matter of memory
    fz_page* p = nullptr;
    fz_var(p);
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
    const int count = kitCount(ctx, doc);
    if (page < count && (!pdf || findPage(ctx, pdf, page, why, sizeof why))) {
        fz_try(ctx)
        {
            p = fz_load_page(ctx, doc, page);
            pdf_page* pp = pdf_page_from_fz_page(ctx, p);
            if (pp && !pdf_is_dict(ctx, pp->obj))
                fz_throw(ctx, FZ_ERROR_GENERIC, "%s", kNoPage);
        }
        fz_catch(ctx)
        {
            fz_drop_page(ctx, p);
            p = nullptr;
            fz_strlcpy(why, fz_caught_message(ctx), sizeof why);
            lasting = fz_caught(ctx) != FZ_ERROR_MEMORY;
        }
    }
    else if (!why[0])
        std::snprintf(why, sizeof why, "no page %lld in a document of %d", (long long)page + 1,
                      count);
    noteRepaired(ctx, doc, path);
    if (p) {
        *pageOut = p;
        return 0;
    }
    if (keyed && lasting)
        failedPages_g().Add(key, why);
    return -1;
}

}  // namespace

// ---- Queries -----------------------------------------------------------------------------------

std::string PdfKit::PageFailure(const std::string& path, int page)
{
    PageKey key;
    std::string why;
    if (!pageKey(path, page, key) || !failedPages_g().Find(key, why))
        return std::string();
    return "page " + std::to_string((long long)page + 1) + ": " + why;
}

int PdfKit::PageCount(const std::string& path, std::string* why)
{
    QueryContext q;
    fz_context* ctx = q.ctx;
    if (!ctx) {
        if (why)
            *why = "out of memory";
        return -1;
    }
    fz_document* doc = nullptr;
    fz_var(doc);
    volatile int count = -1;
    fz_try(ctx)
        doc = openPdf(ctx, path);
    fz_catch(ctx)
    {
        if (why)
            *why = fz_caught_message(ctx);
        return caughtLocked(ctx) ? kLocked : -1;
    }
    count = countPages(ctx, doc);
    noteRepaired(ctx, doc, path);
    fz_drop_document(ctx, doc);
    if (why && count < 0)
        *why = "cannot count the pages of its page tree";
    else if (why && count == 0)
        *why = "no page of its page tree loads";
    return count;
}

namespace {

// The page's own crop box (media box cut by the crop box), when it has no area: the kit
// would put a Letter page or a unit square in its place.
bool emptyOwnBox(fz_context* ctx, fz_page* page, fz_rect& own)
{
    pdf_page* pp = pdf_page_from_fz_page(ctx, page);
    if (!pp)
        return false;
    pdf_obj* media = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(MediaBox));
    if (!pdf_is_array(ctx, media))
        return false;
    own = pdf_to_rect(ctx, media);
    pdf_obj* crop = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(CropBox));
    if (pdf_is_array(ctx, crop))
        own = fz_intersect_rect(own, pdf_to_rect(ctx, crop));
    if (own.x1 - own.x0 > 0 && own.y1 - own.y0 > 0)
        return false;
    if (!(own.x1 - own.x0 > 0))
        own.x1 = own.x0;
    if (!(own.y1 - own.y0 > 0))
        own.y1 = own.y0;
    const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate)));
    if (((rotate % 180) + 180) % 180 == 90)
        own = fz_make_rect(own.y0, own.x0, own.y1, own.x1);
    return true;
}

}  // namespace

int PdfKit::PageBox(const std::string& path, int page, double box[4])
{
    QueryContext q;
    fz_context* ctx = q.ctx;
    if (!ctx)
        return 0;
    fz_document* doc = nullptr;
    fz_page* p = nullptr;
    fz_var(doc);
    fz_var(p);
    volatile int found = 0;
    fz_rect r = fz_empty_rect;
    fz_var(r);
    const int opened = openPage(ctx, path, page < 0 ? 0 : page, &doc, &p);
    if (opened != 0) {
        fz_drop_document(ctx, doc);
        return opened == kLocked ? -1 : 0;
    }
    fz_try(ctx)
    {
        if (!emptyOwnBox(ctx, p, r))
            r = fz_bound_page(ctx, p);
        found = 1;
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, p);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
        found = 0;
    if (found == 1) {
        box[0] = r.x0;
        box[1] = r.y0;
        box[2] = r.x1;
        box[3] = r.y1;
    }
    return found;
}

long PdfKit::Xmp(const std::string& path, void** xmp)
{
    QueryContext q;
    fz_context* ctx = q.ctx;
    if (!ctx)
        return 0;
    pdf_document* doc = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(doc);
    fz_var(buf);
    volatile long result = 0;
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, path.c_str());
        refuseLocked(ctx, &doc->super);
        pdf_obj* meta = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Metadata");
        result = 1;
        if (pdf_is_stream(ctx, meta)) {
            buf = pdf_load_stream(ctx, meta);
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(ctx, buf, &data);
            result = long(len);
            if (xmp) {
                char* copy = static_cast<char*>(std::calloc(len + 1, 1));
                if (!copy)
                    fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
                std::memcpy(copy, data, len);
                *xmp = copy;
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buf);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx)
        result = 0;
    return result;
}

int PdfKit::Colorants(const std::string& path, int page, std::vector<std::string>& names,
                      std::vector<float>& cmyk)
{
    QueryContext q;
    fz_context* ctx = q.ctx;
    if (!ctx)
        return -1;
    fz_document* doc = nullptr;
    fz_page* p = nullptr;
    fz_separations* seps = nullptr;
    fz_var(doc);
    fz_var(p);
    fz_var(seps);
    volatile int result = 0;
    char found[64][128];
    float values[64][4];
    volatile int count = 0;
    if (openPage(ctx, path, page < 0 ? 0 : page, &doc, &p) != 0) {
        fz_drop_document(ctx, doc);
        return -1;
    }
    fz_try(ctx)
    {
        seps = fz_page_separations(ctx, p);
        const int n = seps ? fz_count_separations(ctx, seps) : 0;
        for (int i = 0; i < n && i < 64; ++i) {
            const char* name = fz_separation_name(ctx, seps, i);
            fz_strlcpy(found[i], name ? name : "", sizeof found[i]);
            fz_separation_equivalent(ctx, seps, i, fz_device_cmyk(ctx), values[i], nullptr,
                                     fz_default_color_params);
            count = i + 1;
        }
    }
    fz_always(ctx)
    {
        fz_drop_separations(ctx, seps);
        fz_drop_page(ctx, p);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
        result = -1;
    if (result != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        names.emplace_back(found[i]);
        cmyk.insert(cmyk.end(), values[i], values[i] + 4);
    }
    return 0;
}

long PdfKit::DrawCount()
{
    return drawCount_g.load();
}

long PdfKit::LoadCount()
{
    return loadCount_g.load();
}

// ---- A page ----------------------------------------------------------------------------------

PdfKitPage::PdfKitPage() : mContext(cloneContext()) {}

PdfKitPage::~PdfKitPage()
{
    if (mContext) {
        if (mColours)
            mColours->Release(mContext);
        mIccSpaces.Release(mContext);
        dropBandImagePlan(mContext, mPlan);
        fz_drop_separations(mContext, mSeparations);
        fz_drop_display_list(mContext, mList);
        fz_drop_document(mContext, mDocument);
        fz_drop_context(mContext);
    }
}

int PdfKitPage::Open(const std::string& path, int page, const std::vector<PdfSpotPaint>& spots)
{
    fz_context* ctx = mContext;
    if (!ctx || mList)
        return -1;
    fz_page* p = nullptr;
    fz_buffer* intent = nullptr;
    fz_var(p);
    fz_var(intent);
    volatile int result = 0;
    fz_rect bounds = fz_empty_rect;
    fz_var(bounds);
    if (openPage(ctx, path, page < 0 ? 0 : page, &mDocument, &p) != 0)
        return -1;
    fz_try(ctx)
    {
        pdf_document* pdoc = pdf_document_from_fz_document(ctx, mDocument);
        if (pdoc && !spots.empty())
            paintSpots(ctx, pdoc, spots);
        for (const PdfSpotPaint& spot : spots)
            mPainted.push_back(spot.name);
        if (pdoc) {
            pdf_obj* profile = pdf_dict_getp(ctx, pdf_trailer(ctx, pdoc), "Root/OutputIntents");
            profile = pdf_dict_get(ctx, pdf_array_get(ctx, profile, 0),
                                   PDF_NAME(DestOutputProfile));
            if (pdf_is_stream(ctx, profile)) {
                mOutputIntentChannels = pdf_dict_get_int(ctx, profile, PDF_NAME(N));
                intent = pdf_load_stream(ctx, profile);
            }
        }
        pdf_page* pp = pdf_page_from_fz_page(ctx, p);
        if (pdoc && pp && mIccSpaces.Prepare(ctx, pdoc, pp->obj) != 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page's colour spaces cannot be read");
        bounds = fz_bound_page(ctx, p);
        mList = fz_new_display_list_from_page(ctx, p);
        mSeparations = fz_page_separations(ctx, p);
    }
    fz_always(ctx)
        fz_drop_page(ctx, p);
    fz_catch(ctx)
        result = -1;
    if (intent) {
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, intent, &data);
        mOutputIntent.assign(reinterpret_cast<const char*>(data), len);
        fz_drop_buffer(ctx, intent);
    }
    noteRepaired(ctx, mDocument, path);
    if (result != 0)
        return -1;
    mOrigin[0] = bounds.x0;
    mOrigin[1] = bounds.y0;
    mSize[0] = double(bounds.x1) - bounds.x0;
    mSize[1] = double(bounds.y1) - bounds.y0;
    if (mOutputIntentChannels == 4)
        mUsesCmyk = true;
    return _probe();
}

int PdfKitPage::_probe()
{
    fz_context* ctx = mContext;
    ProbeDevice* dev = nullptr;
    std::vector<const fz_image*> images;
    fz_var(dev);
    volatile int result = 0;
    fz_try(ctx)
    {
        dev = fz_new_derived_device(ctx, ProbeDevice);
        dev->super.fill_path = probeFillPath;
        dev->super.stroke_path = probeStrokePath;
        dev->super.fill_text = probeFillText;
        dev->super.stroke_text = probeStrokeText;
        dev->super.fill_shade = probeShade;
        dev->super.fill_image = probeImage;
        dev->super.fill_image_mask = probeImageMask;
        dev->super.clip_image_mask = probeClipImageMask;
        dev->cmyk = false;
        dev->count = 0;
        dev->images = &images;
        dev->repeats = false;
        fz_run_display_list(ctx, mList, &dev->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &dev->super);
    }
    fz_catch(ctx)
        result = -1;
    if (dev) {
        if (result == 0) {
            mUsesCmyk = mUsesCmyk || dev->cmyk;
            mRepeatsImages = dev->repeats;
            for (int i = 0; i < dev->count; ++i)
                mSpotNames.emplace_back(dev->names[i]);
        }
        fz_drop_device(ctx, &dev->super);
    }
    return result;
}

namespace {

// A tall band is drawn in parts of rows on a grid of the page, each part small enough to stay
// in the processor's caches while every object of the page is painted over it: a tall band
// drawn at once streams all its pixels from memory for each large object.
const int64_t kPartBytes = int64_t(2) << 20;

int partRows(int bw, int bh, int pixelBytes)
{
    const int64_t row = std::max<int64_t>(1, int64_t(bw) * pixelBytes);
    if (row * bh <= 4 * kPartBytes)
        return 0;       // drawn whole
    const int64_t rows = kPartBytes / row;
    return int(std::clamp<int64_t>(rows - rows % 64, 64, 1 << 20));
}

}  // namespace

int PdfKitPage::Draw(int space, bool alpha, double zoom, int bx, int by, int bw, int bh,
                     unsigned char* samples, bool antialias)
{
    fz_context* ctx = mContext;
    if (!ctx || !mList)
        return -1;
    const int n = (space == kSpaceGray ? 1 : space == kSpaceRGB ? 3 : 4) + (alpha ? 1 : 0);
    const int part = partRows(bw, bh, n);
    int result = 0;
    for (int top = by; top < by + bh && result == 0;) {
        const int next = part ? int(std::min<int64_t>(int64_t(by) + bh,
                                                     (int64_t(top) / part + 1) * part))
                              : by + bh;
        result = _drawPart(space, alpha, zoom, bx, top, bw, next - top,
                           samples + size_t(top - by) * size_t(bw) * size_t(n), antialias);
        top = next;
    }
    ++drawCount_g;
    return result;
}

int PdfKitPage::_drawPart(int space, bool alpha, double zoom, int bx, int by, int bw, int bh,
                          unsigned char* samples, bool antialias)
{
    fz_context* ctx = mContext;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_device* images = nullptr;
    fz_device* colours = nullptr;
    fz_separations* seps = nullptr;
    fz_var(pix);
    fz_var(dev);
    fz_var(images);
    fz_var(colours);
    fz_var(seps);
    volatile int result = 0;
    fz_try(ctx)
    {
        fz_set_aa_level(ctx, antialias ? 8 : 0);
        const fz_irect area = {bx, by, bx + bw, by + bh};
        // The draw device simulates overprint on a pixmap with separations: the page's, all
        // mixed into the process colorants, or none at all.
        if (mOverprint && space == kSpaceCMYK)
            seps = _compositeSeparations(ctx);
        pix = fz_new_pixmap_with_bbox_and_data(ctx, deviceSpace(ctx, space), area, seps,
                                               alpha ? 1 : 0, samples);
        if (alpha)
            fz_clear_pixmap(ctx, pix);
        else
            fz_clear_pixmap_with_value(ctx, pix, 255);
        const fz_matrix ctm = fz_concat(fz_translate(float(-mOrigin[0]), float(-mOrigin[1])),
                                        fz_scale(float(zoom), float(zoom)));
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        // Aliased pages sample images without smoothing them, as aliased vector edges are.
        if (!antialias)
            fz_enable_device_hints(ctx, dev, FZ_DONT_INTERPOLATE_IMAGES);
        images = _imagesDevice(ctx, dev, pix, zoom);
        if (mColours && space == kSpaceCMYK)
            colours = newPageColoursDevice(ctx, images, mColours.get(), mOverprint);
        fz_run_display_list(ctx, mList, colours ? colours : images, ctm,
                            fz_rect_from_irect(area), nullptr);
        if (colours)
            fz_close_device(ctx, colours);
        fz_close_device(ctx, images);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, colours);
        fz_drop_device(ctx, images);
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_separations(ctx, seps);
    }
    fz_catch(ctx)
        result = -1;
    return result;
}

fz_separations* PdfKitPage::_compositeSeparations(fz_context* ctx)
{
    if (!mSeparations)
        return fz_new_separations(ctx, 0);
    const int count = fz_count_separations(ctx, mSeparations);
    for (int i = 0; i < count; ++i)
        fz_set_separation_behavior(ctx, mSeparations, i, FZ_SEPARATION_COMPOSITE);
    return fz_keep_separations(ctx, mSeparations);
}

// The device a band is drawn through: images are painted there as on the whole page, of
// width x height band pixels, with or without separation planes. The page's image draws are
// learnt once per zoom on pages that draw an image more than once; a page that cannot be
// learnt is drawn as before.
fz_device* PdfKitPage::_imagesDevice(fz_context* ctx, fz_device* draw, fz_pixmap* band,
                                     double zoom)
{
    const double limit = 1 << 30;
    const int width = int(std::clamp(std::round(mSize[0] * zoom), 0.0, limit));
    const int height = int(std::clamp(std::round(mSize[1] * zoom), 0.0, limit));
    if (mRepeatsImages && (!mPlanned || mPlanZoom != zoom)) {
        dropBandImagePlan(ctx, mPlan);
        mPlan = nullptr;
        mPlanned = true;
        mPlanZoom = zoom;
        const fz_matrix m = fz_concat(fz_translate(float(-mOrigin[0]), float(-mOrigin[1])),
                                      fz_scale(float(zoom), float(zoom)));
        const float ctm[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        BandImagePlan* plan = nullptr;
        fz_try(ctx)
            plan = newBandImagePlan(ctx, mList, ctm, width, height);
        fz_catch(ctx)
            plan = nullptr;
        mPlan = plan;
    }
    return newBandImageDevice(ctx, draw, band, width, height, mPlan, &mCellIds);
}

int PdfKitPage::SeparationCount() const
{
    return mSeparations ? fz_count_separations(mContext, mSeparations) : 0;
}

int PdfKitPage::DrawSpots(int spots, double zoom, int bx, int by, int bw, int bh,
                          unsigned char* samples, bool antialias)
{
    fz_context* ctx = mContext;
    if (!ctx || !mList || spots < 0)
        return -1;
    const int out = 4 + spots + 1;
    const int part = partRows(bw, bh, out);
    int result = 0;
    for (int top = by; top < by + bh && result == 0;) {
        const int next = part ? int(std::min<int64_t>(int64_t(by) + bh,
                                                     (int64_t(top) / part + 1) * part))
                              : by + bh;
        result = _drawSpotsPart(spots, zoom, bx, top, bw, next - top,
                                samples + size_t(top - by) * size_t(bw) * size_t(out), antialias);
        top = next;
    }
    ++drawCount_g;
    return result;
}

int PdfKitPage::_drawSpotsPart(int spots, double zoom, int bx, int by, int bw, int bh,
                               unsigned char* samples, bool antialias)
{
    fz_context* ctx = mContext;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_device* images = nullptr;
    fz_var(pix);
    fz_var(dev);
    fz_var(images);
    volatile int result = 0;
    fz_try(ctx)
    {
        const int count = mSeparations ? fz_count_separations(ctx, mSeparations) : 0;
        if (count > spots)
            fz_throw(ctx, FZ_ERROR_GENERIC, "more separations than planes");
        for (int i = 0; i < count; ++i)
            fz_set_separation_behavior(ctx, mSeparations, i, FZ_SEPARATION_SPOT);
        fz_set_aa_level(ctx, antialias ? 8 : 0);
        const fz_irect area = {bx, by, bx + bw, by + bh};
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_cmyk(ctx), area, mSeparations, 1);
        fz_clear_pixmap(ctx, pix);
        const fz_matrix ctm = fz_concat(fz_translate(float(-mOrigin[0]), float(-mOrigin[1])),
                                        fz_scale(float(zoom), float(zoom)));
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        // Aliased pages sample images without smoothing them, as aliased vector edges are.
        if (!antialias)
            fz_enable_device_hints(ctx, dev, FZ_DONT_INTERPOLATE_IMAGES);
        images = _imagesDevice(ctx, dev, pix, zoom);
        fz_run_display_list(ctx, mList, images, ctm, fz_rect_from_irect(area), nullptr);
        fz_close_device(ctx, images);
        // Pixmap pixels: CMYK, the active spots, alpha.
        const int n = fz_pixmap_components(ctx, pix);
        const int have = std::min(n - 5, spots);
        const int out = 4 + spots + 1;
        const unsigned char* src = fz_pixmap_samples(ctx, pix);
        const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        for (int y = 0; y < bh; ++y) {
            const unsigned char* s = src + stride * y;
            unsigned char* d = samples + size_t(y) * size_t(bw) * size_t(out);
            for (int x = 0; x < bw; ++x, s += n, d += out) {
                std::memcpy(d, s, size_t(4 + have));
                std::memset(d + 4 + have, 0, size_t(spots - have));
                d[out - 1] = s[n - 1];
            }
        }
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, images);
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx)
        result = -1;
    return result;
}

}  // namespace qorpdf
