// olderLayerBench.cpp (benchmarks)
// The older layer's list growth and container streams against plain code doing the same work:
// 100 000 single-item adds of 8 bytes (step 100) against a loop with the same realloc-and-copy
// growth; a container of 10 000 small elements saved and loaded against memcpy plus a plain
// element walk. "ratio" is ours over the plain code's time.

#include "CDataContainer.h"
#include "CList.h"
#include "CNewDataController.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Both loops use this count and the 8-byte item size, so a change here moves the two sides
// together.
const int kItems = 100000;
const int kStep = 100;
const int kElements = 10000;
const unsigned int kTag = 0x54455354;

// The result of the work goes into DoNotOptimize, so the compiler has to carry the work out before
// the clock is read again. The work must therefore return something that depends on what it did.
// The answer is in seconds.
template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long long listAdds()
{
    // Declared before the list that holds its address, so it is destroyed after the list.
    CNewDataController controller;
    CList list(kStep, &controller, 8u);
    for (long long i = 0; i < kItems; ++i)
        list.AddItems(reinterpret_cast<char*>(&i), 1);
    return list.CountItems();
}

long long plainAdds()
{
    char* block = new char[kStep * 8];
    long long capacity = kStep, count = 0;
    for (long long i = 0; i < kItems; ++i) {
        if (count + 1 >= capacity) {
            // Growth goes to the next multiple of the step above the new count, and starts one
            // item before the block is full. At count 99, 100 >= 100 holds and the block becomes
            // 100 * (100 / 100 + 1) = 200 items; at count 199 it becomes 300.
            const long long grown = kStep * ((count + 1) / kStep + 1);
            char* bigger = new char[grown * 8];
            // The old capacity is copied, not just the items in use, so capacity may only be
            // raised after this line.
            std::memcpy(bigger, block, capacity * 8);
            delete[] block;
            block = bigger;
            capacity = grown;
        }
        std::memcpy(block + count * 8, &i, 8);
        ++count;
    }
    benchmark::DoNotOptimize(block);
    delete[] block;
    return count;
}

void BM_ListAddsOverPlainGrowth(benchmark::State& state)
{
    // One untimed run of each side, which also warms up the allocator. It compares the item
    // counts, not the stored bytes.
    if (listAdds() != plainAdds()) {
        state.SkipWithError("the list and the loop disagree");
        return;
    }
    const auto totals = takeTurns(
        state, [] { return timed(listAdds); }, [] { return timed(plainAdds); });
    // The floor of 1e-12 seconds keeps the division defined if the plain side measures as zero.
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

// Walks a stream of elements the way a plain reader would: tag, id, name, size, data.
long plainWalk(const char* block, long used)
{
    long count = 0;
    for (long at = 0; at < used; ++count) {
        // The name is a length byte and its characters, padded to an even size. For "elem" this
        // gives (4 + 2) & ~1 = 6 bytes: one for the length, four characters and one of padding.
        const long f = (static_cast<unsigned char>(block[at + 6]) + 2) & ~1L;
        uint32_t m;
        // Copied out with memcpy because elements start on even offsets, which need not suit a
        // 4-byte read.
        std::memcpy(&m, block + at + 6 + f, 4);
        // Ten bytes are the six ahead of the name and the four of the size. With the name taking 6
        // and 4 bytes of data, 10 + 6 + 4 + 1 = 21 rounds down to a step of 20, so the next
        // element starts on an even offset again.
        at += (10 + f + m + 1) & ~1L;
    }
    return count;
}

void BM_ContainerStreamOverMemcpy(benchmark::State& state)
{
    CNewDataController controller;
    CDataContainer container(&controller);
    for (int i = 0; i < kElements; ++i)
        container.AddItem(kTag, 1, "elem", reinterpret_cast<char*>(&i), 4, nullptr);
    std::vector<char> stream(static_cast<size_t>(container.GetStreamSize()));
    std::vector<char> copy(stream.size());

    auto ours = [&] {
        return timed([&] {
            container.SaveToStream(stream.data());
            // A fresh container each turn, so the load starts from an empty one; building and
            // destroying it is part of the measured time.
            CDataContainer loaded(&controller);
            loaded.LoadFromStream(stream.data(), static_cast<long>(stream.size()));
            return loaded.GetStreamSize();
        });
    };
    auto plain = [&] {
        return timed([&] {
            std::memcpy(copy.data(), stream.data(), stream.size());
            // The walk starts 4 bytes in, where the first element begins, and its length is
            // shortened by the same 4.
            return plainWalk(copy.data() + 4, static_cast<long>(copy.size()) - 4);
        });
    };
    // The stream must be filled before the check and before the plain side copies from it. Until
    // then it holds zeros, which the walk would read as 12-byte elements.
    container.SaveToStream(stream.data());
    if (plainWalk(stream.data() + 4, static_cast<long>(stream.size()) - 4) != kElements) {
        state.SkipWithError("the walk and the container disagree");
        return;
    }
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
}

} // namespace

BENCHMARK(BM_ListAddsOverPlainGrowth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerStreamOverMemcpy)->Unit(benchmark::kMillisecond);
