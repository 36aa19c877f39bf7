// NRipUtilsImageInfo.cpp (qorRipUtils)
// The image information document: size, resolution, space, profile, repeat, channels with their
// names and display colours, panels and colorations of an image, and on request the coverage and
// histogram of every band and a reduced palette.

#include "NRipUtils.h"

#include "DataObjets/NRipBaseObject.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NXML.h"
#include "QorHeader.h"
#include "QorRipEngineExceptions.h"
#include "QorRipEngineMessages.h"
#include "QorTiff.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Attributes = std::list<NDataContainerAttributes>;

const char* const kRoot = "ImageInfo";
// The writer's options: the declaration line and one element per line.
const unsigned long kWriteAll = 3;
const unsigned long kDisplayRecord = 14;
const unsigned long kNameField = 256;
const unsigned long kNamedRecord = 260;
const int kHistogramSize = 256;

// The toolbox's edge: engine exceptions go to the error handler, a libvips failure as the
// engine's VIPS exception made from its code alone, anything else is dropped.
template <class Body>
int guarded(Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError&) {
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(QorVipsException::eCode));
    }
    catch (...) {
    }
    return -1;
}

// ---- Texts ------------------------------------------------------------------------------------

bool xmlAllowed(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
        (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at p (n bytes left) and its code point; 0 for a
// byte that starts none.
size_t decodeUTF8(const unsigned char* p, size_t n, uint32_t& c)
{
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t length = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (length == 0 || length > n || p[0] > 0xF4)
        return 0;
    c = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// UTF-8 an XML document can hold: a malformed byte becomes U+FFFD, a character XML forbids
// (control characters) is left out.
std::string xmlText(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = 0;
        const size_t length = decodeUTF8(p + i, utf8.size() - i, c);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (xmlAllowed(c))
            out.append(utf8, i, length);
        i += length;
    }
    return out;
}

// A stored name up to its first zero byte: Mac OS Roman unless a byte-order mark says
// otherwise.
std::string storedName(const unsigned char* bytes, size_t length)
{
    const size_t used = strnlen(reinterpret_cast<const char*>(bytes), length);
    const NString name(std::string(reinterpret_cast<const char*>(bytes), used));
    return xmlText(name.Data(4));
}

std::string decimal(long value)
{
    return NString::StringWithLong(value);
}

// ---- Document building ------------------------------------------------------------------------

// A new element in the document's name pool, with its attributes in order.
std::unique_ptr<NXML> element(NXML& document, const std::string& name,
                              const Attributes& attributes = {})
{
    auto item = std::make_unique<NXML>();
    item->Create(name, document.Pool());
    Attributes list = attributes;
    if (!list.empty())
        item->SetAttributesForKey(name, list);
    return item;
}

// The elements appended to the element at key, in order.
void appendAll(NXML& document, const std::string& key, NDataContainerArray& items)
{
    if (!items.empty())
        document.InsertObjectsIntoKey(key, items);
}

void appendOne(NXML& document, const std::string& key, std::unique_ptr<NXML> item)
{
    NDataContainerArray items;
    items.push_back(item.release());
    appendAll(document, key, items);
}

// A container element holding the items, appended to the root.
void appendList(NXML& document, const std::string& name, NDataContainerArray& items,
                const Attributes& attributes = {})
{
    std::unique_ptr<NXML> list = element(document, name, attributes);
    appendAll(*list, name, items);
    appendOne(document, kRoot, std::move(list));
}

void appendValue(NXML& document, const std::string& name, const std::string& text)
{
    document.SetValueForKey(std::string(kRoot) + "." + name, text);
}

std::string serialised(NXML& document)
{
    std::ostringstream text;
    document.SaveToStream(text, kWriteAll);
    return text.str();
}

// ---- Tables -----------------------------------------------------------------------------------

enum Process
{
    kNoProcess,
    kLabProcess,
    kCmykProcess,
    kRgbProcess,
    kGreyProcess
};

// The words and channels of an image's interpretation. refusal names the space in the
// quantizer's refusal message; null when the palette search is asked.
struct SpaceRow
{
    int interpretation;
    const char* word;
    bool profileEligible;
    Process process;
    const char* refusal;
};

const SpaceRow kSpaceRows[] = {
    {VIPS_INTERPRETATION_MULTIBAND, "MULTICHANNEL", false, kNoProcess, "MULTICHANNEL"},
    {VIPS_INTERPRETATION_B_W, "GRAY", true, kGreyProcess, "GRAY"},
    {VIPS_INTERPRETATION_GREY16, "GRAY", true, kGreyProcess, "GRAY"},
    {VIPS_INTERPRETATION_LAB, "LAB", false, kLabProcess, nullptr},
    {VIPS_INTERPRETATION_LABQ, "LAB", false, kLabProcess, nullptr},
    {VIPS_INTERPRETATION_LABS, "LAB", false, kLabProcess, nullptr},
    {VIPS_INTERPRETATION_CMYK, "CMYK", true, kCmykProcess, "CMYK"},
    {VIPS_INTERPRETATION_RGB, "RGB", true, kRgbProcess, nullptr},
    {VIPS_INTERPRETATION_sRGB, "RGB", true, kRgbProcess, nullptr},
    {VIPS_INTERPRETATION_RGB16, "RGB", true, kRgbProcess, nullptr},
};
const SpaceRow kUnsupportedSpace = {-1, "Not supported", false, kNoProcess, nullptr};

const SpaceRow& spaceOf(int interpretation)
{
    for (const SpaceRow& row : kSpaceRows)
        if (row.interpretation == interpretation)
            return row;
    return kUnsupportedSpace;
}

// A process channel's display record and the colour its preview is converted from.
struct ProcessColour
{
    _DisplayInfo record;
    qorCMM_typeFormatColor format;
    uint16_t source[4];
};

const ProcessColour kRgbColours[] = {
    {{0, {0, 65535, 65535, 0}, 100, 0, 0}, qorCMM_RGB16, {0, 65535, 65535, 0}},
    {{0, {65535, 0, 65535, 0}, 100, 0, 0}, qorCMM_RGB16, {65535, 0, 65535, 0}},
    {{0, {65535, 65535, 0, 0}, 100, 0, 0}, qorCMM_RGB16, {65535, 65535, 0, 0}},
};
// Records hold 0 for full ink; the previews are made from ink amounts.
const ProcessColour kCmykColours[] = {
    {{2, {0, 65535, 65535, 65535}, 100, 0, 0}, qorCMM_CMYK16, {65535, 0, 0, 0}},
    {{2, {65535, 0, 65535, 65535}, 100, 0, 0}, qorCMM_CMYK16, {0, 65535, 0, 0}},
    {{2, {65535, 65535, 0, 65535}, 100, 0, 0}, qorCMM_CMYK16, {0, 0, 65535, 0}},
    {{2, {65535, 65535, 65535, 0}, 100, 0, 0}, qorCMM_CMYK16, {0, 0, 0, 65535}},
};
const ProcessColour kGreyColours[] = {
    {{0, {0, 0, 0, 0}, 100, 0, 0}, qorCMM_Gray16, {0, 0, 0, 0}},
};

const char* const kLabNames[] = {"Lightness", "a", "b"};
const char* const kCmykNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
const char* const kRgbNames[] = {"Red", "Green", "Blue"};
const char* const kGreyNames[] = {"Gray"};

struct ProcessRow
{
    const char* const* names;
    const ProcessColour* colours;
    int count;
};

// Indexed by Process.
const ProcessRow kProcesses[] = {
    {nullptr, nullptr, 0},
    {kLabNames, kRgbColours, 3},
    {kCmykNames, kCmykColours, 4},
    {kRgbNames, kRgbColours, 3},
    {kGreyNames, kGreyColours, 1},
};

// The colour spaces of stored display records, by their code.
struct RecordSpace
{
    int code;
    const char* word;
    int components;
    bool isSigned;
    qorCMM_typeFormatColor format;
};

const RecordSpace kRecordSpaces[] = {
    {0, "RGB", 3, false, qorCMM_RGB16},
    {1, "HSB", 3, false, qorCMM_HSB16},
    {2, "CMYK", 4, false, qorCMM_CMYK16},
    {7, "LAB", 3, true, qorCMM_Lab32},
    {8, "GRAY", 1, false, qorCMM_Gray16},
};

const RecordSpace* recordSpaceOf(int code)
{
    for (const RecordSpace& row : kRecordSpaces)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The profile's colour-space words by the module's code.
const struct
{
    int code;
    const char* word;
} kProfileSpaces[] = {
    {0, "RGB"}, {1, "GRAY"}, {2, "LAB"}, {4, "CMYK"}, {9, "HSB"}, {10, "HSL"}, {11, "XYZ"},
};

const char* profileSpaceWord(int code)
{
    for (const auto& row : kProfileSpaces)
        if (row.code == code)
            return row.word;
    return "ColorData";
}

const char* const kDirections[] = {"Vertical", "Horizontal"};

// ---- Handles of one call ----------------------------------------------------------------------

struct ProfileHandle
{
    explicit ProfileHandle(qorCMMProfile p = nullptr) : profile(p) {}
    ~ProfileHandle() { qorCMM_CloseProfile(&profile); }
    ProfileHandle(const ProfileHandle&) = delete;
    ProfileHandle& operator=(const ProfileHandle&) = delete;
    qorCMMProfile profile;
};

struct TransformHandle
{
    ~TransformHandle() { qorCMM_CloseTransform(&transform, nullptr); }
    qorCMMTransform transform = nullptr;
};

// A resource block read for the call.
struct Block
{
    ~Block() { std::free(data); }
    void* data = nullptr;
    unsigned long size = 0;
    bool present = false;
};

using BlockGetter = long (*)(const QorVImage&, unsigned long*, void**);

void readBlock(BlockGetter getter, const QorVImage& image, Block& block)
{
    block.present = getter(image, &block.size, &block.data) == 0;
    if (!block.present)
        block.size = 0;
}

// ---- The steps --------------------------------------------------------------------------------

// The last row must compute: a file still being written or cut short fails here, named, with
// the loader's reason. The row is prepared on this thread: libvips' worker pool can report
// success for a write whose last worker failed, and one row needs no workers.
void checkComplete(const QorVImage& image, const std::string& file)
{
    VipsImage* im = image.image();
    // A lazy image with nothing to compute it (an empty handle) is not complete either.
    bool complete = im != nullptr && (im->dtype != VIPS_IMAGE_PARTIAL || im->generate_fn);
    // A PostScript page sized from its bounding box is converted when its pixels are first
    // used: asking for a row here would run the whole conversion to learn what the box says.
    if (complete && vips_image_get_typeof(im, "qor-pdf-deferred"))
        return;
    std::string reason;
    if (complete) {
        vips_error_clear();
        VipsRegion* region = vips_region_new(im);
        VipsRect row = {0, im->Ysize - 1, im->Xsize, 1};
        complete = region != nullptr && vips_region_prepare(region, &row) == 0;
        if (!complete)
            reason = QorOneLine(vips_error_buffer());
        if (region)
            g_object_unref(region);
        vips_error_clear();
    }
    if (complete)
        return;
    throw QorFileFormatException((file.empty() ? "File" : "File " + file) +
                                     " is busy or incompleted" +
                                     (reason.empty() ? "" : ": " + reason),
                                 QorFileFormatException::eCode);
}

bool perInch(VipsImage* im)
{
    const char* unit = nullptr;
    if (vips_image_get_typeof(im, "resolution-unit") != G_TYPE_STRING &&
        vips_image_get_typeof(im, "resolution-unit") != VIPS_TYPE_REF_STRING)
        return false;
    if (vips_image_get_string(im, "resolution-unit", &unit) || !unit) {
        vips_error_clear();
        return false;
    }
    return strcasecmp(unit, "in") == 0;
}

// Resolutions are pixels per millimetre in single precision, as the header held them.
void appendHeader(NXML& document, VipsImage* im, const SpaceRow& space)
{
    appendValue(document, "Pages", "1");
    appendValue(document, "width", decimal(im->Xsize));
    appendValue(document, "height", decimal(im->Ysize));
    const float xres = float(im->Xres);
    const float yres = float(im->Yres);
    const bool inch = perInch(im);
    const double x = inch ? double(xres) * 25.4 : double(xres * 10.0f);
    const double y = inch ? double(yres) * 25.4 : double(yres * 10.0f);
    appendValue(document, "ResolutionX", NString::StringWithDoubleFP(x));
    appendValue(document, "ResolutionY", NString::StringWithDoubleFP(y));
    appendValue(document, "ResolutionUnits", inch ? "dpi" : "pixel/cm");
    appendValue(document, "Space", space.word);
    appendOne(document, kRoot, element(document, "InkSet", {{"NumChannels",
                                                              decimal(im->Bands)}}));
    appendValue(document, "BitsPerComponent", decimal(qor_bits(im)));
}

// The profile the module caches under the image's checksum; null without one.
qorCMMProfile cachedProfile(VipsImage* im)
{
    int checksum = 0;
    if (!vips_image_get_typeof(im, "qor-icc-checksum"))
        return nullptr;
    if (vips_image_get_int(im, "qor-icc-checksum", &checksum)) {
        vips_error_clear();
        return nullptr;
    }
    return qorCMM_GetProfileFromCache(uint32_t(checksum));
}

void appendProfile(NXML& document, qorCMMProfile profile, const SpaceRow& space)
{
    int32_t code = -1;
    if (!space.profileEligible || !profile ||
        qorCMM_GetProfileInformation(profile, 1, &code, sizeof code) != 0)
        return;
    char description[256] = {};
    qorCMM_GetProfileInformation(profile, 8, description, sizeof description - 1);
    appendOne(document, kRoot, element(document, "Profile", {
        {"Space", profileSpaceWord(code)}, {"Description", xmlText(description)}}));
}

void appendRapport(NXML& document, const QorVImage& image)
{
    long direction, high, low, x, y, width = 0, height = 0;
    if (NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, width, height) != 0)
        return;
    std::unique_ptr<NXML> rapport = element(document, "Rapport");
    rapport->SetValueForKey("Rapport.direction",
                            direction == 0 || direction == 1 ? kDirections[direction] : "Unknown");
    rapport->SetValueForKey("Rapport.fraction_high", decimal(high));
    rapport->SetValueForKey("Rapport.fraction_low", decimal(low));
    rapport->SetValueForKey("Rapport.offsetX", decimal(x));
    rapport->SetValueForKey("Rapport.offsetY", decimal(y));
    if (width != 0)
        rapport->SetValueForKey("Rapport.width", decimal(width));
    if (height != 0)
        rapport->SetValueForKey("Rapport.height", decimal(height));
    appendOne(document, kRoot, std::move(rapport));
}

// Process channels, then the stored names of the further bands, then "Alpha n" for the rest;
// the index is the band number.
void appendChannelNames(NXML& document, const QorVImage& image, const SpaceRow& space)
{
    const int bands = image.Bands();
    const ProcessRow& process = kProcesses[space.process];
    NDataContainerArray channels;
    auto add = [&](const std::string& name, int index) {
        channels.push_back(element(document, "channel",
                                   {{"name", name}, {"index", decimal(index)}}).release());
    };
    int index = 0;
    for (; index < process.count; ++index)
        add(process.names[index], index);
    Block block;
    readBlock(&NRipUtils::_getRsrcChannelNames, image, block);
    for (const std::string& name : NRipUtils::_parseChannelNames(block.data, block.size)) {
        if (index < bands)
            add(name, index);
        ++index;
    }
    for (int alpha = 1; index < bands; ++alpha, ++index)
        add("Alpha " + decimal(alpha), index);
    appendList(document, "ChannelNames", channels);
}

// With the image's profile, previews go from it to sRGB; a multiband image without one is
// taken as Lab; any other image is converted by formula.
qorCMMTransform previewTransform(qorCMMProfile profile, int interpretation)
{
    if (!profile && interpretation != VIPS_INTERPRETATION_MULTIBAND)
        return qorCMM_CreateDirectColorTrans(nullptr);
    ProfileHandle lab(profile ? nullptr : qorCMM_LoadStandardProfile(0));
    ProfileHandle sRGB(qorCMM_LoadStandardProfile(2));
    const void* const chain[2] = {profile ? profile : lab.profile, sRGB.profile};
    const int intents[1] = {3};
    return qorCMM_CreateProfileColorTrans(chain, intents, 2, 0, 0, nullptr);
}

// Three 8-bit components; 0, 0, 0 when the colour cannot be converted.
std::string previewOf(qorCMMTransform transform, qorCMM_typeFormatColor format,
                      const void* source)
{
    unsigned char rgb[3] = {0, 0, 0};
    if (transform && qorCMM_ConvertColors(transform, source, format, rgb, qorCMM_RGB8, 1,
                                          nullptr) != 0)
        std::memset(rgb, 0, sizeof rgb);
    return NString::StringWithFilterColor(rgb, 3);
}

// The four components of a packed record.
void componentValues(const _DisplayInfo& record, uint16_t (&values)[4])
{
    std::memcpy(values, reinterpret_cast<const unsigned char*>(&record) +
                offsetof(_DisplayInfo, components), sizeof values);
}

// A stored record's preview. Stored CMYK holds 0 for full ink, the module 65535: the
// components are turned round so that a cyan record shows cyan.
std::string recordPreview(qorCMMTransform transform, const RecordSpace& space,
                          const _DisplayInfo& record)
{
    if (space.format == qorCMM_Lab32) {
        uint16_t values[4];
        componentValues(record, values);
        float lab[3];
        for (int i = 0; i < 3; ++i)
            lab[i] = float(int16_t(values[i])) / 100.0f;
        return previewOf(transform, space.format, lab);
    }
    uint16_t source[4];
    componentValues(record, source);
    if (space.format == qorCMM_CMYK16)
        for (uint16_t& c : source)
            c = uint16_t(65535 - c);
    return previewOf(transform, space.format, source);
}

std::string componentsOf(const _DisplayInfo& record, const RecordSpace& space)
{
    uint16_t values[4];
    componentValues(record, values);
    if (!space.isSigned)
        return NString::StringWithFilterColor(values, (unsigned char)(space.components));
    short signedValues[4];
    for (int i = 0; i < 4; ++i)
        signedValues[i] = short(int16_t(values[i]));
    return NString::StringWithFilterColor(signedValues, (unsigned char)(space.components));
}

std::unique_ptr<NXML> colourChannel(NXML& document, int index, const std::string& preview,
                                    const std::string& colour, const std::string& space,
                                    int opacity, int kind)
{
    return element(document, "channel", {{"index", decimal(index)}, {"previewRGB", preview},
                                         {"color", colour}, {"Space", space},
                                         {"opacity", decimal(opacity)},
                                         {"kind", decimal(kind)}});
}

// A stored record; an unknown space code keeps its opacity and kind and shows red.
std::unique_ptr<NXML> storedColourChannel(NXML& document, int index, qorCMMTransform transform,
                                          const _DisplayInfo& record)
{
    const RecordSpace* space = recordSpaceOf(record.colorSpace);
    const int opacity = record.opacity;
    const int kind = int8_t(record.kind);
    if (!space)
        return colourChannel(document, index, "255,0,0", "", "", opacity, kind);
    return colourChannel(document, index, recordPreview(transform, *space, record),
                         componentsOf(record, *space), space->word, opacity, kind);
}

void appendChannelColours(NXML& document, const QorVImage& image, const SpaceRow& space,
                          qorCMMProfile profile)
{
    TransformHandle preview;
    preview.transform = previewTransform(profile, vips_image_get_interpretation(image.image()));
    const int bands = image.Bands();
    const ProcessRow& process = kProcesses[space.process];
    NDataContainerArray channels;
    int index = 0;
    for (; index < process.count; ++index) {
        const ProcessColour& c = process.colours[index];
        const RecordSpace& stored = *recordSpaceOf(c.record.colorSpace);
        channels.push_back(colourChannel(document, index,
                                         previewOf(preview.transform, c.format, c.source),
                                         componentsOf(c.record, stored), stored.word,
                                         c.record.opacity, c.record.kind).release());
    }
    Block block;
    readBlock(&NRipUtils::_getRsrcChannelColors, image, block);
    for (const _DisplayInfo& record : NRipUtils::_parseChannelColors(block.data, block.size)) {
        if (index < bands)
            channels.push_back(
                storedColourChannel(document, index, preview.transform, record).release());
        ++index;
    }
    for (; index < bands; ++index)
        channels.push_back(
            colourChannel(document, index, "255,0,0", "65535,0,0", "RGB", 100, 0).release());
    appendList(document, "ChannelColors", channels);
}

void appendPanels(NXML& document, const QorVImage& image)
{
    Block block;
    readBlock(&NRipUtils::_getRsrcVirtualVisionInfo, image, block);
    if (!block.present)
        return;
    int32_t version = 0;
    std::vector<NRipUtils::PanelInfo> panels;
    NDataContainerArray items;
    if (!NRipUtils::_parsePanelsInfo(block.data, block.size, version, panels)) {
        appendList(document, "VirtualVision", items);
        return;
    }
    std::set<int32_t> groups;
    for (size_t i = 0; i < panels.size(); ++i) {
        Attributes attributes = {{"Id", decimal(long(i))}, {"name", panels[i].name}};
        if (panels[i].groupId != 0)
            attributes.push_back({"GroupID", decimal(panels[i].groupId)});
        items.push_back(element(document, "Panel", attributes).release());
        groups.insert(panels[i].groupId);
    }
    appendList(document, "VirtualVision", items,
               {{"version", decimal(version)}, {"groups", decimal(long(groups.size()))}});
}

void appendColorations(NXML& document, const QorVImage& image)
{
    Block block;
    readBlock(&NRipUtils::_getRsrcColorationsInfo, image, block);
    if (!block.present)
        return;
    NDataContainerArray items;
    for (const NRipUtils::ColorationInfo& c :
         NRipUtils::_parseColorationsInfo(block.data, block.size))
        items.push_back(
            element(document, "Coloration", {{"Id", decimal(c.id)}, {"name", c.name}}).release());
    appendList(document, "Colorations", items);
}

// "Coverages" and "Histograms" appended to the root; false when the image cannot be measured.
bool appendCoverage(NXML& document, const QorVImage& image)
{
    VipsImage* im = image.image();
    if (!im)
        return false;
    const int interpretation = vips_image_get_interpretation(im);
    if (interpretation == VIPS_INTERPRETATION_LAB || interpretation == VIPS_INTERPRETATION_LABQ ||
        im->Coding == VIPS_CODING_LABQ)
        return false;
    const size_t bands = size_t(im->Bands);
    std::vector<double> coverage(bands), grey(bands);
    std::vector<unsigned int> counts(bands * kHistogramSize, 0);
    std::vector<unsigned int*> histograms(bands);
    for (size_t b = 0; b < bands; ++b)
        histograms[b] = counts.data() + b * kHistogramSize;
    image.qorCoverage(coverage.data(), grey.data(), histograms.data());

    NDataContainerArray coverages, tables;
    for (size_t b = 0; b < bands; ++b) {
        coverages.push_back(element(document, "Coverage", {
            {"quantity", NString::StringWithDoubleFP(coverage[b])},
            {"gray", NString::StringWithDoubleFP(grey[b])},
            {"index", decimal(long(b))}}).release());
        std::string text;
        for (int i = 0; i < kHistogramSize; ++i) {
            if (i)
                text += ',';
            text += NString::StringWithUInt(histograms[b][i]);
        }
        std::unique_ptr<NXML> table = element(document, "Histogram");
        table->SetValueForKey("Histogram", text);
        table->SetAttributeForKey("Histogram", "index", decimal(long(b)));
        tables.push_back(table.release());
    }
    appendList(document, "Coverages", coverages);
    appendList(document, "Histograms", tables);
    return true;
}

// Coverage failures leave the document as it was.
void appendCoverageIfMeasured(NXML& document, const QorVImage& image)
{
    try {
        NXML measured;
        measured.Create(kRoot, document.Pool());
        if (!appendCoverage(measured, image))
            return;
        NDataContainerArray items;
        measured.GetObjectsForKey(kRoot, items);
        appendAll(document, kRoot, items);
    }
    catch (...) {
        vips_error_clear();
    }
}

// Where the palette search puts an entry's three components: Lab images get 8-bit L, a, b;
// other 16-bit images two bytes per component, of which the high byte is shown, so that "RGB"
// reads 8-bit values for every image; entries start one band count of components apart.
struct PaletteLayout
{
    size_t stride;      // bytes from one entry to the next
    size_t step;        // bytes from one component to the next
    size_t offset;      // the shown byte within a component
};

PaletteLayout paletteLayout(VipsImage* im, const SpaceRow& space)
{
    const size_t bands = size_t(im->Bands);
    const bool lab = space.process == kLabProcess || im->Coding == VIPS_CODING_LABQ;
    if (!lab && qor_bits(im) == 16)
        return {2 * bands, 2, G_BYTE_ORDER == G_LITTLE_ENDIAN ? 1u : 0u};
    return {bands, 1, 0};
}

// One "Color" per palette entry.
void appendQuantizer(NXML& document, const QorVImage& image, const SpaceRow& space, int colors,
                     int depth)
{
    std::unique_ptr<NXML> quantizer = element(document, "Quantizer");
    if (space.refusal) {
        quantizer->SetValueForKey("Quantizer", NString::StringWithFormat(
            "Filter does not support %s input color space", space.refusal));
        appendOne(document, kRoot, std::move(quantizer));
        return;
    }
    int found = colors;
    int size = 0;
    image.qorQuantizer(&found, depth, nullptr, &size);
    std::vector<unsigned char> palette(size_t(size > 0 ? size : 0));
    image.qorQuantizer(&found, depth, palette.data(), &size);

    const PaletteLayout layout = paletteLayout(image.image(), space);
    NDataContainerArray colours;
    for (size_t i = 0; i < size_t(std::max(found, 0)); ++i) {
        const size_t at = i * layout.stride + layout.offset;
        if (at + 2 * layout.step >= palette.size())
            break;
        colours.push_back(element(document, "Color", {{"RGB", NString::StringWithFormat(
            "%d,%d,%d", palette[at], palette[at + layout.step],
            palette[at + 2 * layout.step])}}).release());
    }
    appendAll(*quantizer, "Quantizer", colours);
    appendOne(document, kRoot, std::move(quantizer));
}

// The image read from `file` ("" when it was not read from one).
void describe(const QorVImage& image, const std::string& file, unsigned long flags, int colors,
              int depth, NXML& document)
{
    checkComplete(image, file);
    if (document.Create(kRoot) != 0)
        throw QorRuntimeException("Exception creating XML document", 0);
    VipsImage* im = image.image();
    const SpaceRow& space = spaceOf(vips_image_get_interpretation(im));
    appendHeader(document, im, space);
    const ProfileHandle profile(cachedProfile(im));
    appendProfile(document, profile.profile, space);
    appendRapport(document, image);
    appendChannelNames(document, image, space);
    appendChannelColours(document, image, space, profile.profile);
    appendPanels(document, image);
    appendColorations(document, image);
    if (flags & 1)
        appendCoverageIfMeasured(document, image);
    if (flags & 2)
        appendQuantizer(document, image, space, colors, depth);
}

// The file is there, is a file and can be read whole now.
void checkImageFile(const std::string& path)
{
    const NFile file(path, 4);
    if (!file.Exists())
        throw QorNotFoundFileException(path, QorNotFoundFileException::eCode);
    if (!file.IsFile())
        throw QorFileFormatException("Path " + path + " is not a file",
                                     QorFileFormatException::eCode);
    if (!file.IsAvailable(true, false))
        throw QorFileFormatException("File " + path + " is busy or incompleted" +
                                         (file.GetSize() == 0 ? ": the file is empty" : ""),
                                     QorFileFormatException::eCode);
}

// A failure's text, followed by the loader's own reason when it gave one.
std::string withReason(const std::string& text, const std::string& reason)
{
    return reason.empty() ? text : text + ": " + reason;
}

// The loader that recognises the file gets the path as it is: a path is never split into a
// file name and options.
QorVImage openImage(const std::string& path)
{
    QorVImage opened;
    VipsObject* loader = NRipUtils::_loaderFor(path);
    std::string reason;
    if (!loader || !NRipUtils::_runLoader(loader, opened, &reason))
        throw QorImageFormatNotSupportedException(withReason(path, reason),
                                                  QorImageFormatNotSupportedException::eCode);
    return opened;
}

// "TIFF", "TIFFpyramid" or "TIFFtiled"; empty for other files.
std::string formatWord(const std::string& path)
{
    if (!qorvips__istiff(path.c_str()))
        return "";
    if (qorvips__istiffpyramid(path.c_str()))
        return "TIFFpyramid";
    return qorvips__istifftiled(path.c_str()) ? "TIFFtiled" : "TIFF";
}

} // namespace

// ---- The document -----------------------------------------------------------------------------

int NRipUtils::getImageInfo(NPath file, unsigned long flags, NString& info, int colors,
                            int depth)
{
    return guarded([&] {
        const std::string path = file.Data(4);
        checkImageFile(path);
        NXML document;
        describe(openImage(path), path, flags, colors, depth, document);
        const std::string format = formatWord(path);
        if (!format.empty())
            appendValue(document, "Format", format);
        info.Assign(serialised(document), 4);
        return 0;
    });
}

int NRipUtils::getImageInfo(QorVImage image, unsigned long flags, NString& info, int colors,
                            int depth)
{
    return guarded([&] {
        NXML document;
        describe(image, "", flags, colors, depth, document);
        info.Assign(serialised(document), 4);
        return 0;
    });
}

long NRipUtils::_getImageCoverage(const QorVImage& image, unsigned long* size, void** text)
{
    if (!size || !text)
        return -1;
    try {
        NXML document;
        if (document.Create(kRoot) != 0 || !appendCoverage(document, image))
            return -1;
        const std::string saved = serialised(document);
        void* copy = std::malloc(saved.size() + 1);
        if (!copy)
            return -1;
        std::memcpy(copy, saved.c_str(), saved.size() + 1);
        *text = copy;
        *size = (unsigned long)(saved.size() + 1);
        return 0;
    }
    catch (...) {
        vips_error_clear();
        return -1;
    }
}

// ---- Resource blocks --------------------------------------------------------------------------

std::vector<std::string> NRipUtils::_parseChannelNames(const void* block, unsigned long size)
{
    std::vector<std::string> names;
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (!bytes)
        return names;
    for (unsigned long at = 0; at < size;) {
        const unsigned long length = bytes[at];
        if (length == 0 || length > size - at - 1)
            break;
        names.push_back(storedName(bytes + at + 1, length));
        at += 1 + length;
    }
    return names;
}

std::vector<_DisplayInfo> NRipUtils::_parseChannelColors(const void* block, unsigned long size)
{
    std::vector<_DisplayInfo> records;
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (!bytes)
        return records;
    for (unsigned long at = 0; size - at >= kDisplayRecord; at += kDisplayRecord) {
        _DisplayInfo record;
        std::memcpy(&record, bytes + at, kDisplayRecord);
        records.push_back(record);
    }
    return records;
}

bool NRipUtils::_parsePanelsInfo(const void* block, unsigned long size, int32_t& version,
                                 std::vector<PanelInfo>& panels)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (!bytes || size < sizeof version)
        return false;
    std::memcpy(&version, bytes, sizeof version);
    panels.clear();
    for (unsigned long at = sizeof version; size - at >= kNamedRecord; at += kNamedRecord) {
        int32_t group = 0;
        std::memcpy(&group, bytes + at + kNameField, sizeof group);
        panels.push_back({storedName(bytes + at, kNameField), group});
    }
    return true;
}

std::vector<NRipUtils::ColorationInfo> NRipUtils::_parseColorationsInfo(const void* block,
                                                                        unsigned long size)
{
    std::vector<ColorationInfo> colorations;
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (!bytes)
        return colorations;
    for (unsigned long at = 0; size - at >= kNamedRecord; at += kNamedRecord) {
        int32_t id = 0;
        std::memcpy(&id, bytes + at + kNameField, sizeof id);
        colorations.push_back({storedName(bytes + at, kNameField), id});
    }
    return colorations;
}
