// PdfPsConverter.h (qorPDF)
// PostScript and EPS turned into PDF by the helper program beside the library, each run in a
// private folder and stopped past its time limit; results and failures cached per file version.

#pragma once

#include <string>

namespace qorpdf {

class PdfPsConverter
{
public:
    // The path of a PDF made from the PostScript file, drawn from box (x1 y1 x2 y2) when one
    // is given; empty on failure. The same path, size and modification time give the same PDF,
    // or the same failure without running again. A run past timeLimit seconds is stopped.
    static std::string Convert(const std::string& path, const double* box, int timeLimit);

    // The helper program to run; by default "qorPDFps" beside the module holding this code,
    // else beside the main program.
    static void SetHelper(const std::string& path);
    // Helper runs started since the process started.
    static long RunCount();

    // The "-sOutputFile=" argument for a path: "%" doubled.
    static std::string OutputArgument(const std::string& path)
    {
        std::string arg = "-sOutputFile=";
        for (char c : path) {
            arg += c;
            if (c == '%')
                arg += '%';
        }
        return arg;
    }
};

}  // namespace qorpdf
