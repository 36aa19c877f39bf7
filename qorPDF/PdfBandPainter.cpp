// PdfBandPainter.cpp (qorPDF)

#include "PdfBandPainter.h"

#include "PdfOptionsText.h"
#include "PdfPixels.h"
#include "PdfPsConverter.h"
#include "PdfSettingsReader.h"
#include "PdfSpotList.h"
#include "qorutilities.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace qorpdf {

namespace {

const int64_t kMaxIniFile = 1 << 20;
const int64_t kMaxProfileFile = int64_t(256) << 20;
// The object kind whose options colour a band: bands mix kinds, fills are the most common.
const int kBandKind = 1;
const char* const kDefaultInput[3] = {"@sRGB", "@EuroscaleCoated", "@GRAY"};
// Pixels packed per step, and the alignment of pixels drawn into the band buffer.
const size_t kChunk = size_t(1) << 16;
const size_t kAlign = 16;

int spaceChannels(int space)
{
    return space == kSpaceGray ? 1 : space == kSpaceRGB ? 3 : 4;
}

int spaceSlot(int space)
{
    return space == kSpaceRGB ? 0 : space == kSpaceCMYK ? 1 : 2;
}

struct ModelRow { int model; int space; int format; };
// Device space drawn and module format written per output model.
const ModelRow kModels[] = {
    {kModelRGB, kSpaceRGB, 8},   {kModelCMYK, kSpaceCMYK, 11}, {kModelMC, kSpaceCMYK, 11},
    {kModelLab, kSpaceRGB, 26},  {kModelGray, kSpaceGray, 2},
};

// Pixels per point: the page is sized with the resolution rounded up.
double zoomOf(const PdfRenderParams& p)
{
    return std::ceil(p.resolution) / 72.0;
}

const ModelRow& modelRow(int model)
{
    for (const ModelRow& r : kModels)
        if (r.model == model)
            return r;
    return kModels[0];
}

}  // namespace

PdfBandPainter::~PdfBandPainter()
{
    mPage.reset();
    mStage.reset();
    mPlugin.reset();
}

int PdfBandPainter::Prepare(const PdfPageJob& job)
{
    mJob = job;
    const PdfRenderParams& p = mJob.params;
    // Options: the generated text, then the settings file's lines, read through one whitelist.
    std::string options = PdfOptionsText::Build(p);
    std::string ini;
    if (!p.iniFile.empty() &&
        PdfSettingsReader::ReadSmallFile(qorUT_Path_CStr(p.iniFile.c_str()), kMaxIniFile, ini))
        options += ini;
    PdfOptionsText::Read(options, mColourOptions);
    const PdfColorOptions& colour = mColourOptions;
    for (int s = 0; s < 3; ++s) {
        mInputProfile[s] = colour.space[kBandKind][s].inputProfile;
        mIntent[s] = colour.space[kBandKind][s].intent;
        mBlackPoint[s] = colour.space[kBandKind][s].blackPoint;
    }
    if (_colourSetUp() != 0)
        return -1;

    if (mJob.kind == kKindNone)
        return -1;
    std::string pdfPath = mJob.path;
    if (mJob.kind == kKindPostScript) {
        pdfPath = PdfPsConverter::Convert(mJob.path, mJob.hasBox ? mJob.box : nullptr,
                                          {p.psTimeLimit, p.psMemoryLimit, p.psFileLimit});
        if (pdfPath.empty())
            return -1;
    }
    if (_openPage(pdfPath) != 0)
        return -1;
    _choosePlan();
    return 0;
}

// With a callback: the output description again, then the plug-in.
int PdfBandPainter::_colourSetUp()
{
    PdfRenderParams& p = mJob.params;
    if (!p.callback)
        return 0;
    int32_t model = p.model, components = p.components;
    PdfColorPlugin::DescribeOutput(p.callback, p.callbackUser, p.extraChannel, model,
                                   components);
    // The band buffer was sized at creation: an answer that changes it cannot be drawn.
    if (components != p.components)
        return -1;
    p.model = model;
    mPlugin = PdfColorPlugin::New(p.callback, p.callbackUser);
    if (mPlugin && mPlugin->OutputChannels() != colourChannels(p))
        return -1;
    return 0;
}

// Spots from the settings, then the plug-in's answers, need the page's names: the page is
// opened once to learn them and again with the spots painted.
int PdfBandPainter::_openPage(const std::string& pdfPath)
{
    const PdfRenderParams& p = mJob.params;
    mPage.reset(new PdfKitPage);
    mPage->SetOverprint(p.overprint);
    if (mPage->Open(pdfPath, mJob.page, {}) != 0)
        return -1;
    std::vector<PdfSpotPaint> paints;
    const int colours = colourChannels(p);
    const int space = modelRow(p.model).space;
    for (const PdfSpot& s : PdfSpotList::Parse(p.spotText, p.spotCount, colours)) {
        PdfSpotPaint paint;
        paint.name = s.name;
        paint.channels = spaceChannels(space);
        paint.space = space;
        paint.table.assign(s.values.begin(), s.values.end());
        paint.table.resize(size_t(paint.channels), 0.f);
        paints.push_back(paint);
    }
    if (mPlugin)
        for (const PdfSpotPaint& paint : mPlugin->Spots(mPage->SpotNames()))
            paints.push_back(paint);
    if (paints.empty())
        return 0;
    // The plug-in's answer comes last and wins.
    std::vector<PdfSpotPaint> unique;
    for (auto it = paints.rbegin(); it != paints.rend(); ++it) {
        bool seen = false;
        for (const PdfSpotPaint& u : unique)
            seen = seen || u.name == it->name;
        if (!seen)
            unique.push_back(*it);
    }
    mPage.reset(new PdfKitPage);
    mPage->SetOverprint(mJob.params.overprint);
    return mPage->Open(pdfPath, mJob.page, unique);
}

std::string PdfBandPainter::_inputProfile(int space) const
{
    const int slot = spaceSlot(space);
    std::string bytes;
    if (!mInputProfile[slot].empty() &&
        PdfSettingsReader::ReadSmallFile(mInputProfile[slot], kMaxProfileFile, bytes))
        return bytes;
    if (!mPage->OutputIntent().empty() &&
        mPage->OutputIntentChannels() == spaceChannels(space))
        return mPage->OutputIntent();
    return std::string();
}

void PdfBandPainter::_choosePlan()
{
    const PdfRenderParams& p = mJob.params;
    const ModelRow& row = modelRow(p.model);
    const int source = mPage->UsesCmyk() ? kSpaceCMYK : kSpaceRGB;
    if (mPlugin) {
        mDrawSpace = source;
        mSourceProfile = _inputProfile(source);
        if (mSourceProfile.empty())
            mSourceProfile = PdfCmmStage::AliasBytes(kDefaultInput[spaceSlot(source)]);
        return;
    }
    mDrawSpace = row.space;
    if (p.model == kModelCMYK) {
        _pageColours();
        return;
    }
    std::string output;
    const bool lab = p.model == kModelLab;
    if (!lab && !(!p.outputProfile.empty() &&
                  PdfSettingsReader::ReadSmallFile(p.outputProfile, kMaxProfileFile, output)))
        return;
    const int slot = spaceSlot(source);
    mStage = PdfCmmStage::New(source, _inputProfile(source), kDefaultInput[slot], output,
                              lab ? "@CIELAB" : "", row.format, mIntent[slot],
                              mBlackPoint[slot]);
    if (mStage)
        mDrawSpace = source;
    else if (lab)
        std::printf("Unable to load a profile for color model %d; this could be a bad thing.\n",
                    12);
}

// With an output profile, or settings that say how source spaces convert, a CMYK page takes
// each colour as a picture of its own space: through the input profiles of its object kind into
// the output profile, else by the colour module's formulas with CMYK kept. Otherwise the page is
// the interpreter's own CMYK drawing.
void PdfBandPainter::_pageColours()
{
    const PdfRenderParams& p = mJob.params;
    std::string output;
    if (!p.outputProfile.empty() &&
        !PdfSettingsReader::ReadSmallFile(p.outputProfile, kMaxProfileFile, output))
        output.clear();
    if (output.empty() && !p.sourceSpaces)
        return;
    PdfPageColours::Source sources[kKinds][3];
    for (int k = 0; k < kKinds; ++k)
        for (int s = 0; s < 3; ++s) {
            const PdfSourceOptions& o = mColourOptions.space[k][s];
            PdfPageColours::Source& source = sources[k][s];
            if (!o.inputProfile.empty())
                PdfSettingsReader::ReadSmallFile(o.inputProfile, kMaxProfileFile, source.bytes);
            source.alias = kDefaultInput[s];
            source.intent = o.intent;
            source.blackPoint = o.blackPoint;
        }
    auto colours = std::make_unique<PdfPageColours>(output, sources);
    colours->SetPainted(mPage->PaintedSpots());
    mPage->SetColours(std::move(colours));
}

int PdfBandPainter::Draw(uint8_t* buffer, size_t size, int x0, int y0, int x1, int y1)
{
    const PdfRenderParams& p = mJob.params;
    const int w = x1 - x0, h = y1 - y0;
    if (!mPage || w <= 0 || h <= 0 || (p.bitsPerComponent != 8 && p.bitsPerComponent != 16))
        return -1;
    const size_t need = size_t(w) * size_t(h) * size_t(p.components) *
                        size_t(p.bitsPerComponent / 8);
    if (size < need)
        return -1;
    const bool direct = !mPlugin && !mStage && p.bitsPerComponent == 8 &&
                        colourChannels(p) == spaceChannels(mDrawSpace);
    // Spot planes when every separation of the page has one; else all is composited to CMYK.
    if (p.model == kModelMC && !mPlugin && !mStage && colourChannels(p) > 4 &&
        mPage->SeparationCount() <= colourChannels(p) - 4)
        return _drawSpots(buffer, x0, y0, w, h);
    return direct ? _drawDirect(buffer, x0, y0, w, h) : _drawConverted(buffer, x0, y0, w, h);
}

// Multichannel: CMYK, then the page's separations as planes of their own, then coverage.
int PdfBandPainter::_drawSpots(uint8_t* buffer, int x0, int y0, int w, int h)
{
    const PdfRenderParams& p = mJob.params;
    const int colours = colourChannels(p);
    const size_t count = size_t(w) * size_t(h);
    uint8_t* drawn = _drawTarget(buffer, count, colours);
    if (!drawn || mPage->DrawSpots(colours - 4, zoomOf(p), x0, y0, w, h, drawn,
                                   p.antialiasing) != 0)
        return -1;
    return _pack(drawn, count, colours, false, buffer);
}

// Straight into the band buffer; coverage laid over white in place.
int PdfBandPainter::_drawDirect(uint8_t* buffer, int x0, int y0, int w, int h)
{
    const PdfRenderParams& p = mJob.params;
    if (mPage->Draw(mDrawSpace, p.extraChannel, zoomOf(p), x0, y0, w, h, buffer,
                    p.antialiasing) != 0)
        return -1;
    if (p.extraChannel)
        PdfPixels::OverWhite(buffer, size_t(w) * size_t(h), spaceChannels(mDrawSpace),
                             mDrawSpace == kSpaceCMYK);
    return 0;
}

// Drawn with coverage, laid over white, converted, then packed into the band buffer.
int PdfBandPainter::_drawConverted(uint8_t* buffer, int x0, int y0, int w, int h)
{
    const PdfRenderParams& p = mJob.params;
    const int n = spaceChannels(mDrawSpace);
    const size_t count = size_t(w) * size_t(h);
    uint8_t* drawn = _drawTarget(buffer, count, n);
    if (!drawn || mPage->Draw(mDrawSpace, true, zoomOf(p), x0, y0, w, h, drawn,
                              p.antialiasing) != 0)
        return -1;
    return mPlugin ? _packThroughPlugin(drawn, count, n, buffer) : _pack(drawn, count, n, true,
                                                                         buffer);
}

// Drawn pixels (colours + coverage) go at the end of the band buffer when they fit: packing
// runs front to back and never writes past the drawn pixels it has still to read. Otherwise
// they go into scratch pixels.
uint8_t* PdfBandPainter::_drawTarget(uint8_t* buffer, size_t count, int colours)
{
    const PdfRenderParams& p = mJob.params;
    const size_t drawnBytes = count * size_t(colours + 1);
    const size_t bandBytes = count * size_t(p.components) * size_t(p.bitsPerComponent / 8);
    if (drawnBytes <= bandBytes) {
        mScratch = std::vector<uint8_t>();
        return buffer + (bandBytes - drawnBytes) / kAlign * kAlign;
    }
    mScratch.resize(drawnBytes);
    return mScratch.data();
}

// Chunk by chunk: coverage over white (when asked), split, converted by the colour stage, and
// packed at the band's channels and bits. The last chunk takes a short remainder whole, so that
// an aligned drawn start still lies ahead of every write.
int PdfBandPainter::_pack(uint8_t* drawn, size_t count, int n, bool overWhite, uint8_t* buffer)
{
    const PdfRenderParams& p = mJob.params;
    const size_t outPixel = size_t(p.components) * size_t(p.bitsPerComponent / 8);
    const int colours = mStage ? _stageChannels() : n;
    const size_t most = std::min(count, kChunk + kAlign);
    mColour.resize(most * size_t(n));
    mAlpha.resize(most);
    if (mStage)
        mConverted.resize(most * size_t(colours));
    for (size_t at = 0; at < count;) {
        size_t run = std::min(kChunk, count - at);
        if (count - at - run < kAlign)
            run = count - at;
        uint8_t* src = drawn + at * size_t(n + 1);
        if (overWhite)
            PdfPixels::OverWhite(src, run, n, mDrawSpace == kSpaceCMYK);
        PdfPixels::Split(src, run, n, true, mColour.data(), mAlpha.data());
        const uint8_t* colour = mColour.data();
        if (mStage) {
            if (mStage->Convert(mColour.data(), mConverted.data(), long(run)) != 0)
                return -1;
            colour = mConverted.data();
        }
        PdfPixels::Join(colour, colours, p.extraChannel ? mAlpha.data() : nullptr, run,
                        p.components, p.bitsPerComponent, buffer + at * outPixel);
        at += run;
    }
    return 0;
}

// The plug-in converts a band's colour in one request: colour and coverage are split first,
// chunk by chunk, then converted whole and packed.
int PdfBandPainter::_packThroughPlugin(uint8_t* drawn, size_t count, int n, uint8_t* buffer)
{
    const PdfRenderParams& p = mJob.params;
    mColour.resize(count * size_t(n));
    mAlpha.resize(count);
    for (size_t at = 0; at < count; at += kChunk) {
        const size_t run = std::min(kChunk, count - at);
        uint8_t* src = drawn + at * size_t(n + 1);
        PdfPixels::OverWhite(src, run, n, mDrawSpace == kSpaceCMYK);
        PdfPixels::Split(src, run, n, true, mColour.data() + at * size_t(n),
                         mAlpha.data() + at);
    }
    const int colours = mPlugin->OutputChannels();
    mConverted.resize(count * size_t(colours));
    const size_t most = INT32_MAX / 64;
    for (size_t at = 0; at < count; at += most) {
        const size_t run = std::min(most, count - at);
        if (mPlugin->Convert(mDrawSpace, 8, mSourceProfile, mColour.data() + at * size_t(n),
                             mConverted.data() + at * size_t(colours), int32_t(run)) != 0)
            return -1;
    }
    PdfPixels::Join(mConverted.data(), colours, p.extraChannel ? mAlpha.data() : nullptr, count,
                    p.components, p.bitsPerComponent, buffer);
    return 0;
}

int PdfBandPainter::_stageChannels() const
{
    const int model = mJob.params.model;
    return model == kModelGray ? 1 : model == kModelRGB || model == kModelLab ? 3 : 4;
}

}  // namespace qorpdf
