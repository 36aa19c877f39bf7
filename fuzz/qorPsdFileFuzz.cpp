// qorPsdFileFuzz.cpp (fuzz)
// Arbitrary bytes as a Photoshop file through the PSD file library: the start, every getter
// and every row of images up to 4 megapixel-channels.

#include "PSDFile.h"
#include "QorFuzzFile.h"

#include "qorTypes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const int64_t kMaxSamples = 4 * 1024 * 1024;

// Reads every byte a getter hands out, so that AddressSanitizer checks the whole range.
unsigned touch(const std::vector<unsigned char>& bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes)
        sum += b;
    return sum;
}

typedef int (*Getter)(PSDFileInfo*, int64_t*, void*);

unsigned resource(PSDFileInfo& info, Getter get)
{
    int64_t size = 0;
    if (get(&info, &size, nullptr) != 0 || size <= 0 || size > kMaxSamples)
        return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(size), 0);
    get(&info, &size, bytes.data());
    return touch(bytes);
}

unsigned getters(PSDFileInfo& info)
{
    unsigned sum = resource(info, PSDGetEmbeddedProfile) + resource(info, PSDGetDiplayInfo) +
        resource(info, PSDGetChannelNames);
    PSDThumbnailInfo thumbnail = {};
    if (PSDGetThumbnailImage(&info, &thumbnail) == 0 && thumbnail.compressedSize > 0) {
        std::vector<unsigned char> data(static_cast<size_t>(thumbnail.compressedSize), 0);
        thumbnail.data = data.data();
        PSDGetThumbnailImage(&info, &thumbnail);
        sum += touch(data);
    }
    qorTypes::TVRapportInfo repeat = {};
    PSDGetRapportInfo(&info, &repeat);
    return sum;
}

unsigned rows(PSDFileInfo& info)
{
    if (info.rowBytes > kMaxSamples ||
        int64_t(info.rows) * info.channels * std::max(info.rowBytes, 1) > kMaxSamples)
        return 0;
    std::vector<unsigned char> row(static_cast<size_t>(info.rowBytes) + 1, 0);
    unsigned sum = 0;
    // Last channel first: the packed offsets are found without the rows before them.
    for (int c = info.channels - 1; c >= 0; --c)
        for (int32_t y = 0; y < info.rows; ++y) {
            int64_t length = info.rowBytes;
            if (PSDReadRow(&info, uint32_t(y), int16_t(c), row.data(), &length) == 0)
                sum += touch(row);
        }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    withFile("qorPsdFileFuzz", data, size, [](const std::string& path) {
        PSDFileInfo info;
        if (PSDReadPrepare(&info, path.c_str()) == 0 && PSDReadStart(&info) == 0) {
            volatile unsigned sum = getters(info) + rows(info);
            (void)sum;
        }
        PSDReadFinish(&info);
    });
    return 0;
}
