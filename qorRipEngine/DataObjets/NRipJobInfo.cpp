// NRipJobInfo.cpp (qorRipEngine)
// The job's information documents ("JobInfo", "PageInfo") and its ready-made information and
// preview files.

#include "NRipJob.h"

#include "NRipEngine.h"
#include "NRipPage.h"
#include "NRipUtils.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NDirectoryIterator.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NHexBinaryCodec.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "VError.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <strings.h>

namespace {

constexpr uint64_t kProfileFlag = 0x100;
constexpr uint64_t kCoverageFlag = 0x400;
constexpr size_t kProfileChunk = 2048;
constexpr long kProfileNameSize = 256;
const char* const kEol = "\r\n";

// Names go into the text as UTF-8 with the characters that would break the markup escaped.
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// "%.4f" in the C locale, whatever the process locale is.
std::string fixed4(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(4) << value;
    return out.str();
}

void appendValue(std::string& text, const char* name, const std::string& value)
{
    text += "<";
    text += name;
    text += ">";
    text += value;
    text += "</";
    text += name;
    text += ">";
    text += kEol;
}

void appendValue(std::string& text, const char* name, long value)
{
    appendValue(text, name, std::to_string(value));
}

// A container written with indentation and without declaration.
std::string containerText(NDataContainer& container)
{
    std::ostringstream out;
    if (!container.SaveToStream(out, 1))
        return std::string();
    return out.str();
}

// The same for a new container, which is deleted; empty for null.
std::string ownedText(NDataContainer* container)
{
    std::unique_ptr<NDataContainer> owned(container);
    return owned ? containerText(*owned) : std::string();
}

// The text of the element `root`.`child` of a document, or empty when it has none. A key that
// finds nothing falls back to the document, so the copy's name is checked.
std::string childText(NDataContainer& document, const char* root, const char* child)
{
    NXML element;
    if (!document.GetObjectForKey(std::string(root) + "." + child, element, -1))
        return std::string();
    if (strcasecmp(element.GetMainKey().c_str(), child) != 0)
        return std::string();
    return containerText(element);
}

// The text of an element's loaded form when that form is not empty.
std::string loadedText(NRipBaseObject& element)
{
    if (element.Empty(0))
        return std::string();
    return ownedText(element.GetData(0));
}

// Display-record colour spaces: the attribute text, the component count and their sign.
struct DisplaySpace
{
    int16_t code;
    const char* name;
    int components;
    bool isSigned;
};
const DisplaySpace kDisplaySpaces[] = {
    {0, "RGB", 3, false}, {1, "HSB", 3, false}, {2, "CMYK", 4, false},
    {7, "Lab", 3, true},  {8, "Gray", 1, false},
};

std::string channelColor(const _DisplayInfo& record)
{
    std::string space;
    std::string color;
    for (const DisplaySpace& row : kDisplaySpaces) {
        if (row.code != record.colorSpace)
            continue;
        space = std::string(" space=\"") + row.name + "\"";
        for (int i = 0; i < row.components; ++i) {
            if (i > 0)
                color += ",";
            color += row.isSigned ? std::to_string(int16_t(record.components[i]))
                                  : std::to_string(record.components[i]);
        }
    }
    return "<Channel" + space + " color=\"" + color + "\" opacity=\"" +
           std::to_string(record.opacity) + "\" kind=\"" + std::to_string(record.kind) +
           "\"/>" + kEol;
}

// The channel count when the output names none, from the space code.
int channelsOfSpace(int space, int bitsPerComponent)
{
    struct Row
    {
        int space;
        int channels;
    };
    static const Row kRows[] = {{1, 1}, {4, 4}, {6, 3}, {14, 5}, {15, 6}, {16, 7}, {17, 8}};
    if (space == 3)
        return bitsPerComponent == 8 ? 4 : 3;
    for (const Row& row : kRows)
        if (row.space == space)
            return row.channels;
    return 0;
}

// The resolved output values the documents print.
struct OutputValues
{
    double resolutionX = 0;
    double resolutionY = 0;
    int space = 0;
    int bitsPerComponent = 0;
    int channels = 0;
    std::list<NString> inkNames;
    std::list<_DisplayInfo> inkColors;
};

OutputValues outputValues(NRipJob& job)
{
    OutputValues v;
    NString profile, engineSettings, engineParams, path, fileName, format, compressionType;
    NString byteOrder, ripEngine, extraParams, photometric;
    int compressionValue = 0, tileWidth = 0, tileHeight = 0;
    bool antialiasing = false;
    job.OutputOptions(v.resolutionY, v.resolutionX, v.space, profile, v.bitsPerComponent,
                      engineSettings, engineParams, path, fileName, format, v.inkNames,
                      v.inkColors, v.channels, compressionType, compressionValue, byteOrder,
                      tileWidth, tileHeight, antialiasing, ripEngine, extraParams, photometric);
    return v;
}

// "Colorspace", "ChannelCount" (from the space when the output names no count), and the ink
// names and colours when there are inks.
void appendChannels(std::string& text, const OutputValues& v)
{
    appendValue(text, "Colorspace", v.space);
    appendValue(text, "ChannelCount",
                v.channels != 0 ? v.channels : channelsOfSpace(v.space, v.bitsPerComponent));
    if (!v.inkNames.empty()) {
        text += std::string("<ChannelNames>") + kEol;
        for (const NString& name : v.inkNames)
            appendValue(text, "Channel", escaped(name.Data(4)));
        text += std::string("</ChannelNames>") + kEol;
    }
    if (!v.inkColors.empty()) {
        text += std::string("<ChannelColors>") + kEol;
        for (const _DisplayInfo& record : v.inkColors)
            text += channelColor(record);
        text += std::string("</ChannelColors>") + kEol;
    }
}

// "Pages", "SourcePages" and "Copies"; counts of 0 or less count as 1.
void appendPages(std::string& text, int pageCount, int copies, bool collate)
{
    const long sourcePages = pageCount > 0 ? pageCount : 1;
    const long copyCount = copies > 0 ? copies : 1;
    appendValue(text, "Pages", copyCount * sourcePages);
    appendValue(text, "SourcePages", sourcePages);
    text += "<Copies collate=\"" + std::string(collate ? "yes" : "no") + "\">" +
            std::to_string(copyCount) + "</Copies>" + kEol;
}

void appendResolutions(std::string& text, const OutputValues& v)
{
    appendValue(text, "XDpi", fixed4(v.resolutionX));
    appendValue(text, "YDpi", fixed4(v.resolutionY));
}

// The "Profile" element: the name and the profile's bytes in chunks of hexadecimal digits.
std::string profileElement(const std::string& name, const char* bytes, size_t size)
{
    if (name.empty() || !bytes || size == 0)
        return std::string();
    std::string text = "<Profile Name=\"" + escaped("Profile Name = '" + name + "'") + "\">" +
                       kEol;
    for (size_t at = 0; at < size; at += kProfileChunk) {
        const size_t length = std::min(kProfileChunk, size - at);
        text += "<Data>" + NHexBinaryCodec(bytes + at, length).encode() + "</Data>" + kEol;
    }
    return text + "</Profile>" + kEol;
}

std::string profileName(qorCMMProfile profile)
{
    char name[kProfileNameSize] = {};
    if (qorCMM_GetProfileInformation(profile, 8, name, sizeof name) != 0)
        return std::string();
    name[sizeof name - 1] = '\0';
    return name;
}

// The profile of the output profile file: its bytes as they are in the file.
std::string fileProfileElement(const NString& fileName)
{
    std::ifstream in(NPath(fileName).Data(4), std::ios::binary);
    if (!in)
        return std::string();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    if (!profile)
        return std::string();
    const std::string name = profileName(profile);
    qorCMM_CloseProfile(&profile);
    return profileElement(name, bytes.data(), bytes.size());
}

// The profile the colour-management module caches for the page image's checksum.
std::string cachedProfileElement(const QorVImage& image)
{
    if (!image.isValid())
        return std::string();
    VipsImage* im = image.image();
    int checksum = 0;
    if (!vips_image_get_typeof(im, "qor-icc-checksum"))
        return std::string();
    if (vips_image_get_int(im, "qor-icc-checksum", &checksum) != 0) {
        vips_error_clear();
        return std::string();
    }
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile)
        return std::string();
    const std::string name = profileName(profile);
    const char* bytes = nullptr;
    int64_t size = 0;
    std::string text;
    if (qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) == 0 &&
        qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) == 0 && size > 0)
        text = profileElement(name, bytes, size_t(size));
    qorCMM_CloseProfile(&profile);
    return text;
}

// Without a profile file, the page image is composed again for its checksum.
std::string profileOfPage(NRipJob& job, NRipEngine& engine, int page)
{
    const NString file = job.OutputProfileFilename();
    if (!file.Empty())
        return fileProfileElement(file);
    engine.DoPreprocess();
    return cachedProfileElement(engine.GetFromCollection(page));
}

// The coverage document of the image, parsed and written again; empty when there is none. A
// text that cannot be parsed or written again is the bare failure -1.
std::string coverageText(const QorVImage& image)
{
    unsigned long size = 0;
    void* raw = nullptr;
    if (NRipUtils::_getImageCoverage(image, &size, &raw) != 0) {
        std::free(raw);
        return std::string();
    }
    std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(raw), &std::free);
    NXML coverage;
    std::istringstream in(std::string(text.get()));
    try {
        if (!coverage.LoadFromStream(in))
            throw -1;
    }
    catch (const NException&) {
        throw -1;
    }
    std::ostringstream out;
    if (!coverage.SaveToStream(out, 1))
        throw -1;
    return out.str();
}

// The finished text as a new document; null when it does not parse.
NDataContainer* parsed(const std::string& text)
{
    auto document = std::make_unique<NXML>();
    std::istringstream in(text);
    try {
        if (!document->LoadFromStream(in))
            return nullptr;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        return nullptr;
    }
    catch (...) {
        return nullptr;
    }
    return document.release();
}

// A page length in pixels: pixel lengths keep their integer part, other units (points when
// none is named) go through points at the resolution, rounded half away from zero.
long lengthInPixels(const std::string& text, double resolution)
{
    if (NUnitConvert::seeUnits(text) == kUnitPixel)
        return long(std::trunc(NString::DoubleValue(NUnitConvert::getValue(text))));
    const double points = NUnitConvert::unit2eps(text, kUnitPoint);
    return std::lround(points / 72.0 * resolution);
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The lower-case base name and extension of a listed file; false for hidden names.
bool visibleNameParts(const NFile& file, std::string& base, std::string& extension)
{
    const std::string& path = file.Path().Data(4);
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    base = lowerAscii(dot == std::string::npos ? name : name.substr(0, dot));
    extension = lowerAscii(dot == std::string::npos ? std::string() : name.substr(dot + 1));
    return !base.empty() && base[0] != '.';
}

// A whole decimal number, sign allowed; false for anything else.
bool wholeNumber(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && end != text.c_str();
}

struct InfoSearch
{
    bool jobInfo = false;   // "jobinfo", else "pageinfo_<page>"
    int page = 0;
    NPath found;
};

int matchInfoFile(const NFile& file, void* data)
{
    auto* search = static_cast<InfoSearch*>(data);
    std::string base, extension;
    if (!visibleNameParts(file, base, extension) || extension != "xml")
        return 0;
    if (search->jobInfo) {
        if (base != "jobinfo")
            return 0;
    }
    else {
        const size_t cut = base.find('_');
        if (cut == std::string::npos || trimmed(base.substr(0, cut)) != "pageinfo")
            return 0;
        const std::string rest = base.substr(cut + 1);
        long number = 0;
        if (!wholeNumber(trimmed(rest.substr(0, rest.find('_'))), number) ||
            number != search->page)
            return 0;
    }
    search->found = file.Path();
    return 1;
}

// The text of the page information document of a page whose information is `info`.
std::string pageInfoText(NRipJob& job, NRipEngine& engine, NDataContainer& info, int page,
                         uint64_t flags)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    text += kEol;
    text += "<PageInfo>";
    text += kEol;
    appendValue(text, "PageNumber", std::to_string(page));
    text += childText(info, "Page", "RapportInfo");
    std::string name, width, height;
    info.GetMainAttributeByName("name", name);
    info.GetMainAttributeByName("width", width);
    info.GetMainAttributeByName("height", height);
    if (!name.empty())
        appendValue(text, "Name", escaped(name));

    const OutputValues v = outputValues(job);
    appendValue(text, "Colorspace", v.space);
    appendValue(text, "BitsPerComponent", v.bitsPerComponent);
    appendResolutions(text, v);
    appendValue(text, "XPixels", lengthInPixels(width, v.resolutionX));
    appendValue(text, "YPixels", lengthInPixels(height, v.resolutionY));
    if (flags & kProfileFlag)
        text += profileOfPage(job, engine, page);
    text += loadedText(*job.PrintSchemeAddr());
    return text + "</PageInfo>" + kEol;
}

} // namespace

// ---- Documents ------------------------------------------------------------------------------

NDataContainer* NRipJob::GetJobInfo(uint64_t flags)
{
    std::unique_ptr<NDataContainer> saved(GetData(0));
    NDataContainerArray pages;
    if (!saved || !saved->GetObjectsForKey("Job.Layout", pages) || pages.empty())
        return nullptr;
    auto* engine = dynamic_cast<NRipEngine*>(Parent());
    if (!engine)
        return nullptr;

    QorVImage first = engine->GetFromCollection(0);
    const OutputValues v = outputValues(*this);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    text += kEol;
    text += "<JobInfo>";
    text += kEol;
    appendChannels(text, v);
    appendValue(text, "BitsPerComponent", v.bitsPerComponent);
    appendResolutions(text, v);
    appendValue(text, "XPixels", first.isValid() ? first.Xsize() : 0);
    appendValue(text, "YPixels", first.isValid() ? first.Ysize() : 0);
    text += loadedText(printScheme);
    text += loadedText(output);
    if (flags & kProfileFlag)
        text += profileOfPage(*this, *engine, 0);

    appendPages(text, engine->PageCount(), OutputCopies(), OutputCollateCopies());
    text += childText(*saved, "Job", "Notifications");
    if ((flags & kCoverageFlag) && first.isValid())
        text += coverageText(first);
    text += std::string("</JobInfo>") + kEol;
    return parsed(text);
}

NDataContainer* NRipJob::GetPageInfo(int page, uint64_t flags)
{
    try {
        auto* engine = dynamic_cast<NRipEngine*>(Parent());
        if (!engine)
            return nullptr;
        NRipPage* element = engine->GetFromPages(page);
        if (!element)
            throw QorInvalidPageNumberException(std::to_string(page),
                                                QorInvalidPageNumberException::eCode);
        std::unique_ptr<NDataContainer> info(element->GetPageInfo(flags));
        if (!info)
            return nullptr;
        NDataContainer* document = parsed(pageInfoText(*this, *engine, *info, page, flags));
        if (!document)
            throw QorRuntimeException("Page info error", 0);
        return document;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (...) {
    }
    return nullptr;
}

// ---- Ready-made files -----------------------------------------------------------------------

namespace {

// The first matching file of the job's folder and its direct subfolders, in sorted order.
NPath findInfoFile(const NPath& fileName, const NPath& folder, InfoSearch& search)
{
    if (fileName.Empty() || folder.Empty())
        return NPath();
    NDirectoryIterator walk(&matchInfoFile);
    walk.SetSortedEntries(true);
    if (walk.Iterate(NFile(folder), true, &search, 1) != 1)
        return NPath();
    return search.found;
}

} // namespace

NPath NRipJob::InfoFile()
{
    InfoSearch search;
    search.jobInfo = true;
    return findInfoFile(fileName, parentURL, search);
}

NPath NRipJob::PageInfoFile(int page)
{
    InfoSearch search;
    search.page = page;
    return findInfoFile(fileName, parentURL, search);
}

NPath NRipJob::PreviewFile(int page)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s/page_%i.jpg", "_preview", page);
    NPath path(parentURL);
    path.Append(name);
    if (parentURL.Empty() || !NFile(path).Exists())
        return NPath();
    return path;
}
