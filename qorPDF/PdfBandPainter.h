// PdfBandPainter.h (qorPDF)
// What a worker draws with: the page, the colour plan and the scratch pixels, prepared on the
// first band and used for every later one.

#pragma once

#include "PdfColorPlugin.h"
#include "PdfCmmStage.h"
#include "PdfFileKind.h"
#include "PdfKit.h"
#include "PdfOptionsText.h"
#include "PdfRenderParams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorpdf {

// What a painter needs of its renderer, copied at the first band.
struct PdfPageJob
{
    std::string path;
    FileKind kind = kKindNone;
    bool hasBox = false;        // PostScript with "%%BoundingBox:" (converted cropped)
    double box[4] = {0, 0, 0, 0};
    int page = 0;
    PdfRenderParams params;
    int pageWidth = 0;
    int pageHeight = 0;
};

class PdfBandPainter
{
public:
    PdfBandPainter() = default;
    ~PdfBandPainter();

    // The first-band steps: options, colour set-up, spots, the page. 0 or -1.
    int Prepare(const PdfPageJob& job);
    // Draws the band [x0, x1) x [y0, y1) into buffer, packed at the renderer's channels and
    // bits. 0 or -1.
    int Draw(uint8_t* buffer, size_t size, int x0, int y0, int x1, int y1);

private:
    int _colourSetUp();
    int _openPage(const std::string& pdfPath);
    void _choosePlan();
    void _pageColours();
    std::string _inputProfile(int space) const;
    int _drawDirect(uint8_t* buffer, int x0, int y0, int w, int h);
    int _drawConverted(uint8_t* buffer, int x0, int y0, int w, int h);
    int _drawSpots(uint8_t* buffer, int x0, int y0, int w, int h);
    uint8_t* _drawTarget(uint8_t* buffer, size_t count, int colours);
    int _pack(uint8_t* drawn, size_t count, int n, bool overWhite, uint8_t* buffer);
    int _packThroughPlugin(uint8_t* drawn, size_t count, int n, uint8_t* buffer);
    int _stageChannels() const;

    PdfPageJob mJob;
    std::unique_ptr<PdfKitPage> mPage;
    std::unique_ptr<PdfColorPlugin> mPlugin;
    std::unique_ptr<PdfCmmStage> mStage;
    PdfColorOptions mColourOptions;     // the options' colour keys per kind and source space
    std::string mInputProfile[3];       // options' input profile per source space
    int mIntent[3] = {};
    bool mBlackPoint[3] = {};
    int mDrawSpace = kSpaceRGB;
    std::string mSourceProfile;         // the bytes a 101 request carries
    // Drawn pixels that do not fit the band buffer, and the packing step's pixels.
    std::vector<uint8_t> mScratch, mColour, mAlpha, mConverted;
};

}  // namespace qorpdf
