// WColorLayout.h (qorOlderLayer)
// The layout of one colour-layout operation: a layout read from a layout text file, kept
// with the path it was read from so that the same file is read once.

#pragma once

#include "NPath.h"

class CLayout;
class CNewDataController;

class WColorLayout
{
public:
    WColorLayout();
    WColorLayout(const WColorLayout&) = delete;
    WColorLayout& operator=(const WColorLayout&) = delete;
    virtual ~WColorLayout();

    // 0 without reading when the path names the file already loaded (compared absolute,
    // normalised and without regard to case); else the layout reader's code. A failed read
    // still records the path. -50 for a null path.
    virtual short LoadLYT(char* path);
    // Owned by the holder; valid while it lives.
    virtual CLayout* GetLayout();
    virtual void InitLayout();
    virtual void DisposeLayout();

private:
    CNewDataController* mController = nullptr;
    NPath mPath;
    CLayout* mLayout = nullptr;
};
