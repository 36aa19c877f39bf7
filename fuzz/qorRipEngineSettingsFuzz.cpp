// qorRipEngineSettingsFuzz.cpp (fuzz)
// Outside texts through the settings readers: export target names with their ":" options, dotted
// message keys routed into a small job, and print schemes given as text or as a file. The first
// byte picks the reader; the rest is the text (for messages: key, a zero byte, then the value).

#include "NRipExportOptions.h"
#include "QorFuzzFolder.h"
#include "qorRipEngine.h"

#include <vips/vips.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int quiet(int, const char*, void*)
{
    return 0;
}

// A folder with the one image of the job, made once for the process and removed with it; empty
// when it cannot be made.
const std::string& workFolder()
{
    static const std::string folder = [] {
        const std::string path = makeTempFolder("qorSettingsFuzz");
        if (path.empty())
            return path;
        VipsImage* black = nullptr;
        if (vips_black(&black, 4, 3, "bands", 3, nullptr) == 0) {
            vips_image_write_to_file(black, (path + "/page.v").c_str(), nullptr);
            g_object_unref(black);
        }
        // made before the handler is registered, so still alive when it runs (folder is not)
        static const std::string removed = path;
        std::atexit([] {
            for (const char* name : {"/page.v", "/scheme.xml"})
                unlink((removed + name).c_str());
            rmdir(removed.c_str());
        });
        return path;
    }();
    return folder;
}

CRipEngineData* smallJob()
{
    const std::string text =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + workFolder() +
        "/page.v\"/></Sources><Layout><Page Id=\"1\" width=\"4\" height=\"3\"><Objects>"
        "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"4\" height=\"3\">"
        "<Transformations><Flip direction=\"vertical\"/></Transformations></Object>"
        "</Objects></Page></Layout></Job>";
    return qorRE_CreateJob(text.c_str(), nullptr, nullptr, 0, quiet, nullptr, nullptr, nullptr);
}

void targetOptions(const std::string& text)
{
    const std::vector<std::string> tokens = NRipExportOptions::SplitTarget(text);
    for (const char* extension : {"tif", "jpg", "png", "psd", "bmp"})
        NRipExportOptions::TargetOptions(extension, tokens);
}

void messageKey(CRipEngineData* handle, const std::string& text)
{
    const size_t cut = text.find('\0');
    const std::string key = text.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    qorRE_SendObjectMessage(handle, "message", key.c_str(), value.c_str());
}

void printSchemeFile(CRipEngineData* handle, const std::string& text)
{
    if (workFolder().empty())
        return;
    const std::string file = workFolder() + "/scheme.xml";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        qorRE_SetOutputPrintScheme(handle, file.c_str());
    }
}

// The library starts once and stops when the process ends, which releases its services.
bool startLibrary()
{
    if (qorRE_InitLibrary(nullptr, nullptr, nullptr) != 0)
        return false;
    std::atexit([] { qorRE_DoneLibrary(); });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = startLibrary();
    if (!started || size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int reader = data[0] % 4;
    if (reader == 0) {
        targetOptions(text);
        return 0;
    }
    CRipEngineData* handle = smallJob();
    long bytes = 0;
    qorRE_GetRect(handle, nullptr, nullptr, &bytes, nullptr, nullptr, 0);
    if (reader == 1)
        messageKey(handle, text);
    else if (reader == 2)
        qorRE_UpdateRipSettings(handle, text.c_str());
    else
        printSchemeFile(handle, text);
    qorRE_GetRect(handle, nullptr, nullptr, &bytes, nullptr, nullptr, 0);
    qorRE_CloseJob(&handle);
    return 0;
}
