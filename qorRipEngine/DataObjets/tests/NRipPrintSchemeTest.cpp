// NRipPrintSchemeTest.cpp (qorRipEngine tests)
// The print scheme: "JobSettings" loaded and written back, tickets merged into a job's scheme,
// the refactor that offers the scheme's working paths; the processing options.

#include "NRipPrintScheme.h"

#include "NRipVariable.h"
#include "NRipWorkingPath.h"
#include "SettingsTestSupport.h"

namespace {

// The parsed tree is freed when this returns, and the tests go on using the scheme, so the scheme
// must hold its own data and not point into the tree. The folder is the base for relative URLs;
// left out, it is an empty path. The scheme made here has no parent.
std::unique_ptr<NRipPrintScheme> printScheme(const std::string& text, NPath folder = NPath())
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipPrintScheme>(xml.get(), folder, nullptr);
}

// The "URL" of each working path as loaded, joined by blanks.
std::string urls(NRipWorkingPaths& paths)
{
    std::string text;
    // The walk follows list order, so the result also shows in which order a merge placed its
    // paths. The blank is added once the text is non-empty, so "job third second" starts without
    // one.
    for (auto it = paths.Begin(); it != paths.End(); ++it)
        text += (text.empty() ? "" : " ") + attribute(**it, "URL", 0);
    return text;
}

std::string variableValue(NRipVariables& variables, const char* name, int which)
{
    NString key(name, 4);
    NString value(std::string("<none>"), 4);
    variables.ValueVariable(key, value, which);
    return value.Data(4);
}

std::string option(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.ValueForKey(key, value, which) ? value.Data(4) : "<none>";
}

} // namespace

class NRipPrintSchemeTest : public JobModelTest
{
protected:
    // Path() ends in a slash, as the tests append names such as "scheme/" directly to it.
    SettingsScratch scratch;
};

// ---- Processing options ---------------------------------------------------------------------

TEST_F(NRipPrintSchemeTest, ProcessingOptionsAreOneSetWithoutCase)
{
    NRipProcessingOptions options;
    ASSERT_EQ(load(options, "<ProcessingOptions by=\"host\"><Mode>a</Mode><Speed>2</Speed>"
                            "<mode>b</mode></ProcessingOptions>"),
              0);
    // Three child elements give two entries, because "Mode" and "mode" are the same key.
    EXPECT_EQ(options.Size(), 2);
    // The later duplicate supplies the value, while the first keeps its spelling and place: the
    // saved text below has "Mode" with "b", ahead of "Speed".
    EXPECT_EQ(option(options, "MODE", 0), "b");
    ASSERT_EQ(options.Refactor(0, nullptr), 0);
    EXPECT_EQ(option(options, "MODE", 1), "b");
    const std::string written =
        "<ProcessingOptions by=\"host\"><Mode>b</Mode><Speed>2</Speed></ProcessingOptions>";
    // There is nothing to expand in these options, so the loaded and the refactored state are
    // written alike.
    EXPECT_EQ(saved(options, 0), written);
    EXPECT_EQ(saved(options, 1), written);

    NString fast("fast", 4);
    // The value is set through index 1 under "speed" and read from the copy through index 0 under
    // "Speed", so neither the index nor the case of the key keeps the new value from the copy.
    EXPECT_TRUE(options.SetValueForKey("speed", fast, 1));
    NRipProcessingOptions copy(options, nullptr);
    EXPECT_EQ(option(copy, "Speed", 0), "fast");
    EXPECT_EQ(attribute(copy, "by", 0), "host");
    copy.Clear();
    EXPECT_TRUE(copy.Empty(0));
    // The copy holds its own entries: clearing it leaves the source with both of its options.
    EXPECT_EQ(options.Size(), 2);
}

// ---- Load and save --------------------------------------------------------------------------

TEST_F(NRipPrintSchemeTest, SavingWritesThreeMembersInOrderAndKeepsTheRest)
{
    // The section names differ in case from the usual ones, and the members are still found.
    // "Note" and "Other" stand outside the settings and survive saving; "Unknown" stands inside
    // and is lost, since the settings are rebuilt from the members.
    auto scheme = printScheme(
        "<PrintScheme Name=\"Proof\"><Note>n</Note><JOBSETTINGS>"
        "<variables><Variable name=\"x\" value=\"1\"/></variables>"
        "<output><Space>CMYK</Space></output>"
        "<OutputEncodingOptions><Compression>LZW</Compression></OutputEncodingOptions>"
        "<processingoptions><Mode>fast</Mode></processingoptions>"
        "<Unknown/>"
        "<workingpaths><Path var=\"$Img\" URL=\"img\"/></workingpaths>"
        "</JOBSETTINGS><Other/></PrintScheme>");
    // Output and encoding options are loaded and can be read, although the saved text below has
    // neither: working paths, processing options and variables are the three members that are
    // written, in that order.
    EXPECT_EQ(option(*scheme->OutputAddr(), "Space", 0), "CMYK");
    EXPECT_EQ(option(*scheme->EncodingOptionsAddr(), "Compression", 0), "LZW");
    EXPECT_EQ(variableValue(*scheme->VariablesAddr(), "x", 0), "1");

    // The members keep the spelling they were loaded with. The upper-case "JOBSETTINGS" is
    // not removed (names are removed exactly), so it takes the new content in its place.
    EXPECT_EQ(saved(*scheme, 0),
              "<PrintScheme Name=\"Proof\"><Note>n</Note><JobSettings>"
              "<workingpaths><Path URL=\"img\" var=\"$Img\"/></workingpaths>"
              "<processingoptions><Mode>fast</Mode></processingoptions>"
              "<variables><Variable name=\"x\" value=\"1\"/></variables></JobSettings>"
              "<Other/></PrintScheme>");

    // With the exact spelling "JobSettings" the old element is removed and a new one is written.
    // The sole member here is an output section, which is not saved, so the new element is empty.
    auto plain = printScheme("<PrintScheme Name=\"P\"><Note>n</Note><JobSettings>"
                             "<Output><Space>RGB</Space></Output></JobSettings></PrintScheme>");
    EXPECT_EQ(saved(*plain, 0),
              "<PrintScheme Name=\"P\"><Note>n</Note><JobSettings/></PrintScheme>");
    // A scheme without settings gains an empty "JobSettings" when it is saved.
    auto bare = printScheme("<PrintScheme/>");
    EXPECT_EQ(saved(*bare, 0), "<PrintScheme><JobSettings/></PrintScheme>");
    // Nothing has been refactored yet, so there is no second state to write.
    EXPECT_EQ(saved(*bare, 1), "<null>");
    EXPECT_EQ(bare->SetData(nullptr), -1);
}

TEST_F(NRipPrintSchemeTest, LoadingStartsFromScratch)
{
    auto scheme = printScheme("<PrintScheme><JobSettings><ProcessingOptions><A>1</A>"
                              "</ProcessingOptions><Variables><Variable name=\"x\" value=\"1\"/>"
                              "</Variables></JobSettings></PrintScheme>");
    // Two sections of the same name in one document, to see whether they are joined or replaced.
    std::unique_ptr<NXML> second(makeXML(
        "<PrintScheme><JobSettings><ProcessingOptions><B>1</B></ProcessingOptions>"
        "<ProcessingOptions><C>2</C></ProcessingOptions></JobSettings></PrintScheme>"));
    ASSERT_EQ(scheme->SetData(second.get()), 0);
    // A repeated section replaces the whole of the earlier one, so "B" is gone and "C" remains.
    // This differs from repeated options inside one section, which are folded key by key.
    EXPECT_EQ(option(*scheme->ProcessingOptionsAddr(), "B", 0), "<none>");
    EXPECT_EQ(option(*scheme->ProcessingOptionsAddr(), "C", 0), "2");
    // The new document has no variables, and the "x" of the first load must not linger.
    EXPECT_TRUE(scheme->VariablesAddr()->Empty(0));
    EXPECT_FALSE(scheme->Empty(0));
    scheme->Clear();
    EXPECT_TRUE(scheme->Empty(0));
}

// ---- Merge ----------------------------------------------------------------------------------

TEST_F(NRipPrintSchemeTest, TicketWithOnlyAttributesEmptiesTheProcessingOptions)
{
    auto job = printScheme("<PrintScheme Name=\"Job\" Keep=\"1\"><JobSettings><ProcessingOptions>"
                           "<Mode>a</Mode></ProcessingOptions></JobSettings></PrintScheme>");
    // Names compare without case: "NAME" replaces the value of "Name".
    auto ticket = printScheme("<PrintScheme NAME=\"Ticket\" Added=\"2\"/>");
    // Processing options are taken over from the ticket as a whole, even when it has none, so
    // "Mode" is lost. Attributes are combined instead: "Keep" stays, "Added" is new and "Name"
    // gets the ticket's value.
    job->Merge(*ticket);
    EXPECT_EQ(saved(*job, 0),
              "<PrintScheme Added=\"2\" Keep=\"1\" Name=\"Ticket\"><JobSettings/></PrintScheme>");
    EXPECT_EQ(job->ProcessingOptionsAddr()->Size(), 0);
    // The emptied member still belongs to the job and not to the ticket it was merged from.
    EXPECT_EQ(job->ProcessingOptionsAddr()->Parent(), job.get());
}

// As job creation treats its two tickets: the third argument first, then the second.
TEST_F(NRipPrintSchemeTest, SecondTicketArgumentWinsAndItsPathsComeLast)
{
    auto job = printScheme("<PrintScheme><JobSettings><WorkingPaths>"
                           "<Path var=\"$JobsFolder\" URL=\"job\"/></WorkingPaths>"
                           "<Variables><Variable name=\"x\" value=\"job\"/></Variables>"
                           "</JobSettings></PrintScheme>");
    auto second = printScheme("<PrintScheme><JobSettings><WorkingPaths>"
                              "<Path var=\"$JobsFolder\" URL=\"second\"/></WorkingPaths>"
                              "<Variables><Variable name=\"x\" value=\"second\"/></Variables>"
                              "<Output><ResolutionX>300</ResolutionX></Output>"
                              "<OutputEncodingOptions><Compression>ZIP</Compression>"
                              "</OutputEncodingOptions></JobSettings></PrintScheme>");
    auto third = printScheme("<PrintScheme><JobSettings><WorkingPaths>"
                             "<Path var=\"$JobsFolder\" URL=\"third\"/></WorkingPaths>"
                             "<Variables><Variable name=\"x\" value=\"third\"/>"
                             "<Variable name=\"y\" value=\"3\"/></Variables>"
                             "<Output><ResolutionX>150</ResolutionX><Space>RGB</Space></Output>"
                             "</JobSettings></PrintScheme>");
    // Each merge overwrites what it finds, so the last ticket wins. "x" goes from "job" to "third"
    // to "second" and ResolutionX from 150 to 300, while "y" and Space, which the second ticket
    // lacks, stay as the third ticket set them.
    job->Merge(*third);
    job->Merge(*second);
    EXPECT_EQ(variableValue(*job->VariablesAddr(), "x", 0), "second");
    EXPECT_EQ(variableValue(*job->VariablesAddr(), "y", 0), "3");
    // Working paths are appended, not replaced by name: the three entries share "$JobsFolder" and
    // are kept in the order of the merges.
    EXPECT_EQ(urls(*job->WorkingPathsAddr()), "job third second");
    EXPECT_EQ(option(*job->OutputAddr(), "ResolutionX", 0), "300");
    EXPECT_EQ(option(*job->OutputAddr(), "Space", 0), "RGB");
    EXPECT_EQ(option(*job->EncodingOptionsAddr(), "Compression", 0), "ZIP");
    // The ticket is left as it was.
    EXPECT_EQ(urls(*second->WorkingPathsAddr()), "second");
}

// ---- Refactor -------------------------------------------------------------------------------

TEST_F(NRipPrintSchemeTest, VariablesSeeTheSchemesOwnWorkingPaths)
{
    scratch.Write("scheme/img/a.tif");
    // The owner is declared before the scheme that holds a pointer to it, so it is destroyed after
    // it.
    TableJob owner;
    std::unique_ptr<NXML> xml(makeXML(
        "<PrintScheme><JobSettings><WorkingPaths><Path var=\"$Img\" URL=\"img\"/></WorkingPaths>"
        "<Variables><Variable name=\"pic\" value=\"$Img/a.tif\"/></Variables>"
        "<ProcessingOptions><Mode>a</Mode></ProcessingOptions></JobSettings></PrintScheme>"));
    // The relative URL "img" is resolved against this folder, which makes "$Img" stand for the
    // scratch folder's "scheme/img".
    NPath folder(scratch.Path() + "scheme/");
    NRipPrintScheme scheme(xml.get(), folder, &owner);
    // The owner gets a refactored state first, so that its loss can be seen once the scheme is
    // unrefactored below.
    ASSERT_EQ(owner.Refactor(0, nullptr), 0);
    // No outer scope is passed, so "$Img" has to come from the scheme's own working paths, and
    // these must be ready before the variables are expanded.
    ASSERT_EQ(scheme.Refactor(0, nullptr), 0);
    EXPECT_EQ(variableValue(*scheme.VariablesAddr(), "pic", 1),
              scratch.Path() + "scheme/img/a.tif");
    // Expansion touches the refactored state alone; the loaded text keeps its "$Img" and can be
    // expanded again.
    EXPECT_EQ(variableValue(*scheme.VariablesAddr(), "pic", 0), "$Img/a.tif");
    EXPECT_EQ(option(*scheme.ProcessingOptionsAddr(), "Mode", 1), "a");
    // GetData returns an object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<NDataContainer> output(scheme.OutputAddr()->GetData(1));
    EXPECT_NE(output, nullptr);

    // A second refactor changes nothing; unrefactoring reaches the owner, not the members.
    scheme.VariablesAddr()->Unrefactor(0);
    EXPECT_EQ(scheme.Refactor(0, nullptr), 0);
    // The scheme is still refactored, so its second Refactor returns 0 without going through the
    // members again. Variables that were unrefactored on their own therefore stay without a second
    // state.
    EXPECT_EQ(scheme.VariablesAddr()->GetData(1), nullptr);
    scheme.Unrefactor(1);
    EXPECT_EQ(scheme.GetData(1), nullptr);
    EXPECT_EQ(owner.GetData(1), nullptr);
    EXPECT_FALSE(scheme.WorkingPathsAddr()->Empty(1));
}

TEST_F(NRipPrintSchemeTest, CopiesAndMemberAccessKeepTheirOwners)
{
    NPath folder(scratch.Path() + "scheme/");
    auto scheme = printScheme("<PrintScheme A=\"1\"><JobSettings><WorkingPaths>"
                              "<Path var=\"$Img\" URL=\"img\"/></WorkingPaths>"
                              "<Variables><Variable name=\"x\" value=\"1\"/></Variables>"
                              "</JobSettings></PrintScheme>",
                              folder);
    // The scheme hands its folder down to its members, which need it to resolve relative text.
    EXPECT_EQ(scheme->VariablesAddr()->GetParentURL().Data(4), folder.Data(4));
    EXPECT_EQ(scheme->WorkingPathsAddr()->GetParentURL().Data(4), folder.Data(4));

    // The copy gets members of its own whose parent is the copy. Had they kept the source as
    // parent, they would dangle once the source is gone.
    NRipPrintScheme copy(*scheme, nullptr);
    EXPECT_EQ(saved(copy, 0), saved(*scheme, 0));
    EXPECT_EQ(copy.VariablesAddr()->Parent(), &copy);
    EXPECT_EQ(copy.WorkingPathsAddr()->Parent(), &copy);
    EXPECT_EQ(copy.ParentURL().Data(4), folder.Data(4));

    // Variables() returns a detached copy that the caller owns, whereas VariablesAddr() points at
    // the scheme's own member and must not be deleted.
    std::unique_ptr<NRipVariables> variables(scheme->Variables());
    EXPECT_EQ(variables->Parent(), nullptr);
    EXPECT_EQ(variableValue(*variables, "x", 0), "1");
    NRipVariables replacement("Variables", nullptr);
    ASSERT_EQ(load(replacement, "<Variables><Variable name=\"x\" value=\"2\"/></Variables>"), 0);
    // The content is taken over while the member's parent remains the copy. The source scheme
    // keeps "1", which shows that the two schemes share no variables.
    copy.SetVariables(replacement);
    EXPECT_EQ(variableValue(*copy.VariablesAddr(), "x", 0), "2");
    EXPECT_EQ(copy.VariablesAddr()->Parent(), &copy);
    EXPECT_EQ(variableValue(*scheme->VariablesAddr(), "x", 0), "1");
}

TEST_F(NRipPrintSchemeTest, RefactorStopsAtTheFirstFailingMember)
{
    // The encoding options come first in the text and the variables last, the reverse of the order
    // in which they are refactored. The huge resolution is what makes the output member fail.
    auto scheme = printScheme("<PrintScheme><JobSettings>"
                              "<OutputEncodingOptions><Compression>ZIP</Compression>"
                              "</OutputEncodingOptions>"
                              "<Output><ResolutionX>100000000</ResolutionX></Output>"
                              "<Variables><Variable name=\"x\" value=\"1\"/></Variables>"
                              "</JobSettings></PrintScheme>");
    // Cleared so that the count below covers the refactor alone.
    handler.reports.clear();
    EXPECT_EQ(scheme->Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    // Variables are refactored before the output, so they have their second state although the
    // call as a whole failed.
    std::unique_ptr<NDataContainer> variables(scheme->VariablesAddr()->GetData(1));
    EXPECT_NE(variables, nullptr);
    // Encoding options come after the output and are not reached.
    std::unique_ptr<NDataContainer> encoding(scheme->EncodingOptionsAddr()->GetData(1));
    EXPECT_EQ(encoding, nullptr);
    // The failure is remembered: a repeated call gives the same result without running the members
    // again, so the host gets no second report.
    EXPECT_EQ(scheme->Refactor(0, nullptr), -1);
    EXPECT_TRUE(handler.reports.empty());
}
