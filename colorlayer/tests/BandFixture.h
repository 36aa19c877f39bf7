// BandFixture.h (qorOlderLayer tests)
// Small pixel bands in memory owned by the test: interleaved or planar, with any plane map.

#pragma once

#include "qorTypes.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct TestBand
{
    std::vector<uint8_t> bytes;
    qorTypes::TImageRect rect{};

    // channels 0 to n - 1 over w x h pixels; planar bands keep each channel in its own plane.
    TestBand(int w, int h, int n, bool planar = false, int top = 0, int left = 0)
        : bytes(static_cast<size_t>(w) * h * n)
    {
        rect.version = 2;
        rect.bounds = {top, left, top + h, left + w};
        rect.firstChannel = 0;
        rect.lastChannel = static_cast<int16_t>(n - 1);
        rect.stepCols = planar ? 1 : n;
        rect.stepRows = planar ? w : static_cast<int64_t>(w) * n;
        rect.stepPlanes = planar ? static_cast<int64_t>(w) * h : 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = bytes.data();
    }

    uint8_t& at(int x, int y, int k)
    {
        return bytes[static_cast<size_t>(y * rect.stepRows + x * rect.stepCols
                                         + rect.planeMap[k] * rect.stepPlanes)];
    }

    // Channel k of pixel (x, y) holds a value from its position.
    void pattern(int seed = 0)
    {
        const int w = rect.bounds.right - rect.bounds.left;
        const int h = rect.bounds.bottom - rect.bounds.top;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k <= rect.lastChannel; ++k)
                    at(x, y, k) = static_cast<uint8_t>(seed + 31 * x + 17 * y + 7 * k);
    }
};
