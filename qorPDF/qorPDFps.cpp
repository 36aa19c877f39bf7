// qorPDFps.cpp (qorPDF)
// The PostScript helper: turns one PostScript or EPS file into PDF with Ghostscript, in a
// process of its own that the library can stop. The library starts it in a private folder that
// is also its temporary folder:
//
//     qorPDFps <parent pid> <input> <output> [llx lly urx ury]
//
// With a box, the page is the box and the drawing is moved so that the box's lower-left corner
// is the page's origin, on every page. Exit 0 when the PDF was written.

#include "PdfPsConverter.h"

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The helper ends straight after one conversion: what the interpreter keeps until exit is not
// a leak worth a failed conversion.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

int GSDLLCALL quiet(void*, const char*, int len)
{
    return len;
}

int GSDLLCALL noInput(void*, char*, int)
{
    return 0;
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(out);
}

std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// Page size from the box, and every page moved by the box's corner before it is drawn.
void addBox(std::vector<std::string>& args, const double box[4])
{
    const double w = box[2] - box[0], h = box[3] - box[1];
    args.push_back("-dFIXEDMEDIA");
    args.push_back("-dDEVICEWIDTHPOINTS=" + number(w));
    args.push_back("-dDEVICEHEIGHTPOINTS=" + number(h));
    args.push_back("-c");
    args.push_back("<< /BeginPage { pop " + number(-box[0]) + " " + number(-box[1]) +
                   " translate } >> setpagedevice");
}

// The PDF is written under another name and gets its own name only when the conversion
// succeeded: a parent that cannot see the exit status can trust the name.
int convert(const std::string& input, const std::string& output, const double* box)
{
    const std::string partial = output + ".part";
    std::vector<std::string> args = {
        "qorPDFps", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOEPS", "-sDEVICE=pdfwrite",
        "-sColorConversionStrategy=LeaveColorUnchanged",
        "-dDownsampleColorImages=false", "-dDownsampleGrayImages=false",
        "-dDownsampleMonoImages=false", "-dAutoFilterColorImages=false",
        "-dAutoFilterGrayImages=false", "-dColorImageFilter=/FlateEncode",
        "-dGrayImageFilter=/FlateEncode", qorpdf::PdfPsConverter::OutputArgument(partial),
    };
    // Without a box the page is A4, as the box queries answer.
    if (box)
        addBox(args, box);
    else
        args.push_back("-sPAPERSIZE=a4");
    args.push_back("-f");
    args.push_back(input);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);

    void* instance = nullptr;
    if (gsapi_new_instance(&instance, nullptr) < 0)
        return 2;
    gsapi_set_stdio(instance, noInput, quiet, quiet);
    gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
    int code = gsapi_init_with_args(instance, int(argv.size()), argv.data());
    const int exitCode = gsapi_exit(instance);
    if (code == gs_error_Quit)
        code = 0;
    gsapi_delete_instance(instance);
    if (code != 0 || exitCode != 0 || std::rename(partial.c_str(), output.c_str()) != 0)
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 8)
        return 2;
    // Ends with the thread that started it; a parent already gone leaves nobody to wait.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1])
        return 2;
    double box[4];
    if (argc == 8)
        for (int i = 0; i < 4; ++i)
            if (!parseNumber(argv[4 + i], box[i]))
                return 2;
    return convert(argv[2], argv[3], argc == 8 ? box : nullptr);
}
