// QorPsdSave.cpp (qorVips codecs)
// The PSD and PSB saver over the PSD file library: one band at a time through libvips' disc
// sink, PackBits rows, the resource section and the profile carried along, and the saver
// class "qorpsdsave".

#include "QorPsd.h"
#include "QorCodecs.h"

#include "PSDFile.h"
#include "QorCodecsGuard.h"
#include "QorHeader.h"
#include "QorOperations.h"
#include "QorStartedFile.h"
#include "psdResources.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Turns a vips image into a planar PSD file. qorvips__psd_write expands LabQ input and runs _save,
// which picks a kSaveRows entry for the image's interpretation and depth, creates the file, fills
// the header and resources, and then streams the bands through _writeBands and _writeBlock. One
// WritePsd record carries the header, the current channel and the row buffer through all these
// steps. Header, mode and resources must be set before PSDWriteStart, and rows come after it. A
// failure at any step returns to qorvips__psd_write, which finishes an open file and then removes
// it.
const char* const kDomain = "qor_vips2psd";
const uint16_t kChannelNamesId = 1006;
const uint16_t kDisplayInfoId = 1007;
const uint16_t kProfileId = 1039;

// Converts one row of width samples from vips memory layout to the file's layout. The channel
// number matters only to _labs16, where L and a/b are encoded differently.
typedef void (*LineFn)(const uint8_t* in, uint8_t* out, int width, int channel);

// One save: the file record, the band being written and one converted row.
struct WritePsd
{
    // Set by qorvips__psd_write, which holds the reference and drops it after the save.
    VipsImage* image = nullptr;
    std::string filename;
    PSDFileInfo info = {};
    // True between a successful PSDWritePrepare and the final PSDWriteFinish; it tells
    // qorvips__psd_write whether a failed save still has a file to finish.
    bool open = false;
    QorStartedFile* target = nullptr;       // the file once created
    // Set by _writeBands before each sink run and read by _writeBlockBody, so a band must be
    // complete before this changes.
    int channel = 0;
    LineFn line = nullptr;
    // Shared by all block callbacks of a save, so those calls must not overlap.
    std::vector<uint8_t> row;
};

// ---- line converters -----------------------------------------------------------------------

void _eightbit2onebit(const uint8_t* in, uint8_t* out, int width, int)
{
    // The buffer still holds the previous row and the loop only sets bits, so it is cleared first.
    // The size rounds up: a width of 10 takes 2 bytes.
    std::memset(out, 0, size_t(width + 7) / 8);
    // Any nonzero sample sets its bit, leftmost pixel in the highest bit. For x = 10 that is byte
    // 1, mask 0x80 >> 2 = 0x20.
    for (int x = 0; x < width; ++x)
        if (in[x])
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

void _copy(const uint8_t* in, uint8_t* out, int width, int)
{
    std::memcpy(out, in, size_t(width));
}

// Writes the high byte first by shifting, which gives the same file on little- and big-endian
// hosts: 0x1234 becomes 12 34.
void _big16(const uint8_t* in, uint8_t* out, int width, int)
{
    const uint16_t* v = reinterpret_cast<const uint16_t*>(in);
    for (int x = 0; x < width; ++x, out += 2) {
        out[0] = uint8_t(v[x] >> 8);
        out[1] = uint8_t(v[x]);
    }
}

void _big32(const uint8_t* in, uint8_t* out, int width, int)
{
    for (int x = 0; x < width; ++x, out += 4, in += 4) {
        // The four bytes are moved as a bit pattern, so float samples pass through unchanged in
        // value: 1.0f is 0x3F800000 and is written as 3F 80 00 00.
        uint32_t v;
        std::memcpy(&v, in, 4);
        out[0] = uint8_t(v >> 24);
        out[1] = uint8_t(v >> 16);
        out[2] = uint8_t(v >> 8);
        out[3] = uint8_t(v);
    }
}

// LabS to the file's 16-bit Lab: L doubled, a and b offset by 32768.
void _labs16(const uint8_t* in, uint8_t* out, int width, int channel)
{
    // Doubling takes L from 0..32767 to 0..65534. Flipping the top bit is the same as adding 32768
    // for a and b: 0 becomes 32768 and -1 becomes 32767.
    const int16_t* v = reinterpret_cast<const int16_t*>(in);
    for (int x = 0; x < width; ++x, out += 2) {
        // L below black (a conversion's rounding) is written as black, not wrapped
        const uint16_t w = channel == 0 ? uint16_t(uint16_t(std::max<int16_t>(v[x], 0)) << 1)
                                        : uint16_t(uint16_t(v[x]) ^ 0x8000);
        out[0] = uint8_t(w >> 8);
        out[1] = uint8_t(w);
    }
}

// ---- the saver table -----------------------------------------------------------------------

struct SaveRow
{
    // The interpretation and bits fields are the lookup key; code, depth and line are what _save
    // copies into the header and the record.
    VipsInterpretation interpretation;
    int bits;
    int16_t code;
    int16_t depth;
    LineFn line;
};

// Each interpretation and bit count pair appears once, so the order of the rows does not matter. A
// pair that is absent is refused by _save. A new entry needs a converter whose output width
// matches its depth, since the row buffer is sized from the header.
const SaveRow kSaveRows[] = {
    {VIPS_INTERPRETATION_B_W, 1, kPSDBitmap, 1, _eightbit2onebit},
    {VIPS_INTERPRETATION_GREY16, 1, kPSDBitmap, 1, _eightbit2onebit},
    {VIPS_INTERPRETATION_B_W, 8, kPSDGray, 8, _copy},
    {VIPS_INTERPRETATION_GREY16, 8, kPSDGray, 8, _copy},
    {VIPS_INTERPRETATION_B_W, 16, kPSDGray16, 16, _big16},
    {VIPS_INTERPRETATION_GREY16, 16, kPSDGray16, 16, _big16},
    {VIPS_INTERPRETATION_MULTIBAND, 8, kPSDMultichannel, 8, _copy},
    {VIPS_INTERPRETATION_MULTIBAND, 16, kPSDMultichannel16, 16, _big16},
    {VIPS_INTERPRETATION_RGB, 8, kPSDRGB, 8, _copy},
    {VIPS_INTERPRETATION_sRGB, 8, kPSDRGB, 8, _copy},
    {VIPS_INTERPRETATION_RGB16, 8, kPSDRGB, 8, _copy},
    {VIPS_INTERPRETATION_RGB, 16, kPSDRGB16, 16, _big16},
    {VIPS_INTERPRETATION_sRGB, 16, kPSDRGB16, 16, _big16},
    {VIPS_INTERPRETATION_RGB16, 16, kPSDRGB16, 16, _big16},
    {VIPS_INTERPRETATION_RGB, 32, kPSDRGB32, 32, _big32},
    {VIPS_INTERPRETATION_sRGB, 32, kPSDRGB32, 32, _big32},
    {VIPS_INTERPRETATION_RGB16, 32, kPSDRGB32, 32, _big32},
    {VIPS_INTERPRETATION_CMYK, 8, kPSDCMYK, 8, _copy},
    {VIPS_INTERPRETATION_CMYK, 16, kPSDCMYK16, 16, _big16},
    {VIPS_INTERPRETATION_LAB, 8, kPSDLab, 8, _copy},
    {VIPS_INTERPRETATION_LABS, 16, kPSDLab, 16, _labs16},
};

// Returns null when no entry matches both values exactly; no nearest depth is tried. RGB at 1 bit,
// for instance, finds nothing.
const SaveRow* _saveRow(VipsInterpretation interpretation, int bits)
{
    for (const SaveRow& row : kSaveRows)
        if (row.interpretation == interpretation && row.bits == bits)
            return &row;
    return nullptr;
}

// Colour-space codes of the colour-management module that each mode code accepts.
bool _profileFits(int space, int16_t code)
{
    // A space outside 0 to 10, including the -1 that _embedProfileMeta starts from, fits no mode.
    switch (space) {
    case 0: case 3:
        return code == kPSDRGB || code == kPSDRGB16 || code == kPSDRGB32;
    case 1:
        return code == kPSDGray || code == kPSDGray16 || code == kPSDGray32;
    case 2:
        return code == kPSDLab || code == kPSDLab16;
    case 4:
        return code == kPSDCMYK || code == kPSDCMYK16;
    case 5: case 6: case 7: case 8:
        return code == kPSDMultichannel || code == kPSDMultichannel16;
    case 9:
        return code == kPSDHSB;
    case 10:
        return code == kPSDHSL;
    }
    return false;
}

// ---- resources and profile -----------------------------------------------------------------

int _embedPhotoshopMeta(WritePsd& w, VipsImage* image)
{
    // The blob belongs to the image, so its bytes are copied into a block from the PSD library's
    // allocator, which the header then holds and the later resource calls edit in place.
    const void* blob = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(image, "photoshop-resources-data", &blob, &size) || !blob)
        return -1;
    // An empty blob is no error; the header's resource pointer and length are left as they are.
    if (size == 0)
        return 0;
    if (!_psdMalloc(&w.info.rsrc, int64_t(size)))
        return -1;
    std::memcpy(w.info.rsrc, blob, size);
    w.info.rsrcLength = int64_t(size);
    return 0;
}

// Returns an owned copy of one 8BIM resource. The found flag separates a resource that exists with
// no bytes from one that is missing, as both give an empty vector.
std::vector<uint8_t> _resourceCopy(const WritePsd& w, uint16_t id, bool& found)
{
    void* data = nullptr;
    int64_t size = 0;
    found = _psdGetFromRsrcPtr(w.info.rsrc, w.info.rsrcLength, PSD_RSRC_8BIM, id, &data,
                               &size) == 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return found ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

// Keeps the private blocks and the alpha-channel names and display information only.
int _resources(WritePsd& w, VipsImage* image)
{
    // An image without the metadata is normal and leaves the resource section alone.
    if (!vips_image_get_typeof(image, "photoshop-resources-data"))
        return 0;
    if (_embedPhotoshopMeta(w, image))
        return -1;
    bool names = false, display = false;
    // Both copies must be taken before _psdDeleteStdFromRsrcPtr, which edits the very block they
    // are read from. They are then added back from the vectors.
    const std::vector<uint8_t> nameBytes = _resourceCopy(w, kChannelNamesId, names);
    const std::vector<uint8_t> displayBytes = _resourceCopy(w, kDisplayInfoId, display);
    _psdDeleteStdFromRsrcPtr(&w.info.rsrc, &w.info.rsrcLength);
    if (names && _psdAddToRsrcPtr(&w.info.rsrc, &w.info.rsrcLength, PSD_RSRC_8BIM,
                                  kChannelNamesId, nameBytes.data(), int64_t(nameBytes.size())))
        return -1;
    if (display && _psdAddToRsrcPtr(&w.info.rsrc, &w.info.rsrcLength, PSD_RSRC_8BIM,
                                    kDisplayInfoId, displayBytes.data(),
                                    int64_t(displayBytes.size())))
        return -1;
    return 0;
}

// Needs info.mode to be set already, because the profile is kept only if its colour space fits
// that mode. An unsuitable profile is skipped and the save goes on; -1 is returned only when the
// checksum cannot be read or the resource cannot be added.
int _embedProfileMeta(WritePsd& w, VipsImage* image)
{
    int checksum = 0;
    if (vips_image_get_int(image, "qor-icc-checksum", &checksum))
        return -1;
    // The cast keeps the bit pattern, so a checksum stored as the int -1 looks up 0xFFFFFFFF.
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile) {
        vips_error("embed_profile_meta", "%s", "unable to read profile");
        return 0;
    }
    int32_t space = -1;
    const void* data = nullptr;
    int64_t size = 0;
    const bool known = qorCMM_GetProfileInformation(profile, 1, &space, sizeof space) == 0 &&
        qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) == 0 &&
        qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) == 0;
    qorCMM_CloseProfile(&profile);
    if (!known || !data || size <= 0 || !_profileFits(space, w.info.mode))
        return 0;
    // Clearing the id first keeps a second profile resource from standing beside the new one.
    _psdDeleteFromRsrcPtr(&w.info.rsrc, &w.info.rsrcLength, PSD_RSRC_8BIM, kProfileId);
    return _psdAddToRsrcPtr(&w.info.rsrc, &w.info.rsrcLength, PSD_RSRC_8BIM, kProfileId, data,
                            size) ? -1 : 0;
}

// ---- rows ----------------------------------------------------------------------------------

int _writeBlockBody(VipsRegion* region, VipsRect* area, WritePsd& w)
{
    // Here y is the row in the whole image, not in the block, and PSDWriteRow receives it
    // unchanged.
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
        w.line(reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(region, area->left, y)),
               w.row.data(), area->width, w.channel);
        const int result = PSDWriteRow(&w.info, y, int16_t(w.channel), w.row.data(),
                                       int64_t(w.row.size()));
        if (result) {
            vips_error(kDomain, "%s", "PSD write failed");
            return result;
        }
    }
    return 0;
}

// Sink callback; the untyped argument is the WritePsd that _writeBands passes in.
int _writeBlock(VipsRegion* region, VipsRect* area, void* a)
{
    return qor_guarded<int>(-1, kDomain, [&] {
        return _writeBlockBody(region, area, *static_cast<WritePsd*>(a));
    });
}

int _writeBands(WritePsd& w)
{
    // The file stores whole channels one after another, so the image is run through the sink once
    // per band, and its pipeline may be evaluated as many times as there are bands.
    for (int b = 0; b < w.image->Bands; ++b) {
        VipsImage* band = nullptr;
        if (vips_extract_band(w.image, &band, b, nullptr))
            return -1;
        w.channel = b;
        const int result = qor_sink_disc(band, _writeBlock, &w);
        g_object_unref(band);
        if (result) {
            vips_error(kDomain, "unable to write \"%s\"", w.filename.c_str());
            return -1;
        }
    }
    return 0;
}

// LabQ becomes 3-band 8-bit Lab; the result holds its own reference.
VipsImage* _unpacked(VipsImage* in)
{
    if (in->Coding != VIPS_CODING_LABQ) {
        g_object_ref(in);
        return in;
    }
    VipsImage* labs = vips_image_new();
    VipsImage* lab = vips_image_new();
    // These conversions do not reference their input: lab keeps labs alive.
    vips_object_local(lab, labs);
    const bool ok = !qor_LabQ2LabS(in, labs) && !qor_LabS2LabPS(labs, lab);
    if (!ok) {
        // Dropping lab also releases labs, which is tied to it.
        g_object_unref(lab);
        return nullptr;
    }
    return lab;
}

int _save(WritePsd& w, int bits)
{
    VipsImage* image = w.image;
    // The caller's bit count is used only to recognise a bitmap held as 8-bit samples. Uncoded
    // UCHAR data with bits 1 gets depth 1 and so a kPSDBitmap entry if it is grey; other input
    // goes by qor_bits.
    const int depth = image->Coding == VIPS_CODING_NONE && image->BandFmt == VIPS_FORMAT_UCHAR &&
            bits == 1 ? 1 : qor_bits(image);
    const SaveRow* row = _saveRow(image->Type, depth);
    // Refused before the file is created, so that an existing file stays as it was.
    if (!row) {
        vips_error(kDomain, "unsupported interpretation %d at %d bits", int(image->Type), depth);
        return -1;
    }
    if (PSDWritePrepare(&w.info, w.filename.c_str())) {
        vips_error(kDomain, "unable to open \"%s\" for output", w.filename.c_str());
        return -1;
    }
    w.open = true;
    // Recorded straight after creation, so that each later failure can remove the file.
    w.target->Opened(fileno(w.info.file));
    PSDFileInfo& info = w.info;
    info.channels = int16_t(image->Bands);
    info.rows = image->Ysize;
    info.columns = image->Xsize;
    info.depth = row->depth;
    info.mode = row->code;
    // vips keeps pixels per millimetre and the header takes pixels per inch: 10 per mm becomes
    // 254.
    info.hRes = image->Xres * 25.4;
    info.vRes = image->Yres * 25.4;
    info.compression = 1;
    w.line = row->line;
    // Resources go first and the profile second, since _resources replaces the resource pointer
    // and strips the standard entries, which would lose a profile added earlier.
    if (_resources(w, image))
        return -1;
    if (vips_image_get_typeof(image, "qor-icc-checksum") && _embedProfileMeta(w, image))
        return -1;
    if (PSDWriteStart(&info)) {
        vips_error(kDomain, "unable to start \"%s\" for output", w.filename.c_str());
        return -1;
    }
    // rowBytes is read only after PSDWriteStart has accepted the header.
    w.row.assign(size_t(info.rowBytes), 0);
    if (_writeBands(w))
        return -1;
    // Cleared before the call, so that a failing PSDWriteFinish is not repeated by the caller.
    w.open = false;
    if (PSDWriteFinish(&info)) {
        vips_error(kDomain, "unable to write \"%s\"", w.filename.c_str());
        return -1;
    }
    return 0;
}

} // namespace

// Returns 0, or a nonzero value after removing what was written. The bits argument is the depth of
// the source image, where 1 asks for a bitmap.
int qorvips__psd_write(VipsImage* in, const char* filename, int bits)
{
    VipsImage* image = _unpacked(in);
    if (!image)
        return -1;
    WritePsd w;
    w.image = image;
    w.filename = filename;
    QorStartedFile target(filename);
    w.target = &target;
    const int result = qor_guarded(-1, kDomain, [&] { return _save(w, bits); });
    // Reached with open still set only when _save stopped midway. Finishing comes before Remove,
    // which works from a descriptor of its own.
    if (w.open)
        PSDWriteFinish(&w.info);
    if (result)
        target.Remove();
    g_object_unref(image);
    return result;
}

// ---- the saver class -----------------------------------------------------------------------

extern "C" {

typedef struct _VipsForeignSavePsd
{
    // Must stay the first member, because the build function casts the same pointer to VipsObject,
    // VipsForeignSave and this type.
    VipsForeignSave parent_object;
    char* filename;
    double xres;
    double yres;
} VipsForeignSavePsd;

typedef VipsForeignSaveClass VipsForeignSavePsdClass;

G_DEFINE_TYPE(VipsForeignSavePsd, vips_foreign_save_psd, VIPS_TYPE_FOREIGN_SAVE)

#define UC VIPS_FORMAT_UCHAR
#define US VIPS_FORMAT_USHORT
#define SH VIPS_FORMAT_SHORT
#define FL VIPS_FORMAT_FLOAT

// UCHAR, CHAR, USHORT, SHORT, UINT, INT, FLOAT, COMPLEX, DOUBLE, DPCOMPLEX.
static VipsBandFormat vips_foreign_save_psd_format_table[10] = {
    UC, UC, US, SH, US, US, FL, FL, FL, FL};

static int vips_foreign_save_psd_build(VipsObject* object)
{
    VipsForeignSave* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* psd = reinterpret_cast<VipsForeignSavePsd*>(object);
    // The preparation below resets the header's bit count; a bitmap's 1 is read first.
    const int bits = save->in ? qor_bits(save->in) : 0;
    // The parent's build prepares save->ready, so nothing may read that field earlier.
    if (VIPS_OBJECT_CLASS(vips_foreign_save_psd_parent_class)->build(object))
        return -1;
    // The written resolution is the image's own; "xres" and "yres" only default to it.
    if (!vips_object_argument_isset(object, "xres"))
        psd->xres = save->ready->Xres * 10;
    if (!vips_object_argument_isset(object, "yres"))
        psd->yres = save->ready->Yres * 10;
    return qorvips__psd_write(save->ready, psd->filename, bits) ? -1 : 0;
}

static const char* vips_foreign_save_psd_suffs[] = {".psd", ".psb", nullptr};

static void vips_foreign_save_psd_class_init(VipsForeignSavePsdClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpsdsave";
    object_class->description = "save image to psd file";
    object_class->build = vips_foreign_save_psd_build;
    foreign_class->suffs = vips_foreign_save_psd_suffs;
    foreign_class->priority = 250;
    // Any band count is let through here; layouts the file cannot hold are turned away by
    // _saveRow.
    klass->saveable = VIPS_SAVEABLE_ANY;
    // Lets packed LabQ pixels arrive as they are, for _unpacked to expand.
    klass->coding[VIPS_CODING_LABQ] = TRUE;
    klass->format_table = vips_foreign_save_psd_format_table;

    using S = VipsForeignSavePsd;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(S, filename), nullptr);
    VIPS_ARG_DOUBLE(klass, "xres", 15, "Xres", "Horizontal resolution in pixels/mm",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, xres), 0, 1000000, 0);
    VIPS_ARG_DOUBLE(klass, "yres", 16, "Yres", "Vertical resolution in pixels/mm",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, yres), 0, 1000000, 0);
}

static void vips_foreign_save_psd_init(VipsForeignSavePsd*) {}

} // extern "C"
