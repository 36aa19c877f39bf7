// NRipOutputTest.cpp (qorRipEngine tests)
// The output element: options and parts loaded and saved, the schema, keyed look-up, merge,
// the refactor passes, the transformations and the host's requests.

#include "NRipOutput.h"

#include "NDuvEVE.h"
#include "NRipEncodingOptions.h"
#include "NRipInk.h"
#include "NRipInkset.h"
#include "NRipSourceUtils.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "OutputTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// Drives an output element from XML text through saving, look-up, merging, copying, refactoring,
// export and host requests. An output and its parts hold two trees: index 0 is the element as
// loaded or set, index 1 the working copy that Refactor builds and Unrefactor drops. A refactor is
// done once and its result kept, so a change to tree 0 shows in tree 1 only after an unrefactor.
// Unrefactoring an ink set climbs to the output and on to the output's parent, where a recording
// parent notes the arguments. Errors gather in handler.reports, from which takeReports removes
// them.
class NRipOutputTest : public JobModelTest
{
protected:
    // Relative file names resolve against the scratch folder. The constructor hides the load
    // result, so tests that expect a failing load go through load or SetData instead.
    std::unique_ptr<NRipOutput> output(const std::string& text, NBaseObject* parent = nullptr,
                                       NRipProfileResolver resolver = nullptr, void* data = nullptr)
    {
        std::unique_ptr<NXML> xml(makeXML(text));
        NPath folder(scratch.Path());
        return std::make_unique<NRipOutput>(xml.get(), folder, parent, resolver, data);
    }

    static std::string option(NRipOutput& out, const char* key, int which)
    {
        NString value;
        return out.ValueForKey(key, value, which) ? value.Data(4) : "<none>";
    }

    // Reports as "name: message", and the list cleared.
    std::vector<std::string> takeReports()
    {
        std::vector<std::string> taken;
        taken.swap(handler.reports);
        return taken;
    }

    SettingsScratch scratch;
};

// Both the script and the record of a resolver call: the test sets answer and replacement
// beforehand and reads calls afterwards.
struct ResolverCall
{
    int answer = 0;
    std::string replacement;
    int calls = 0;
};

// Ignores the names it is asked about and works from the record passed through data. With an empty
// replacement the caller's pointer is left untouched.
int recordingResolver(const char*, const char*, char** replacement, void* data)
{
    auto* call = static_cast<ResolverCall*>(data);
    ++call->calls;
    if (!call->replacement.empty())
        *replacement = strdup(call->replacement.c_str());
    return call->answer;
}

} // namespace

TEST_F(NRipOutputTest, OptionsLoadAndSaveInOrder)
{
    struct Case
    {
        const char* in;
        std::vector<std::pair<std::string, std::string>> options;
        const char* out;
    };
    const Case cases[] = {
        {"<Output><Space>RGB</Space><ResolutionX>300</ResolutionX></Output>",
         {{"Space", "RGB"}, {"ResolutionX", "300"}},
         "<Output><Space>RGB</Space><ResolutionX>300</ResolutionX></Output>"},
        // "collate" rides on "Copies" and is written as its own element.
        {"<Output><Copies Collate=\"yes\">2</Copies></Output>",
         {{"Copies", "2"}, {"collate", "yes"}},
         "<Output><Copies>2</Copies><collate>yes</collate></Output>"},
        // An unknown child keeps only its text.
        {"<Output mode=\"a\"><Extra x=\"1\">t<Inner>u</Inner></Extra></Output>",
         {{"Extra", "t"}},
         "<Output mode=\"a\"><Extra>t</Extra></Output>"},
        // Parts come back in their fixed order, before the options.
        {"<Output><Space>CMYK</Space><InkSet NumChannels=\"1\"><Ink ShortName=\"K\"/></InkSet>"
         "<OutputProfile Filename=\"@sRGB\"/></Output>",
         {{"Space", "CMYK"}},
         "<Output><OutputProfile Filename=\"@sRGB\"/><InkSet NumChannels=\"1\"><Ink "
         "ShortName=\"K\"/></InkSet><Space>CMYK</Space></Output>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto out = output(c.in);
        // Size counts options and not parts: the last case has three children but a size of 1, for
        // Space.
        ASSERT_EQ(out->Size(), static_cast<int>(c.options.size()));
        for (const auto& o : c.options)
            EXPECT_EQ(option(*out, o.first.c_str(), 0), o.second);
        EXPECT_EQ(saved(*out, 0), c.out);

        // Saved and loaded again gives the same options.
        NRipOutput again;
        // GetData hands over a container that the test must free, hence the unique_ptr.
        std::unique_ptr<NDataContainer> data(out->GetData(0));
        ASSERT_EQ(again.SetData(data.get()), 0);
        // The saved form has to be stable: collate, written as its own element the first time,
        // must come back as the same option and be written the same way again.
        EXPECT_EQ(saved(again, 0), c.out);
    }
    // An output that was not refactored has no working copy, so index 1 saves as "<null>".
    EXPECT_EQ(saved(*output("<Output/>"), 1), "<null>");
    NRipOutput none;
    EXPECT_EQ(none.SetData(nullptr), -1);
    // There are two trees, 0 and 1; an index beyond them answers null.
    EXPECT_EQ(none.GetData(2), nullptr);
}

// A child named with a namespace prefix under a prefix the job declares stays with its
// namespace: the output loads, saves and loads its save again.
TEST_F(NRipOutputTest, PrefixedChildrenKeepTheirNamespace)
{
    std::unique_ptr<NXML> job(makeXML("<Job xmlns:q=\"urn:q\"><Output><q:Level>7</q:Level>"
                                      "<Space>RGB</Space></Output></Job>"));
    NXML element;
    // The element is taken out of the job, while the prefix q is declared on Job, outside the
    // piece that the output gets to see.
    ASSERT_TRUE(job->GetObjectForKey("Job.Output", element, -1));
    NPath folder(scratch.Path());
    NRipOutput out;
    ASSERT_EQ(out.SetData(&element), 0);
    EXPECT_EQ(option(out, "Space", 0), "RGB");
    // The declaration moves onto the child itself, so the saved output can be read without the job
    // around it.
    const std::string written =
        "<Output><q:Level xmlns:q=\"urn:q\">7</q:Level><Space>RGB</Space></Output>";
    EXPECT_EQ(saved(out, 0), written);
    ASSERT_EQ(out.Refactor(0, nullptr), 0);
    // Building the working copy must not lose the namespace either.
    EXPECT_EQ(saved(out, 1), written);
    NRipOutput again;
    std::unique_ptr<NDataContainer> data(out.GetData(0));
    ASSERT_TRUE(data);
    ASSERT_EQ(again.SetData(data.get()), 0);
    EXPECT_EQ(saved(again, 0), written);
}

// Saved as a file is written, loaded and saved again, an output gives the same text, and what
// lies in a namespace (a prefix, a default namespace, a prefixed attribute) stays in it.
TEST_F(NRipOutputTest, SaveLoadSaveGivesTheSameText)
{
    struct Case
    {
        const char* in;
        const char* out;        // the compact form of the first save
        const char* space;      // the option "Space" as loaded
    };
    const Case cases[] = {
        {"<Output mode=\"a\"><Space>RGB</Space><OutputEncodingOptions><Level>3</Level>"
         "</OutputEncodingOptions><Copies collate=\"yes\">2</Copies></Output>",
         "<Output mode=\"a\"><OutputEncodingOptions><Level>3</Level></OutputEncodingOptions>"
         "<Space>RGB</Space><Copies>2</Copies><collate>yes</collate></Output>",
         "RGB"},
        {"<Output xmlns:q=\"urn:q\"><q:Level>7</q:Level><Space>RGB</Space>"
         "<InkSet NumChannels=\"1\"><Ink ShortName=\"K\"/></InkSet></Output>",
         "<Output><q:Level xmlns:q=\"urn:q\">7</q:Level><InkSet NumChannels=\"1\"><Ink "
         "ShortName=\"K\"/></InkSet><Space>RGB</Space></Output>",
         "RGB"},
        {"<Output xmlns=\"urn:d\"><OutputEncodingOptions><Level>3</Level>"
         "</OutputEncodingOptions><Space>RGB</Space></Output>",
         "<ns1:Output xmlns:ns1=\"urn:d\"><ns1:Space>RGB</ns1:Space><ns1:OutputEncodingOptions>"
         "<ns1:Level>3</ns1:Level></ns1:OutputEncodingOptions></ns1:Output>",
         "<none>"},
        {"<Output xmlns:q=\"urn:q\"><OutputEncodingOptions><Level q:x=\"1\">3</Level>"
         "<TileWidth>2</TileWidth></OutputEncodingOptions><Space q:x=\"2\">RGB</Space>"
         "</Output>",
         "<Output><Space q:x=\"2\" xmlns:q=\"urn:q\">RGB</Space><OutputEncodingOptions><Level "
         "q:x=\"1\" xmlns:q=\"urn:q\">3</Level><TileWidth>2</TileWidth>"
         "</OutputEncodingOptions></Output>",
         "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto out = output(c.in);
        EXPECT_EQ(option(*out, "Space", 0), c.space);
        EXPECT_EQ(saved(*out, 0), c.out);
        std::string text = saved(*out, 0);
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<NDataContainer> data(out->GetData(0));
            ASSERT_TRUE(data);
            const std::string file = data->GetAsString(3);
            // Round 0 holds the compact text, which may be laid out differently from the file
            // form, so it is not compared. From round 1 on, the text must equal that of the round
            // before.
            if (round > 0)
                EXPECT_EQ(file, text);
            text = file;
            // The next round works on an output loaded from the text just written, so a loss in
            // either direction would add up over the rounds.
            out = output(file);
            EXPECT_EQ(option(*out, "Space", 0), c.space);
        }
    }
}

TEST_F(NRipOutputTest, SchemaChecksTheOptions)
{
    struct Case
    {
        const char* child;
        int result;
        const char* report;
    };
    // The resolution limit lies between 99999999.99, which passes, and 100000000, which is out of
    // range. A comma or a second point is not a number, but a ${res} placeholder passes unchecked.
    // Space names are matched without regard to case, so "rgb" is accepted.
    const Case cases[] = {
        {"<ResolutionX>99999999.99</ResolutionX>", 0, ""},
        {"<ResolutionX>100000000</ResolutionX>", -1, "Out of range"},
        {"<ResolutionY>-1</ResolutionY>", -1, "Out of range"},
        {"<ResolutionX>1,5</ResolutionX>", -1, "Numeric data expected"},
        {"<ResolutionX>1.2.3</ResolutionX>", -1, "Numeric data expected"},
        {"<ResolutionX>${res}</ResolutionX>", 0, ""},
        {"<Space>rgb</Space>", 0, ""},
        {"<Space>sRGB</Space>", 0, ""},
        {"<Space>Multichannel</Space>", 0, ""},
        {"<Space>CIE</Space>", -1, "Invalid output space"},
        {"<ResolutionUnits>inch</ResolutionUnits>", -1, "Invalid argument"},
        {"<BitsPerComponent>4</BitsPerComponent>", -1, "Invalid output bits per component"},
        {"<BitsPerComponent>16</BitsPerComponent>", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        NRipOutput out;
        EXPECT_EQ(load(out, std::string("<Output>") + c.child + "</Output>"), c.result);
        const std::vector<std::string> reports = takeReports();
        if (*c.report) {
            ASSERT_EQ(reports.size(), 1u);
            // rfind with position 0 tests whether the report begins with the expected words;
            // whatever follows them is left open.
            EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }

    // A value set after loading is checked by the refactor, which stays done.
    NRipOutput out;
    ASSERT_EQ(load(out, "<Output><Space>RGB</Space></Output>"), 0);
    NString wrong("GREY", 4);
    // Setting the value does not check it: GREY is stored and fails later, in the refactor.
    out.SetValueForKey("Space", wrong, 0);
    EXPECT_EQ(out.Refactor(0, nullptr), -1);
    EXPECT_EQ(takeReports().size(), 1u);
    // The second call answers the kept -1 without running the checks again, so no new report
    // appears.
    EXPECT_EQ(out.Refactor(0, nullptr), -1);
    EXPECT_TRUE(handler.reports.empty());
    // The working copy is built in spite of the failure and holds the rejected value.
    EXPECT_EQ(option(out, "Space", 1), "GREY");
}

TEST_F(NRipOutputTest, KeyedLookUpAcrossTheParts)
{
    const std::string file = writeOutputProfile(scratch, "out.icc", OutputProfileKind::RGB);
    auto out = output("<Output><Space>RGB</Space><OutputProfile Filename=\"out.icc\" CMM=\"x\"/>"
                      "<InkSet NumChannels=\"3\"/><OutputEncodingOptions><TileWidth>256</TileWidth>"
                      "</OutputEncodingOptions><MapLut Filename=\"m\"/></Output>");
    ASSERT_EQ(out->Refactor(0, nullptr), 0);

    struct Case
    {
        const char* key;
        int which;
        const char* value;
    };
    // A part's name before the point limits the search to that part, so InkSet.Space finds
    // nothing. "Output." limits it to the output's own options: Output.Space is found,
    // Output.NumChannels is not. A bare key such as CMM or TileWidth is looked for in the parts
    // too. Filename answers the full path in tree 1 and the loaded name in tree 0.
    const Case cases[] = {
        {"OutputProfile.Filename", 1, file.c_str()},
        {"outputprofile.Filename", 0, "out.icc"},
        {"Space", 1, "RGB"},
        {"Output.Space", 0, "RGB"},
        {"Output@2.Space", 0, "RGB"},
        {"CMM", 0, "x"},
        {"NumChannels", 1, "3"},
        {"Output.NumChannels", 1, nullptr},
        {"OutputEncodingOptions.TileWidth", 0, "256"},
        {"TileWidth", 0, "256"},
        {"InkSet.Space", 0, nullptr},
        {"MapLut.Filename", 0, nullptr},
        {"Filename", 1, file.c_str()},
        {"Unknown", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        NString value;
        const bool found = out->ChildAttributeForKey(c.key, value, c.which);
        EXPECT_EQ(found, c.value != nullptr);
        // A wrong hit or miss is already reported by the check above; the text is compared just
        // where a value was both expected and found.
        if (c.value && found) {
            EXPECT_EQ(value.Data(4), c.value);
        }
    }
}

TEST_F(NRipOutputTest, MergeOverlaysOptionsAndFilledParts)
{
    auto mine = output("<Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
                       "<InkSet NumChannels=\"2\"><Ink ShortName=\"A\"/><Ink ShortName=\"B\"/>"
                       "</InkSet><OutputEncodingOptions><A>1</A></OutputEncodingOptions>"
                       "<DuvEVE engine=\"qorvorsa\" filename=\"m\"/></Output>");
    // The ticket has one entry of each kind: an option in another spelling, a new option, an empty
    // part, a part that both sides fill, and one that mine lacks.
    auto ticket = output("<Output><space>CMYK</space><Copies>3</Copies><InkSet/>"
                         "<OutputEncodingOptions><B>2</B></OutputEncodingOptions>"
                         "<OutputProfile Filename=\"@sRGB\"/><RipSettings Foldername=\"f\"/>"
                         "</Output>");
    mine->Merge(*ticket);
    // CMYK lands in the existing Space and keeps its spelling and place, 72 stays, and Copies is
    // appended. Encoder options are replaced as a whole, so A is gone and only B remains. The
    // empty ink set overwrites nothing: the two inks survive.
    EXPECT_EQ(saved(*mine, 0),
              "<Output><OutputEncodingOptions><B>2</B></OutputEncodingOptions><OutputProfile "
              "Filename=\"@sRGB\"/><InkSet NumChannels=\"2\"><Ink ShortName=\"A\"/><Ink "
              "ShortName=\"B\"/></InkSet><DuvEVE engine=\"qorvorsa\" filename=\"m\"/>"
              "<Space>CMYK</Space><ResolutionX>72</ResolutionX><Copies>3</Copies></Output>");
    // A part taken from the ticket must point at its new output, not at the ticket.
    EXPECT_EQ(mine->EncodingOptionsAddr()->Parent(), mine.get());
    // Merging an output with itself must neither double nor lose options; the three are Space,
    // ResolutionX and Copies.
    mine->Merge(*mine);
    EXPECT_EQ(mine->Size(), 3);
}

TEST_F(NRipOutputTest, RefactorOnceAndUnrefactorTheChain)
{
    // Notes the argument of each Unrefactor call that climbs up to it.
    OutputRecordingParent job;
    auto out = output("<Output><Space>CMYK</Space><InkSet NumChannels=\"4\"/>"
                      "<OutputEncodingOptions><A>1</A></OutputEncodingOptions></Output>",
                      &job);
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    EXPECT_EQ(option(*out, "Space", 1), "CMYK");
    EXPECT_FALSE(out->Empty(1));
    NString changed("RGB", 4);
    out->SetValueForKey("Space", changed, 0);
    // The output is already refactored, so this answers 0 without rebuilding: tree 0 now says RGB
    // while tree 1 still says CMYK.
    EXPECT_EQ(out->Refactor(0, nullptr), 0);
    EXPECT_EQ(option(*out, "Space", 1), "CMYK");

    // Unrefactoring the ink set undoes the output and its parent; the encoder options do not.
    out->EncodingOptionsAddr()->Unrefactor(1);
    EXPECT_NE(out->_getById(1), nullptr);
    out->InksetAddr()->Unrefactor(1);
    EXPECT_EQ(out->_getById(1), nullptr);
    EXPECT_EQ(option(*out, "Space", 1), "<none>");
    // One call with 1: the ink set's argument was passed on through the output, and the encoder
    // options sent nothing upwards.
    EXPECT_EQ(job.calls, std::vector<unsigned long>{1});

    // Without bit 0 the parts stay refactored.
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    // With the old working copy gone, the refactor picks up the RGB set earlier.
    EXPECT_EQ(option(*out, "Space", 1), "RGB");
    out->Unrefactor(0);
    EXPECT_NE(out->InksetAddr()->_getById(1), nullptr);
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    out->Unrefactor(1);
    EXPECT_EQ(out->InksetAddr()->_getById(1), nullptr);
    EXPECT_EQ(out->EncodingOptionsAddr()->_getById(1), nullptr);
    // The entries come from the ink set's call and the output's two. Undoing the ink set from the
    // output in the last one does not bring a second call to the parent, although an ink set
    // undone on its own does climb.
    EXPECT_EQ(job.calls, (std::vector<unsigned long>{1, 0, 1}));

    // A failing part ends the refactor with its result.
    auto missing = output("<Output><OutputProfile Filename=\"none.icc\"/></Output>");
    // The profile's own -39 comes through unchanged rather than as a general -1.
    EXPECT_EQ(missing->Refactor(0, nullptr), -39);
    ASSERT_EQ(takeReports().size(), 1u);
}

TEST_F(NRipOutputTest, EmptyAndClear)
{
    auto out = output("<Output><Space>RGB</Space></Output>");
    // Emptiness is asked per tree: a loaded output has a filled tree 0 while tree 1 stays empty
    // until the refactor.
    EXPECT_FALSE(out->Empty(0));
    EXPECT_TRUE(out->Empty(1));
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    EXPECT_FALSE(out->Empty(1));
    out->Clear();
    EXPECT_TRUE(out->Empty(0));
    EXPECT_TRUE(out->Empty(1));
    EXPECT_EQ(out->Size(), 0);
    // The cleared output still saves as a bare element, not as "<null>".
    EXPECT_EQ(saved(*out, 0), "<Output/>");
    // An InkSet element without content does not make the output filled, but a single attribute on
    // it does, even with no inks.
    EXPECT_TRUE(output("<Output><InkSet/></Output>")->Empty(0));
    EXPECT_FALSE(output("<Output><InkSet NumChannels=\"3\"/></Output>")->Empty(0));
}

TEST_F(NRipOutputTest, CopiesAndAssignment)
{
    auto source = output("<Output><Space>RGB</Space><InkSet><Ink ShortName=\"A\"/>"
                         "<Ink ShortName=\"B\"/><Ink ShortName=\"C\"/></InkSet>"
                         "<Transformations><Flip direction=\"H\"/></Transformations></Output>");
    OutputRecordingParent job;
    // The copy gets the parent passed here; the source has none.
    NRipOutput copy(*source, &job);
    EXPECT_EQ(copy.Parent(), &job);
    EXPECT_EQ(saved(copy, 0), saved(*source, 0));
    EXPECT_EQ(copy.InksetAddr()->Parent(), &copy);
    EXPECT_EQ(copy.InksetAddr()->Size(), 3u);
    NRipTransformManager target;
    // The saved text alone would not prove that the transformations can be used, so the copy is
    // made to hand its one Flip to a manager.
    ASSERT_EQ(copy.TransformManagerRefactor(&target, 0, nullptr), 0);
    EXPECT_EQ(target.GetTransformationsPtr()->size(), 1u);

    auto two = output("<Output><InkSet><Ink ShortName=\"X\"/><Ink ShortName=\"Y\"/></InkSet>"
                      "</Output>");
    *two = *source;
    // Assignment replaces the ink set: three inks, not the five that adding to X and Y would give.
    EXPECT_EQ(two->InksetAddr()->Size(), 3u);
    EXPECT_EQ(two->InksetAddr()->Parent(), two.get());

    // Inkset gives the caller an object to own, with no parent, so unrefactoring it would not
    // reach the output. InksetAddr gives the output's own part.
    std::unique_ptr<NRipInkset> detached(source->Inkset());
    EXPECT_EQ(detached->Parent(), nullptr);
    EXPECT_EQ(detached->Size(), 3u);
    NRipInkset replacement;
    ASSERT_EQ(load(replacement, "<InkSet NumChannels=\"6\"/>"), 0);
    source->SetInkset(replacement);
    // Size counts Ink elements and not channels: NumChannels is 6, but no ink is listed, so the
    // size is 0.
    EXPECT_EQ(source->InksetAddr()->Size(), 0u);
    EXPECT_EQ(source->InksetAddr()->Parent(), source.get());
}

TEST_F(NRipOutputTest, TransformationsLoadSaveAndHandOut)
{
    auto out = output("<Output Id=\"1\"><Space>RGB</Space><Transformations><Flip direction=\"H\"/>"
                      "<Unknown/><Flip direction=\"V\"/></Transformations>"
                      "<DuvEVE engine=\"other\" filename=\"m\"/></Output>");
    // The unknown transform is dropped on loading, while the two flips keep their order around it.
    EXPECT_EQ(saved(*out, 0),
              "<Output Id=\"1\"><Transformations><Flip direction=\"H\"/><Flip direction=\"V\"/>"
              "</Transformations><DuvEVE engine=\"other\" filename=\"m\"/><Space>RGB</Space>"
              "</Output>");
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    // The working copy leaves the transformations out; they reach their user through
    // TransformManagerRefactor.
    EXPECT_EQ(saved(*out, 1),
              "<Output Id=\"1\"><DuvEVE engine=\"other\" filename=\"m\"/><Space>RGB</Space>"
              "</Output>");

    NRipTransformManager target;
    ASSERT_EQ(out->TransformManagerRefactor(&target, 0, nullptr), 0);
    const auto& list = *target.GetTransformationsPtr();
    ASSERT_EQ(list.size(), 2u);
    NString direction;
    // Index 1 reads the transform's own working copy, so the entries handed over are already
    // refactored. The second is V, as in the text.
    list[1]->AttributeForKey("direction", direction, 1);
    EXPECT_EQ(direction.Data(4), "V");
    // The transforms in the target belong to the target's chain, not to the output they came from.
    EXPECT_EQ(list[0]->Parent(), &target);
    EXPECT_EQ(out->TransformManagerRefactor(nullptr, 0, nullptr), -1);

    // A transform that fails its own load stops the load: no option is read.
    NRipOutput broken;
    EXPECT_EQ(load(broken, "<Output><Space>RGB</Space><Transformations><Flip direction=\"Q\"/>"
                           "</Transformations></Output>"),
              -1);
    EXPECT_FALSE(takeReports().empty());
    // Space stands before Transformations in the text and is still missing, so the transformations
    // are dealt with ahead of the options.
    EXPECT_EQ(broken.Size(), 0);
}

TEST_F(NRipOutputTest, OutputSchemeHoldsTheFilledWorkingParts)
{
    auto out = output("<Output><OutputProfile Filename=\"@sRGB\"/><InkSet NumChannels=\"4\"/>"
                      "<Vantel Name=\"v\"/></Output>");
    std::unique_ptr<NDataContainer> before(out->OutputScheme());
    ASSERT_NE(before, nullptr);
    // The scheme is put together from working copies. Before the refactor there are none, so the
    // result is a bare element and not null.
    EXPECT_EQ(before->GetAsString(0), "<PrintScheme/>");
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    std::unique_ptr<NDataContainer> scheme(out->OutputScheme());
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->GetAsString(0),
              "<PrintScheme><OutputProfile Filename=\"@sRGB\"/><InkSet NumChannels=\"4\"/>"
              "<Vantel Name=\"v\"/></PrintScheme>");
}

TEST_F(NRipOutputTest, SetOutputProfileReadsTheSpace)
{
    writeOutputProfile(scratch, "rgb.icc", OutputProfileKind::RGB);
    writeOutputProfile(scratch, "lab.icc", OutputProfileKind::Lab);
    writeOutputProfile(scratch, "six.icc", OutputProfileKind::Channels6);
    scratch.Write("text.icc", "not a profile");
    struct Case
    {
        const char* file;
        const char* given;
        bool result;
        const char* space;
    };
    // The space argument works both ways: empty, it is filled from the profile; given, it is taken
    // as it is. So missing.icc fails alone but succeeds with CMYK. A built-in name is recognised
    // behind a folder as well, as in deeper/@sRGB.
    const Case cases[] = {
        {"rgb.icc", "", true, "RGB"},          {"lab.icc", "", true, "LAB"},
        {"deeper/@sRGB", "", true, "RGB"},     {"six.icc", "", true, "MULTICHANNEL"},
        {"text.icc", "", false, ""},           {"missing.icc", "", false, ""},
        {"missing.icc", "CMYK", true, "CMYK"}, {"", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OutputRecordingParent job;
        auto out = output("<Output><Space>RGB</Space><InkSet NumChannels=\"4\"><Ink/><Ink/><Ink/>"
                          "<Ink/></InkSet></Output>",
                          &job);
        // Refactored first, so the checks below can tell a request that drops the working copy
        // from one that leaves it.
        ASSERT_EQ(out->Refactor(0, nullptr), 0);
        NString file(c.file, 4), cmm("lcms", 4), space(c.given, 4), intent(std::string(), 4),
            quality("high", 4);
        EXPECT_EQ(out->SetOutputProfile(file, cmm, space, intent, true, false, true, false, true,
                                        quality, false),
                  c.result);
        EXPECT_EQ(space.Data(4), c.space);
        NRipOutputProfile& profile = *out->OutputProfileAddr();
        // The profile's attributes are written even when the request fails, so a false result does
        // not mean that nothing changed.
        EXPECT_EQ(attribute(profile, "Filename", 0), c.file);
        EXPECT_EQ(attribute(profile, "CMM", 0), "lcms");
        // An empty intent is not stored as an empty attribute; none is written.
        EXPECT_EQ(attribute(profile, "intent", 0), "<none>");
        EXPECT_EQ(attribute(profile, "quality", 0), "high");
        EXPECT_EQ(attribute(profile, "blackPoint", 0), "true");
        EXPECT_EQ(attribute(profile, "GamutCheck", 0), "false");
        if (c.result) {
            // On success the space found goes to three places: the caller's argument, the profile
            // and the output's Space option. The working copy is then dropped and the parent told.
            EXPECT_EQ(attribute(profile, "Space", 0), c.space);
            EXPECT_EQ(option(*out, "Space", 0), c.space);
            EXPECT_EQ(out->_getById(1), nullptr);
            EXPECT_EQ(job.calls, std::vector<unsigned long>{1});
        } else {
            // On failure the output keeps its Space and its working copy, and the parent hears
            // nothing.
            EXPECT_EQ(option(*out, "Space", 0), "RGB");
            EXPECT_NE(out->_getById(1), nullptr);
            EXPECT_TRUE(job.calls.empty());
        }
        // A six-channel profile against four inks resets the ink set to six channels, which
        // the unrefactor keeps.
        const bool six = std::strcmp(c.file, "six.icc") == 0;
        EXPECT_EQ(out->InksetAddr()->Size(), six ? 0u : 4u);
        // The RGB and Lab profiles leave the four inks alone, although their three channels do not
        // match that count either.
        EXPECT_EQ(attribute(*out->InksetAddr(), "NumChannels", 0), six ? "6" : "4");
    }
}

TEST_F(NRipOutputTest, SetOutputProfileAsksTheHost)
{
    const std::string real = writeOutputProfile(scratch, "real.icc", OutputProfileKind::Lab);
    ResolverCall call;
    call.answer = 1;
    call.replacement = real;
    auto out = output("<Output/>", nullptr, &recordingResolver, &call);
    NString file("asked.icc", 4), empty(std::string(), 4), space(std::string(), 4);
    // No asked.icc exists; the resolver answers 1 and names real.icc, so the space is read from
    // that Lab profile.
    EXPECT_TRUE(out->SetOutputProfile(file, empty, space, empty, false, false, false, false, false,
                                      empty, false));
    EXPECT_EQ(space.Data(4), "LAB");
    EXPECT_EQ(call.calls, 1);

    call.answer = -1;
    call.replacement.clear();
    // A fresh empty space is needed: the first call left LAB in the other one, and a given space
    // is accepted without the file being read.
    NString again(std::string(), 4);
    // A resolver answer of -1 ends the request with an exception, not with the false that an
    // unreadable profile gives.
    EXPECT_THROW(out->SetOutputProfile(file, empty, again, empty, false, false, false, false, false,
                                       empty, false),
                 QorNotFoundFileException);
}

TEST_F(NRipOutputTest, DuvEVEAndBitsRequests)
{
    OutputRecordingParent job;
    auto out = output("<Output><BitsPerComponent>8</BitsPerComponent></Output>", &job);
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    NString other("vorsa", 4), engine("QorVorsa", 4), file("/m/module", 4), curve("c.acv", 4);
    // "vorsa" is not the expected engine. The request is refused before anything is touched: the
    // part stays empty and the working copy stays in place.
    EXPECT_FALSE(out->SetOutputDuvEVE(other, file, curve, 5));
    EXPECT_NE(out->_getById(1), nullptr);
    EXPECT_TRUE(out->DuvEVEAddr()->Empty(0));

    // The engine name is compared without regard to case but stored in the caller's spelling,
    // QorVorsa.
    EXPECT_TRUE(out->SetOutputDuvEVE(engine, file, curve, 5));
    EXPECT_EQ(saved(*out->DuvEVEAddr(), 0),
              "<DuvEVE curve=\"c.acv\" engine=\"QorVorsa\" filename=\"/m/module\" flags=\"5\"/>");
    EXPECT_EQ(out->_getById(1), nullptr);

    // The request does not try the module; loading it is left to the refactor, which fails here
    // with a single report because the file does not exist.
    ASSERT_EQ(out->Refactor(0, nullptr), -1);
    EXPECT_EQ(takeReports(),
              std::vector<std::string>{"Runtime exception: Can't load DuvEVE module"});
    EXPECT_TRUE(out->SetOutputBPC(16));
    EXPECT_EQ(option(*out, "BitsPerComponent", 0), "16");
    EXPECT_EQ(out->_getById(1), nullptr);
    // One call for each accepted request, the engine and the bits; the refused one sent none.
    EXPECT_EQ(job.calls, (std::vector<unsigned long>{1, 1}));
}

TEST_F(NRipOutputTest, ExportCopiesTheFilesOfEveryPart)
{
    writeOutputProfile(scratch, "job/out.icc", OutputProfileKind::RGB);
    writeOutputProfile(scratch, "job/work.icc", OutputProfileKind::Lab);
    scratch.Write("job/s.cfg");
    scratch.Write("job/v.cfg");
    std::unique_ptr<NXML> xml(makeXML(
        "<Output><WorkingProfile><Profile Filename=\"work.icc\" Space=\"LAB\"/></WorkingProfile>"
        "<OutputProfile Filename=\"out.icc\"/><VantelCMM VantelCMMSettings=\"s.cfg\" "
        "VantelCMMVariables=\"v.cfg\"/></Output>"));
    NPath job(scratch.Path() + "job/");
    // Built directly and not through the helper, because the files lie in the job subfolder and
    // names must resolve from there.
    NRipOutput out(xml.get(), job, nullptr, nullptr, nullptr);
    ASSERT_EQ(out.Refactor(0, nullptr), 0);
    NPath folder(scratch.Path() + "out/");
    NString name("job");
    ASSERT_EQ(out.Export(folder, name, kExportRewriteReference, nullptr), 0);
    std::vector<std::string> copied;
    // Walks through subfolders and keeps bare file names, so the test does not depend on where
    // below the target each part puts its files.
    for (auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path() + "out"))
        if (entry.is_regular_file())
            copied.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"out.icc", "s.cfg", "v.cfg", "work.icc"}));
}

TEST_F(NRipOutputTest, ParentURLReachesThePartsThatResolveFiles)
{
    // The profile exists only under moved/, while the output is loaded with the scratch folder
    // itself as its base.
    const std::string moved = writeOutputProfile(scratch, "moved/out.icc", OutputProfileKind::RGB);
    auto out = output("<Output><OutputProfile Filename=\"out.icc\"/></Output>");
    NPath folder(scratch.Path() + "moved/");
    // This has to come before the refactor, which resolves the file name once and keeps the
    // result.
    out->SetParentURL(folder);
    ASSERT_EQ(out->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*out->OutputProfileAddr(), "Filename", 1), moved);
    EXPECT_EQ(out->ParentURL().Data(4), folder.Data(4));
}

TEST_F(NRipOutputTest, HostRequestsKeepTheLoadedSpelling)
{
    writeOutputProfile(scratch, "rgb.icc", OutputProfileKind::RGB);
    // The attributes are deliberately spelt differently from the keys that the requests use:
    // filename in lower case, Engine and Filename with capitals.
    auto out = output("<Output><OutputProfile filename=\"old.icc\" Intent=\"perceptual\"/>"
                      "<DuvEVE Engine=\"qorvorsa\" Filename=\"/old\"/></Output>");
    NString file("rgb.icc", 4), empty(std::string(), 4), space(std::string(), 4),
        intent("saturation", 4);
    ASSERT_TRUE(out->SetOutputProfile(file, empty, space, intent, false, false, false, false, false,
                                      empty, false));
    NRipOutputProfile& profile = *out->OutputProfileAddr();
    EXPECT_EQ(attribute(profile, "Filename", 0), "rgb.icc");
    EXPECT_EQ(attribute(profile, "intent", 0), "saturation");
    const std::string written = saved(profile, 0);
    // The new value goes into the existing attribute under its loaded spelling. Had a second
    // Filename been added beside it, old.icc would still be in the text.
    EXPECT_NE(written.find("filename=\"rgb.icc\""), std::string::npos) << written;
    EXPECT_NE(written.find("Intent=\"saturation\""), std::string::npos) << written;
    EXPECT_EQ(written.find("old.icc"), std::string::npos) << written;

    NString engine("qorvorsa", 4), module("/new", 4), curve(std::string(), 4);
    ASSERT_TRUE(out->SetOutputDuvEVE(engine, module, curve, 0));
    // Engine and Filename keep their loaded spelling; curve and flags were absent and are added
    // under the request's own names. Unlike an empty intent, an empty curve is written.
    EXPECT_EQ(saved(*out->DuvEVEAddr(), 0),
              "<DuvEVE Engine=\"qorvorsa\" Filename=\"/new\" curve=\"\" flags=\"0\"/>");
}
