// separationFuzz.cpp (fuzz)
// Outside bytes as a separation settings text, and split into a settings text and extra
// parameters loaded over it; settings that load convert a few pixels through every path.

#include "CVantel.h"
#include "CVantelIF.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Drives both pixel entries of the engine with fixed colours, so the settings are the only thing
// that varies between inputs.
void convertSome(CVantel& settings)
{
    CVantelIF engine;
    engine.SetContainer(&settings);
    const int n = static_cast<int>(settings.GetChannels());
    const uint16_t rgb[] = {65535, 65535, 65535, 0, 0, 0, 65535, 0, 0, 1234, 40000, 20000,
                            1234, 40000, 20000, 0, 65535, 30000};
    // Six pixels of n channels; the extra element keeps data() usable when the settings report
    // zero channels.
    std::vector<uint16_t> out(size_t(n) * 6 + 1);
    engine.RGB16ToMultichannel(rgb, out.data(), 6, 6, nullptr, nullptr, 0);

    uint8_t bytes[] = {255, 0, 0, 10, 200, 30, 0, 0, 255};
    std::vector<uint8_t> narrow(size_t(n) * 3 + 1);
    qorTypes::TImageRect in{};
    in.version = 2;
    // One row of three interleaved RGB pixels: 3 bytes per pixel and 9 per row, which matches the
    // nine values in bytes.
    in.bounds = {0, 0, 1, 3};
    in.lastChannel = 2;
    in.stepCols = 3;
    in.stepRows = 9;
    in.stepPlanes = 1;
    in.data = bytes;
    qorTypes::TImageRect dst = in;
    dst.stepCols = n;
    dst.stepRows = n * 3;
    dst.data = narrow.data();
    const qorTypes::VRect rect = {0, 0, 1, 3};
    engine.FilterByte(&in, &dst, &rect, &rect, nullptr);
}

// Starts from fresh settings on each call; extra, when given, is loaded into the same object, and
// a failure of either load skips the conversion.
void load(const char* text, size_t size, const char* extra, size_t extraSize)
{
    CVantel settings;
    if (settings.LoadFromStream(text, long(size)) != 0)
        return;
    if (extra && settings.LoadFromStream(extra, long(extraSize)) != 0)
        return;
    convertSome(settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    load(text, size, nullptr, 0);
    // An odd size gives the spare byte to the extra part: 5 bytes split into 2 and 3.
    const size_t half = size / 2;
    const std::string extra(text + half, size - half);
    load(text, half, extra.c_str(), extra.size());
    return 0;
}
