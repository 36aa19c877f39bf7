// UDRapport.cpp (qorOlderLayer)

#include "UDRapport.h"

#include "RapportPieces.h"

#include <cmath>
#include <cstdint>

namespace {

bool thousandths(double v, int64_t* out)
{
    const double scaled = v * 1000;
    if (!std::isfinite(scaled) || scaled < INT32_MIN || scaled > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(scaled);
    return true;
}

qorTypes::DRect widen(const RapportPieces::Box& b)
{
    return {b.top / 1000.0, b.left / 1000.0, b.bottom / 1000.0, b.right / 1000.0};
}

} // namespace

void UDRapport::CalculateSrc4Rects(qorTypes::DRect* area, qorTypes::TRapportInfo* info,
                                   qorTypes::DRect pieces[4], int* mask)
{
    qorTypes::DRect covered[4];
    CalculateSrcAndDst4Rects(area, info, pieces, covered, mask);
}

void UDRapport::CalculateSrcAndDst4Rects(qorTypes::DRect* area, qorTypes::TRapportInfo* info,
                                         qorTypes::DRect srcPieces[4],
                                         qorTypes::DRect dstPieces[4], int* mask)
{
    *mask = 0;
    RapportPieces::Box box;
    if (!thousandths(area->top, &box.top) || !thousandths(area->left, &box.left)
        || !thousandths(area->bottom, &box.bottom) || !thousandths(area->right, &box.right))
        return;
    const qorTypes::Rect& t = info->tileRect;
    // Without a denominator the numerator is a distance in pixels.
    const int64_t numerator = info->fractionLow == 0 ? info->fractionHigh * int64_t{1000}
                                                     : info->fractionHigh;
    RapportPieces::Repeat repeat;
    if (!RapportPieces::make(&repeat, info->direction != 0, numerator, info->fractionLow,
                             t.top * int64_t{1000}, t.left * int64_t{1000},
                             t.bottom * int64_t{1000}, t.right * int64_t{1000}))
        return;
    RapportPieces::Box src[4], dst[4];
    *mask = RapportPieces::cut(repeat, box, src, dst);
    for (int i = 0; i < 4; ++i) {
        if (*mask & (1 << i)) {
            srcPieces[i] = widen(src[i]);
            dstPieces[i] = widen(dst[i]);
        }
    }
}
