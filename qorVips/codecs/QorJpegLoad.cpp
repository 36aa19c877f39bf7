// QorJpegLoad.cpp (qorVips codecs)
// The JPEG loader over libjpeg and libexif: header and saved markers, EXIF strings, the
// embedded profile as a checksum, strips read in order, and the classes "qorjpegload" and
// "qorjpegload_buffer".

#include "QorJpeg.h"

#include "QorCodecsGuard.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// The entropy decoder's hooks, through which the MCUs of each scan are counted.
#include <jpegint.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const char* const kDomain = "VipsJpeg";
const char* const kLoadDomain = "VipsFormatLoadJpeg";
const double kDefaultResolution = 2.834645669291339;
const int kMaxResourceMarkers = 1000;
const unsigned kMaxMarker = 65535;
const size_t kWarningText = 4096;
const size_t kExifText = 256;
// MCUs of a scan decoded after its data ran out that may code something: the last bytes a
// coder writes, left out when they are zeros, and the two bytes the decoder reads ahead decide
// a few, never more than a sixteenth of the scan. A refinement adds a bit to some coefficients,
// for a bit or less of data each: those bytes decide a few MCUs of the smallest pictures, more
// of larger ones, and a bounded number of bits.
const long kFreeTailMcus = 4;
const long kFreeTailRefinements = 32;
const long kFreeTailShare = 16;
const long kFreeTailRefinedCoefficients = 192;
// Scans that break the order of a progression refine nothing and still cost a pass over the
// image: a few are read, as libjpeg reads them, more are refused.
const int kMaxRepeatedScans = 16;
// Scans a file may have for each of its components. Encoders send a component in a few scans
// (libjpeg's progression: 6 for grey, 10 for three components) and optimising ones in some
// twenty; a valid progression can split each coefficient's bits into 14 scans, 896 for one
// component, each one a pass over the image: beyond this the work follows the file, not the
// pixels.
const int kScansPerComponent = 64;
// The largest coefficient image coded again to check a file's last arithmetic scan: a larger
// picture keeps the judgement by counted MCUs alone rather than hold another copy in memory.
const double kMaxRecodedCoefficientBytes = 512.0 * 1024 * 1024;

// libjpeg's error record and the point its fatal errors return to.
struct ErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// One read, alive until its image closes. Plain data only: libjpeg leaves by longjmp.
struct ReadJpeg
{
    VipsImage* out;
    int shrink;
    bool fail;
    FILE* file;
    char* filename;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    bool invert;
    bool decompressing;
    bool created;
    bool broken;        // after a fatal error libjpeg may only be destroyed
    bool quiet;         // closing: fatal messages are dropped
    bool reported;      // warnings already turned into an error
    bool multiscan;
    gint failed;        // a strip failed
    bool ended;         // the file ended before its end-of-image marker
    bool starved;       // the decoder needed scan data that was not there
    long plainFrom;     // output row from which a scan that ended early must be plain, or -1
    uint8_t plain[MAX_COMPONENTS];        // the pixel those rows hold, once seen
    bool plainSeen;
    unsigned scanned;   // components seen in a scan, one bit each
    int repeatedScans;  // scans that refine what earlier scans did, against the progression
    int lastRepeated;   // the number of the last of them
    long mcus;          // MCUs of the current scan whose decoding began
    bool ranOut;        // an arithmetic scan's data ended before its last MCU
    bool cutShort;      // ... at an end-of-image marker: the file ends there, as a cut one
    bool metEnd;        // an arithmetic scan's decoder met the end-of-image marker
    long changedTail;   // MCUs decoded since then that code something
    long refinedTail;   // coefficients they refine
    JCOEF lastDc[MAX_COMPS_IN_SCAN];      // the DC of the last block of each component
    jpeg_scan_info* script;                // the scans read, when asked for
    int scripted;
    int scriptRoom;
    void (*startPass)(j_decompress_ptr);
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*);
    jpeg_progress_mgr progress;
    uint8_t* row;       // one output row, for regions narrower than the image
    char warnings[kWarningText];
    size_t warningLength;
};

// ---- libjpeg callbacks and calls (no C++ object with a destructor lives here) --------------

// Reports why a read fails, in one line that names the file.
void _refuse(const ReadJpeg* jpeg, const char* message)
{
    if (jpeg->filename)
        vips_error(kDomain, "\"%s\": %s", jpeg->filename, message);
    else
        vips_error(kDomain, "%s", message);
}

// A fatal error: the message is reported, and libjpeg left through the state's return point.
void _fatal(ReadJpeg* jpeg, const char* message)
{
    if (!jpeg->quiet)
        _refuse(jpeg, message);
    jpeg->broken = true;
    if (jpeg->file) {
        std::fclose(jpeg->file);
        jpeg->file = nullptr;
    }
    longjmp(jpeg->err.jump, 1);
}

void _errorExit(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    _fatal(static_cast<ReadJpeg*>(cinfo->client_data), message);
}

// Output rows in one row of blocks of the scan.
long _blockRowHeight(const jpeg_decompress_struct* cinfo)
{
#if JPEG_LIB_VERSION >= 70
    return long(cinfo->max_v_samp_factor) * cinfo->min_DCT_v_scaled_size;
#else
    return long(cinfo->max_v_samp_factor) * cinfo->min_DCT_scaled_size;
#endif
}

// Whether MCUs of the current scan are still to be decoded. Before the first scan nothing was
// counted, and nothing is left.
bool _mcusLeft(const ReadJpeg* jpeg)
{
    const jpeg_decompress_struct& cinfo = jpeg->cinfo;
    if (!jpeg->decodeMcu || cinfo.comps_in_scan < 1)
        return false;
    return jpeg->mcus < long(cinfo.MCUs_per_row) * long(cinfo.MCU_rows_in_scan);
}

// Warnings are counted and kept for the close; trace messages are dropped.
void _emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* jpeg = static_cast<ReadJpeg*>(cinfo->client_data);
    cinfo->err->num_warnings++;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        // The source ends the data with an end-of-image marker, which the MCU decoder meets.
        jpeg->ended = true;
        break;
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
        // libjpeg goes on with zeros in place of the missing data: those blocks are grey.
        jpeg->starved = true;
        break;
    case JWRN_BOGUS_PROGRESSION: {
        const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
        if (scan == jpeg->lastRepeated)
            break;
        jpeg->lastRepeated = scan;
        if (++jpeg->repeatedScans > kMaxRepeatedScans)
            _fatal(jpeg, "too many scans out of their progression's order");
        break;
    }
    }
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    const size_t room = kWarningText - jpeg->warningLength;
    const int n = std::snprintf(jpeg->warnings + jpeg->warningLength, room, "%s\n", message);
    if (n > 0 && size_t(n) < room)
        jpeg->warningLength += size_t(n);
    else
        jpeg->warnings[jpeg->warningLength] = '\0';
}

// The most scans a file may have.
int _maxScans(const jpeg_decompress_struct* cinfo)
{
    return std::max(1, cinfo->num_components) * kScansPerComponent;
}

// The MCUs of the current scan decoded after its data ran out that may code something.
long _freeTail(const jpeg_decompress_struct* cinfo)
{
    const long share = long(cinfo->MCUs_per_row) * long(cinfo->MCU_rows_in_scan) /
                       kFreeTailShare;
    if (cinfo->Ah == 0)
        return std::min(kFreeTailMcus, share);
    return std::min(kFreeTailRefinements, std::max(kFreeTailMcus, share));
}

// The component in the scan of the MCU's block i.
int _member(const jpeg_decompress_struct* cinfo, int i)
{
    return std::min(std::max(cinfo->MCU_membership[i], 0), MAX_COMPS_IN_SCAN - 1);
}

// What the MCU just decoded codes, in coefficients: a DC other than the one before it in its
// component, coefficients of the scan's band that it set and, in a refinement, the coefficients
// whose bit it refines. The coder spends next to nothing on MCUs that code nothing, the end of
// many a picture; a refinement bit costs a bit or less, whatever it is.
long _mcuCoded(ReadJpeg* jpeg, const j_decompress_ptr cinfo, JBLOCKROW* blocks,
    const JBLOCK* before)
{
    long coded = 0;
    const int count = std::min(cinfo->blocks_in_MCU, D_MAX_BLOCKS_IN_MCU);
    const int first = std::max(cinfo->Ss, 1), last = std::min(cinfo->Se, DCTSIZE2 - 1);
    for (int i = 0; i < count; ++i) {
        const JCOEF* block = blocks[i][0];
        const int c = _member(cinfo, i);
        if (cinfo->Ss == 0) {
            // A first scan's DC that the decoder left, or that repeats the one before it,
            // codes nothing.
            if (cinfo->Ah != 0 ||
                (block[0] != before[i][0] && block[0] != jpeg->lastDc[c]))
                ++coded;
            jpeg->lastDc[c] = block[0];
        }
        for (int k = first; k <= last; ++k) {
            const int at = jpeg_natural_order[k];
            if (block[at] != before[i][at] || (cinfo->Ah != 0 && before[i][at] != 0))
                ++coded;
        }
    }
    return coded;
}

// Notes that an arithmetic scan's data ended before its last MCU. Its decoder takes missing
// data as zeros without a warning of its own, and meets the end-of-image marker that ends a
// cut file, a marker appended to one or the one the source supplies at the end. Its encoder
// leaves out the zeros that end a scan and spends almost nothing on MCUs that add nothing, so
// a whole file may end rows before its scan's last: the MCUs decoded after the end are
// checked. A sequential scan that ended before its last row is whole when, moreover, every
// row after the one being decoded is plain, one pixel throughout (the first output row
// excepted, which upsampling blends with the row above); a file cut short mostly decodes
// other pixels there. The last scan of a file of several ends the same way: the scans before
// it are whole, or the file fails as incomplete once they are counted; a progressive scan
// refines a picture that need not be plain where it adds nothing.
void _noteEnd(ReadJpeg* jpeg, j_decompress_ptr cinfo)
{
    if (cinfo->unread_marker == JPEG_EOI)
        jpeg->metEnd = true;
    if (jpeg->ranOut || cinfo->unread_marker != JPEG_EOI || !_mcusLeft(jpeg))
        return;
    jpeg->ranOut = true;
    jpeg->cutShort = true;
    if (!cinfo->progressive_mode && cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows)
        jpeg->plainFrom = long(cinfo->input_iMCU_row + 1) * _blockRowHeight(cinfo) + 1;
}

// Decodes an MCU and counts it. Once an arithmetic scan's data has run out, the MCUs decoded
// from nothing but zeros are a whole file's end only when few of them code something. A cut
// file mostly decodes there the blocks of the picture it lost, row after row.
boolean _decodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks)
{
    auto* jpeg = static_cast<ReadJpeg*>(cinfo->client_data);
    ++jpeg->mcus;
    if (!cinfo->arith_code)
        return jpeg->decodeMcu(cinfo, blocks);
    const int count = std::min(cinfo->blocks_in_MCU, D_MAX_BLOCKS_IN_MCU);
    if (!jpeg->ranOut) {
        const boolean result = jpeg->decodeMcu(cinfo, blocks);
        for (int i = 0; i < count; ++i)
            jpeg->lastDc[_member(cinfo, i)] = blocks[i][0][0];
        _noteEnd(jpeg, cinfo);
        return result;
    }
    JBLOCK before[D_MAX_BLOCKS_IN_MCU];
    for (int i = 0; i < count; ++i)
        std::memcpy(before[i], blocks[i][0], sizeof(JBLOCK));
    const boolean result = jpeg->decodeMcu(cinfo, blocks);
    const long coded = _mcuCoded(jpeg, cinfo, blocks, before);
    if (coded > 0 && ++jpeg->changedTail > _freeTail(cinfo))
        jpeg->starved = true;
    if (cinfo->Ah != 0 && (jpeg->refinedTail += coded) > kFreeTailRefinedCoefficients)
        jpeg->starved = true;
    return result;
}

// The entropy decoder may choose its MCU decoder again for each scan.
void _countMcus(ReadJpeg* jpeg)
{
    jpeg_entropy_decoder* entropy = jpeg->cinfo.entropy;
    if (entropy->decode_mcu != _decodeMcu) {
        jpeg->decodeMcu = entropy->decode_mcu;
        entropy->decode_mcu = _decodeMcu;
    }
}

// Notes the scan being read in the script, when one is kept.
void _recordScan(ReadJpeg* jpeg, const j_decompress_ptr cinfo)
{
    if (!jpeg->script || jpeg->scripted >= jpeg->scriptRoom)
        return;
    jpeg_scan_info& scan = jpeg->script[jpeg->scripted++];
    scan.comps_in_scan = std::min(cinfo->comps_in_scan, MAX_COMPS_IN_SCAN);
    for (int i = 0; i < scan.comps_in_scan; ++i)
        scan.component_index[i] = cinfo->cur_comp_info[i]->component_index;
    scan.Ss = cinfo->Ss;
    scan.Se = cinfo->Se;
    scan.Ah = cinfo->Ah;
    scan.Al = cinfo->Al;
}

void _startScan(j_decompress_ptr cinfo)
{
    auto* jpeg = static_cast<ReadJpeg*>(cinfo->client_data);
    jpeg->startPass(cinfo);
    _recordScan(jpeg, cinfo);
    jpeg->mcus = 0;
    std::fill(std::begin(jpeg->lastDc), std::end(jpeg->lastDc), JCOEF(0));
    _countMcus(jpeg);
}

// Called before each step of reading input: counts the MCUs of each scan from the first (whose
// decoder is set up by then, before any of its MCUs), notes the components of the scan being
// read, and stops a file of more scans than it can use.
void _progress(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* jpeg = static_cast<ReadJpeg*>(cinfo->client_data);
    if (cinfo->entropy && cinfo->entropy->start_pass != _startScan) {
        jpeg->startPass = cinfo->entropy->start_pass;
        cinfo->entropy->start_pass = _startScan;
        _recordScan(jpeg, cinfo);
        jpeg->mcus = 0;
        _countMcus(jpeg);
    }
    if (cinfo->input_scan_number > _maxScans(cinfo)) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "too many scans: more than %d for %d components",
                      _maxScans(cinfo), cinfo->num_components);
        _fatal(jpeg, message);
    }
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i] && cinfo->cur_comp_info[i]->component_index < 32)
            jpeg->scanned |= 1u << cinfo->cur_comp_info[i]->component_index;
}

int _jpegHeader(ReadJpeg* jpeg, const void* buffer, size_t length)
{
    if (setjmp(jpeg->err.jump))
        return -1;
    jpeg_create_decompress(&jpeg->cinfo);
    jpeg->created = true;
    jpeg->progress.progress_monitor = _progress;
    jpeg->cinfo.progress = &jpeg->progress;
    if (jpeg->file)
        jpeg_stdio_src(&jpeg->cinfo, jpeg->file);
    else
        jpeg_mem_src(&jpeg->cinfo, static_cast<const unsigned char*>(buffer),
                     (unsigned long)length);
    jpeg_save_markers(&jpeg->cinfo, JPEG_APP0 + 1, kMaxMarker);
    jpeg_save_markers(&jpeg->cinfo, JPEG_APP0 + 2, kMaxMarker);
    if (jpeg->file)
        jpeg_save_markers(&jpeg->cinfo, JPEG_APP0 + 13, kMaxMarker);
    jpeg_read_header(&jpeg->cinfo, TRUE);
    jpeg->cinfo.scale_num = 1;
    jpeg->cinfo.scale_denom = unsigned(jpeg->shrink);
    jpeg_calc_output_dimensions(&jpeg->cinfo);
    jpeg->multiscan = jpeg_has_multiple_scans(&jpeg->cinfo);
    return 0;
}

// Every scan read into libjpeg's coefficient arrays; null when libjpeg fails.
jvirt_barray_ptr* _jpegCoefficients(ReadJpeg* jpeg)
{
    if (setjmp(jpeg->err.jump))
        return nullptr;
    return jpeg_read_coefficients(&jpeg->cinfo);
}

int _jpegStart(ReadJpeg* jpeg)
{
    if (setjmp(jpeg->err.jump))
        return -1;
    jpeg_start_decompress(&jpeg->cinfo);
    jpeg->decompressing = true;
    return 0;
}

// Notes a row of the plain end of a scan that holds another pixel than that end's first.
void _checkPlain(ReadJpeg* jpeg, const uint8_t* row, size_t pixel, size_t rowBytes)
{
    if (!jpeg->plainSeen) {
        std::memcpy(jpeg->plain, row, pixel);
        jpeg->plainSeen = true;
    }
    for (size_t i = 0; i < rowBytes && !jpeg->starved; i += pixel)
        if (std::memcmp(row + i, jpeg->plain, pixel) != 0)
            jpeg->starved = true;
}

// The region's rows, which begin at the next row libjpeg gives.
int _jpegRows(ReadJpeg* jpeg, VipsRegion* region)
{
    if (setjmp(jpeg->err.jump))
        return -1;
    const VipsRect* r = &region->valid;
    const size_t pixel = jpeg->cinfo.output_components;
    const size_t rowBytes = size_t(jpeg->cinfo.output_width) * pixel;
    const bool whole = r->left == 0 && size_t(r->width) == jpeg->cinfo.output_width;
    for (int y = r->top; y < r->top + r->height; ++y) {
        uint8_t* out = VIPS_REGION_ADDR(region, r->left, y);
        JSAMPROW row = whole ? out : jpeg->row;
        jpeg_read_scanlines(&jpeg->cinfo, &row, 1);
        if (jpeg->plainFrom >= 0 && y >= jpeg->plainFrom)
            _checkPlain(jpeg, row, pixel, rowBytes);
        if (!whole)
            std::memcpy(out, jpeg->row + size_t(r->left) * pixel, size_t(r->width) * pixel);
        if (jpeg->invert)
            for (size_t i = 0, n = whole ? rowBytes : size_t(r->width) * pixel; i < n; ++i)
                out[i] = uint8_t(~out[i]);
    }
    return 0;
}

// Whether a file of several scans brought all its data before it ended: every coefficient of a
// progressive file refined to its last bit, every component of a sequential one scanned. A file
// that ends with its end-of-image marker after a scan's last MCU is taken as its encoder wrote
// it; one whose marker comes before is a cut one.
bool _scansComplete(const ReadJpeg* jpeg)
{
    const jpeg_decompress_struct& cinfo = jpeg->cinfo;
    if (jpeg->starved)
        return false;
    if (!(jpeg->ended || jpeg->cutShort) || !jpeg->multiscan)
        return true;
    for (int c = 0; c < cinfo.num_components; ++c) {
        if (!cinfo.progressive_mode) {
            if (c < 32 && !(jpeg->scanned & (1u << c)))
                return false;
            continue;
        }
        if (!cinfo.coef_bits)
            return false;
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0)
                return false;
    }
    return true;
}

void _jpegFinish(ReadJpeg* jpeg)
{
    if (setjmp(jpeg->err.jump))
        return;
    jpeg_finish_decompress(&jpeg->cinfo);
}

// ---- the state -----------------------------------------------------------------------------

ReadJpeg* _newState(int shrink, bool fail)
{
    auto* jpeg = new ReadJpeg();
    jpeg->shrink = shrink;
    jpeg->fail = fail;
    jpeg->cinfo.err = jpeg_std_error(&jpeg->err.pub);
    jpeg->err.pub.error_exit = _errorExit;
    jpeg->err.pub.emit_message = _emitMessage;
    jpeg->cinfo.client_data = jpeg;
    jpeg->plainFrom = -1;
    return jpeg;
}

// libjpeg's warnings in one line.
std::string _warningLine(const ReadJpeg* jpeg)
{
    std::string line(jpeg->warnings, jpeg->warningLength);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
        line.replace(at, 1, "; ");
    return line;
}

void _reportWarnings(ReadJpeg* jpeg)
{
    const long count = jpeg->err.pub.num_warnings;
    if (count <= 0 || jpeg->reported)
        return;
    if (jpeg->fail) {
        _refuse(jpeg, _warningLine(jpeg).c_str());
        return;
    }
    // One line, attributed to the file: the picture loaded whole.
    const std::string line = _warningLine(jpeg);
    if (jpeg->filename)
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s: \"%s\": %s", kDomain, jpeg->filename,
              line.c_str());
    else
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s: %s", kDomain, line.c_str());
}

void _free(ReadJpeg* jpeg)
{
    jpeg->quiet = true;
    if (jpeg->decompressing && !jpeg->broken &&
        jpeg->cinfo.output_scanline == jpeg->cinfo.output_height)
        _jpegFinish(jpeg);
    _reportWarnings(jpeg);
    if (jpeg->file)
        std::fclose(jpeg->file);
    g_free(jpeg->filename);
    if (jpeg->created)
        jpeg_destroy_decompress(&jpeg->cinfo);
    g_free(jpeg->row);
    g_free(jpeg->script);
    delete jpeg;
}

void _close(VipsImage*, void* jpeg)
{
    _free(static_cast<ReadJpeg*>(jpeg));
}

// ---- header --------------------------------------------------------------------------------

template <class... Values>
int _fail(const char* format, Values... values)
{
    vips_error(kDomain, format, values...);
    return -1;
}

void _warn(const char* text)
{
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", text);
}

bool _begins(const jpeg_saved_marker_ptr m, size_t least, const char* text)
{
    return m->data_length >= least && std::memcmp(m->data, text, std::strlen(text)) == 0;
}

double _jfifResolution(const jpeg_decompress_struct& cinfo, bool horizontal)
{
    if (!cinfo.saw_JFIF_marker || cinfo.X_density == 1 || cinfo.Y_density == 1)
        return kDefaultResolution;
    const double density = horizontal ? cinfo.X_density : cinfo.Y_density;
    switch (cinfo.density_unit) {
    case 1:
        return density / 25.4;
    case 2:
        return density / 10;
    }
    _warn("unknown JFIF resolution unit");
    return kDefaultResolution;
}

// A bounded text buffer: appends are cut at its size.
struct ExifText
{
    char text[kExifText] = "";
    size_t length = 0;

    template <class... Values>
    void add(const char* format, Values... values)
    {
        if (length + 1 >= kExifText)
            return;
        const int n = std::snprintf(text + length, kExifText - length, format, values...);
        if (n > 0)
            length = std::min(kExifText - 1, length + size_t(n));
    }
};

template <class T>
double _ratio(T numerator, T denominator)
{
    return denominator ? double(numerator) / double(denominator) : 0.0;
}

// One component of a rational entry as a number.
double _rationalValue(const ExifEntry* entry, ExifByteOrder order, unsigned long i)
{
    const unsigned char* at = entry->data + i * exif_format_get_size(entry->format);
    if (entry->format == EXIF_FORMAT_RATIONAL) {
        const ExifRational v = exif_get_rational(at, order);
        return _ratio(v.numerator, v.denominator);
    }
    const ExifSRational v = exif_get_srational(at, order);
    return _ratio(v.numerator, v.denominator);
}

long _integerValue(const ExifEntry* entry, ExifByteOrder order, unsigned long i)
{
    const unsigned char* at = entry->data + i * exif_format_get_size(entry->format);
    switch (entry->format) {
    case EXIF_FORMAT_SHORT:
        return exif_get_short(at, order);
    case EXIF_FORMAT_LONG:
        return long(int32_t(exif_get_long(at, order)));
    case EXIF_FORMAT_SSHORT:
        return exif_get_sshort(at, order);
    default:
        return exif_get_slong(at, order);
    }
}

void _exifValue(ExifText& value, ExifEntry* entry, ExifByteOrder order, const char* shown)
{
    const ExifFormat format = entry->format;
    const bool whole = entry->data &&
        entry->size >= entry->components * exif_format_get_size(format);
    const bool integer = format == EXIF_FORMAT_SHORT || format == EXIF_FORMAT_LONG ||
        format == EXIF_FORMAT_SSHORT || format == EXIF_FORMAT_SLONG;
    const bool rational = format == EXIF_FORMAT_RATIONAL || format == EXIF_FORMAT_SRATIONAL;
    if (format == EXIF_FORMAT_ASCII && entry->data)
        value.add("%.*s ", int(strnlen(reinterpret_cast<const char*>(entry->data),
                                       entry->size)), entry->data);
    else if (entry->components > 9 || !whole || !(integer || rational))
        value.add("%s ", shown);
    else if (integer)
        for (unsigned long i = 0; i < entry->components; ++i)
            value.add("%ld ", _integerValue(entry, order, i));
    else
        for (unsigned long i = 0; i < entry->components; ++i) {
            char number[G_ASCII_DTOSTR_BUF_SIZE];
            value.add("%s ", g_ascii_formatd(number, sizeof number, "%.17g",
                                             _rationalValue(entry, order, i)));
        }
}

struct ExifWalk
{
    VipsImage* out;
    ExifByteOrder order;
};

void _attachExifEntry(ExifEntry* entry, void* data)
{
    const ExifWalk& walk = *static_cast<ExifWalk*>(data);
    const char* title = exif_tag_get_title_in_ifd(entry->tag, exif_entry_get_ifd(entry));
    ExifText name;
    name.add("exif-%s", title ? title : "unknown");
    char shown[1024] = "";
    exif_entry_get_value(entry, shown, sizeof shown);
    ExifText value;
    _exifValue(value, entry, walk.order, shown);
    value.add("(%s, %s, %lu components, %d bytes)", shown,
              exif_format_get_name(entry->format), entry->components, int(entry->size));
    vips_image_set_string(walk.out, name.text, value.text);
}

void _attachExifContent(ExifContent* content, void* walk)
{
    exif_content_foreach_entry(content, _attachExifEntry, walk);
}

// The first entry of the tag, searching the directories in order.
ExifEntry* _exifEntry(ExifData* ed, ExifTag tag)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i)
        if (ExifEntry* entry = exif_content_get_entry(ed->ifd[i], tag))
            return entry;
    return nullptr;
}

bool _exifRational(ExifData* ed, ExifTag tag, double& value)
{
    const ExifEntry* e = _exifEntry(ed, tag);
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components != 1 || !e->data ||
        e->size < 8)
        return false;
    const ExifRational v = exif_get_rational(e->data, exif_data_get_byte_order(ed));
    if (!v.denominator)
        return false;
    value = double(v.numerator) / double(v.denominator);
    return true;
}

bool _exifShort(ExifData* ed, ExifTag tag, int& value)
{
    const ExifEntry* e = _exifEntry(ed, tag);
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components != 1 || !e->data || e->size < 2)
        return false;
    value = exif_get_short(e->data, exif_data_get_byte_order(ed));
    return true;
}

void _exifResolution(ExifData* ed, VipsImage* out)
{
    double x = 0, y = 0;
    int unit = 0;
    if (!_exifRational(ed, EXIF_TAG_X_RESOLUTION, x) ||
        !_exifRational(ed, EXIF_TAG_Y_RESOLUTION, y) ||
        !_exifShort(ed, EXIF_TAG_RESOLUTION_UNIT, unit)) {
        _warn("error reading resolution");
        return;
    }
    switch (unit) {
    case 2:
        out->Xres = x / 25.4;
        out->Yres = y / 25.4;
        return;
    case 3:
        out->Xres = x / 10;
        out->Yres = y / 10;
        return;
    }
    _warn("unknown EXIF resolution unit");
}

// libvips parses "exif-data" as it is set, into the resolution and items of its own: the image
// keeps what this loader gives it.
void _setExifData(VipsImage* out, const JOCTET* data, unsigned length)
{
    const double xres = out->Xres, yres = out->Yres;
    gchar** before = vips_image_get_fields(out);
    vips_image_set_blob_copy(out, "exif-data", data, length);
    gchar** after = vips_image_get_fields(out);
    for (gchar** field = after; *field; ++field)
        if (std::strcmp(*field, "exif-data") != 0 && !g_strv_contains(before, *field))
            vips_image_remove(out, *field);
    g_strfreev(before);
    g_strfreev(after);
    out->Xres = xres;
    out->Yres = yres;
}

int _attachExif(VipsImage* out, const JOCTET* data, unsigned length)
{
    _setExifData(out, data, length);
    ExifData* ed = exif_data_new_from_data(data, length);
    if (!ed)
        return _fail("%s", "unable to parse EXIF");
    if (ed->size > 0 && ed->data) {
        ExifWalk walk = {out, exif_data_get_byte_order(ed)};
        exif_data_foreach_content(ed, _attachExifContent, &walk);
        _exifResolution(ed, out);
        vips_image_set_blob_copy(out, "jpeg-thumbnail-data", ed->data, ed->size);
    }
    exif_data_unref(ed);
    return 0;
}

void _attachProfile(VipsImage* out, const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < chunks.size() && !chunks[i].empty(); ++i)
        bytes.insert(bytes.end(), chunks[i].begin(), chunks[i].end());
    if (bytes.empty())
        return;
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    if (!profile)
        return;
    qorCMM_LockProfile(profile, 1);
    vips_image_set_int(out, "qor-icc-checksum", int(qorCMM_ChecksumProfile(profile)));
    qorCMM_CloseProfile(&profile);
}

// The saved APP1, APP2 and APP13 markers in file order.
int _attachMarkers(ReadJpeg* jpeg, VipsImage* out)
{
    std::vector<std::vector<uint8_t>> iccChunks(256);
    std::vector<uint8_t> resources;
    int resourceMarkers = 0;
    for (jpeg_saved_marker_ptr m = jpeg->cinfo.marker_list; m; m = m->next) {
        const uint8_t* data = m->data;
        if (m->marker == JPEG_APP0 + 13 && _begins(m, 15, "Photoshop 3.0") &&
            resourceMarkers < kMaxResourceMarkers) {
            resources.insert(resources.end(), data + 14, data + m->data_length);
            ++resourceMarkers;
        }
        else if (m->marker == JPEG_APP0 + 2 && _begins(m, 15, "ICC_PROFILE") && data[12] != 0)
            iccChunks[data[12]].assign(data + 14, data + m->data_length);
        else if (m->marker == JPEG_APP0 + 1 && _begins(m, 5, "Exif") &&
                 !vips_image_get_typeof(out, "exif-data")) {
            if (_attachExif(out, data, m->data_length))
                return -1;
        }
        else if (m->marker == JPEG_APP0 + 1 && _begins(m, 5, "http") &&
                 !vips_image_get_typeof(out, "xmp-data"))
            vips_image_set_blob_copy(out, "xmp-data", data, m->data_length);
    }
    _attachProfile(out, iccChunks);
    if (resourceMarkers > 0)
        vips_image_set_blob_copy(out, "photoshop-resources-data", resources.data(),
                                 resources.size());
    return 0;
}

int _describe(ReadJpeg* jpeg, VipsImage* out)
{
    const jpeg_decompress_struct& cinfo = jpeg->cinfo;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB;
    if (cinfo.out_color_space == JCS_GRAYSCALE)
        interpretation = VIPS_INTERPRETATION_B_W;
    else if (cinfo.out_color_space == JCS_CMYK) {
        interpretation = VIPS_INTERPRETATION_CMYK;
        // Files with the Adobe marker already hold their inks inverted, as the pipeline does.
        jpeg->invert = !cinfo.saw_Adobe_marker;
    }
    vips_image_init_fields(out, int(cinfo.output_width), int(cinfo.output_height),
                           cinfo.output_components, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           interpretation, _jfifResolution(cinfo, true),
                           _jfifResolution(cinfo, false));
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr))
        return -1;
    vips_image_set_int(out, "jpeg-multiscan", jpeg->multiscan ? 1 : 0);
    return _attachMarkers(jpeg, out);
}

int _header(ReadJpeg* jpeg, VipsImage* out, const void* buffer, size_t length)
{
    if (_jpegHeader(jpeg, buffer, length))
        return -1;
    return qor_guarded(-1, kDomain, [&] { return _describe(jpeg, out); });
}

// ---- pixels --------------------------------------------------------------------------------

// Rows that libjpeg filled with grey for want of data fail, with or without "fail".
int _incomplete(ReadJpeg* jpeg)
{
    jpeg->reported = true;
    std::string message = "image data incomplete";
    if (jpeg->warningLength > 0)
        message += ": " + _warningLine(jpeg);
    _refuse(jpeg, message.c_str());
    return -1;
}

int _readStrip(ReadJpeg* jpeg, VipsRegion* region)
{
    const VipsRect& r = region->valid;
    if (jpeg->broken) {
        _refuse(jpeg, "read error");
        return -1;
    }
    if (r.top != int(jpeg->cinfo.output_scanline)) {
        const std::string message = "out of order read at line " + std::to_string(r.top);
        _refuse(jpeg, message.c_str());
        return -1;
    }
    if (_jpegRows(jpeg, region))
        return -1;
    if (jpeg->starved)
        return _incomplete(jpeg);
    if (jpeg->fail && jpeg->err.pub.num_warnings > 0) {
        jpeg->reported = true;
        _refuse(jpeg, _warningLine(jpeg).c_str());
        return -1;
    }
    return 0;
}

int _generate(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    auto* jpeg = static_cast<ReadJpeg*>(a);
    if (!_readStrip(jpeg, region))
        return 0;
    // Left black, never unset: libvips 8.14 can lose the failure on its way up.
    vips_region_black(region);
    g_atomic_int_set(&jpeg->failed, 1);
    return -1;
}

// libvips' thread pool can report a write as done while one of its strips fails: once the
// pixels are written, the strips' own record decides.
int _write(VipsImage* ordered, ReadJpeg* jpeg, VipsImage* out)
{
    const int result = vips_image_write(ordered, out);
    if (result || vips_image_ispartial(out) || !g_atomic_int_get(&jpeg->failed))
        return result;
    return -1;
}

// Reads the rest of the rows into one row's memory, as the strips would.
int _jpegPassRows(ReadJpeg* jpeg)
{
    if (setjmp(jpeg->err.jump))
        return -1;
    const size_t pixel = jpeg->cinfo.output_components;
    const size_t rowBytes = size_t(jpeg->cinfo.output_width) * pixel;
    while (jpeg->cinfo.output_scanline < jpeg->cinfo.output_height && !jpeg->starved) {
        const long y = long(jpeg->cinfo.output_scanline);
        JSAMPROW row = jpeg->row;
        jpeg_read_scanlines(&jpeg->cinfo, &row, 1);
        if (jpeg->plainFrom >= 0 && y >= jpeg->plainFrom)
            _checkPlain(jpeg, row, pixel, rowBytes);
    }
    return 0;
}

bool _codedAsItReads(const ReadJpeg* jpeg, const void* buffer, size_t length);

// Whether a single arithmetic scan, or the last of several, brings every row, read once ahead
// by a decoder of its own: a file cut short is known only from rows after its end, and fails
// before any strip is read.
bool _arithmeticScanWhole(const ReadJpeg* jpeg, const void* buffer, size_t length)
{
    ReadJpeg* ahead = _newState(jpeg->shrink, false);
    ahead->quiet = true;        // the read itself says why it fails
    if (jpeg->filename)
        ahead->file = std::fopen(jpeg->filename, "rb");
    bool whole = false;
    if ((ahead->file || buffer) && !_jpegHeader(ahead, buffer, length) && !_jpegStart(ahead) &&
        (ahead->row = static_cast<uint8_t*>(g_try_malloc(
             size_t(ahead->cinfo.output_width) * ahead->cinfo.output_components))) &&
        !_jpegPassRows(ahead))
        whole = !ahead->starved && (!ahead->metEnd || _codedAsItReads(jpeg, buffer, length));
    ahead->reported = true;
    _free(ahead);
    return whole;
}

// Where the entropy-coded data of the last scan of a file is, without the zeros that end it,
// which a decoder supplies anyway: (0, 0) when there is no scan.
std::pair<size_t, size_t> _lastScanData(const uint8_t* b, size_t size)
{
    std::pair<size_t, size_t> scan(0, 0);
    size_t i = 2;
    while (i + 3 < size && b[i] == 0xFF) {
        while (i + 1 < size && b[i + 1] == 0xFF)
            ++i;
        const uint8_t marker = b[i + 1];
        if (marker == 0xD9 || i + 3 >= size)
            break;
        const size_t end = i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
        if (marker != 0xDA) {
            i = end;
            continue;
        }
        size_t j = std::min(end, size);
        while (j + 1 < size &&
               !(b[j] == 0xFF && b[j + 1] != 0 && (b[j + 1] < 0xD0 || b[j + 1] > 0xD7)))
            ++j;
        if (j + 1 >= size)
            j = size;
        scan = {std::min(end, j), j};
        i = j;
    }
    while (scan.second > scan.first && b[scan.second - 1] == 0 &&
           !(scan.second - scan.first >= 2 && b[scan.second - 2] == 0xFF))
        --scan.second;
    return scan;
}

void _ignoreMessage(j_common_ptr, int) {}

// Codes the coefficients the reader decoded again, arithmetic, with the file's scans, tables
// and restart interval, into a block of libjpeg's allocation; false when libjpeg refuses.
bool _recode(ReadJpeg* check, jvirt_barray_ptr* coefficients, unsigned char** data,
    unsigned long* size)
{
    jpeg_compress_struct c;
    std::memset(&c, 0, sizeof c);
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    err.error_exit = _errorExit;
    err.emit_message = _ignoreMessage;
    c.client_data = check;
    if (setjmp(check->err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, data, size);
    jpeg_decompress_struct& d = check->cinfo;
    jpeg_copy_critical_parameters(&d, &c);
    c.arith_code = TRUE;
    c.restart_interval = d.restart_interval;
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    for (int t = 0; t < NUM_ARITH_TBLS; ++t) {
        c.arith_dc_L[t] = d.arith_dc_L[t];
        c.arith_dc_U[t] = d.arith_dc_U[t];
        c.arith_ac_K[t] = d.arith_ac_K[t];
    }
    for (int i = 0; i < c.num_components && i < d.num_components; ++i) {
        c.comp_info[i].dc_tbl_no = d.comp_info[i].dc_tbl_no;
        c.comp_info[i].ac_tbl_no = d.comp_info[i].ac_tbl_no;
    }
    c.scan_info = check->script;
    c.num_scans = check->scripted;
    jpeg_write_coefficients(&c, coefficients);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Whether a file whose last arithmetic scan met the end of its data holds what the arithmetic
// coder writes for the picture it decodes to, as the coder's bytes do not depend on which
// coder wrote them. A whole file does: its coder left out only the zeros that end the scan,
// which the decoder supplies. A file cut short mostly does not: the decoder's zeros stand for
// data the coder would have written otherwise. A cut whose zeros decode to just what the coder
// would leave out is a whole file of another picture, and cannot be told from one. Scans that
// libjpeg's coder does not take (a progression out of order) leave the judgement as it was.
bool _codedAsItReads(const ReadJpeg* jpeg, const void* buffer, size_t length)
{
    gchar* contents = nullptr;
    gsize size = length;
    if (jpeg->filename) {
        if (!g_file_get_contents(jpeg->filename, &contents, &size, nullptr))
            return false;
        buffer = contents;
    }
    ReadJpeg* check = _newState(1, false);
    check->quiet = true;
    bool same = false;
    const bool header = !_jpegHeader(check, buffer, size);
    if (header && double(check->cinfo.image_width) * check->cinfo.image_height *
                          check->cinfo.num_components * sizeof(JCOEF) >
                      kMaxRecodedCoefficientBytes)
        same = true;
    else if (header) {
        check->scriptRoom = _maxScans(&check->cinfo);
        check->script = g_new0(jpeg_scan_info, size_t(check->scriptRoom));
        jvirt_barray_ptr* coefficients = _jpegCoefficients(check);
        unsigned char* data = nullptr;
        unsigned long written = 0;
        if (!coefficients)
            same = false;
        else if (check->scripted == 0 || !_recode(check, coefficients, &data, &written))
            same = true;
        else {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            const auto a = _lastScanData(bytes, size);
            const auto b = _lastScanData(data, written);
            same = a.second - a.first == b.second - b.first &&
                   std::memcmp(bytes + a.first, data + b.first, a.second - a.first) == 0;
        }
        std::free(data);
    }
    check->reported = true;
    _free(check);
    g_free(contents);
    return same;
}

int _image(ReadJpeg* jpeg, VipsImage* out, const void* buffer, size_t length)
{
    VipsImage* raw = vips_image_new();
    VipsImage* sequential = nullptr;
    int result = -1;
    if (!_header(jpeg, raw, buffer, length) && !_jpegStart(jpeg)) {
        // A file of several scans is read whole by now; its last scan may have ended early.
        if (!_scansComplete(jpeg) ||
            (jpeg->cinfo.arith_code && (!jpeg->multiscan || jpeg->plainFrom >= 0) &&
             !_arithmeticScanWhole(jpeg, buffer, length)) ||
            (jpeg->cinfo.arith_code && jpeg->multiscan && jpeg->metEnd &&
             !_codedAsItReads(jpeg, buffer, length)))
            _incomplete(jpeg);
        else if (!(jpeg->row = static_cast<uint8_t*>(
            g_try_malloc(size_t(jpeg->cinfo.output_width) * jpeg->cinfo.output_components))))
            _refuse(jpeg, "out of memory");
        else if (!vips_image_generate(raw, nullptr, _generate, nullptr, jpeg, nullptr) &&
                 !vips_sequential(raw, &sequential, "tile_height", 8, nullptr))
            result = _write(sequential, jpeg, out);
    }
    if (sequential)
        g_object_unref(sequential);
    g_object_unref(raw);
    return result;
}

// Reads into out and ties the state to it; a failure frees the state at once.
int _read(ReadJpeg* jpeg, VipsImage* out, bool headerOnly, const void* buffer, size_t length)
{
    jpeg->out = out;
    const int result = headerOnly ? _header(jpeg, out, buffer, length)
                                  : _image(jpeg, out, buffer, length);
    if (result) {
        jpeg->reported = true;
        _free(jpeg);
        return -1;
    }
    g_signal_connect(out, "close", G_CALLBACK(_close), jpeg);
    return 0;
}

bool _shrinkValid(int shrink)
{
    return shrink == 1 || shrink == 2 || shrink == 4 || shrink == 8;
}

int _badShrink(int shrink)
{
    vips_error(kLoadDomain, "bad shrink factor %d", shrink);
    return -1;
}

} // namespace

int qorvips__jpeg_read_file(const char* filename, VipsImage* out, bool headerOnly, int shrink,
    bool fail)
{
    if (!_shrinkValid(shrink))
        return _badShrink(shrink);
    ReadJpeg* jpeg = _newState(shrink, fail);
    jpeg->filename = g_strdup(filename);
    jpeg->file = std::fopen(filename, "rb");
    if (!jpeg->file) {
        vips_error(kDomain, "unable to open \"%s\"", filename);
        _free(jpeg);
        return -1;
    }
    return _read(jpeg, out, headerOnly, nullptr, 0);
}

int qorvips__jpeg_read_buffer(const void* buffer, size_t length, VipsImage* out,
    bool headerOnly, int shrink, bool fail)
{
    if (!_shrinkValid(shrink))
        return _badShrink(shrink);
    return _read(_newState(shrink, fail), out, headerOnly, buffer, length);
}

bool qorvips__isjpeg(const char* filename)
{
    unsigned char mark[2] = {0, 0};
    FILE* file = std::fopen(filename, "rb");
    if (!file)
        return false;
    const bool read = std::fread(mark, 1, 2, file) == 2;
    std::fclose(file);
    return read && mark[0] == 0xFF && mark[1] == 0xD8;
}

// ---- the loader classes --------------------------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorJpeg
{
    VipsForeignLoad parent_object;
    int shrink;
} VipsForeignLoadQorJpeg;

typedef VipsForeignLoadClass VipsForeignLoadQorJpegClass;

G_DEFINE_ABSTRACT_TYPE(VipsForeignLoadQorJpeg, vips_foreign_load_qor_jpeg,
                       VIPS_TYPE_FOREIGN_LOAD)

static int vips_foreign_load_qor_jpeg_build(VipsObject* object)
{
    auto* jpeg = reinterpret_cast<VipsForeignLoadQorJpeg*>(object);
    auto* load = reinterpret_cast<VipsForeignLoad*>(object);
    if (!_shrinkValid(jpeg->shrink))
        return _badShrink(jpeg->shrink);
    // libvips decodes a load in memory mode whole, even when sequential access was asked for:
    // memory mode serves random access only, unless the caller set it.
    if (load->access != VIPS_ACCESS_RANDOM && !vips_object_argument_isset(object, "memory"))
        load->memory = FALSE;
    return VIPS_OBJECT_CLASS(vips_foreign_load_qor_jpeg_parent_class)->build(object);
}

static VipsForeignFlags vips_foreign_load_qor_jpeg_flags(VipsForeignLoad*)
{
    return VIPS_FOREIGN_SEQUENTIAL;
}

static VipsForeignFlags vips_foreign_load_qor_jpeg_flags_filename(const char*)
{
    return VIPS_FOREIGN_SEQUENTIAL;
}

static const char* vips_foreign_qor_jpeg_suffs[] = {".jpg", ".jpeg", ".jpe", nullptr};

static void vips_foreign_load_qor_jpeg_class_init(VipsForeignLoadQorJpegClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegload_base";
    object_class->description = "load jpeg";
    object_class->build = vips_foreign_load_qor_jpeg_build;
    foreign_class->priority = 250;
    klass->get_flags = vips_foreign_load_qor_jpeg_flags;

    // "fail" is libvips' own argument of every loader.
    VIPS_ARG_INT(klass, "shrink", 10, "Shrink", "Shrink factor on load",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadQorJpeg, shrink),
                 1, 16, 1);
}

static void vips_foreign_load_qor_jpeg_init(VipsForeignLoadQorJpeg* jpeg)
{
    jpeg->shrink = 1;
    reinterpret_cast<VipsForeignLoad*>(jpeg)->memory = TRUE;
}

// The file loader.

typedef struct _VipsForeignLoadQorJpegFile
{
    VipsForeignLoadQorJpeg parent_object;
    char* filename;
} VipsForeignLoadQorJpegFile;

typedef VipsForeignLoadQorJpegClass VipsForeignLoadQorJpegFileClass;

G_DEFINE_TYPE(VipsForeignLoadQorJpegFile, vips_foreign_load_qor_jpeg_file,
              vips_foreign_load_qor_jpeg_get_type())

static gboolean vips_foreign_load_qor_jpeg_file_is_a(const char* filename)
{
    return qorvips__isjpeg(filename);
}

static int vips_foreign_load_qor_jpeg_file_header(VipsForeignLoad* load)
{
    auto* file = reinterpret_cast<VipsForeignLoadQorJpegFile*>(load);
    return qorvips__jpeg_read_file(file->filename, load->out, true,
                                   file->parent_object.shrink, load->fail) ? -1 : 0;
}

static int vips_foreign_load_qor_jpeg_file_load(VipsForeignLoad* load)
{
    auto* file = reinterpret_cast<VipsForeignLoadQorJpegFile*>(load);
    return qorvips__jpeg_read_file(file->filename, load->real, false,
                                   file->parent_object.shrink, load->fail) ? -1 : 0;
}

static void vips_foreign_load_qor_jpeg_file_class_init(VipsForeignLoadQorJpegFileClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegload";
    object_class->description = "load jpeg from file";
    foreign_class->suffs = vips_foreign_qor_jpeg_suffs;
    klass->is_a = vips_foreign_load_qor_jpeg_file_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_jpeg_flags_filename;
    klass->header = vips_foreign_load_qor_jpeg_file_header;
    klass->load = vips_foreign_load_qor_jpeg_file_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorJpegFile, filename), nullptr);
}

static void vips_foreign_load_qor_jpeg_file_init(VipsForeignLoadQorJpegFile*) {}

// The buffer loader: the image keeps a reference on the blob while libjpeg reads from it.

typedef struct _VipsForeignLoadQorJpegBuffer
{
    VipsForeignLoadQorJpeg parent_object;
    VipsBlob* buffer;
} VipsForeignLoadQorJpegBuffer;

typedef VipsForeignLoadQorJpegClass VipsForeignLoadQorJpegBufferClass;

G_DEFINE_TYPE(VipsForeignLoadQorJpegBuffer, vips_foreign_load_qor_jpeg_buffer,
              vips_foreign_load_qor_jpeg_get_type())

static void vips_foreign_load_qor_jpeg_buffer_release(VipsImage*, void* area)
{
    vips_area_unref(static_cast<VipsArea*>(area));
}

static int vips_foreign_load_qor_jpeg_buffer_read(VipsForeignLoad* load, VipsImage* out,
    bool headerOnly)
{
    auto* jpeg = reinterpret_cast<VipsForeignLoadQorJpegBuffer*>(load);
    VipsArea* area = reinterpret_cast<VipsArea*>(jpeg->buffer);
    if (qorvips__jpeg_read_buffer(area->data, area->length, out, headerOnly,
                                  jpeg->parent_object.shrink, load->fail))
        return -1;
    vips_area_copy(area);
    g_signal_connect(out, "postclose", G_CALLBACK(vips_foreign_load_qor_jpeg_buffer_release),
                     area);
    return 0;
}

static int vips_foreign_load_qor_jpeg_buffer_header(VipsForeignLoad* load)
{
    return vips_foreign_load_qor_jpeg_buffer_read(load, load->out, true);
}

static int vips_foreign_load_qor_jpeg_buffer_load(VipsForeignLoad* load)
{
    return vips_foreign_load_qor_jpeg_buffer_read(load, load->real, false);
}

static void vips_foreign_load_qor_jpeg_buffer_class_init(
    VipsForeignLoadQorJpegBufferClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegload_buffer";
    object_class->description = "load jpeg from buffer";
    klass->header = vips_foreign_load_qor_jpeg_buffer_header;
    klass->load = vips_foreign_load_qor_jpeg_buffer_load;

    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to load from",
                   VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(VipsForeignLoadQorJpegBuffer, buffer), VIPS_TYPE_BLOB);
}

static void vips_foreign_load_qor_jpeg_buffer_init(VipsForeignLoadQorJpegBuffer*) {}

} // extern "C"
