// NVirtualVisionFilter.cpp (qorVirtualVision)

#include "NVirtualVisionFilter.h"

#include "NPolygon.h"
#include "NVirtualVisionPanel.h"
#include "UNCopyBits.h"
#include "UNCopyBitsRapp.h"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using qorTypes::TImageRect;
using qorTypes::VRect;

namespace
{

// The rounding of the older layer.
double roundDown(double v)
{
    return v >= 0 ? std::floor(v) : std::floor(v + 0.99999);
}

double roundUp(double v)
{
    return v >= 0 ? std::ceil(v) : std::ceil(v - 0.99999);
}

// Threads shared by every filter of the process, started on first use and joined at exit.
class SlicePool
{
public:
    static SlicePool& instance()
    {
        static SlicePool pool;
        return pool;
    }

    // work(0) to work(count - 1) on up to `helpers` pool threads and the calling thread, each
    // taking the next index as it finishes one, so that a thread held up elsewhere delays
    // little; returns when all are done. Helpers that have not started when the indices run
    // out are withdrawn rather than waited for.
    void run(long count, long helpers, const std::function<void(long)>& work)
    {
        std::atomic<long> next{0};
        auto take = [&] {
            for (long k = next++; k < count; k = next++)
                work(k);
        };
        std::mutex doneLock;
        std::condition_variable doneSignal;
        long left = std::min<long>({helpers, count - 1, long(threads.size())});
        const long started = left;
        const void* const owner = &next;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (long k = 0; k < started; ++k)
                tasks.push_back({owner, [&] {
                                     take();
                                     std::lock_guard<std::mutex> done(doneLock);
                                     if (--left == 0)
                                         doneSignal.notify_one();
                                 }});
        }
        signal.notify_all();
        take();
        long withdrawn = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            const auto before = tasks.size();
            tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                                       [owner](const Task& t) { return t.owner == owner; }),
                        tasks.end());
            withdrawn = long(before - tasks.size());
        }
        std::unique_lock<std::mutex> done(doneLock);
        left -= withdrawn;
        doneSignal.wait(done, [&] { return left == 0; });
    }

private:
    SlicePool()
    {
        const unsigned count = std::max(std::thread::hardware_concurrency(), 2u) - 1;
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([this] { _serve(); });
    }

    ~SlicePool()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        signal.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    void _serve()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            signal.wait(hold, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return;
            std::function<void()> task = std::move(tasks.front().work);
            tasks.pop_front();
            hold.unlock();
            task();
            hold.lock();
        }
    }

    struct Task
    {
        const void* owner;
        std::function<void()> work;
    };

    std::mutex lock;
    std::condition_variable signal;
    std::deque<Task> tasks;
    std::vector<std::thread> threads;
    bool stopping = false;
};

// Footprint of a destination pixel in the texture: top, left, bottom, right.
struct Footprint
{
    double top;
    double left;
    double bottom;
    double right;
};

// What the step functions read: the record, the texture band, the bytes to fetch and the
// texture-grid origin.
struct StepContext
{
    const vvFilterData* data;
    TImageRect* texture;
    int fetch;
    double originTop;
    double originLeft;
    double width;           // extent of the footprint before the steps
    double height;
};

using OriginStep = void (*)(const StepContext&, Footprint&);
using AreaStep = bool (*)(const StepContext&, Footprint&);
using RenderStep = bool (*)(const StepContext&, const Footprint&, uint8_t* t);
using ConvertStep = void (*)(const StepContext&, uint8_t* t);

void rotate(double oTop, double oLeft, double sinA, double cosA, double& top, double& left)
{
    const double dl = left - oLeft;
    const double dt = top - oTop;
    left = oLeft + dl * cosA - dt * sinA;
    top = oTop + dt * cosA + dl * sinA;
}

void _atomicPixel_Origin_None(const StepContext&, Footprint&) {}

void _atomicPixel_Origin_Calculate(const StepContext& c, Footprint& f)
{
    rotate(c.originTop, c.originLeft, c.data->sinAngle, c.data->cosAngle, f.top, f.left);
}

bool _atomicPixel_Area_None(const StepContext&, Footprint&)
{
    return true;
}

// The bottom-right corner turns like the top-left one; the footprint keeps its extent around
// the turned centre (turning both corners back about their midpoint keeps the midpoint).
bool _atomicPixel_Area_CalculateRect(const StepContext& c, Footprint& f)
{
    rotate(c.originTop, c.originLeft, c.data->sinAngle, c.data->cosAngle, f.bottom, f.right);
    const double midTop = (f.top + f.bottom) / 2;
    const double midLeft = (f.left + f.right) / 2;
    f.top = midTop - c.height / 2;
    f.bottom = midTop + c.height / 2;
    f.left = midLeft - c.width / 2;
    f.right = midLeft + c.width / 2;
    return true;
}

// Points that are not finite, or past what a long holds, sample nothing.
constexpr double kFar = 9.2e18;

long positiveMod(long value, long modulus)
{
    const long r = value % modulus;
    return r < 0 ? r + modulus : r;
}

bool _atomicPixel_Area_CalculatePoint(const StepContext& c, Footprint& f)
{
    const qorTypes::TRapportInfo& rapport = c.data->rapport;
    const long w = long(rapport.tileRect.right) - rapport.tileRect.left;
    const long h = long(rapport.tileRect.bottom) - rapport.tileRect.top;
    if (w <= 0 || h <= 0)
        return false;
    if (!(std::fabs(f.left) < kFar && std::fabs(f.top) < kFar))
        return false;
    long x = long(std::trunc(f.left));
    long y = long(std::trunc(f.top));
    const long n = rapport.fractionHigh;
    const long d = rapport.fractionLow;
    if (rapport.direction) {
        const long r = long(std::floor(double(y) / double(h)));
        const long shift = d ? n * w / d : n % w;
        x = positiveMod(x - shift * r, w);
        y = positiveMod(y, h);
    }
    else {
        const long col = long(std::floor(double(x) / double(w)));
        const long shift = d ? n * h / d : n % h;
        y = positiveMod(y - shift * col, h);
        x = positiveMod(x, w);
    }
    f.left = double(x);
    f.top = double(y);
    return true;
}

bool _atomicTexture_Render_None(const StepContext&, const Footprint&, uint8_t*)
{
    return false;
}

// The footprint clipped to the texture band, in the band's own coordinates.
bool clipToBand(const TImageRect& band, const Footprint& f, Footprint& local)
{
    local.left = std::max(f.left, double(band.bounds.left)) - band.bounds.left;
    local.right = std::min(f.right, double(band.bounds.right)) - band.bounds.left;
    local.top = std::max(f.top, double(band.bounds.top)) - band.bounds.top;
    local.bottom = std::min(f.bottom, double(band.bounds.bottom)) - band.bounds.top;
    return local.left < local.right && local.top < local.bottom;
}

// Area sampling of N bytes clipped to the texture band; the older layer averages what the
// inline exact path does not take.
template <int N>
bool renderArea(const StepContext& c, const Footprint& f, uint8_t* t)
{
    Footprint local;
    if (!clipToBand(*c.texture, f, local))
        return false;
    const TImageRect& band = *c.texture;
    const int rowStep = int(band.stepRows), colStep = int(band.stepCols);
    const int planeStep = int(band.stepPlanes);
    double weight = 0;
    if (N == 0
        || !NVirtualVisionFilter::SmallAreaAverage<N == 0 ? 1 : N>(
            local.left, local.top, local.right, local.bottom, band.data, rowStep, colStep,
            planeStep, t, &weight))
        weight = UNCopyBits::CalculateDitherColor(local.left, local.top, local.right,
                                                  local.bottom, band.data, rowStep, c.fetch,
                                                  colStep, planeStep, t, c.fetch);
    return weight > 0;
}

bool _atomicTexture_RenderTexture_DitherNoRapp(const StepContext& c, const Footprint& f,
                                               uint8_t* t)
{
    switch (c.fetch) {
    case 1:
        return renderArea<1>(c, f, t);
    case 3:
        return renderArea<3>(c, f, t);
    case 4:
        return renderArea<4>(c, f, t);
    default:
        return renderArea<0>(c, f, t);
    }
}

bool _atomicTexture_RenderTexture_DitherLUTNoRapp(const StepContext& c, const Footprint& f,
                                                  uint8_t* t)
{
    Footprint local;
    if (!clipToBand(*c.texture, f, local))
        return false;
    const TImageRect& band = *c.texture;
    const int channels = band.lastChannel - band.firstChannel + 1;
    const auto& tables = c.data->componentTables;
    return UNCopyBits::CalculateDitherColorLUT(local.left, local.top, local.right, local.bottom,
                                               band.data, int(band.stepRows), channels, t,
                                               tables[0], tables[1], tables[2])
           > 0;
}

bool _atomicTexture_RenderTexture_DitherRapp(const StepContext& c, const Footprint& f,
                                             uint8_t* t)
{
    auto rapport = c.data->rapport;
    return UNCopyBitsRapp::CalculateDitherColorRapp(c.texture, f.left, f.top, f.right, f.bottom,
                                                    t, c.fetch, &rapport)
           > 0;
}

bool _atomicTexture_RenderTexture_DitherLUTRapp(const StepContext& c, const Footprint& f,
                                                uint8_t* t)
{
    auto rapport = c.data->rapport;
    const auto& tables = c.data->componentTables;
    return UNCopyBitsRapp::CalculateDitherColorLUTRapp(c.texture, f.left, f.top, f.right,
                                                       f.bottom, t, 3, &rapport, tables[0],
                                                       tables[1], tables[2])
           > 0;
}

// Sample positions are held inside the band.
bool _atomicTexture_RenderTexture_NoDitherRapp(const StepContext& c, const Footprint& f,
                                               uint8_t* t)
{
    const TImageRect& band = *c.texture;
    const long width = long(band.bounds.right) - band.bounds.left;
    const long height = long(band.bounds.bottom) - band.bounds.top;
    if (width <= 0 || height <= 0)
        return false;
    const long row = std::clamp(long(std::trunc(f.top)), 0L, height - 1);
    const long column = std::clamp(long(std::trunc(f.left)), 0L, width - 1);
    const uint8_t* pixel = band.data + row * band.stepRows + column * band.stepCols;
    for (int k = 0; k < c.fetch; ++k)
        t[k] = pixel[k * band.stepPlanes];
    return true;
}

bool _atomicTexture_RenderColor(const StepContext& c, const Footprint&, uint8_t* t)
{
    std::memcpy(t, c.data->fillColor, size_t(std::min(c.fetch, 4)));
    return true;
}

bool _atomicTexture_RenderQuadro(const StepContext& c, const Footprint& f, uint8_t* t)
{
    const double size = std::max<int>(c.data->squareSize, 1);
    if (!(std::fabs(f.left / size) < kFar && std::fabs(f.top / size) < kFar))
        return false;
    const long cx = long(std::trunc(f.left / size)) + (f.left > 0 ? 1 : 0);
    const long cy = long(std::trunc(f.top / size)) + (f.top > 0 ? 1 : 0);
    const uint8_t* colour = c.data->squareColors[((cx ^ cy) & 1) ? 1 : 0];
    std::memcpy(t, colour, size_t(std::min(c.fetch, 4)));
    return true;
}

void _atomicTexture_Convert_None(const StepContext&, uint8_t*) {}

void _atomicTexture_Convert_Gray(const StepContext&, uint8_t* t)
{
    t[1] = t[0];
    t[2] = t[0];
}

void _atomicTexture_Convert_Indexed(const StepContext& c, uint8_t* t)
{
    const uint8_t b = t[0];
    t[0] = c.data->componentTables[0][b];
    t[1] = c.data->componentTables[1][b];
    t[2] = c.data->componentTables[2][b];
}

struct Steps
{
    OriginStep origin = _atomicPixel_Origin_None;
    AreaStep area = _atomicPixel_Area_None;
    RenderStep render = _atomicTexture_Render_None;
    ConvertStep convert = _atomicTexture_Convert_None;
};

Steps selectSteps(const vvFilterData& d, bool hasTexture)
{
    Steps s;
    const bool turned = !(d.totalAngle == 0.0);
    if (d.mode == 1) {
        s.render = _atomicTexture_RenderQuadro;
    }
    else if (d.mode == 2 && (d.fillMode == 1 || d.fillMode == 3) && hasTexture) {
        if (turned)
            s.origin = _atomicPixel_Origin_Calculate;
        if (d.dither) {
            if (turned)
                s.area = _atomicPixel_Area_CalculateRect;
            if (d.textureKind == 2)
                s.render = d.repeat ? _atomicTexture_RenderTexture_DitherLUTRapp
                                    : _atomicTexture_RenderTexture_DitherLUTNoRapp;
            else
                s.render = d.repeat ? _atomicTexture_RenderTexture_DitherRapp
                                    : _atomicTexture_RenderTexture_DitherNoRapp;
            if (d.imageChannels == 3 && d.textureKind == 1)
                s.convert = _atomicTexture_Convert_Gray;
        }
        else {
            s.render = _atomicTexture_RenderTexture_NoDitherRapp;
            s.area = _atomicPixel_Area_CalculatePoint;
            if (d.imageChannels == 3 && d.textureKind == 2)
                s.convert = _atomicTexture_Convert_Indexed;
            else if (d.imageChannels == 3 && d.textureKind == 1)
                s.convert = _atomicTexture_Convert_Gray;
        }
    }
    else if (d.mode == 2 && d.fillMode == 2) {
        s.render = _atomicTexture_RenderColor;
    }
    return s;
}

// The texture colour of a footprint through the chosen step functions.
struct StepTexel
{
    const Steps& steps;
    StepContext& context;

    bool operator()(Footprint& f, uint8_t* t) const
    {
        context.width = f.right - f.left;
        context.height = f.bottom - f.top;
        steps.origin(context, f);
        if (!steps.area(context, f) || !steps.render(context, f, t))
            return false;
        steps.convert(context, t);
        return true;
    }
};

// The same for the common steps, called directly: no turn, area sampling of N bytes without
// repeat, grey widened to RGB when Grey is set.
template <int N, bool Grey>
struct AreaTexel
{
    const StepContext& context;

    bool operator()(Footprint& f, uint8_t* t) const
    {
        if (!renderArea<N>(context, f, t))
            return false;
        if (Grey)
            _atomicTexture_Convert_Gray(context, t);
        return true;
    }
};

int channelsOf(const TImageRect* band)
{
    return band ? band->lastChannel - band->firstChannel + 1 : 0;
}

const uint8_t* pixelAt(const TImageRect& band, long x, long y)
{
    return band.data + (y - band.bounds.top) * band.stepRows
           + (x - band.bounds.left) * band.stepCols;
}

// v / 255.0 for every byte v.
struct Over255
{
    constexpr Over255()
        : values{}
    {
        for (int v = 0; v < 256; ++v)
            values[v] = v / 255.0;
    }
    constexpr double operator[](int v) const { return values[v]; }
    double values[256];
};
constexpr Over255 kOver255;

// Light index of a pixel from the photograph's own colour.
int ownLight(const uint8_t* s, int channels)
{
    const double grey = 0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2];
    if (channels >= 4)
        return int(255 - ((255 - grey) + (255 - s[3])) * 0.5);
    if (channels == 3)
        return int(grey);
    return s[0];
}

} // namespace

NVirtualVisionFilter::NVirtualVisionFilter()
{
    std::memset(&data, 0, sizeof(data));
    data.textureAlphaOffset = -1;
    data.modelScale = 1.0;
    data.textureScale = 1.0;
    data.shadowIndex = -2;
}

NVirtualVisionFilter::NVirtualVisionFilter(const NVirtualVisionFilter& other)
    : data(other.data)
{
}

NVirtualVisionFilter& NVirtualVisionFilter::operator=(const NVirtualVisionFilter& other)
{
    data = other.data;
    return *this;
}

NVirtualVisionFilter::~NVirtualVisionFilter() = default;

void NVirtualVisionFilter::SetFilterData(char* record)
{
    if (record)
        std::memcpy(&data, record, sizeof(data));
}

int NVirtualVisionFilter::CalculateSrcInfo(VRect* outRect, qorTypes::TChannelMap* outMap,
                                           long* outValue, const VRect* rect,
                                           const qorTypes::TChannelMap* map, long value)
{
    *outRect = *rect;
    std::memcpy(outMap, map, sizeof(*outMap));
    *outValue = value;
    return 0;
}

int NVirtualVisionFilter::CalculateDstInfo(VRect* outRect, qorTypes::TChannelMap* outMap,
                                           long* outValue, const VRect* rect,
                                           const qorTypes::TChannelMap* map, long value)
{
    return CalculateSrcInfo(outRect, outMap, outValue, rect, map, value);
}

// What one Filter call works with besides the record: the bands, the chosen steps, the byte
// layout of the texture colour and what the blend of every pixel shares.
struct NVirtualVisionFilter::Run
{
    enum Texel { kSteps, kArea1, kArea3, kArea3Grey, kArea4 };

    TImageRect* src;
    TImageRect* dst;
    const uint8_t* maskOrigin;
    const uint8_t* shadowsOrigin;
    int nSrc;
    int nOut;
    int alphaIndex;
    Steps steps;
    StepContext context;
    Texel texel;
    int64_t srcPlanes[4];       // offsets of the channels in a pixel
    int64_t dstPlanes[4];
    bool fixedLight;            // every pixel takes lightTable[255]
    std::vector<NPolygon<double>::Column<4>> columns;   // scratch of the cell being drawn
};

// One cell of the model grid as its pixels see it.
struct NVirtualVisionFilter::Cell
{
    NVirtualCell shape;
    long x0, x1, y0, y1;        // its pixels within the band
    double tLeft, tTop;         // its texture cell
    double tw, th;
};

int NVirtualVisionFilter::Filter(TImageRect* src, TImageRect* dst, VRect* srcRect, VRect* dstRect)
{
    if (!src || !dst || !data.panel)
        return 0;
    Run run{src, dst, nullptr, nullptr, std::min(channelsOf(src), 4), 0, -1, Steps(),
            StepContext{&data, data.texture, 0, 0, 0, 0, 0}, Run::kSteps, {}, {}, false, {}};
    run.nOut = std::min<int>(data.imageChannels, std::min(channelsOf(dst), 4));
    for (int k = 0; k < 4; ++k) {
        run.srcPlanes[k] = src->planeMap[k] * src->stepPlanes;
        run.dstPlanes[k] = dst->planeMap[k] * dst->stepPlanes;
    }

    // Mask and shadows bands start at the offset of the source rectangle.
    const long offsetLeft = srcRect ? srcRect->left : 0;
    const long offsetTop = srcRect ? srcRect->top : 0;
    auto bandOrigin = [&](const TImageRect* band) -> const uint8_t* {
        return band ? band->data + offsetLeft * band->stepCols + offsetTop * band->stepRows
                    : nullptr;
    };
    run.maskOrigin = bandOrigin(data.mask);
    run.shadowsOrigin = bandOrigin(data.shadows);
    if (!_textureLayout(run))
        return 0;

    const NFGridSelection& textureGrid = *data.panel->TextureGridAddr()->GridAddr();
    VRect gridBounds{0, 0, 0, 0};
    textureGrid.RectGrid(&gridBounds);
    run.context.originTop = roundDown(gridBounds.top * data.textureScale);
    run.context.originLeft = roundDown(gridBounds.left * data.textureScale);
    if (run.steps.render == _atomicTexture_Render_None)
        return 0;
    run.fixedLight = data.shadowIndex != -1 && !(data.shadowIndex >= 0 && run.shadowsOrigin);
    run.texel = Run::Texel(_texel(run));

    int sectorRows = 0;
    int sectorColumns = 0;
    data.panel->ModelGridAddr()->GridAddr()->GetNumOfSectors(&sectorRows, &sectorColumns);
    // Rows of the band are rendered in slices of a few rows, each with its own copy of the run,
    // on as many threads as libvips may run. A pixel is drawn only by the slice holding its
    // row, and by the sectors in the same order as in one pass, so the pixels do not depend on
    // the slicing.
    const long top = dst->bounds.top;
    const long height = long(dst->bounds.bottom) - top;
    const long width = long(dst->bounds.right) - dst->bounds.left;
    const long threads = std::max(vips_concurrency_get(), 1);
    const long slices = threads > 1 ? std::clamp<long>(width * height / kSlicePixels, 1,
                                                       std::max(height, 1L))
                                    : 1;
    auto render = [&](long k) {
        Run slice = run;
        const long from = top + height * k / slices;
        const long to = top + height * (k + 1) / slices;
        for (int col = 0; col < sectorColumns; ++col)
            for (int row = 0; row < sectorRows; ++row)
                _cell(slice, row, col, from, to);
    };
    if (slices > 1)
        SlicePool::instance().run(slices, threads - 1, render);
    else
        render(0);
    return 0;
}

// Bytes fetched per texture pixel and the place of its alpha; false when the texture band
// holds fewer channels than its kind needs, so that nothing is drawn.
bool NVirtualVisionFilter::_textureLayout(Run& run)
{
    bool hasTexture = data.texture != nullptr;
    if (hasTexture) {
        static const int kBase[] = {1, 1, 1, 3, 4};
        const int base = data.textureKind >= 1 && data.textureKind <= 4 ? kBase[data.textureKind]
                                                                         : 1;
        const int available = channelsOf(data.texture);
        run.context.fetch = base;
        if (data.textureAlphaOffset != -1 && available >= base + 1) {
            run.context.fetch = base + 1;
            run.alphaIndex = base;
        }
        if (available < base)
            hasTexture = false;
    }
    else {
        run.context.fetch = data.imageChannels == 4 ? 4 : data.imageChannels == 3 ? 3 : 1;
    }
    if (data.texture && !hasTexture && (data.fillMode == 1 || data.fillMode == 3))
        return false;
    run.steps = selectSteps(data, hasTexture);
    return true;
}

// The direct texture path where the chosen steps are the common ones.
int NVirtualVisionFilter::_texel(const Run& run)
{
    const Steps& s = run.steps;
    if (s.origin != _atomicPixel_Origin_None || s.area != _atomicPixel_Area_None
        || s.render != _atomicTexture_RenderTexture_DitherNoRapp)
        return Run::kSteps;
    const bool grey = s.convert == _atomicTexture_Convert_Gray;
    if (!grey && s.convert != _atomicTexture_Convert_None)
        return Run::kSteps;
    switch (run.context.fetch) {
    case 1:
        return grey ? Run::kSteps : Run::kArea1;
    case 3:
        return grey ? Run::kArea3Grey : Run::kArea3;
    case 4:
        return grey ? Run::kSteps : Run::kArea4;
    default:
        return Run::kSteps;
    }
}

void NVirtualVisionFilter::_cell(Run& run, int row, int col, long fromY, long toY) const
{
    const NFGridSelection& modelGrid = *data.panel->ModelGridAddr()->GridAddr();
    const NFGridSelection& textureGrid = *data.panel->TextureGridAddr()->GridAddr();
    const VRect& bounds = run.dst->bounds;
    const double scale = data.modelScale;
    VRect box{0, 0, 0, 0};
    modelGrid.RectSector(row, col, &box);
    const long x0 = std::max<long>(bounds.left, long(roundDown(box.left * scale)));
    const long x1 = std::min<long>(bounds.right, long(roundUp(box.right * scale)));
    const long y0 = std::max<long>(fromY, long(roundDown(box.top * scale)));
    const long y1 = std::min<long>(toY, long(roundUp(box.bottom * scale)));
    qorTypes::FPoint p[4];
    if (x0 >= x1 || y0 >= y1 || !modelGrid.GetSector(row, col, &p[0], &p[1], &p[2], &p[3]))
        return;
    NPoint<double> polygon[4];
    NVirtualCell::Corner corners[4];
    for (int k = 0; k < 4; ++k) {
        polygon[k] = {p[k].v * scale, p[k].h * scale};
        corners[k] = {polygon[k].h, polygon[k].v};
    }
    VRect textureBox{0, 0, 0, 0};
    textureGrid.RectSector(row, col, &textureBox);
    const double tLeft = roundDown(textureBox.left * data.textureScale);
    const double tTop = roundDown(textureBox.top * data.textureScale);
    const double tw = roundUp(textureBox.right * data.textureScale) - tLeft;
    const double th = roundUp(textureBox.bottom * data.textureScale) - tTop;
    Cell cell{NVirtualCell(), x0, x1, y0, y1, tLeft, tTop, tw, th};
    cell.shape.Set(corners[0], corners[1], corners[2], corners[3]);
    // The inside test of each column of the cell, taken once for all its rows.
    run.columns.resize(size_t(x1 - x0));
    for (long x = x0; x < x1; ++x)
        NPolygon<double>::PrepareColumn(polygon, x + 0.5, &run.columns[size_t(x - x0)]);

    switch (run.texel) {
    case Run::kSteps:
        _pixels(run, cell, StepTexel{run.steps, run.context});
        break;
    case Run::kArea1:
        _pixels(run, cell, AreaTexel<1, false>{run.context});
        break;
    case Run::kArea3:
        _pixels(run, cell, AreaTexel<3, false>{run.context});
        break;
    case Run::kArea3Grey:
        _pixels(run, cell, AreaTexel<3, true>{run.context});
        break;
    case Run::kArea4:
        _pixels(run, cell, AreaTexel<4, false>{run.context});
        break;
    }
}

// Every pixel of the cell inside its outline and the mask: where it falls in the texture
// cell, its texture colour, and the blend. The pixels of a row are taken kBatch at a time
// through the construction; each is drawn as it would be alone.
template <class Texel>
void NVirtualVisionFilter::_pixels(Run& run, const Cell& cell, const Texel& texel) const
{
    const VRect& bounds = run.dst->bounds;
    double xs[kBatch];
    long at[kBatch];
    int masks[kBatch];
    NVirtualCell::Span spans[kBatch];
    auto draw = [&](long x, int m, const NVirtualCell::Span& span, long y) {
        if (!span.ok)
            return;
#if defined(__SSE2__)
        // Both scales in one division.
        double scale[2];
        _mm_storeu_pd(scale, _mm_div_pd(_mm_set_pd(cell.th, cell.tw),
                                        _mm_set_pd(span.lengthV, span.lengthH)));
        const double uScale = scale[0], vScale = scale[1];
#else
        const double uScale = cell.tw / span.lengthH, vScale = cell.th / span.lengthV;
#endif
        const double uMinus = span.uMinus * uScale, uPlus = span.uPlus * uScale;
        const double vMinus = span.vMinus * vScale, vPlus = span.vPlus * vScale;
        Footprint f{std::min(vMinus, vPlus) + cell.tTop, std::min(uMinus, uPlus) + cell.tLeft,
                    std::max(vMinus, vPlus) + cell.tTop, std::max(uMinus, uPlus) + cell.tLeft};
        uint8_t t[8] = {255, 255, 255, 255, 255, 255, 255, 255};
        if (texel(f, t))
            _blend(run, x, y, m, t);
    };
    for (long y = cell.y0; y < cell.y1; ++y) {
        const double yc = y + 0.5;
        const uint8_t* maskRow =
            run.maskOrigin ? run.maskOrigin + (y - bounds.top) * data.mask->stepRows : nullptr;
        int waiting = 0;
        for (long x = cell.x0; x < cell.x1; ++x) {
            const int m = maskRow ? maskRow[(x - bounds.left) * data.mask->stepCols] : 255;
            const double xc = x + 0.5;
            if (m == 0 || !NPolygon<double>::PtInColumn(run.columns[size_t(x - cell.x0)], yc))
                continue;
            xs[waiting] = xc;
            at[waiting] = x;
            masks[waiting++] = m;
            if (waiting == kBatch) {
                cell.shape.AcrossEach<kBatch>(xs, yc, spans);
                for (int k = 0; k < kBatch; ++k)
                    draw(at[k], masks[k], spans[k], y);
                waiting = 0;
            }
        }
        for (int k = 0; k < waiting; ++k) {
            cell.shape.AcrossEach<1>(&xs[k], yc, &spans[k]);
            draw(at[k], masks[k], spans[k], y);
        }
    }
}

// Light from the shading source, shade of the texture colour, opacity from the mask and the
// texture's alpha, and the blend written into the destination. With light values of 0 to 510
// they stay within 0 to 255, where converting to an integer truncates as trunc does.
inline void NVirtualVisionFilter::_blend(const Run& run, long x, long y, int m,
                                         const uint8_t* t) const
{
    const TImageRect& src = *run.src;
    const TImageRect& dst = *run.dst;
    const uint8_t* s = pixelAt(src, x, y);
    uint8_t sp[4] = {0, 0, 0, 0};
    for (int k = 0; k < run.nSrc; ++k)
        sp[k] = s[run.srcPlanes[k]];
    uint8_t* d = const_cast<uint8_t*>(pixelAt(dst, x, y));

    int e = 255;
    if (!run.fixedLight) {
        if (data.shadowIndex == -1)
            e = ownLight(sp, std::min<int>(data.imageChannels, run.nSrc));
        else
            e = run.shadowsOrigin[(y - dst.bounds.top) * data.shadows->stepRows
                                  + (x - dst.bounds.left) * data.shadows->stepCols];
    }
    const int64_t light = data.lightTable[std::clamp(e, 0, 255)];
    const int o = run.alphaIndex >= 0 ? (t[run.alphaIndex] * m) >> 8 : m;
    const double opacity = kOver255[o];
    for (int k = 0; k < run.nOut; ++k) {
        const int c = light <= 255 ? int((t[k] * light + 255) >> 8)
                                   : int(255 - kOver255[255 - t[k]] * double(510 - light));
        uint8_t* target = d + run.dstPlanes[k];
        const int from = data.blendOverDestination || k >= run.nSrc ? *target : sp[k];
        *target = uint8_t(int(from + (c - from) * opacity));
    }
}
