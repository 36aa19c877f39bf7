// NRipQorRapportTransform.h (qorRipEngine)
// The "Rapport" transform: fills the object's box with repeats of the image, dropped
// horizontally or vertically by a fraction of the tile.

#pragma once

#include "NRipTransform.h"

#include <cstdint>

class NRipObject;

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipQorRapportTransformException)

// The element's values as read from its working copy.
struct TRipRapportParams
{
    int32_t direction;
    int32_t fractionHigh;
    int32_t fractionLow;
    int32_t repX;
    int32_t repY;
    int32_t offsetX;
    int32_t offsetY;
    int32_t width;
    int32_t height;
    int32_t sourceWidth;
    int32_t sourceHeight;
};

class NRipQorRapportTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipQorRapportTransform)
public:
    NRipQorRapportTransform();
    NRipQorRapportTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipQorRapportTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipQorRapportTransform& operator=(NRipQorRapportTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipRapportParams.
    int _params(void* record);
    // One axis of a zoomed repeat: `span` pixels of the repeat (whole periods of the tile)
    // zoomed to `tile` whole pixels (by `tileScale`), sampled from the repeat around them
    // (`around` pixels from `margin` before them), moved by `tileMove`; the repeat of those,
    // moved by `offset`, is zoomed by `rest` onto the box.
    struct Axis
    {
        int span = 1;
        int tile = 1;
        double tileScale = 1;
        double rest = 1;
        int offset = 0;
        int margin = 0;
        int around = 1;
        double tileMove = 0;
    };
    // The repeat of `tile` (the tile as at full size, with the values `p` of the box as at
    // full size) as the page view's zoom shows it on the zoomed box (from `left`, `top` to
    // `right`, `bottom` in points, as placed at full size). The tile is zoomed to whole pixels
    // and repeated at that size, so the work follows the zoomed box, not the box at full size.
    static QorVImage _zoomedRepeat(NRipObject& object, const QorVImage& tile,
                                   const TRipRapportParams& p, int jobFlag, double left,
                                   double top, double right, double bottom);
    // An axis of `size` tile pixels under `zoom`, the page putting the box's corner `dropped`
    // of a zoomed pixel before its exact place, the repeat moved by `offset` tile pixels;
    // `periods` lets several periods of the tile make the zoomed tile.
    static Axis _axis(int size, double zoom, double dropped, int offset, bool periods);
    // The move that keeps pixel centres in place under a resampling by `scale`.
    static double _reductionMove(double scale);
};
