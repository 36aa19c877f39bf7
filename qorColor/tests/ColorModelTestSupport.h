// ColorModelTestSupport.h (qorColor tests)
// Documents from texts and back, attribute orders, and a resolver that records its calls, for
// the tests of the coloration model.

#pragma once

#include "NColorBaseXML.h"
#include "NDataContainerArray.h"
#include "NString.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace color_model_test {

inline NXML document(const std::string& text)
{
    NXML xml;
    std::istringstream in(text);
    EXPECT_TRUE(xml.LoadFromStream(in)) << text;
    return xml;
}

// The document as compact text (the writer sorts attributes by name).
inline std::string text(NXML& xml)
{
    std::ostringstream out;
    xml.SaveToStream(out, 0);
    return out.str();
}

// The text of an object's Data(), which the caller owns.
inline std::string saved(NColorBaseXML& object)
{
    std::unique_ptr<NXML> data(object.Data());
    return text(*data);
}

// Root attribute names in document order.
inline std::vector<std::string> attributeNames(NXML& xml)
{
    std::vector<std::string> names;
    if (auto* attributes = xml.GetMainAttributesPtr()) {
        for (const NDataContainerAttributes& a : *attributes)
            names.push_back(a.name);
    }
    return names;
}

// Names of the root's element children in document order.
inline std::vector<std::string> childNames(NXML& xml)
{
    std::vector<std::string> names;
    NDataContainerArray children;
    xml.GetObjectsForKey(xml.GetMainKey(), children);
    for (NDataContainer* child : children)
        names.push_back(child->GetMainKey());
    return names;
}

inline std::string attribute(NColorBaseXML&& object, const char* name)
{
    NString value;
    return object.AttributeForKey(name, value) ? value.Data(4) : "<absent>";
}

inline std::string attribute(NColorBaseXML& object, const char* name)
{
    NString value;
    return object.AttributeForKey(name, value) ? value.Data(4) : "<absent>";
}

// Answers `answer` (malloc'ed) or not found, and counts the calls.
struct RecordingResolver
{
    std::string answer;
    int calls = 0;
    std::string lastName;

    static int resolve(const char* name, const char*, char** resolved, void* context)
    {
        auto* self = static_cast<RecordingResolver*>(context);
        ++self->calls;
        self->lastName = name;
        if (self->answer.empty())
            return 0;
        *resolved = strdup(self->answer.c_str());
        return 1;
    }
};

}   // namespace color_model_test
