// NRipBandOrderTransform.cpp (qorRipEngine)

#include "NRipBandOrderTransform.h"

#include "NRipUtils.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Rearranges bands through a table whose index is the new position and whose value is the old one.
// _params() fills the table from the element's order entries, then _link() settles it against the
// image in two passes: first the engine positions in the metadata, then the defaults and the range
// check. The passes must keep that order, as the first can replace values that the second would
// reject. Only a table that really moves something reaches the reordering call.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipBandOrderTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipBandOrderTransformException,
                                  "Band order transformation error")

namespace
{

const int kTableSize = 56;

// The engine position of every channel, from the image's metadata; empty when it has none.
std::vector<int16_t> _vantelPositions(const QorVImage& in)
{
    // The size is in bytes and each entry takes two, so 8 bytes give four positions. The entries
    // are copied out because the buffer belongs to the caller and is freed before returning.
    unsigned long size = 0;
    void* data = nullptr;
    if (NRipUtils::_getRsrcChannelVantelPos(in, &size, &data) != 0)
        return {};
    const auto* p = static_cast<const int16_t*>(data);
    std::vector<int16_t> positions(p, p + size / 2);
    std::free(data);
    return positions;
}

} // namespace

NRipValidationManager NRipBandOrderTransform::validations[] = {
    {"BandOrder.order", "Position", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"BandOrder.order", "OldPosition", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipBandOrderTransform::NRipBandOrderTransform()
    : NRipTransform("BandOrder", nullptr, validations)
{
}

NRipBandOrderTransform::NRipBandOrderTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipBandOrderTransform::~NRipBandOrderTransform() = default;

NRipBandOrderTransform& NRipBandOrderTransform::operator=(NRipBandOrderTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// The table holds max(56, bands) entries, set on entry; a Position that is no entry is ignored.
int NRipBandOrderTransform::_params(void* record)
{
    NDataContainer* data = _getById(1);
    if (!data)
        return -1;
    try {
        auto* table = static_cast<std::vector<int>*>(record);
        // -1 marks a position that no entry asks for; _link() later lets it keep its own band.
        std::fill(table->begin(), table->end(), -1);
        NDataContainerArray orders;
        data->GetObjectsForKey("BandOrder", orders);
        for (NDataContainer* order : orders) {
            if (!order)
                continue;
            std::string oldText, positionText;
            order->GetMainAttributeByName("OldPosition", oldText);
            order->GetMainAttributeByName("Position", positionText);
            const int position = NString(positionText).IntValue();
            // When two entries name the same Position, the later one wins.
            if (position >= 0 && position < int(table->size()))
                (*table)[size_t(position)] = NString(oldText).IntValue();
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipBandOrderTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        const int bands = in.Bands();
        // The size is fixed before _params() runs, since that checks each Position against it. A
        // Position inside the table but past the last band is accepted and then never read.
        std::vector<int> table(size_t(std::max(kTableSize, bands)), -1);
        if (_params(&table) != 0)
            throw -1;
        // Metadata entries beyond the bands are ignored.
        const std::vector<int16_t> positions = _vantelPositions(in);
        // With engine positions {5, 4}, an entry asking old position 5 at 0 matches band 0, so
        // table[0] becomes 0. Without this pass the 5 would fail the range check on a two-band
        // image.
        for (int i = 0; i < int(positions.size()) && i < bands; ++i)
            if (positions[size_t(i)] == table[size_t(i)])
                table[size_t(i)] = i;
        bool changed = false;
        for (int i = 0; i < bands; ++i) {
            // A reference, so the default goes into the table that is passed on below.
            int& old = table[size_t(i)];
            if (old == -1)
                old = i;
            else if (old < 0 || old >= bands)
                throw NRipBandOrderTransformException(
                    NString::StringWithFormat(
                        "Band order transform error. Old position %d is not a band of the image",
                        old),
                    NRipBandOrderTransformException::eCode);
            // Old positions may repeat, which puts one band in several places. On three bands, {2,
            // -1, 0} becomes {2, 1, 0} and counts as changed.
            changed = changed || old != i;
        }
        // An order that moves nothing returns the input image itself, with no reordering step
        // added.
        result = changed ? in.qorBandOrder(table.data(), bands) : in;
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipBandOrderTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
