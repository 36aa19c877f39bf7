// ProbeInkHistoryTest.cpp (vantelCMM)
// A pixel's inks from outside: the same colour converts to the same inks whatever was converted
// before it, in any order, on a fresh transform or on one per thread.

#include "vantelCMM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace probe_ink_history
{

// A workflow file of the test data, at 8 bits in and out when `eightBits` is set.
std::string WorkflowText(const char* name, bool eightBits)
{
    // The tests run in the folder of their sources.
    std::ifstream file(std::string("data/workflows/") + name);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* attribute : {"srcBpc=\"", "dstBpc=\""})
    {
        const size_t at = text.find(attribute);
        if (eightBits && at != std::string::npos)
            text.replace(at, text.find('"', at + std::strlen(attribute)) - at,
                         std::string(attribute) + "8");
    }
    return text;
}

// One transform per case; each pixel is `inBytes` wide on input and `outBytes` on output.
struct Engine
{
    explicit Engine(const std::string& text)
        : h(vntCreateTransformEx(text.data(), int(text.size()), nullptr, 0)) {}
    ~Engine() { vntCloseTransform(&h); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    size_t InBytes() const { return size_t(vntGetInChannels(h)) * (vntGetInBPC(h) / 8); }
    size_t OutBytes() const { return size_t(vntGetOutChannels(h)) * (vntGetOutBPC(h) / 8); }
    std::vector<uint8_t> Convert(const std::vector<uint8_t>& in) const
    {
        const int pixels = int(in.size() / InBytes());
        std::vector<uint8_t> out(size_t(pixels) * OutBytes(), 0xCD);
        EXPECT_EQ(0, vntConvertColors(h, in.data(), out.data(), pixels, 1, 0, 0));
        return out;
    }
    void* h;
};

// Random pixels, each followed by its twin with the first two samples swapped: the colour
// cache keys RGB by (r + g) ^ b and CMYK by (c ^ m) | (y + k), so twins share an entry.
std::vector<uint8_t> RandomPixels(size_t count, size_t inBytes, unsigned bpc, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(count * 2 * inBytes);
    for (size_t i = 0; i < count; ++i)
    {
        uint8_t* p = &pixels[2 * i * inBytes];
        for (size_t b = 0; b < inBytes; b += bpc / 8)
        {
            // 32-bit samples hold the engine's own range, 0 to 8191.
            const uint32_t v = bpc == 32 ? random() % 8192 : random();
            std::memcpy(p + b, &v, bpc / 8);
        }
        std::memcpy(p + inBytes, p, inBytes);
        const size_t sample = bpc / 8;
        std::memcpy(p + inBytes, p + sample, sample);
        std::memcpy(p + inBytes + sample, p, sample);
    }
    return pixels;
}

std::vector<uint8_t> Pixel(const std::vector<uint8_t>& row, size_t i, size_t bytes)
{
    return std::vector<uint8_t>(row.begin() + i * bytes, row.begin() + (i + 1) * bytes);
}

struct Workflow
{
    const char* file;
    bool eightBits;
};

class ProbeInkHistory : public testing::TestWithParam<Workflow>
{
};

TEST_P(ProbeInkHistory, PixelsGiveTheSameInksInAnyOrderAndOnAnyTransform)
{
    const std::string text = WorkflowText(GetParam().file, GetParam().eightBits);
    ASSERT_FALSE(text.empty());
    Engine engine(text);
    ASSERT_NE(engine.h, nullptr);
    const size_t in = engine.InBytes(), out = engine.OutBytes();
    const unsigned bpc = unsigned(vntGetInBPC(engine.h));
    const std::vector<uint8_t> row = RandomPixels(24, in, bpc, 7);
    const size_t count = row.size() / in;

    // Each pixel alone on a transform that has converted nothing else.
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < count; ++i)
    {
        Engine fresh(text);
        expected.push_back(fresh.Convert(Pixel(row, i, in)));
    }

    auto check = [&](const std::vector<uint8_t>& inks, const std::vector<size_t>& order,
                     const char* what) {
        SCOPED_TRACE(what);
        int wrong = 0;
        for (size_t k = 0; k < order.size(); ++k)
            wrong += Pixel(inks, k, out) != expected[order[k]];
        EXPECT_EQ(wrong, 0);
    };

    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    check(engine.Convert(row), order, "in order");
    check(engine.Convert(row), order, "repeated");

    auto permuted = [&](const std::vector<size_t>& o) {
        std::vector<uint8_t> r;
        for (size_t i : o)
        {
            const std::vector<uint8_t> p = Pixel(row, i, in);
            r.insert(r.end(), p.begin(), p.end());
        }
        return r;
    };
    std::vector<size_t> reversed(order.rbegin(), order.rend());
    check(engine.Convert(permuted(reversed)), reversed, "reversed");
    std::vector<size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    check(engine.Convert(permuted(shuffled)), shuffled, "shuffled");

    // Each pixel converted again one by one after the whole history above.
    int wrong = 0;
    for (size_t i = count; i-- > 0;)
        wrong += engine.Convert(Pixel(row, i, in)) != expected[i];
    EXPECT_EQ(wrong, 0) << "one by one after the rest";

    // Eight threads, each with its own transform and its own order.
    std::vector<int> threadWrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<size_t> mine = order;
            std::shuffle(mine.begin(), mine.end(), std::mt19937(100 + t));
            Engine own(text);
            for (int pass = 0; pass < 2; ++pass)
            {
                const std::vector<uint8_t> inks = own.Convert(permuted(mine));
                for (size_t k = 0; k < mine.size(); ++k)
                    threadWrong[t] += Pixel(inks, k, out) != expected[mine[k]];
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(threadWrong[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Workflows, ProbeInkHistory,
                         testing::Values(Workflow{"cmyk.xml", false},
                                         Workflow{"sevencolour.xml", false},
                                         Workflow{"sevencolour.xml", true},
                                         Workflow{"cmyksource.xml", false}));

}  // namespace probe_ink_history
