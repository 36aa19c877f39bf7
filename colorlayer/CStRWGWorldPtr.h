// CStRWGWorldPtr.h (qorOlderLayer)
// The process-wide image-reader strategy slot: turns an image file into an offscreen bitmap
// with its resolutions through the current reader.

#pragma once

#include <atomic>
#include <string>

// Constructing any reader makes it the current one; destruction leaves the slot alone (the
// owner clears sStRWGWorldPtr before deleting the reader). Results are 16-bit codes of the
// older layer: 0 success, -43 not found, -19 read error, -1 other failure. Resolutions are
// 16.16 fixed-point pixels per inch; the offscreen handed out is the caller's.
class CStRWGWorldPtr
{
public:
    CStRWGWorldPtr();
    virtual ~CStRWGWorldPtr();

    // -43 with no current reader; otherwise the current reader's CustomReadAsGW. Only the
    // first entry behind offscreen is written, and only on success.
    static int ReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes);

    // The base reader reads nothing: -19.
    virtual int CustomReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes);

    static std::atomic<CStRWGWorldPtr*> sStRWGWorldPtr;
};
