// QorJpegSave.cpp (qorVips codecs)
// The JPEG saver over libjpeg and libexif: fixed quantisation pairs chosen by the quality, JFIF
// in dots per inch with the Adobe marker, EXIF, XMP and the profile of the image's checksum,
// and the classes "qorjpegsave", "qorjpegsave_buffer" and "qorjpegsave_mime".

#include "QorJpeg.h"
#include "QorCodecs.h"

#include "QorCodecsGuard.h"
#include "QorStartedFile.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char* const kDomain = "VipsJpeg";
const size_t kBlockSize = 10000;
// A full chunk of 65519 profile bytes plus the 14 of kIccHeader makes 65533, the most a JPEG
// marker can carry, since its 16-bit length also counts its own two bytes. Raising either constant
// makes jpeg_write_marker fail on a full chunk.
const size_t kIccChunk = 65519;
const size_t kIccHeader = 14;

// ---- quantisation --------------------------------------------------------------------------

typedef std::array<unsigned, 64> QuantTable;

// The first row of each pair, luminance then chrominance, coarsest first.
const unsigned kFirstRows[13][2][8] = {
    {{32, 33, 51, 81, 66, 39, 34, 17}, {34, 51, 52, 34, 20, 20, 17, 17}},
    {{27, 26, 41, 65, 66, 39, 34, 17}, {29, 41, 52, 34, 20, 20, 17, 17}},
    {{20, 17, 26, 41, 51, 39, 34, 17}, {21, 26, 33, 34, 20, 20, 17, 17}},
    {{18, 14, 22, 35, 44, 39, 34, 17}, {20, 22, 29, 34, 20, 20, 17, 17}},
    {{16, 11, 17, 27, 34, 39, 34, 17}, {17, 17, 22, 34, 20, 20, 17, 17}},
    {{12, 8, 13, 21, 26, 32, 34, 17}, {13, 13, 17, 27, 20, 20, 17, 17}},
    {{8, 6, 9, 14, 17, 21, 28, 17}, {9, 9, 11, 18, 20, 20, 17, 17}},
    {{10, 7, 11, 18, 22, 27, 34, 17}, {11, 14, 31, 34, 20, 20, 17, 17}},
    {{6, 4, 7, 11, 14, 17, 22, 17}, {7, 9, 19, 34, 20, 20, 17, 17}},
    {{4, 3, 4, 7, 9, 11, 14, 17}, {4, 6, 12, 22, 20, 20, 17, 17}},
    {{2, 2, 3, 4, 5, 6, 8, 11}, {3, 3, 7, 13, 15, 15, 15, 15}},
    {{1, 1, 1, 2, 3, 3, 4, 5}, {1, 2, 4, 7, 8, 8, 8, 8}},
    {{1, 1, 1, 1, 1, 1, 1, 2}, {1, 1, 1, 2, 3, 3, 3, 3}},
};

// The tables of the JPEG standard's annex K, which the later rows follow.
const unsigned kStandard[2][64] = {
    {16, 11, 10, 16, 24, 40, 51, 61,     12, 12, 14, 19, 26, 58, 60, 55,
     14, 13, 16, 24, 40, 57, 69, 56,     14, 17, 22, 29, 51, 87, 80, 62,
     18, 22, 37, 56, 68, 109, 103, 77,   24, 35, 55, 64, 81, 104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99,     18, 21, 26, 66, 99, 99, 99, 99,
     24, 26, 56, 99, 99, 99, 99, 99,     47, 66, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99,     99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99,     99, 99, 99, 99, 99, 99, 99, 99},
};

// Rows after the first: the standard table scaled as the given first row scales its own.
QuantTable _makeTable(int index, int kind)
{
    // Works on the ratio of the two first-row sums, so one factor per table stretches or shrinks
    // the remaining seven rows. The entries are in natural row order, not zigzag, which is the
    // order jpeg_add_quant_table expects.
    const unsigned* first = kFirstRows[index][kind];
    const unsigned* standard = kStandard[kind];
    double given = 0, base = 0;
    for (int i = 0; i < 8; ++i) {
        given += first[i];
        base += standard[i];
    }
    QuantTable table;
    // For index 12, luminance, the sums are 9 and 229: entry 8 is 12 * 9 / 229 = 0.47, which
    // rounds to 0 and is raised to 1, and entry 63 is 99 * 9 / 229 = 3.89, stored as 4. The lower
    // bound matters because the encoder divides by these values; the upper one keeps them in the 8
    // bits of a baseline table.
    for (int i = 0; i < 64; ++i)
        table[size_t(i)] = i < 8 ? first[i]
            : unsigned(std::clamp(std::lround(standard[i] * given / base), 1L, 255L));
    return table;
}

const QuantTable& _table(int index, int kind)
{
    // Built once, on the first call, and shared by later saves; the language makes the
    // initialisation of a local static thread-safe. Nothing changes the tables afterwards, so the
    // returned reference stays valid.
    static const std::vector<QuantTable> tables = [] {
        std::vector<QuantTable> all;
        for (int i = 0; i < 13; ++i)
            for (int kind = 0; kind < 2; ++kind)
                all.push_back(_makeTable(i, kind));
        return all;
    }();
    // Pairs lie side by side in the vector: index 9 has its luminance table at 18 and its
    // chrominance table at 19. The index must be 0 to 12 and the kind 0 or 1.
    return tables[size_t(index * 2 + kind)];
}

// ---- the state -----------------------------------------------------------------------------

struct ErrorManager
{
    jpeg_error_mgr pub;
    // Refilled by setjmp at the start of each wrapper that calls libjpeg. It is valid only while
    // that wrapper is still running, so a libjpeg call that can fail has to sit in a function with
    // its own setjmp.
    jmp_buf jump;
};

struct Block
{
    Block* next;
    JOCTET bytes[kBlockSize];
};

// Collects the output in a chain of blocks and joins them when compression ends.
struct BlockDestination
{
    // Has to stay the first member: libjpeg hands back a pointer to this part, and the callbacks
    // cast it to the whole BlockDestination.
    jpeg_destination_mgr pub;
    Block* first;
    Block* last;
    // Points at the caller's variables, which _termDestination fills in. They keep their earlier
    // values when compression stops before that.
    void** data;
    size_t* length;
};

// One save. Plain data only: libjpeg leaves by longjmp.
struct WriteJpeg
{
    VipsImage* image;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    // Set once jpeg_create_compress has returned, and tells _destroy whether there is a compressor
    // to release.
    bool created;
    // Null selects the block destination. The state does not own the stream; whoever opened it
    // closes it.
    FILE* file;
    // One pointer for each image row, indexed by the row's absolute y. The pixels belong to the
    // region being written, so a pointer is good only during the _writeBlock call that set it.
    JSAMPROW* rows;
    BlockDestination dest;
};

// ---- libjpeg callbacks and calls (no C++ object with a destructor lives here) --------------

void _errorExit(j_common_ptr cinfo)
{
    // A failed write of the file leaves the system's reason in errno (a full volume, a file
    // size limit); libjpeg's words only guess at it.
    const int error = errno;
    // client_data leads from libjpeg's struct back to the save, and so to the jump buffer of the
    // wrapper now running.
    auto* w = static_cast<WriteJpeg*>(cinfo->client_data);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    if (cinfo->err->msg_code == JERR_FILE_WRITE && error)
        vips_error(kDomain, "%s: %s", message, std::strerror(error));
    else
        vips_error(kDomain, "%s", message);
    // libjpeg requires that error_exit does not return. The jump lands in the setjmp of the
    // current wrapper, which then returns -1, so the callers see an ordinary error code.
    longjmp(w->err.jump, 1);
}

void _outputMessage(j_common_ptr cinfo)
{
    // Replaces libjpeg's default, which prints to stderr. A message that comes this way does not
    // stop the save.
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", message);
}

Block* _newBlock(j_compress_ptr cinfo)
{
    // Comes from malloc, so _destroy releases it with std::free. On failure ERREXIT1 jumps out
    // through _errorExit, and the line after it is reached only with a real block.
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (!block)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    block->next = nullptr;
    return block;
}

void _initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BlockDestination*>(cinfo->dest);
    dest->first = dest->last = _newBlock(cinfo);
    dest->pub.next_output_byte = dest->last->bytes;
    dest->pub.free_in_buffer = kBlockSize;
}

boolean _emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BlockDestination*>(cinfo->dest);
    // Allocated before the chain is touched: if this fails, the jump leaves a complete list for
    // _destroy to walk.
    Block* block = _newBlock(cinfo);
    dest->last->next = block;
    dest->last = block;
    // libjpeg calls this when the buffer is full and leaves it to the callback to reset both
    // fields. The old block counts as wholly used, which is why _termDestination takes kBlockSize
    // for each block but the last.
    dest->pub.next_output_byte = block->bytes;
    dest->pub.free_in_buffer = kBlockSize;
    // TRUE says the data was taken, so libjpeg never suspends and a scanline call consumes all the
    // rows it is given.
    return TRUE;
}

void _termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BlockDestination*>(cinfo->dest);
    size_t total = 0;
    // Only the last block can be partly filled. With three blocks and 4000 bytes free in the last,
    // the total is 10000 + 10000 + 6000 = 26000.
    for (Block* b = dest->first; b; b = b->next)
        total += b == dest->last ? kBlockSize - dest->pub.free_in_buffer : kBlockSize;
    // Taken from GLib's allocator because the result outlives the save and its receivers release
    // it with g_free. The blocks themselves stay in the chain until _destroy.
    auto* joined = static_cast<JOCTET*>(g_try_malloc(total ? total : 1));
    if (!joined)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    size_t at = 0;
    for (Block* b = dest->first; b; b = b->next) {
        const size_t used = b == dest->last ? kBlockSize - dest->pub.free_in_buffer : kBlockSize;
        std::memcpy(joined + at, b->bytes, used);
        at += used;
    }
    *dest->data = joined;
    *dest->length = total;
}

J_COLOR_SPACE _colourSpace(const VipsImage* image)
{
    if (image->Bands == 1)
        return JCS_GRAYSCALE;
    if (image->Bands == 3)
        return JCS_RGB;
    // Four bands that are not tagged CMYK go in as JCS_UNKNOWN, which makes libjpeg store the
    // components without colour conversion.
    return image->Type == VIPS_INTERPRETATION_CMYK ? JCS_CMYK : JCS_UNKNOWN;
}

// Pixels per millimetre as whole dots per inch.
UINT16 _density(double resolution)
{
    const double dpi = resolution * 25.4;
    // The fraction is cut off: 11.5 pixels per millimetre is 292.1 dpi and gives 292. The field
    // has 16 bits, so larger values stop at 65535; zero, negative and NaN resolutions fail both
    // comparisons and give 0.
    return dpi >= 65535 ? 65535 : dpi > 0 ? UINT16(dpi) : 0;
}

int _jpegStart(WriteJpeg* w, int Q)
{
    // Arrived at a second time when a libjpeg call below fails. What has been built by then stays
    // in the state, and the caller's _destroy releases it.
    if (setjmp(w->err.jump))
        return -1;
    // Clears the struct except for err and client_data, which _newState has filled in already. The
    // destination and the image fields can therefore be set only after this call.
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    if (w->file)
        jpeg_stdio_dest(&w->cinfo, w->file);
    else {
        w->dest.pub.init_destination = _initDestination;
        w->dest.pub.empty_output_buffer = _emptyOutputBuffer;
        w->dest.pub.term_destination = _termDestination;
        w->cinfo.dest = &w->dest.pub;
    }
    jpeg_compress_struct& c = w->cinfo;
    c.image_width = JDIMENSION(w->image->Xsize);
    c.image_height = JDIMENSION(w->image->Ysize);
    c.input_components = w->image->Bands;
    c.in_color_space = _colourSpace(w->image);
    // Needs in_color_space to be set, as it derives the components and the stored colour space
    // from it. It also resets the JFIF fields, the Adobe flag and the quantisation tables, so the
    // settings below must follow it.
    jpeg_set_defaults(&c);
    c.write_JFIF_header = TRUE;
    c.JFIF_major_version = 1;
    c.JFIF_minor_version = 1;
    c.density_unit = 1;
    c.X_density = _density(w->image->Xres);
    c.Y_density = _density(w->image->Yres);
    c.write_Adobe_marker = TRUE;
    // Integer division maps Q to a row of kFirstRows: 1 to 8 give 0, 75 gives 900 / 100 = 9, 99
    // gives 11, and only 100 reaches 12. The range check in _writeVips keeps the index inside the
    // tables.
    const int index = Q * 12 / 100;
    // A scale of 100 percent leaves the entries as they are. Slot 0 serves luminance and slot 1
    // chrominance in libjpeg's default component setup.
    jpeg_add_quant_table(&c, 0, _table(index, 0).data(), 100, FALSE);
    jpeg_add_quant_table(&c, 1, _table(index, 1).data(), 100, FALSE);
    // Starts the destination and writes the start of the file with the JFIF and Adobe markers.
    // TRUE has the tables written in full. From here until the first scanline is the only time
    // _jpegMarker may be used.
    jpeg_start_compress(&c, TRUE);
    return 0;
}

int _jpegMarker(WriteJpeg* w, int marker, const JOCTET* data, size_t length)
{
    if (setjmp(w->err.jump))
        return -1;
    // libjpeg raises an error for a payload over 65533 bytes, so an EXIF or XMP block larger than
    // that fails the whole save.
    jpeg_write_marker(&w->cinfo, marker, data, unsigned(length));
    return 0;
}

int _jpegScanlines(WriteJpeg* w, JSAMPROW* rows, int count)
{
    if (setjmp(w->err.jump))
        return -1;
    jpeg_write_scanlines(&w->cinfo, rows, JDIMENSION(count));
    return 0;
}

int _jpegFinish(WriteJpeg* w)
{
    if (setjmp(w->err.jump))
        return -1;
    // Fails if fewer rows were written than image_height. It flushes the coded data and calls
    // term_destination, which for a buffer save produces the joined result.
    jpeg_finish_compress(&w->cinfo);
    return 0;
}

WriteJpeg* _newState(VipsImage* image)
{
    // g_malloc0 ends the program rather than return null. The zeroed fields (created, file, rows,
    // the head of the block chain) are what let _destroy run at any later point, even if
    // compression never started.
    auto* w = static_cast<WriteJpeg*>(g_malloc0(sizeof(WriteJpeg)));
    w->image = image;
    // The error handler and client_data must be in place before jpeg_create_compress, since that
    // call can already fail.
    w->cinfo.err = jpeg_std_error(&w->err.pub);
    w->err.pub.error_exit = _errorExit;
    w->err.pub.output_message = _outputMessage;
    w->cinfo.client_data = w;
    return w;
}

void _destroy(WriteJpeg* w)
{
    if (w->created)
        jpeg_destroy_compress(&w->cinfo);
    // Covers finished and broken-off saves alike, as joining the blocks does not free them. The
    // joined buffer is not released here; it belongs to the caller.
    for (Block* b = w->dest.first; b;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    g_free(w->rows);
    g_free(w);
}

// ---- EXIF ----------------------------------------------------------------------------------

template <class... Values>
int _fail(const char* format, Values... values)
{
    vips_error(kDomain, format, values...);
    return -1;
}

// The low 32 bits of the truncated value; 0 when it has none.
uint32_t _low32(double value)
{
    // The bound lies just under 2^63, so the conversion to int64_t below is defined. Negative
    // values wrap: -2.5 truncates to -2 and gives 4294967294.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return 0;
    return uint32_t(uint64_t(int64_t(value)));
}

// The quotient truncated to a signed 32-bit integer: `overflow` from 2^31 up (infinity too),
// 1 for a quotient that truncates to 0.
int64_t _denominator(double quotient, int64_t overflow)
{
    // Written as a negated comparison so that NaN takes this branch too.
    if (!(quotient < 2147483648.0))
        return overflow;
    // The bound is one below INT32_MIN because the quotient is truncated: -2147483648.5 still
    // becomes -2147483648 and fits.
    if (quotient <= -2147483649.0)
        return INT32_MIN;
    const int64_t d = int64_t(quotient);
    return d == 0 ? 1 : d;
}

ExifRational _rational(double v)
{
    // Picks the largest denominator that keeps the numerator within 32 bits. For 300 the quotient
    // is 14316554.3, so the result is 4294966200 / 14316554. Zero avoids the division and becomes
    // 0 / 2147483648; 0.5 hits the same limit and becomes 1073741824 / 2147483648.
    const double quotient = v == 0 ? HUGE_VAL : 4294966295.0 / v;
    const int64_t d = _denominator(quotient, 2147483648LL);
    return {_low32(double(d) * v), uint32_t(d & 0xFFFFFFFF)};
}

ExifSRational _srational(double v)
{
    // The sign ends up in the denominator: -2.5 gives 2147482645 / -858993058. For small values
    // and zero the limit is INT32_MIN, so 0.5 is stored as -1073741824 / -2147483648, which still
    // divides to 0.5.
    const double quotient = v == 0 ? HUGE_VAL : 2147482647.0 / v;
    const int64_t d = _denominator(quotient, INT32_MIN);
    return {ExifSLong(int32_t(_low32(double(d) * v))), ExifSLong(int32_t(d))};
}

struct ExifUpdate
{
    VipsImage* image;
    ExifByteOrder order;
};

// One component from a word: integers as atoi reads them, rationals in the C locale.
void _setComponent(unsigned char* at, ExifFormat format, ExifByteOrder order, const char* word)
{
    switch (format) {
    case EXIF_FORMAT_SHORT:
        exif_set_short(at, order, ExifShort(std::atoi(word)));
        break;
    case EXIF_FORMAT_LONG:
        exif_set_long(at, order, ExifLong(std::atoi(word)));
        break;
    case EXIF_FORMAT_SSHORT:
        exif_set_sshort(at, order, ExifSShort(std::atoi(word)));
        break;
    case EXIF_FORMAT_SLONG:
        exif_set_slong(at, order, ExifSLong(std::atoi(word)));
        break;
    case EXIF_FORMAT_RATIONAL:
        exif_set_rational(at, order, _rational(g_ascii_strtod(word, nullptr)));
        break;
    default:
        // Only EXIF_FORMAT_SRATIONAL gets here, as _updateEntry turns away the other formats.
        exif_set_srational(at, order, _srational(g_ascii_strtod(word, nullptr)));
    }
}

// Stores the words of the image's "exif-" string into the entry's components.
void _updateEntry(ExifEntry* entry, void* data)
{
    const ExifUpdate& update = *static_cast<ExifUpdate*>(data);
    const ExifFormat format = entry->format;
    const bool integer = format == EXIF_FORMAT_SHORT || format == EXIF_FORMAT_LONG ||
        format == EXIF_FORMAT_SSHORT || format == EXIF_FORMAT_SLONG;
    const bool rational = format == EXIF_FORMAT_RATIONAL || format == EXIF_FORMAT_SRATIONAL;
    const unsigned size = exif_format_get_size(format);
    // Entries with more than nine components keep their old contents, as do text and other
    // formats. The size test keeps the writes inside the entry's data: three rationals, for
    // example, need 24 bytes.
    if (!(integer || rational) || entry->components > 9 || !entry->data ||
        entry->size < entry->components * size)
        return;
    const char* title = exif_tag_get_title_in_ifd(entry->tag, exif_entry_get_ifd(entry));
    const char* text = nullptr;
    // The name has no directory in it, so entries with the same title in different directories
    // take the same string, and tags without a title share "exif-unknown".
    const std::string name = std::string("exif-") + (title ? title : "unknown");
    if (!vips_image_get_typeof(update.image, name.c_str()) ||
        vips_image_get_string(update.image, name.c_str(), &text) || !text)
        return;
    gchar** words = g_strsplit_set(text, " ", -1);
    unsigned long i = 0;
    for (gchar** word = words; *word && i < entry->components; ++word) {
        // Two spaces in a row make g_strsplit_set return an empty word; skipping it without
        // advancing i puts the words of "1  2" into components 0 and 1. Surplus words are ignored,
        // and components without a word keep their value.
        if (!**word)
            continue;
        _setComponent(entry->data + i * size, format, update.order, *word);
        ++i;
    }
    g_strfreev(words);
}

void _updateContent(ExifContent* content, void* update)
{
    exif_content_foreach_entry(content, _updateEntry, update);
}

// An entry of the tag and format in any directory, else a new one in the first.
ExifEntry* _resolutionEntry(ExifData* ed, ExifTag tag, ExifFormat format)
{
    for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        ExifEntry* e = exif_content_get_entry(ed->ifd[i], tag);
        if (e && e->format == format && e->components == 1 && e->data &&
            e->size >= exif_format_get_size(format))
            return e;
    }
    // An entry that failed the test above is unusable, and leaving it would put the tag in this
    // directory twice.
    if (ExifEntry* stale = exif_content_get_entry(ed->ifd[EXIF_IFD_0], tag))
        exif_content_remove_entry(ed->ifd[EXIF_IFD_0], stale);
    ExifEntry* e = exif_entry_new();
    if (!e)
        return nullptr;
    // The entry must have its parent before exif_entry_initialize, which finds the byte order
    // through it and does nothing without one. The directory holds its own reference, so e remains
    // valid after the unref below.
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, tag);
    exif_entry_unref(e);
    return e->data && e->format == format ? e : nullptr;
}

void _setResolution(ExifData* ed, const VipsImage* image)
{
    const ExifByteOrder order = exif_data_get_byte_order(ed);
    // Unlike the JFIF density, this keeps the fraction of the dots per inch. If no usable entry
    // can be had, the tag is passed over and the save goes on.
    if (ExifEntry* e = _resolutionEntry(ed, EXIF_TAG_X_RESOLUTION, EXIF_FORMAT_RATIONAL))
        exif_set_rational(e->data, order, _rational(image->Xres * 25.4));
    if (ExifEntry* e = _resolutionEntry(ed, EXIF_TAG_Y_RESOLUTION, EXIF_FORMAT_RATIONAL))
        exif_set_rational(e->data, order, _rational(image->Yres * 25.4));
    if (ExifEntry* e = _resolutionEntry(ed, EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT))
        exif_set_short(e->data, order, 2);
}

ExifData* _exifData(VipsImage* image)
{
    const void* data = nullptr;
    size_t length = 0;
    // An existing block keeps its own byte order, which is why the later writers ask the ExifData
    // for it. In either case the caller owns the result and must unref it.
    if (vips_image_get_typeof(image, "exif-data") &&
        !vips_image_get_blob(image, "exif-data", &data, &length))
        return exif_data_new_from_data(static_cast<const unsigned char*>(data),
                                       unsigned(length));
    ExifData* ed = exif_data_new();
    if (!ed)
        return nullptr;
    exif_data_set_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_data_type(ed, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    // Adds the entries that are mandatory for the data type, so type and byte order have to be set
    // first.
    exif_data_fix(ed);
    return ed;
}

int _writeExif(WriteJpeg* w)
{
    ExifData* ed = _exifData(w->image);
    if (!ed)
        return _fail("%s", "unable to parse EXIF");
    ExifUpdate update = {w->image, exif_data_get_byte_order(ed)};
    // The strings go in first and the resolution after them, so the image's own Xres and Yres win
    // over any "exif-" string for those tags. An image with no EXIF still gets a block from
    // _exifData.
    exif_data_foreach_content(ed, _updateContent, &update);
    _setResolution(ed, w->image);
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    exif_data_save_data(ed, &bytes, &length);
    exif_data_unref(ed);
    if (!bytes || !length) {
        std::free(bytes);
        return _fail("%s", "error saving EXIF");
    }
    // The saved bytes already begin with the Exif identifier and go out as they are. _jpegMarker
    // catches libjpeg's jump itself, so the buffer is freed on failure too.
    const int result = _jpegMarker(w, JPEG_APP0 + 1, bytes, length);
    std::free(bytes);
    return result;
}

int _writeXmp(WriteJpeg* w)
{
    const void* data = nullptr;
    size_t length = 0;
    // A missing field is no error: there is just no marker. The type is asked first because
    // vips_image_get_blob would log an error for an absent field.
    if (!vips_image_get_typeof(w->image, "xmp-data") ||
        vips_image_get_blob(w->image, "xmp-data", &data, &length))
        return 0;
    // The blob is written unchanged with nothing put before it, so it must already hold the
    // identifier that marks the segment as XMP.
    return _jpegMarker(w, JPEG_APP0 + 1, static_cast<const JOCTET*>(data), length);
}

// ---- profile -------------------------------------------------------------------------------

int _profileOfChecksum(VipsImage* image, std::vector<uint8_t>& bytes)
{
    int checksum = 0;
    // Without the field, bytes stays empty and _writeProfile writes no marker. The checksum is
    // kept as a signed int, so the cast below gives back its 32 bits: -1 stands for 4294967295.
    if (!vips_image_get_typeof(image, "qor-icc-checksum") ||
        vips_image_get_int(image, "qor-icc-checksum", &checksum))
        return 0;
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile)
        return _fail("%s", "unable to read profile");
    int64_t size = 0;
    const void* data = nullptr;
    const bool read = !qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) &&
        !qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) && data && size >= 0;
    // Copied before the profile is closed, so that nothing relies on the data pointer after that.
    if (read)
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    qorCMM_CloseProfile(&profile);
    return read ? 0 : _fail("%s", "unable to read profile");
}

int _profileBytes(VipsImage* image, const char* profile, std::vector<uint8_t>& bytes)
{
    // Null means the image's own profile and "none" means no profile; any other string is taken as
    // a file name. Only a name that can't be read is an error here.
    if (!profile)
        return _profileOfChecksum(image, bytes);
    if (std::strcmp(profile, "none") == 0)
        return 0;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(profile, &contents, &length, nullptr))
        return _fail("unable to read profile \"%s\"", profile);
    bytes.assign(contents, contents + length);
    g_free(contents);
    return 0;
}

int _writeProfile(WriteJpeg* w, const char* profile)
{
    std::vector<uint8_t> bytes;
    if (_profileBytes(w->image, profile, bytes))
        return -1;
    // Rounds up: 150000 bytes give three chunks of 65519, 65519 and 18962. An empty profile gives
    // 0 and the loop is skipped. The limit of 255 chunks allows 16707345 bytes.
    const size_t count = (bytes.size() + kIccChunk - 1) / kIccChunk;
    // The sequence number and the count are single bytes.
    if (count > 255)
        return _fail("%s", "profile too large for JPEG");
    std::vector<JOCTET> marker;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * kIccChunk;
        const size_t n = std::min(kIccChunk, bytes.size() - at);
        marker.assign(kIccHeader, 0);
        // The 12 bytes are the eleven letters and their terminating zero, which is part of the
        // identifier. The sequence number after it counts from 1, and each chunk repeats the total
        // so that a reader can put the profile together again.
        std::memcpy(marker.data(), "ICC_PROFILE", 12);
        marker[12] = JOCTET(i + 1);
        marker[13] = JOCTET(count);
        marker.insert(marker.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
        if (_jpegMarker(w, JPEG_APP0 + 2, marker.data(), marker.size()))
            return -1;
    }
    return 0;
}

// ---- pixels --------------------------------------------------------------------------------

int _writeBlock(VipsRegion* region, VipsRect* area, void* a)
{
    auto* w = static_cast<WriteJpeg*>(a);
    // libjpeg takes rows strictly from the top, so areas must arrive in order and without gaps,
    // and must start at x = 0 and span the full width.
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y)
        w->rows[y] = VIPS_REGION_ADDR(region, 0, y);
    return _jpegScanlines(w, w->rows + area->top, area->height);
}

int _writeVips(WriteJpeg* w, int Q, const char* profile)
{
    VipsImage* image = w->image;
    // _jpegStart and _colourSpace rely on this test: libjpeg reads one byte per sample, with the
    // bands interleaved.
    if (image->BandFmt != VIPS_FORMAT_UCHAR || image->Coding != VIPS_CODING_NONE ||
        (image->Bands != 1 && image->Bands != 3 && image->Bands != 4))
        return _fail("%s", "uchar uncoded images of 1, 3 or 4 bands only");
    if (Q < 1 || Q > 100)
        return _fail("bad Q factor %d", Q);
    // Stored in the state straight away, so each return below leaves it for _destroy.
    w->rows = static_cast<JSAMPROW*>(g_try_malloc_n(size_t(image->Ysize), sizeof(JSAMPROW)));
    if (!w->rows)
        return _fail("%s", "out of memory");
    if (_jpegStart(w, Q))
        return -1;
    // The metadata writers use std::string and std::vector, which can throw, so they run inside
    // qor_guarded. They must come after _jpegStart and before the first scanline, and the chain of
    // || stops at the first that fails.
    const int result = qor_guarded(-1, kDomain, [&] {
        return _writeExif(w) || _writeXmp(w) || _writeProfile(w, profile) ? -1 : 0;
    });
    if (result || qor_sink_disc(image, _writeBlock, w))
        return -1;
    return _jpegFinish(w);
}

} // namespace

int qorvips__jpeg_write_file(VipsImage* in, const char* filename, int Q, const char* profile)
{
    WriteJpeg* w = _newState(in);
    w->file = std::fopen(filename, "wb");
    if (!w->file) {
        _destroy(w);
        return _fail("unable to open \"%s\" for output", filename);
    }
    QorStartedFile started(filename);
    started.Opened(fileno(w->file));
    int result = _writeVips(w, Q, profile);
    // The last buffered bytes may reach the disk only here, so a failed close turns a good result
    // into an error. An earlier failure keeps its own message.
    if (std::fclose(w->file) && !result)
        result = _fail("error writing output: %s", std::strerror(errno));
    w->file = nullptr;
    _destroy(w);
    if (result)
        started.Remove();
    return result;
}

int qorvips__jpeg_write_buffer(VipsImage* in, void** data, size_t* length, int Q,
    const char* profile)
{
    WriteJpeg* w = _newState(in);
    void* bytes = nullptr;
    size_t count = 0;
    // The two locals receive the result, and the caller's variables are set only on success. The
    // caller then owns the memory and frees it with g_free. The file field stays null, which
    // selects the block destination.
    w->dest.data = &bytes;
    w->dest.length = &count;
    const int result = _writeVips(w, Q, profile);
    _destroy(w);
    if (result) {
        g_free(bytes);
        return -1;
    }
    *data = bytes;
    *length = count;
    return 0;
}

// ---- the saver classes ---------------------------------------------------------------------

extern "C" {

typedef struct _VipsForeignSaveQorJpeg
{
    VipsForeignSave parent_object;
    int Q;
    // Null unless the caller sets it, which makes _profileBytes look for the image's checksum.
    char* profile;
} VipsForeignSaveQorJpeg;

typedef VipsForeignSaveClass VipsForeignSaveQorJpegClass;

// Abstract, so it can't be instantiated: it carries the options and the class settings that the
// file, buffer and mime savers inherit.
G_DEFINE_ABSTRACT_TYPE(VipsForeignSaveQorJpeg, vips_foreign_save_qor_jpeg,
                       VIPS_TYPE_FOREIGN_SAVE)

#define UC VIPS_FORMAT_UCHAR

// Every band format becomes uchar.
static VipsBandFormat vips_foreign_save_qor_jpeg_format_table[10] = {
    UC, UC, UC, UC, UC, UC, UC, UC, UC, UC};

static const char* vips_foreign_save_qor_jpeg_suffs[] = {".jpg", ".jpeg", ".jpe", nullptr};

static void vips_foreign_save_qor_jpeg_class_init(VipsForeignSaveQorJpegClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegsave_base";
    object_class->description = "save jpeg";
    foreign_class->suffs = vips_foreign_save_qor_jpeg_suffs;
    foreign_class->priority = 250;
    // Together with the format table this makes the base class's build deliver an image that
    // passes the checks in _writeVips.
    klass->saveable = VIPS_SAVEABLE_RGB_CMYK;
    klass->format_table = vips_foreign_save_qor_jpeg_format_table;

    VIPS_ARG_INT(klass, "Q", 10, "Q", "Q factor", VIPS_ARGUMENT_OPTIONAL_INPUT,
                 G_STRUCT_OFFSET(VipsForeignSaveQorJpeg, Q), 1, 100, 75);
    VIPS_ARG_STRING(klass, "profile", 11, "Profile", "ICC profile to embed",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveQorJpeg, profile),
                    nullptr);
}

static void vips_foreign_save_qor_jpeg_init(VipsForeignSaveQorJpeg* jpeg)
{
    // The default in the argument's declaration only describes it and is not stored in a new
    // object, so the two values must be kept equal.
    jpeg->Q = 75;
}

// The file saver.

typedef struct _VipsForeignSaveQorJpegFile
{
    VipsForeignSaveQorJpeg parent_object;
    char* filename;
} VipsForeignSaveQorJpegFile;

typedef VipsForeignSaveQorJpegClass VipsForeignSaveQorJpegFileClass;

G_DEFINE_TYPE(VipsForeignSaveQorJpegFile, vips_foreign_save_qor_jpeg_file,
              vips_foreign_save_qor_jpeg_get_type())

static int vips_foreign_save_qor_jpeg_file_build(VipsObject* object)
{
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* file = reinterpret_cast<VipsForeignSaveQorJpegFile*>(object);
    // The parent's build has to run first: it converts the input and sets save->ready, the image
    // that is written.
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_jpeg_file_parent_class)->build(object))
        return -1;
    return qorvips__jpeg_write_file(save->ready, file->filename, file->parent_object.Q,
                                    file->parent_object.profile) ? -1 : 0;
}

static void vips_foreign_save_qor_jpeg_file_class_init(VipsForeignSaveQorJpegFileClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegsave";
    object_class->description = "save image to jpeg file";
    object_class->build = vips_foreign_save_qor_jpeg_file_build;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignSaveQorJpegFile, filename), nullptr);
}

static void vips_foreign_save_qor_jpeg_file_init(VipsForeignSaveQorJpegFile*) {}

// The buffer saver.

typedef struct _VipsForeignSaveQorJpegBuffer
{
    VipsForeignSaveQorJpeg parent_object;
    VipsArea* buffer;
} VipsForeignSaveQorJpegBuffer;

typedef VipsForeignSaveQorJpegClass VipsForeignSaveQorJpegBufferClass;

G_DEFINE_TYPE(VipsForeignSaveQorJpegBuffer, vips_foreign_save_qor_jpeg_buffer,
              vips_foreign_save_qor_jpeg_get_type())

static int vips_foreign_save_qor_jpeg_buffer_build(VipsObject* object)
{
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* jpeg = reinterpret_cast<VipsForeignSaveQorJpeg*>(object);
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_jpeg_buffer_parent_class)->build(object))
        return -1;
    void* data = nullptr;
    size_t length = 0;
    if (qorvips__jpeg_write_buffer(save->ready, &data, &length, jpeg->Q, jpeg->profile))
        return -1;
    // The blob takes over the memory and releases it through vips_area_free_cb, which uses g_free
    // and so matches the allocation in _termDestination.
    VipsBlob* blob = vips_blob_new(reinterpret_cast<VipsCallbackFn>(vips_area_free_cb), data,
                                   length);
    g_object_set(object, "buffer", blob, nullptr);
    // Setting the property took a reference of its own; dropping this one leaves the object as the
    // holder of the blob.
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return 0;
}

static void vips_foreign_save_qor_jpeg_buffer_class_init(
    VipsForeignSaveQorJpegBufferClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorjpegsave_buffer";
    object_class->description = "save image to jpeg buffer";
    object_class->build = vips_foreign_save_qor_jpeg_buffer_build;

    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to save to",
                   VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VipsForeignSaveQorJpegBuffer, buffer), VIPS_TYPE_BLOB);
}

static void vips_foreign_save_qor_jpeg_buffer_init(VipsForeignSaveQorJpegBuffer*) {}

// The mime saver: a mail header and the bytes on standard output.

typedef struct _VipsForeignSaveQorJpegMime
{
    VipsForeignSaveQorJpeg parent_object;
} VipsForeignSaveQorJpegMime;

typedef VipsForeignSaveQorJpegClass VipsForeignSaveQorJpegMimeClass;

G_DEFINE_TYPE(VipsForeignSaveQorJpegMime, vips_foreign_save_qor_jpeg_mime,
              vips_foreign_save_qor_jpeg_get_type())

static int vips_foreign_save_qor_jpeg_mime_build(VipsObject* object)
{
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* jpeg = reinterpret_cast<VipsForeignSaveQorJpeg*>(object);
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_jpeg_mime_parent_class)->build(object))
        return -1;
    void* data = nullptr;
    size_t length = 0;
    if (qorvips__jpeg_write_buffer(save->ready, &data, &length, jpeg->Q, jpeg->profile))
        return -1;
    // The length has to precede the data, so the whole JPEG is built in memory first. Header and
    // bytes go through the same stdio stream, which keeps them in order.
    std::printf("Content-length: %zd\r\n", ssize_t(length));
    std::printf("Content-type: image/jpeg\r\n");
    std::printf("\r\n");
    int result = 0;
    if (std::fwrite(data, 1, length, stdout) != length)
        result = _fail("%s", "error writing output");
    std::fflush(stdout);
    g_free(data);
    return result;
}

static void vips_foreign_save_qor_jpeg_mime_class_init(VipsForeignSaveQorJpegMimeClass* klass)
{
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    object_class->nickname = "qorjpegsave_mime";
    object_class->description = "save image to jpeg mime";
    object_class->build = vips_foreign_save_qor_jpeg_mime_build;
    // Below the file saver, so that a file name's suffix never picks it.
    foreign_class->priority = 201;
}

static void vips_foreign_save_qor_jpeg_mime_init(VipsForeignSaveQorJpegMime*) {}

} // extern "C"
