// NRipJobChecksTest.cpp (qorRipEngine tests)
// The transforms a job's output asks for: when each builder makes one, and the settings
// document it is given. Kinds this build lacks are recorded by stand-ins in the manager's slots.

#include "ImageSourcesTestSupport.h"
#include "NDuvEVE.h"
#include "JobModelTestSupport.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "RecordingTransform.h"
#include "VError.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The colour-separation engines the probes run, in place of the engines' library: the settings
// engine gives as many inks as the number in its base name ("Base6": 6); the workflow engine
// refuses a settings file named "broken.xml".
extern "C" {

// The engine handle is a heap-allocated string that will hold the base name. It starts out empty,
// so qor_GetChannels gives 0 until qor_SetPreferences has run, and qor_EndVantel must be called to
// free it.
void* qor_InitVantel(void)
{
    return new std::string;
}

int qor_SetFlags(void*, long)
{
    return 0;
}

// Keeps the base name in the handle, which is all that qor_GetChannels later reads; the third
// argument is ignored. A null base is stored as an empty string, because assigning a null pointer
// to a std::string is undefined.
int qor_SetPreferences(void* engine, const char* base, const char*)
{
    *static_cast<std::string*>(engine) = base ? base : "";
    return 0;
}

// Reads the number that starts at the first digit of the stored name: in "Base6" the first digit
// is at index 4, so atoi sees "6" and gives 6. An empty name gives 0 without a search.
int qor_GetChannels(void* engine)
{
    const std::string& base = *static_cast<std::string*>(engine);
    return base.empty() ? 0 : std::atoi(base.c_str() + base.find_first_of("0123456789"));
}

int qor_RGB2Multichannel(void*, const unsigned short*, unsigned short*, int)
{
    return 0;
}

// The cast back to std::string is needed because deleting through a void pointer would not run the
// string's destructor. It pairs with the new in qor_InitVantel.
void qor_EndVantel(void* engine)
{
    delete static_cast<std::string*>(engine);
}

// Success is just a non-null pointer. The match is on the end of the name because the settings
// file arrives with its folder in front, so a full path ending in "broken.xml" is refused too.
void* vntCreateTransform(const char* settings, const char*)
{
    // One static object serves as the handle for each successful call. Nothing is allocated, so
    // vntCloseTransform has nothing to free.
    static int transform;
    const std::string text = settings;
    const std::string refused = "broken.xml";
    // The length is tested first: for a name shorter than the ten characters of "broken.xml" the
    // unsigned subtraction would wrap, and compare would throw out_of_range.
    const bool broken = text.size() >= refused.size() &&
                        text.compare(text.size() - refused.size(), refused.size(), refused) == 0;
    return broken ? nullptr : &transform;
}

int vntGetInChannels(void*)
{
    return 3;
}

// A fixed 2, deliberately different from the 5 ink set channels used in the VantelCMM test, so a
// band count taken from the engine would show up there.
int vntGetOutChannels(void*)
{
    return 2;
}

int vntGetOutBPC(void*)
{
    return 8;
}

int vntGetInBPC(void*)
{
    return 8;
}

int vntConvertColors(void*, const void*, void*, int, int, int, int)
{
    return 0;
}

// Takes the address of the caller's pointer so that it can null it; the handle itself is static
// and stays.
void vntCloseTransform(void** transform)
{
    *transform = nullptr;
}

} // extern "C"

namespace {

// A tag type for RecordingKind, which takes it as a template argument. kind is the element name
// used in the settings, and className is the runtime class name that the chain in
// ObjectRefactorAdoptsWhatTheOutputAsksFor expects. The tag types below follow the same pattern.
struct VantelKind
{
    static constexpr const char* kind = "Vantel";
    static constexpr const char* className = "NRipVantelTransform";
};
struct VantelCMMKind
{
    static constexpr const char* kind = "VantelCMM";
    static constexpr const char* className = "NRipVantelCMMTransform";
};
struct DuvEVEKind
{
    static constexpr const char* kind = "DuvEVE";
    static constexpr const char* className = "NDuvEVETransform";
};
struct ConvertProfileKind
{
    static constexpr const char* kind = "ConvertProfile";
    static constexpr const char* className = "NDuvEVEConvertTransform";
};
struct MapLutKind
{
    static constexpr const char* kind = "MapLut";
    static constexpr const char* className = "NRipMapLutTransform";
};
struct InkLimitKind
{
    static constexpr const char* kind = "InkLimit";
    static constexpr const char* className = "NRipInkLimitTransform";
};

// The settings a transform was loaded with, as text; "<none>" for no transform.
std::string settingsOf(NRipTransform* transform)
{
    if (!transform)
        return "<none>";
    // GetData hands over a container that the caller must free, hence the unique_ptr. Index 0 asks
    // for the data as it was set, not for the working copy at index 1.
    std::unique_ptr<NDataContainer> data(transform->GetData(0));
    return data ? data->GetAsString(0) : "<no data>";
}

// Only borrows the pointer, so a test can go on using the transform after its settings have been
// compared.
std::string settingsOf(const std::unique_ptr<NRipTransform>& transform)
{
    return settingsOf(transform.get());
}

// Sets up jobs and objects just far enough for a single Check method to be called on its own. The
// tests that need the whole chain call the object's own Refactor instead of object().
class NRipJobChecksTest : public ImageSourcesTest
{
protected:
    // A job of that output and those sources, with the working copies the refactor pass makes
    // before objects are refactored: the job's own, the output's, the sources' and the cache.
    std::unique_ptr<NRipJob> job(const std::string& outputBody,
                                 const std::string& sources = std::string())
    {
        std::unique_ptr<NXML> data(makeXML("<Job><Sources>" + sources + "</Sources><Output>" +
                                           outputBody + "</Output></Job>"));
        // The job's base folder, with its trailing slash. Relative names in the output, such as
        // "curve.lut", are resolved against it, which is why the expected settings hold
        // path("curve.lut").
        NPath where(folder + "/");
        auto made = std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
        // The qualified call runs only the base class step, so the job gets its own working copy
        // without a full job refactor. EXPECT is used instead of ASSERT because ASSERT returns
        // without a value, which a function that returns a pointer cannot do.
        EXPECT_EQ(made->NRipBaseObject::Refactor(0, nullptr), 0);
        EXPECT_EQ(made->OutputAddr()->Refactor(0, nullptr), 0);
        EXPECT_EQ(made->SourcesAddr()->Refactor(0, nullptr), 0);
        // Comes last because the cache is started on the sources, which have just been given their
        // working copies.
        EXPECT_EQ(made->CacheAddr()->Start(made->SourcesAddr(), 0, 0, nullptr), 0);
        return made;
    }
    // An object of that text under the job, with its working copies.
    static std::unique_ptr<NRipObject> object(NRipJob& parent, const std::string& text)
    {
        // The object is built with a raw pointer to its parent job, so the job has to outlive it.
        // The tests declare the job first, and locals are destroyed in reverse order.
        std::unique_ptr<NXML> data(makeXML(text));
        auto made = std::make_unique<NRipObject>(data.get(), &parent);
        EXPECT_EQ(made->NRipBaseObject::Refactor(0, nullptr), 0);
        EXPECT_EQ(made->RapportInfoAddr()->Refactor(0, nullptr), 0);
        return made;
    }
    // Writes the full path of the file as the URL, so the source does not depend on the job's base
    // folder.
    std::string source(const char* id, const char* file)
    {
        return std::string("<Source Id=\"") + id + "\" URL=\"" + path(file) + "\"/>";
    }
};

} // namespace

// Gets the expected report by loading an element of the same kind through a transform manager,
// then requires the job's builder to end in exactly the same report. The message text is therefore
// not repeated here, apart from the part that names the kind.
TEST_F(NRipJobChecksTest, KindsNotInThisBuildFailAsWrittenTransformsDo)
{
    // The check returns nothing because the builder is expected to throw before it has a transform
    // to hand back.
    struct Case
    {
        const char* kind;
        const char* output;
        std::function<void(NRipJob&)> check;
    };
    const Case cases[] = {
        {"Vantel", "<Vantel BaseConfig=\"Base4\"/>", [](NRipJob& j) { j.CheckVantel(); }},
        {"VantelCMM", "<VantelCMM VantelCMMSettings=\"s.xml\"/>",
         [](NRipJob& j) { j.CheckVantelCMM(); }},
        {"DuvEVE", "<DuvEVE engine=\"x\"/>", [](NRipJob& j) { j.CheckOutputCMMEngine(); }},
        {"ConvertProfile", "<OutputProfile Space=\"CMYK\"/>",
         [](NRipJob& j) { j.CheckOutputProfile(); }},
        {"InkLimit", "<MapLut><InkLimit totalLimit=\"280\"/></MapLut>",
         [](NRipJob& j) {
             std::vector<NRipTransform*> list;
             j.CheckOutputMapLut(list);
         }},
    };
    // The VantelCMM case names this file, so it has to exist for the case to be about the kind and
    // not about an absent settings file.
    writeFile(path("s.xml"), "<settings/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A kind that has landed makes its transform; nothing is left to compare then.
        if (NRipTransformManager::KindClass(NRipTransformManager::KindIndex(c.kind)))
            continue;
        NRipTransformManager manager;
        std::unique_ptr<NXML> written(
            makeXML(std::string("<Transformations><") + c.kind + "/></Transformations>"));
        // The manager signals the failure by its return value and one report, whereas the builders
        // below throw. Both routes must leave the same text in the handler.
        EXPECT_EQ(manager.SetData(written.get()), -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        const std::string expected = handler.reports[0];
        EXPECT_NE(expected.find(std::string("in this build:") + c.kind), std::string::npos)
            << expected;
        // Emptied so that the comparison after the builder has run sees only the builder's own
        // report.
        handler.reports.clear();

        auto j = job(c.output);
        try {
            c.check(*j);
            ADD_FAILURE() << "no exception";
        }
        catch (const QorNotImplementedException& e) {
            // Turns the exception into a report, which makes it comparable with the one the
            // manager left.
            NErrorHandler::handle(e);
        }
        EXPECT_EQ(handler.reports, std::vector<std::string>{expected});
        // The next case expects exactly one report after its SetData, so nothing may be carried
        // over.
        handler.reports.clear();
    }
}

TEST_F(NRipJobChecksTest, BitsPerComponentOnlyForANonZeroDepth)
{
    struct Case { const char* output; const char* expected; };
    const Case cases[] = {
        // The output's own validation refuses a depth of 0, so only a missing one gives none.
        {"", "<none>"},
        {"<BitsPerComponent>16</BitsPerComponent>", "<BitsPerComponent>16</BitsPerComponent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto j = job(c.output);
        std::unique_ptr<NRipTransform> made(j->CheckBitsPerComponent());
        EXPECT_EQ(settingsOf(made), c.expected);
        if (made) {
            EXPECT_EQ(made->GetRuntimeClass()->name, "NRipBitsPerComponentTransform");
        }
    }
}

// The band difference is the distance between the engine's ink count and the ink set's channel
// count, without a sign: Base6 and Base2 both give 2 against 4 channels, and Base4 gives 0, which
// means no transform at all.
TEST_F(NRipJobChecksTest, VantelAndItsBandDifference)
{
    // Gives the manager a class for the Vantel kind while the test runs. Without such a
    // declaration the builder ends in the exception that
    // KindsNotInThisBuildFailAsWrittenTransformsDo expects.
    RecordingKind<VantelKind> vantel;
    struct Case
    {
        const char* output;
        const char* vantelSettings;
        const char* difference;
    };
    const Case cases[] = {
        // The probe's inks against the ink set's channels, as an absolute difference.
        {"<InkSet NumChannels=\"4\"/><Vantel BaseConfig=\"Base6\" ExtraParams=\"e\"/>",
         "<Vantel BaseConfig=\"Base6\" ExtraParams=\"e\"/>", "<BandAddition>2</BandAddition>"},
        {"<InkSet NumChannels=\"4\"/><Vantel BaseConfig=\"Base2\"/>",
         "<Vantel BaseConfig=\"Base2\" ExtraParams=\"\"/>", "<BandAddition>2</BandAddition>"},
        {"<InkSet NumChannels=\"4\"/><Vantel BaseConfig=\"Base4\"/>",
         "<Vantel BaseConfig=\"Base4\" ExtraParams=\"\"/>", "<none>"},
        // Without a channel count, or with none, no probe is run.
        {"<Vantel BaseConfig=\"Base6\"/>", "<Vantel BaseConfig=\"Base6\" ExtraParams=\"\"/>",
         "<none>"},
        {"<InkSet NumChannels=\"0\"/><Vantel BaseConfig=\"Base6\"/>",
         "<Vantel BaseConfig=\"Base6\" ExtraParams=\"\"/>", "<none>"},
        {"<InkSet NumChannels=\"4\"/><Vantel ExtraParams=\"e\"/>", "<none>", "<none>"},
        {"<InkSet NumChannels=\"4\"/>", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto j = job(c.output);
        std::unique_ptr<NRipTransform> made(j->CheckVantel());
        EXPECT_EQ(settingsOf(made), c.vantelSettings);
        // Checks the settings a second way, through the recording class, so the transform's own
        // data and what was recorded have to agree.
        if (made) {
            EXPECT_EQ(RecordingKind<VantelKind>::SettingsOf(made.get()), c.vantelSettings);
        }
        // A null argument makes the method read the Vantel element of the output; the end of the
        // test passes a transform instead.
        std::unique_ptr<NRipTransform> difference(j->CheckVantelBandDifference(nullptr));
        EXPECT_EQ(settingsOf(difference), c.difference);
    }

    // A given transform's working copy supplies the settings instead of the output.
    auto j = job("<InkSet NumChannels=\"4\"/><Vantel BaseConfig=\"Base4\"/>");
    // Base7 against 4 channels gives 3. The output's own Base4 would give no transform, so the
    // result shows which settings were used.
    std::unique_ptr<NXML> settings(makeXML("<Vantel BaseConfig=\"Base7\"/>"));
    RecordingTransform given("Vantel", RecordingKind<VantelKind>::Class());
    ASSERT_EQ(given.SetData(settings.get()), 0);
    // Needed because the working copy is what the band difference reads; SetData alone fills only
    // the loaded data.
    ASSERT_EQ(given.Refactor(0, nullptr), 0);
    std::unique_ptr<NRipTransform> difference(j->CheckVantelBandDifference(&given));
    EXPECT_EQ(settingsOf(difference), "<BandAddition>3</BandAddition>");
}

// Covers both builders for this engine: the transform gets the full paths of its files, and the
// band count is a separate transform that is made only after the engine has accepted the settings.
TEST_F(NRipJobChecksTest, VantelCMMProbesItsSettingsAndCountsTheBands)
{
    RecordingKind<VantelCMMKind> vantelCMM;
    writeFile(path("good.xml"), "<settings/>");
    writeFile(path("broken.xml"), "<settings/>");
    writeFile(path("vars.xml"), "<variables/>");

    auto j = job("<InkSet NumChannels=\"5\"/>"
                 "<VantelCMM VantelCMMSettings=\"good.xml\" VantelCMMVariables=\"vars.xml\"/>");
    std::unique_ptr<NRipTransform> made(j->CheckVantelCMM());
    EXPECT_EQ(RecordingKind<VantelCMMKind>::SettingsOf(made.get()),
              "<VantelCMM VantelCMMSettings=\"" + path("good.xml") + "\" VantelCMMVariables=\"" +
                  path("vars.xml") + "\"/>");
    std::unique_ptr<NRipTransform> count(j->CheckVantelCMMBandDifference());
    // The 5 is the ink set's channel count as it stands, not a difference: the engine's 2 output
    // channels do not enter into it.
    EXPECT_EQ(settingsOf(count), "<BandCount>5</BandCount>");

    // Settings the engine refuses fail here, at refactor time.
    auto refused = job("<InkSet NumChannels=\"5\"/><VantelCMM VantelCMMSettings=\"broken.xml\"/>");
    // vntCreateTransform returns null for this file name, and the band count builder turns that
    // into an exception instead of returning no transform.
    EXPECT_THROW(refused->CheckVantelCMMBandDifference(), vips::VError);

    // No channel count, or no settings: neither the probe nor a band count.
    for (const char* output : {"<VantelCMM VantelCMMSettings=\"broken.xml\"/>",
                               "<InkSet NumChannels=\"0\"/>"
                               "<VantelCMM VantelCMMSettings=\"broken.xml\"/>",
                               "<InkSet NumChannels=\"5\"/>"}) {
        // The first two outputs name the refused settings file on purpose. Had the engine been
        // tried, the call would have thrown as above, so a quiet null result shows that it was
        // not.
        SCOPED_TRACE(output);
        auto none = job(output);
        std::unique_ptr<NRipTransform> noCount(none->CheckVantelCMMBandDifference());
        EXPECT_EQ(noCount, nullptr);
    }
    auto without = job("<InkSet NumChannels=\"5\"/>");
    std::unique_ptr<NRipTransform> noVantelCMM(without->CheckVantelCMM());
    EXPECT_EQ(noVantelCMM, nullptr);
}

// The result is the wanted channel count minus the object's channels, with its sign kept, unlike
// the Vantel difference. The wanted count comes from the ink set, then from the output's space,
// then from the source image; a difference of 0 makes no transform.
TEST_F(NRipJobChecksTest, BandDifferenceBringsTheObjectToTheOutputChannels)
{
    saveImage(patternImage(4, 4, 3, 72, VIPS_INTERPRETATION_XYZ), path("xyz.v"), "vipssave",
              nullptr);
    saveImage(patternImage(4, 4, 5, 72, VIPS_INTERPRETATION_MULTIBAND), path("five.v"),
              "vipssave", nullptr);
    saveImage(patternImage(4, 4, 4, 72, VIPS_INTERPRETATION_CMYK), path("cmyk.v"), "vipssave",
              nullptr);
    // Source Ids are numbers, as the object's schema wants: 7 XYZ, 8 five bands, 9 CMYK.
    const std::string sources =
        source("7", "xyz.v") + source("8", "five.v") + source("9", "cmyk.v");
    // channels is the object's band count including transparency. transparency is the index of
    // that band, or -1 for none, and a band given there is taken off the count.
    struct Case
    {
        const char* output;
        const char* sourceId;
        int channels;
        int transparency;
        const char* expected;
    };
    // Some rows worked out: 3 wanted with 4 bands and transparency at 3 is 3 - 3 = 0, so none; the
    // same without transparency is 3 - 4 = -1. NCHA7 with 4 bands, one of them transparency, is 7
    // - 3 = 4. The five-band source against 3 bands is 5 - 3 = 2.
    const Case cases[] = {
        // The ink set's count first.
        {"<InkSet NumChannels=\"6\"/>", "7", 3, -1, "<BandAddition>3</BandAddition>"},
        {"<InkSet NumChannels=\"3\"/>", "7", 4, 3, "<none>"},
        {"<InkSet NumChannels=\"3\"/>", "7", 4, -1, "<BandAddition>-1</BandAddition>"},
        // Then the output's space, in any case.
        {"<Space>cmyk</Space>", "7", 3, -1, "<BandAddition>1</BandAddition>"},
        // A transparency band is not a channel: four inks go before it.
        {"<Space>NCHA7</Space>", "7", 4, 3, "<BandAddition>4</BandAddition>"},
        // Then the object's source image: XYZ gives no count, so the object's bands go.
        {"<Space>GRAY</Space>", "7", 3, -1, "<BandAddition>-3</BandAddition>"},
        {"<Space>GRAY</Space>", "7", 3, 2, "<BandAddition>-2</BandAddition>"},
        {"<Space>MULTICHANNEL</Space>", "8", 3, -1, "<BandAddition>2</BandAddition>"},
        {"<Space>GRAY</Space>", "9", 4, -1, "<none>"},
        // No space at all, or no source image to ask.
        {"", "7", 3, -1, "<none>"},
        {"<Space>GRAY</Space>", "", 3, -1, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " " << c.sourceId << " " << c.channels
                                        << " " << c.transparency);
        auto j = job(c.output, sources);
        // An empty source id leaves the SourceID attribute out altogether, which gives the object
        // with no image to ask.
        auto o = object(*j, *c.sourceId ? std::string("<Object Id=\"1\" SourceID=\"") +
                                              c.sourceId + "\"/>"
                                        : std::string("<Object Id=\"1\"/>"));
        std::unique_ptr<NRipTransform> made(
            j->CheckBandDifference(o.get(), c.channels, c.transparency));
        EXPECT_EQ(settingsOf(made), c.expected);
    }
}

// A band order needs both a channel count above 0 and at least one ink in the set; with either one
// lacking the builder returns null.
TEST_F(NRipJobChecksTest, InksetGivesTheBandOrder)
{
    // The positions are crossed, C from place 0 to 1 and M from place 1 to 0, so an order that
    // merely repeated the places in the set would fail.
    const char* inks = "<Ink ShortName=\"C\" Position=\"1\"/><Ink ShortName=\"M\" Position=\"0\"/>";
    struct Case
    {
        std::string output;
        bool made;
    };
    const Case cases[] = {
        {std::string("<InkSet NumChannels=\"2\">") + inks + "</InkSet>", true},
        {std::string("<InkSet NumChannels=\"0\">") + inks + "</InkSet>", false},
        {std::string("<InkSet>") + inks + "</InkSet>", false},
        {"<InkSet NumChannels=\"2\"/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto j = job(c.output);
        std::unique_ptr<NRipTransform> made(j->CheckInkset());
        if (!c.made) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        // Each ink moves from its place in the set to its "Position".
        EXPECT_EQ(settingsOf(made), "<BandOrder><Order OldPosition=\"0\" Position=\"1\"/>"
                                    "<Order OldPosition=\"1\" Position=\"0\"/></BandOrder>");
    }
}

// The lowest bit of flags is what switches the module off: 1 and 3 contain it, 2 does not. Empty
// or absent flags leave the module on, but without an engine name there is no transform whatever
// the flags say.
TEST_F(NRipJobChecksTest, DuvEVEFlagsSwitchTheModuleOff)
{
    RecordingKind<DuvEVEKind> duvEVE;
    struct Case
    {
        const char* output;
        bool made;
    };
    const Case cases[] = {
        {"<DuvEVE engine=\"x\" curve=\"c\"/>", true},
        {"<DuvEVE engine=\"x\" curve=\"c\" flags=\"\"/>", true},
        {"<DuvEVE engine=\"x\" curve=\"c\" flags=\"2\"/>", true},
        {"<DuvEVE engine=\"x\" curve=\"c\" flags=\"1\"/>", false},
        {"<DuvEVE engine=\"x\" curve=\"c\" flags=\"3\"/>", false},
        {"<DuvEVE curve=\"c\"/>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        auto j = job(c.output);
        std::unique_ptr<NRipTransform> made(j->CheckOutputCMMEngine());
        if (!c.made) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        // The transform gets the element's working copy as it stands.
        std::unique_ptr<NDataContainer> element(j->OutputAddr()->DuvEVEAddr()->GetData(1));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(RecordingKind<DuvEVEKind>::SettingsOf(made.get()), element->GetAsString(0));
        // Guards the comparison above, which would also hold if both texts had lost the curve.
        EXPECT_NE(element->GetAsString(0).find("curve=\"c\""), std::string::npos);
    }
}

// CheckOutputProfile makes a transform only when the output has a profile element, while
// CheckOutputSpace makes one in each case here and fills in defaults for what the output leaves
// out.
TEST_F(NRipJobChecksTest, OutputProfileAndOutputSpaceConversions)
{
    RecordingKind<ConvertProfileKind> convert;
    // Attributes are written in name order.
    const std::string flags = " blackPoint=\"true\" hiResPreCalc=\"true\"";
    // profile and space hold only the opening of the expected text; the common tail is added in
    // the loop. A null profile means that no transform is expected.
    struct Case
    {
        const char* output;
        const char* profile;        // CheckOutputProfile
        int code;
        std::string space;          // CheckOutputSpace(code)
    };
    // In the first row the profile's own Space, CMYK, wins over code 6. In the others the code
    // decides: 4 gives CMYK, 15 gives NCHA6 and 0 gives MULTICHANNEL. Code 2 has no name, and the
    // empty Space is then left out of the text instead of being written as an empty attribute.
    const Case cases[] = {
        {"<OutputProfile Space=\"CMYK\"/>",
         "<ConvertProfile CMM=\"lcms\" Space=\"CMYK\"", 6,
         "<ConvertProfile CMM=\"lcms\" Space=\"CMYK\""},
        // An empty profile space takes the code's name; an unknown code leaves it empty.
        {"", nullptr, 4, "<ConvertProfile CMM=\"lcms\" Space=\"CMYK\""},
        {"", nullptr, 15, "<ConvertProfile CMM=\"lcms\" Space=\"NCHA6\""},
        {"", nullptr, 0, "<ConvertProfile CMM=\"lcms\" Space=\"MULTICHANNEL\""},
        {"", nullptr, 2, "<ConvertProfile CMM=\"lcms\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " code " << c.code);
        auto j = job(c.output);
        std::unique_ptr<NRipTransform> profile(j->CheckOutputProfile());
        const std::string rest = flags + " intent=\"relative\" quality=\"normal\"/>";
        EXPECT_EQ(settingsOf(profile), c.profile ? c.profile + rest : std::string("<none>"));
        std::unique_ptr<NRipTransform> space(j->CheckOutputSpace(c.code));
        EXPECT_EQ(RecordingKind<ConvertProfileKind>::SettingsOf(space.get()), c.space + rest);
    }
    // A black point turned off reaches the conversion step, whose own default is on.
    auto off = job("<OutputProfile Space=\"CMYK\" blackPoint=\"no\"/>");
    std::unique_ptr<NRipTransform> profile(off->CheckOutputProfile());
    std::unique_ptr<NRipTransform> space(off->CheckOutputSpace(4));
    // Both builders must carry the setting, and "no" in the job is written as "false" in the
    // settings.
    for (NRipTransform* made : {profile.get(), space.get()})
        EXPECT_EQ(RecordingKind<ConvertProfileKind>::SettingsOf(made),
                  "<ConvertProfile CMM=\"lcms\" Space=\"CMYK\" blackPoint=\"false\" "
                  "hiResPreCalc=\"true\" intent=\"relative\" "
                  "quality=\"normal\"/>");
}

// Five children give three transforms: the empty Lut and the unknown Other are skipped, and the
// rest keep their order in the list. INKLIMIT matches in capitals too, and a limit without a
// locked channel is given index 0.
TEST_F(NRipJobChecksTest, MapLutListInItsOrder)
{
    RecordingKind<MapLutKind> mapLut;
    RecordingKind<InkLimitKind> inkLimit;
    writeFile(path("curve.lut"), "0 0\n255 255\n");
    auto j = job("<MapLut><Lut>curve.lut</Lut><Lut></Lut><Other/>"
                 "<InkLimit totalLimit=\"280\"/><INKLIMIT totalLimit=\"300\" "
                 "lockedChannelIndex=\"3\"/></MapLut>");
    std::vector<NRipTransform*> list;
    ASSERT_EQ(j->CheckOutputMapLut(list), 0);
    // The list holds raw pointers that the caller owns. They are wrapped before the size is
    // asserted, so an early return from the test still frees them.
    std::vector<std::unique_ptr<NRipTransform>> owned(list.begin(), list.end());
    ASSERT_EQ(owned.size(), 3u);
    EXPECT_EQ(RecordingKind<MapLutKind>::SettingsOf(owned[0].get()),
              "<MapLut Filename=\"" + path("curve.lut") + "\"/>");
    EXPECT_EQ(RecordingKind<InkLimitKind>::SettingsOf(owned[1].get()),
              "<InkLimit lockedChannelIndex=\"0\" totalLimit=\"280\"/>");
    EXPECT_EQ(RecordingKind<InkLimitKind>::SettingsOf(owned[2].get()),
              "<InkLimit lockedChannelIndex=\"3\" totalLimit=\"300\"/>");

    // Without a MapLut list, or before the job has a working copy: -1 and nothing appended.
    auto none = job("");
    std::vector<NRipTransform*> empty;
    EXPECT_EQ(none->CheckOutputMapLut(empty), -1);
    // This output does have an ink limit, so the -1 cannot be due to an empty list.
    std::unique_ptr<NXML> data(makeXML("<Job><Output><MapLut><InkLimit totalLimit=\"280\"/>"
                                       "</MapLut></Output></Job>"));
    NPath where(folder + "/");
    NRipJob unrefactored(data.get(), where, nullptr, nullptr, nullptr);
    // Only the output gets its working copy. The job's own is left out, and that alone makes
    // CheckOutputMapLut return -1.
    ASSERT_EQ(unrefactored.OutputAddr()->Refactor(0, nullptr), 0);
    EXPECT_EQ(unrefactored.CheckOutputMapLut(empty), -1);
    EXPECT_TRUE(empty.empty());
}

// A repeat of "rapport" is what asks for the transform. Fractions with a unit are converted with
// the image's resolution: 254 / 25.4 is 10 pixels per millimetre, so 5mm becomes 50 and 1cm
// becomes 100, while a plain 7 stays 7.
TEST_F(NRipJobChecksTest, RapportFromTheObjectOrTheImage)
{
    // 100 × 50 pixels at 254 pixels per inch: 10 pixels per millimetre.
    saveImage(patternImage(100, 50, 3, 254), path("tile.v"), "vipssave", nullptr);
    auto j = job("", source("4", "tile.v"));
    // Attributes are written in name order.
    const std::string sizes = " height=\"0\" offsetX=\"0.000000\" offsetY=\"0.000000\" "
                              "repX=\"0\" repY=\"0\" sourceHeight=\"50\" sourceWidth=\"100\" "
                              "width=\"0\"/>";
    // expected is the opening of the text, to which the shared sizes are added; null means that no
    // transform is made.
    struct Case
    {
        const char* object;
        const char* expected;
    };
    // The direction may be a number or a word, and "vertical" comes out as 0. In the third case
    // the given 1cm is dropped along with the incomplete description, so fraction_low is 1 and not
    // 100.
    const Case cases[] = {
        // Lengths with a unit are pixels along the image; plain numbers are pixels.
        {"<Object Id=\"1\" SourceID=\"4\" repeat=\"rapport\"><RapportInfo direction=\"1\" "
         "fraction_high=\"5mm\" fraction_low=\"7\"/></Object>",
         "<Rapport direction=\"1\" fraction_high=\"50\" fraction_low=\"7\""},
        {"<Object Id=\"1\" SourceID=\"4\" repeat=\"rapport\"><RapportInfo "
         "direction=\"vertical\" fraction_high=\"2\" fraction_low=\"1cm\"/></Object>",
         "<Rapport direction=\"0\" fraction_high=\"2\" fraction_low=\"100\""},
        // A partial description counts as none: the image's record, else 1, 1, 1.
        {"<Object Id=\"1\" SourceID=\"4\" repeat=\"rapport\"><RapportInfo "
         "fraction_low=\"1cm\"/></Object>",
         "<Rapport direction=\"1\" fraction_high=\"1\" fraction_low=\"1\""},
        {"<Object Id=\"1\" SourceID=\"4\" repeat=\"rapport\"/>",
         "<Rapport direction=\"1\" fraction_high=\"1\" fraction_low=\"1\""},
        {"<Object Id=\"1\" SourceID=\"4\"/>", nullptr},
        {"<Object Id=\"1\" SourceID=\"4\" repeat=\"none\"/>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        auto o = object(*j, c.object);
        std::unique_ptr<NRipTransform> made(j->CheckRapport(o.get()));
        EXPECT_EQ(settingsOf(made), c.expected ? c.expected + sizes : std::string("<none>"));
    }
}

// The working engine's name is used by CheckOutputSpace only, and only when the profile's own
// engine name is empty.
TEST_F(NRipJobChecksTest, OutputSpaceNamesTheWorkingEngineWhenTheProfileNamesNone)
{
    RecordingKind<ConvertProfileKind> convert;
    // A job whose working colour-management number the test sets.
    class CMMJob : public NRipJob
    {
    public:
        using NRipJob::NRipJob;
        // workingCMM is inherited from NRipJob, so a derived class can set it directly without
        // going through a job refactor.
        void SetWorkingCMM(int value) { workingCMM = value; }
    };
    // The empty CMM has to be written out: a profile without the attribute gets "lcms", as the
    // conversions test above shows, and the fallback would not be reached.
    std::unique_ptr<NXML> data(
        makeXML("<Job><Output><OutputProfile CMM=\"\" Space=\"RGB\"/></Output></Job>"));
    NPath where(folder + "/");
    CMMJob j(data.get(), where, nullptr, nullptr, nullptr);
    ASSERT_EQ(j.OutputAddr()->Refactor(0, nullptr), 0);
    // A precondition of the cases below: with an engine name here, the working number would make
    // no difference to the result.
    ASSERT_TRUE(j.OutputProfileEngine().Empty());
    struct Case { int cmm; const char* expected; };
    // Numbers 0 to 2 each give a name. For 3 there is none, so the engine stays empty and the
    // attribute is not written.
    const Case cases[] = {
        {0, "<ConvertProfile CMM=\"lcms\" Space=\"RGB\""},
        {1, "<ConvertProfile CMM=\"adobe\" Space=\"RGB\""},
        {2, "<ConvertProfile CMM=\"native\" Space=\"RGB\""},
        {3, "<ConvertProfile Space=\"RGB\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmm);
        j.SetWorkingCMM(c.cmm);
        // The profile's Space is RGB, so code 4, which otherwise gives CMYK, does not show in the
        // result.
        std::unique_ptr<NRipTransform> made(j.CheckOutputSpace(4));
        EXPECT_EQ(settingsOf(made), std::string(c.expected) + " blackPoint=\"true\" "
                                    "hiResPreCalc=\"true\" intent=\"relative\" quality=\"normal\"/>");
        // The profile conversion itself keeps the empty engine.
        std::unique_ptr<NRipTransform> profile(j.CheckOutputProfile());
        EXPECT_EQ(settingsOf(profile), "<ConvertProfile Space=\"RGB\" blackPoint=\"true\" "
                                       "hiResPreCalc=\"true\" intent=\"relative\" "
                                       "quality=\"normal\"/>");
    }
}

// Runs the object's full Refactor, which calls for the transforms and sorts them, and compares the
// finished chain by class name and settings. The order in the expected lists is as much under test
// as the settings.
TEST_F(NRipJobChecksTest, ObjectRefactorAdoptsWhatTheOutputAsksFor)
{
    RecordingKind<VantelKind> vantel;
    RecordingKind<DuvEVEKind> duvEVE;
    RecordingKind<ConvertProfileKind> convert;
    RecordingKind<MapLutKind> mapLut;
    RecordingKind<InkLimitKind> inkLimit;
    saveImage(patternImage(8, 8, 3, 72), path("rgb.v"), "vipssave", nullptr);
    const std::string output =
        "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<ResolutionUnits>dpi</ResolutionUnits>"
        "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent>"
        "<InkSet NumChannels=\"4\"><Ink Position=\"0\"/><Ink Position=\"1\"/>"
        "<Ink Position=\"2\"/><Ink Position=\"3\"/></InkSet>"
        "<Vantel BaseConfig=\"Base6\"/><MapLut><InkLimit totalLimit=\"280\"/></MapLut>"
        "<OutputProfile Space=\"CMYK\"/>";
    // After the sort the conversion leads; the object's last band addition comes after the
    // sort and counts the bands the chain before it gives (3 + 2 against 4).
    const std::vector<std::string> converted = {
        "NDuvEVEConvertTransform <ConvertProfile CMM=\"lcms\" Space=\"CMYK\" blackPoint=\"true\" "
        "hiResPreCalc=\"true\" intent=\"relative\" quality=\"normal\"/>",
        "NRipVantelTransform <Vantel BaseConfig=\"Base6\" ExtraParams=\"\"/>",
        "NRipBandAdditionTransform <BandAddition>2</BandAddition>",
        "NRipInkLimitTransform <InkLimit lockedChannelIndex=\"0\" totalLimit=\"280\"/>",
        "NRipBandOrderTransform <BandOrder><Order OldPosition=\"0\" Position=\"0\"/>"
        "<Order OldPosition=\"1\" Position=\"1\"/><Order OldPosition=\"2\" Position=\"2\"/>"
        "<Order OldPosition=\"3\" Position=\"3\"/></BandOrder>",
        "NRipBandAdditionTransform <BandAddition>-1</BandAddition>"};
    // Copies the converted chain without its first entry, the profile conversion, since an active
    // module takes its place.
    std::vector<std::string> module(converted.begin() + 1, converted.end());
    // end() - 1 is the closing band addition, so the module is inserted between the band order and
    // that last step.
    module.insert(module.end() - 1, "NDuvEVETransform <DuvEVE engine=\"x\" flags=\"2\"/>");
    struct Case
    {
        const char* duvEVE;
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        {"", converted},
        // A switched-off module leaves the conversion to the output profile.
        {"<DuvEVE engine=\"x\" flags=\"1\"/>", converted},
        // An active one replaces it and comes after the ink order.
        {"<DuvEVE engine=\"x\" flags=\"2\"/>", module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duvEVE);
        auto j = job(output + c.duvEVE, source("4", "rgb.v"));
        std::unique_ptr<NXML> data(makeXML("<Object Id=\"1\" SourceID=\"4\"/>"));
        auto o = std::make_unique<NRipObject>(data.get(), j.get());
        // Called without a class qualifier, unlike in the fixture's object(), because the chain is
        // built by the object's own refactor and not by the base class step.
        ASSERT_EQ(o->Refactor(0, nullptr), 0);
        NRipTransformManager* manager = o->GetTransformationManager(1);
        ASSERT_NE(manager, nullptr);
        std::vector<std::string> chain;
        // The transforms stay with the object's manager, so they are only read here and not
        // wrapped in a unique_ptr as the results of the Check methods are.
        for (NRipTransform* t : *manager->GetTransformationsPtr())
            chain.push_back(t->GetRuntimeClass()->name + " " + settingsOf(t));
        EXPECT_EQ(chain, c.chain);
    }
}

// Vantel brings a band difference, 6 inks against 4 channels, and VantelCMM brings a band count of
// 4, so the chain holds two engines and two band fixes that compete for one place.
TEST_F(NRipJobChecksTest, BothEnginesWithBandFixesCannotBeSorted)
{
    RecordingKind<VantelKind> vantel;
    RecordingKind<VantelCMMKind> vantelCMM;
    saveImage(patternImage(8, 8, 3, 72), path("rgb.v"), "vipssave", nullptr);
    writeFile(path("good.xml"), "<settings/>");
    // Each band fix wants the place right after the first engine: the order never settles.
    auto j = job("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                 "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
                 "<BitsPerComponent>8</BitsPerComponent><InkSet NumChannels=\"4\"/>"
                 "<Vantel BaseConfig=\"Base6\"/><VantelCMM VantelCMMSettings=\"good.xml\"/>",
                 source("4", "rgb.v"));
    std::unique_ptr<NXML> data(makeXML("<Object Id=\"1\" SourceID=\"4\"/>"));
    NRipObject o(data.get(), j.get());
    // The sort has to give up instead of looping for ever, and the failure comes back as a return
    // value with one report, not as an exception.
    EXPECT_EQ(o.Refactor(0, nullptr), -1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{"109 Sorting filters failed"});
    handler.reports.clear();
}
