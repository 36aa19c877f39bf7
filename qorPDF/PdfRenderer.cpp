// PdfRenderer.cpp (qorPDF)

#include "PdfRenderer.h"

#include "PdfBandWorker.h"
#include "PdfColorPlugin.h"
#include "PdfKit.h"
#include "PdfPixels.h"
#include "PdfPsConverter.h"
#include "PdfSettingsReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

namespace qorpdf {

namespace {

const int64_t kDefaultBandMemory = 0x4000000;
const int64_t kProbeStep = 0x200000;
const int64_t kMaxProfileFile = int64_t(256) << 20;
const int kBandRows = 64;
// The interpreter's coordinates end here: a page is at most this many pixels along each side.
const double kMaxPageSide = 16777216.0;
const int64_t kBandsInUse = int64_t(4) << 20;

double roundHalfAway(double v)
{
    return v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
}

// The band memory that can be allocated, in 2 MiB steps down; 0 when none.
int64_t probeBandMemory(int64_t size)
{
    if (size <= 0)
        size = kDefaultBandMemory;
    while (size > 0) {
        void* block = std::malloc(size_t(size));
        if (block) {
            std::free(block);
            return size;
        }
        size -= kProbeStep;
    }
    return 0;
}

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Page pixels: the box in points at the resolution rounded up; false, with the reason, for a
// page larger than the interpreter draws.
bool pagePixels(const PdfPageJob& job, const double box[4], double resolution, int& width,
                int& height, std::string& why)
{
    const double dpi = std::ceil(resolution);
    const double w = roundHalfAway((box[2] - box[0]) / 72.0 * dpi);
    const double h = roundHalfAway((box[3] - box[1]) / 72.0 * dpi);
    if (!(w >= 0 && w <= kMaxPageSide && h >= 0 && h <= kMaxPageSide)) {
        char text[200];
        std::snprintf(text, sizeof text, "page %d at %g dpi would be %.0f x %.0f pixels; a page "
                      "is drawn at most %.0f pixels wide and high", job.page + 1, resolution, w,
                      h, kMaxPageSide);
        why = text;
        return false;
    }
    width = int(w);
    height = int(h);
    return true;
}

// False, with the reason, when the document (the PDF itself, or the one a PostScript file
// converted into) has pages and none at the index asked for. A document that does not open is
// left to the page's own load.
std::string noPageText(int page, int count)
{
    char text[160];
    if (count == 1)
        std::snprintf(text, sizeof text, "the page at index %d does not exist: the document "
                      "has 1 page (index 0)", page);
    else
        std::snprintf(text, sizeof text, "the page at index %d does not exist: the document "
                      "has %d pages (indexes 0 to %d)", page, count, count - 1);
    return text;
}

bool pageExists(const std::string& document, int page, std::string& why)
{
    const int count = PdfKit::PageCount(document);
    if (count < 1 || (page >= 0 && page < count))
        return true;
    why = noPageText(page, count);
    return false;
}

// Why a page with no area is not drawn: its box, from the PostScript "%%BoundingBox" when the
// file gave one.
std::string emptyBoxText(const double box[4], bool boundingBox)
{
    char text[200];
    std::snprintf(text, sizeof text, "the page box is empty: %s%g %g %g %g",
                  boundingBox ? "%%BoundingBox: " : "", box[0], box[1], box[2], box[3]);
    return text;
}

}  // namespace

int64_t PdfRenderer::RowSize(int64_t pixels, int64_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: return (pixels + 7) / 8;
    case 2: return (pixels + 3) / 4;
    case 4: return (pixels + 1) / 2;
    default: return pixels * (bitsPerPixel / 8);
    }
}

std::string PdfRenderer::PathText(const char* path)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
    if (!(p[0] == 0xFF && p[1] == 0xFE))
        return std::string(path);
    std::string out;
    // Units after the mark, up to the terminating zero unit.
    for (size_t i = 2; i < 2 + 2 * 4096; i += 2) {
        uint32_t c = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00) {
            const uint32_t low = uint32_t(p[i + 2]) | uint32_t(p[i + 3]) << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            else
                c = 0xFFFD;
        }
        else if (c >= 0xDC00 && c < 0xE000)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

int PdfRenderer::BoundingBox(const std::string& path, double box[4], int page)
{
    const FileKind kind = PdfFileKind::OfFile(path);
    if (kind == kKindPdf) {
        const int found = PdfKit::PageBox(path, page, box);
        if (found != 0)
            return found;
    }
    float floats[4] = {0, 0, 595, 842};
    if (kind == kKindPostScript) {
        const PdfDscInfo info = PdfFileKind::ScanDscFile(path);
        if (info.hasBox)
            for (int i = 0; i < 4; ++i)
                floats[i] = float(info.box[i]);
    }
    for (int i = 0; i < 4; ++i)
        box[i] = floats[i];
    return 0;
}

std::unique_ptr<PdfRenderer> PdfRenderer::New(const std::string& path, const char* settings,
                                              int page, std::string* why)
{
    std::string reason;
    std::string& failure = why ? *why : reason;
    failure.clear();
    std::unique_ptr<PdfRenderer> r(new PdfRenderer);
    PdfPageJob& job = r->mJob;
    job.path = path;
    job.page = page;
    job.kind = PdfFileKind::OfFile(path);
    // A page past the document's last is said before anything else is asked of it.
    if (job.kind == kKindPdf && !pageExists(path, page, failure))
        return nullptr;
    // The interpreter reads a DOS-EPS file's PostScript where its header says; what lies
    // elsewhere draws nothing, or part of the section.
    if (job.kind == kKindPostScript) {
        failure = PdfFileKind::DosEpsDamage(path);
        if (!failure.empty())
            return nullptr;
    }
    const int boxFound = BoundingBox(path, r->mBox, page);
    if (boxFound < 0) {
        failure = PdfKit::kLockedText;
        return nullptr;
    }
    if (boxFound == 0 && job.kind == kKindPostScript)
        job.hasBox = PdfFileKind::ScanDscFile(path).hasBox;
    if (!(r->mBox[2] - r->mBox[0] > 0) || !(r->mBox[3] - r->mBox[1] > 0)) {
        failure = emptyBoxText(r->mBox, job.kind == kKindPostScript && job.hasBox);
        return nullptr;
    }
    std::copy(r->mBox, r->mBox + 4, job.box);

    PdfRenderParams& p = job.params;
    if (!settings)
        p.components = 4;
    else
        PdfSettingsReader::Apply(settings, p);
    // PostScript with a box is converted when its pixels are first asked for (_ready), not
    // here: a caller that reads only the page's size never waits for the interpreter.
    r->mReady = job.kind != kKindPostScript;
    // Without a box the page is as large as the page device the source sets, which only the
    // conversion tells. A source that does not convert keeps A4 and fails at its first pixels.
    if (job.kind == kKindPostScript && !job.hasBox && r->_ready()) {
        double converted[4];
        if (PdfKit::PageBox(r->mConverted, std::max(0, page), converted) == 1 &&
            converted[2] - converted[0] > 0 && converted[3] - converted[1] > 0) {
            std::copy(converted, converted + 4, r->mBox);
            std::copy(converted, converted + 4, job.box);
        }
    }
    p.maxBandMemory = probeBandMemory(p.maxBandMemory);
    if (p.maxBandMemory <= 0)
        return nullptr;
    if (p.callback) {
        PdfColorPlugin::DescribeOutput(p.callback, p.callbackUser, p.extraChannel, p.model,
                                       p.components);
        p.callback(104, nullptr, p.callbackUser);
    }
    if (!pagePixels(job, r->mBox, p.resolution, job.pageWidth, job.pageHeight, failure))
        return nullptr;
    // Rows must be addressable at the widest sample size.
    if (RowSize(job.pageWidth, int64_t(p.components) * 16) > INT32_MAX ||
        RowSize(job.pageHeight, int64_t(p.components) * 16) > INT32_MAX)
        return nullptr;
    return r;
}

namespace {

// The renderers holding bands or a page, the one read last first.
struct Holding
{
    std::mutex lock;
    std::list<PdfRenderer*> renderers;
};

Holding& holding_g()
{
    static Holding holding;
    return holding;
}

}  // namespace

PdfRenderer::~PdfRenderer()
{
    {
        Holding& h = holding_g();
        std::lock_guard<std::mutex> guard(h.lock);
        h.renderers.remove(this);
    }
    mWorker.reset();
    for (Band& b : mBands)
        std::free(b.data);
}

int64_t PdfRenderer::RowBytes() const
{
    const PdfRenderParams& p = mJob.params;
    return RowSize(mJob.pageWidth, int64_t(p.components) * p.bitsPerComponent);
}

// Bands run along rows (or columns, for vertical bands) of the page. A page that the budget
// holds is one band. Otherwise the budget holds two bands, so that a strip read out of turn
// next to the band in use finds the one before it; a band is as long as the budget allows
// while reading stays near the bands held, and 64 lines long after a jump, and lies on a grid
// of its length unless the request crosses a grid line. A band never runs past the page.
bool PdfRenderer::_chooseBand(int x, int y, int width, int height, Band& band) const
{
    const PdfRenderParams& p = mJob.params;
    const int64_t bpp = int64_t(p.components) * p.bitsPerComponent;
    const bool vertical = p.verticalBands;
    const int length = vertical ? mJob.pageWidth : mJob.pageHeight;
    const int across = vertical ? mJob.pageHeight : mJob.pageWidth;
    const int at = vertical ? x : y, size = vertical ? width : height;
    // The budget bounds the bands; bands larger than the processor's caches only cost more,
    // so two bands together take at most kBandsInUse.
    const int64_t rowBytes = std::max<int64_t>(1, RowSize(across, bpp));
    int64_t n = std::min<int64_t>(p.maxBandMemory, kBandsInUse) / rowBytes;
    n = std::max<int64_t>(kBandRows, n - n % kBandRows);
    int64_t most = p.maxBandMemory / rowBytes;
    most = std::max<int64_t>(kBandRows, most - most % kBandRows);
    int start = 0, run = length;
    if (n < length) {
        const int64_t half = (n / 2) - (n / 2) % kBandRows;
        const int64_t one = half >= kBandRows ? half : n;
        bool near = true;
        for (const Band& b : mBands) {
            if (!b.data || b.length <= 0)
                continue;
            near = int64_t(at) + size >= int64_t(b.start) - one &&
                   int64_t(at) <= int64_t(b.start) + b.length + one;
            if (near)
                break;
        }
        int64_t len = near ? one : kBandRows;
        if (size > most && !vertical)
            return false;
        if (size > len)
            len = size <= most ? std::max<int64_t>(size, n) : size;
        int64_t first = at - at % len;
        if (first + len < int64_t(at) + size)
            first = at;
        first = std::max<int64_t>(0, std::min<int64_t>(first, int64_t(length) - len));
        start = int(first);
        run = int(std::min<int64_t>(len, length));
    }
    band.start = start;
    band.length = run;
    if (vertical) {
        band.x = start;
        band.w = std::max(run, width);
        band.y = 0;
        band.h = mJob.pageHeight;
        return true;
    }
    band.x = 0;
    band.w = mJob.pageWidth;
    band.y = start;
    band.h = run;
    return height <= run;
}

int PdfRenderer::_newBand(Band& chosen)
{
    const PdfRenderParams& p = mJob.params;
    // The band read longest ago makes room; a band of the whole budget takes both places.
    Band* slot = mBands[0].last <= mBands[1].last ? &mBands[0] : &mBands[1];
    const int64_t rowBytes = RowSize(chosen.w, int64_t(p.components) * 8);
    const int64_t size = rowBytes * int64_t(chosen.h);
    if (size <= 0 || uint64_t(size) > SIZE_MAX)
        return -1;
    for (Band& b : mBands)
        if (&b != slot && b.data && uint64_t(size) + b.size > uint64_t(_budget())) {
            std::free(b.data);
            b = Band();
        }
    if (slot->data && slot->size < size_t(size)) {
        std::free(slot->data);
        slot->data = nullptr;
    }
    if (!slot->data) {
        slot->data = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (!slot->data) {
            *slot = Band();
            return -1;
        }
        slot->size = size_t(size);
    }
    slot->x = chosen.x;
    slot->y = chosen.y;
    slot->w = chosen.w;
    slot->h = chosen.h;
    slot->start = p.verticalBands ? chosen.x : chosen.y;
    slot->length = p.verticalBands ? chosen.w : chosen.h;
    slot->rowBytes = rowBytes;
    slot->last = ++mReads;
    if (!mWorker) {
        PdfPageJob job = mJob;
        job.params.bitsPerComponent = 8;
        mWorker = PdfBandWorker::Start(job);
    }
    if (!mWorker) {
        slot->w = slot->h = slot->length = 0;
        return -1;
    }
    const int result = mWorker->Render(slot->data, slot->size, chosen.x, chosen.y,
                                       chosen.x + chosen.w, chosen.y + chosen.h);
    if (result != 0)
        slot->w = slot->h = slot->length = 0;      // nothing valid is held
    return result;
}

// The memory two bands may hold together: the budget, or one band when that is more.
int64_t PdfRenderer::_budget() const
{
    return mJob.params.maxBandMemory;
}

bool PdfRenderer::_ready()
{
    if (!mReady && mFailure.empty()) {
        // The bands draw from the same conversion, which is not run again.
        const PdfRenderParams& p = mJob.params;
        std::string lost;
        const std::string converted = PdfPsConverter::Convert(
            mJob.path, mJob.hasBox ? mJob.box : nullptr,
            {p.psTimeLimit, p.psMemoryLimit, p.psFileLimit}, &mFailure, &lost);
        mConverted = converted;
        if (!converted.empty() && pageExists(converted, mJob.page, mFailure))
            mReady = true;
        else if (!converted.empty() && !lost.empty() && mJob.page >= 0) {
            // A page past those converted before the source failed was lost to that failure,
            // unless it lies past the pages the document says it has ("%%Pages:"): such a
            // page never was, as in a file that converts whole.
            const PdfDscInfo dsc = PdfFileKind::ScanDscFile(mJob.path);
            const int count = std::max(dsc.hasPages ? dsc.pages : 0,
                                       PdfKit::PageCount(converted));
            if (dsc.hasPages && mJob.page >= count)
                mFailure = noPageText(mJob.page, count);
            else
                mFailure =
                    "page " + std::to_string(mJob.page + 1) + " was not converted: " + lost;
        }
        else if (mFailure.empty())
            mFailure = "the PostScript conversion failed";
    }
    return mReady;
}

size_t PdfRenderer::HoldingCount()
{
    Holding& h = holding_g();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.renderers.size();
}

int PdfRenderer::GetRect(int x, int y, int width, int height, void* dst)
{
    int result;
    {
        std::lock_guard<std::mutex> use(mUse);
        result = _getRect(x, y, width, height, dst);
    }
    _noteRead();
    return result;
}

// A renderer busy reading keeps its bands; the next read elsewhere lets them go.
void PdfRenderer::_noteRead()
{
    Holding& h = holding_g();
    std::lock_guard<std::mutex> guard(h.lock);
    h.renderers.remove(this);
    h.renderers.push_front(this);
    size_t kept = 0;
    for (auto it = h.renderers.begin(); it != h.renderers.end();) {
        PdfRenderer* r = *it;
        if (++kept <= kKeptRenderers || !r->mUse.try_lock()) {
            ++it;
            continue;
        }
        r->_letGo();
        r->mUse.unlock();
        it = h.renderers.erase(it);
    }
}

void PdfRenderer::_letGo()
{
    mWorker.reset();
    for (Band& b : mBands) {
        std::free(b.data);
        b = Band();
    }
}

int PdfRenderer::_getRect(int x, int y, int width, int height, void* dst)
{
    const PdfRenderParams& p = mJob.params;
    if (!dst || (p.bitsPerComponent != 8 && p.bitsPerComponent != 16))
        return -1;
    if (!_ready())
        return -1;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
        int64_t(x) + width > mJob.pageWidth || int64_t(y) + height > mJob.pageHeight)
        return -1;
    Band* band = nullptr;
    for (Band& b : mBands)
        if (b.data && b.w > 0 && b.x <= x && int64_t(b.x) + b.w >= int64_t(x) + width &&
            b.y <= y && int64_t(b.y) + b.h >= int64_t(y) + height)
            band = &b;
    if (band)
        band->last = ++mReads;
    else {
        Band chosen;
        if (!_chooseBand(x, y, width, height, chosen))
            return -1;
        const int result = _newBand(chosen);
        // A page that does not load fails every band: its reason is the renderer's.
        if (result != 0 && mFailure.empty())
            mFailure = PdfKit::PageFailure(mJob.kind == kKindPostScript ? mConverted : mJob.path,
                                           std::max(0, mJob.page));
        if (result != 0)
            return result;
        band = mBands[0].last > mBands[1].last ? &mBands[0] : &mBands[1];
    }
    const size_t bandPixel = size_t(p.components);
    const size_t samples = size_t(width) * bandPixel;
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int r = 0; r < height; ++r) {
        const uint8_t* src = band->data + size_t(y - band->y + r) * size_t(band->rowBytes) +
                             size_t(x - band->x) * bandPixel;
        if (p.bitsPerComponent == 16)
            PdfPixels::Widen(src, samples, reinterpret_cast<uint16_t*>(out) + size_t(r) * samples);
        else
            std::memcpy(out + size_t(r) * samples, src, samples);
    }
    return 0;
}

bool PdfRenderer::HeldBand(int y, int& top, int& rows) const
{
    const Band* held = nullptr;
    for (const Band& b : mBands)
        if (b.data && b.h > 0 && b.y <= y && y < b.y + b.h && (!held || b.last > held->last))
            held = &b;
    if (!held)
        return false;
    top = held->y;
    rows = held->h;
    return true;
}

long PdfRenderer::OutputProfile(void** profile) const
{
    if (profile)
        *profile = nullptr;
    std::string bytes;
    if (!PdfSettingsReader::ReadSmallFile(mJob.params.outputProfile, kMaxProfileFile, bytes) ||
        bytes.empty())
        return 0;
    if (profile) {
        void* block = std::malloc(bytes.size());
        if (!block)
            return 0;
        std::memcpy(block, bytes.data(), bytes.size());
        *profile = block;
    }
    return long(bytes.size());
}

int PdfRenderer::Colorants(qorPDF_COLORANT* list)
{
    if (!mColorantsMade) {
        std::vector<std::string> names;
        std::vector<float> cmyk;
        if (PdfKit::Colorants(mJob.path, mJob.page, names, cmyk) != 0)
            return mJob.kind == kKindPdf ? -1 : 0;
        for (size_t i = 0; i < names.size(); ++i) {
            qorPDF_COLORANT c;
            std::memset(&c, 0, sizeof c);
            std::strncpy(c.name, names[i].c_str(), sizeof c.name - 1);
            for (int k = 0; k < 4; ++k)
                c.values[k] = cmyk[i * 4 + k];
            c.space = 1;
            mColorants.push_back(c);
        }
        mColorantsMade = true;
    }
    if (list)
        for (size_t i = 0; i < mColorants.size(); ++i)
            list[i] = mColorants[i];
    return int(mColorants.size());
}

void PdfRenderer::SetProgress(qorPDF_ProgressCallback fn, void* user)
{
    mProgress = fn;
    mProgressUser = user;
}

void PdfRenderer::Close()
{
    const PdfRenderParams& p = mJob.params;
    if (p.callback)
        p.callback(104, nullptr, p.callbackUser);
    std::lock_guard<std::mutex> use(mUse);
    mWorker.reset();
}

}  // namespace qorpdf
