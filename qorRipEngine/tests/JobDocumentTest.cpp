// JobDocumentTest.cpp (qorRipEngine tests)
// Whole job descriptions through the element tree: the layout of a "Job" document is loaded
// into its elements and written back into the document.

#include "NDataContainerArray.h"
#include "NRipConditional.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipRepetition.h"
#include "PageTestSupport.h"

#include <memory>
#include <string>

namespace
{

extern const char* const kJob;
extern const char* const kSavedJob;

// A job document split into its root (without "Layout") and the layout's elements, as the job
// root keeps them, and joined again on save.
class JobDocument
{
public:
    explicit JobDocument(const std::string& text, NBaseObject* job)
    {
        std::unique_ptr<NXML> xml(makeXML(text));
        NXML layoutData;
        EXPECT_TRUE(xml->GetObjectForKey("Job.Layout", layoutData, -1));
        layout = std::make_unique<NRipLayout>(&layoutData, job);
        std::list<std::string> names{"Layout", "layout"};
        xml->RemoveObjectForKey("Job", names);
        root.reset(xml.release());
    }

    std::string Save(int which)
    {
        NXML copy;
        copy.Clone(*root);
        std::unique_ptr<NDataContainer> saved(layout->GetData(which));
        if (!saved)
            return "<no layout>";
        NDataContainerArray items;
        items.push_back(saved.release());
        copy.InsertObjectsIntoKey("Job", items);
        return copy.GetAsString(0);
    }

    std::unique_ptr<NXML> root;
    std::unique_ptr<NRipLayout> layout;
};

class JobDocumentTest : public JobModelTest
{
protected:
    NNotificationCenter center;
    PageTestJob job{&center};
};

} // namespace

TEST_F(JobDocumentTest, LoadedStateRoundTripKeepsEverything)
{
    JobDocument document(kJob, &job);
    const std::string saved = document.Save(0);
    EXPECT_EQ(saved, kSavedJob);
    JobDocument again(saved, &job);
    EXPECT_EQ(again.Save(0), saved);
}

TEST_F(JobDocumentTest, ShapeOfTheTree)
{
    JobDocument document(kJob, &job);
    NRipLayout& layout = *document.layout;
    ASSERT_EQ(layout.Size(), 2u);
    NRipPage& first = *layout[0];
    ASSERT_EQ(first.Size(), 3u);
    auto* conditional = dynamic_cast<NRipConditional*>(first[1]);
    ASSERT_NE(conditional, nullptr);
    EXPECT_EQ(conditional->Size(0), 1u);
    auto* repetition = dynamic_cast<NRipRepetition*>(first[2]);
    ASSERT_NE(repetition, nullptr);
    ASSERT_EQ(repetition->Size(0), 2u);
    EXPECT_TRUE((*repetition)[1]->IsKindOf(NRipConditional::GetThisClass()));
    EXPECT_EQ(layout[1]->Size(), 0u);

    // Variables stay as written in the loaded state; the schema does not check them.
    NString left;
    ASSERT_TRUE(first[0]->AttributeForKey("left", left, 0));
    EXPECT_EQ(left.Data(), "${x}");
}

TEST_F(JobDocumentTest, RefactoredRepetitionIsOneObjectsElement)
{
    JobDocument document(kJob, &job);
    NRipPage& first = *(*document.layout)[0];
    NRipBaseObject* repetition = first[2];
    ASSERT_EQ(first.Refactor(0, nullptr), 0);
    ASSERT_EQ(repetition->Refactor(0, nullptr), 0);

    const std::string refactored = textOf(repetition->GetData(1));
    EXPECT_EQ(refactored.rfind("<Objects>", 0), 0u) << refactored;
    EXPECT_EQ(refactored.find("Repetition"), std::string::npos) << refactored;
    EXPECT_EQ(refactored.find("onditional"), std::string::npos) << refactored;

    // In the page the copies stand in the page's own "Objects", with no nested "Objects".
    const std::string page = textOf(first.GetData(1));
    const size_t objects = page.find("<Objects>");
    ASSERT_NE(objects, std::string::npos) << page;
    EXPECT_EQ(page.find("<Objects>", objects + 1), std::string::npos) << page;
    EXPECT_NE(page.find("Id=\"31\""), std::string::npos) << page;
    EXPECT_NE(page.find("Id=\"32\""), std::string::npos) << page;

    // The loaded state is written as loaded.
    EXPECT_EQ(document.Save(0), kSavedJob);
}

namespace
{

const char* const kJob =
    "<Job version=\"2.3.46\" owner=\"someone\">"
    "<Sources><Source Id=\"1\" URL=\"/tmp/a.tif\"/></Sources>"
    "<layout unknown=\"l\">"
    "<page Id=\"1\" title=\"First ${name}\" extra=\"p\">"
    "<Annotation text=\"keep me\"><Line n=\"1\"/></Annotation>"
    "<objects>"
    "<object Id=\"1\" SourceID=\"1\" left=\"${x}\" width=\"10mm\" foo=\"bar\">"
    "<SourceSize h=\"5\" v=\"6\"/><Custom a=\"b\"/></object>"
    "<Conditional condition=\"${on}\" other=\"o\"><Object Id=\"2\"/></Conditional>"
    "<repetition Count=\"2\" List=\"Colors\" Item=\"c\">"
    "<Object Id=\"31\"/>"
    "<conditional condition=\"yes\"><Object Id=\"32\"/></conditional>"
    "</repetition>"
    "</objects>"
    "<Transformations><Flip direction=\"vertical\"/></Transformations>"
    "</page>"
    "<Page Id=\"2\"/>"
    "</layout>"
    "<Output ResolutionX=\"300\"/>"
    "</Job>";

// The loaded state as saved: every element's own data first, then its loaded children; the
// page's content under "Objects", its transforms after it.
const char* const kSavedJob =
    "<Job owner=\"someone\" version=\"2.3.46\">"
    "<Sources><Source Id=\"1\" URL=\"/tmp/a.tif\"/></Sources>"
    "<Output ResolutionX=\"300\"/>"
    "<layout unknown=\"l\">"
    "<page Id=\"1\" extra=\"p\" title=\"First ${name}\">"
    "<Annotation text=\"keep me\"><Line n=\"1\"/></Annotation>"
    "<Objects>"
    "<object Id=\"1\" SourceID=\"1\" foo=\"bar\" left=\"${x}\" width=\"10mm\">"
    "<Custom a=\"b\"/><SourceSize h=\"5\" v=\"6\"/></object>"
    "<Conditional condition=\"${on}\" other=\"o\"><Object Id=\"2\"/></Conditional>"
    "<repetition Count=\"2\" Item=\"c\" List=\"Colors\">"
    "<Object Id=\"31\"/>"
    "<conditional condition=\"yes\"><Object Id=\"32\"/></conditional>"
    "</repetition>"
    "</Objects>"
    "<Transformations><Flip direction=\"vertical\"/></Transformations>"
    "</page>"
    "<Page Id=\"2\"/>"
    "</layout>"
    "</Job>";

} // namespace
