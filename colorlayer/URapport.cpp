// URapport.cpp (qorOlderLayer)

#include "URapport.h"

#include "RapportPieces.h"

namespace {

// Cuts a 16-bit area of a repeated tile into pieces of the tile and the parts of the area they
// cover. The record's tile, direction and fraction become a RapportPieces repeat, whose cut does
// the geometry; the flagged boxes are then narrowed to 16 bits. The source-only call takes the
// same path and drops the covered parts.
qorTypes::Rect narrow(const RapportPieces::Box& b)
{
    return {static_cast<int16_t>(b.top), static_cast<int16_t>(b.left),
            static_cast<int16_t>(b.bottom), static_cast<int16_t>(b.right)};
}

} // namespace

void URapport::CalculateSrc4Rects(qorTypes::Rect* area, qorTypes::TRapportInfo* info,
                                  qorTypes::Rect pieces[4], int* mask)
{
    qorTypes::Rect covered[4];
    CalculateSrcAndDst4Rects(area, info, pieces, covered, mask);
}

void URapport::CalculateSrcAndDst4Rects(qorTypes::Rect* area, qorTypes::TRapportInfo* info,
                                        qorTypes::Rect srcPieces[4],
                                        qorTypes::Rect dstPieces[4], int* mask)
{
    *mask = 0;
    RapportPieces::Repeat repeat;
    const qorTypes::Rect& t = info->tileRect;
    if (!RapportPieces::make(&repeat, info->direction != 0, info->fractionHigh, info->fractionLow,
                             t.top, t.left, t.bottom, t.right))
        return;
    RapportPieces::Box src[4], dst[4];
    *mask = RapportPieces::cut(repeat, {area->top, area->left, area->bottom, area->right}, src,
                               dst);
    for (int i = 0; i < 4; ++i) {
        // Entries whose bit is clear are not written, so a caller must test the mask before
        // reading a piece.
        if (*mask & (1 << i)) {
            srcPieces[i] = narrow(src[i]);
            dstPieces[i] = narrow(dst[i]);
        }
    }
}
