// NRipJobTest.cpp (qorRipEngine tests)
// The job element: reading and writing the "Job" root, the lookups up and down the tree,
// copies and the job file.

#include "FontConfigTestSupport.h"
#include "JobModelTestSupport.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipPage.h"
#include "NRipVariables.h"
#include "QorRipEngineExceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Registration happens while globals are initialised, before main starts the tests. googletest
// takes ownership of the environment and deletes it after the run, so nothing here may free it.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorJobFonts"));

class NRipJobTest : public JobModelTest
{
protected:
    // A job loaded from text, without folder or parent.
    static std::unique_ptr<NRipJob> job(const std::string& text)
    {
        std::unique_ptr<NXML> data(makeXML(text));
        // The empty path and the null pointers leave the job without a folder, parent or resolver.
        // The parsed document is destroyed when this helper returns, while the job lives on, so
        // the tests rely on a job that does not need its source document after construction.
        NPath none;
        auto loaded = std::make_unique<NRipJob>(data.get(), none, nullptr, nullptr, nullptr);
        return loaded;
    }
    // Turns one form of the job into text for comparison; the number goes straight to GetData. A
    // null result becomes "<null>", so a test can expect it like any other text.
    static std::string saved(NRipJob& job, int which)
    {
        // GetData hands its result to the caller, which has to delete it.
        std::unique_ptr<NDataContainer> data(job.GetData(which));
        return data ? data->GetAsString(0) : "<null>";
    }
};

// Answers every parent lookup with one fixed text and counts the questions.
class AnsweringParent : public NRipBaseObject
{
public:
    AnsweringParent() : NRipBaseObject("Engine", nullptr) {}
    using NRipBaseObject::ParentAttributeForKey;
    // Counting comes before the key check, so a refused question counts as well. For another key
    // the value is left untouched.
    bool ParentAttributeForKey(const std::string& key, NString& value, int) override
    {
        ++asked;
        if (key != "Name")
            return false;
        value = "fromParent";
        return true;
    }
    int asked = 0;
};

// The three callbacks below serve only as addresses that a copied job must hand back; the tests
// compare the pointers and do not look at the results.
int jobHostResolver(const char*, const char*, char**, void*)
{
    return -1;
}
int hostSubstitution(void*, int, int*, char*, int, char*, int, unsigned long*, void*) { return 0; }
int hostProvider(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long,
                 void*)
{
    return 0;
}

} // namespace

TEST_F(NRipJobTest, LoadHandsChildrenToMembersAndKeepsTheRest)
{
    auto onlyTwo = job("<Job name=\"a\"><Layout/><Output><Space>RGB</Space></Output></Job>");
    // Element 0 is the job's own document. Layout and Output have moved into their members, so
    // only the root and its attribute are left.
    EXPECT_EQ(onlyTwo->_getById(0)->GetAsString(0), "<Job name=\"a\"/>");
    EXPECT_EQ(onlyTwo->SourcesAddr()->Size(), 0u);
    EXPECT_TRUE(onlyTwo->PrintSchemeAddr()->Empty(0));
    NString space;
    EXPECT_TRUE(onlyTwo->OutputAddr()->ValueForKey("Space", space, 0));
    EXPECT_EQ(space.Data(), "RGB");

    // A child in another case loads, and stays in the job's own document.
    auto lower = job("<Job><sources><Source Id=\"1\" URL=\"/a.tif\"/></sources></Job>");
    // The lower-case name is good enough to fill the member, but only an exact "Sources" would be
    // taken out of the document.
    EXPECT_EQ(lower->SourcesAddr()->Size(), 1u);
    EXPECT_NE(lower->_getById(0)->GetAsString(0).find("<sources>"), std::string::npos);

    // The first layout of any case loads; every one written exactly so leaves the document.
    struct Case { const char* text; const char* pageId; const char* kept; };
    // In the first case both layouts are spelt exactly, so both leave the document, though only
    // the page of n="1" is loaded. In the second the lower-case layout comes first and supplies
    // page 1 but stays behind, while the exact one with page 2 is removed without being loaded.
    const Case cases[] = {
        {"<Job><Layout n=\"1\"><Page Id=\"1\"/></Layout><Layout n=\"2\"/></Job>", "1",
         "<Job/>"},
        {"<Job><layout n=\"1\"><Page Id=\"1\"/></layout><Layout n=\"2\"><Page Id=\"2\"/>"
         "</Layout></Job>", "1", "<Job><layout n=\"1\"><Page Id=\"1\"/></layout></Job>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto loaded = job(c.text);
        // Has to stop the test on failure, because the next lines index the first page.
        ASSERT_EQ(loaded->LayoutAddr()->Size(), 1u);
        NString id;
        EXPECT_TRUE((*loaded->LayoutAddr())[0]->AttributeForKey("Id", id, 0));
        EXPECT_EQ(id.Data(), c.pageId);
        EXPECT_EQ(loaded->_getById(0)->GetAsString(0), c.kept);
    }

    NRipJob empty;
    // Null data is refused with -1 rather than clearing the job or throwing.
    EXPECT_EQ(empty.SetData(nullptr), -1);
    EXPECT_EQ(empty.GetData(1), nullptr);
}

TEST_F(NRipJobTest, SaveWritesVersionKeptChildrenThenElementsInOrder)
{
    // The input order, Output before Notifications, Layout and Sources, differs from the order
    // expected on saving, so a job that merely echoed its input would fail.
    auto loaded = job("<Job version=\"1.0\"><Output><Space>RGB</Space></Output>"
                      "<Notifications><Mail to=\"x\"/></Notifications>"
                      "<Layout><Page/></Layout>"
                      "<Sources><Source Id=\"1\" URL=\"/a.tif\"/></Sources>"
                      "<PrintScheme><JobSettings/></PrintScheme></Job>");
    const std::string text = saved(*loaded, 0);
    // This literal has to change together with the version that the job writes.
    EXPECT_NE(text.find("version=\"2.3.46\""), std::string::npos) << text;
    // The search covers the whole text, so no other value in the input may contain "1.0".
    EXPECT_EQ(text.find("1.0"), std::string::npos) << text;
    const size_t notifications = text.find("<Notifications>");
    const size_t sources = text.find("<Sources>");
    const size_t layout = text.find("<Layout>");
    const size_t output = text.find("<Output>");
    // The four positions must be found before they are compared: npos is the largest size_t, so a
    // missing element on the right of EXPECT_LT would pass as coming last.
    ASSERT_NE(notifications, std::string::npos) << text;
    ASSERT_NE(sources, std::string::npos) << text;
    ASSERT_NE(layout, std::string::npos) << text;
    ASSERT_NE(output, std::string::npos) << text;
    EXPECT_LT(notifications, sources);
    EXPECT_LT(sources, layout);
    EXPECT_LT(layout, output);

    // Saved and loaded again, the job saves the same text.
    std::unique_ptr<NDataContainer> data(loaded->GetData(0));
    NPath none;
    NRipJob again(data.get(), none, nullptr, nullptr, nullptr);
    // Equal text after a second load shows that saving loses nothing it will need later and adds
    // nothing on each pass.
    EXPECT_EQ(saved(again, 0), text);
    // Form 1 is null even for a job with content, just as for the empty job in the loading test.
    EXPECT_EQ(saved(again, 1), "<null>");
}

TEST_F(NRipJobTest, ChildAttributeSplitsDottedKeys)
{
    // Both jobs have the same output and differ only in the root attribute, so the value found
    // tells where the lookup stopped.
    auto withRoot = job("<Job Space=\"root\"><Output><Space>RGB</Space></Output></Job>");
    auto withoutRoot = job("<Job><Output><Space>RGB</Space></Output></Job>");
    struct Case { NRipJob* job; const char* key; bool found; const char* value; };
    // The part before the dot picks the element, and the search stays there: "Layout.Space" fails
    // although both the root and the output have a Space. Without a dot the root is asked first,
    // so "Space" gives "root" in one job and "RGB" in the other.
    const Case cases[] = {
        {withRoot.get(), "Output.Space", true, "RGB"},      // the output only
        {withRoot.get(), "Space", true, "root"},            // the root first
        {withoutRoot.get(), "Space", true, "RGB"},          // then every child
        {withRoot.get(), "Job.Space", true, "root"},
        {withRoot.get(), "Layout.Space", false, ""},
        {withRoot.get(), "Missing", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        NString value;
        EXPECT_EQ(c.job->ChildAttributeForKey(c.key, value, 0), c.found);
        // The value is compared only after a hit; what a failed lookup leaves in it is not laid
        // down here.
        if (c.found)
            EXPECT_EQ(value.Data(), c.value);
    }
}

TEST_F(NRipJobTest, ParentAttributeEndsAtTheOutputPrintSchemeOnlyWithoutParent)
{
    const char* text = "<Job><OutputPrintScheme Name=\"fromScheme\"/></Job>";
    auto alone = job(text);
    NString value;
    EXPECT_TRUE(alone->ParentAttributeForKey("Name", value, 0));
    EXPECT_EQ(value.Data(), "fromScheme");

    // Declared before the job that receives its address, so it is destroyed after that job.
    AnsweringParent parent;
    std::unique_ptr<NXML> data(makeXML(text));
    NPath none;
    NRipJob attached(data.get(), none, &parent, nullptr, nullptr);
    NString fromParent;
    EXPECT_TRUE(attached.ParentAttributeForKey("Name", fromParent, 0));
    // The job's own scheme still says "fromScheme", so this answer proves that an existing parent
    // is asked instead.
    EXPECT_EQ(fromParent.Data(), "fromParent");
    NString none2;
    EXPECT_FALSE(attached.ParentAttributeForKey("Other", none2, 0));
    // Both lookups reached the parent: "Name" was answered and "Other" refused, which makes two.
    EXPECT_EQ(parent.asked, 2);
}

TEST_F(NRipJobTest, CopyKeepsCallbacksAndFileNameNotEncodingOptionsOrProviders)
{
    NPath folder("/data/jobs");
    std::unique_ptr<NXML> data(makeXML("<Job><Output><Space>RGB</Space></Output></Job>"));
    // The address of the folder doubles as the resolver's user data; it is only compared, never
    // read through.
    NRipJob original(data.get(), folder, nullptr, jobHostResolver, &folder);
    int substitutionData = 0;
    original.SetColorSustitutionFn(hostSubstitution, &substitutionData);
    NPath file("/data/jobs/job.xml");
    original.SetFileName(file);
    NString provider("Feed");
    original.AddSourceProvider(provider, hostProvider, nullptr);
    std::unique_ptr<NXML> options(makeXML("<OutputEncodingOptions><CompressionType>lzw"
                                          "</CompressionType></OutputEncodingOptions>"));
    // The original must really hold options, or the empty options of the copy further down would
    // prove nothing.
    ASSERT_EQ(original.EncodingOptionsAddr()->SetData(options.get()), 0);

    NRipJob copy(original, nullptr);
    EXPECT_EQ(copy.GetSourceHandlerFn(), &jobHostResolver);
    EXPECT_EQ(copy.GetSourceHandlerUserData(), &folder);
    EXPECT_EQ(copy.GetColorSustitutionFn(), &hostSubstitution);
    EXPECT_EQ(copy.GetColorSustitutionFnUserData(), &substitutionData);
    EXPECT_EQ(copy.FileName().Data(), "/data/jobs/job.xml");
    EXPECT_EQ(copy.ParentURL().Data(), folder.Data());
    EXPECT_EQ(saved(copy, 0), saved(original, 0));
    EXPECT_TRUE(copy.EncodingOptionsAddr()->Empty(0));
    NRImageProviderFn fn = nullptr;
    EXPECT_FALSE(copy.GetSourceProvider(provider, fn, nullptr));
    // Children of the copy must point to the copy. If they kept the original as parent, lookups
    // going up would end in another job, perhaps one already destroyed.
    EXPECT_EQ(copy.OutputAddr()->Parent(), &copy);
}

TEST_F(NRipJobTest, JobFileLoadsOrThrows)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folderTemplate[] = "/tmp/qorJobTest-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string path = folder + "/job.xml";
    {
        std::unique_ptr<NXML> data(makeXML("<Job><Output><Space>CMYK</Space></Output></Job>"));
        ASSERT_TRUE(data->SaveToFile(path));
    }
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    NRipJobFile file{NPath(path)};
    NRipJob loaded(file, nullptr, nullptr, nullptr);
    EXPECT_EQ(loaded.FileName().Data(), path);
    // The parent folder in this form ends with a slash, which is why the file name can be appended
    // directly.
    EXPECT_EQ(loaded.ParentURL().Data(4) + "job.xml", path);
    NString space;
    EXPECT_TRUE(loaded.OutputAddr()->ValueForKey("Space", space, 0));
    EXPECT_EQ(space.Data(), "CMYK");

    const std::string broken = folder + "/broken.xml";
    FILE* f = fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Both elements stay open, so the file exists but cannot be parsed.
    fputs("<Job><Output>", f);
    fclose(f);
    // An unparsable file and an absent one must end in the same exception, with the same message
    // and code.
    for (const std::string& bad : {broken, folder + "/missing.xml"}) {
        SCOPED_TRACE(bad);
        NRipJobFile unreadable{NPath(bad)};
        try {
            NRipJob refused(unreadable, nullptr, nullptr, nullptr);
            // Reached only when the constructor returns normally; without it a load that failed to
            // throw would pass unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const QorRuntimeException& e) {
            EXPECT_EQ(e.message(), "Job file load error");
            EXPECT_EQ(e.code(), 0);
        }
    }
    // rmdir removes only an empty folder, so both files have to go first.
    remove(path.c_str());
    remove(broken.c_str());
    rmdir(folder.c_str());
}

TEST_F(NRipJobTest, EmptyAndClear)
{
    NRipJob fresh;
    EXPECT_TRUE(fresh.Empty(0));
    auto loaded = job("<Job><Output><Space>RGB</Space></Output></Job>");
    EXPECT_FALSE(loaded->Empty(0));
    NPath file("/x/job.xml");
    // The name is set before clearing to show that Clear empties the elements but leaves the file
    // name alone.
    loaded->SetFileName(file);
    loaded->Clear();
    EXPECT_TRUE(loaded->OutputAddr()->Empty(0));
    EXPECT_EQ(loaded->FileName().Data(), "/x/job.xml");
    // Without cached image sources an abort has nothing to wait for.
    EXPECT_EQ(loaded->Abort(), 0);
}

TEST_F(NRipJobTest, CentresComeFromTheParentWhenThereIsOne)
{
    NRipJob outer;
    // With no parent to ask, the job's own cache is the centre.
    EXPECT_EQ(outer.CacheCenter(), outer.CacheAddr());
    NRipFonts* fonts = outer.FontsCenter();
    ASSERT_NE(fonts, nullptr);
    // A second request must return the same object, since others may already hold the first
    // pointer.
    EXPECT_EQ(outer.FontsCenter(), fonts);

    // A nested job, below an element of the outer one, reaches the outer job's centres.
    NPath none;
    // The parent is an element inside the outer job, not the job itself, so the request has to
    // climb through that element.
    NRipJob nested(none, outer.SourcesAddr(), nullptr, nullptr);
    EXPECT_EQ(nested.CacheCenter(), outer.CacheAddr());
    EXPECT_EQ(nested.FontsCenter(), fonts);
}
