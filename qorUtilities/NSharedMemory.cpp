// NSharedMemory.cpp (qorUtilities)

#include "NSharedMemory.h"

#ifndef QOR_UT_COLOR_BUILD

#include <Poco/SharedMemory.h>
#include <Poco/UnicodeConverter.h>

#include <cwchar>

// Opens a named Poco::SharedMemory block for writing and gives out its bounds. The constructors
// bring the name into a std::string and pass it to _open, which leaves _memory null on unusable
// input or failure; Begin and End then throw.
NSharedMemory::NSharedMemory(const char* name, int32_t size)
{
    if (name)
        _open(name, size);
}

NSharedMemory::NSharedMemory(const wchar_t* name, int32_t size)
{
    if (!name)
        return;
    // wchar_t holds UTF-32 here: the name's bytes are its UTF-8 form.
    std::string utf8;
    // The length counts wchar_t units, not bytes.
    Poco::UnicodeConverter::convert(reinterpret_cast<const Poco::UTF32Char*>(name),
                                    std::wcslen(name), utf8);
    _open(utf8, size);
}

NSharedMemory::NSharedMemory(const std::string& name, int32_t size)
{
    _open(name, size);
}

NSharedMemory::~NSharedMemory()
{
    delete _memory;
}

void NSharedMemory::_open(const std::string& name, int32_t size)
{
    if (name.empty() || size <= 0)
        return;
    try {
        // The last argument makes this side the server, so the named block is removed together
        // with the object.
        _memory = new Poco::SharedMemory(name, static_cast<std::size_t>(size),
                                         Poco::SharedMemory::AM_WRITE, nullptr, true);
    }
    catch (...) {
        _memory = nullptr;
    }
}

char* NSharedMemory::Begin() const
{
    if (!_memory)
        throw -1;
    return _memory->begin();
}

char* NSharedMemory::End() const
{
    if (!_memory)
        throw -1;
    return _memory->end();
}

#endif
