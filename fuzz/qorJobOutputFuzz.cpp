// qorJobOutputFuzz.cpp (fuzz)
// Outside text loaded as an output element: options, parts, transformations and the schema;
// then refactored, saved, asked by key and handed its transformations. The key is the text's
// first line; when the whole text is no document, the lines after it are the element.

#include "NErrorHandler.h"
#include "NRipOutput.h"
#include "NRipTransformManager.h"
#include "NXML.h"
#include "QuietHandler.h"

#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find('\n'));

    NXML xml;
    if (!xml.SetAsString(text) &&
        (firstLine.size() == text.size() || !xml.SetAsString(text.substr(firstLine.size() + 1))))
        return 0;
    NPath folder("/nonexistent/");
    NRipOutput output(&xml, folder, nullptr, nullptr, nullptr);
    NRipOutput copy(output, nullptr);
    copy.Merge(output);
    for (int which = 0; which < 2; ++which) {
        delete output.GetData(which);
        NString value;
        output.ChildAttributeForKey(firstLine, value, which);
        output.Refactor(0, nullptr);
    }
    NRipTransformManager manager;
    output.TransformManagerRefactor(&manager, 0, nullptr);
    delete output.OutputScheme();
    output.Unrefactor(1);
    return 0;
}
