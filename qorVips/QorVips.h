// QorVips.h (qorVips)
// Start-up and shut-down of the image layer: libvips with the system's formats, the package
// of its own operations, the coloration globals, the cache limits and memory budget, and the
// working colour profiles; a few queries beside them.

#pragma once

#include <mutex>
#include <string>

typedef struct _FcConfig FcConfig;

extern "C" {

extern bool gInitWorldDone;
extern FcConfig* g_fc_config;
extern int im__global_max_tiles;
extern int im__user_max_mem;
extern int im__global_max_mem;
extern int im__use_fcache;
extern void* qor_ColorationGlobals_warpper;

int qor_load_globalSettings(void);
int qor_workingProfiles_globalSettings(const char* rgbName, const char* rgbFile,
    const char* cmykName, const char* cmykFile, const char* inkSchemeFolder, int engine);
int qor_globalSettings_free(void);

} // extern "C"

// Serialises every reload of the ink schemes and of the working profiles in the process.
std::mutex& qor_working_profiles_mutex();
// The one process-wide lock of all drawing, taken wherever the image library's global lock is
// named: layout and mask drawing and the colour sampler's RGB to Lab step.
std::mutex& qor_global_lock();

class QorVips
{
public:
    QorVips() = default;
    virtual ~QorVips() = default;

    static void InitWorld(int maxTiles, unsigned long maxMemory, int useFileCache);
    static void InitWorkingProfiles(char* rgbName, char* rgbFile, char* cmykName, char* cmykFile,
        char* inkSchemeFolder, int engine);
    static void Terminate();

    static bool IsSupportedWriteEncoder(std::string extension);
    static bool IsSupportedReadEncoder(std::string extension);
    static int Encode64(std::string data, std::string& text);
    static int Decode64(std::string text, std::string& data);
    static int GetType(int interpretation, int bits);

    static void SetMaxMemory(unsigned long bytes);
    static long GetMaxMemory();
    static long GetGlobalMemory();
};
