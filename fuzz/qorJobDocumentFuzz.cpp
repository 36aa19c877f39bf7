// qorJobDocumentFuzz.cpp (fuzz)
// Outside text loaded as a layout or a page under a job that reaches a notification centre:
// saved, loaded again and saved again (the two saves must agree), refactored, saved in the
// refactored state, sent the page notifications, unrefactored and destroyed. Then loaded again
// under a real job with an RGB output: refactored, its first page composed and the top-left
// 16 x 16 pixels of that image computed.

#include "NErrorHandler.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NPath.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipPage.h"
#include "NRipRepetition.h"
#include "NXML.h"
#include "QorPackage.h"
#include "QorVImage.h"
#include "QuietHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include <vips/vips.h>

namespace {

// The root above the tree: it only answers the centre.
class Root : public NRipBaseObject
{
public:
    explicit Root(NNotificationCenter* center) : NRipBaseObject("Job", nullptr), center(center) {}
    NNotificationCenter* NotificationCenter() override { return center; }

    NNotificationCenter* center;
};

std::string saved(NRipBaseObject& element, int which)
{
    std::unique_ptr<NDataContainer> data(element.GetData(which));
    return data ? data->GetAsString(0) : std::string();
}

template <class Element>
void exercise(NXML& xml, Root& root, NNotificationCenter& center)
{
    Element element;
    element.SetParent(&root);
    element.AddObservers();
    if (element.SetData(&xml) != 0)
        return;
    const std::string first = saved(element, 0);
    NXML again;
    if (!again.SetAsString(first))
        abort();
    Element reloaded;
    reloaded.SetParent(&root);
    reloaded.AddObservers();
    if (reloaded.SetData(&again) != 0 || saved(reloaded, 0) != first)
        abort();

    element.Refactor(0, nullptr);
    saved(element, 1);
    double factors[2] = {1.5, 0.5};
    center.postNotification(new NNotification("Zoom", &root), factors);
    center.postNotification(new NNotification("RestoreDefaultMatrix", &root), nullptr);
    element.Unrefactor(1);
    element.RemoveObservers();
}

const char* const kJob = "<Job><Output><ResolutionX>72</ResolutionX>"
                        "<ResolutionY>72</ResolutionY><Space>RGB</Space></Output></Job>";

NRipPage* firstPage(NRipPage& page)
{
    return &page;
}

NRipPage* firstPage(NRipLayout& layout)
{
    return layout[0];
}

// The pixels of the image's top-left corner, at most 16 x 16.
void evaluateCorner(const QorVImage& image)
{
    const QorVImage corner =
        image.extract_area(0, 0, std::min(16, image.Xsize()), std::min(16, image.Ysize()));
    std::vector<char> pixels(static_cast<size_t>(corner.copy2mem(nullptr, 0)));
    if (corner.copy2mem(pixels.data(), pixels.size()) != static_cast<long>(pixels.size()))
        abort();
}

template <class Element>
void compose(NXML& xml, Root& root)
{
    NXML description;
    if (!description.SetAsString(kJob))
        abort();
    NPath folder;
    NRipJob job(&description, folder, &root, nullptr, nullptr);
    if (job.OutputAddr()->Refactor(0, nullptr) != 0)
        abort();
    Element element;
    element.SetParent(&job);
    element.AddObservers();
    if (element.SetData(&xml) != 0)
        return;
    if (element.Refactor(0, nullptr) == 0)
        if (NRipPage* page = firstPage(element)) {
            try {
                const QorVImage image = page->CreateImage(static_cast<QorVTransform*>(nullptr));
                if (image.isValid())
                    evaluateCorner(image);
            }
            catch (const vips::VError&) {
                // A page too large for libvips to compute: the image layer's own answer.
            }
        }
    element.Unrefactor(1);
    element.RemoveObservers();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    NRipRepetition::SetMaxCount(64);
    static const bool vipsReady = vips_init("qorJobDocumentFuzz") == 0 &&
                                  qor_load_plugin("ondrel") != nullptr;
    NXML xml;
    if (!xml.SetAsString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    NNotificationCenter center;
    Root root(&center);
    const bool layout = strcasecmp(xml.GetMainKey().c_str(), "Layout") == 0;
    if (layout) {
        exercise<NRipLayout>(xml, root, center);
        if (vipsReady)
            compose<NRipLayout>(xml, root);
    }
    else {
        exercise<NRipPage>(xml, root, center);
        if (vipsReady)
            compose<NRipPage>(xml, root);
    }
    vips_error_clear();
    if (center.hasObservers())
        abort();
    return 0;
}
