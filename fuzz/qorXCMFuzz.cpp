// qorXCMFuzz.cpp (fuzz)
// Outside bytes as an XCM coloration document: loaded and saved three times; the last two texts
// must agree.

#include "NColorations.h"
#include "NXML.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string saved(NColorations& set)
{
    std::unique_ptr<NXML> data(set.Data(-1));
    std::ostringstream out;
    data->SaveToStream(out, 0);
    return out.str();
}

std::string cycle(const std::string& text)
{
    NColorations set(text.c_str(), static_cast<unsigned>(text.size()), -1, nullptr, nullptr, 0);
    for (unsigned i = 0; i < set.Size(); ++i)
        set.GetAt(i)->Checksum();
    return saved(set);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string first = cycle(std::string(reinterpret_cast<const char*>(data), size));
    const std::string second = cycle(first);
    const std::string third = cycle(second);
    if (second != third)
        std::abort();
    return 0;
}
