// PageTestSupport.h (qorRipEngine tests)
// What the page, layout and job-document tests share: a job element that owns a notification
// centre reference and notes its unrefactors, a proofing transform of the tests, and helpers
// that load elements from XML text.

#pragma once

#include "JobModelTestSupport.h"

#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipBaseObject.h"
#include "NRipTransform.h"

#include <memory>
#include <string>
#include <vector>

class NRipLayout;
class NRipPage;

// A job root: its record names the job's class as base. It answers the centre it was given
// (none once detached), an RGB output at 72 by 72 to the look-ups up the tree (placed objects
// need them to be refactored), and notes the flags of every Unrefactor that reaches it.
class PageTestJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(PageTestJob)
public:
    explicit PageTestJob(NNotificationCenter* center = nullptr, NBaseObject* parent = nullptr)
        : NRipBaseObject("Job", parent), center(center)
    {
    }
    ~PageTestJob() override;

    NNotificationCenter* NotificationCenter() override
    {
        return center ? center : NRipBaseObject::NotificationCenter();
    }
    using NRipBaseObject::ParentAttributeForKey;
    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override
    {
        if (key != "ResolutionX" && key != "ResolutionY")
            return NRipBaseObject::ParentAttributeForKey(key, value, which);
        value = NString("72", 4);
        return true;
    }
    using NRipBaseObject::ParentValueForKey;
    bool ParentValueForKey(const std::string& key, NString& value, int which) override
    {
        if (key != "Space")
            return NRipBaseObject::ParentValueForKey(key, value, which);
        value = NString("RGB", 4);
        return true;
    }
    void Unrefactor(unsigned long flags) override
    {
        unrefactors.push_back(flags);
        NRipBaseObject::Unrefactor(flags);
    }

    NNotificationCenter* center;
    std::vector<unsigned long> unrefactors;
};

// Elements loaded from XML text; the load must succeed.
std::unique_ptr<NRipPage> loadedPage(const std::string& text, NBaseObject* parent = nullptr);
std::unique_ptr<NRipLayout> loadedLayout(const std::string& text, NBaseObject* parent = nullptr);

// The document text of a container (no declaration, no indentation), owned by the caller.
std::string textOf(NDataContainer* data);
