// CLayoutSharedImageController.cpp (qorOlderLayer)

#include "CLayoutSharedImageController.h"

#include "CLayoutImageItem.h"

#include "NPath.h"
#include "NString.h"

namespace {

// Path texts arrive as bytes: a leading byte-order mark decides, else Mac OS Roman. The result
// is UTF-8 without a mark.
std::string utf8Of(const std::string& text)
{
    // The encoding has to be found before the mark is removed, since the mark is what tells it.
    const int encoding = NString::DetectBOMEncoding(text);
    NString plain(NString::RemoveBOMEncoding(text), encoding);
    return plain.Data(4);
}

std::string withBOM(const std::string& utf8)
{
    // The mark lets a receiver recognise UTF-8; utf8Of would read the same text without it as Mac
    // OS Roman.
    return NString::AddBOMEncoding(utf8, 4);
}

} // namespace

CLayoutSharedImageController::CLayoutSharedImageController(CMemoryController* mc,
                                                           std::string* folder)
{
    // Has no parent element, so this controller owns the item and deletes it.
    mImage = new CLayoutImageItem(mc, nullptr, folder);
    // Clears mRelPath, so it has to run before the folder is stored.
    ResetSharedImage();
    mRelPath = folder ? utf8Of(*folder) : std::string();
}

CLayoutSharedImageController::~CLayoutSharedImageController()
{
    delete mImage;
    mImage = nullptr;
}

CLayoutSharedImageController& CLayoutSharedImageController::operator=(
    const CLayoutSharedImageController& other)
{
    if (&other == this)
        return *this;
    mFilePath = other.mFilePath;
    mRelPath = other.mRelPath;
    mScale = other.mScale;
    mRateType = other.mRateType;
    // The picture stays; relative paths go on resolving against the source's folder.
    std::string folder;
    other.mImage->GetRelPath(&folder);
    mImage->SetRelPath(folder);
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
    mRelPath.clear();
}

void CLayoutSharedImageController::GetSharedImageFilePath(std::string* out)
{
    if (out)
        *out = withBOM(mFilePath);
}

short CLayoutSharedImageController::SetSharedImageFilePath(std::string path)
{
    // Classic separators become backslashes, which the native form turns into slashes.
    std::string text = utf8Of(path);
    for (char& c : text) {
        if (c == ':')
            c = '\\';
    }
    NPath native(text, 4);
    native.ConvertStyle(0);
    const std::string result = native.Data(4);
    // A path with a leading slash is taken as relative to the folder, if one is set:
    // ":Images:a.png" becomes "/Images/a.png" and is appended to mRelPath. Other paths are stored
    // as converted.
    if (!result.empty() && result[0] == '/' && !mRelPath.empty()) {
        NPath joined(mRelPath, 4);
        joined.Append(NString(result, 4));
        joined.ConvertStyle(0);
        mFilePath = joined.Data(4);
    }
    else {
        mFilePath = result;
    }
    return 0;
}

void CLayoutSharedImageController::GetSharedImageRelPath(std::string* out)
{
    if (out)
        *out = withBOM(mRelPath);
}

void CLayoutSharedImageController::SetSharedImageRelPath(std::string folder)
{
    // Affects only paths set afterwards, because mFilePath is joined with the folder when it is
    // set. The image item keeps its own folder.
    mRelPath = utf8Of(folder);
}

void CLayoutSharedImageController::ScaleSharedImage(double f)
{
    // Factors accumulate: two calls with 0.5 leave a scale of 0.25 until ResetSharedImage.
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

void CLayoutSharedImageController::DrawSharedImage(void* drawer, qorTypes::Rect*, double s)
{
    if (mFilePath.empty() || !drawer)
        return;
    // Each drawing starts from a fresh item, so that its scale is not applied twice.
    std::string folder;
    // Read before the reset and set again after it, so that the item's folder survives whatever
    // Reset clears.
    mImage->GetRelPath(&folder);
    mImage->Reset();
    mImage->SetRelPath(folder);
    // An image that can't be read draws nothing, and the caller is not told.
    if (mImage->SetFilePath(withBOM(mFilePath)) != 0)
        return;
    // Applies the accumulated scale to the item before drawing; s is passed to DrawSelf
    // separately.
    mImage->Scale(mScale);
    mImage->DrawSelf(drawer, s);
}
