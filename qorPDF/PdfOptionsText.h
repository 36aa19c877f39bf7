// PdfOptionsText.h (qorPDF)
// The options text of a renderer, and the colour options the renderer takes back from it.

#pragma once

#include "PdfRenderParams.h"

#include <string>

namespace qorpdf {

// Source spaces the options name: RGB, CMYK, Gray (parameter slots 0, 1, 2).
struct PdfSourceOptions
{
    std::string inputProfile;
    int intent = 0;             // 0 relative, 1 absolute, 2 perceptual, 3 saturation
    bool blackPoint = false;
};

struct PdfColorOptions
{
    PdfSourceOptions space[kKinds][3];
};

class PdfOptionsText
{
public:
    // One "key=value\n" line per option, shading first, then colour per kind, then the fixed
    // lines.
    static std::string Build(const PdfRenderParams& params);

    // The colour keys of the text (later lines win); every other key is ignored.
    static void Read(const std::string& text, PdfColorOptions& options);
};

}  // namespace qorpdf
