// CLayoutSharedImageControllerDouble.cpp (qorOlderLayer tests)
// A shared-image controller that keeps its settings and records its drawing.

#include "CLayoutSharedImageController.h"

#include "CLayoutImageItem.h"

#include "LayoutPaintRecorder.h"

// Replaces painting with recording for the layout tests. Settings are held in plain members, the
// answer to a new file path comes from LayoutPaintRecorder::PathResult, and each draw adds one
// PaintCall to the recorder's list, where a test can read it back.
CLayoutSharedImageController::CLayoutSharedImageController(CMemoryController*,
                                                           std::string* folder)
{
    // Has to run before the folder is stored, since it also clears mRelPath; a null folder leaves
    // that empty.
    ResetSharedImage();
    mRelPath = folder ? *folder : std::string();
}

// The double makes no image item.
CLayoutSharedImageController::~CLayoutSharedImageController()
{
    delete mImage;
}

// mImage is not copied: the destructor deletes it, so a copied pointer would be deleted twice.
CLayoutSharedImageController& CLayoutSharedImageController::operator=(
    const CLayoutSharedImageController& other)
{
    mFilePath = other.mFilePath;
    mRelPath = other.mRelPath;
    mScale = other.mScale;
    mRateType = other.mRateType;
    return *this;
}

void CLayoutSharedImageController::ResetSharedImage()
{
    ResetSharedImageFilePath();
    mRelPath.clear();
    mScale = 1.0;
    mRateType = 3;
}

void CLayoutSharedImageController::ResetSharedImageFilePath()
{
    mFilePath.clear();
}

// The UTF-8 byte order mark goes in front, so the result is not empty even when no path is set.
void CLayoutSharedImageController::GetSharedImageFilePath(std::string* out)
{
    *out = "\xEF\xBB\xBF" + mFilePath;
}

// A nonzero result keeps the previous path.
short CLayoutSharedImageController::SetSharedImageFilePath(std::string path)
{
    const short result = LayoutPaintRecorder::PathResult();
    if (result == 0)
        mFilePath = path;
    return result;
}

void CLayoutSharedImageController::GetSharedImageRelPath(std::string* out)
{
    *out = mRelPath;
}

void CLayoutSharedImageController::SetSharedImageRelPath(std::string folder)
{
    mRelPath = folder;
}

void CLayoutSharedImageController::ScaleSharedImage(double f)
{
    // Factors accumulate from 1.0: 2 and then 0.5 give 1 again.
    mScale *= f;
}

long CLayoutSharedImageController::GetSharedImageRateType()
{
    return mRateType;
}

void CLayoutSharedImageController::SetSharedImageRateType(long type)
{
    mRateType = type;
}

void CLayoutSharedImageController::DrawSharedImage(void* drawer, qorTypes::Rect* rect, double s)
{
    PaintCall c;
    c.what = "image";
    c.drawer = drawer;
    c.rect = *rect;
    c.text = mFilePath;
    // The scale travels in gapDelta as thousandths, cut toward zero: mScale 1.5 with s 2 gives
    // 3000.
    c.gapDelta = static_cast<long>(mScale * 1000.0 * s);
    LayoutPaintRecorder::Calls().push_back(c);
}
