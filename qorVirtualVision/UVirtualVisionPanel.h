// UVirtualVisionPanel.h (qorVirtualVision)
// Reader of the legacy binary panel records ("ISPn" resources, versions 1 to 8).

#pragma once

class NVirtualVisionPanel;

class UVirtualVisionPanel
{
public:
    enum { kReadError = -19 };

    // Reads one record of `length` bytes into the panel and stores the bytes consumed in
    // *size: 0. A record shorter than its version needs, or a fixed grid of more than 33 rows
    // or columns, gives -19 and leaves the panel unchanged. A version outside 1 to 8 consumes
    // its one byte and changes nothing.
    static int LoadFromStream(const char* data, unsigned long length, NVirtualVisionPanel* panel,
                              unsigned long* size);
};
