// CStRWGWorldPtr.cpp (qorOlderLayer)

#include "CStRWGWorldPtr.h"

#include <utility>

// Forwards static read calls to the reader constructed last, through a virtual method.
std::atomic<CStRWGWorldPtr*> CStRWGWorldPtr::sStRWGWorldPtr{nullptr};

CStRWGWorldPtr::CStRWGWorldPtr()
{
    sStRWGWorldPtr = this;
}

CStRWGWorldPtr::~CStRWGWorldPtr() = default;

int CStRWGWorldPtr::ReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes)
{
    // Loaded once, so the null test and the call use the same pointer.
    CStRWGWorldPtr* reader = sStRWGWorldPtr;
    if (!reader)
        return -43;
    return reader->CustomReadAsGW(std::move(path), offscreen, hRes, vRes);
}

int CStRWGWorldPtr::CustomReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes)
{
    return -19;
}
