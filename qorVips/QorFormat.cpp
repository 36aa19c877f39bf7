// QorFormat.cpp (qorVips)

#include "QorFormat.h"

#include "QorBase64.h"
#include "QorImageName.h"
#include "QorLayerServices.h"
#include "QorOperations.h"

#include <vips/format.h>
#include <vips/vips7compat.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace
{

// Loads through the loader of that nickname, then makes out a copy of what it gave.
template <class... Options>
int _load(const char* loader, const std::string& file, VipsImage* out, Options... options)
{
    // The option pack goes through C varargs, so each value must already have the C type of the
    // loader's property; nothing converts it on the way.
    VipsImage* loaded = nullptr;
    if (vips_call(loader, file.c_str(), &loaded, options..., nullptr))
        return -1;
    const int result = vips_image_write(loaded, out);
    // Dropping our reference is fine even though pixels are computed later: vips_image_write makes
    // out hold its own reference on the image it reads from.
    g_object_unref(loaded);
    return result;
}

int _flags(const char* loader, const char* filename)
{
    // Callers may pass a name with options, such as "scan.tif:2". The libvips test opens a path,
    // so it must get only "scan.tif".
    const QorImageName name(filename);
    // Only "partial" and "big-endian" mean something to a format class.
    return int(vips_foreign_flags(loader, name.file().c_str())) &
        (VIPS_FOREIGN_PARTIAL | VIPS_FOREIGN_BIGENDIAN);
}

int _isA(const char* loader, const char* filename)
{
    const QorImageName name(filename);
    return vips_foreign_is_a(loader, name.file().c_str()) ? 1 : 0;
}

// Handler for the "postclose" signal: the bytes arrive as the signal's user data, and the image
// itself isn't needed. Both in-memory JPEG functions hand their buffers to it.
void _freeCopy(VipsImage*, gpointer copy)
{
    g_free(copy);
}

// A service table without a bind function counts as no PDF support. ispdf and pdf_flags ask this
// first, so without the library they answer 0 and never reach the PDF loader.
bool _pdfBound()
{
    auto bind = qor_layer_services().bindPdfLibrary;
    return bind && bind();
}

// A CMYK image keeps four bands and an RGB image three: a trailing alpha band goes.
int _dropAlpha(VipsImage* in, VipsImage* out)
{
    // Every band past the colour bands goes, not just one: a 6-band CMYK image keeps bands 0 to 3,
    // a 4-band sRGB image bands 0 to 2. Other interpretations, grey with alpha among them, are
    // copied whole.
    const bool cmyk = in->Type == VIPS_INTERPRETATION_CMYK && in->Bands >= 5;
    const bool rgb = (in->Type == VIPS_INTERPRETATION_RGB || in->Type == VIPS_INTERPRETATION_sRGB ||
                      in->Type == VIPS_INTERPRETATION_RGB16) && in->Bands >= 4;
    if (cmyk || rgb)
        return im_extract_bands(in, out, 0, cmyk ? 4 : 3);
    return im_copy(in, out);
}

// ---- libvips-7 format classes ------------------------------------------------------------

gboolean _isPsdFormat(const char* filename)
{
    // With no PSD service set, no file is taken for a PSD.
    auto isPsd = qor_layer_services().isPsd;
    return isPsd && isPsd(filename);
}

gboolean _isPdfFormat(const char* filename)
{
    return ispdf(filename);
}

gboolean _isJpegFormat(const char* filename)
{
    return isjpeg(filename);
}

gboolean _isTiffFormat(const char* filename)
{
    return istiff(filename);
}

VipsFormatFlags _psdFormatFlags(const char* filename)
{
    return VipsFormatFlags(psd_flags(filename));
}

VipsFormatFlags _pdfFormatFlags(const char* filename)
{
    return VipsFormatFlags(pdf_flags(filename));
}

VipsFormatFlags _tiffFormatFlags(const char* filename)
{
    return VipsFormatFlags(tiff_flags(filename));
}

// The format classes keep these pointers, not copies, so the arrays need static storage. The
// closing nullptr is how libvips finds the end of a list.
const char* kPsdSuffixes[] = {".psd", ".psb", nullptr};
const char* kPdfSuffixes[] = {".pdf", ".ai", ".eps", ".ps", nullptr};
const char* kJpegSuffixes[] = {".jpg", ".jpeg", ".jpe", nullptr};
const char* kTiffSuffixes[] = {".tif", ".tiff", nullptr};

// What differs between the four format classes. _setUp copies the members one by one, so a row may
// be a temporary, but the strings and arrays it points to must last as long as the class. A null
// save or flags is passed on as null.
struct FormatRow
{
    const char* nickname;
    const char* description;
    const char** suffixes;
    gboolean (*isA)(const char*);
    int (*load)(const char*, VipsImage*);
    int (*save)(VipsImage*, const char*);
    VipsFormatFlags (*flags)(const char*);
};

void _setUp(VipsFormatClass* format, const FormatRow& row)
{
    // The nickname and description belong to the VipsObjectClass at the base of every format
    // class, hence the cast.
    auto* object = reinterpret_cast<VipsObjectClass*>(format);
    object->nickname = row.nickname;
    object->description = row.description;
    format->is_a = row.isA;
    format->header = nullptr;
    format->load = row.load;
    format->save = row.save;
    format->get_flags = row.flags;
    // libvips tries formats in descending priority, so 1 puts these four ahead of classes left at
    // 0.
    format->priority = 1;
    format->suffs = row.suffixes;
}

} // namespace

extern "C" {

// G_DEFINE_TYPE expects a type X and a type XClass for each name. These formats add no members of
// their own, so both are aliases of the base structures.
typedef VipsFormat VipsFormatPsd;
typedef VipsFormatClass VipsFormatPsdClass;
typedef VipsFormat VipsFormatPdf;
typedef VipsFormatClass VipsFormatPdfClass;
typedef VipsFormat VipsFormatQorJpeg;
typedef VipsFormatClass VipsFormatQorJpegClass;
typedef VipsFormat VipsFormatQorTiff;
typedef VipsFormatClass VipsFormatQorTiffClass;

// Each macro writes a get_type function that registers the type on its first call, and refers by
// name to the _class_init and _init functions below; renaming one means renaming the others.
G_DEFINE_TYPE(VipsFormatPsd, qor_format_psd, VIPS_TYPE_FORMAT)
G_DEFINE_TYPE(VipsFormatPdf, qor_format_pdf, VIPS_TYPE_FORMAT)
G_DEFINE_TYPE(VipsFormatQorJpeg, qor_format_qor_jpeg, VIPS_TYPE_FORMAT)
G_DEFINE_TYPE(VipsFormatQorTiff, qor_format_qor_tiff, VIPS_TYPE_FORMAT)

static void qor_format_psd_class_init(VipsFormatPsdClass* format)
{
    _setUp(format, {"psd", "PSD", kPsdSuffixes, _isPsdFormat, qor_psd2vips, qor_vips2psd,
                    _psdFormatFlags});
}

static void qor_format_pdf_class_init(VipsFormatPdfClass* format)
{
    // PDF has no saver, so the save slot stays null.
    _setUp(format, {"pdf", "PDF", kPdfSuffixes, _isPdfFormat, qor_pdf2vips, nullptr,
                    _pdfFormatFlags});
}

static void qor_format_qor_jpeg_class_init(VipsFormatQorJpegClass* format)
{
    _setUp(format, {"jpeg", "JPEG", kJpegSuffixes, _isJpegFormat, qor_jpeg2vips, qor_vips2jpeg,
                    nullptr});
}

static void qor_format_qor_tiff_class_init(VipsFormatQorTiffClass* format)
{
    _setUp(format, {"tiff", "TIFF", kTiffSuffixes, _isTiffFormat, qor_tiff2vips, qor_vips2tiff,
                    _tiffFormatFlags});
}

// The type macro needs these instance initialisers, though the formats keep no state per instance.
static void qor_format_psd_init(VipsFormatPsd*) {}
static void qor_format_pdf_init(VipsFormatPdf*) {}
static void qor_format_qor_jpeg_init(VipsFormatQorJpeg*) {}
static void qor_format_qor_tiff_init(VipsFormatQorTiff*) {}

void qor_format_init(void)
{
    // The codecs' own classes come first, in the order they list them.
    if (auto registerCodecs = qor_layer_services().registerCodecClasses)
        registerCodecs();
    // get_type puts the type under VIPS_TYPE_FORMAT, where libvips looks for formats. The class
    // reference makes GLib run class_init, which fills the slots; without it they would stay unset
    // until something else referenced the class.
    for (GType type : {qor_format_psd_get_type(), qor_format_pdf_get_type(),
                       qor_format_qor_jpeg_get_type(), qor_format_qor_tiff_get_type()})
        g_type_class_unref(g_type_class_ref(type));
}

int ispdf(const char* filename)
{
    return _pdfBound() ? _isA("qorpdfload", filename) : 0;
}

int isjpeg(const char* filename)
{
    return _isA("qorjpegload", filename);
}

int istiff(const char* filename)
{
    return _isA("qortiffload", filename);
}

int pdf_flags(const char* filename)
{
    return _pdfBound() ? _flags("qorpdfload", filename) : 0;
}

int tiff_flags(const char* filename)
{
    return _flags("qortiffload", filename);
}

int psd_flags(const char*)
{
    // Neither flag is reported for any PSD, so the name is not looked at.
    return 0;
}

} // extern "C"

int qor_tiff2vips(const char* name, VipsImage* out)
{
    const QorImageName parts(name);
    int page = 0;
    // "scan.tif:2" loads page 2. With no option parseInt isn't called and page keeps its 0.
    const std::string option = parts.option(1);
    if (!option.empty() && !QorImageName::parseInt(option, page)) {
        vips_error("qor_tiff2vips", "bad page number \"%s\"", option.c_str());
        return -1;
    }
    return _load("qortiffload", parts.file(), out, "page", page);
}

int qor_psd2vips(const char* in, VipsImage* out)
{
    return _load("psdload", QorImageName(in).file(), out);
}

int qor_jpeg2vips(const char* in, VipsImage* out)
{
    // "photo.jpg:4,fail" loads with shrink 4 and fail set; "photo.jpg" alone uses shrink 1.
    const QorImageName parts(in);
    int shrink = 1;
    const std::string factor = parts.option(1);
    if (!factor.empty()) {
        // parseInt leaves its target alone on failure, so shrink would still be 1 here. Setting 0
        // sends unreadable text into the same refusal as a factor like 3.
        if (!QorImageName::parseInt(factor, shrink))
            shrink = 0;
        if (shrink != 1 && shrink != 2 && shrink != 4 && shrink != 8) {
            vips_error("qor_jpeg2vips", "bad shrink factor %d", shrink);
            return -1;
        }
    }
    // A prefix test, so any option starting with "fail" switches it on; an empty one does not.
    const gboolean fail = QorImageName::begins(parts.option(2), "fail");
    return _load("qorjpegload", parts.file(), out, "shrink", shrink, "fail", fail);
}

int qor_pdf2vips(const char* name, VipsImage* out)
{
    // This must come before parsing: QorImageName turns a null name into an empty one, and the
    // difference would be lost.
    if (!name) {
        vips_error("qor_pdf2vips", "Invalid file name");
        return -1;
    }
    const QorImageName parts(name);
    int page = 0;
    const std::string pageText = parts.option(1);
    // Pages run from 0 to 1000, and a page left out means 0.
    if (!pageText.empty() && (!QorImageName::parseInt(pageText, page) || page < 0 || page > 1000))
        return -1;

    std::string settings;
    const bool hasSettings = !parts.option(2).empty();
    if (hasSettings) {
        size_t count = 0;
        unsigned char* xml = qor_decoder64_sized(parts.option(2).c_str(), &count);
        if (!xml)
            return -1;
        // The decoder reports a length, so the bytes are copied by count. The string then supplies
        // the terminator that c_str needs below.
        settings.assign(reinterpret_cast<char*>(xml), count);
        g_free(xml);
    }

    VipsImage* loaded = nullptr;
    // Two calls, because the property is left out altogether when the name carries no settings.
    const int failed = hasSettings
        ? vips_call("qorpdfload", parts.file().c_str(), &loaded, "page", page, "xmlSettings",
                    settings.c_str(), nullptr)
        : vips_call("qorpdfload", parts.file().c_str(), &loaded, "page", page, nullptr);
    if (failed)
        return -1;
    VipsImage* flat = vips_image_new();
    // The write runs only if the band step succeeded. Both references are dropped afterwards on
    // either outcome; on success out keeps alive the images it is computed from.
    const int result = _dropAlpha(loaded, flat) || vips_image_write(flat, out) ? -1 : 0;
    g_object_unref(flat);
    g_object_unref(loaded);
    return result;
}

int qor_bufjpeg2vips(const void* buffer, size_t length, VipsImage* out)
{
    // The loader reads its bytes lazily: out keeps its own copy until it has closed.
    void* copy = g_memdup2(buffer, length);
    VipsImage* loaded = nullptr;
    // No handler owns the copy yet, so this path must free it itself.
    if (vips_jpegload_buffer(copy, length, &loaded, nullptr)) {
        g_free(copy);
        return -1;
    }
    // Connected before the write, so that from here the copy belongs to out even if the write
    // fails; freeing it below as well would be a double free.
    g_signal_connect(out, "postclose", G_CALLBACK(_freeCopy), copy);
    const int result = vips_image_write(loaded, out);
    g_object_unref(loaded);
    return result;
}

int qor_vips2psd(VipsImage* in, const char* out)
{
    const QorImageName parts(out);
    // libvips keeps resolution in pixels per millimetre, and 25.4 turns it into dots per inch:
    // 11.81 becomes about 300.
    return vips_call("qorpsdsave", in, parts.file().c_str(), "xres", in->Xres * 25.4, "yres",
                     in->Yres * 25.4, nullptr);
}

int qor_vips2png(VipsImage* in, const char* out)
{
    const QorImageName parts(out);
    // "plate.png:9,1" saves with compression 9, interlaced. An option left out keeps its default
    // here, and any non-zero second number means interlaced.
    int compression = 6, interlace = 0;
    const std::string level = parts.option(1), passes = parts.option(2);
    if ((!level.empty() && !QorImageName::parseInt(level, compression)) ||
        (!passes.empty() && !QorImageName::parseInt(passes, interlace))) {
        vips_error("qor_vips2png", "bad options in \"%s\"", out);
        return -1;
    }
    // The saver's argument range would drop a bad level with only a warning.
    if (compression < 0 || compression > 9) {
        vips_error("vips2png", "%s", "compress should be in [0,9]");
        return -1;
    }
    return vips_call("qorpngsave", in, parts.file().c_str(), "compression", compression,
                     "interlace", interlace != 0, nullptr);
}

int qor_vips2jpeg(VipsImage* in, const char* out)
{
    const QorImageName parts(out);
    const std::string extra = parts.option(3);
    if (!extra.empty()) {
        vips_error("qor_vips2jpeg", "unknown extra options \"%s\"", extra.c_str());
        return -1;
    }
    const std::string quality = parts.option(1);
    // "photo.jpg:90,a.icc" saves with Q 90 and that profile; "photo.jpg" alone uses Q 75.
    const int q = quality.empty() ? 75 : std::atoi(quality.c_str());
    const std::string profile = parts.option(2);
    // The saver is chosen by suffix, so the options must be off the name before the lookup.
    const std::string file = parts.file();
    // The saver of the name's suffix; libvips' own write_to_file would prefer its target savers.
    const char* saver = vips_foreign_find_save(file.c_str());
    if (!saver)
        return -1;
    // An absent profile is not passed at all, rather than passed as an empty name.
    if (profile.empty())
        return vips_call(saver, in, file.c_str(), "Q", q, nullptr);
    return vips_call(saver, in, file.c_str(), "Q", q, "profile", profile.c_str(), nullptr);
}

int qor_vips2bufjpeg(VipsImage* in, VipsImage* owner, int qfac, char** obuf, int* olen)
{
    if (!in || !owner || !obuf) {
        vips_error("qor_vips2bufjpeg", "%s", "no image, owner or place for the bytes");
        return -1;
    }
    void* data = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(in, &data, &length, "Q", qfac, nullptr))
        return -1;
    // The length goes back as an int, so a larger result can't be reported. The bytes still belong
    // to this function here and are freed before it fails.
    if (length > size_t(INT_MAX)) {
        g_free(data);
        vips_error("qor_vips2bufjpeg", "%s", "encoded image too large");
        return -1;
    }
    // From here owner holds the bytes: *obuf is valid until owner closes, and the caller must not
    // free it.
    g_signal_connect(owner, "postclose", G_CALLBACK(_freeCopy), data);
    *obuf = static_cast<char*>(data);
    if (olen)
        *olen = int(length);
    return 0;
}

int qor_vips2mimejpeg(VipsImage* in, int qfac)
{
    // Writes the JPEG with a MIME header to standard output, so there is no file name or buffer.
    return vips_jpegsave_mime(in, "Q", qfac, nullptr);
}
