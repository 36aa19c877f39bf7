// qorJobSettingsFuzz.cpp (fuzz)
// Outside text through the job settings: loaded as a variables set, a working-path list, an ink
// set and encoder options, each refactored and saved; the text's first line is also asked of the
// variables (as a name and inside a text) and resolved by the working paths.

#include "NErrorHandler.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipEncodingOptions.h"
#include "NRipInkset.h"
#include "NRipSystem.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "NXML.h"
#include "QuietHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

void roundTrip(NRipBaseObject& element, NDataContainer* data, NRipBasePtrArray* scope)
{
    element.SetData(data);
    element.Refactor(0, scope);
    delete element.GetData(0);
    delete element.GetData(1);
    element.Unrefactor(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find('\n'));

    NXML xml;
    const bool parsed = xml.SetAsString(text);
    NPath folder("/nonexistent/");
    NRipVariables variables(folder, "Variables", nullptr);
    NRipWorkingPaths paths(folder, nullptr);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    scope.push_back(new NRipBaseDirectPtr(&paths));
    scope.push_back(new NRipBaseSharedPtr(new NRipSystem));
    if (parsed) {
        roundTrip(variables, &xml, nullptr);
        roundTrip(paths, &xml, &scope);
        NRipInkset inks;
        roundTrip(inks, &xml, nullptr);
        NRipEncodingOptions options;
        roundTrip(options, &xml, nullptr);
        variables.Refactor(0, &scope);
        paths.Refactor(0, &scope);
    }

    for (unsigned long flags = 0; flags < 3; ++flags) {
        NString name(firstLine, 4);
        NString value;
        try {
            variables.ReplaceValue(name, value, -1, flags);
        }
        catch (...) {
        }
        std::string copy = firstLine;
        variables.ReplaceStringVariables(&copy, -1, flags);
    }
    NString reference(firstLine, 4);
    paths.Resolve(&reference, 0);
    return 0;
}
