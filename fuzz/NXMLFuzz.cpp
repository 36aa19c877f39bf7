// NXMLFuzz.cpp (fuzz)
// Outside text loaded as an NXML document, then read by keys, copied, changed and written.
// Loading may fail; whatever loads must keep its elements through a write and a reload.

#include "NDataContainerArray.h"
#include "NXML.h"

#include <cstdint>
#include <list>
#include <string>

namespace {

int ignoreName(const std::string&, void*)
{
    return 0;
}

void exercise(NXML& xml)
{
    const std::string root = xml.GetMainKey();
    const std::string child = root + ".Layout";
    NDataContainerArray children;
    xml.GetObjectsForKey(root, children);
    std::list<NDataContainerAttributes> bindings{{"id", "1"}};
    xml.GetObjectsForKeyWithBindings(root, children, bindings);
    xml.EnumKeys("", ignoreName, nullptr);
    (void)xml.GetMainValue();
    (void)xml.GetMainAttributesPtr();
    (void)xml.Empty();

    NXML copy;
    if (xml.GetObjectForKey(root, copy, 0))
        xml.SetObjectForKey(child, copy);
    xml.InsertObjectsIntoKey(child, children);
    xml.SetValueForKey(child + ".Value", std::string("1"));
    xml.SetAttributeForKey(root, "id", "1");
    xml.RemoveObjectForKey(root, std::list<std::string>{"Layout"});
    xml.RemoveObjectForKey(root, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NXML xml;
    if (!xml.SetAsString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;

    // What loaded writes out and loads again with the same elements.
    const int64_t count = xml.Count();
    NXML again;
    if (!again.SetAsString(xml.GetAsString(3)) || again.Count() != count)
        __builtin_trap();

    exercise(xml);
    NXML after;
    if (!after.SetAsString(xml.GetAsString(0)) || after.Count() != xml.Count())
        __builtin_trap();
    return 0;
}
