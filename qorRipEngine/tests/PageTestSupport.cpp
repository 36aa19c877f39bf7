// PageTestSupport.cpp (qorRipEngine tests)

#include "PageTestSupport.h"

#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipPage.h"
#include "QorPackage.h"

#include <vips/vips.h>

// Loads pages and layouts from XML text for the tests, and starts libvips before the first test
// runs. Each loader sets the parent and adds observers before it hands over the data, so both are
// in place during the load.
QOR_IMPLEMENT_RUNTIME_CLASS(PageTestJob, NRipJob)

namespace
{

// libvips started once with the system's own operations (placed objects refactor over blank
// images), kept running until the process ends.
class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorRipEngine_tests"), 0);
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

} // namespace

PageTestJob::~PageTestJob() = default;

std::unique_ptr<NRipPage> loadedPage(const std::string& text, NBaseObject* parent)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    auto page = std::make_unique<NRipPage>();
    page->SetParent(parent);
    page->AddObservers();
    // A failed load is recorded but does not stop the test: the caller still gets the page.
    EXPECT_EQ(page->SetData(xml.get()), 0) << text;
    return page;
}

std::unique_ptr<NRipLayout> loadedLayout(const std::string& text, NBaseObject* parent)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    auto layout = std::make_unique<NRipLayout>();
    layout->SetParent(parent);
    layout->AddObservers();
    EXPECT_EQ(layout->SetData(xml.get()), 0) << text;
    return layout;
}

std::string textOf(NDataContainer* data)
{
    // Takes over the container and deletes it on return; callers must not use it afterwards.
    std::unique_ptr<NDataContainer> owned(data);
    return owned ? owned->GetAsString(0) : std::string("<null>");
}
