// qorCurveFuzz.cpp (fuzz)
// Outside bytes as a Photoshop curve stream and as curve XML text: loaded into curve sets,
// every curve rastered in 8 and 16 bits, saved and loaded again.

#include "NCurve.h"
#include "NXML.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

void rasterAll(NCurve& set)
{
    static std::vector<int> small(256), large(65536);
    for (int i = -1; i <= set.Count(); ++i) {
        set.RasterPoints8(small.data(), i);
        set.RasterPoints16(large.data(), i);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream stream(bytes);
    NCurve fromStream(stream, "acv");
    rasterAll(fromStream);
    for (int i = 0; i < fromStream.Count() && i < 4; ++i) {
        NXML xml;
        if (fromStream.SaveToXML(xml, i) == 0) {
            NCurve again(xml);
            rasterAll(again);
        }
    }

    NXML xml;
    std::istringstream text(bytes);
    bool parsed = false;
    try {
        parsed = xml.LoadFromStream(text);
    }
    catch (...) {
    }
    if (parsed) {
        NCurve fromXML(xml);
        rasterAll(fromXML);
    }
    return 0;
}
