// NRImage.cpp (qorRipEngine)

#include "NRImage.h"
#include "NRipUtils.h"

#include "QorRipEngineExceptions.h"
#include "QorRipEngineMessages.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NUnitConvert.h"
#include "QorImageName.h"
#include "QorVImage.h"
#include "QorChannelMap.h"
#include "QorVips.h"
#include "VError.h"
#include "psdResources.h"
#include "qorColor.h"

#include <vips/vips.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

QOR_IMPLEMENT_CREATABLE_CLASS(NRImage, NRColorations)

namespace
{

const int kUtf8 = 4;
const uint32_t kIDataType = 0x49447544;     // "IDuD"

// Sets the loader's "page"; false for a page outside the range the loader takes, which
// GObject would otherwise ignore, leaving the loader on its first page.
bool _setPage(VipsObject* loader, int page)
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(loader), "page");
    if (!spec || !G_IS_PARAM_SPEC_INT(spec))
        return false;
    const GParamSpecInt* range = G_PARAM_SPEC_INT(spec);
    if (page < range->minimum || page > range->maximum)
        return false;
    g_object_set(loader, "page", page, nullptr);
    return true;
}

// The page of a TIFF source: the whole option text, a decimal number.
bool _pageOption(VipsObject* loader, const std::string& options)
{
    int page = 0;
    if (!QorImageName::parseInt(options, page) || page < 0)
        return false;
    return _setPage(loader, page);
}

// The options of a PDF source: the page index, "," and the Base64 settings document, which
// ends with a zero byte.
bool _pdfOptions(VipsObject* loader, const std::string& options)
{
    const size_t comma = options.find(',');
    int page = 0;
    if (!QorImageName::parseInt(options.substr(0, comma), page) || page < 0)
        return false;
    std::string settings;
    if (comma != std::string::npos)
        QorVips::Decode64(options.substr(comma + 1), settings);
    settings = settings.substr(0, settings.find('\0'));
    if (!_setPage(loader, page))
        return false;
    if (!settings.empty())
        g_object_set(loader, "xmlSettings", settings.c_str(), nullptr);
    return true;
}

// How a source's option text reaches the loader that opens its file. The path and the options
// travel as separate arguments, so a path is never split at ":". Loaders without a row take no
// options.
struct LoaderOptions
{
    const char* loader;
    bool (*apply)(VipsObject* loader, const std::string& options);
};

const LoaderOptions kLoaderOptions[] = {
    {"qortiffload", _pageOption},
    {"qorpdfload", _pdfOptions},
};

// A white image of one space code; bands 0 takes `defaultBands` (0: as given).
struct BlankKind
{
    int space;
    QorVImage (QorVImage::*white)(int, int, int, double, double, int) const;
    int defaultBands;
};

const BlankKind kBlankKinds[] = {
    {0, &QorVImage::qorWhite, 0},
    {1, &QorVImage::qorWhiteBW, 0},
    {3, nullptr, 0},                        // Lab: bands fixed by the space
    {4, &QorVImage::qorWhiteCmyk, 4},
    {6, &QorVImage::qorWhiteRgb, 3},
    {14, &QorVImage::qorWhite, 5},
    {15, &QorVImage::qorWhite, 6},
    {16, &QorVImage::qorWhite, 7},
    {17, &QorVImage::qorWhite, 8},
};

// A key of the image queries: Document.<item>[@<number>][.<unit>].
struct ImageKey
{
    std::string group;
    std::string item;
    std::string unit;
    int number = -1;
};

// Splits `text` at its first "." (the rest is empty without one).
void _split(const std::string& text, std::string& first, std::string& rest)
{
    const size_t dot = text.find('.');
    first = text.substr(0, dot);
    rest = dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

ImageKey _imageKey(const char* key)
{
    ImageKey k;
    std::string rest;
    _split(key ? key : "", k.group, rest);
    _split(rest, k.item, k.unit);
    const size_t at = k.item.find('@');
    if (at != std::string::npos) {
        k.number = NString(k.item.substr(at + 1)).IntValue();
        k.item.erase(at);
    }
    return k;
}

// A length of the image in pixels, or converted to the unit at `ppi` with two decimals.
bool _length(int pixels, double ppi, const std::string& unit, std::string& answer)
{
    if (unit.empty()) {
        answer = NString::StringWithInt(pixels) + "pixels";
        return true;
    }
    const UnitTypes to = NUnitConvert::seeUnits(unit);
    if (to == kUnitNone || to == kUnitUnknown)
        return false;
    answer = NString::StringWithDouble(NUnitConvert::unit2unit(pixels, ppi, kUnitPixel, to), 2) +
             unit;
    return true;
}

// A resolution given in pixels per millimetre, in pixels per centimetre or per inch.
std::string _resolution(double ppm, const std::string& unit)
{
    if (strcasecmp(unit.c_str(), "ppc") == 0)
        return NString::StringWithDouble(ppm * 10, 2) + "pixel/cm";
    return NString::StringWithDouble(ppm * 25.4, 2) + "dpi";
}

} // namespace

NRImage::NRImage() = default;

NRImage::NRImage(int space, int width, int height, int bands, double resX, double resY,
                 int depth, const char* profile)
{
    image = new QorVImage();
    try {
        const double xres = (resX == 0 ? 72 : resX) / 25.4;
        const double yres = (resY == 0 ? 72 : resY) / 25.4;
        for (const BlankKind& kind : kBlankKinds) {
            if (kind.space != space)
                continue;
            if (!kind.white)
                *image = image->qorWhiteLab(width, height, xres, yres, depth == 8 ? 2 : 0, depth);
            else
                *image = (image->*kind.white)(width, height,
                                              bands == 0 && kind.defaultBands ? kind.defaultBands
                                                                              : bands,
                                              xres, yres, depth);
            if (profile && *profile)
                *image = image->qorAssignCMM(const_cast<char*>(profile), 0);
            break;
        }
    }
    catch (const vips::VError& e) {
        // The image layer leaves its text in libvips' buffer: this failure reports only its own.
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
}

NRImage::~NRImage()
{
    NRImage::Close();
}

NRImage& NRImage::operator=(NRImage& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRImage::Clone(NRImage& source)
{
    NRColorations::Clone(static_cast<NRColorations&>(source));
    NRImage::Close();
}

void NRImage::UpdateChecksum()
{
    NChecksum sum;
    sum.Update(GetFileName().Data(kUtf8));
    sum.Update(GetExtraData().Data(kUtf8));
    checksum = sum.Checksum();
}

void NRImage::SetExtraData(const std::string& key, NString& text)
{
    extraData.SetObjectForKey(key, text);
    UpdateChecksum();
}

bool NRImage::GetExtraData(const std::string& key, NString& text)
{
    return extraData.ObjectForKey(key, text);
}

NString NRImage::GetExtraData()
{
    return NString();
}

NPath NRImage::GetIntermediateFileName()
{
    return intermediateFileName;
}

QorVImage* NRImage::GetImage(NRipBasePtrArray*)
{
    if (!image && Load(nullptr) != 0)
        return nullptr;
    return image;
}

bool NRImage::IsOpen()
{
    return image != nullptr;
}

namespace {

// Guards the image pointer of every image source against an abort that runs beside the call
// that opens or closes it: swaps and the abort's reads of the pointer are short and rare.
std::mutex& imageSwapLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

int NRImage::Kill()
{
    std::lock_guard<std::mutex> lock(imageSwapLock());
    if (!image || !image->image())
        return 1;
    vips_image_set_kill(image->image(), TRUE);
    return 0;
}

bool NRImage::IdleAfterKill()
{
    std::lock_guard<std::mutex> lock(imageSwapLock());
    VipsImage* vips = image ? image->image() : nullptr;
    if (!vips)
        return true;
    // Every computation holds regions on the images it reads; libvips drops them when it ends.
    if (__atomic_load_n(&vips->regions, __ATOMIC_ACQUIRE))
        return false;
    vips_image_set_kill(vips, FALSE);
    return true;
}

int NRImage::Close()
{
    _releaseImage();
    if (!intermediateFileName.Empty()) {
        try {
            NFile file(intermediateFileName);
            if (file.Exists())
                file.Remove(false);
        }
        catch (const NException& e) {
            NErrorHandler::handle(e);
        }
        intermediateFileName = NPath();
    }
    // The colorations stay: transforms may hold the set's colorations while a page changes.
    return 0;
}

void NRImage::_releaseImage()
{
    if (imageData)
        qorColor_DeleteIData(&imageData);
    imageData = nullptr;
    resourceBlock = nullptr;
    resourceLength = 0;
    QorVImage* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(imageSwapLock());
        std::swap(released, image);
    }
    delete released;
}

int NRImage::Load(NRipBasePtrArray*)
{
    try {
        const std::string path = GetFileName().Data(kUtf8);
        if (!NFile(path, kUtf8).Exists())
            throw QorNotFoundFileException(path, QorNotFoundFileException::eCode);
        return _openFile(path, GetExtraData().Data(kUtf8));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

namespace {

// What a watched image holds: its input and the record of its source's reads.
struct ReadWatch
{
    VipsImage* in;
    std::shared_ptr<NRImageReads> record;
};

void closeWatch(VipsImage*, gpointer data)
{
    auto* watch = static_cast<ReadWatch*>(data);
    g_object_unref(watch->in);
    delete watch;
}

// Passes the input's pixels on unchanged and counts the reads of it that fail, keeping the
// loader's reason. A loader's tile cache can hand out a failed tile later as black, also to
// other workers waiting for it: the first failure is seen here.
int watchedGenerate(VipsRegion* out, void* seq, void*, void* b, gboolean*)
{
    auto* in = static_cast<VipsRegion*>(seq);
    auto* watch = static_cast<ReadWatch*>(b);
    watch->record->reads.fetch_add(1);
    // libvips' error buffer is shared by every thread: this read's reason is what it added.
    const size_t earlier = std::strlen(vips_error_buffer());
    if (vips_region_prepare(in, &out->valid) != 0) {
        if (!vips_image_iskilled(out->im)) {
            const std::string text = vips_error_buffer();
            const std::string reason =
                QorOneLine(text.size() >= earlier ? text.substr(earlier) : text);
            std::lock_guard<std::mutex> guard(watch->record->lock);
            if (!reason.empty())
                watch->record->lastFailure = reason;
            watch->record->failures.fetch_add(1);
        }
        return -1;
    }
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The opened image behind a pass-through that records its reads; the image itself when the
// pass-through cannot be made.
QorVImage watchReads(const QorVImage& opened, const std::shared_ptr<NRImageReads>& record)
{
    VipsImage* in = opened.image();
    QorVImage watched;
    VipsImage* out = watched.image();
    if (!in || !out || vips_image_pipelinev(out, in->dhint, in, nullptr) != 0) {
        vips_error_clear();
        return opened;
    }
    g_object_ref(in);
    auto* watch = new ReadWatch{in, record};
    g_signal_connect(out, "close", G_CALLBACK(closeWatch), watch);
    // Readers that name the source by its image's file name still find it.
    if (in->filename) {
        g_free(out->filename);
        out->filename = g_strdup(in->filename);
    }
    if (vips_image_generate(out, vips_start_one, watchedGenerate, vips_stop_one, in, watch) !=
        0) {
        vips_error_clear();
        return opened;
    }
    return watched;
}

// The image libvips made of `made` (a reference this takes over), as a pipeline of our own.
QorVImage madeByLibvips(VipsImage* made)
{
    QorVImage out;
    const int failed = !made || vips_image_write(made, out.image());
    if (made)
        g_object_unref(made);
    if (failed)
        vips::verror();
    return out;
}

// Samples scaled by `factor` into `format`, rounded to the nearest and clipped.
VipsImage* scaledTo(VipsImage* in, double factor, VipsBandFormat format)
{
    VipsImage *scaled = nullptr, *cast = nullptr;
    if (vips_linear1(in, &scaled, factor, 0.5, nullptr) == 0)
        vips_cast(scaled, &cast, format, "shift", FALSE, nullptr);
    if (scaled)
        g_object_unref(scaled);
    return cast;
}

// libvips' float Lab and scRGB: the three colour bands through libvips' conversion into
// `type`, and the extra bands (alpha, 0..255 in these spaces) scaled to that type's range.
QorVImage convertedColour(VipsImage* in, VipsInterpretation type)
{
    VipsImage *colour = nullptr, *converted = nullptr, *extra = nullptr, *rescaled = nullptr;
    VipsImage* out = nullptr;
    const bool lab = type == VIPS_INTERPRETATION_LABS;
    if (vips_extract_band(in, &colour, 0, "n", 3, nullptr) == 0 &&
        (lab ? vips_Lab2LabS(colour, &converted, nullptr)
             : vips_colourspace(colour, &converted, type, nullptr)) == 0) {
        if (in->Bands == 3)
            out = converted, converted = nullptr;
        else if (vips_extract_band(in, &extra, 3, "n", in->Bands - 3, nullptr) == 0 &&
                 (rescaled = scaledTo(extra, (lab ? 32767.0 : 65535.0) / 255,
                                      lab ? VIPS_FORMAT_SHORT : VIPS_FORMAT_USHORT)))
            vips_bandjoin2(converted, rescaled, &out, nullptr);
    }
    for (VipsImage* step : {colour, converted, extra, rescaled})
        if (step)
            g_object_unref(step);
    return madeByLibvips(out);
}

// Float samples (TIFFs of 32-bit floats, libvips' scRGB and float Lab) reach the page as their
// 16-bit form: the transforms, blends and conversions on the way take 8- and 16-bit samples.
// Float colour and alpha are 0..1 (scRGB in linear light); Lab is L 0..100, a and b signed.
QorVImage sixteenBits(const QorVImage& opened)
{
    VipsImage* in = opened.image();
    if (!in || in->Coding != VIPS_CODING_NONE ||
        (in->BandFmt != VIPS_FORMAT_FLOAT && in->BandFmt != VIPS_FORMAT_DOUBLE))
        return opened;
    if (in->Bands >= 3 && in->Type == VIPS_INTERPRETATION_LAB)
        return convertedColour(in, VIPS_INTERPRETATION_LABS);
    if (in->Bands >= 3 && in->Type == VIPS_INTERPRETATION_scRGB)
        return convertedColour(in, VIPS_INTERPRETATION_RGB16);
    const bool wide =
        in->Type == VIPS_INTERPRETATION_RGB16 || in->Type == VIPS_INTERPRETATION_GREY16;
    VipsInterpretation type = in->Type;
    if (type == VIPS_INTERPRETATION_sRGB || type == VIPS_INTERPRETATION_RGB)
        type = VIPS_INTERPRETATION_RGB16;
    else if (type == VIPS_INTERPRETATION_B_W)
        type = VIPS_INTERPRETATION_GREY16;
    VipsImage* cast = scaledTo(in, wide ? 1.0 : 65535.0, VIPS_FORMAT_USHORT);
    VipsImage* out = nullptr;
    if (cast) {
        vips_copy(cast, &out, "interpretation", type, nullptr);
        g_object_unref(cast);
    }
    return madeByLibvips(out);
}

// An image whose loader labels no channels (libvips' own: GIF, BMP, WebP, its own format)
// gets the channel map of its interpretation, its alpha as libvips tells it named as
// transparency, so that the page shows it as other readers do.
void labelChannels(const QorVImage& image)
{
    VipsImage* im = image.image();
    if (!im || vips_image_get_typeof(im, "photoshop-channel-map") || !vips_image_hasalpha(im))
        return;
    const int colours = qor_colour_channels(im->Type);
    if (colours < 1 || colours >= im->Bands)
        return;
    qorTypes::TChannelMap map{};
    map.mode = int16_t(std::max(0, qor_colour_mode(im->Type)));
    map.groups[qorTypes::TChannelMap::kColor] = (1ULL << colours) - 1;
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    const int extra = std::min(63, im->Bands - colours - 1);
    map.groups[qorTypes::TChannelMap::kAlpha] = extra > 0 ? (1ULL << extra) - 1 : 0;
    vips_image_set_blob_copy(im, "photoshop-channel-map", &map, sizeof map);
}

} // namespace

std::string NRImage::ReadFailure() const
{
    std::lock_guard<std::mutex> guard(readRecord->lock);
    return readRecord->lastFailure;
}

std::string NRImage::WithLoadFailure(const std::string& text, NRObject* source)
{
    auto* failed = dynamic_cast<NRImage*>(source);
    if (!failed || failed->loadFailure.empty())
        return text;
    // The file names the source: the file and its reason are the whole message.
    return failed->GetFileName().Data(kUtf8) + ": " + failed->loadFailure;
}

int NRImage::_openFile(const std::string& path, const std::string& options)
{
    loadFailure.clear();
    VipsObject* op = NRipUtils::_loaderFor(path);
    if (!op) {
        // Say why no loader knows the file rather than that it may be damaged.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            loadFailure = st.st_size == 0 ? "the file is empty" : "no image loader reads it";
        return -1;
    }
    const char* nickname = VIPS_OBJECT_GET_CLASS(op)->nickname;
    bool ready = true;
    if (!options.empty()) {
        for (const LoaderOptions& row : kLoaderOptions)
            if (std::strcmp(row.loader, nickname) == 0)
                ready = row.apply(op, options);
    }
    if (!ready) {
        // Every loader with options takes the page index first.
        loadFailure = "the page index " + options.substr(0, options.find(',')) + " is not valid";
        g_object_unref(op);
        vips_error_clear();
        return -1;
    }
    QorVImage opened;
    if (!NRipUtils::_runLoader(op, opened, &loadFailure) || !opened.isValid()) {
        vips_error_clear();
        return -1;
    }
    const QorVImage watched = watchReads(sixteenBits(opened), readRecord);
    // Only an image of our own takes a label: libvips' cache may share the loader's.
    if (watched.image() != opened.image()) {
        // Our loaders label what their bands are; a PDF page's coverage band is no alpha.
        const bool ours =
            std::strncmp(nickname, "qor", 3) == 0 || std::strcmp(nickname, "psdload") == 0;
        if (!ours)
            labelChannels(watched);
        // ImageMagick's loader gives 0 for a file without a resolution (BMP): such a file gets
        // libvips' own default of one pixel per millimetre, as GIF, WebP and PPM sources have.
        VipsImage* im = watched.image();
        if (std::strncmp(nickname, "magickload", 10) == 0 && (!(im->Xres > 0) || !(im->Yres > 0))) {
            im->Xres = 1.0;
            im->Yres = 1.0;
        }
    }
    _keepImage(watched);
    return 0;
}

void NRImage::_keepImage(const QorVImage& opened)
{
    _releaseImage();
    auto* kept = new QorVImage(opened);
    {
        std::lock_guard<std::mutex> lock(imageSwapLock());
        image = kept;
    }
    VipsImage* im = image->image();
    const void* block = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(im, "photoshop-resources-data") == 0 ||
        vips_image_get_blob(im, "photoshop-resources-data", &block, &length) != 0 || !block) {
        vips_error_clear();
        return;
    }
    resourceBlock = block;
    resourceLength = length;
    const int64_t size = _psdGetRsrcSize(block, int32_t(std::min<size_t>(length, INT32_MAX)));
    void* data = nullptr;
    int64_t dataLength = 0;
    if (size > 0 &&
        _psdGetFromRsrcPtr(block, size, kIDataType, 1, &data, &dataLength) == 0 && data &&
        dataLength > 0)
        imageData = qorColor_LoadIDataFromRsrc(static_cast<const char*>(data),
                                               static_cast<unsigned long>(dataLength));
}

int NRImage::DataProvider(const char* key, char* buffer, unsigned long* length)
{
    QorVImage* im = GetImage(nullptr);
    if (!im)
        return -1;
    const ImageKey k = _imageKey(key);
    if (SameName(k.group, "Document")) {
        std::string answer;
        bool known = true;
        if (SameName(k.item, "name"))
            answer = GetFileName().GetBaseName().Data(kUtf8);
        else if (SameName(k.item, "Filename"))
            answer = GetFileName().GetFileName().Data(kUtf8);
        else if (SameName(k.item, "bands"))
            answer = NString::StringWithInt(im->Bands());
        else if (SameName(k.item, "width"))
            known = _length(im->Xsize(), im->Xres() * 25.4, k.unit, answer);
        else if (SameName(k.item, "height"))
            known = _length(im->Ysize(), im->Yres() * 25.4, k.unit, answer);
        else if (SameName(k.item, "resX"))
            answer = _resolution(im->Xres(), k.unit);
        else if (SameName(k.item, "resY"))
            answer = _resolution(im->Yres(), k.unit);
        else if (SameName(k.item, "channel") && SameName(k.unit, "index"))
            answer = NString::StringWithInt(k.number);
        else if (SameName(k.item, "IData") && imageData)
            return qorColor_GetIDataElement(imageData, k.unit.c_str(), buffer, length);
        else
            known = false;
        if (known && Answer(answer, buffer, length) == 0)
            return 0;
    }
    return NRColorations::DataProvider(key, buffer, length);
}
