// qorColorGradientFuzz.cpp (fuzz)
// Outside bytes as a gradient element (with and without a proposed profile) and as an ink
// scheme: loaded, saved, loaded again, and both kinds of table built.

#include "NGradient.h"
#include "NInkScheme.h"

#include "qorCMM.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

namespace {

void tables(const NGradient& gradient)
{
    unsigned long size = 0;
    if (gradient.BufferAddr(nullptr, &size) != 0 || size == 0)
        return;
    std::vector<unsigned char> table(size);
    gradient.BufferAddr(table.data(), &size);
    gradient[gradient.Steps() / 3];
}

void roundTrip(NGradient& gradient)
{
    tables(gradient);
    std::unique_ptr<NXML> saved(gradient.Data());
    NGradient again;
    again.SetData(*saved, nullptr, nullptr, nullptr, 0);
    tables(again);
    // A stepped copy covers the other table width.
    NGradient other(again);
    other.SetSteps(again.Steps() == 256 ? 65536 : 256);
    tables(other);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned length = static_cast<unsigned>(size);
    NXML element;
    std::istringstream stream(std::string(text, size));
    bool parsed = false;
    try {
        parsed = element.LoadFromStream(stream);
    }
    catch (...) {
    }
    if (parsed) {
        static void* proposed = qorCMM_LoadStandardProfile(2);
        for (void* profile : {static_cast<void*>(nullptr), proposed}) {
            NGradient gradient;
            gradient.SetData(element, profile, nullptr, nullptr, 0);
            roundTrip(gradient);
        }
    }
    NInkScheme scheme(text, length, nullptr, 0);
    std::unique_ptr<NXML> saved(scheme.Data());
    NInkScheme again(*saved, nullptr, 0);
    int positions[32] = {};
    again.VantelPosition(positions, 32);
    again.Checksum();
    return 0;
}
