// QorPngSave.cpp (qorVips codecs)
// The PNG writer over libpng, to a file or a growing buffer, and the saver classes
// "qorpngsave_base", "qorpngsave" and "qorpngsave_buffer".

#include "QorPng.h"
#include "QorCodecs.h"

#include "QorStartedFile.h"
#include "qorCMM.h"

#include <png.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Saves an image of 1 to 4 bands as PNG through libpng, either to a file or to a growing block of
// memory. Both entry functions check the image, fill a WriteState and run the same _write, which
// sends the header, then the pixel rows once per interlace pass, then the trailer. The saver
// classes wrap these entries: their build methods let libvips convert the image first and pass on
// the result. Any libpng failure jumps back to the setjmp of the helper that is running, comes out
// as -1, and leaves the cleanup to the entry function through _release.
const char* const kDomain = "vips2png";

// Memory target of a save. length bytes of data are filled and allocated are reserved, so length
// never exceeds allocated; data stays null until the first write.
struct Buffer
{
    png_bytep data;
    size_t length;
    size_t allocated;
};

// libpng leaves by longjmp: every function that calls it is plain C, with nothing to destroy.
struct WriteState
{
    // Exactly one of file and buffer is set; _writeHeader chooses the output by testing file.
    VipsImage* image;
    FILE* file;
    Buffer* buffer;
    png_structp png;
    png_infop info;
    png_bytep* rows;
};

// The system's reason for the last failed write of a file (libpng's own writer words it
// "Write Error" and leaves the reason in errno).
thread_local int t_writeError = 0;

// Does not return: png_longjmp lands in the latest setjmp on this png's jump buffer. That is why
// each helper that calls libpng arms its own, as the frame of an earlier setjmp is gone once that
// helper has returned.
void _pngError(png_structp png, png_const_charp message)
{
    // errno is read before vips_error runs, since further library calls could overwrite it.
    if (std::strcmp(message, "Write Error") == 0)
        t_writeError = errno;
    vips_error("png2vips", "%s", message);
    png_longjmp(png, 1);
}

// Unlike _pngError this returns, so the save goes on; the text stays in the libvips error buffer
// even when the save succeeds.
void _pngWarning(png_structp, png_const_charp message)
{
    vips_error("png2vips", "%s", message);
}

// Called by libpng for each piece of output, with the Buffer that _writeHeader registered as its
// io pointer.
void _bufferWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* b = static_cast<Buffer*>(png_get_io_ptr(png));
    const size_t needed = b->length + length;
    if (needed > b->allocated) {
        // Grows by half plus 24 bytes, so many small writes cost few reallocations: from 0 the
        // sizes run 24, 60, 114. A write that needs more than that gets exactly what it needs.
        const size_t grown = (b->allocated * 3 + 48) / 2;
        const size_t size = grown > needed ? grown : needed;
        // The result goes to a separate pointer because a failed g_try_realloc leaves the old
        // block allocated; b->data still owns it and the caller frees it after the jump.
        auto* bigger = static_cast<png_bytep>(g_try_realloc(b->data, size));
        if (!bigger)
            png_error(png, "out of memory");
        b->data = bigger;
        b->allocated = size;
    }
    std::memcpy(b->data + b->length, data, length);
    b->length = needed;
}

// Must exist though it does nothing: given no flush function, libpng would use its default, which
// treats the io pointer as a FILE, and here it is a Buffer.
void _bufferFlush(png_structp) {}

// Frees what _write created, at whatever step it stopped: png and info may still be null, and free
// accepts null rows. The file and the buffer's data stay with the entry function.
void _release(WriteState* w)
{
    if (w->png)
        png_destroy_write_struct(&w->png, w->info ? &w->info : nullptr);
    std::free(w->rows);
    w->rows = nullptr;
}

// Images of 3 or 4 bands, written as RGB, take space code 0 only; 1 or 2 bands, written as grey,
// take code 1 only. The -1 that _profile starts from matches neither.
bool _profileFits(int32_t space, int bands)
{
    return bands >= 3 ? space == 0 : space == 1;
}

// The profile named by "qor-icc-checksum" as iCCP when its space fits the colour type.
void _profile(WriteState* w)
{
    int checksum = 0;
    // The type is asked for first, so an image without the field is no error and is saved without
    // a profile.
    if (!vips_image_get_typeof(w->image, "qor-icc-checksum") ||
        vips_image_get_int(w->image, "qor-icc-checksum", &checksum))
        return;
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    // The save continues without a profile; only the message is left behind.
    if (!profile) {
        vips_error("embed_profile_meta", "%s", "unable to read profile");
        return;
    }
    int32_t space = -1;
    int64_t size = 0;
    png_const_bytep bytes = nullptr;
    // The queries run from left to right and stop at the first nonzero result, so bytes, size and
    // space are used only when all three were delivered. The size test comes before the narrowing
    // to png_uint_32.
    if (!qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) &&
        !qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) &&
        !qorCMM_GetProfileInformation(profile, 1, &space, sizeof space) && bytes && size > 0 &&
        size <= INT32_MAX && _profileFits(space, w->image->Bands))
        png_set_iCCP(w->png, w->info, "icc", PNG_COMPRESSION_TYPE_BASE, bytes,
                     png_uint_32(size));
    // The profile can be closed before the header is written because png_set_iCCP keeps its own
    // copy of the bytes.
    qorCMM_CloseProfile(&profile);
}

// Everything set here must precede png_write_info, which writes the chunks out; the byte swap
// alone comes after it.
int _writeHeader(WriteState* w, int compression, int interlace)
{
    if (setjmp(png_jmpbuf(w->png)))
        return -1;
    VipsImage* in = w->image;
    // Indexed by band count minus one, so 2 bands become grey with alpha. The index stays inside
    // the table because _check admits only 1 to 4 bands.
    static const int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    if (w->file)
        png_init_io(w->png, w->file);
    else
        png_set_write_fn(w->png, w->buffer, _bufferWrite, _bufferFlush);
    png_set_compression_level(w->png, compression);
    // libpng refuses some widespread sRGB profiles outright; they are written as they stand,
    // as the image library's own saver does.
    png_set_option(w->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // No row filter, as the image library's own saver writes by default.
    png_set_filter(w->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w->png, w->info, png_uint_32(in->Xsize), png_uint_32(in->Ysize),
                 in->BandFmt == VIPS_FORMAT_UCHAR ? 8 : 16, kColourTypes[in->Bands - 1],
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libvips keeps resolution in pixels per millimetre and pHYs wants whole pixels per metre:
    // 11.811, about 300 dpi, becomes 11811.
    png_set_pHYs(w->png, w->info, png_uint_32(VIPS_RINT(in->Xres * 1000)),
                 png_uint_32(VIPS_RINT(in->Yres * 1000)), PNG_RESOLUTION_METER);
    _profile(w);
    png_write_info(w->png, w->info);
    // PNG stores 16-bit samples with the high byte first, so a little-endian host has libpng swap
    // each one while writing.
    if (in->BandFmt == VIPS_FORMAT_USHORT && !vips_amiMSBfirst())
        png_set_swap(w->png);
    return 0;
}

// Sink callback for one band of rows. libpng counts rows itself and takes them in the order given,
// so the areas must arrive from top to bottom without gaps.
int _writeArea(VipsRegion* region, VipsRect* area, void* a)
{
    auto* w = static_cast<WriteState*>(a);
    g_assert(area->left == 0 && area->width == w->image->Xsize);
    if (setjmp(png_jmpbuf(w->png)))
        return -1;
    // The pointers lead straight into the region's pixels, without a copy, and are set afresh for
    // each area. An area cannot be taller than the image, so the Ysize entries suffice.
    for (int y = 0; y < area->height; ++y)
        w->rows[y] = VIPS_REGION_ADDR(region, 0, area->top + y);
    png_write_rows(w->png, w->rows, png_uint_32(area->height));
    return 0;
}

// Must run after _writeHeader, since libpng learns from the written header that the image is
// interlaced. Gives 7 for Adam7, 1 for a plain image and -1 after a libpng error.
int _passes(WriteState* w, int interlace)
{
    if (setjmp(png_jmpbuf(w->png)))
        return -1;
    return interlace ? png_set_interlace_handling(w->png) : 1;
}

// Only valid once the rows of every pass are written; it closes the PNG stream but not the file.
int _writeEnd(WriteState* w)
{
    if (setjmp(png_jmpbuf(w->png)))
        return -1;
    png_write_end(w->png, w->info);
    return 0;
}

// Keeps the rules the later code relies on: a sample is 8 or 16 bits wide and the band count can
// index the colour type table.
int _check(VipsImage* in, int compression)
{
    if (compression < 0 || compression > 9) {
        vips_error(kDomain, "%s", "compress should be in [0,9]");
        return -1;
    }
    if ((in->BandFmt != VIPS_FORMAT_UCHAR && in->BandFmt != VIPS_FORMAT_USHORT) ||
        in->Coding != VIPS_CODING_NONE || in->Bands < 1 || in->Bands > 4) {
        vips_error(kDomain, "%s", "uncoded 8- or 16-bit images of 1 to 4 bands only");
        return -1;
    }
    return 0;
}

// May stop at any step and frees nothing itself, so the caller must run _release whatever the
// result.
int _write(WriteState* w, int compression, int interlace)
{
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, _pngError, _pngWarning);
    if (!w->png || !(w->info = png_create_info_struct(w->png))) {
        vips_error(kDomain, "%s", "out of memory");
        return -1;
    }
    // One row pointer per image row: the sink hands over areas of any height.
    w->rows = static_cast<png_bytep*>(std::calloc(size_t(w->image->Ysize), sizeof(png_bytep)));
    if (!w->rows || _writeHeader(w, compression, interlace))
        return -1;
    const int passes = _passes(w, interlace);
    if (passes < 0)
        return -1;
    // Every pass is given the full image and libpng picks the rows and pixels that belong to it,
    // so an interlaced save runs the sink seven times.
    for (int i = 0; i < passes; ++i)
        if (qor_sink_disc(w->image, _writeArea, w))
            return -1;
    return _writeEnd(w);
}

// Handler for the owner's "close" signal; drops the reference that qor_vips2bufpng kept.
void _unrefBlob(VipsImage*, void* blob)
{
    vips_area_unref(VIPS_AREA(blob));
}

} // namespace

int qorvips__png_write(VipsImage* in, const char* filename, int compression, int interlace)
{
    // Runs before fopen, because mode "wb" empties an existing file: a refused image leaves that
    // file as it was.
    if (_check(in, compression) || vips_image_pio_input(in))
        return -1;
    WriteState w = {in, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (!(w.file = std::fopen(filename, "wb"))) {
        vips_error(kDomain, "unable to write \"%s\"", filename);
        return -1;
    }
    QorStartedFile started(filename);
    started.Opened(fileno(w.file));
    // The system's reason for a failed write (a full volume, a file size limit), which
    // libpng's words leave out: that of the write, else that of the last flush.
    t_writeError = 0;
    int result = _write(&w, compression, interlace);
    int error = result ? t_writeError : 0;
    _release(&w);
    // The close always happens, but its result counts only if the write succeeded. A small image
    // may sit wholly in the stdio buffer, so a full volume can show up first here; errno is taken
    // at once.
    if (std::fclose(w.file) && !result) {
        result = -1;
        error = errno;
    }
    if (result) {
        started.Remove();
        if (error)
            vips_error(kDomain, "unable to write \"%s\": %s", filename, std::strerror(error));
        else
            vips_error(kDomain, "unable to write \"%s\"", filename);
    }
    return result;
}

// On success the caller owns *data and must release it with g_free; on failure *data and *length
// are left untouched. length may be null.
int qorvips__png_write_buf(VipsImage* in, void** data, size_t* length, int compression,
    int interlace)
{
    if (_check(in, compression) || vips_image_pio_input(in))
        return -1;
    Buffer buffer = {nullptr, 0, 0};
    WriteState w = {in, nullptr, &buffer, nullptr, nullptr, nullptr};
    const int result = _write(&w, compression, interlace);
    _release(&w);
    if (result) {
        // Whatever was written before the failure is dropped; g_free accepts null if nothing was.
        g_free(buffer.data);
        vips_error(kDomain, "%s", "unable to write to buffer");
        return -1;
    }
    *data = buffer.data;
    if (length)
        *length = buffer.length;
    return 0;
}

int qor_vips2bufpng(VipsImage* in, VipsImage* owner, int compression, int interlace, void** data,
    size_t* length)
{
    // The class's property range would only warn and fall back to its default.
    if (compression < 0 || compression > 9) {
        vips_error(kDomain, "%s", "compress should be in [0,9]");
        return -1;
    }
    // vips_call hands over a reference to the blob, which owns the PNG bytes; *data only points
    // into it.
    VipsBlob* blob = nullptr;
    if (vips_call("qorpngsave_buffer", in, &blob, "compression", compression, "interlace",
                  interlace, nullptr))
        return -1;
    size_t size = 0;
    *data = const_cast<void*>(vips_blob_get(blob, &size));
    if (length)
        *length = size;
    // The bytes live as long as owner does: the reference is given up when owner closes, so the
    // caller must neither free *data nor use it after that.
    g_signal_connect(owner, "close", G_CALLBACK(_unrefBlob), blob);
    return 0;
}

// ---- the saver classes ---------------------------------------------------------------------

extern "C" {

// Options shared by both savers. The parent instance must stay the first member here and in the
// derived structs, as the build methods cast one object pointer to each of these types.
typedef struct _VipsForeignSaveQorPng
{
    VipsForeignSave parent_object;
    int compression;
    gboolean interlace;
} VipsForeignSaveQorPng;

typedef VipsForeignSaveClass VipsForeignSaveQorPngClass;

// Abstract, so it cannot be created itself. The two concrete savers start from a copy of its class
// structure and so inherit the suffixes, priority and conversion rules set below.
G_DEFINE_ABSTRACT_TYPE(VipsForeignSaveQorPng, vips_foreign_save_qor_png, VIPS_TYPE_FOREIGN_SAVE)

#define UC VIPS_FORMAT_UCHAR
#define US VIPS_FORMAT_USHORT
// UCHAR, CHAR, USHORT, SHORT, UINT, INT, FLOAT, COMPLEX, DOUBLE, DPCOMPLEX
static VipsBandFormat bandfmt_qor_png[10] = {UC, UC, US, US, US, US, UC, UC, UC, UC};
#undef UC
#undef US

static const char* vips_foreign_save_qor_png_suffs[] = {".png", nullptr};

static void vips_foreign_save_qor_png_class_init(VipsForeignSaveQorPngClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpngsave_base";
    object_class->description = "save png";
    foreign_class->suffs = vips_foreign_save_qor_png_suffs;
    // libvips prefers the higher priority, so this ranks before any saver for the same suffix left
    // at the default of 0.
    foreign_class->priority = 250;
    // Has libvips reduce the image to grey or RGB, each with or without alpha, which gives the 1
    // to 4 bands that _check demands.
    klass->saveable = VIPS_SAVEABLE_RGBA;
    // Gives, for each band format, the one to cast to before saving: FLOAT at index 6 becomes
    // UCHAR and INT at index 5 becomes USHORT.
    klass->format_table = bandfmt_qor_png;

    VIPS_ARG_INT(klass, "compression", 6, "Compression", "Compression factor",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveQorPng, compression),
                 0, 9, 6);
    VIPS_ARG_BOOL(klass, "interlace", 7, "Interlace", "Interlace image",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveQorPng, interlace),
                  FALSE);
}

static void vips_foreign_save_qor_png_init(VipsForeignSaveQorPng* png)
{
    // Must agree with the default declared for the property, which libvips does not copy into the
    // instance. interlace needs no line, as GObject zero-fills new instances and FALSE is 0.
    png->compression = 6;
}

typedef struct _VipsForeignSaveQorPngFile
{
    VipsForeignSaveQorPng parent_object;
    char* filename;
} VipsForeignSaveQorPngFile;

typedef VipsForeignSaveQorPngClass VipsForeignSaveQorPngFileClass;

G_DEFINE_TYPE(VipsForeignSaveQorPngFile, vips_foreign_save_qor_png_file,
              vips_foreign_save_qor_png_get_type())

static int vips_foreign_save_qor_png_file_build(VipsObject* object)
{
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* png = reinterpret_cast<VipsForeignSaveQorPng*>(object);
    auto* file = reinterpret_cast<VipsForeignSaveQorPngFile*>(object);
    // The parent's build must come first: it makes save->ready, the converted image that is
    // written below.
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_png_file_parent_class)->build(object))
        return -1;
    return qorvips__png_write(save->ready, file->filename, png->compression, png->interlace)
        ? -1 : 0;
}

static void vips_foreign_save_qor_png_file_class_init(VipsForeignSaveQorPngFileClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpngsave";
    object_class->description = "save image to png file";
    object_class->build = vips_foreign_save_qor_png_file_build;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignSaveQorPngFile, filename), nullptr);
}

static void vips_foreign_save_qor_png_file_init(VipsForeignSaveQorPngFile*) {}

typedef struct _VipsForeignSaveQorPngBuffer
{
    VipsForeignSaveQorPng parent_object;
    VipsArea* buf;
} VipsForeignSaveQorPngBuffer;

typedef VipsForeignSaveQorPngClass VipsForeignSaveQorPngBufferClass;

G_DEFINE_TYPE(VipsForeignSaveQorPngBuffer, vips_foreign_save_qor_png_buffer,
              vips_foreign_save_qor_png_get_type())

static int vips_foreign_save_qor_png_buffer_build(VipsObject* object)
{
    auto* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* png = reinterpret_cast<VipsForeignSaveQorPng*>(object);
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_png_buffer_parent_class)->build(object))
        return -1;
    void* data = nullptr;
    size_t length = 0;
    if (qorvips__png_write_buf(save->ready, &data, &length, png->compression, png->interlace))
        return -1;
    // The blob takes over the bytes and will free them with g_free, which matches the
    // g_try_realloc that made them.
    VipsBlob* blob = vips_blob_new(reinterpret_cast<VipsCallbackFn>(vips_area_free_cb), data,
                                   length);
    // Setting the property takes a reference of its own, so the local one is dropped right after
    // and the object alone keeps the blob.
    g_object_set(object, "buffer", blob, nullptr);
    vips_area_unref(VIPS_AREA(blob));
    return 0;
}

static void vips_foreign_save_qor_png_buffer_class_init(VipsForeignSaveQorPngBufferClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpngsave_buffer";
    object_class->description = "save image to png buffer";
    object_class->build = vips_foreign_save_qor_png_buffer_build;

    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to save to",
                   VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VipsForeignSaveQorPngBuffer, buf), VIPS_TYPE_BLOB);
}

static void vips_foreign_save_qor_png_buffer_init(VipsForeignSaveQorPngBuffer*) {}

} // extern "C"
