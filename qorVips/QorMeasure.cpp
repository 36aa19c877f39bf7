// QorMeasure.cpp (qorVips)
// Measurement and encoding operations: ink coverage and histograms, packing of halftone levels
// into 1-, 2-, 4- or 8-bit codes, and pixel-for-pixel comparison of two images.

#include "QorOperations.h"

#include "QorHeader.h"
#include "QorPackage.h"

#include <libHT.h>

#include <vips/vips7compat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Rounded to two decimals: times 100, half away from zero, truncated, divided by 100.
double _rounded(long double value)
{
    // For example 33.3333 becomes 3333.33, then 3333, then 33.33.
    return double((long double)(int64_t(std::round(value * 100.0f))) / 100.0f);
}

// One table of 256 counts per band, read from libvips' histogram of all bands.
int _histograms(VipsImage* in, std::vector<std::vector<uint32_t>>& tables)
{
    VipsImage* hist = im_open("qor_coverage", "p");
    if (!hist)
        return -1;
    // The write-input call makes the histogram available as one block of memory, which the direct
    // reads through data below depend on.
    if (im_histgr(in, hist, -1) || vips_image_wio_input(hist)) {
        im_close(hist);
        vips_error("im_histgr", "Histogram creation failed");
        return -1;
    }
    const int width = hist->Xsize;
    // The tables start at zero and the copy stops at the histogram's width, so levels beyond a
    // narrower histogram count as 0.
    tables.assign(size_t(hist->Bands), std::vector<uint32_t>(256, 0));
    const auto* counts = reinterpret_cast<const uint32_t*>(hist->data);
    // Counts are interleaved by band: with 4 bands, level 2 of band 1 is entry 2 * 4 + 1 = 9.
    for (int b = 0; b < hist->Bands; ++b)
        for (int i = 0; i < width && i < 256; ++i)
            tables[size_t(b)][size_t(i)] = counts[size_t(i) * hist->Bands + b];
    im_close(hist);
    return 0;
}

// The settings shared by all sequences of one output and only read while pixels are made. A null
// map selects the encoder's default codes.
struct EncoderState
{
    int levels;
    int depth;
    int* map;
};

// The working state of one libvips thread: each sequence has its own region, encoder and line
// buffer, so threads share nothing they write to.
struct EncoderSequence
{
    VipsRegion* in;
    THTEncoder* encoder;
    unsigned char* line;
    size_t lineSize;
};

// Called by libvips before a thread's first region; a and b are the last two arguments of
// im_generate. A region or encoder that could not be made is left null here and reported by
// _encoderGenerate.
void* _encoderStart(VipsImage* out, void* a, void* b)
{
    auto* in = static_cast<VipsImage*>(a);
    const auto* state = static_cast<const EncoderState*>(b);
    auto* seq = new EncoderSequence{};
    seq->in = vips_region_new(in);
    seq->encoder = libHT_InitEncoder(state->levels, state->depth, state->map);
    // Eight bytes for each sample of a full row, since a region is never wider than the image:
    // 1000 pixels of 4 bands give 32000 bytes.
    seq->lineSize = size_t(8) * size_t(out->Bands) * size_t(out->Xsize);
    seq->line = static_cast<unsigned char*>(g_malloc(seq->lineSize));
    return seq;
}

// Also runs for a sequence that was only partly set up, hence the null tests.
int _encoderStop(void* s, void*, void*)
{
    auto* seq = static_cast<EncoderSequence*>(s);
    if (seq->in)
        g_object_unref(seq->in);
    if (seq->encoder)
        libHT_DoneEncoder(seq->encoder);
    g_free(seq->line);
    delete seq;
    return 0;
}

int _encoderGenerate(VipsRegion* out, void* s, void*, void*)
{
    auto* seq = static_cast<EncoderSequence*>(s);
    const VipsRect& r = out->valid;
    if (!seq->in || !seq->encoder) {
        vips_error("qor_encoder", "row encoder not available");
        return -1;
    }
    // The input region must hold the same area as the output before its addresses are taken,
    // because both are addressed with the same coordinates.
    if (vips_region_prepare(seq->in, &r))
        return -1;
    const size_t samples = size_t(r.width) * size_t(out->im->Bands);
    for (int y = 0; y < r.height; ++y) {
        // Cleared for each row, so that no bytes of the previous row remain in the buffer.
        std::memset(seq->line, 0, seq->lineSize);
        const VipsPel* p = VIPS_REGION_ADDR(seq->in, r.left, r.top + y);
        if (libHT_EncodeLine(seq->encoder, p, seq->line, int(samples))) {
            vips_error("qor_encoder", "row encoding failed");
            return -1;
        }
        // The output keeps the input's width and bands at one byte per sample, so a region 100
        // pixels wide with 4 bands takes 400 bytes; the rest of the line buffer is ignored.
        std::memcpy(VIPS_REGION_ADDR(out, r.left, r.top + y), seq->line, samples);
    }
    return 0;
}

// The row encoder exists for 1, 2, 4 or 8 bits and at most 2^depth levels; its default codes
// need two levels at least.
bool _encoderPossible(int levels, int depth, const int* map)
{
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        return false;
    // Depth 2 allows 1 to 4 levels. The depth has been checked by now, which keeps the shift in
    // range.
    if (levels < 1 || levels > (1 << depth))
        return false;
    return map || levels >= 2;
}

// Attaches the encoder callbacks to out. On a partial image the pixels are made later, when
// something reads them, so state must live as long as out; qor_encoder therefore allocates it on
// its output.
int _encode(VipsImage* in, VipsImage* out, const EncoderState* state)
{
    if (im_cp_desc(out, in))
        return -1;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Bbits = 8;
    // Thin strips ask for full-width areas, which suit an encoder that works by rows.
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr))
        return -1;
    return im_generate(out, _encoderStart, _encoderGenerate, _encoderStop, in,
                       const_cast<EncoderState*>(state));
}

// The sink's write function: the flag records the first byte that is not 255.
int _scanEquality(VipsRegion* region, VipsRect* area, void* a)
{
    // A plain int is enough: vips_sink_disc hands over its strips one at a time, in order. Once it
    // is set, later strips return at once with 0, because a difference is a result and not a
    // failure of the sink.
    auto* differs = static_cast<int*>(a);
    if (*differs)
        return 0;
    const size_t line = size_t(area->width) * VIPS_IMAGE_SIZEOF_PEL(region->im);
    for (int y = 0; y < area->height && !*differs; ++y) {
        const VipsPel* p = VIPS_REGION_ADDR(region, area->left, area->top + y);
        for (size_t i = 0; i < line; ++i)
            if (p[i] != 255) {
                *differs = 1;
                break;
            }
    }
    return 0;
}

// A comparable form of an image, local to parent: LabQ becomes LabS, anything else is copied.
VipsImage* _comparable(VipsImage* parent, VipsImage* in)
{
    VipsImage* t = im_open_local(parent, "qor_compare", "p");
    if (!t)
        return nullptr;
    // LabQ packs the bits of its channels across four bytes, so its bands have to be unpacked
    // before they can be compared as numbers.
    const int result = in->Coding == VIPS_CODING_LABQ ? qor_LabQ2LabS(in, t) : im_copy(in, t);
    return result ? nullptr : t;
}

// A missing or unreadable checksum counts as 0, so two images without one agree.
int64_t _checksum(VipsImage* image)
{
    int value = 0;
    if (vips_image_get_typeof(image, "qor-icc-checksum") &&
        vips_image_get_int(image, "qor-icc-checksum", &value))
        return 0;
    return value;
}

// 1 when the embedded profiles and checksums agree, 0 when they differ, -1 on failure.
int _sameProfiles(VipsImage* a, VipsImage* b)
{
    // An image without a profile keeps a null pointer and length 0, so two such images agree up to
    // this point.
    const void* dataA = nullptr;
    const void* dataB = nullptr;
    size_t lengthA = 0, lengthB = 0;
    if (vips_image_get_typeof(a, VIPS_META_ICC_NAME))
        qor_meta_get_blob(a, VIPS_META_ICC_NAME, &dataA, &lengthA);
    if (vips_image_get_typeof(b, VIPS_META_ICC_NAME))
        qor_meta_get_blob(b, VIPS_META_ICC_NAME, &dataB, &lengthB);
    if (lengthA != lengthB) {
        im_errormsg("qor_compare: ICC compare length error");
        return -1;
    }
    // Lengths are equal here; the test of lengthA keeps null pointers away from memcmp.
    if (lengthA && std::memcmp(dataA, dataB, lengthA)) {
        im_errormsg("qor_compare: ICC compare data error");
        return 0;
    }
    if (_checksum(a) != _checksum(b)) {
        im_errormsg("qor_compare: ICC compare checksum error");
        return 0;
    }
    return 1;
}

// The comparison; with a map name, the equality image is also saved there.
int _compare(VipsImage* in1, VipsImage* in2, const char* mapName, int* res)
{
    // Parent of all the temporary images: closing it at the end releases them on every path.
    VipsImage* base = im_open("qor_compare", "p");
    if (!base)
        return -1;
    // Stays -1 until an answer is reached; *res is written only when there is one, so on failure
    // it keeps the caller's value.
    int result = -1;
    VipsImage* a = _comparable(base, in1);
    VipsImage* b = a ? _comparable(base, in2) : nullptr;
    VipsImage* equal = b ? im_open_local(base, "qor_compare_equal", "p") : nullptr;
    if (equal) {
        // Profiles come first, as they are settled without computing a pixel.
        const int profiles = _sameProfiles(a, b);
        if (profiles <= 0) {
            if (profiles == 0)
                *res = 0;
            result = profiles;
        }
        // libvips would pad images of different sizes or bands to each other: refuse them here.
        else if (a->Xsize != b->Xsize || a->Ysize != b->Ysize || a->Bands != b->Bands ||
                 im_equal(a, b, equal)) {
            *res = 0;
            result = 0;
        }
        else {
            int differs = 0;
            // im_equal has only set up the pipeline; this call computes it. Each band sample is
            // 255 where the images agree and 0 elsewhere, so one other byte means they differ.
            if (vips_sink_disc(equal, _scanEquality, &differs) == 0) {
                *res = differs ? 0 : 1;
                result = 0;
                // The map is saved only after a completed scan: a mismatch of profiles, size or
                // bands writes none.
                if (mapName)
                    qor_vips2psd(equal, mapName);
            }
        }
    }
    im_close(base);
    return result;
}

} // namespace

int qor_coverage(VipsImage* in, double* amount, double* coverage, unsigned int** histogram)
{
    if (in->Coding != VIPS_CODING_NONE) {
        vips_error("qor_coverage", "LABQ coding is not supported");
        return -1;
    }
    // The formulas read 256 levels of ink.
    if (in->BandFmt != VIPS_FORMAT_UCHAR) {
        vips_error("qor_coverage", "8-bit input only");
        return -1;
    }
    std::vector<std::vector<uint32_t>> tables;
    if (_histograms(in, tables))
        return -1;
    // Widened before multiplying, since width times height can exceed an int.
    const long double pixels = (long double)(int64_t(in->Xsize) * in->Ysize);
    for (size_t b = 0; b < tables.size(); ++b) {
        const std::vector<uint32_t>& count = tables[b];
        if (histogram)
            std::memcpy(histogram[b], count.data(), 256 * sizeof(unsigned int));
        long double sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += (long double)(i) * count[size_t(i)];
        const long double mean = sum / pixels;
        // Level 255 is no ink and 0 full ink. With 75 pixels at 255 and 25 at 204 the mean is
        // 242.25, or 95 percent of 255, so the coverage is 5.
        coverage[b] = _rounded(100.0f - 100.0f * mean / 255.0f);
        // The share of pixels with any ink at all, however light: 25 for the same 100 pixels.
        amount[b] = _rounded(100.0f * (pixels - count[255]) / pixels);
    }
    return 0;
}

int qor_encoder(VipsImage* input, VipsImage* output, int levels, int depth, int* map)
{
    // Allocated on the output, which frees it when it closes: the callbacks still read it after
    // this function has returned.
    auto* state = IM_NEW(output, EncoderState);
    if (!state)
        return -1;
    *state = {levels, depth, nullptr};
    if (input->Coding != VIPS_CODING_NONE) {
        vips_error("qor_encoder", "unknown coding type");
        return -1;
    }
    if (im_pincheck(input) || qor_bits(input) != 8 || input->BandFmt != VIPS_FORMAT_UCHAR)
        return -1;
    if (!_encoderPossible(levels, depth, map)) {
        vips_error("qor_encoder", "unsupported depth or levels");
        return -1;
    }
    // The caller's map is copied for the same reason, so it may be freed on return. It must hold
    // at least levels entries.
    if (map) {
        state->map = IM_ARRAY(output, levels, int);
        if (!state->map)
            return -1;
        std::memcpy(state->map, map, sizeof(int) * size_t(levels));
        return _encode(input, output, state);
    }
    // Without a map the default codes are inverted in every band before they reach output. The
    // intermediate image is local to output because the inversion reads through it.
    VipsImage* packed = im_open_local(output, "qor_encoder", "p");
    if (!packed || _encode(input, packed, state))
        return -1;
    return qor_invert(packed, output, 0, packed->Bands);
}

int qor_compare(VipsImage* input1, VipsImage* input2, int* res)
{
    return _compare(input1, input2, nullptr, res);
}

int qor_compareex(VipsImage* input1, VipsImage* input2, const char* output, int* res)
{
    return _compare(input1, input2, output ? output : "", res);
}
