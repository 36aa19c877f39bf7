// qorUtilitiesBench.cpp (benchmarks)
// The base library's hot paths against plain baselines run in the same process: Mac OS Roman
// to UTF-8 against glibc iconv, and big-endian reads against memcpy with a byte swap.

#include "NSerializer.h"
#include "NString.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const size_t kTextSize = 1 << 20;
const size_t kIntCount = 1 << 20;

std::string macRomanText()
{
    // The fill repeats every 224 bytes, from 0x20 up to 0xFF: i = 223 gives 0xFF and i = 224 gives
    // 0x20 again. More than half the bytes are therefore above 0x7F and need a multi-byte UTF-8
    // sequence.
    std::string text(kTextSize, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(0x20 + i % 0xE0);
    return text;
}

// The baseline: glibc's converter on the same bytes, into a buffer made once.
class IconvBaseline
{
public:
    // Each Mac OS Roman byte becomes at most three UTF-8 bytes, so a buffer of 3 * kTextSize
    // cannot fill up on a text of that size.
    IconvBaseline() : mHandle(iconv_open("UTF-8", "MACINTOSH")), mOutput(3 * kTextSize) {}
    ~IconvBaseline()
    {
        if (ok())
            iconv_close(mHandle);
    }
    bool ok() const { return mHandle != reinterpret_cast<iconv_t>(-1); }

    size_t convert(std::string& text)
    {
        // iconv advances the pointers and counts it is given, so it works on locals and the next
        // call starts from the beginning again.
        char* in = text.data();
        size_t inLeft = text.size();
        char* out = mOutput.data();
        size_t outLeft = mOutput.size();
        // A call without buffers puts the handle back in its initial state, since one handle
        // serves all iterations.
        iconv(mHandle, nullptr, nullptr, nullptr, nullptr);
        iconv(mHandle, &in, &inLeft, &out, &outLeft);
        return mOutput.size() - outLeft;
    }

private:
    iconv_t mHandle;
    std::vector<char> mOutput;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_MacRomanToUTF8(benchmark::State& state)
{
    std::string text = macRomanText();
    IconvBaseline baseline;
    if (!baseline.ok()) {
        state.SkipWithError("iconv has no MACINTOSH converter");
        return;
    }
    NString source(text, 0);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        const std::string& utf8 = source.Data(4);
        benchmark::DoNotOptimize(utf8.data());
        // One reading ends the first timing and starts the second, so no time falls between the
        // two.
        Clock::time_point t1 = Clock::now();
        size_t written = baseline.convert(text);
        benchmark::DoNotOptimize(written);
        Clock::time_point t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    // The text is counted once per iteration, although the measured iteration includes both
    // conversions.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
    state.counters["ratio_vs_iconv"] = ours / theirs;     // target: at most 2
}
BENCHMARK(BM_MacRomanToUTF8)->Unit(benchmark::kMillisecond);

void readWithSerializer(const std::vector<char>& buffer, std::vector<int>& values)
{
    char* cursor = const_cast<char*>(buffer.data());
    NSerializer reader(&cursor);
    for (size_t i = 0; i < kIntCount; ++i)
        reader >> values[i];
}

void readWithMemcpySwap(const std::vector<char>& buffer, std::vector<int>& values)
{
    const char* p = buffer.data();
    for (size_t i = 0; i < kIntCount; ++i, p += 4) {
        // memcpy avoids an unaligned or wrongly typed read. On a little-endian machine the bytes
        // 00 00 01 02 load as 0x02010000, and the swap makes that 0x00000102, or 258.
        uint32_t v;
        std::memcpy(&v, p, 4);
        values[i] = static_cast<int>(__builtin_bswap32(v));
    }
}

template <class Read>
double timed(Read read, const std::vector<char>& buffer, std::vector<int>& values)
{
    Clock::time_point start = Clock::now();
    read(buffer, values);
    benchmark::DoNotOptimize(values.data());
    // Together with the escaped pointer above, this makes the compiler treat the stored values as
    // observed, so it cannot drop the reads as dead work.
    benchmark::ClobberMemory();
    return seconds(Clock::now() - start);
}

// The two readers take turns going first, so that neither gains from the other's caching.
void BM_SerializerReadInts(benchmark::State& state)
{
    std::vector<char> buffer(4 * kIntCount);
    for (size_t i = 0; i < kIntCount; ++i) {
        // The cast keeps the low 32 bits of the product, and the swap stores them big-endian on a
        // little-endian machine: i = 1 gives 0x9E3779B1, stored as 9E 37 79 B1.
        uint32_t v = __builtin_bswap32(static_cast<uint32_t>(i * 2654435761u));
        std::memcpy(&buffer[4 * i], &v, 4);
    }
    std::vector<int> values(kIntCount);
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            ours += timed(readWithSerializer, buffer, values);
            theirs += timed(readWithMemcpySwap, buffer, values);
        } else {
            theirs += timed(readWithMemcpySwap, buffer, values);
            ours += timed(readWithSerializer, buffer, values);
        }
        oursFirst = !oursFirst;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kIntCount));
    state.counters["ratio_vs_memcpy_swap"] = ours / theirs;   // target: at most 1.2
}
BENCHMARK(BM_SerializerReadInts)->Unit(benchmark::kMillisecond);

} // namespace
