// NRipWorkingPathsDouble.cpp (qorRipEngine tests)
// A stand-in for the working paths: "$Name" at the start of a path becomes the attribute
// "Name" of the element.

#include "NRipWorkingPaths.h"

QOR_IMPLEMENT_CREATABLE_CLASS(NRipWorkingPaths, NRipBaseObject)

NRipWorkingPaths::NRipWorkingPaths() : NRipBaseObject("WorkingPaths", nullptr)
{
}

NRipWorkingPaths::NRipWorkingPaths(NPath&, NBaseObject* parent)
    : NRipBaseObject("WorkingPaths", parent)
{
}

NRipWorkingPaths::~NRipWorkingPaths() = default;

void NRipWorkingPaths::Resolve(NString* path, unsigned long)
{
    const std::string text = path->Data(4);
    if (text.empty() || text[0] != '$')
        return;
    const size_t end = text.find('/');
    NString folder;
    if (AttributeForKey(text.substr(1, end == std::string::npos ? end : end - 1), folder, 0))
        path->Assign(folder.Data() + (end == std::string::npos ? "" : text.substr(end)), 4);
}
