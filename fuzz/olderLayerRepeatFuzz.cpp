// olderLayerRepeatFuzz.cpp (fuzz)
// Outside repeat records, areas and points into the older layer's repeat pieces, repeat fill,
// repeat averages and repeated pixels; outside container streams into the colour preferences,
// whose saved form must load back to the same container. The first byte picks the road.

#include "CDataContainer.h"
#include "CImageRapp.h"
#include "CNewDataController.h"
#include "CStPrefColorSettings.h"
#include "UDRapport.h"
#include "UNCopyBitsRapp.h"
#include "URapport.h"

#include "qorTypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Runs one input down one of two roads, chosen by whether its first byte is even or odd. The
// repeat road draws structures, areas and points from a byte cursor, in a fixed order, and hands
// them to the repeat routines, looking only for crashes since no result is compared. The
// preferences road loads a container, applies it to the class-wide colour settings and checks that
// their saved form is stable. The containers of that road share the controller declared here.
CNewDataController gController;

// Aborts in builds without assertions too, so the fuzzer records a broken rule as a crash.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads fixed-size values from the input; missing bytes read as zero.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    // Clears the target first, so a short read leaves zeros: with 3 bytes left and 8 wanted, 3 are
    // copied and 5 stay zero. The position still moves by 8, past the end, and the comparison with
    // mSize keeps the next subtraction from wrapping round.
    void take(void* out, size_t n)
    {
        std::memset(out, 0, n);
        const size_t available = mAt < mSize ? mSize - mAt : 0;
        std::memcpy(out, mData + mAt, n < available ? n : available);
        mAt += n;
    }
    // Fills T by raw copy, so T must be trivially copyable. No range is imposed: a double may come
    // out infinite or not a number.
    template <class T>
    T get()
    {
        T value;
        take(&value, sizeof value);
        return value;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// An interleaved 8-bit image that owns its pixels. The rectangle points into bytes, so bytes must
// not be resized and a copied Band would still point at the original's pixels.
struct Band
{
    std::vector<uint8_t> bytes;
    qorTypes::TImageRect rect{};

    Band(int w, int h, int n, int top, int left) : bytes(static_cast<size_t>(w) * h * n, 0x5A)
    {
        rect.version = 2;
        rect.bounds = {top, left, top + h, left + w};
        rect.lastChannel = static_cast<int16_t>(n - 1);
        // Steps count bytes. For w 3, h 2 and n 4 a row takes 12, so the last channel of the last
        // pixel is at 12 + 8 + 3 = 23, the end of the 24 bytes.
        rect.stepCols = n;
        rect.stepRows = static_cast<int64_t>(w) * n;
        rect.stepPlanes = 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.data();
    }
};

void repeatRoad(Input& in)
{
    qorTypes::TRapportInfo info = in.get<qorTypes::TRapportInfo>();
    qorTypes::Rect area = in.get<qorTypes::Rect>();
    qorTypes::Rect src[4], dst[4];
    int mask = 0;
    URapport::CalculateSrcAndDst4Rects(&area, &info, src, dst, &mask);
    qorTypes::DRect darea = in.get<qorTypes::DRect>();
    qorTypes::DRect dsrc[4], ddst[4];
    UDRapport::CalculateSrcAndDst4Rects(&darea, &info, dsrc, ddst, &mask);

    const int n = 1 + in.get<uint8_t>() % 4;
    Band tile(1 + in.get<uint8_t>() % 40, 1 + in.get<uint8_t>() % 40, n, 0, 0);
    // The remainder keeps its sign, giving -31999 to 31999; with a side of at most 48 the far edge
    // stays at or below 32047, within 16 bits.
    const int16_t top = static_cast<int16_t>(in.get<int16_t>() % 32000);
    const int16_t left = static_cast<int16_t>(in.get<int16_t>() % 32000);
    Band band(1 + in.get<uint8_t>() % 48, 1 + in.get<uint8_t>() % 48,
              1 + in.get<uint8_t>() % 4, top, left);
    UNCopyBitsRapp::CopyRapp(&tile.rect, &band.rect, &info);

    uint8_t out[32];
    const double x0 = in.get<double>(), y0 = in.get<double>();
    const double x1 = in.get<double>(), y1 = in.get<double>();
    UNCopyBitsRapp::CalculateDitherColorRapp(&tile.rect, x0, y0, x1, y1, out, n, &info);
    unsigned char lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<unsigned char>(i);
    UNCopyBitsRapp::CalculateDitherColorLUTRapp(&tile.rect, x0, y0, x1, y1, out, 3, &info, lut,
                                                lut, lut);

    qorTypes::TVRapportInfo wide = in.get<qorTypes::TVRapportInfo>();
    // An even byte, including the zero of exhausted input, passes the record; an odd one tests the
    // null case.
    const bool withRecord = in.get<uint8_t>() % 2 == 0;
    CImageRapp reader(&tile.rect, withRecord ? &wide : nullptr);
    for (int i = 0; i < 4; ++i) {
        const long x = in.get<long>(), y = in.get<long>();
        const long ox = in.get<long>(), oy = in.get<long>();
        reader.GetPixel(x, y, out, ox, oy, in.get<uint8_t>() % 4);
    }
}

std::vector<char> saveTo(CDataContainer& container)
{
    std::vector<char> stream(static_cast<size_t>(container.GetStreamSize()));
    require(container.SaveToStream(stream.data()) == 0);
    return stream;
}

void preferencesRoad(const uint8_t* data, size_t size)
{
    CStPrefColorSettings preferences;
    CDataContainer outside(&gController);
    std::vector<char> bytes(data, data + size);
    if (outside.LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
        return;
    CStPrefColorSettings::SetSettingsFromContainer(&outside);
    CDataContainer first(&gController);
    CStPrefColorSettings::GetSettingsAsContainer(&first);
    // The settings belong to the class, not to an object, so without this step values from the
    // first load could still be there and hide a field that the saved form lost.
    CStPrefColorSettings::InitPrefColorSettings();
    CStPrefColorSettings::SetSettingsFromContainer(&first);
    CDataContainer second(&gController);
    CStPrefColorSettings::GetSettingsAsContainer(&second);
    require(saveTo(first) == saveTo(second));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        Input in(data + 1, size - 1);
        repeatRoad(in);
    } else {
        preferencesRoad(data + 1, size - 1);
    }
    return 0;
}
