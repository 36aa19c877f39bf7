// CVipsRWNOffscreenPtr.h (qorOlderLayer)
// The image reader of the layout drawing: opens a file through the image layer, brings it to
// 8-bit RGB and copies it, band of rows by band of rows, into a new offscreen bitmap.

#pragma once

#include "CStRWGWorldPtr.h"

#include "qorTypes.h"

#include <string>

class QorVImage;

// Any image is read as three 8-bit RGB bands: RGB images keep their first three bands, others
// are converted to "@sRGB" first, and deeper samples are brought to 8 bits (16-bit v / 257,
// rounded). The bitmap (mode 0) shows the file's first row at its top and is opaque. Failures
// leave the caller's outputs as they were.
class CVipsRWNOffscreenPtr : public CStRWGWorldPtr
{
public:
    CVipsRWNOffscreenPtr() = default;
    ~CVipsRWNOffscreenPtr() override;

    // 0, -43 for a missing path or a folder, -50 for a null output, -1 when the image cannot
    // be opened or read, or the copy kernel's code.
    int CustomReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes) override;
    // The read step on an image that is already open.
    virtual int CustomRead(QorVImage* image, void** offscreen, int* hRes, int* vRes);

protected:
    virtual int _open(std::string path, QorVImage** image, const char* mode);
    virtual int _close(QorVImage** image);
    virtual int _readFile(QorVImage* image, void** offscreen, int* hRes, int* vRes);
    // Copies the first three bands of a 3- or 4-band 8-bit image of the bitmap's size into the
    // red, green and blue bytes of a mode-0 bitmap; -1 for anything else, -29999 for an
    // unexpected failure. The channel map is not needed for that and may be null.
    virtual int _readRect(void* offscreen, void* image, qorTypes::TChannelMap* channelMap);
};
