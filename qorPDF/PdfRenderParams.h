// PdfRenderParams.h (qorPDF)
// The render parameters of one renderer, as the settings text sets them.

#pragma once

#include "qorPDF.h"

#include <cstdint>
#include <string>

namespace qorpdf {

enum Model { kModelRGB = 0, kModelCMYK = 1, kModelMC = 2, kModelLab = 3, kModelGray = 4 };

// Object kinds: Image, Fill, Stroke, Text; source spaces: RGB, CMYK, gray, unused, Lab.
const int kKinds = 4;
const int kSpaces = 5;

struct PdfRenderParams
{
    int32_t model = kModelRGB;
    int32_t bitsPerComponent = 8;
    int32_t components = 3;
    bool extraChannel = true;
    bool overprint = false;
    double resolution = 72.0;
    int32_t shadingPPI[8] = {};             // general, then types 1 to 7
    double shadingConvergence[8] = {};      // general, then types 2 to 7 at their index
    bool antialiasing = false;
    int32_t granularity = 64;
    std::string etcPath;
    std::string iniFile;
    qorPDF_ColorCallback callback = nullptr;
    void* callbackUser = nullptr;
    std::string outputProfile;
    std::string kindOutputProfile[kKinds];
    std::string inputProfile[kKinds][kSpaces];
    int32_t intent[kKinds][kSpaces] = {};   // 0 relative, 1 absolute, 2 perceptual, 3 saturation
    bool blackPoint[kKinds][kSpaces] = {};
    bool blockEmbedded[kKinds][kSpaces] = {};
    bool sourceSpaces = false;              // an ICC node names how a source space converts
    int64_t maxBandMemory = 0x6000000;
    bool verticalBands = false;
    std::string spotText;                   // the "SpotColor" texts joined with "|"
    int32_t spotCount = 0;
    int32_t psTimeLimit = 300;              // seconds a PostScript conversion may take
    int32_t psMemoryLimit = 2048;           // MiB of address space it may use
    int32_t psFileLimit = 4096;             // MiB it may write in all
};

// Colour channels of the output, the extra channel left out.
inline int colourChannels(const PdfRenderParams& p)
{
    return p.components - (p.extraChannel ? 1 : 0);
}

}  // namespace qorpdf
