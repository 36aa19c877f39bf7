// qorJobDocumentFuzz.cpp (fuzz)
// Outside text loaded as a layout or a page under a job that reaches a notification centre:
// saved, loaded again and saved again (the two saves must agree), refactored, saved in the
// refactored state, sent the page notifications, unrefactored and destroyed.

#include "NErrorHandler.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipLayout.h"
#include "NRipPage.h"
#include "NRipRepetition.h"
#include "NXML.h"
#include "QuietHandler.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <strings.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    NRipRepetition::SetMaxCount(64);
    NXML xml;
    if (!xml.SetAsString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    NNotificationCenter center;
    Root root(&center);
    if (strcasecmp(xml.GetMainKey().c_str(), "Layout") == 0)
        exercise<NRipLayout>(xml, root, center);
    else
        exercise<NRipPage>(xml, root, center);
    if (center.hasObservers())
        abort();
    return 0;
}
