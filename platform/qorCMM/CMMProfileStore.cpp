// CMMProfileStore.cpp (qorCMM)

#include "CMMProfileStore.h"

#include "CMMColorMath.h"
#include "CMMProfile.h"

#include <lcms2.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorCMM {
namespace CMMProfileStore {

namespace {

// Finds, builds and hands out profiles by alias, number, path, file name or description. Text from
// callers is first turned into one or two UTF-8 readings, and each is tried against the built-ins,
// the file system or an index of the profile folders. Built-ins, the folder index, the checksum
// cache and the working profiles are process-wide state, each behind its own mutex. A returned
// profile carries a reference that the caller must release, while the tables keep references of
// their own.
constexpr size_t kMaxProfileFile = 256u << 20;

// Mac OS Roman 0x80..0xFF.
const uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020,
    0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4,
    0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202,
    0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1,
    0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3,
    0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A,
    0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC,
    0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF,
    0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

std::string macRomanToUtf8(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // The table holds 16-bit values only, so three bytes are the longest output. Byte 0x8E
        // maps to 0x00E9 and is written as C3 A9.
        const uint32_t u = c < 0x80 ? c : kMacRoman[c - 0x80];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bool isUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        int more = 0;
        uint32_t min = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { more = 1; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { more = 2; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { more = 3; min = 0x10000; }
        else return false;
        // A sequence cut off by the end of the text is refused: a lone C3 has more = 1 and size 1.
        if (i + more >= text.size())
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three following bytes.
        uint32_t u = c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = text[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, values past Unicode and surrogates. C0 80 decodes to 0, below
        // the minimum of 0x80 for two bytes.
        if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

bool hasHighBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact and the
// locale has no say.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    struct stat info;
    // Only regular files of up to 256 MiB pass, so a pipe or device in a profile folder is never
    // opened for reading here.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<size_t>(info.st_size) > kMaxProfileFile)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.resize(static_cast<size_t>(info.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that became shorter since the stat call fails here. An empty file succeeds with no
    // bytes, and FromBytes then refuses it.
    return in.gcount() == static_cast<std::streamsize>(bytes.size());
}

CMMProfile* loadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes))
        return nullptr;
    return CMMProfile::FromBytes(bytes.data(), bytes.size(), path);
}

// ---- Built-in profiles, made once in memory ----------------------------------------------

void describe(cmsHPROFILE handle, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(cmsGetProfileContextID(handle), 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(handle, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Takes over the handle and closes it whether or not the copy succeeds. The alias becomes the
// profile's path, so a Path() such as "@sRGB" can be given to FromFile again.
CMMProfile* finish(cmsHPROFILE handle, const char* description, const char* alias)
{
    if (!handle)
        return nullptr;
    describe(handle, description);
    CMMProfile* profile = CMMProfile::FromHandle(handle, alias);
    cmsCloseProfile(handle);
    return profile;
}

CMMProfile* makeSrgb()
{
    return finish(cmsCreate_sRGBProfileTHR(ModuleContext()), "sRGB IEC61966-2.1", "@sRGB");
}

CMMProfile* makeLab()
{
    return finish(cmsCreateLab4ProfileTHR(ModuleContext(), nullptr), "CIE Lab D50", "@CIELAB");
}

CMMProfile* makeGray()
{
    cmsToneCurve* curve = cmsBuildGamma(ModuleContext(), 2.2);
    cmsHPROFILE handle = cmsCreateGrayProfileTHR(ModuleContext(), cmsD50_xyY(), curve);
    // The profile has its own copy of the curve by now, so this one is freed here.
    cmsFreeToneCurve(curve);
    return finish(handle, "Gray D50 Gamma 2.2", "@GRAY");
}

CMMProfile* makeProPhoto()
{
    const cmsCIExyYTRIPLE primaries = { {0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0},
                                        {0.0366, 0.0001, 1.0} };
    cmsToneCurve* curve = cmsBuildGamma(ModuleContext(), 1.8);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE handle = cmsCreateRGBProfileTHR(ModuleContext(), cmsD50_xyY(), &primaries, curves);
    // The three array entries point to one curve, so it is freed once.
    cmsFreeToneCurve(curve);
    return finish(handle, "ProPhoto RGB", "@ProPhotoRGB");
}

// Sampler for the device-to-Lab grid: it takes one node's inks as 16-bit values and goes through
// RGB and XYZ to Lab. Returning 1 lets the sampling go on; 0 would stop it.
cmsInt32Number cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const double cmyk[4] = { in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0 };
    double rgb[3], xyz[3], lab[3];
    CMMColorMath::CmykToRgb(cmyk, rgb);
    CMMColorMath::RgbToXyz(rgb, xyz);
    CMMColorMath::XyzToLab(xyz, lab);
    const cmsCIELab value = { lab[0], lab[1], lab[2] };
    cmsFloat2LabEncoded(out, &value);
    return 1;
}

cmsInt32Number labToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    cmsCIELab value;
    cmsLabEncoded2Float(&value, in);
    const double lab[3] = { value.L, value.a, value.b };
    double xyz[3], rgb[3], cmyk[4];
    CMMColorMath::LabToXyz(lab, xyz);
    CMMColorMath::XyzToRgb(xyz, rgb);
    CMMColorMath::RgbToCmyk(rgb, cmyk);
    // Rounds 0..1 to the 16-bit range: 0.5 gives 32767.5 + 0.5 = 32768.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<cmsUInt16Number>(cmyk[i] * 65535.0 + 0.5);
    return 1;
}

// Little CMS writes a version-4 lookup table as curves, grid and curves: identity curves
// around the sampled grid.
bool writeLut(cmsHPROFILE handle, cmsTagSignature tag, int points, int in, int out,
              cmsSAMPLER16 sampler)
{
    cmsContext context = cmsGetProfileContextID(handle);
    cmsPipeline* pipeline = cmsPipelineAlloc(context, in, out);
    if (!pipeline)
        return false;
    cmsStage* clut = cmsStageAllocCLut16bit(context, points, in, out, nullptr);
    bool ok = clut && cmsStageSampleCLut16bit(clut, sampler, nullptr, 0)
              && cmsPipelineInsertStage(pipeline, cmsAT_END,
                                        cmsStageAllocToneCurves(context, in, nullptr))
              && cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    // The pipeline owns a stage once it is inserted. With fewer than two stages the grid is not in
    // it yet and must be freed here; from two on, cmsPipelineFree does that, and freeing it here
    // as well would free it twice.
    if (!ok && clut && cmsPipelineStageCount(pipeline) < 2)
        cmsStageFree(clut);
    ok = ok && cmsPipelineInsertStage(pipeline, cmsAT_END,
                                      cmsStageAllocToneCurves(context, out, nullptr))
         && cmsWriteTag(handle, tag, pipeline);
    cmsPipelineFree(pipeline);
    return ok;
}

// A CMYK press made of sRGB primaries and subtractive inks with full black generation.
CMMProfile* makeCmyk()
{
    cmsHPROFILE handle = cmsCreateProfilePlaceholder(ModuleContext());
    if (!handle)
        return nullptr;
    // The version is set before the tags are written, because Little CMS picks the lookup table's
    // type from it.
    cmsSetProfileVersion(handle, 4.3);
    cmsSetDeviceClass(handle, cmsSigOutputClass);
    cmsSetColorSpace(handle, cmsSigCmykData);
    cmsSetPCS(handle, cmsSigLabData);
    cmsSetHeaderRenderingIntent(handle, INTENT_PERCEPTUAL);
    // Four ink axes of 11 points make 14641 nodes, and three Lab axes of 33 make 35937. Four
    // inputs need the coarser grid to keep the table small.
    const bool ok = cmsWriteTag(handle, cmsSigMediaWhitePointTag, cmsD50_XYZ())
                    && writeLut(handle, cmsSigAToB0Tag, 11, 4, 3, cmykToLab)
                    && writeLut(handle, cmsSigBToA0Tag, 33, 3, 4, labToCmyk);
    if (!ok) {
        // finish, which otherwise closes the handle, is not reached on this path.
        cmsCloseProfile(handle);
        return nullptr;
    }
    return finish(handle, "Euroscale Coated", "@EuroscaleCoated");
}

struct BuiltIn
{
    // Must be lower case, since Alias lowers the name it is given before comparing.
    const char* alias;
    CMMProfile* (*make)();
};

// The positions are used as numbers elsewhere: builtIn(0) is the monitor fallback, Standard picks
// 0 to 2, and index 4 stands for the CMYK working space. Moving a row means changing those places
// too.
const BuiltIn kBuiltIns[] = {
    {"@srgb", makeSrgb},
    {"@cielab", makeLab},
    {"@gray", makeGray},
    {"@prophotorgb", makeProPhoto},
    {"@euroscalecoated", makeCmyk},
};

// The built-ins live for the process; each is made at its first use.
CMMProfile* builtIn(size_t index)
{
    static std::mutex mutex;
    static CMMProfile* made[sizeof(kBuiltIns) / sizeof(kBuiltIns[0])] = {};
    std::lock_guard<std::mutex> lock(mutex);
    // A failed make leaves the slot null, so the next call tries again. The lock is held
    // meanwhile, so a make function must not call builtIn.
    if (!made[index])
        made[index] = kBuiltIns[index].make();
    // The table keeps the first reference for good and the caller gets one more.
    return made[index] ? made[index]->Retain() : nullptr;
}

CMMProfile* cmykWorkingSpace()
{
    const std::string file = environment("QOR_CMM_CMYK_PROFILE");
    // A value starting with '@' is not looked up, since the CMYK alias would lead from FromFile
    // through Alias back into this function without end. A file that cannot be loaded falls
    // through to the built-in.
    if (!file.empty() && file[0] != '@') {
        if (CMMProfile* profile = FromFile(file.c_str()))
            return profile;
    }
    return builtIn(4);
}

// ---- Profile folders -----------------------------------------------------------------------

struct Entry
{
    std::string path;
    std::string name;           // file name, lower case
    std::string description;
};

// The folders of the setting, then the standard ones.
std::vector<std::string> folders()
{
    std::vector<std::string> list;
    const std::string setting = environment("QOR_CMM_PROFILE_FOLDERS");
    // Cuts at colons, drops empty parts and adds the suffix to the rest: "/a::/b" with
    // "/color/icc" gives "/a/color/icc" and "/b/color/icc".
    auto split = [&list](const std::string& text, const std::string& suffix) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(':', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                list.push_back(text.substr(start, end - start) + suffix);
            start = end + 1;
        }
    };
    split(setting, "");
    const std::string home = environment("HOME");
    const std::string dataHome = environment("XDG_DATA_HOME");
    if (!dataHome.empty())
        list.push_back(dataHome + "/icc");
    else if (!home.empty())
        list.push_back(home + "/.local/share/icc");
    if (!home.empty())
        list.push_back(home + "/.color/icc");
    const std::string dataDirs = environment("XDG_DATA_DIRS");
    split(dataDirs.empty() ? std::string("/usr/local/share:/usr/share") : dataDirs, "/color/icc");
    return list;
}

bool looksLikeProfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[40];
    if (!in.read(header, sizeof(header)))
        return false;
    // ICC headers carry the signature 'acsp' at byte 36, so 40 bytes are enough to turn away other
    // files before one is loaded whole.
    return std::memcmp(header + 36, "acsp", 4) == 0;
}

void walk(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& seen,
          std::vector<Entry>& entries)
{
    // Each folder is known by device and inode, not by path. That ends loops made by symbolic
    // links and keeps a folder reached by two paths from being listed twice.
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)
        || !seen.insert({info.st_dev, info.st_ino}).second)
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the choice between files of equal name or
    // description repeatable. The directory is already closed, so deep trees do not pile up open
    // descriptors.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (::stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            walk(path, seen, entries);
        } else if (S_ISREG(info.st_mode) && looksLikeProfile(path)) {
            // The whole profile is parsed to get its description, then let go; the index keeps
            // strings only.
            if (CMMProfile* profile = loadFile(path)) {
                entries.push_back({path, lower(name), profile->Description()});
                profile->Release();
            }
        }
    }
}

// The index of the folders, made again only when the folder setting changes.
std::vector<Entry> index()
{
    static std::mutex mutex;
    static std::string madeFor;
    static bool made = false;
    static std::vector<Entry> entries;
    const std::vector<std::string> list = folders();
    std::string key;
    // The line break keeps lists apart that would otherwise join to the same text, such as "/a",
    // "/b" and "/a/b".
    for (const std::string& folder : list)
        key += folder + '\n';
    // Held during the walk, so other threads wait for one finished index instead of building their
    // own.
    std::lock_guard<std::mutex> lock(mutex);
    if (!made || key != madeFor) {
        entries.clear();
        std::set<std::pair<dev_t, ino_t>> seen;
        for (const std::string& folder : list)
            walk(folder, seen, entries);
        madeFor = key;
        made = true;
    }
    // Hands out a copy, so callers can go through it without the lock, and a visitor may call back
    // into the store.
    return entries;
}

// ---- Cache and working profiles -------------------------------------------------------------

std::mutex gCacheMutex;
std::unordered_map<uint32_t, CMMProfile*>& cache()
{
    // Never deleted, so the map outlives the destructors that run at program exit.
    static auto* profiles = new std::unordered_map<uint32_t, CMMProfile*>();
    return *profiles;
}

std::mutex gWorkingMutex;
std::map<int, CMMProfile*>& working()
{
    static auto* profiles = new std::map<int, CMMProfile*>();
    return *profiles;
}

// Also decides which spaces can have a working profile: SetWorking and Working refuse a code that
// gives null here. The codes are those of CMMProfile::SpaceCode.
const char* defaultWorking(int space)
{
    switch (space) {
    case 0: return "@sRGB";
    case 1: return "@GRAY";
    case 2: return "@CIELAB";
    case 4: return "@EuroscaleCoated";
    default: return nullptr;
    }
}

template <class Try>
CMMProfile* eachReading(const char* text, Try attempt)
{
    std::string first, second;
    Readings(text, first, second);
    // The first reading is tried even when it is empty, so each attempt must cope with an empty
    // string.
    if (CMMProfile* profile = attempt(first))
        return profile;
    return second.empty() ? nullptr : attempt(second);
}

} // namespace

void Readings(const char* text, std::string& first, std::string& second)
{
    first.clear();
    second.clear();
    if (!text)
        return;
    std::string value(text);
    // A byte order mark settles the encoding, so the rest is the only reading.
    if (value.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        first = value.substr(3);
        return;
    }
    if (!isUtf8(value)) {
        first = macRomanToUtf8(value);
        return;
    }
    first = value;
    // Text that is valid UTF-8 may still be meant as Mac Roman: C3 A9 is one accented letter in
    // the first and two symbols in the second. Plain ASCII reads the same in both and needs no
    // second reading.
    if (hasHighBytes(value))
        second = macRomanToUtf8(value);
}

CMMProfile* Alias(const std::string& name)
{
    const std::string key = lower(name);
    for (size_t i = 0; i < sizeof(kBuiltIns) / sizeof(kBuiltIns[0]); ++i) {
        // The CMYK alias goes through cmykWorkingSpace, so the environment setting can replace
        // that built-in.
        if (key == kBuiltIns[i].alias)
            return i == 4 ? cmykWorkingSpace() : builtIn(i);
    }
    return nullptr;
}

CMMProfile* Standard(int id)
{
    // These ids are a numbering apart from the space codes: id 0 gives Lab and id 2 gives sRGB,
    // whereas space code 0 is RGB and 2 is Lab.
    switch (id) {
    case 0: return builtIn(1);
    case 2: return builtIn(0);
    case 3: return builtIn(2);
    case 7: return cmykWorkingSpace();
    default: return nullptr;
    }
}

CMMProfile* FromFile(const char* path)
{
    return eachReading(path, [](const std::string& reading) -> CMMProfile* {
        // Names starting with '@' are aliases and never reach the disk; a file so named needs a
        // path such as "./@name".
        if (!reading.empty() && reading[0] == '@')
            return Alias(reading);
        return loadFile(reading);
    });
}

CMMProfile* FromFileName(const char* name)
{
    return eachReading(name, [](const std::string& reading) -> CMMProfile* {
        if (!reading.empty() && reading[0] == '@')
            return Alias(reading);
        // Only the last path component counts and its ASCII case is ignored, so "/x/Press.ICC"
        // finds "press.icc" in any indexed folder.
        const size_t slash = reading.rfind('/');
        const std::string key = lower(slash == std::string::npos ? reading
                                                                  : reading.substr(slash + 1));
        if (key.empty())
            return nullptr;
        for (const Entry& entry : index()) {
            // The file is read afresh, and if it has gone since the index was made, the next entry
            // of that name is tried.
            if (entry.name == key)
                if (CMMProfile* profile = loadFile(entry.path))
                    return profile;
        }
        return nullptr;
    });
}

CMMProfile* FromName(const char* name)
{
    return eachReading(name, [](const std::string& reading) -> CMMProfile* {
        if (reading.empty())
            return nullptr;
        if (reading[0] == '@')
            return Alias(reading);
        // Built-ins come before the folders, and the description must match exactly, case
        // included. Index 4 may be the profile from the environment, which is then compared by its
        // own description.
        for (size_t i = 0; i < sizeof(kBuiltIns) / sizeof(kBuiltIns[0]); ++i) {
            CMMProfile* profile = i == 4 ? cmykWorkingSpace() : builtIn(i);
            if (profile && profile->Description() == reading)
                return profile;
            // Each profile that does not match gives back the reference obtained for the
            // comparison.
            if (profile)
                profile->Release();
        }
        for (const Entry& entry : index()) {
            if (entry.description == reading)
                if (CMMProfile* profile = loadFile(entry.path))
                    return profile;
        }
        return nullptr;
    });
}

CMMProfile* Monitor()
{
    std::string file;
    // The path may be an alias, which FromFile accepts as well. sRGB stands in only when no
    // setting can be loaded.
    if (MonitorFile(file))
        return FromFile(file.c_str());
    return builtIn(0);
}

bool MonitorFile(std::string& path)
{
    const std::string file = environment("QOR_CMM_MONITOR_PROFILE");
    if (file.empty())
        return false;
    CMMProfile* profile = FromFile(file.c_str());
    if (!profile)
        return false;
    // Reports the path of the profile that did load, so a setting in Mac Roman comes back as
    // UTF-8. On failure path is left as it was.
    path = profile->Path();
    profile->Release();
    return true;
}

void Lock(CMMProfile* profile)
{
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto& profiles = cache();
    // The first profile with a checksum stays, and locking it again adds no reference. Nothing in
    // the store takes entries out, so it remains for the process. The profile must not be null.
    if (profiles.find(profile->Checksum()) == profiles.end())
        profiles.emplace(profile->Checksum(), profile->Retain());
}

CMMProfile* Cached(uint32_t checksum)
{
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto& profiles = cache();
    auto found = profiles.find(checksum);
    // The reference is added while the lock is held.
    return found == profiles.end() ? nullptr : found->second->Retain();
}

bool SetWorking(CMMProfile* profile, int space)
{
    if (!defaultWorking(space))
        return false;
    CMMProfile* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(gWorkingMutex);
        auto& profiles = working();
        auto found = profiles.find(space);
        if (found != profiles.end()) {
            previous = found->second;
            profiles.erase(found);
        }
        // A null profile just removes the entry, which puts the default back in force.
        if (profile)
            profiles.emplace(space, profile->Retain());
    }
    // Done after the lock is dropped, because this may be the last reference and deleting a
    // profile closes its Little CMS handle.
    if (previous)
        previous->Release();
    return true;
}

CMMProfile* Working(int space)
{
    const char* fallback = defaultWorking(space);
    if (!fallback)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(gWorkingMutex);
        auto& profiles = working();
        auto found = profiles.find(space);
        if (found != profiles.end())
            return found->second->Retain();
    }
    // Runs without the lock, as the CMYK default may have to load a file.
    return Alias(fallback);
}

// Visits the indexed files but not the built-ins, passing over those that no longer load. The
// visitor returns true to stop.
void Enumerate(const std::function<bool(CMMProfile*, const std::string&)>& visit)
{
    for (const Entry& entry : index()) {
        CMMProfile* profile = loadFile(entry.path);
        if (!profile)
            continue;
        const bool stop = visit(profile, entry.path);
        // The profile is let go after each visit, so a visitor that wants to keep it must call
        // Retain.
        profile->Release();
        if (stop)
            return;
    }
}

} // namespace CMMProfileStore
} // namespace qorCMM
