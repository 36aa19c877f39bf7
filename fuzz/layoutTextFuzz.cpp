// layoutTextFuzz.cpp (fuzz)
// Outside bytes as layout text: read into a layout, its bounds asked, drawn on a drawer that
// draws nowhere, and the body's character stream saved, loaded and saved again unchanged when
// no text holds its end string.

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutRepeat.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"

#include "NDrawer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string pascal(const unsigned char* text)
{
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// Whether every text of the stream reads back whole: the end string is first found right
// after the text.
bool readsBack(CLayoutContainer* container, const std::string& end)
{
    for (int i = 0; i < container->CountItems(); ++i) {
        CLayoutElement* item = container->GetItem(i);
        const uint32_t id = item->GetClassID();
        if (id == kLayoutRepeatID && !readsBack(static_cast<CLayoutContainer*>(item), end))
            return false;
        if (id != kLayoutTextItemID && id != kLayoutFieldItemID)
            continue;
        unsigned char filled[256];
        static_cast<CLayoutTextItem*>(item)->GetStringFilled(filled);
        const std::string text = pascal(filled);
        if (end.empty() || (text + end).find(end) != text.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    std::vector<char> text(data, data + size);
    std::string folder = "/nonexistent/";
    // Repeats past their bound refuse the whole text and leave the layout empty.
    const short result =
        layout.LoadFromStream(text.data(), static_cast<unsigned int>(text.size()), &folder);
    require(result == 0 || (result == -108 && !layout.HasBody() && !layout.HasHeader()
                            && !layout.HasRules()));

    qorTypes::DRect header{}, rules{}, body{};
    layout.GetBoundsPt(true, 3, 2, 1.5, &header, &rules, &body);
    qorTypes::VRect pixels{};
    layout.GetBoundsPix(true, 3, 2, 300, 1, &pixels, nullptr, nullptr);

    NDrawer drawer(nullptr);
    layout.DrawSelf(&drawer, 1);
    layout.GetBody()->DrawSelfSelected(&drawer, 0, 2);

    CLayoutBody* cells = layout.GetBody();
    const long size1 = cells->GetStreamSizeASCII();
    std::vector<char> first(static_cast<size_t>(size1) + 1);
    cells->SaveToStreamASCII(first.data());
    unsigned char end[16];
    cells->GetEndChar(end);
    const bool whole = readsBack(cells, pascal(end));
    cells->LoadFromStreamASCII(first.data(), size1);
    const long size2 = cells->GetStreamSizeASCII();
    std::vector<char> second(static_cast<size_t>(size2) + 1);
    cells->SaveToStreamASCII(second.data());
    if (whole)
        require(size1 == size2 && std::memcmp(first.data(), second.data(), size1) == 0);

    CLayout copy(layout, nullptr);
    copy.Scale(0.5);
    return 0;
}
