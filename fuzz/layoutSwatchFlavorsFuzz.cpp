// layoutSwatchFlavorsFuzz.cpp (fuzz)
// Outside bytes as a flavor container received by swatch and gradient items, each with and
// without the alternative-gradient bit, then sent back into a fresh container and received by a
// second item.

#include "CDataContainer.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CNewDataController.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

template <class Item>
void roundTrip(CMemoryController* mc, CDataContainer* received, Item& item, Item& copy,
               unsigned short flavor)
{
    for (int index = 1; index <= 3; ++index)
        item.ReciveFlavors(received, flavor, {0, 0}, index);
    CDataContainer sent(mc);
    if (item.AddFlavors(&sent, {0, 0}) != 0 || sent.CountItems() == 0)
        return;
    // A value sent in mode 0 comes back with its kind.
    copy.ReciveFlavors(&sent, flavor, {0, 0}, 1);
    require(item.GetModeUse() != 0 || copy.GetFieldType() == item.GetFieldType());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNewDataController mc;
    std::vector<char> bytes(data, data + size);
    CDataContainer received(&mc);
    if (received.LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
        return 0;
    for (unsigned short flavor : {0, 0x80}) {
        CLayoutFilterColorItem swatch(&mc, nullptr, nullptr);
        CLayoutFilterColorItem swatchCopy(&mc, nullptr, nullptr);
        roundTrip(&mc, &received, swatch, swatchCopy, flavor);
        CLayoutGradientItem gradient(&mc, nullptr);
        CLayoutGradientItem gradientCopy(&mc, nullptr);
        roundTrip(&mc, &received, gradient, gradientCopy, flavor);
        swatch.IsAvailableFlavor(&received, flavor, {0, 0});
    }
    return 0;
}
