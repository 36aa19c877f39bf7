// NRipEngineWrite.cpp (qorRipEngine)
// The render engine's page writer: the output path completed from the job's output settings,
// and the page image written by the writer of its extension with the job's encoding options.

#include "NRipEngine.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NLogMessage.h"
#include "NRipEngineGuard.h"
#include "NRipExportOptions.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipPage.h"
#include "NRipSourceReads.h"
#include "NRipUtils.h"
#include "QorChannelMap.h"
#include "QorHeader.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "VError.h"

#include <vips/vips.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kChannelMapItem = "photoshop-channel-map";

// The file `name` "." `extension` in `folder`, joined as UTF-8 bytes: the name is never parsed
// as a path of its own, so none of its characters is re-encoded or read as a separator.
NPath fileIn(const NPath& folder, const NString& name, const NString& extension)
{
    std::string text = folder.Data(4);
    if (!text.empty() && text.back() != '/')
        text += '/';
    return NPath(text + name.Data(4) + "." + extension.Data(4), 4);
}

void logAt(const char* level, const char* function, const std::string& text)
{
    NLogMessage(__FILE__, __LINE__, function, level).messageSave("%s", text.c_str());
}

// The job's resolved output options that the writer and the path use.
struct OutputSettings
{
    NString path;
    NString fileName;
    NString format;
    NRipWriteSettings write;
};

OutputSettings outputSettings(NRipJob& job)
{
    double resolutionY = 0, resolutionX = 0;
    int space = 0, bitsPerComponent = 0, channels = 0, compressionValue = 0;
    int tileWidth = 0, tileHeight = 0;
    bool antialiasing = false;
    NString profile, engineSettings, engineParams, ripEngine;
    NString compressionType, byteOrder, extraParams, photometric;
    std::list<NString> inkNames;
    std::list<_DisplayInfo> inkColors;
    OutputSettings out;
    job.OutputOptions(resolutionY, resolutionX, space, profile, bitsPerComponent, engineSettings,
                      engineParams, out.path, out.fileName, out.format, inkNames, inkColors,
                      channels, compressionType, compressionValue, byteOrder, tileWidth,
                      tileHeight, antialiasing, ripEngine, extraParams, photometric);
    out.write.compressionType = compressionType.Data();
    out.write.compressionValue = compressionValue;
    out.write.byteOrder = byteOrder.Data();
    out.write.tileWidth = tileWidth;
    out.write.tileHeight = tileHeight;
    out.write.extraParams = extraParams.Data();
    out.write.photometric = photometric.Data();
    out.write.bitsPerComponent = bitsPerComponent;
    return out;
}

// A JPEG embeds the page's profile only for grey and RGB pages. The items go on a copy, never
// on the page image, which libvips' operation cache may share.
QorVImage withoutForeignProfile(const QorVImage& image)
{
    const VipsInterpretation kind = vips_image_get_interpretation(image.image());
    if (kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_RGB ||
        kind == VIPS_INTERPRETATION_sRGB)
        return image;
    QorVImage copy = image.write(QorVImage());
    vips_image_remove(copy.image(), VIPS_META_ICC_NAME);
    vips_image_remove(copy.image(), "qor-icc-checksum");
    return copy;
}

// A page holds no transparency: its bands are the colour channels of its space, then the inks
// of its ink set. The writers get it with a channel map that says so, for a source's map that
// the composition carries along may name one of the bands transparency. The map goes on a
// copy, never on the page image, which libvips' operation cache may share.
QorVImage asPage(const QorVImage& image)
{
    QorVImage copy = image.write(QorVImage());
    VipsImage* im = copy.image();
    vips_image_remove(im, kChannelMapItem);
    const qorTypes::TChannelMap map = qor_channel_map(im);
    vips_image_set_blob_copy(im, kChannelMapItem, &map, sizeof map);
    return copy;
}

// A CMYK page of more than four inks is written as inks: all its bands, held inverted as a
// Multichannel page's are, named Cyan, Magenta, Yellow and Black before the ink set's own
// names where the job gives them.
QorVImage inksOfCmyk(const QorVImage& page)
{
    if (page.Type() != VIPS_INTERPRETATION_CMYK || page.Bands() <= 4 ||
        page.Coding() != VIPS_CODING_NONE)
        return page;
    std::vector<std::string> names = {"Cyan", "Magenta", "Yellow", "Black"};
    unsigned long size = 0;
    void* block = nullptr;
    if (NRipUtils::_getRsrcChannelNames(page, &size, &block) == 0 && block) {
        for (const std::string& name : NRipUtils::_parseChannelNames(block, size))
            names.push_back(name);
        std::free(block);
    }
    QorVImage inks = page.copy_set(VIPS_INTERPRETATION_MULTIBAND, page.Xres(), page.Yres(),
                                   page.image()->Xoffset, page.image()->Yoffset);
    if (names.size() != size_t(page.Bands()))
        return inks;
    std::vector<char*> pointers;
    for (std::string& name : names)
        pointers.push_back(&name[0]);
    return inks.qorChannelNames(pointers.data(), int(pointers.size()), nullptr, 0);
}

// PNG holds no inks: a CMYK page goes to its writer as its first four inks in the file's
// sense (0 no ink), which the writer turns into RGB as libvips converts CMYK; the inks past
// four are left out.
QorVImage cmykForRgb(const QorVImage& page)
{
    if (page.Type() != VIPS_INTERPRETATION_CMYK || page.Coding() != VIPS_CODING_NONE ||
        page.Bands() < 4)
        return page;
    VipsImage *four = nullptr, *inverted = nullptr, *tagged = nullptr;
    if (vips_extract_band(page.image(), &four, 0, "n", 4, nullptr) == 0 &&
        vips_invert(four, &inverted, nullptr) == 0)
        vips_copy(inverted, &tagged, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr);
    for (VipsImage* step : {four, inverted})
        if (step)
            g_object_unref(step);
    QorVImage out;
    const int failed = !tagged || vips_image_write(tagged, out.image());
    if (tagged)
        g_object_unref(tagged);
    if (failed)
        vips::verror();
    return out;
}

// One writer per group of extensions (compared without case).
struct Writer
{
    const char* extensions[3];
    std::function<void(const QorVImage&, const std::string&, const NRipWriteSettings&)> write;
};

std::string target(const std::string& path, const std::string& options)
{
    return path + options;
}

const Writer kWriters[] = {
    {{"tif", "tiff", nullptr},
     [](const QorVImage& image, const std::string& path, const NRipWriteSettings& s) {
         std::string name = target(path, NRipExportOptions::TiffOptions(s));
         inksOfCmyk(image).qorVips2tiff(&name[0]);
     }},
    {{"jpg", "jpeg", nullptr},
     [](const QorVImage& image, const std::string& path, const NRipWriteSettings& s) {
         std::string name = target(path, NRipExportOptions::JpegOptions(s));
         withoutForeignProfile(image).qorVips2jpeg(&name[0]);
     }},
    {{"png", nullptr, nullptr},
     [](const QorVImage& image, const std::string& path, const NRipWriteSettings& s) {
         std::string name = target(path, NRipExportOptions::PngOptions(s));
         cmykForRgb(image).qorVips2png(&name[0]);
     }},
    {{"v", "vips", "ppm"},
     [](const QorVImage& image, const std::string& path, const NRipWriteSettings&) {
         image.write(path.c_str());
     }},
    {{"psd", "psb", nullptr},
     [](const QorVImage& image, const std::string& path, const NRipWriteSettings&) {
         std::string name = target(path, NRipExportOptions::PsdOptions());
         image.qorVips2psd(&name[0]);
     }},
};

uint64_t freeSpace(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return UINT64_MAX;
    return uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
}

// The bytes of an uncompressed file of the page, its samples packed as written (a TIFF's tiles
// padded, its pyramid levels counted); 0 for a writer that compresses, whose size is not known
// before it has written.
uint64_t uncompressedBytes(const std::string& extension, const NRipWriteSettings& s)
{
    const auto is = [&](const char* e) { return strcasecmp(extension.c_str(), e) == 0; };
    if (is("tif") || is("tiff")) {
        if (!s.compressionType.empty() && strcasecmp(s.compressionType.c_str(), "none") != 0)
            return 0;
        return NRipExportOptions::TiffSampleBytes(s);
    }
    if (!is("v") && !is("vips") && !is("ppm") && !is("psd") && !is("psb"))
        return 0;
    const uint64_t rowBits = uint64_t(s.width) * uint64_t(s.bands) * uint64_t(s.bitsPerSample);
    return (rowBits + 7) / 8 * uint64_t(s.height);
}

// The volume a folder is on; 0 when it cannot be told.
dev_t volumeOf(const std::string& folder)
{
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The name a failure to write `file` gives it: the one it is shown as, else its own.
std::string shownName(const std::vector<std::pair<std::string, std::string>>& names,
                      const std::string& file)
{
    for (const auto& name : names)
        if (name.first == file)
            return name.second;
    return file;
}

// Refuses a page whose file cannot fit in its folder, before anything is written. A file
// shown under another name may be written first in the temporary folder, which is named, and
// then put at that name: the target's folder must hold it too. The levels of a pyramid are
// made in the temporary folder before the file is: that folder holds them, and the file as
// well while it is put together on the same volume.
void checkFreeSpace(const std::string& extension, const NRipWriteSettings& s, const NPath& file,
                    const std::string& shown)
{
    const uint64_t page = uncompressedBytes(extension, s);
    if (page == 0)
        return;
    const auto refuseBeyond = [&](const std::string& folder, const std::string& where,
                                  uint64_t needed) {
        const uint64_t free = _gFreeSpace(folder);
        if (needed <= free)
            return;
        throw QorExportFileException(
            "Not enough space for " + shown + ": the page takes " + std::to_string(page) +
                " bytes" +
                (needed == page ? std::string()
                                : " (" + std::to_string(needed) + " with its pyramid levels "
                                                                  "made there first)") +
                " and " + where + " has " + std::to_string(free) + " bytes free",
            QorExportFileException::eCode);
    };
    std::string folder = file.Parent().Data(4);
    std::string temp = NPath::Temp().Data(4);
    for (std::string* path : {&folder, &temp})
        while (path->size() > 1 && path->back() == '/')
            path->pop_back();
    // The shown name is the target's absolute path, as bytes.
    const size_t slash = shown.rfind('/');
    const std::string targetFolder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : shown.substr(0, slash);
    const bool inTemp = folder == temp || folder.compare(0, temp.size() + 1, temp + "/") == 0;
    const std::string tempName = "the temporary folder " + temp;
    const bool pyramid = (strcasecmp(extension.c_str(), "tif") == 0 ||
                          strcasecmp(extension.c_str(), "tiff") == 0) &&
                         NRipExportOptions::TiffPyramid(s);
    // The file's folder, with the levels when they are made on its volume.
    const dev_t levels = pyramid ? volumeOf(temp) : 0;
    refuseBeyond(folder, inTemp ? tempName : targetFolder,
                 levels != 0 && volumeOf(folder) == levels ? 2 * page : page);
    if (pyramid && !inTemp)
        refuseBeyond(temp, tempName, page);
    // Made elsewhere first, the file is then put at its name (another volume takes a copy).
    if (shown != file.Data(4) && inTemp)
        refuseBeyond(targetFolder, targetFolder, page);
}

// The reason the system gave for a failed write, as strerror words it, found in a writer's
// failure text: the first that appears (the longest at one place); "" when there is none.
std::string systemReason(const std::string& text)
{
    size_t at = std::string::npos;
    std::string reason;
    for (int code = 1; code < 200; ++code) {
        const std::string words = std::strerror(code);
        if (words.rfind("Unknown error", 0) == 0)
            continue;
        const size_t found = text.find(words);
        if (found != std::string::npos &&
            (found < at || (found == at && words.size() > reason.size()))) {
            at = found;
            reason = words;
        }
    }
    return reason;
}

// Whether a writer's failure text tells that writing the file failed (a full or failing
// volume, a quota, a size limit), as libvips, libtiff and the codecs word it. A writer may name
// files of its own instead (a pyramid's levels in the temporary folder): the target failed.
bool writeFailed(const std::string& text, const std::string& file)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text.find(file) != std::string::npos || lower.find("write failed") != std::string::npos ||
           lower.find("write error") != std::string::npos ||
           lower.find("unable to write") != std::string::npos ||
           (lower.find("unable to open") != std::string::npos &&
            lower.find("for output") != std::string::npos);
}

const Writer* writerOf(const std::string& extension)
{
    for (const Writer& writer : kWriters)
        for (const char* e : writer.extensions)
            if (e && strcasecmp(e, extension.c_str()) == 0)
                return &writer;
    return nullptr;
}

} // namespace

uint64_t (*_gFreeSpace)(const std::string& folder) = &freeSpace;

int NRipEngine::ExportToDisk(int page, NPath& folder, NString& name, NString& extension, bool flag)
{
    if (_preprocess() != 0)
        return -1;
    const QorVImage canvas = _doPrepareCanvas(page);
    _composeOutputFileName(folder, name, extension);
    return ExportToDisk(canvas, page, folder, name, extension, flag);
}

int NRipEngine::ExportToDisk(const QorVImage& image, int page, NPath& folder, NString& name,
                             NString& extension, bool flag)
{
    const NPath file = fileIn(folder, name, extension);
    if (_preprocess() != 0)
        return -1;
    int result = -1;
    const NRipSourceReads readsBefore(job, CacheCenter());
    if (image.isValid()) {
        QorVImage copy = image.write(QorVImage());
        vips_image_set_progress(copy.image(), TRUE);
        g_signal_connect(copy.image(), "eval", G_CALLBACK(&NRipEngine::Notify_CallBack), this);
        result = _exportToDisk(copy, page, folder, name, extension, flag);
    }
    // A source that could not be read in full leaves rows of the page black: the file goes.
    if (result == 0) {
        const std::vector<NRipSourceReads::Failure> damaged = readsBefore.Failed();
        if (!damaged.empty()) {
            NPath written(file);
            written.MakeAbsolute();
            ::unlink(written.Data(4).c_str());
            std::string names, reason;
            for (const NRipSourceReads::Failure& one : damaged) {
                names += (names.empty() ? "" : ", ") + one.file;
                if (reason.empty())
                    reason = one.reason;
            }
            NErrorHandler::handle(QorLoadException(
                "Reading " + names + " failed: the page was not written whole" +
                    (reason.empty() ? "" : ": " + reason),
                QorLoadException::eCode));
            result = -1;
        }
    }
    if (result != 0) {
        const NPath description = job ? job->FileName() : NPath();
        NLogMessage(__FILE__, __LINE__, "ExportToDisk", "ERROR")
            .messageSave("Error exporting %s ticket to %s file.", description.Data(4).c_str(),
                         file.Data(4).c_str());
    }
    return result;
}

int NRipEngine::_composeOutputFileName(NPath& folder, NString& name, NString& extension)
{
    try {
        if (!job)
            throw QorRuntimeException("RipEngine export to disk error. No job", 0);
        const OutputSettings out = outputSettings(*job);
        const NPath description = job->FileName();
        if (folder.Empty())
            folder = out.path.Empty() ? description.Parent() : NPath(out.path);
        if (extension.Empty())
            extension = out.format;
        if (name.Empty()) {
            const NString base = NPath(out.fileName).GetBaseName();
            name = base.Empty() ? description.GetBaseName() : base;
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        logAt("ERROR", "_composeOutputFileName", e.message());
    }
    catch (...) {
        logAt("ERROR", "_composeOutputFileName", "Unknown");
    }
    return -1;
}

int NRipEngine::_exportToDisk(const QorVImage& source, int page, NPath& folder, NString& name,
                              NString& extension, bool)
{
    const NRipSourceReads reads(job, CacheCenter());
    std::string written;
    try {
        const std::string ext = extension.Data(4);
        if (!QorVips::IsSupportedWriteEncoder(ext))
            throw QorRuntimeException("RipEngine export to disk error. Encoding not supported", 0);
        const QorVImage image = demandStyle >= 0 && demandStyle <= 3
                                    ? source.qorDemandStyle(QorVipsDemandStyle(demandStyle))
                                    : source;
        if (!job)
            throw QorRuntimeException("RipEngine export to disk error. No job", 0);
        NRipWriteSettings settings = outputSettings(*job).write;
        NString split;
        NRipPage* element = _getPageAddr(page);
        const bool found = element ? element->ParentValueForKey("Split", split, 1)
                                   : job->ChildValueForKey("Split", split, 1);
        settings.split = found && IsOnWord(split);
        settings.width = image.Xsize();
        settings.height = image.Ysize();
        settings.bands = image.Bands();
        settings.bitsPerSample = qor_bits(image.image());
        NPath where(folder);
        where.MakeDirectory();
        if (where.Empty() || name.Empty() || ext.empty())
            throw QorRuntimeException("RipEngine export to disk error. No file name", 0);
        // A link at the name is left to the writer, which writes through it: the writer's
        // options follow the name they are written for, never the name a link leads to (which
        // may have no extension to end the name at).
        NPath file = fileIn(where, name, extension);
        file.MakeAbsolute();
        written = file.Data(4);
        checkFreeSpace(ext, settings, file, shownName(shownFileNames, written));
        writerOf(ext)->write(asPage(image), written, settings);
        return 0;
    }
    catch (const vips::VError& e) {
        vips_error_clear();
        // A write the run's abort stopped failed for that alone: the abort is the reason.
        if (AbortPending()) {
            const QorCancelException cancelled("Process cancelled", QorCancelException::eCode);
            NErrorHandler::handle(cancelled);
            logAt("INFO", "_exportToDisk", cancelled.message());
            return -13;
        }
        // A source that failed while it was read is the reason, named with its file.
        const std::vector<NRipSourceReads::Failure> damaged = reads.Failed();
        if (!damaged.empty()) {
            const QorLoadException failed(damaged.front().Message(), QorLoadException::eCode);
            NErrorHandler::handle(failed);
            logAt("INFO", "_exportToDisk", failed.message());
            return -1;
        }
        // A file that could not be written is named once, with the system's reason, on one
        // line: the writers word it on several, under their own names for the file.
        const std::string text = e.what();
        if (!written.empty() && writeFailed(text, written)) {
            const std::string reason = systemReason(text);
            const QorExportFileException failed(
                "Can't write " + shownName(shownFileNames, written) +
                    (reason.empty() ? "" : ": " + reason),
                QorExportFileException::eCode);
            NErrorHandler::handle(failed);
            logAt("INFO", "_exportToDisk", failed.message());
            return -1;
        }
        QorVipsException wrapped(e.what(), QorVipsException::eCode);
        NErrorHandler::handle(wrapped);
        logAt("INFO", "_exportToDisk", wrapped.message());
    }
    catch (const QorCancelException& e) {
        NErrorHandler::handle(e);
        logAt("INFO", "_exportToDisk", e.message());
        return -13;
    }
    catch (const QorExportFileException& e) {
        // A page refused before it is written says why.
        NErrorHandler::handle(e);
        logAt("INFO", "_exportToDisk", e.message());
    }
    catch (...) {
        logAt("INFO", "_exportToDisk", "Unknown");
    }
    return -1;
}
