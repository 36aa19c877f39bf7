// QorHalftone.cpp (qorVips)
// Screens every band of an 8- or 16-bit image with its own AM or FM screen into an 8-bit image.

#include "QorHalftone.h"

#include "QorHeader.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorTileCache.h"

#include <libHT.h>

#include <vips/vips7compat.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

const char* const kDomain = "qor_halftoneMultiBand";
// One table entry for each 16-bit tone, 0 to 65535.
const int kTones = 65536;
const int kRandomFM = 1;
const int kMatrix4 = 6;
const int kWrapMax = 128;

// A private copy of a band's record and of the tables it points to.
struct BandScreen
{
    // After _copy the table pointers in cfg point into the vectors beside it. Moving a BandScreen
    // keeps them right, since a moved vector keeps its storage; copying one would leave the copy
    // pointing into the original's tables.
    htCfgCh cfg;
    std::vector<double> xLevels, yLevels, dropSizes;
};

// State of one screening, shared by all threads that compute its pixels. bands and minIsWhite are
// set while the operation is built, handles only at the first pixel request, under made; after
// that the threads only read it.
struct HalftoneRun
{
    std::vector<BandScreen> bands;
    int minIsWhite = 0;
    std::vector<CHalftoneDLL*> handles;
    std::once_flag made;

    ~HalftoneRun()
    {
        // If no pixels were ever requested the list is empty and nothing is released.
        for (CHalftoneDLL* h : handles)
            libHT_Done(h);
    }
};

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// FM (type 0) passes with any variant, as _initFM has a default for unknown ones. AM (type 1)
// passes only with seamless 0 or 1. A null record or another type is refused.
bool _hasScreen(const htCfgCh* c)
{
    if (!c)
        return false;
    if (c->type == 0)
        return true;
    return c->type == 1 && (c->seamless == 0 || c->seamless == 1);
}

// A null pointer or a level count of 0 or less gives an empty vector, which _copy turns back into
// a null pointer.
std::vector<double> _table(const double* values, int levels)
{
    return values && levels > 0 ? std::vector<double>(values, values + levels)
                                : std::vector<double>();
}

BandScreen _copy(const htCfgCh& c, int band)
{
    BandScreen s{c, _table(c.XLevels, c.levels), _table(c.YLevels, c.levels),
                 _table(c.DropSizes, c.levels)};
    // Guarantees an end to the name even if the caller filled the whole array.
    s.cfg.curve[sizeof(s.cfg.curve) - 1] = '\0';
    // The caller's channel number is replaced by the band's position.
    s.cfg.channel = band;
    // Repoints the record from the caller's arrays to the private copies, so the caller's may go
    // once the operation is built, although screens are made later.
    s.cfg.XLevels = s.xLevels.empty() ? nullptr : s.xLevels.data();
    s.cfg.YLevels = s.yLevels.empty() ? nullptr : s.yLevels.data();
    s.cfg.DropSizes = s.dropSizes.empty() ? nullptr : s.dropSizes.data();
    return s;
}

void _initFM(CHalftoneDLL* h, const htCfgCh& c, int bands)
{
    // Zeroed first, so members a variant doesn't use go to the library as 0.
    TDitherFMParams p{};
    p.channel = c.channel;
    p.channels = bands;
    p.flags = int(c.mtxFlags);
    p.offsetX = c.mtxOffsetX;
    p.offsetY = c.mtxOffsetY;
    const unsigned long flags = static_cast<unsigned long>(c.flagsFM);
    switch (c.variant) {
    case kHTMatrix4:
        // Only this variant takes the level tables and hole fraction; the mixed and accumulated
        // ones take smoothness instead.
        p.levelPositions = c.XLevels;
        p.levelValues = c.YLevels;
        p.levelWeights = c.DropSizes;
        p.holeFactor = c.mtxHoles;
        libHT_InitFM(h, c.variant, &p, flags);
        break;
    case kHTMixedMatrix:
    case kHTAccuMatrix:
        p.mix = c.smoothness;
        libHT_InitFM(h, c.variant, &p, flags);
        break;
    case 0:
    case kHTMatrix2:
    case kHTMatrix3:
        libHT_InitFM(h, c.variant, &p, flags);
        break;
    default:    // randomFM and unknown variants
        // No parameter block here, so offsets, matrix flags and channel have no effect on random
        // FM.
        libHT_InitFM(h, kHTRandomFM, nullptr, flags);
        break;
    }
}

void _setDotGain(CHalftoneDLL* h, double dotgain)
{
    std::vector<unsigned short> lut(kTones);
    // The table is 1 - (1 - t)^e with t the tone in 0..1. A gain of 20 gives e = 0.8, so tone
    // 32768 maps to about 27 900, while 0 and 65535 stay where they are.
    const double exponent = (100.0 - dotgain) / 100.0;
    for (int i = 0; i < kTones; ++i)
        lut[i] = static_cast<unsigned short>(
            (1.0 - std::pow((65535.0 - i) / 65535.0, exponent)) * 65535.0);
    libHT_SetLut(h, lut.data());
}

// A curve that cannot be read leaves the band's table as it was.
void _setCurve(CHalftoneDLL* h, const htCfgCh& c)
{
    auto readCurve = qor_layer_services().readCurve;
    if (!readCurve || c.curve[0] == '\0')
        return;
    std::vector<int32_t> table(kTones);
    if (readCurve(c.curve, c.curveIndex, table.data()) != 0)
        return;
    std::vector<unsigned short> lut(kTones);
    // Only the low 16 bits are kept, so entries outside 0..65535 wrap rather than clamp.
    for (int i = 0; i < kTones; ++i)
        lut[i] = static_cast<unsigned short>(table[i] & 0xFFFF);
    libHT_SetLut(h, lut.data());
}

CHalftoneDLL* _makeScreen(const VipsImage* source, const VipsImage* out, const htCfgCh& c,
                          int bands, int minIsWhite)
{
    // The bit depth is the source's, because out is already marked as 8-bit. Resolutions go from
    // pixels per millimetre to dots per inch.
    CHalftoneDLL* h = libHT_InitHT(qor_bits(source), c.levels, out->Xsize, out->Ysize,
                                   minIsWhite, c.normalized, out->Xres * 25.4,
                                   out->Yres * 25.4);
    if (!h)
        return nullptr;
    if (c.type == 1)
        libHT_InitAMEx(h, c.shape, c.seamless == 1 ? 5 : c.cell, c.gap, c.enhanceLevels,
                       c.angle, c.frecuency);
    else {
        _initFM(h, c, bands);
        if (c.dotgainFM > 0)
            _setDotGain(h, c.dotgainFM);
    }
    // Comes after the dot gain because both set the band's table through libHT_SetLut: a curve
    // that was read is set last.
    _setCurve(h, c);
    return h;
}

void _makeScreens(HalftoneRun* run, const VipsImage* source, const VipsImage* out)
{
    const int bands = int(run->bands.size());
    run->handles.assign(size_t(bands), nullptr);
    for (int b = 0; b < bands; ++b)
        run->handles[size_t(b)] =
            _makeScreen(source, out, run->bands[size_t(b)].cfg, bands, run->minIsWhite);
}

// The first start of a run makes the screens while any other start waits.
void* _startBand(VipsImage* out, void* a, void* b)
{
    auto* source = static_cast<VipsImage*>(a);
    auto* run = static_cast<HalftoneRun*>(b);
    std::call_once(run->made, _makeScreens, run, source, out);
    // Each sequence gets its own input region, which vips_stop_one releases.
    return vips_region_new(source);
}

template <class T>
void _screenRows(VipsRegion* out, VipsRegion* in, const HalftoneRun& run)
{
    const VipsRect& r = out->valid;
    const int bands = out->im->Bands;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const T* src = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, y));
        VipsPel* dst = VIPS_REGION_ADDR(out, r.left, y);
        // Starts the row at 0, so a sample the screening call leaves alone can't show what the
        // region's buffer held before.
        std::memset(dst, 0, size_t(r.width) * size_t(bands));
        // Bands are interleaved, so each call starts at its band and steps by the band count: with
        // 4 bands, band 2 uses samples 2, 6, 10. The position is that in the whole image, not in
        // the region, so the pattern can run on across region borders.
        for (int b = 0; b < bands; ++b)
            libHT_ProcessarLiniaEx(run.handles[size_t(b)], r.left, y, src + b, dst + b, r.width,
                                   bands);
    }
}

int _halftoneGen(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* run = static_cast<const HalftoneRun*>(b);
    if (vips_region_prepare(in, &out->valid))
        return -1;
    // qor_halftone_m tests only the bit count, so a signed 16-bit image gets that far and is
    // refused here, when pixels are computed.
    switch (in->im->BandFmt) {
    case VIPS_FORMAT_UCHAR: _screenRows<uint8_t>(out, in, *run); break;
    case VIPS_FORMAT_USHORT: _screenRows<uint16_t>(out, in, *run); break;
    default:
        vips_error("qor_halftoneMultiband", "unsupported input format");
        return -1;
    }
    return 0;
}

void _deleteRun(VipsImage*, void* a)
{
    delete static_cast<HalftoneRun*>(a);
}

// Screens source into target (an 8-bit copy of source's header); the run closes with target.
int _screen(VipsImage* source, VipsImage* target, HalftoneRun* run)
{
    // Connected before anything can fail: from this line the run is deleted when target closes,
    // and callers must not delete it themselves.
    g_signal_connect(target, "close", G_CALLBACK(_deleteRun), run);
    if (im_cp_desc(target, source))
        return -1;
    // Must follow im_cp_desc, which would overwrite both fields with the source's.
    target->BandFmt = VIPS_FORMAT_UCHAR;
    target->Bbits = 8;
    if (im_demand_hint(target, VIPS_DEMAND_STYLE_FATSTRIP, source, nullptr))
        return -1;
    return im_generate(target, _startBand, _halftoneGen, vips_stop_one, source, run);
}

int _wrapWidth(int width)
{
    // Widths over 128 get 128 columns a side, smaller ones 1 % rounded: 100 gives 1, while 40
    // gives 0, which _screenWrapped refuses.
    return width > kWrapMax ? kWrapMax : int(std::lround(width * 0.01));
}

// Random FM wraps around: the last and first columns are screened beside the image so its
// edges meet, and the screened middle is cut out again.
int _screenWrapped(VipsImage* input, VipsImage* output, HalftoneRun* run, int levels)
{
    // These images are local to output and close with it, so no path here releases them. The run
    // has no such owner yet and is deleted by hand on each early exit.
    VipsImage* t[11];
    if (im_open_local_array(output, t, 11, "halftone", "p")) {
        delete run;
        return -1;
    }
    const int m = _wrapWidth(input->Xsize), w = input->Xsize, h = input->Ysize;
    if (m < 1) {
        vips_error(kDomain, "bad extract area");
        delete run;
        return -1;
    }
    // Builds last m columns, image, first m columns. For a width of 1000, m is 128 and t[3] is
    // 1256 wide; the later cut starts at column 128 and takes 1000.
    if (im_extract_area(input, t[0], w - m, 0, m, h) || im_extract_area(input, t[1], 0, 0, m, h) ||
        im_lrjoin(t[0], input, t[2]) || im_lrjoin(t[2], t[1], t[3])) {
        delete run;
        return -1;
    }
    // From here the run belongs to the screened image.
    if (_screen(t[3], t[4], run) || qor_encoder(t[4], t[5], levels, 8, nullptr) ||
        im_extract_area(t[5], t[6], m, 0, w, h))
        return -1;
    return qor_tile_cache(t[6], output, w, 16, 0, 1);
}

} // namespace

int qor_halftone_m(VipsImage* input, VipsImage* output, void* cfgs, int bMinIsWhite)
{
    if (vips_image_pio_input(input))
        return -1;
    if (input->Coding != VIPS_CODING_NONE && input->Coding != VIPS_CODING_LABQ)
        return _fail("unknown coding type");
    const int bits = qor_bits(input);
    if (bits != 8 && bits != 16)
        return _fail("depth not supported");
    // cfgs is an array of pointers, one per band. All are checked before the run is allocated, so
    // a refusal has nothing to clean up.
    auto* const* records = static_cast<htCfgCh* const*>(cfgs);
    for (int b = 0; b < input->Bands; ++b)
        if (!records || !_hasScreen(records[b]))
            return _fail("unsupported screen");
    if (im_cp_desc(output, input))
        return -1;
    output->BandFmt = VIPS_FORMAT_UCHAR;
    output->Bbits = 8;

    auto* run = new HalftoneRun;
    run->minIsWhite = bMinIsWhite;
    for (int b = 0; b < input->Bands; ++b)
        run->bands.push_back(_copy(*records[b], b));
    const htCfgCh& first = run->bands.front().cfg;
    // The first band alone decides: if it is random FM, every band is screened on the widened
    // image. Either call takes over the run.
    if (first.type == 0 && first.variant == kRandomFM)
        return _screenWrapped(input, output, run, first.levels);
    return _screen(input, output, run);
}

void qor_GetCorrectRasterAngleAndFrecuency(double* frequency, double* angle, int supercell,
    int cellParameter, int shape, double resX, double resY)
{
    // The library takes the angle before the frequency, the reverse of this function. Both are
    // corrected in place.
    libHT_GetParamsSupercell(angle, frequency, supercell == -1 ? 5 : supercell, cellParameter,
                             shape, resX, resY);
}
