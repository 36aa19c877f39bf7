// Profile.cpp (qormatch_model)

#include "Profile.h"

#include "ColorMath.h"
#include "Defaults.h"
#include "Logger.h"
#include "qorCMM.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace {

// Opens ICC profiles from files, from the colour module or from bytes built here, and uses lcms to
// convert colours, cubes and bitmaps between their spaces. A Profile holds just a location until
// ref() opens the lcms handle, which then stays open until the destructor. The world builders
// chain such handles into a ColorWorld, and the conversions push 16-bit samples through it. Three
// worlds are cached in the profile, the others are built on each call. A builder that fails
// returns a null world, which the conversions test for.
const int kGridOfGetters = 32;
const int kMaxCubeGrid = 128;      // 128³ entries of four floats: 32 MiB
// Worlds are evaluated exactly: lcms' precalculated 16-bit tables cost up to a ΔE near Lab
// input, more than single-colour matching may lose.
const cmsUInt32Number kWorldFlags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;

cmsHPROFILE handle(void* ref) { return static_cast<cmsHPROFILE>(ref); }

// Takes each wide character as a whole code point, so wchar_t is expected to be 32 bits wide.
// Surrogates and values above 0x10FFFF are dropped.
std::string utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t w : text) {
        const uint32_t c = uint32_t(w);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits 3 go into the lead byte, the lower six, 0x29,
            // into the second.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            // U+20AC becomes E2 82 AC: 2, then 0x02, then 0x2C under their marker bits.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Asks lcms twice, first for the size in bytes and then for the text itself. A null profile, a
// missing description and an empty one all give no value.
std::optional<std::string> descriptionOf(cmsHPROFILE profile)
{
    if (!profile)
        return std::nullopt;
    const cmsUInt32Number bytes = cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US",
                                                    nullptr, 0);
    if (bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", text.data(), bytes);
    // The size counts the terminating null as well; cutting at the first null keeps it out of the
    // name.
    text.resize(std::wcslen(text.c_str()));
    if (text.empty())
        return std::nullopt;
    return utf8(text);
}

// The first count characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t count)
{
    // i stays on the first byte of a character: continuation bytes (10xxxxxx) are passed together
    // with their lead byte, so the cut does not split one. With a count of 1, "é" followed by "a"
    // keeps two bytes.
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// The ICC bytes of one of the colour module's standard profiles.
std::vector<uint8_t> standardProfileBytes(int id)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    const uint8_t* data = nullptr;
    // Item 2 is read as the byte count and item 3 as a pointer to the bytes. A non-zero status, a
    // null pointer or a size of 0 leaves the vector empty, which _initBuiltIn reports as failure.
    if (profile && qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) == 0
        && qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) == 0 && data && size > 0)
        bytes.assign(data, data + size);
    // Closed only after the bytes were copied, so the result does not depend on the module's
    // buffer.
    if (profile)
        qorCMM_CloseProfile(&profile);
    return bytes;
}

// ICC numbers are big-endian, so the bytes are placed by shifts, whatever the host's order. The
// caller must make sure that at + 3 lies inside the vector.
void putBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

void putBig16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = uint8_t(value >> 8);
    bytes[at + 1] = uint8_t(value);
}

// The linear RGB display profile, written tag by tag from its published values.
std::vector<uint8_t> makeLinearRGB()
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    if (!p)
        return {};
    cmsSetProfileVersion(p, 2.2);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
    // The three colorants add up to about 0.9642, 1.0004, 0.8247, the D50 white of the connection
    // space, so they are already adapted. The white point is the unadapted D65 one, and the
    // chromatic adaptation tag links the two.
    const cmsCIEXYZ red{0.4543, 0.2426, 0.0148}, green{0.3533, 0.6744, 0.0904},
        blue{0.1566, 0.0834, 0.7195}, white{0.9505, 1.0, 1.0891};
    double chad[9];
    // Bradford from the profile's white to the connection space's D50 (row by row).
    computeChromaticAdaption(chad, white.X, white.Y, white.Z, 0.9642, 1.0, 0.8249);
    cmsFloat64Number matrix[9];
    // Swaps rows and columns: entry 1 of the tag, row 0 and column 1, comes from chad[3].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix[r * 3 + c] = chad[c * 3 + r];
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
    // Stops at the first step that fails. lcms keeps its own copy of each tag written, so the
    // curve and the texts can be freed below; green and blue link to the red curve instead of
    // storing it again.
    bool ok = linear && description && copyright
              && cmsMLUsetASCII(description, "en", "US", "Linear RGB Profile")
              && cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely")
              && cmsWriteTag(p, cmsSigRedColorantTag, &red)
              && cmsWriteTag(p, cmsSigGreenColorantTag, &green)
              && cmsWriteTag(p, cmsSigBlueColorantTag, &blue)
              && cmsWriteTag(p, cmsSigMediaWhitePointTag, &white)
              && cmsWriteTag(p, cmsSigChromaticAdaptationTag, matrix)
              && cmsWriteTag(p, cmsSigRedTRCTag, linear)
              && cmsLinkTag(p, cmsSigGreenTRCTag, cmsSigRedTRCTag)
              && cmsLinkTag(p, cmsSigBlueTRCTag, cmsSigRedTRCTag)
              && cmsWriteTag(p, cmsSigProfileDescriptionTag, description)
              && cmsWriteTag(p, cmsSigCopyrightTag, copyright);
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size. At least 128 bytes means a whole
    // ICC header, which the patches below rely on: they write up to byte 99.
    if (ok && cmsSaveProfileToMem(p, nullptr, &size) && size >= 128) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(p, bytes.data(), &size))
            bytes.clear();
    }
    if (linear)
        cmsFreeToneCurve(linear);
    if (description)
        cmsMLUfree(description);
    if (copyright)
        cmsMLUfree(copyright);
    cmsCloseProfile(p);
    if (bytes.empty())
        return bytes;
    // The header fields lcms writes as its own: CMM, creation date, platform and creator.
    putBig32(bytes, 4, fourCharCode("appl"));
    // Year, month, day, hour, minute and second fill bytes 24 to 35 as six 16-bit numbers. A fixed
    // date replaces the current time, which would make the bytes differ from run to run.
    const uint16_t date[] = {2002, 5, 13, 12, 0, 0};
    for (int i = 0; i < 6; ++i)
        putBig16(bytes, 24 + 2 * i, date[i]);
    putBig32(bytes, 40, fourCharCode("APPL"));
    putBig32(bytes, 80, fourCharCode("appl"));
    // Bytes 84 to 99 are the header's profile ID; zeros mean that none was computed.
    for (size_t i = 84; i < 100; ++i)
        bytes[i] = 0;
    return bytes;
}

// Describes the samples to lcms as interleaved 16-bit channels, to fit the uint16_t buffers of
// ColorWorld::match. 0 means a space lcms has no code for or one with more than four channels, and
// _world then gives up.
cmsUInt32Number formatterOf(cmsHPROFILE profile, bool input)
{
    // Inputs of a link or abstract profile are its data space; outputs its connection space.
    cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    // A display or printer profile at the end of a chain still gives its device space, so an RGB
    // one yields three channels.
    if (!input && (cmsGetDeviceClass(profile) == cmsSigLinkClass
                   || cmsGetDeviceClass(profile) == cmsSigAbstractClass))
        space = cmsGetPCS(profile);
    const int lcmsSpace = _cmsLCMScolorSpace(space);
    const int channels = int(cmsChannelsOf(space));
    if (lcmsSpace == 0 || channels < 1 || channels > 4)
        return 0;
    return COLORSPACE_SH(lcmsSpace) | CHANNELS_SH(channels) | BYTES_SH(2);
}

// The number kept in ColorSpace::model for an ICC space signature; a space not listed, such as
// XYZ, gives -1.
int colorSpaceModel(uint32_t space)
{
    switch (space) {
    case cmsSigRgbData: return 0;
    case cmsSigGrayData: return 1;
    case cmsSigLabData: return 2;
    case cmsSigCmykData: return 4;
    default: return -1;
    }
}

// Follows the XDG variables, with the usual defaults where they are unset or empty. The user's
// folders come before the system ones, and arrayOfAllProfiles keeps that order. The folders need
// not exist: walk skips those it cannot resolve.
std::vector<std::string> profileFolders()
{
    // getenv returns null for an unset variable, and a std::string cannot be built from null.
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    const std::string home = env("HOME");
    std::vector<std::string> folders;
    const std::string dataHome = env("XDG_DATA_HOME");
    folders.push_back((dataHome.empty() ? home + "/.local/share" : dataHome) + "/icc");
    folders.push_back(home + "/.color/icc");
    std::string dirs = env("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    size_t start = 0;
    // Empty pieces are skipped: "/a::/b" adds /a/color/icc and /b/color/icc. A colon at the end
    // leaves start equal to the size, which substr still accepts and which gives one last empty
    // piece.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos
                                                                             : colon - start);
        if (!dir.empty())
            folders.push_back(dir + "/color/icc");
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return folders;
}

// Files under a folder in name order, each real folder visited once.
void walk(const std::string& folder, std::set<std::string>& seen, int depth,
          std::vector<std::string>& files)
{
    // The resolved path is the key in seen, so a link back to a parent folder, or two roots that
    // lead to one place, are not read twice.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return;
    const bool fresh = seen.insert(real).second;
    std::free(real);
    // The roots have depth 0, so folders up to sixteen levels below them are read.
    if (!fresh || depth > 16)
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // Names are collected and the directory closed before any recursion, so a deep tree holds one
    // directory open at a time.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info;
        // stat follows links, so a linked profile counts as a regular file; a dangling link fails
        // here and is skipped.
        if (::stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            walk(path, seen, depth + 1, files);
        else if (S_ISREG(info.st_mode))
            files.push_back(path);
    }
}

// Scales 16-bit samples to 0..1. With one channel the second and third components stay 0; the
// fourth sample is used only when there are exactly four channels, otherwise the last component is
// 1.
Color colorOfSpace(Color::Space space, const uint16_t* values, int channels,
                   std::shared_ptr<const ColorSpace> output = nullptr)
{
    double c[4] = {0, 0, 0, 1};
    for (int i = 0; i < std::min(channels, 3); ++i)
        c[i] = double(float(values[i]) / 65535.0f);
    if (channels == 4)
        c[3] = double(float(values[3]) / 65535.0f);
    return Color(space, c[0], c[1], c[2], channels == 4 ? c[3] : 1.0, std::move(output));
}

} // namespace

// ---- Worlds -----------------------------------------------------------------------------------

void ColorWorld::match(const uint16_t* in, uint16_t* out, size_t pixels) const
{
    // A null world leaves out untouched, so callers that need a result must test isNull() first.
    // The buffers must hold pixels times the world's input and output channels.
    if (mTransform && pixels)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(mTransform.get()), in, out,
                       cmsUInt32Number(pixels));
}

// Joins the steps, in order, into one lcms transform. There must be at least one step, since the
// first and last profiles set the sample formats. A step without a profile, a profile that does
// not open or a space without a format gives a null world.
ColorWorld Profile::_world(const std::vector<Step>& steps)
{
    ColorWorld world;
    std::vector<cmsHPROFILE> profiles;
    std::vector<cmsUInt32Number> intents;
    for (const Step& step : steps) {
        cmsHPROFILE p = step.profile ? handle(step.profile->ref()) : nullptr;
        if (!p)
            return world;
        profiles.push_back(p);
        intents.push_back(cmsUInt32Number(step.intent));
    }
    const cmsUInt32Number in = formatterOf(profiles.front(), true);
    const cmsUInt32Number out = formatterOf(profiles.back(), false);
    if (!in || !out)
        return world;
    // Black point compensation is off for each step, and an adaptation state of 1.0 stands for a
    // fully adapted observer, which matters to lcms for absolute colorimetric intents only.
    std::vector<cmsBool> bpc(profiles.size(), FALSE);
    std::vector<cmsFloat64Number> adaptation(profiles.size(), 1.0);
    // lcms no longer needs the profiles once the transform exists, so the callers' temporary Lab
    // and RGB profiles may close their handles afterwards.
    cmsHTRANSFORM transform = cmsCreateExtendedTransform(
        nullptr, cmsUInt32Number(profiles.size()), profiles.data(), bpc.data(), intents.data(),
        adaptation.data(), nullptr, 0, in, out, kWorldFlags);
    if (!transform)
        return world;
    // Copies of the world share the transform, and the deleter runs when the last of them goes.
    world.mTransform.reset(transform, [](void* t) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); });
    world.mInputChannels = int(T_CHANNELS(in));
    world.mOutputChannels = int(T_CHANNELS(out));
    return world;
}

// Goes from this profile through Lab to last, or to generic RGB when last is null. firstIntent
// applies to the first step alone; the other two are relative colorimetric.
ColorWorld Profile::_threeProfileWorld(int firstIntent, Profile* last)
{
    // These locals own the profiles while _world works with their raw pointers, so they must live
    // until it returns.
    const ProfileRef rgb = profileWithGenericRGB();
    const ProfileRef lab = profileWithGenericLab();
    if (!rgb || !lab)
        return {};
    return _world({{this, firstIntent}, {lab.get(), INTENT_RELATIVE_COLORIMETRIC},
                   {last ? last : rgb.get(), INTENT_RELATIVE_COLORIMETRIC}});
}

// The linear RGB profile is a condition only: it is not one of the steps, but when it cannot be
// made the world is null.
ColorWorld Profile::_twoProfileWorld(const std::vector<Step>& steps)
{
    if (!profileWithLinearRGB())
        return {};
    return _world(steps);
}

// Differs from the working world only in the intent of its first step. The grid size is ignored
// here and in the other builders, because a world is evaluated exactly and not sampled.
ColorWorld Profile::colorWorldForSoftproofTextureWithGridSize(int)
{
    return _threeProfileWorld(INTENT_ABSOLUTE_COLORIMETRIC, nullptr);
}

ColorWorld Profile::colorWorldForWorkingTextureWithGridSize(int)
{
    return _threeProfileWorld(INTENT_RELATIVE_COLORIMETRIC, nullptr);
}

// A round trip: from this profile to Lab and back into the same profile, so input and output have
// the same channels.
ColorWorld Profile::colorWorldForSelfSoftproofWithGridSize(int)
{
    if (!profileWithGenericRGB())
        return {};
    return _threeProfileWorld(INTENT_ABSOLUTE_COLORIMETRIC, this);
}

// Lab in, this profile's device space out. A null Lab profile needs no test here, since _world
// returns a null world for a step without a profile.
ColorWorld Profile::colorWorldForLabTextureWithGridSize(int)
{
    const ProfileRef lab = profileWithGenericLab();
    return _twoProfileWorld({{lab.get(), INTENT_RELATIVE_COLORIMETRIC},
                             {this, INTENT_RELATIVE_COLORIMETRIC}});
}

ColorWorld Profile::colorWorldForLabAbsoluteTextureWithGridSize(int)
{
    const ProfileRef lab = profileWithGenericLab();
    return _twoProfileWorld({{lab.get(), INTENT_ABSOLUTE_COLORIMETRIC},
                             {this, INTENT_ABSOLUTE_COLORIMETRIC}});
}

// Runs the opposite way to the two builders above: this profile in, Lab out, with the same steps
// as colorWorldForRGBToLabWithGridSize.
ColorWorld Profile::colorWorldForLabProofedTextureWithGridSize(int)
{
    const ProfileRef lab = profileWithGenericLab();
    return _twoProfileWorld({{this, INTENT_RELATIVE_COLORIMETRIC},
                             {lab.get(), INTENT_RELATIVE_COLORIMETRIC}});
}

ColorWorld Profile::colorWorldForRGBToLabWithGridSize(int)
{
    const ProfileRef lab = profileWithGenericLab();
    return _twoProfileWorld({{this, INTENT_RELATIVE_COLORIMETRIC},
                             {lab.get(), INTENT_RELATIVE_COLORIMETRIC}});
}

ColorWorld Profile::colorWorldForRGBToLabAbsoluteWithGridSize(int)
{
    const ProfileRef lab = profileWithGenericLab();
    return _twoProfileWorld({{this, INTENT_ABSOLUTE_COLORIMETRIC},
                             {lab.get(), INTENT_ABSOLUTE_COLORIMETRIC}});
}

// Built on first use and then kept with the profile, as are the working and Lab worlds below. A
// world that could not be built stays null, so the next call tries again. The reference points
// into this profile and must not outlive it.
const ColorWorld& Profile::worldRef()
{
    if (mWorldRef.isNull())
        mWorldRef = colorWorldForSoftproofTextureWithGridSize(kGridOfGetters);
    return mWorldRef;
}

const ColorWorld& Profile::worldWorkingRef()
{
    if (mWorldWorkingRef.isNull())
        mWorldWorkingRef = colorWorldForWorkingTextureWithGridSize(kGridOfGetters);
    return mWorldWorkingRef;
}

const ColorWorld& Profile::worldLabRef()
{
    if (mWorldLabRef.isNull())
        mWorldLabRef = colorWorldForLabTextureWithGridSize(kGridOfGetters);
    return mWorldLabRef;
}

// Returned by value and not cached, like the three getters that follow: each call creates a new
// transform, so keep the result when many colours are to be converted.
ColorWorld Profile::worldLabAbsoluteRef()
{
    return colorWorldForLabAbsoluteTextureWithGridSize(kGridOfGetters);
}

ColorWorld Profile::worldLabProofedRef()
{
    return colorWorldForLabProofedTextureWithGridSize(kGridOfGetters);
}

ColorWorld Profile::worldRGBToLabRef()
{
    return colorWorldForRGBToLabWithGridSize(kGridOfGetters);
}

ColorWorld Profile::worldRGBToLabAbsoluteRef()
{
    return colorWorldForRGBToLabAbsoluteWithGridSize(kGridOfGetters);
}

// ---- Class operations ---------------------------------------------------------------------

std::vector<ProfileRef> Profile::arrayOfAllProfiles()
{
    // One seen set serves all the roots, so a folder reached from two of them is listed once,
    // under the first.
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const std::string& folder : profileFolders())
        walk(folder, seen, 0, files);
    std::vector<ProfileRef> profiles;
    for (const std::string& path : files) {
        // Each file is opened just to read its class, space and name, and is closed again at once;
        // a file that lcms does not accept is passed over. The profiles returned open their own
        // handle when ref() is first called.
        cmsHPROFILE p = cmsOpenProfileFromFile(path.c_str(), "r");
        if (!p)
            continue;
        IterateData data;
        data.location.type = kPathLocation;
        data.location.path = path;
        data.classType = uint32_t(cmsGetDeviceClass(p));
        data.spaceType = uint32_t(cmsGetColorSpace(p));
        data.name = descriptionOf(p).value_or("");
        cmsCloseProfile(p);
        profiles.push_back(profileWithIterateData(data));
    }
    return profiles;
}

std::vector<ProfileRef> Profile::arrayOfAllProfilesWithSpace(uint32_t space)
{
    std::vector<ProfileRef> matching;
    for (const ProfileRef& profile : arrayOfAllProfiles()) {
        const uint32_t kind = profile->classType();
        // Only printer and display profiles pass, so scanner profiles and device links are left
        // out. The space is compared first because description() opens the file when the scan
        // found no name.
        if (profile->spaceType() == space && profile->description()
            && (kind == fourCharCode("prtr") || kind == fourCharCode("mntr")))
            matching.push_back(profile);
    }
    return matching;
}

ProfileRef Profile::profileDefaultRGB()
{
    return profileWithPath(Defaults::standard().stringForKey("DefaultRGBProfile"));
}

ProfileRef Profile::profileDefaultGray()
{
    return profileWithPath(Defaults::standard().stringForKey("DefaultGrayProfile"));
}

ProfileRef Profile::profileDefaultCMYK()
{
    return profileWithPath(Defaults::standard().stringForKey("DefaultCMYKProfile"));
}

namespace {

// Makes a new profile and runs the given initialiser on it; the factories below differ only in
// that initialiser. A failed one gives null, and the object is dropped.
template <bool (Profile::*Init)()>
ProfileRef made()
{
    ProfileRef profile = std::make_shared<Profile>();
    return (profile.get()->*Init)() ? profile : nullptr;
}

} // namespace

ProfileRef Profile::profileWithGenericRGB() { return made<&Profile::initWithGenericRGB>(); }
ProfileRef Profile::profileWithLinearRGB() { return made<&Profile::initWithLinearRGB>(); }
ProfileRef Profile::profileWithGenericLab() { return made<&Profile::initWithGenericLab>(); }
ProfileRef Profile::profileWithGenericCMYK() { return made<&Profile::initWithGenericCMYK>(); }

ProfileRef Profile::profileWithIterateData(const IterateData& data)
{
    ProfileRef profile = std::make_shared<Profile>();
    profile->initWithIterateData(data);
    return profile;
}

// A path that cannot be opened gives null, but no path at all gives a profile without a handle, so
// callers must test ref() as well.
ProfileRef Profile::profileWithPath(const std::optional<std::string>& path)
{
    ProfileRef profile = std::make_shared<Profile>();
    return profile->initWithPath(path) ? profile : nullptr;
}

const std::vector<uint8_t>& Profile::linearRGBProfileBytes()
{
    // Built on the first call and kept for the process; the language makes sure that just one
    // thread builds it. An empty result is kept too, so a failure is not tried again.
    static const std::vector<uint8_t> bytes = makeLinearRGB();
    return bytes;
}

// ---- Initialisers -------------------------------------------------------------------------

Profile::~Profile()
{
    // The profile owns the handle that ref() hands out, so callers must not close it or use it
    // after this.
    if (mRef)
        cmsCloseProfile(handle(mRef));
}

// Keeps the bytes in a shared buffer and opens them at once, so true means that lcms accepted
// them. The class and space are the caller's word and are not read from the profile.
bool Profile::_initBuiltIn(std::vector<uint8_t> bytes, uint32_t classType, uint32_t spaceType)
{
    if (bytes.empty())
        return false;
    mLocation.type = kBufferLocation;
    mLocation.buffer = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    mClass = classType;
    mSpace = spaceType;
    return ref() != nullptr;
}

bool Profile::initWithGenericRGB()
{
    return _initBuiltIn(standardProfileBytes(2), fourCharCode("mntr"), fourCharCode("RGB "));
}

bool Profile::initWithGenericLab()
{
    return _initBuiltIn(standardProfileBytes(0), fourCharCode("mntr"), fourCharCode("Lab "));
}

bool Profile::initWithGenericCMYK()
{
    return _initBuiltIn(standardProfileBytes(7), fourCharCode("mntr"), 0);
}

bool Profile::initWithLinearRGB()
{
    return _initBuiltIn(linearRGBProfileBytes(), fourCharCode("mntr"), fourCharCode("RGB "));
}

// Stores what the folder scan found and opens nothing. An empty name leaves mName unset, so that
// description() looks it up later.
void Profile::initWithIterateData(const IterateData& data)
{
    mLocation = data.location;
    mClass = data.classType;
    mSpace = data.spaceType;
    if (!data.name.empty())
        mName = firstCharacters(data.name, 36);
}

bool Profile::initWithPath(const std::optional<std::string>& path)
{
    // No path is a success: the profile stays without a location, and ref() has nothing to open.
    if (!path)
        return true;
    mPath = path;
    // The whole path is kept: a cut one could name another file.
    mLocation.type = kPathLocation;
    mLocation.path = *path;
    // Opened now and not on first use, so that a bad path fails here; the class and space come
    // from the opened header.
    cmsHPROFILE p = handle(ref());
    if (!p)
        return false;
    mClass = uint32_t(cmsGetDeviceClass(p));
    mSpace = uint32_t(cmsGetColorSpace(p));
    return true;
}

// ---- Accessors ------------------------------------------------------------------------------

void* Profile::ref()
{
    if (mRef)
        return mRef;
    // A failed open leaves mRef null, so each later call tries again.
    if (mLocation.type == kPathLocation && !mLocation.path.empty())
        mRef = cmsOpenProfileFromFile(mLocation.path.c_str(), "r");
    else if (mLocation.type == kBufferLocation && mLocation.buffer && !mLocation.buffer->empty())
        mRef = cmsOpenProfileFromMem(mLocation.buffer->data(),
                                     cmsUInt32Number(mLocation.buffer->size()));
    return mRef;
}

std::optional<std::string> Profile::description()
{
    // Read once and kept; while no name is found, each call looks again.
    if (!mName)
        mName = descriptionOf(handle(ref()));
    return mName;
}

std::optional<std::string> Profile::path()
{
    if (!mPath && mLocation.type == kPathLocation)
        mPath = mLocation.path;
    return mPath;
}

// Compares the text of the paths and not the contents: profiles without a path, such as the
// built-in ones, compare unequal, and so do two links to one file.
bool Profile::isEqual(Profile& other)
{
    const std::optional<std::string> mine = path();
    const std::optional<std::string> theirs = other.path();
    return mine && theirs && *mine == *theirs;
}

// The ICC bytes and model for tagging colours and images, made once and then shared by all
// callers. Null when there are no bytes or lcms cannot open them.
std::shared_ptr<const ColorSpace> Profile::colorspace()
{
    if (mColorspace)
        return mColorspace;
    std::vector<uint8_t> bytes;
    if (mLocation.type == kBufferLocation && mLocation.buffer) {
        bytes = *mLocation.buffer;
    } else if (mLocation.type == kPathLocation && ref()) {
        // lcms gives a handle and not the raw bytes, so the file is read a second time.
        std::ifstream in(mLocation.path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.empty() || !ref())
        return nullptr;
    auto space = std::make_shared<ColorSpace>();
    space->icc = std::move(bytes);
    space->model = colorSpaceModel(uint32_t(cmsGetColorSpace(handle(ref()))));
    mColorspace = space;
    return mColorspace;
}

// ---- Conversions ----------------------------------------------------------------------------

Color Profile::_matchColor(const ColorWorld& world, const Color& color)
{
    // Room for four samples, as a CMYK world writes four; the fourth input stays 0.
    uint16_t in[4] = {0, 0, 0, 0};
    uint16_t out[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Out-of-range values are clamped, and NaN, which would fail both comparisons, is sent to
        // 0 before the cast. The rest is truncated: 0.5 gives 32767.5 and so 32767.
        const double v = color.component(i) * 65535;
        in[i] = v <= 0 || std::isnan(v) ? 0 : v >= 65535 ? 65535 : uint16_t(v);
    }
    if (world.isNull()) {
        // Without a world the colour comes back unconverted, though clamped and cut to 16 bits.
        std::copy_n(in, 4, out);
    } else {
        world.match(in, out, 1);
    }
    // The result is labelled sRGB whatever space the world ends in; callers that want Lab or
    // device values wrap the components again.
    return colorOfSpace(Color::Space::sRGB, out, world.isNull() ? 3 : world.outputChannels());
}

Color Profile::proofedColor(const Color& rgb)
{
    return _matchColor(worldRef(), rgb);
}

// The world takes Lab in its 16-bit encoding, here scaled to 0..1: L* 100 is 1.0, and a neutral a*
// or b* is 128/255, about 0.502.
Color Profile::labToRGB(const Color& lab)
{
    return _matchColor(worldLabRef(), lab);
}

Color Profile::labToRGBAbsolute(const Color& lab)
{
    const Color c = _matchColor(worldLabAbsoluteRef(), lab);
    // The components are device values of this profile, so they are tagged with its own colour
    // space; with four channels the last component is the fourth ink. labToRGBAbsoluteCalibrated
    // returns the same numbers labelled sRGB.
    return Color(Color::Space::Output, c.component(0), c.component(1), c.component(2),
                 c.component(3), colorspace());
}

Color Profile::labToRGBAbsoluteCalibrated(const Color& lab)
{
    return _matchColor(worldLabAbsoluteRef(), lab);
}

Color Profile::RGBToLab(const Color& rgb)
{
    const Color c = _matchColor(worldRGBToLabRef(), rgb);
    // Only the label changes: the components stay in the encoded 0..1 form that labToRGB takes,
    // and alpha is set to 1.
    return Color(Color::Space::GenericLab, c.component(0), c.component(1), c.component(2), 1.0);
}

Color Profile::RGBToLabAbsolute(const Color& rgb)
{
    const Color c = _matchColor(worldRGBToLabAbsoluteRef(), rgb);
    return Color(Color::Space::GenericLab, c.component(0), c.component(1), c.component(2), 1.0);
}

// ---- Cubes and images -----------------------------------------------------------------------

std::optional<std::vector<float>> Profile::_cube(const ColorWorld& world, int n)
{
    // Checked before anything is allocated, since the size grows with the cube of n.
    if (n < 1 || n > kMaxCubeGrid)
        return std::nullopt;
    const size_t entries = size_t(n) * size_t(n) * size_t(n);
    std::vector<float> data(entries * 4, 0.0f);
    // A world that is not three channels in and out still gives a cube of the full size, with each
    // value 0, alpha included.
    if (world.isNull() || world.inputChannels() != 3 || world.outputChannels() != 3)
        return data;
    std::vector<uint16_t> in(entries * 3), out(entries * 3);
    size_t k = 0;
    // Red runs fastest, then green, then blue, the order in which applyColorCube looks entries up.
    // With n = 32, r = 1, g = 2, b = 0 is entry 65.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const int steps[3] = {r, g, b};
                // A grid of one has no step, so the division by n - 1 is avoided. With n = 32,
                // step 16 gives 33824.5 and is rounded to 33825.
                for (int c = 0; c < 3; ++c)
                    in[k * 3 + c] = n == 1 ? 0 : uint16_t(std::lround(steps[c] * 65535.0 / (n - 1)));
                ++k;
            }
    world.match(in.data(), out.data(), entries);
    // The platform's fill gives 8-bit RGBA texels; their values / 255 become the cube.
    for (size_t e = 0; e < entries; ++e) {
        // Dividing by 257 maps 65535 to exactly 255. A sample of 32768 gives 127.502, so 128, and
        // is stored as 128/255, about 0.502.
        for (int c = 0; c < 3; ++c)
            data[e * 4 + c] = float(std::lround(out[e * 3 + c] / 257.0)) / 255.0f;
        data[e * 4 + 3] = 1.0f;
    }
    return data;
}

std::optional<std::vector<float>> Profile::dataForCISoftproofTextureWithGridSize(int n)
{
    return _cube(worldRef(), n);
}

std::optional<std::vector<float>> Profile::dataForCIWorkingTextureWithGridSize(int n)
{
    return _cube(worldWorkingRef(), n);
}

std::optional<std::vector<float>> Profile::dataForCISelfSoftproofithGridSize(int n)
{
    return _cube(colorWorldForSelfSoftproofWithGridSize(n), n);
}

// Looks each pixel up in the cube and blends the eight entries around it (trilinear). n must be
// the grid the cube was made with, and the image needs at least three samples a pixel.
RGBAImage Profile::applyColorCube(const RGBAImage& image, const std::vector<float>& cube, int n)
{
    RGBAImage result(image.width, image.height, 4);
    // An empty image, a cube too small for n or a pixel buffer shorter than its rows returns the
    // new image before any pixel is read.
    if (image.isEmpty() || n < 1 || cube.size() < size_t(n) * n * n * 4
        || image.pixels.size() < image.bytesPerRow * size_t(image.height))
        return result;
    auto at = [&](int r, int g, int b, int c) {
        // With n = 32, r = 1, g = 2, b = 3 is entry 3137, so its red value is at 12548.
        return cube[((size_t(b) * n + size_t(g)) * n + size_t(r)) * 4 + size_t(c)];
    };
    const int top = n - 1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* s = image.pixel(x, y);
            uint8_t* d = result.pixel(x, y);
            double pos[3];
            int lo[3], hi[3];
            double f[3];
            for (int c = 0; c < 3; ++c) {
                // With n = 32 a sample of 128 lands at 15.56: between entries 15 and 16, with a
                // weight of 0.56 for the upper one.
                pos[c] = s[c] / 255.0 * top;
                lo[c] = std::min(int(pos[c]), top);
                // A sample of 255 lands on the last entry; holding hi there keeps the lookup
                // inside the cube, and its weight is 0.
                hi[c] = std::min(lo[c] + 1, top);
                f[c] = pos[c] - lo[c];
            }
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // Bits 0, 1 and 2 of corner choose the upper entry for red, green and blue: corner
                // 5 is upper red, lower green, upper blue. The eight weights add up to 1.
                for (int corner = 0; corner < 8; ++corner) {
                    const int r = corner & 1 ? hi[0] : lo[0];
                    const int g = corner & 2 ? hi[1] : lo[1];
                    const int b = corner & 4 ? hi[2] : lo[2];
                    const double w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1])
                                     * (corner & 4 ? f[2] : 1 - f[2]);
                    v += w * at(r, g, b, c);
                }
                d[c] = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            }
            // Alpha is not looked up: it passes through, and an image without it becomes opaque.
            d[3] = image.samplesPerPixel == 4 ? s[3] : 255;
        }
    return result;
}

RGBAImage Profile::proofedImage(const RGBAImage& image)
{
    // The same 32 must go to both calls, as applyColorCube finds its entries by it.
    const std::optional<std::vector<float>> cube = dataForCISoftproofTextureWithGridSize(32);
    if (!cube)
        return image;
    return applyColorCube(image, *cube, 32);
}

// Converts the bitmap in place through the world itself, without a cube, and returns the same
// object. On a non-zero code the pixels stay as they were.
RGBAImage& Profile::proofedBitMap(RGBAImage& bitmap)
{
    const ColorWorld& world = worldRef();
    int code = 0;
    // -1 stands for a world that is not three channels in and out, -2 for a bitmap that is not
    // three samples a pixel or whose buffer is too short for its rows.
    if (world.isNull() || world.inputChannels() != 3 || world.outputChannels() != 3)
        code = -1;
    else if (bitmap.samplesPerPixel != 3 || bitmap.isEmpty()
             || bitmap.bytesPerRow < size_t(bitmap.width) * 3
             || bitmap.pixels.size() < bitmap.bytesPerRow * size_t(bitmap.height))
        code = -2;
    Logger::shared().log("CWMatchBitmap " + std::to_string(code));
    if (code != 0)
        return bitmap;
    // Buffers for a single row, used again for each one. Working row by row leaves any padding at
    // the row ends untouched.
    std::vector<uint16_t> in(size_t(bitmap.width) * 3), out(in.size());
    for (int y = 0; y < bitmap.height; ++y) {
        uint8_t* row = bitmap.pixel(0, y);
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint16_t(row[i] * 257);
        world.match(in.data(), out.data(), size_t(bitmap.width));
        // Adding 128 makes the integer division round to nearest: 32768 gives 128 and 32767 gives
        // 127. The sum is an int, so 65535 does not wrap and gives 255.
        for (size_t i = 0; i < out.size(); ++i)
            row[i] = uint8_t((out[i] + 128) / 257);
    }
    return bitmap;
}

// Reads a single pixel, not the whole image, which suits the 1 × 1 image of proofedColorOld. An
// unusable image gives the new pixel as constructed.
RGBAImage Profile::convertCIImagetoBitmap(const RGBAImage& image)
{
    RGBAImage pixel(1, 1, 4);
    if (image.isEmpty() || image.pixels.size() < image.bytesPerRow * size_t(image.height))
        return pixel;
    // The origin is the bottom-left pixel.
    const uint8_t* s = image.pixel(0, image.height - 1);
    for (int c = 0; c < 3; ++c)
        pixel.pixels[size_t(c)] = s[c];
    pixel.pixels[3] = image.samplesPerPixel == 4 ? s[3] : 255;
    return pixel;
}

// Proofs through an 8-bit pixel and the 32-step cube, so the result can differ slightly from
// proofedColor, which uses the world directly. Alpha is carried along.
Color Profile::proofedColorOld(const Color& rgb)
{
    RGBAImage one(1, 1, 4);
    for (int c = 0; c < 4; ++c)
        one.pixels[size_t(c)] =
            uint8_t(std::lround(std::clamp(c < 3 ? rgb.component(c) : rgb.alpha(), 0.0, 1.0) * 255));
    const RGBAImage drawn = convertCIImagetoBitmap(proofedImage(one));
    return Color(Color::Space::sRGB, drawn.pixels[0] / 255.0, drawn.pixels[1] / 255.0,
                 drawn.pixels[2] / 255.0, drawn.pixels[3] / 255.0);
}

// ---- Plain functions ----------------------------------------------------------------------

std::shared_ptr<const ColorSpace> CGColorSpaceGetMainDisplay()
{
    static std::mutex lock;
    static std::shared_ptr<const ColorSpace> display;
    // Guards the check and the load together, so two threads cannot both fill the cache.
    std::lock_guard<std::mutex> guard(lock);
    // Once found, the display's space is kept for the process, so a later change of monitor
    // profile is not picked up. A failed load is not kept and is tried again.
    if (display)
        return display;
    qorCMMProfile monitor = qorCMM_LoadMonitorProfile();
    int64_t size = 0;
    const uint8_t* data = nullptr;
    if (monitor && qorCMM_GetProfileInformation(monitor, 2, &size, sizeof size) == 0
        && qorCMM_GetProfileInformation(monitor, 3, &data, sizeof data) == 0 && data && size > 0) {
        // Stays 0 when the query below fails, as its status is not looked at.
        int32_t model = 0;
        qorCMM_GetProfileInformation(monitor, 1, &model, sizeof model);
        auto space = std::make_shared<ColorSpace>();
        space->icc.assign(data, data + size);
        space->model = model;
        display = space;
    }
    if (monitor)
        qorCMM_CloseProfile(&monitor);
    return display;
}

// Gives the image itself when it is null, already has a colour space or no default RGB profile can
// be used, so callers may get back the pointer they passed.
std::shared_ptr<const RGBAImage> CGImageCreateCopyWithDefaultSpace(
    const std::shared_ptr<const RGBAImage>& image)
{
    if (!image || image->colorSpace)
        return image;
    const ProfileRef profile = Profile::profileDefaultRGB();
    // The handle is tested too, because a profile made without a path is not null.
    if (!profile || !profile->ref())
        return image;
    const std::shared_ptr<const ColorSpace> space = profile->colorspace();
    if (!space)
        return image;
    // The image is const and may be shared, so the colour space goes on a copy.
    auto copy = std::make_shared<RGBAImage>(*image);
    copy->colorSpace = space;
    return copy;
}
