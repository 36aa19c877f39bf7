// WVirtualVisionSimulation.cpp (qorVirtualVision)

#include "WVirtualVisionSimulation.h"

#include "NUnitConvert.h"
#include "NVirtualVisionData.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Keep this equal to the constant in WVirtualVisionData.cpp. _parameters compares the model's
// resolution exactly with the photograph's, so a slightly different factor could rescale a model
// that already fits.
const double kMillimetresPerInch = 25.399999618530273;
const double kDegreesPerRadian = 57.29577951308;

// The first six rows are cycled through by positive groups; the seventh stands outside the cycle.
// Adding a row means changing the modulus and the index in qorVV_groupColor too.
const uint8_t kGroupColors[7][4] = {
    {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 128, 0, 255}, {255, 0, 0, 255},
    {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 0, 255},
};
const uint8_t kSquareWhite[4] = {255, 255, 255, 255};

long roundHalfAway(double v)
{
    // Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    return long(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// The light factor per photograph brightness, 0 to 510.
void fillLightTable(int64_t* table, int brightness, int contrast, int light)
{
    // Contrast 0 gives a factor of exactly 1. Contrast 32 gives 2.32 and -32 gives its reciprocal,
    // about 0.43, so the sign chooses between stretching and flattening around 128.
    const double f = std::pow(std::abs(contrast) * 0.01 + 2.0, contrast * 0.03125);
    const long d = roundHalfAway(brightness * 255 / 100.0);
    for (int i = 0; i < 256; ++i) {
        // Traced for i = 100 with contrast 32, brightness 10 and light 50: 128 - 28 * 2.32 =
        // 63.04, cut to 63; brightness adds 25.5 rounded to 26, giving 89; light adds 50, giving
        // 139.
        double entry = std::trunc(std::clamp(128 - (128 - double(i)) * f, 0.0, 255.0));
        entry = std::trunc(std::clamp(entry + double(d), 0.0, 255.0));
        // Light is added after the clamp to 255 and is scaled by the input i, not by the adjusted
        // entry. That is how values above 255 arise: i = 255 with light 100 and nothing else gives
        // 510.
        long value = long(entry) + roundHalfAway(i * light / 100.0);
        if (value < 0)
            value = 0;
        if (value >= 511)
            value = 510;
        table[i] = value;
    }
}

void fillAngles(vvFilterData& d)
{
    // Both angles must already be in the record, since the sum is taken from there.
    d.totalAngle = d.textureAngle + d.rotationOffset;
    double a = d.totalAngle;
    while (a >= 360)
        a -= 360;
    // b is the opposite turn of a. A total of 370 gives a = 10 and b = 350; a total of -30 leaves
    // a at -30 and brings b from 390 to 30.
    double b = 360 - a;
    while (b >= 360)
        b -= 360;
    d.sinAngle = std::sin(a / kDegreesPerRadian);
    d.cosAngle = std::cos(a / kDegreesPerRadian);
    d.sinBackAngle = std::sin(b / kDegreesPerRadian);
    d.cosBackAngle = std::cos(b / kDegreesPerRadian);
}

int imageChannels(VipsImage* image)
{
    switch (vips_image_get_interpretation(image)) {
    case VIPS_INTERPRETATION_CMYK:
        return 4;
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
        return 3;
    default:
        return 1;
    }
}

// Turns whatever the body throws into a return code, so no exception leaves DoParameters or
// DoPrepare.
template <class Body>
int guardedCode(Body body)
{
    try {
        return body();
    }
    catch (int code) {
        return code;
    }
    catch (short code) {
        return code;
    }
    catch (...) {
        return -108;
    }
}

int16_t clamp16(long v)
{
    // Saturates where a plain cast would wrap: 40000 becomes 32767, not -25536.
    return int16_t(std::clamp(v, -32768L, 32767L));
}

} // namespace

const uint8_t* qorVV_groupColor(int groupID)
{
    // Group 1 takes row 0, group 6 row 5, and group 7 starts again at row 0.
    return groupID > 0 ? kGroupColors[(groupID - 1) % 6] : kGroupColors[6];
}

int WVirtualVisionSimulation::SetModel(NVirtualVisionData* newModel)
{
    // The model is borrowed: it must outlive its use here, and DisposeSimulation does not delete
    // it. States are made for the panels present now; one added to the model later has no state
    // and _knownPanel refuses it.
    model = newModel;
    if (model)
        for (size_t i = 0; i < model->Size(); ++i)
            panels.push_back(new WVirtualVisionSimulationPanel());
    return 0;
}

void WVirtualVisionSimulation::DisposeSimulation()
{
    {
        std::lock_guard<std::mutex> hold(callsLock);
        // The stored calls go first because their filter records point at panels inside the states
        // deleted below. No thread may still be rendering, since _call hands out bare pointers
        // into this table.
        calls.clear();
    }
    while (!panels.empty()) {
        delete panels.back();
        panels.pop_back();
    }
}

bool WVirtualVisionSimulation::_knownPanel(int index) const
{
    // Both sizes are checked because the states were counted in SetModel, while the model can
    // change afterwards.
    return index >= 0 && size_t(index) < panels.size() && model && size_t(index) < model->Size();
}

int WVirtualVisionSimulation::DoParameters(VipsImage* image, const vvTxtrPrms* records,
                                           int count, double factor, double offsetX,
                                           double offsetY, int flags)
{
    return guardedCode(
        [&] { return _parameters(image, records, count, factor, offsetX, offsetY, flags); });
}

// Width and height converted from pixels at one resolution to another through millimetres; a
// result within a pixel of the image's own size takes the image's.
void WVirtualVisionSimulation::_recomputeSize(VipsImage* image, double from, double to)
{
    auto convert = [&](int size, int imageSize) {
        const double mm = NUnitConvert::unit2unit(size, from, kUnitPixel, kUnitMillimeter);
        const int pixels = int(std::trunc(NUnitConvert::unit2unit(mm, to, kUnitMillimeter,
                                                                  kUnitPixel)));
        // The tolerance absorbs the pixel that truncation can lose: 1000 pixels at 72 converted to
        // 144 may come out as 1999 or 2000, and an image 2000 wide yields 2000 in both cases.
        return std::abs(pixels - imageSize) >= 2 ? pixels : imageSize;
    };
    model->SetOriginalSize(convert(model->GetOriginalSizeX(), image->Xsize),
                           convert(model->GetOriginalSizeY(), image->Ysize), false);
}

int WVirtualVisionSimulation::_parameters(VipsImage* image, const vvTxtrPrms* records, int count,
                                          double factor, double offsetX, double offsetY,
                                          int flags)
{
    if (!model || !image)
        return 0;
    // Mode 1 needs the squares flag without the normal flag; with both set, mode 2 wins. _prepare
    // tests the same condition with its mask of 3, so the two must stay in step.
    const int mode = (flags & kVVSquares) && !(flags & kVVNormal) ? 1 : 2;
    double r = model->GetResolution();
    if (r == 0.0) {
        model->SetResolution(72.0, false);
        r = 72.0;
    }
    // Rescaling works on the model itself. A factor of 1, 0 or less changes nothing here.
    if (factor * r != r && factor > 0) {
        model->SetResolution(factor * r, true);
        _recomputeSize(image, r, factor * r);
    }
    // Read again because the factor may just have changed it. From 72 with factor 2 the model
    // stands at 144, and a photograph at 300 then takes it from 144 to 300, with the size
    // converted at each step.
    const double r2 = model->GetResolution();
    const double photograph = image->Xres * kMillimetresPerInch;
    if (r2 != 0.0 && photograph > 0 && photograph != r2) {
        model->SetResolution(photograph, true);
        _recomputeSize(image, r2, photograph);
    }
    if (offsetX != 0.0 || offsetY != 0.0)
        model->ApplyOffset(int(std::trunc(offsetX)), int(std::trunc(offsetY)));
    const bool dither = !(flags & kVVLowQuality);
    const int channels = imageChannels(image);
    {
        std::lock_guard<std::mutex> hold(callsLock);
        // The copies hold filter settings from the previous parameters. Clearing them also
        // invalidates pointers from PrefilteredData, so this must not run while regions are being
        // rendered.
        calls.clear();
    }
    // Panels that no record names in this call must not be drawn with their earlier settings.
    for (WVirtualVisionSimulationPanel* state : panels)
        state->active = 0;
    for (int i = 0; i < count && records; ++i) {
        const vvTxtrPrms& record = records[i];
        if (!_knownPanel(record.id))
            continue;
        WVirtualVisionSimulationPanel& state = *panels[size_t(record.id)];
        // The state keeps its own copy of the panel, so it has to be taken after the scaling and
        // offset above. If two records name one panel, the later one decides.
        state.panel = (*model)[unsigned(record.id)];
        state.usesTexture = 0;
        vvFilterData& d = state.filter.Data();
        if (record.mode == 1) {
            state.usesTexture = 1;
            state.active = 1;
            d.repeat = int16_t(record.repeat & 0xFFFF);
        }
        else if (record.mode == 2) {
            // Space 2 stores each component inverted: 30 becomes 225.
            for (int k = 0; k < 4; ++k)
                d.fillColor[k] = record.space == 2 ? uint8_t(255 - record.color[k])
                                                   : record.color[k];
            d.fillColorSpace = int16_t(record.space);
            state.active = 1;
        }
        else {
            state.active = 0;
            continue;
        }
        _fillFilter(state, record, image, mode, dither, channels, flags);
    }
    return 0;
}

void WVirtualVisionSimulation::_fillFilter(WVirtualVisionSimulationPanel& state,
                                           const vvTxtrPrms& record, VipsImage* image, int mode,
                                           bool dither, int channels, int flags)
{
    vvFilterData& d = state.filter.Data();
    const NVirtualVisionPanel& panel = state.panel;
    // The pointer stays good while the list of states grows, because the list holds pointers to
    // separately allocated states.
    d.panel = &state.panel;
    d.mode = int16_t(mode);
    d.dither = dither ? 1 : 0;
    d.blendOverDestination = 1;
    d.brightness = clamp16(panel.Brightness());
    d.contrast = clamp16(panel.Contrast());
    d.light = clamp16(panel.Light());
    d.textureScale = record.scale;
    d.textureAngle = panel.TextureAngle();
    // Bands belong to a single region, so DoPrefilter supplies them in a per-thread copy; here
    // they stay null.
    d.texture = nullptr;
    d.mask = nullptr;
    d.shadows = nullptr;

    const int bands = image->Bands;
    const int mask = panel.MaskNo();
    // A mask number must be an existing band: with 5 bands, 0 to 4 pass and 5 becomes -1, which
    // means no mask band.
    state.maskIndex = mask >= 0 && mask < bands ? mask : -1;
    const int shadows = panel.ShadowsNo();
    // Shadows have two values without a band: -1 is passed on as the panel gave it, while -2
    // stands for shading switched off or a band that does not exist. Only 0 and above lead to a
    // shadows band in DoPrefilter.
    if (flags & kVVNoShading)
        state.shadowIndex = -2;
    else if (shadows == -1 || (shadows >= 0 && shadows < bands))
        state.shadowIndex = shadows;
    else
        state.shadowIndex = -2;
    d.shadowIndex = int16_t(state.shadowIndex);

    // The record's rotation counts in the opposite direction to the panel's angle: a panel angle
    // of 10 with rotation 30 totals -20.
    d.rotationOffset = -record.rotation;
    d.modelScale = 1.0;
    d.imageChannels = int16_t(channels);
    d.fillMode = int16_t(record.mode);
    // These two calls read the fields filled above, so they must stay below them; the table uses
    // the values already clamped to 16 bits.
    fillLightTable(d.lightTable, d.brightness, d.contrast, d.light);
    fillAngles(d);
    std::memcpy(d.squareColors[0], qorVV_groupColor(panel.GroupID()), 4);
    std::memcpy(d.squareColors[1], kSquareWhite, 4);
}

int WVirtualVisionSimulation::DoPrepare(VipsImage** textures, const vvTxtrPrms* records,
                                        int count, int flags)
{
    return guardedCode([&] { return _prepare(textures, records, count, flags); });
}

int WVirtualVisionSimulation::_prepare(VipsImage** textures, const vvTxtrPrms* records,
                                       int count, int flags)
{
    if (!model || count <= 0 || !records)
        return 0;
    for (int i = 0; i < count; ++i) {
        const vvTxtrPrms& record = records[i];
        if (!_knownPanel(record.id))
            continue;
        WVirtualVisionSimulationPanel& state = *panels[size_t(record.id)];
        // Copying the panel afresh drops the texture offset and resolution of an earlier
        // DoPrepare, so repeated calls do not add up.
        state.panel = (*model)[unsigned(record.id)];
        // Active and usesTexture are set by DoParameters, which therefore has to run first.
        if (!state.active)
            continue;
        if ((flags & 3) == kVVSquares) {
            state.panel.SetTextureRes(72.0, true);
        }
        else if (state.usesTexture && textures && textures[i]) {
            // Textures run parallel to the records, by position i and not by panel id. A null
            // entry is allowed and leaves the panel's texture settings alone.
            const double res = textures[i]->Xres * 25.4;
            if (record.offsetX != 0 || record.offsetY != 0)
                state.panel.ApplyTextureOffset(res, record.offsetX, record.offsetY);
            state.panel.SetTextureRes(res, true);
        }
    }
    return 0;
}

WVirtualVisionSimulation::PanelCall* WVirtualVisionSimulation::_call(int index, bool make)
{
    // Keying by thread gives each thread its own entry per panel, so its contents are used without
    // the lock. Entries are allocated separately and stay in place while other threads add theirs.
    const CallKey key(std::this_thread::get_id(), index);
    std::lock_guard<std::mutex> hold(callsLock);
    auto found = calls.find(key);
    if (found == calls.end()) {
        if (!make)
            return nullptr;
        found = calls.emplace(key, std::make_unique<PanelCall>()).first;
    }
    return found->second.get();
}

const vvFilterData* WVirtualVisionSimulation::PrefilteredData(int index)
{
    PanelCall* call = _call(index, false);
    // The pointer stays valid until the table is cleared by DoParameters or DisposeSimulation.
    return call ? &call->filter.Data() : nullptr;
}

// The panel's filter is only read here: the bands of the call go into the calling thread's
// copy of it.
int WVirtualVisionSimulation::DoPrefilter(int index, qorTypes::TImageRect* source,
                                          qorTypes::TImageRect* texture, int kind, float,
                                          int direction, int fractionHigh, int fractionLow)
{
    if (index < 0 || size_t(index) >= panels.size())
        return -887;
    WVirtualVisionSimulationPanel& state = *panels[size_t(index)];
    if (!state.active)
        return 0;
    PanelCall& call = *_call(index, true);
    // Copying the whole filter first wipes what the thread's previous region left behind; the band
    // pointers set below then refer to this call's own members, not to the shared state.
    call.filter = state.filter;
    vvFilterData& d = call.filter.Data();
    d.texture = nullptr;
    d.squareSize = 1;
    if (d.mode == 1) {
        d.textureAlphaOffset = -1;
        // At a texture resolution of 72 this is 10 / 2.54 * 72 = 283.46, cut to 283.
        d.squareSize = clamp16(long(std::trunc(10.0 / 2.54 * state.panel.TextureRes())));
    }
    else {
        if (state.usesTexture && texture) {
            // Only the description of the band is copied. The pixels remain the caller's and must
            // stay in place until DoFilter has run.
            call.textureBand = *texture;
            d.textureAlphaOffset = texture->mask ? 0 : -1;
            const long height = long(texture->bounds.bottom) - texture->bounds.top;
            const long width = long(texture->bounds.right) - texture->bounds.left;
            qorTypes::TRapportInfo& rapport = d.rapport;
            std::memset(&rapport, 0, sizeof(rapport));
            rapport.direction = uint8_t(direction);
            rapport.fractionHigh = clamp16(fractionHigh);
            rapport.fractionLow = clamp16(fractionLow);
            // The order is top, left, bottom, right, so a tile 50 high and 80 wide gives 0, 0, 50,
            // 80. Sides beyond 32767 are held at that value.
            rapport.tileRect = {0, 0, clamp16(height), clamp16(width)};
            rapport.areaRect = {0, 0, clamp16(height), clamp16(width)};
            d.texture = &call.textureBand;
        }
        d.textureKind = int16_t(kind);
    }
    d.mask = nullptr;
    d.shadows = nullptr;
    if (source && state.maskIndex != -1) {
        call.maskBand = *source;
        // Moves the start to the mask's plane: index 4 with a plane step of 1 advances data by 4.
        // The index was checked against the photograph's bands, so the source must carry all of
        // them.
        call.maskBand.data += state.maskIndex * source->stepPlanes;
        d.mask = &call.maskBand;
    }
    if (source && state.shadowIndex >= 0) {
        call.shadowBand = *source;
        call.shadowBand.data += state.shadowIndex * source->stepPlanes;
        d.shadows = &call.shadowBand;
    }
    d.panel = &state.panel;
    return 0;
}

int WVirtualVisionSimulation::DoFilter(int index, qorTypes::TImageRect* source,
                                       qorTypes::TImageRect* destination)
{
    if (index < 0 || size_t(index) >= panels.size())
        return -888;
    WVirtualVisionSimulationPanel& state = *panels[size_t(index)];
    if (!state.active || !source || !destination)
        return 0;
    const qorTypes::VRect& s = source->bounds;
    const qorTypes::VRect& t = destination->bounds;
    // Both rectangles are shifted to the origin, so only sizes are compared: source rows 100 to
    // 150 match destination rows 0 to 50.
    qorTypes::VRect relativeSource{0, 0, s.bottom - s.top, s.right - s.left};
    qorTypes::VRect relativeDestination{0, 0, t.bottom - t.top, t.right - t.left};
    if (relativeSource.bottom != relativeDestination.bottom
        || relativeSource.right != relativeDestination.right)
        return -1;
    // DoFilter has to run on the thread that ran DoPrefilter for this region. Without an entry it
    // falls back to the panel's own filter, which has no texture, mask or shadows band.
    PanelCall* call = _call(index, false);
    NVirtualVisionFilter& filter = call ? call->filter : state.filter;
    return filter.Filter(source, destination, &relativeSource, &relativeDestination);
}
