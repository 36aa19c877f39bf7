// NRImageTIFF.cpp (qorRipEngine)

#include "NRImageTIFF.h"

#include "QorTiff.h"
#include "QorVImage.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Serves one page of a TIFF and can move to the pyramid level that suits a zoom. SetPage closes
// the open image and GetImage opens the new page, so GetPyramid searches by stepping through pages
// and leaves the chosen one set.
QOR_IMPLEMENT_CREATABLE_CLASS(NRImageTIFF, NRImage)

namespace
{

// `size` × `scale` truncated, held within the range of int (a huge zoom must stay an
// enlargement, never wrap).
int _targetSize(int size, double scale)
{
    const double target = std::trunc(double(size) * scale);
    return int(std::clamp(target, double(INT_MIN), double(INT_MAX)));
}

} // namespace

NRImageTIFF::NRImageTIFF() = default;
NRImageTIFF::~NRImageTIFF() = default;

NString NRImageTIFF::GetExtraData()
{
    return NString(NString::StringWithInt(page));
}

int NRImageTIFF::IsPyramid()
{
    return qorvips__istiffpyramid(GetFileName().Data(4).c_str()) ? 1 : 0;
}

void NRImageTIFF::SetPage(int newPage)
{
    if (newPage == page)
        return;
    page = newPage;
    Close();
}

int NRImageTIFF::GetPyramid(double scaleX, double scaleY)
{
    QorVImage* current = GetImage(nullptr);
    if (!current || !IsPyramid())
        return -1;
    // NaN would pass through the clamp, and its conversion to int is undefined.
    if (std::isnan(scaleX) || std::isnan(scaleY))
        return -1;
    // Both targets are computed before the loop because SetPage closes the image behind `current`.
    const int targetWidth = _targetSize(current->Xsize(), scaleX);
    const int targetHeight = _targetSize(current->Ysize(), scaleY);
    if (targetWidth > current->Xsize() || targetHeight > current->Ysize())
        return 0;
    for (int level = 0;; ++level) {
        SetPage(level + 1);
        QorVImage* next = GetImage(nullptr);
        if (!next) {
            SetPage(level);
            return -1;
        }
        // Levels of 4000x3000, 2000x1500 and 1000x750 at scale 0.375 give a 1500x1125 target, so
        // page 1 is kept.
        if (next->Xsize() < targetWidth && next->Ysize() < targetHeight) {
            SetPage(level);
            return GetImage(nullptr) ? 0 : -1;
        }
    }
}
