// vantelCMMFuzz.cpp (fuzz)
// Outside bytes as a workflow text, and split into a workflow and a variables text, through
// transform creation; a transform that builds converts a few pixels of every kind.

#include "vantelCMM.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void convertSome(void* transform)
{
    if (!transform)
        return;
    const int inBytes = vntGetInChannels(transform) * vntGetInBPC(transform) / 8;
    const int outBytes = vntGetOutChannels(transform) * vntGetOutBPC(transform) / 8;
    std::vector<unsigned char> in(size_t(inBytes) * 8);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<unsigned char> out(size_t(outBytes) * 8 + 64);
    vntConvertColors(transform, in.data(), out.data(), 4, 2, 0, 0);
    vntConvertColors(transform, in.data(), out.data(), 3, 2, 0, 8);
    vntCloseTransform(&transform);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    convertSome(vntCreateTransformEx(text, int(size), nullptr, 0));
    const size_t half = size / 2;
    const std::string variables(text + half, size - half);
    convertSome(vntCreateTransformEx(text, int(half), variables.c_str(), int(variables.size())));
    fflush(stdout);
    return 0;
}
