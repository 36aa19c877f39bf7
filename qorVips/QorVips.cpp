// QorVips.cpp (qorVips)

#include "QorVips.h"

#include "QorBase64.h"
#include "QorBicubic.h"
#include "QorDepthShrink.h"
#include "QorFormat.h"
#include "QorLayerServices.h"
#include "QorPackage.h"

#include <qorCMM.h>

#include <fontconfig/fontconfig.h>
#include <vips/vips.h>

#include <climits>
#include <cstring>

// Brings the imaging libraries up and down for the whole process, and answers small queries about
// encoders, Base64 and memory. InitWorld records the limits, starts libvips, fontconfig and the
// plugin, and obtains the colouration handle. InitWorkingProfiles installs the RGB, CMYK and Lab
// profiles and passes the same settings to that handle, so it belongs after InitWorld. Terminate
// undoes this and lets InitWorld run again. The globals below carry the state between these calls.
bool gInitWorldDone = false;
FcConfig* g_fc_config = nullptr;
int im__global_max_tiles = 0;
int im__user_max_mem = 0;
int im__global_max_mem = 0;
int im__use_fcache = 0;
void* qor_ColorationGlobals_warpper = nullptr;

namespace
{

// libvips' tile caches warn "error in tile <x> x <y>" when a tile fails to compute; the failure
// itself reaches the caller with the reason, which names the file. Other warnings pass on.
void _dropTileErrors(const gchar* domain, GLogLevelFlags level, const gchar* message,
                     gpointer data)
{
    // The 14 characters compared include the trailing space. A null message skips the comparison
    // and goes to the default handler.
    if (message && std::strncmp(message, "error in tile ", 14) == 0)
        return;
    g_log_default_handler(domain, level, message, data);
}

// Matching is exact, so an extension is accepted in all lower or all upper case and without a dot:
// "jpg" and "JPG" pass, "Jpg" and ".jpg" do not.
const char* const kQorVipsWriteEncoders[] = {
    "v", "vips", "jpg", "jpeg", "png", "tif", "tiff", "psd", "psb", "ppm",
    "V", "VIPS", "JPG", "JPEG", "PNG", "TIF", "TIFF", "PSD", "PSB", "PPM",
};

// The write list plus the page formats pdf, eps, ai and ps, which can be read but not written.
const char* const kQorVipsReadEncoders[] = {
    "v", "vips", "jpg", "jpeg", "png", "tif", "tiff", "psd", "psb", "pdf", "eps", "ai", "ppm", "ps",
    "V", "VIPS", "JPG", "JPEG", "PNG", "TIF", "TIFF", "PSD", "PSB", "PDF", "EPS", "AI", "PPM", "PS",
};

// Working-profile spaces of the colour-management module.
const int kSpaceRGB = 0;
const int kSpaceCMYK = 4;
const int kSpaceLab = 2;

const long kByFileName = 0;
const long kRGBNames = 0x70101;
const long kCMYKNames = 0x70801;

template <size_t N>
bool _listed(const char* const (&table)[N], const std::string& extension)
{
    for (const char* entry : table)
        if (extension == entry)
            return true;
    return false;
}

bool _given(const char* text)
{
    return text && *text;
}

// The profile of a file, else of a name, else the built-in fallback.
qorCMMProfile _profile(const char* file, const char* name, long names, const char* fallback)
{
    // A null or empty path counts as not given. A file that fails to load also falls through to
    // the name, and a failed name to the fallback. The caller closes the returned profile.
    qorCMMProfile profile = _given(file) ? qorCMM_LoadProfileFromFile(file) : nullptr;
    if (!profile && _given(name))
        profile = qorCMM_LoadProfileFromName(name, names);
    if (!profile)
        profile = qorCMM_LoadProfileFromFile(fallback);
    return profile;
}

// The limits are kept as int, so a larger request is capped instead of wrapping negative: with a
// 32-bit int, 4000000000 becomes 2147483647.
int _clamped(unsigned long bytes)
{
    return bytes > (unsigned long)INT_MAX ? INT_MAX : int(bytes);
}

} // namespace

int qor_load_globalSettings(void)
{
    // The service is optional. Without it the handle is left as it was, and 0 is returned all the
    // same.
    if (auto init = qor_layer_services().initColorationGlobals)
        qor_ColorationGlobals_warpper = init();
    return 0;
}

int qor_workingProfiles_globalSettings(const char* rgbName, const char* rgbFile,
                                       const char* cmykName, const char* cmykFile,
                                       const char* inkSchemeFolder, int engine)
{
    const QorLayerServices& services = qor_layer_services();
    // Returns -1 when there is no handle yet or the service is absent.
    if (!qor_ColorationGlobals_warpper || !services.workingProfilesColorationGlobals)
        return -1;
    const int result = services.workingProfilesColorationGlobals(
        qor_ColorationGlobals_warpper, rgbName, rgbFile, cmykName, cmykFile, engine);
    // The ink scheme folder is passed on only after the profiles were accepted; otherwise their
    // result is returned unchanged. A missing folder service therefore still yields 0.
    if (result != 0 || !services.ripSettingsFolderColorationGlobals)
        return result;
    return services.ripSettingsFolderColorationGlobals(qor_ColorationGlobals_warpper,
                                                       inkSchemeFolder);
}

int qor_globalSettings_free(void)
{
    auto end = qor_layer_services().endColorationGlobals;
    if (end && qor_ColorationGlobals_warpper)
        end(qor_ColorationGlobals_warpper);
    // Clearing the handle keeps a second call from ending it twice, and makes
    // qor_workingProfiles_globalSettings answer -1 until it is loaded again.
    qor_ColorationGlobals_warpper = nullptr;
    return 0;
}

std::mutex& qor_working_profiles_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& qor_global_lock()
{
    static std::mutex mutex;
    return mutex;
}

void QorVips::InitWorld(int maxTiles, unsigned long maxMemory, int useFileCache)
{
    // Once started, further calls ignore their arguments until Terminate resets the flag.
    if (gInitWorldDone)
        return;
    im__global_max_tiles = maxTiles;
    im__global_max_mem = im__user_max_mem = _clamped(maxMemory);
    im__use_fcache = useFileCache;

    qor_format_init();
    // A no-op while libvips runs: it cannot be started again once shut down.
    if (vips_init("ondrel"))
        vips_error_clear();
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, _dropTileErrors, nullptr);
    vips_interpolate_qorbicubic_get_type();
    g_fc_config = FcConfigCreate();
    qor_load_plugin("ondrel");
    qor_load_globalSettings();

    vips_cache_set_max(10000);
    // Both figures start from the same budget and are cut to shares of it: 1000000000 bytes give
    // 400000000 for the operation cache and 600000000 for the global figure.
    im__user_max_mem = int(0.4 * im__user_max_mem);
    vips_cache_set_max_mem(size_t(im__user_max_mem));
    im__global_max_mem = int(0.6 * im__global_max_mem);
    vips_cache_set_max_files(1024);
    gInitWorldDone = true;
}

void QorVips::InitWorkingProfiles(char* rgbName, char* rgbFile, char* cmykName, char* cmykFile,
                                  char* inkSchemeFolder, int engine)
{
    // The mutex is not recursive, so a caller must not already hold it.
    std::lock_guard<std::mutex> lock(qor_working_profiles_mutex());
    auto loadFolder = qor_layer_services().loadInkSchemeFolder;
    if (_given(inkSchemeFolder) && loadFolder)
        loadFolder(inkSchemeFolder, engine);

    // With neither file nor name given, RGB falls back to "@sRGB" and CMYK to "@EuroscaleCoated";
    // Lab has no setting and is loaded from its fixed name.
    qorCMMProfile rgb = _profile(rgbFile, rgbName, kRGBNames, "@sRGB");
    qorCMMProfile cmyk = _profile(cmykFile, cmykName, kCMYKNames, "@EuroscaleCoated");
    qorCMMProfile lab = qorCMM_LoadProfileFromFileName("@CIELAB", kByFileName);
    qorCMM_SetWorkingProfile(rgb, kSpaceRGB);
    qorCMM_SetWorkingProfile(cmyk, kSpaceCMYK);
    qorCMM_SetWorkingProfile(lab, kSpaceLab);
    qorCMM_CloseProfile(&rgb);
    qorCMM_CloseProfile(&cmyk);
    qorCMM_CloseProfile(&lab);

    // The result is dropped: without a colouration handle this call does nothing, and the working
    // profiles set above stay in place.
    qor_workingProfiles_globalSettings(rgbName, rgbFile, cmykName, cmykFile, inkSchemeFolder,
                                       engine);
}

void QorVips::Terminate()
{
    qorCMM_SetWorkingProfile(nullptr, kSpaceRGB);
    qorCMM_SetWorkingProfile(nullptr, kSpaceCMYK);
    qorCMM_SetWorkingProfile(nullptr, kSpaceLab);
    if (g_fc_config) {
        FcConfigDestroy(g_fc_config);
        // Reset so that a repeated Terminate does not destroy the configuration twice.
        g_fc_config = nullptr;
    }
    // The handle is ended while the plugins are still loaded, the reverse of the order in
    // InitWorld.
    qor_globalSettings_free();
    qor_close_plugins();
    // libvips stays running: it cannot be started again after vips_shutdown. Emptying the
    // operation cache by its limit keeps the cache itself (vips_cache_drop_all frees its table,
    // and every later operation would then fail); InitWorld sets the limit again.
    vips_cache_set_max(0);
    gInitWorldDone = false;
}

bool QorVips::IsSupportedWriteEncoder(std::string extension)
{
    return _listed(kQorVipsWriteEncoders, extension);
}

bool QorVips::IsSupportedReadEncoder(std::string extension)
{
    return _listed(kQorVipsReadEncoders, extension);
}

// Returns the length of the text. Empty input skips the encoder and gives 0, the same value as an
// exception, so 0 alone does not tell the two apart.
int QorVips::Encode64(std::string data, std::string& text)
{
    try {
        char* encoded = data.empty()
            ? nullptr
            : qor_encoder64(reinterpret_cast<const unsigned char*>(data.data()),
                            unsigned(data.size()));
        text = encoded ? encoded : "";
        g_free(encoded);
        return int(text.size());
    }
    catch (...) {
        return 0;
    }
}

int QorVips::Decode64(std::string text, std::string& data)
{
    try {
        size_t count = 0;
        unsigned char* decoded = qor_decoder64_sized(text.c_str(), &count);
        // The explicit count keeps zero bytes inside the decoded data, which a C string copy would
        // cut short. A null result empties data and returns 0.
        data.assign(reinterpret_cast<const char*>(decoded), decoded ? count : 0);
        g_free(decoded);
        return int(data.size());
    }
    catch (...) {
        return 0;
    }
}

int QorVips::GetType(int interpretation, int bits)
{
    return qor_gettype(interpretation, bits);
}

// Replaces the figure GetMaxMemory reports, without the 0.4 share InitWorld applies. The libvips
// cache limit and the global figure are not touched here.
void QorVips::SetMaxMemory(unsigned long bytes)
{
    im__user_max_mem = _clamped(bytes);
}

long QorVips::GetMaxMemory()
{
    return im__user_max_mem;
}

long QorVips::GetGlobalMemory()
{
    return im__global_max_mem;
}
