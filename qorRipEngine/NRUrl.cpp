// NRUrl.cpp (qorRipEngine)

#include "NRUrl.h"

#include "NChecksum.h"

// Keeps a file path and a checksum of its name, and gives loading and closing a frame that derived
// classes fill in. LoadFromFile() goes through SetFileName() to the virtual Load(), which here
// does nothing.
QOR_IMPLEMENT_CREATABLE_CLASS(NRUrl, NRObject)

NRUrl::NRUrl() = default;

NRUrl::~NRUrl() = default;

void NRUrl::UpdateChecksum()
{
    NChecksum sum;
    sum.Update(fileName.Data(4));
    checksum = sum.Checksum();
}

int NRUrl::DataProvider(const char* key, char* buffer, unsigned long* length)
{
    std::string group;
    std::string item;
    SplitKey(key, group, item);
    // Both halves of the key must match; any other key gives -1.
    if (SameName(group, "Source") && SameName(item, "URL"))
        return Answer(fileName.GetBaseName().Data(4), buffer, length);
    return -1;
}

NRUrl& NRUrl::operator=(NRUrl& source)
{
    if (&source != this)
        NRUrl::Clone(source);
    return *this;
}

void NRUrl::Clone(NRUrl& source)
{
    NRObject::Clone(source);
    fileName = source.fileName;
}

void NRUrl::SetFileName(NPath const& path)
{
    // Virtual: a derived class lets go of what it opened under the old path before the name
    // changes.
    Close();
    fileName = path;
    UpdateChecksum();
}

NPath NRUrl::GetFileName()
{
    return fileName;
}

int NRUrl::Load()
{
    return 0;
}

int NRUrl::LoadFromFile(NPath const& path)
{
    try {
        SetFileName(path);
        return Load();
    }
    catch (...) {
        return 0;
    }
}

int NRUrl::Close()
{
    return 0;
}

int NRUrl::Kill()
{
    return 0;
}

bool NRUrl::IsOpen()
{
    return false;
}
