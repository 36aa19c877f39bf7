// CLayoutSharedImageController.h (qorOlderLayer)
// The image file of a swatch that shows a picture: its path, the folder of relative paths, a
// scale factor and rate type, and the image item that draws it.

#pragma once

#include "qorTypes.h"

#include <string>

class CLayoutImageItem;
class CMemoryController;

class CLayoutSharedImageController
{
public:
    CLayoutSharedImageController(CMemoryController* mc, std::string* folder);
    CLayoutSharedImageController(const CLayoutSharedImageController&) = delete;
    virtual ~CLayoutSharedImageController();

    // Copies path, folder, scale factor and rate type; not the image item.
    CLayoutSharedImageController& operator=(const CLayoutSharedImageController& other);

    void ResetSharedImage();
    void ResetSharedImageFilePath();
    void GetSharedImageFilePath(std::string* out);
    short SetSharedImageFilePath(std::string path);
    void GetSharedImageRelPath(std::string* out);
    void SetSharedImageRelPath(std::string folder);
    void ScaleSharedImage(double f);
    long GetSharedImageRateType();
    void SetSharedImageRateType(long type);
    void DrawSharedImage(void* drawer, qorTypes::Rect* rect, double s);

private:
    std::string mFilePath;
    std::string mRelPath;
    double mScale = 1.0;
    long mRateType = 3;
    CLayoutImageItem* mImage = nullptr;
};
