// CLayoutImageItem.cpp (qorOlderLayer)

#include "CLayoutImageItem.h"

#include "CStRWGWorldPtr.h"
#include "UScale.h"

#include "NDrawer.h"
#include "NOffscreen.h"

#include <limits>

namespace {

// The reader may hand out this many images; the first is kept.
const int kReaderImages = 32;

// The longest side a bitmap may have; a larger scaled copy is not made.
const long kMaxBitmapSide = 32767;

// Pixels of n image pixels at the factor, held in the int32 range.
long scaledPixels(long n, double factor)
{
    // Computed in double first, so that NaN, negative and oversized results are dealt with before
    // a conversion to an integer, which would be undefined for them.
    double v = static_cast<double>(n) * factor;
    if (!(v == v) || v < 0.0)
        return 0;
    if (v > std::numeric_limits<int32_t>::max())
        v = std::numeric_limits<int32_t>::max();
    // ScaleLong works in place on result. When it reports failure, the clamped double is truncated
    // instead.
    long result = static_cast<long>(n);
    if (!UScale::ScaleLong(factor, &result))
        result = static_cast<long>(v);
    return result;
}

} // namespace

CLayoutImageItem::CLayoutImageItem(CMemoryController* controller, CLayoutElement* super,
                                   std::string* folder)
    : CLayoutItem(controller, super)
{
    InitLayoutImageItem(folder);
}

CLayoutImageItem::CLayoutImageItem(CLayoutImageItem& other, CLayoutElement* super)
    : CLayoutItem(other.GetMemoryController(), super)
{
    // The folder is handed to Init for the new object; the copy below then brings over the paths,
    // scale factor and images.
    std::string folder = other.mBaseFolder.ToString();
    InitLayoutImageItem(&folder);
    CopyLayoutImageItem(other);
}

CLayoutImageItem::~CLayoutImageItem()
{
    DisposeLayoutImageItem();
}

void CLayoutImageItem::InitLayoutImageItem(std::string* folder)
{
    // Both pointers must be null before Reset, because Reset deletes whatever they hold.
    mImage = nullptr;
    mScaledImage = nullptr;
    CLayoutImageItem::Reset();
    // Must follow Reset, which clears the base folder.
    SetRelPath(folder ? *folder : std::string());
    _registerOption("PATH=");
}

void CLayoutImageItem::DisposeLayoutImageItem()
{
    // The item owns both bitmaps. Nulling the pointers after deletion lets Reset, copying, loading
    // and the destructor call this repeatedly.
    delete mImage;
    mImage = nullptr;
    delete mScaledImage;
    mScaledImage = nullptr;
    // A zero horizontal resolution also keeps DrawSelf from dividing by it.
    mHRes = 0;
    mVRes = 0;
}

void CLayoutImageItem::Reset()
{
    CLayoutItem::Reset();
    mFilePath = NPath();
    mDataPath = NPath();
    mBaseFolder = NPath();
    mScaleFactor = 1.0;
    DisposeLayoutImageItem();
}

CLayoutElement* CLayoutImageItem::Clone(CLayoutElement* super)
{
    std::string folder = mBaseFolder.ToString();
    auto* copy = new CLayoutImageItem(mController, super, &folder);
    *copy = *this;
    return copy;
}

CLayoutImageItem& CLayoutImageItem::operator=(CLayoutImageItem& other)
{
    // Needed for correctness: CopyLayoutImageItem disposes the target's images first, which on
    // self-assignment would destroy the source.
    if (&other != this)
        CopyLayoutImageItem(other);
    return *this;
}

void CLayoutImageItem::CopyLayoutImageItem(CLayoutImageItem& other)
{
    CopyLayoutItem(other);
    mFilePath = other.mFilePath;
    mDataPath = other.mDataPath;
    mBaseFolder = other.mBaseFolder;
    mScaleFactor = other.mScaleFactor;
    // Frees the old bitmaps and zeroes the resolutions, so a source without an image leaves this
    // item cleanly empty.
    DisposeLayoutImageItem();
    if (!other.mImage)
        return;
    // Makes separate bitmaps rather than sharing pointers, since each item deletes its own. The
    // scaled copy is taken along so that the first draw at the same size need not build it again.
    mImage = new NOffscreen(other.mImage);
    if (other.mScaledImage)
        mScaledImage = new NOffscreen(other.mScaledImage);
    mHRes = other.mHRes;
    mVRes = other.mVRes;
}

unsigned char CLayoutImageItem::SetOptionValue(char* name, char* value, int length,
                                               std::string* folder)
{
    if (std::string(name) == "PATH=") {
        // Setting the option loads the image at once. Only the low byte of length is used, so a
        // path holds at most 255 bytes.
        SetFilePath(std::string(value, static_cast<size_t>(length & 0xFF)));
        return 1;
    }
    return CLayoutItem::SetOptionValue(name, value, length, folder);
}

short CLayoutImageItem::SetFilePath(std::string path)
{
    // The encoding has to be read before the mark is stripped, as the bare text no longer shows
    // it.
    const int encoding = NString::DetectBOMEncoding(path);
    const std::string bare = NString::RemoveBOMEncoding(path);
    std::string text;
    // Turns colon-separated paths into backslash ones and drops a leading colon: both
    // ":Images:logo.tif" and "Images:logo.tif" become "Images\logo.tif".
    for (size_t i = 0; i < bare.size(); ++i) {
        if (bare[i] != ':')
            text += bare[i];
        else if (i != 0)
            text += '\\';
    }
    mDataPath = NPath(text, encoding);
    mDataPath.ConvertStyle(0);
    // A relative path is resolved against the base folder, so SetRelPath must come first.
    // mDataPath keeps the unresolved form for GetDataPath and GetAbsDataPath.
    if (mDataPath.IsRelative()) {
        mFilePath = mBaseFolder;
        mFilePath.Append(mDataPath);
    }
    else {
        mFilePath = mDataPath;
    }
    mFilePath.ConvertStyle(0);

    // Starts as all nulls, so deleting slots the reader did not fill does nothing.
    void* images[kReaderImages] = {};
    int hRes = 0;
    int vRes = 0;
    const int code = CStRWGWorldPtr::ReadAsGW(mFilePath.DataBOM(), images, &hRes, &vRes);
    // The cast is required: the bitmaps must be deleted as NOffscreen for their destructor to run.
    for (int i = 1; i < kReaderImages; ++i)
        delete static_cast<NOffscreen*>(images[i]);
    // On failure the image held before, its scaled copy and its resolutions stay in place.
    if (code != 0) {
        delete static_cast<NOffscreen*>(images[0]);
        return static_cast<short>(code);
    }
    // A new image replaces the old one and its scaled copy.
    DisposeLayoutImageItem();
    // Ownership of the first image passes to the item. This comes after the disposal, which would
    // otherwise delete it and zero the new resolutions.
    mImage = static_cast<NOffscreen*>(images[0]);
    mHRes = hRes;
    mVRes = vRes;
    return 0;
}

void CLayoutImageItem::GetFilePath(std::string* out)
{
    *out = mFilePath.DataBOM();
}

void CLayoutImageItem::GetRelPath(std::string* out)
{
    *out = mBaseFolder.DataBOM();
}

void CLayoutImageItem::SetRelPath(std::string folder)
{
    mBaseFolder = NPath(folder);
}

bool CLayoutImageItem::IsRelDataPath()
{
    return mDataPath.IsRelative();
}

void CLayoutImageItem::GetDataPath(std::string* out)
{
    *out = mDataPath.DataBOM();
}

bool CLayoutImageItem::GetAbsDataPath(std::string base, std::string* out)
{
    // An absolute path gives false and leaves out untouched, so callers must test the result
    // before using it.
    if (!IsRelDataPath())
        return false;
    NPath joined(base);
    joined.Append(mDataPath);
    *out = joined.Absolute().DataBOM();
    return true;
}

void CLayoutImageItem::Scale(double x)
{
    // Successive calls multiply: 0.5 and then 0.5 leaves 0.25. DrawSelf applies the factor to the
    // image's own size.
    mScaleFactor *= x;
    CLayoutItem::Scale(x);
}

void CLayoutImageItem::DrawSelf(void* drawer, double s)
{
    auto* d = static_cast<NDrawer*>(drawer);
    // Without an image or a horizontal resolution nothing is drawn, not even the frame.
    if (!IsVisible() || !mImage || !d || mHRes == 0)
        return;
    const double r = GetResolution();
    const int top = CalculateDrawingTopPix(r, s);
    const int left = CalculateDrawingLeftPix(r, s);
    // The image's points per pixel, scaled.
    const double k = 72.0 / (mHRes / 65536.0) * mScaleFactor;
    // The resolution is 16.16 fixed point. At 300 per inch k is 72 / 300 = 0.24, so an image 600
    // pixels wide becomes 144 pixels on a 72 per inch layout with both scale factors at 1.
    const long width = IsAutoWidth() ? scaledPixels(mImage->GetWidth(), k * s * r / 72.0)
                                     : GetWidthPix(r, k * s);
    const long height = IsAutoHeight() ? scaledPixels(mImage->GetHeight(), k * s * r / 72.0)
                                       : GetHeightPix(r, k * s);
    DrawFrame(drawer, qorTypes::Rect{static_cast<int16_t>(top), static_cast<int16_t>(left),
                                     static_cast<int16_t>(top + height),
                                     static_cast<int16_t>(left + width)},
              s);
    // No image at a size a bitmap cannot have; the frame is drawn all the same.
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return;
    NOffscreen* chosen = mImage;
    // At its natural size the image is drawn directly. Otherwise one scaled copy is kept and
    // reused until the wanted size changes, which spares a rescale on repeated draws.
    if (mImage->GetWidth() != width || mImage->GetHeight() != height) {
        if (!mScaledImage || mScaledImage->GetWidth() != width
            || mScaledImage->GetHeight() != height) {
            delete mScaledImage;
            // Cleared before the allocation, so that a throw does not leave a pointer to the
            // deleted bitmap behind.
            mScaledImage = nullptr;
            try {
                mScaledImage = new NOffscreen(mImage, width, height);
            }
            catch (...) {
                // The bitmap's memory could not be had: draw no image.
                return;
            }
        }
        chosen = mScaledImage;
    }
    d->DrawImage(chosen, NPoint<long>{top, left});
}
