// NRipUtilsFiles.cpp (qorRipUtils)
// Resource access by file, conversion of image files and the colour-space tables.

#include "NRipUtils.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NTimestamp.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "QorVips.h"

#include <vips/vips7compat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/stat.h>

namespace
{

// The file calls catch at their edge: engine exceptions go to the error handler, a libvips
// failure as the engine's VIPS exception (its code only), anything else is dropped.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError&) {
        NErrorHandler::handle(QorVipsException(QorVipsException::eCode));
    }
    catch (...) {
    }
    return failure;
}

// The file must be there and hold something.
void checkFile(const NPath& file)
{
    const std::string path = file.Data(4);
    const NFile f(path, 4);
    if (!f.Exists())
        throw QorNotFoundFileException(path, QorNotFoundFileException::eCode);
    if (f.GetSize() == 0)
        throw QorFileFormatException("File " + path + " is empty",
                                     QorFileFormatException::eCode);
}

QorVImage openImage(const NPath& file)
{
    const std::string path = file.Data(4);
    try {
        return QorVImage(path.c_str(), "r");
    }
    catch (...) {
        vips_error_clear();
        throw QorImageFormatNotSupportedException(path, QorImageFormatNotSupportedException::eCode);
    }
}

// Anything at the path, a dangling link included.
bool occupied(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Saves the changed image with the saver of the file's format into a new temporary file; the
// saver's result. The temporary file is removed when the save fails.
int saveToTemp(const QorVImage& image, const NPath& file, std::string& tempPath)
{
    const std::string path = file.Data(4);
    VipsFormatClass* format = vips_format_for_file(path.c_str());
    if (!format || !format->save) {
        vips_error_clear();
        throw QorImageFormatNotSupportedException(path, QorImageFormatNotSupportedException::eCode);
    }
    tempPath = NFile::TempFile(NPath::Temp(), file.GetExtension()).Data(4);
    const int saved = format->save(image.image(), tempPath.c_str());
    if (saved != 0) {
        vips_error_clear();
        std::remove(tempPath.c_str());
    }
    return saved;
}

// Copies the saved file over the source and removes it; a failed copy is an export failure.
void copyOver(const std::string& tempPath, const NPath& file)
{
    const std::string path = file.Data(4);
    bool copied = true;
    try {
        NFile(tempPath, 4).CopyFileSecureTo(path, 1);
    }
    catch (...) {
        copied = false;
    }
    std::remove(tempPath.c_str());
    if (!copied)
        throw QorExportFileException(path, QorExportFileException::eCode);
}

// ---- Colour-space tables ----------------------------------------------------------------------

struct SpaceRow
{
    const char* name;
    int interpretation;     // libvips 7.28 values
    int bands;
};

// Indexed by the engine's space code.
const SpaceRow kSpaces[] = {
    {"MULTICHANNEL", 0, 0},  {"GRAY", 1, 1},         {"XYZ", 12, 3},        {"LAB", 13, 3},
    {"CMYK", 15, 4},         {"UNDEFINED", -1, 4},   {"RGB", 17, 3},        {"UNDEFINED", -1, 3},
    {"UNDEFINED", -1, 3},    {"UNDEFINED", -1, 3},   {"sRGB", 22, 3},       {"UNDEFINED", -1, 3},
    {"UNDEFINED", -1, 3},    {"UNDEFINED", -1, 1},   {"NCHA5", 0, 5},       {"NCHA6", 0, 6},
    {"NCHA7", 0, 7},         {"NCHA8", 0, 8},
};
const int kSpaceCount = int(sizeof kSpaces / sizeof kSpaces[0]);

// Names in the order they are compared.
const struct
{
    const char* name;
    int space;
} kSpaceNames[] = {
    {"sRGB", 10},  {"RGB", 6},    {"CMYK", 4},   {"LAB", 3},    {"GRAY", 1},   {"MULTICHANNEL", 0},
    {"NCHA5", 14}, {"NCHA6", 15}, {"NCHA7", 16}, {"NCHA8", 17}, {"XYZ", 2},
};

// The colour-management module's space code of the interpretations 1 to 26.
const int32_t kCmmSpaces[26] = {
    1,  -1, -1, -1, -1, -1, -1, -1, -1, -1,     // 1 B_W ... 10
    -1, 11, 2,  -1, 4,  2,  0,  -1, -1, 10,     // 12 XYZ, 13 LAB, 15 CMYK, 16 LABQ, 17 RGB, 20 HSL
    2,  0,  -1, -1, 0,  1,                      // 21 LABS, 22 sRGB, 25 RGB16, 26 GREY16
};

} // namespace

// ---- Resource access by file --------------------------------------------------------------------

int NRipUtils::getImageResource(NPath file, int kind, short index, void** buffer,
                                unsigned long* size)
{
    return guarded(-1, [&] {
        checkFile(file);
        const QorVImage image = openImage(file);
        return int(_getRsrcResourceData(image, kind, index, size, buffer));
    });
}

int NRipUtils::updateImageResource(NPath file, int kind, short index)
{
    return guarded(-1, [&] {
        checkFile(file);
        std::string saved;
        {
            // The source stays open while its image is read; it is closed before the copy.
            QorVImage image = openImage(file);
            bool changed = false;
            const long result = _updateRsrcResourceData(image, kind, 0, &changed);
            if (result != 0)
                return int(result);
            if (!changed)
                return 0;
            const int written = saveToTemp(image, file, saved);
            if (written != 0)
                return written;
        }
        copyOver(saved, file);
        return 0;
    });
}

NPath NRipUtils::_convertTo(const NPath& source, const NString& format,
                            const NString& loadOptions, const NString& saveOptions)
{
    NPath result;
    guarded(0, [&] {
        const std::string sourcePath = source.Data(4);
        const NPath sourceUTF8(sourcePath, 4);
        const std::string fileName = sourceUTF8.GetFileName().Data(4);
        const std::string baseName = sourceUTF8.GetBaseName().Data(4);
        std::string extension = format.Data(4);
        if (extension == "vips")
            extension = "v";
        if (!QorVips::IsSupportedWriteEncoder(extension))
            throw QorImageFormatNotSupportedException(
                extension, QorImageFormatNotSupportedException::eCode);

        const std::string load = loadOptions.Data(4);
        const std::string save = saveOptions.Data(4);
        const long long modified = NFile(sourcePath, 4).GetLastModified().UtcTime();
        NChecksum crc;
        crc.Update(fileName + "+" + std::to_string(modified) + load + save);
        const std::string sum = std::to_string(int32_t(crc.Checksum()));

        const std::string temp = NPath::Temp().Data(4);
        std::string candidate = temp + baseName + "_" + sum + "." + extension;
        for (unsigned counter = 0; occupied(candidate); ++counter)
            candidate = temp + baseName + "_" + std::to_string(counter) + "_" + sum + "." +
                extension;
        result = NPath(candidate, 4);

        const std::string input = load.empty() ? sourcePath : sourcePath + ":" + load;
        const std::string target = save.empty() ? candidate : candidate + ":" + save;
        QorVImage(input.c_str(), "r").write(target.c_str());
        return 0;
    });
    return result;
}

// ---- Colour-space tables ------------------------------------------------------------------------

int NRipUtils::_translateFromSpaceStr(const NString& name)
{
    const std::string text = name.Data(4);
    for (const auto& row : kSpaceNames)
        if (text == row.name)
            return row.space;
    return -1;
}

NString NRipUtils::_translateFromSpaceInt(int space)
{
    return NString(space >= 0 && space < kSpaceCount ? kSpaces[space].name : "UNDEFINED");
}

int NRipUtils::_vipsSpaceFromSpaceInt(int space)
{
    return space >= 0 && space < kSpaceCount ? kSpaces[space].interpretation : -1;
}

int NRipUtils::_cmmSpaceFromVipsSpaceInt(int interpretation)
{
    return interpretation >= 1 && interpretation <= 26 ? kCmmSpaces[interpretation - 1] : -1;
}

int NRipUtils::_bandsBySpaceInt(int space)
{
    return space >= 0 && space < kSpaceCount ? kSpaces[space].bands : 0;
}

namespace
{

// What the content of a file was found to be, kept while the file stays the same: its device,
// inode, size and times, and the image formats and loaders known to libvips. Only findings are
// kept; a file that nothing recognised is looked at again each time.
struct Sniffed
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    size_t classes = 0;
    bool hasSuffix = false;
    std::string suffix;
    const char* loader = nullptr;
};

// The number of classes below `type`, to any depth.
size_t subclassCount(GType type)
{
    guint count = 0;
    GType* children = g_type_children(type, &count);
    size_t total = count;
    for (guint i = 0; i < count; ++i)
        total += subclassCount(children[i]);
    g_free(children);
    return total;
}

// Formats and loaders registered later (a plugin) may recognise a file first.
size_t knownClasses()
{
    static const GType format = g_type_from_name("VipsFormat");
    static const GType load = g_type_from_name("VipsForeignLoad");
    return (format ? subclassCount(format) : 0) + (load ? subclassCount(load) : 0);
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::mutex& sniffedLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, Sniffed>& sniffedFiles()
{
    static auto* files = new std::unordered_map<std::string, Sniffed>;
    return *files;
}

// The kept findings of a regular file, current against `st` and `classes`; a fresh record
// when there are none or they are out of date. Called under the lock.
Sniffed& sniffedRecord(const std::string& path, const struct stat& st, size_t classes)
{
    auto& files = sniffedFiles();
    if (files.size() >= 4096)
        files.clear();
    Sniffed& record = files[path];
    if (record.device != st.st_dev || record.inode != st.st_ino || record.size != st.st_size ||
        !sameTime(record.modified, st.st_mtim) || !sameTime(record.changed, st.st_ctim) ||
        record.classes != classes) {
        record = Sniffed();
        record.device = st.st_dev;
        record.inode = st.st_ino;
        record.size = st.st_size;
        record.modified = st.st_mtim;
        record.changed = st.st_ctim;
        record.classes = classes;
    }
    return record;
}

bool regularFile(const std::string& path, struct stat& st)
{
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the file's name ends with one of the suffixes (".tif"), in any case.
bool suffixMatches(const std::string& path, const char* const* suffixes)
{
    for (; suffixes && *suffixes; ++suffixes) {
        const size_t length = std::strlen(*suffixes);
        if (length > 0 && path.size() > length &&
            g_ascii_strcasecmp(path.c_str() + path.size() - length, *suffixes) == 0)
            return true;
    }
    return false;
}

// libvips' own look-ups read options after a ":" or in trailing brackets of the name: here
// the whole name is the file's, so a name holding them still finds its loader.
void* fileLoaderMatch(VipsForeignLoadClass* load, const char* path, void*)
{
    const char* nickname = VIPS_OBJECT_CLASS(load)->nickname;
    if (vips_ispostfix(nickname, "_buffer") || vips_ispostfix(nickname, "_source") ||
        (VIPS_OPERATION_CLASS(load)->flags & VIPS_OPERATION_BLOCKED))
        return nullptr;
    if (load->is_a)
        return load->is_a(path) ? load : nullptr;
    return suffixMatches(path, VIPS_FOREIGN_CLASS(load)->suffs) ? load : nullptr;
}

void* formatMatch(VipsFormatClass* format, const char* path, void*)
{
    if (format->is_a)
        return format->is_a(path) ? format : nullptr;
    return suffixMatches(path, format->suffs) ? format : nullptr;
}

const char* findLoader(const std::string& path)
{
    auto* load = static_cast<VipsForeignLoadClass*>(vips_foreign_map(
        "VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(fileLoaderMatch),
        const_cast<char*>(path.c_str()), nullptr));
    return load ? G_OBJECT_CLASS_NAME(load) : nullptr;
}

// The nickname of the loader that recognises the file; null, with the error cleared, when
// none does.
const char* loaderName(const std::string& path)
{
    struct stat st;
    if (!regularFile(path, st))
        return findLoader(path);
    const size_t classes = knownClasses();
    {
        std::lock_guard<std::mutex> lock(sniffedLock());
        if (const char* known = sniffedRecord(path, st, classes).loader)
            return known;
    }
    const char* nickname = findLoader(path);
    if (nickname) {
        std::lock_guard<std::mutex> lock(sniffedLock());
        sniffedRecord(path, st, classes).loader = nickname;
    }
    return nickname;
}

} // namespace

std::optional<std::string> NRipUtils::_formatSuffix(const std::string& path)
{
    struct stat st;
    if (!regularFile(path, st))
        return std::nullopt;
    const size_t classes = knownClasses();
    {
        std::lock_guard<std::mutex> lock(sniffedLock());
        const Sniffed& record = sniffedRecord(path, st, classes);
        if (record.hasSuffix)
            return record.suffix;
    }
    auto* format = static_cast<VipsFormatClass*>(
        vips_format_map(reinterpret_cast<VipsSListMap2Fn>(formatMatch),
                        const_cast<char*>(path.c_str()), nullptr));
    if (!format)
        return std::nullopt;
    const std::string suffix = format->suffs && format->suffs[0] ? format->suffs[0] : "";
    std::lock_guard<std::mutex> lock(sniffedLock());
    Sniffed& record = sniffedRecord(path, st, classes);
    record.hasSuffix = true;
    record.suffix = suffix;
    return suffix;
}

VipsObject* NRipUtils::_loaderFor(const std::string& path)
{
    const char* nickname = loaderName(path);
    VipsObject* loader = nickname ? VIPS_OBJECT(vips_operation_new(nickname)) : nullptr;
    if (!loader) {
        vips_error_clear();
        return nullptr;
    }
    g_object_set(loader, "filename", path.c_str(), nullptr);
    return loader;
}

std::string NRipUtils::_vipsReason(size_t from)
{
    const char* buffer = vips_error_buffer();
    const std::string text = buffer ? buffer : "";
    std::string reason;
    for (const char* at = text.c_str() + (from <= text.size() ? from : 0); *at; ++at) {
        if (*at == '\n' || *at == '\r') {
            if (!reason.empty() && reason.back() != ' ')
                reason += "; ";
        } else {
            reason += *at;
        }
    }
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == ';'))
        reason.pop_back();
    return reason;
}

bool NRipUtils::_runLoader(VipsObject* loader, QorVImage& opened, std::string* reason)
{
    // Only what this load adds to libvips' error text is its reason.
    const char* before = vips_error_buffer();
    const size_t known = before ? std::strlen(before) : 0;
    VipsImage* out = nullptr;
    if (vips_object_build(loader) == 0)
        g_object_get(loader, "out", &out, nullptr);
    vips_object_unref_outputs(loader);
    g_object_unref(loader);
    const bool written = out && vips_image_write(out, opened.image()) == 0;
    if (out)
        g_object_unref(out);
    if (!written) {
        if (reason)
            *reason = _vipsReason(known);
        vips_error_clear();
    }
    return written;
}
