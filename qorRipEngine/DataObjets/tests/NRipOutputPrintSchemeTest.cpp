// NRipOutputPrintSchemeTest.cpp (qorRipEngine tests)
// The output print scheme: its parts loaded from a scheme document, the rendering intent picked
// by the profile's space, the colour-engine forms, refactor and copies; the curve list: working
// copy, missing curves and export.

#include "NRipOutputPrintScheme.h"

#include "NFile.h"
#include "NRipSourceUtils.h"
#include "SettingsFilesTestSupport.h"
#include "SettingsTestSupport.h"

#include <lcms2.h>

namespace {

// A profile written by lcms2: "rgb" or "lab".
std::string writeProfile(const SettingsScratch& scratch, const std::string& relative,
                         const std::string& kind)
{
    // The empty write yields the full path inside the scratch folder; lcms2 then overwrites the
    // file at that path with the real profile.
    const std::string path = scratch.Write(relative, "");
    // Any kind other than "lab" ends up as sRGB, so a misspelt kind gives an RGB profile and no
    // error.
    cmsHPROFILE profile =
        kind == "lab" ? cmsCreateLab4Profile(nullptr) : cmsCreate_sRGBProfile();
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    // Saving does not release the handle, so it is closed here whether or not the save succeeded.
    cmsCloseProfile(profile);
    return path;
}

// The parsed document is freed on return, so a test sees just what the scheme took from it while
// loading. The load result is lost in the constructor; a test that needs it calls SetData itself,
// as MissingProfileLoadsWithoutIntent does.
std::unique_ptr<NRipOutputPrintScheme> scheme(const std::string& text, NPath folder)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipOutputPrintScheme>(xml.get(), folder, nullptr);
}

// Builds a curve list on its own, outside a scheme. The parent matters where an unrefactor is
// expected to travel upwards.
std::unique_ptr<NRipOutputMaplut> maplut(const std::string& text, NPath folder,
                                         NBaseObject* parent = nullptr)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return std::make_unique<NRipOutputMaplut>(xml.get(), folder, parent);
}

} // namespace

class NRipOutputPrintSchemeTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
    // Initialised from scratch.Path(), so it must stay declared after scratch: members are built
    // in declaration order.
    NPath folder{NPath(scratch.Path() + "scheme/")};
};

// ---- Loading a scheme -----------------------------------------------------------------------

TEST_F(NRipOutputPrintSchemeTest, IntentFollowsTheSpaceOfTheProfile)
{
    writeProfile(scratch, "scheme/rgb.icc", "rgb");
    writeProfile(scratch, "scheme/lab.icc", "lab");
    struct Case { const char* file; const char* intents; const char* expected; };
    // Lab profiles are expected to take LabIntent and the others Intent, whichever attribute comes
    // first. The names with a leading @ are used without a file being written for them.
    const Case cases[] = {
        {"lab.icc", "Intent=\"perceptual\" LabIntent=\"absolute\"", "absolute"},
        {"rgb.icc", "Intent=\"perceptual\" LabIntent=\"absolute\"", "perceptual"},
        {"@EuroscaleCoated", "LabIntent=\"absolute\" Intent=\"saturation\"", "saturation"},
        {"@sRGB", "Intent=\"relative\" LabIntent=\"absolute\"", "relative"},
        {"@CIELAB", "Intent=\"relative\" LabIntent=\"perceptual\"", "perceptual"},
        // The attribute the space asks for is missing: nothing is taken.
        {"lab.icc", "Intent=\"perceptual\"", "perceptual"},
        {"rgb.icc", "LabIntent=\"absolute\"", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.intents);
        auto loaded = scheme(std::string("<OutputPrintScheme><OutputProfile Filename=\"") +
                                 c.file + "\" " + c.intents + "/></OutputPrintScheme>",
                             folder);
        NRipOutputProfile& profile = *loaded->OutputProfileAddr();
        EXPECT_EQ(attribute(profile, "intent", 0), c.expected);
        // The check made for the intent is undone: the scheme arrives unrefactored.
        EXPECT_EQ(profile.GetData(1), nullptr);
        EXPECT_EQ(loaded->GetData(1), nullptr);
        // Index 0 is the element as loaded: the file name in it stays as written, although the
        // profile had to be found to learn its space.
        EXPECT_EQ(attribute(profile, "Filename", 0), c.file);
    }
}

TEST_F(NRipOutputPrintSchemeTest, MissingProfileLoadsWithoutIntent)
{
    LogCapture log(scratch.Path() + "logs/", "scheme");
    std::unique_ptr<NXML> xml(makeXML(
        "<OutputPrintScheme><OutputProfile Filename=\"gone.icc\" Intent=\"perceptual\"/>"
        "<InkSet NumChannels=\"1\"><Ink name=\"Cyan\"/></InkSet></OutputPrintScheme>"));
    // Built empty and loaded by hand so that the result can be checked: a missing profile is
    // reported and logged, yet SetData still answers 0.
    NRipOutputPrintScheme loaded(folder, nullptr);
    EXPECT_EQ(loaded.SetData(xml.get()), 0);
    const std::string missing = scratch.Path() + "scheme/gone.icc";
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find(missing), std::string::npos) << handler.reports[0];
    handler.reports.clear();
    // Nothing was added to the loaded element: Intent is the attribute from the text, not one
    // picked by the profile's space.
    EXPECT_EQ(saved(*loaded.OutputProfileAddr(), 0),
              "<OutputProfile Filename=\"gone.icc\" Intent=\"perceptual\"/>");
    // The ink set stands after the failing profile in the text and is loaded all the same.
    EXPECT_EQ(loaded.InksetAddr()->Size(), 1u);
    EXPECT_NE(log.Text().find("Souce file '" + missing + " (gone.icc)' not found."),
              std::string::npos);
}

// The Version attribute decides where the child goes. With "1" it fills the Vantel part under its
// own attribute names; without a version, or with "2", it fills VantelCMM instead.
TEST_F(NRipOutputPrintSchemeTest, VantelChildFillsOneOfTheTwoEngines)
{
    auto versioned = scheme("<OutputPrintScheme><Vantel Version=\"1\" BaseConfig=\"Base6\" "
                            "ExtraParams=\"-k\" Configuration=\"c.xml\"/></OutputPrintScheme>",
                            folder);
    EXPECT_EQ(attribute(*versioned->VantelAddr(), "BaseConfig", 0), "Base6");
    EXPECT_TRUE(versioned->VantelCMMAddr()->Empty(0));

    auto files = scheme("<OutputPrintScheme><Vantel Configuration=\"c.xml\" "
                        "Variables=\"v.xml\" BaseConfig=\"Base6\"/></OutputPrintScheme>",
                        folder);
    EXPECT_TRUE(files->VantelAddr()->Empty(0));
    // Configuration becomes VantelCMMSettings and Variables becomes VantelCMMVariables; BaseConfig
    // has no counterpart here and is dropped.
    EXPECT_EQ(saved(*files->VantelCMMAddr(), 0),
              "<VantelCMM VantelCMMSettings=\"c.xml\" VantelCMMVariables=\"v.xml\"/>");

    auto none = scheme("<OutputPrintScheme><Vantel Version=\"2\"/></OutputPrintScheme>", folder);
    // With neither file named, both attributes are still written, as empty strings.
    EXPECT_EQ(saved(*none->VantelCMMAddr(), 0),
              "<VantelCMM VantelCMMSettings=\"\" VantelCMMVariables=\"\"/>");
}

TEST_F(NRipOutputPrintSchemeTest, PartsWithoutAChildKeepWhatTheyHeld)
{
    const std::string text =
        "<OutputPrintScheme Name=\"A\"><MapLut><Lut>a.crv</Lut></MapLut>"
        "<InkSet NumChannels=\"2\"><Ink name=\"Cyan\"/><Ink name=\"Black\"/></InkSet>"
        "</OutputPrintScheme>";
    auto loaded = scheme(text, folder);
    EXPECT_EQ(saved(*loaded, 0), text);

    // The second document has no children. It replaces the scheme's own element, so Name turns
    // from A to B and the children vanish from the saved text, but the part objects are not reset.
    std::unique_ptr<NXML> second(makeXML("<OutputPrintScheme Name=\"B\"/>"));
    EXPECT_EQ(loaded->SetData(second.get()), 0);
    EXPECT_EQ(saved(*loaded, 0), "<OutputPrintScheme Name=\"B\"/>");
    // The curve list and the two inks still come from the first document. The saved scheme is
    // therefore no guide to what its parts hold after a second load.
    EXPECT_EQ(saved(*loaded->OutputMaplutAddr(), 0), "<MapLut><Lut>a.crv</Lut></MapLut>");
    EXPECT_EQ(loaded->InksetAddr()->Size(), 2u);
    EXPECT_FALSE(loaded->Empty(0));

    // A null document is refused with -1 before anything changes, so the scheme still saves as B.
    EXPECT_EQ(loaded->SetData(nullptr), -1);
    EXPECT_EQ(saved(*loaded, 0), "<OutputPrintScheme Name=\"B\"/>");
    // Unlike a second load, Clear empties the parts along with the scheme's own element.
    loaded->Clear();
    EXPECT_TRUE(loaded->Empty(0));
    EXPECT_EQ(loaded->InksetAddr()->Size(), 0u);
}

// ---- Refactor, unrefactor and copies --------------------------------------------------------

TEST_F(NRipOutputPrintSchemeTest, RefactorRunsEveryPartAndAnswersTheFirstFailure)
{
    writeProfile(scratch, "scheme/rgb.icc", "rgb");
    scratch.Write("scheme/a.crv");
    auto good = scheme("<OutputPrintScheme><OutputProfile Filename=\"rgb.icc\"/>"
                       "<MapLut><Lut>a.crv</Lut></MapLut></OutputPrintScheme>",
                       folder);
    ASSERT_EQ(good->Refactor(0, nullptr), 0);
    // Index 1 is the working copy that Refactor builds: relative names are resolved there against
    // the scheme's folder, here to the full path of rgb.icc.
    EXPECT_EQ(attribute(*good->OutputProfileAddr(), "Filename", 1),
              scratch.Path() + "scheme/rgb.icc");
    EXPECT_EQ(saved(*good->OutputMaplutAddr(), 1),
              "<MapLut><Lut>" + scratch.Path() + "scheme/a.crv</Lut></MapLut>");

    // The scheme's unrefactor leaves the parts refactored; a part's unrefactor reaches it.
    good->Unrefactor(1);
    EXPECT_EQ(good->GetData(1), nullptr);
    EXPECT_FALSE(good->OutputMaplutAddr()->Empty(1));
    // The scheme can be refactored again while its parts still hold their working copies.
    ASSERT_EQ(good->Refactor(0, nullptr), 0);
    // The call on the part climbs to its parent, which is why the scheme's working copy goes too.
    good->OutputMaplutAddr()->Unrefactor(0);
    EXPECT_EQ(good->GetData(1), nullptr);

    LogCapture log(scratch.Path() + "logs/", "refactor");
    auto bad = scheme("<OutputPrintScheme><OutputProfile Filename=\"gone.icc\"/>"
                      "<MapLut><Lut>gone.crv</Lut><Lut>a.crv</Lut></MapLut></OutputPrintScheme>",
                      folder);
    // Loading has already reported the missing profile, so the list is emptied to count the
    // reports of the refactor alone.
    handler.reports.clear();
    // Both parts fail, the profile with -39 and the curve list with -1; the profile comes first,
    // so its result is the one answered.
    EXPECT_EQ(bad->Refactor(0, nullptr), -39);
    // The curve list was refactored as well, and failed on its own.
    EXPECT_EQ(handler.reports.size(), 2u);
    // Asked directly, the list gives its own -1, which shows that the scheme's -39 came from the
    // profile.
    EXPECT_EQ(bad->OutputMaplutAddr()->Refactor(0, nullptr), -1);
    EXPECT_EQ(bad->Refactor(0, nullptr), -39);
    handler.reports.clear();
}

TEST_F(NRipOutputPrintSchemeTest, CopiesTakeEveryPartAndTheirFolders)
{
    auto source = scheme("<OutputPrintScheme><OutputProfile Filename=\"p.icc\"/>"
                         "<InkSet NumChannels=\"1\"><Ink name=\"Cyan\"/></InkSet>"
                         "<Vantel Version=\"1\" BaseConfig=\"B\"/>"
                         "<MapLut><Lut>a.crv</Lut></MapLut></OutputPrintScheme>",
                         folder);
    // No p.icc is written in this test, so loading the source reports it as missing.
    handler.reports.clear();
    // Built without a parent, the ink set and the separation engine get one by a copy.
    EXPECT_EQ(source->InksetAddr()->Parent(), nullptr);
    EXPECT_EQ(source->VantelAddr()->Parent(), nullptr);
    EXPECT_EQ(source->OutputMaplutAddr()->Parent(), source.get());

    // The target starts without a folder or parts, so whatever the checks find in it came through
    // the assignment.
    NRipOutputPrintScheme target;
    target = *source;
    NRipOutputPrintScheme copy(*source, nullptr);
    // Assignment and copy construction must agree. The parts have to point at their new owner: a
    // pointer left on the source would send an unrefactor to the wrong scheme.
    for (NRipOutputPrintScheme* made : {&target, &copy}) {
        EXPECT_EQ(made->InksetAddr()->Size(), 1u);
        EXPECT_EQ(made->InksetAddr()->Parent(), made);
        EXPECT_EQ(made->VantelAddr()->Parent(), made);
        EXPECT_EQ(made->OutputProfileAddr()->Parent(), made);
        EXPECT_EQ(made->OutputMaplutAddr()->ParentURL().Data(4), folder.Data(4));
        EXPECT_EQ(made->OutputProfileAddr()->ParentURL().Data(4), folder.Data(4));
        EXPECT_EQ(attribute(*made->VantelAddr(), "BaseConfig", 0), "B");
        EXPECT_EQ(saved(*made, 0), saved(*source, 0));
    }
}

// ---- The curve list -------------------------------------------------------------------------

TEST_F(NRipOutputPrintSchemeTest, MaplutWorkingCopyHoldsCurvesAndLimitsInOrder)
{
    scratch.Write("scheme/curves/a.crv");
    const std::string absolute = scratch.Write("elsewhere/b.crv");
    auto list = maplut("<MapLut Mode=\"x\"><Note>kept as loaded</Note><Lut>curves/a.crv</Lut>"
                       "<InkLimit totalLimit=\"280\" lockedChannelIndex=\"3\" by=\"me\">t"
                       "</InkLimit>"
                       "<Lut>" + absolute + "</Lut><Lut/></MapLut>",
                       folder);
    // An empty Lut does not count as a missing file: the refactor succeeds and keeps the element
    // in its place.
    ASSERT_EQ(list->Refactor(0, nullptr), 0);
    // The working copy is rebuilt from Lut and InkLimit alone, in document order. Mode, Note and
    // the text "t" are left out, the relative curve gets its full path, and the absolute one
    // passes unchanged.
    EXPECT_EQ(saved(*list, 1),
              "<MapLut><Lut>" + scratch.Path() + "scheme/curves/a.crv</Lut>"
              "<InkLimit by=\"me\" lockedChannelIndex=\"3\" totalLimit=\"280\"/>"
              "<Lut>" + absolute + "</Lut><Lut/></MapLut>");
    EXPECT_EQ(saved(*list, 0),
              "<MapLut Mode=\"x\"><Note>kept as loaded</Note><Lut>curves/a.crv</Lut>"
              "<InkLimit by=\"me\" lockedChannelIndex=\"3\" totalLimit=\"280\">t</InkLimit>"
              "<Lut>" + absolute + "</Lut><Lut/></MapLut>");

    // Without curves or limits the working copy is the element as loaded.
    for (const char* text : {"<MapLut/>", "<MapLut><Note>n</Note></MapLut>"}) {
        auto plain = maplut(text, folder);
        ASSERT_EQ(plain->Refactor(0, nullptr), 0);
        EXPECT_EQ(saved(*plain, 1), text);
    }
}

TEST_F(NRipOutputPrintSchemeTest, MissingCurveFailsAndLeavesAPlainCopy)
{
    scratch.Write("scheme/a.crv");
    const std::string text = "<MapLut><Lut>a.crv</Lut><InkLimit totalLimit=\"1\"/>"
                             "<Lut>b.crv</Lut></MapLut>";
    // The list names this scheme as its parent without being its own curve list, so refactoring
    // the owner does not touch the list.
    NRipOutputPrintScheme owner(folder, nullptr);
    auto list = maplut(text, folder, &owner);
    ASSERT_EQ(owner.Refactor(0, nullptr), 0);
    EXPECT_EQ(list->Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "File not found: " + scratch.Path() + "scheme/b.crv");
    handler.reports.clear();
    // The first curve exists, yet it is not resolved here either: after a failure the working copy
    // is the loaded element, not a half-resolved list.
    EXPECT_EQ(saved(*list, 1), text);
    // Reported once: the second call answers the first result.
    EXPECT_EQ(list->Refactor(0, nullptr), -1);
    EXPECT_TRUE(handler.reports.empty());

    // Unrefactoring the list unrefactors its owner.
    list->Unrefactor(0);
    EXPECT_EQ(list->GetData(1), nullptr);
    EXPECT_EQ(owner.GetData(1), nullptr);
}

TEST_F(NRipOutputPrintSchemeTest, MaplutExportCopiesCurvesAndKeepsTheLoadedTexts)
{
    scratch.Write("scheme/curves/a.crv", "a");
    scratch.Write("scheme/b.crv", "b");
    const std::string text = "<MapLut><Note>readme</Note><Lut>curves/a.crv</Lut>"
                             "<InkLimit totalLimit=\"1\"/><Lut>b.crv</Lut></MapLut>";
    auto list = maplut(text, folder);
    NPath out(scratch.Path() + "out/");
    NString name("job", 4);
    // Export before the refactor answers 0 but copies nothing, so success alone does not mean the
    // curves were written.
    EXPECT_EQ(list->Export(out, name, kExportRewriteReference, nullptr), 0);
    EXPECT_FALSE(NFile(scratch.Path() + "out/b.crv").Exists());

    ASSERT_EQ(list->Refactor(0, nullptr), 0);
    EXPECT_EQ(list->Export(out, name, kExportRewriteReference, nullptr), 0);
    // The curve keeps its relative subfolder under the target, so curves/a.crv does not land
    // beside b.crv.
    EXPECT_TRUE(NFile(scratch.Path() + "out/curves/a.crv").Exists());
    EXPECT_TRUE(NFile(scratch.Path() + "out/b.crv").Exists());
    // The text of Note is not taken for a file name; just the Lut entries are copied.
    EXPECT_FALSE(NFile(scratch.Path() + "out/readme").Exists());
    EXPECT_EQ(saved(*list, 0), text);
}
