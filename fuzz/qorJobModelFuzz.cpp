// qorJobModelFuzz.cpp (fuzz)
// Outside text through the job model: variable replacement with a provider that knows a few
// names (some of whose values refer to others), and the text loaded as a sources list, a repeat
// description and a size element, each refactored, saved and validated.

#include "NErrorHandler.h"
#include "NRipBaseObject.h"
#include "NRipRapportInfo.h"
#include "NRipSourceSize.h"
#include "NRipSources.h"
#include "NXML.h"
#include "QuietHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

class Provider : public NRipBaseObject
{
public:
    Provider() : NRipBaseObject("Provider", nullptr) {}

    int ReplaceValue(NString& name, NString& value, int, unsigned long flags) override
    {
        const std::string& n = name.Data();
        if (n == "a")
            value.Assign("${b}${b}", 4);
        else if (n == "b")
            value.Assign("x", 4);
        else if (n == "self")
            value.Assign("${self}", 4);
        else if (flags & 1)
            value.Assign("", 4);
        else
            return 1;
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    const std::string text(reinterpret_cast<const char*>(data), size);

    Provider provider;
    std::string copy = text;
    provider.ReplaceStringVariables(&copy, -1, size & 3);
    NRipBaseObject plain("Object", nullptr);
    copy = text;
    plain.ReplaceStringVariables(&copy, -1, 0);

    NXML xml;
    if (!xml.SetAsString(text))
        return 0;
    provider.ReplaceContainerVariables(&xml, -1, 1);

    NPath folder("/nonexistent-fuzz-folder/");
    NRipSources sources(&xml, folder, nullptr, nullptr, nullptr);
    (void)sources.NewSourceId();
    std::unique_ptr<NDataContainer> saved(sources.GetData(0));
    NRipRapportInfo info(&xml, nullptr);
    info.Refactor(0, nullptr);
    std::unique_ptr<NDataContainer> repeat(info.GetData(1));
    NRipSourceSize sourceSize(&xml, nullptr);
    sourceSize.Refactor(0, nullptr);
    return 0;
}
