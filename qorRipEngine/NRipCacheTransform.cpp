// NRipCacheTransform.cpp (qorRipEngine)

#include "NRipCacheTransform.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <cmath>

// Places a strip cache after the incoming image, so later stages can read strips again without
// computing them. Link calls _link, which gets the tile count from _params; -1 stands for
// automatic and is replaced by the count _automaticTiles derives from the memory budget. A failure
// inside _link is passed to _linkFailed and leaves an empty image, which Link reports as 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipCacheTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipCacheTransformException, "Cache transformation error")

namespace
{

const int kStripHeight = 128;
const double kDefaultBudget = 734003200.0;      // 700 MiB

} // namespace

int NRipCacheTransform::_automaticTiles(const QorVImage& in)
{
    // A budget of 0 counts as unset: the maximum is asked first, then the global amount, then the
    // constant is used.
    double budget = double(QorVips::GetMaxMemory());
    if (budget == 0)
        budget = double(QorVips::GetGlobalMemory());
    if (budget == 0)
        budget = kDefaultBudget;
    VipsImage* image = in.image();
    // The leading cast makes the whole product a double, so wide images cannot overflow an int.
    // With 1000 pixels, 4 bands of 8 bits and the default budget, a strip is 512000 bytes, and
    // 1433.6 strips round up to 1434.
    const double strip = double(image->Xsize) * image->Bands *
                         double(vips_format_sizeof(image->BandFmt)) * kStripHeight;
    const double tiles = std::ceil(budget / strip);
    // The bounds are applied before the cast, since converting a double beyond the int range is
    // undefined.
    return tiles < 2 ? 2 : tiles > 1e9 ? 1000000000 : int(tiles);
}

NRipValidationManager NRipCacheTransform::validations[] = {
    {"Cache", "Tiles", kValidatorRequired | kValidatorReserved, std::pair<int, int>(-1, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipCacheTransform::NRipCacheTransform() : NRipTransform("Cache", nullptr, validations)
{
}

NRipCacheTransform::NRipCacheTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipCacheTransform::~NRipCacheTransform() = default;

NRipCacheTransform& NRipCacheTransform::operator=(NRipCacheTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipCacheTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        int tiles = -1;
        if (!AttributeForKey("Tiles", &tiles, 1))
            tiles = -1;
        *static_cast<int*>(record) = tiles;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// No pre or post image is kept of this stage.
QorVImage NRipCacheTransform::_link(const QorVImage& in)
{
    QorVImage result;
    try {
        int tiles = -1;
        if (_params(&tiles) != 0)
            throw -1;
        if (tiles == -1)
            tiles = _automaticTiles(in);
        // Counts of 0 and 1 hand the input on uncached.
        result = tiles < 2 ? in : in.qorCache(in.Xsize(), kStripHeight, tiles);
    }
    catch (...) {
        _linkFailed();
    }
    return result;
}

int NRipCacheTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
