// PdfPsConverter.cpp (qorPDF)

#include "PdfPsConverter.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace qorpdf {

namespace {

using Key = std::tuple<std::string, long long, long long, long>;

// Converted files, deleted when the library unloads.
class ConversionCache
{
public:
    ~ConversionCache()
    {
        for (const auto& entry : mFiles)
            unlink(entry.second.c_str());
    }
    std::mutex lock;
    std::map<Key, std::string> mFiles;
};

ConversionCache& cache_g()
{
    static ConversionCache cache;
    return cache;
}

int GSDLLCALL quiet(void*, const char*, int len)
{
    return len;
}

std::string temporaryPdf()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qorPDF-XXXXXX.pdf";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0)
        return std::string();
    close(fd);
    return std::string(name.data());
}

// One Ghostscript run; the caller holds the cache lock.
bool runGhostscript(const std::string& input, const std::string& output, bool epsCrop)
{
    std::vector<std::string> args = {
        "qorPDF", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
        "-sColorConversionStrategy=LeaveColorUnchanged",
        "-dDownsampleColorImages=false", "-dDownsampleGrayImages=false",
        "-dDownsampleMonoImages=false", "-dAutoFilterColorImages=false",
        "-dAutoFilterGrayImages=false", "-dColorImageFilter=/FlateEncode",
        "-dGrayImageFilter=/FlateEncode",
    };
    // Without a box the page is A4, as the box queries answer.
    args.push_back(epsCrop ? "-dEPSCrop" : "-sPAPERSIZE=a4");
    args.push_back(PdfPsConverter::OutputArgument(output));
    args.push_back("-f");
    args.push_back(input);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);

    void* instance = nullptr;
    if (gsapi_new_instance(&instance, nullptr) < 0)
        return false;
    gsapi_set_stdio(instance, nullptr, quiet, quiet);
    gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
    int code = gsapi_init_with_args(instance, int(argv.size()), argv.data());
    const int exitCode = gsapi_exit(instance);
    if (code == gs_error_Quit)
        code = 0;
    gsapi_delete_instance(instance);
    return code == 0 && exitCode == 0;
}

}  // namespace

std::string PdfPsConverter::OutputArgument(const std::string& path)
{
    std::string arg = "-sOutputFile=";
    for (char c : path) {
        arg += c;
        if (c == '%')
            arg += '%';
    }
    return arg;
}

std::string PdfPsConverter::Convert(const std::string& path, bool epsCrop)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    const Key key(path, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  long(st.st_mtim.tv_nsec));
    ConversionCache& cache = cache_g();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.mFiles.find(key);
    if (found != cache.mFiles.end())
        return found->second;
    const std::string output = temporaryPdf();
    if (output.empty())
        return output;
    if (!runGhostscript(path, output, epsCrop)) {
        unlink(output.c_str());
        return std::string();
    }
    cache.mFiles[key] = output;
    return output;
}

}  // namespace qorpdf
