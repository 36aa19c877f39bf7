// NRipUtilsVariablesTest.cpp (qorRipEngine tests)
// Variable references, the default font and the channel-map refresh.

#include "NRipUtils.h"

#include "NDataContainerArray.h"
#include "NRipUtilsTestSupport.h"
#include "NXML.h"

#include <vips/vips.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{

// The caller gets a bare pointer to a new document; the tests that use one directly put it in a
// unique_ptr.
NDataContainer* parseVariables(const std::string& text)
{
    auto* document = new NXML;
    std::istringstream stream(text);
    document->LoadFromStream(stream);
    return document;
}

// Variable sources from XML texts, in order.
void sources(std::initializer_list<const char*> texts, NDataContainerArray& vars)
{
    for (const char* text : texts)
        vars.push_back(parseVariables(text));
}

std::string attributeOf(NDataContainer* document, const char* name)
{
    std::string value;
    document->GetMainAttributeByName(name, value);
    return value;
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Global because the finder is a plain function pointer and can carry no state. A test that counts
// has to set it to 0 first.
int gFinderCalls = 0;
NPath noInstalledFont()
{
    ++gFinderCalls;
    return NPath();
}

} // namespace

class NRipUtilsVariables : public RipUtilsTest
{
protected:
    // The finder and the font setting are static and outlive the test, so both are put back here.
    // An empty path clears the setting.
    void TearDown() override
    {
        NRipUtils::sInstalledFontFinder = _finder;
        NRipUtils::_setDefaultFontSource(NPath());
        RipUtilsTest::TearDown();
    }

    // Read when the fixture object is built, before a test body can replace the finder.
    NPath (*_finder)() = NRipUtils::sInstalledFontFinder;
};

TEST_F(NRipUtilsVariables, ReferencesResolveFromSetsBeforeSingleVariables)
{
    NDataContainerArray vars;
    // A set with an Id answers only to names ending in "@" and that Id, while a set without one
    // answers to the bare name. NAME and Value show that the case of the attribute names does not
    // matter.
    sources({"<Set Id=\"S1\"><Var name=\"color\" value=\"red\"/></Set>",
             "<Set><V name=\"size\" value=\"from set\"/><V name=\"b\" value=\"1\"/></Set>",
             "<Variable name=\"size\" value=\"single\"/>",
             "<Variable NAME=\"n\" Value=\"10\"/>"},
            vars);
    struct Case { const char* text; const char* kept; const char* emptied; };
    // `kept` is the result when unknown references stay, `emptied` when they are removed. Inner
    // references go first: in "${a${b}}" the b becomes 1, and the "${a1}" this makes is then
    // looked up and not found. Variable names are case-sensitive, so "${Color@S1}" finds nothing.
    const Case cases[] = {
        {"${color@S1}", "red", "red"},
        {"${color}", "${color}", ""},
        {"${Color@S1}", "${Color@S1}", ""},
        {"${size}", "from set", "from set"},
        {"x${n}y${n}", "x10y10", "x10y10"},
        {"${a${b}}", "${a1}", ""},
        {"${unknown}${n}", "${unknown}10", "10"},
        {"no references", "no references", "no references"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        NRipUtils::_replaceVariables(&text, &vars);
        EXPECT_EQ(text, c.kept);

        std::unique_ptr<NDataContainer> document(
            parseVariables(std::string("<Object value=\"") + c.text + "\"/>"));
        NRipUtils::_replaceVariables(document.get(), &vars);
        EXPECT_EQ(attributeOf(document.get(), "value"), c.kept);

        // The previous call has already replaced the references in its document, so the emptying
        // form gets a fresh one.
        document.reset(parseVariables(std::string("<Object value=\"") + c.text + "\"/>"));
        NRipUtils::_replaceVariablesEmptyNotFound(document.get(), &vars);
        EXPECT_EQ(attributeOf(document.get(), "value"), c.emptied);
    }
}

TEST_F(NRipUtilsVariables, NamesAreReplacedWhereverTheyStand)
{
    struct Case { const char* text; const char* name; const char* value; const char* expected; };
    // The search goes on behind each replacement, and the value may be shorter than the reference,
    // even empty, without the next one being missed.
    const Case cases[] = {
        {"x${n}y${n}", "n", "10", "x10y10"},
        {"${n}${n}", "n", "", ""},                  // an empty value skips nothing behind it
        {"${n}${n}", "n", "1", "11"},
        {"${n}", "n", "${m}", "${m}"},
        {"${N}", "n", "10", "${N}"},
        {"${n}", "n", "${n}", "${n}"},              // the value's own reference is passed over
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        NRipUtils::_replaceObjectNames(&text, c.name, c.value);
        EXPECT_EQ(text, c.expected) << c.text << " with " << c.name << " = " << c.value;
    }
    // A reference without its "}" runs to the end of the text.
    std::string open = "a${n";
    // "${n" at the end of the text counts as a whole reference and is replaced together with its
    // opening.
    NRipUtils::_replaceObjectNames(&open, "n", "10");
    EXPECT_EQ(open, "a10");

    std::string text = "${x}";
    NRipUtils::_replaceObjectVars(&text, nullptr);
    EXPECT_EQ(text, "${x}");
}

TEST_F(NRipUtilsVariables, AValueThatKeepsBringingItsReferenceBackStops)
{
    std::string text = "start ${x} end";
    // Each round would put the reference back behind two more letters: "ab${x}", "abab${x}" and so
    // on without end. The exception stops this before the caller's text is touched.
    EXPECT_THROW(NRipUtils::_replaceObjectNames(&text, "x", "ab${x}"),
                 QorCircularReferenceException);
    EXPECT_EQ(text, "start ${x} end") << "left as it was";

    NDataContainerArray vars;
    sources({"<Variable name=\"x\" value=\"ab${x}\"/>"}, vars);
    EXPECT_THROW(NRipUtils::_replaceVariables(&text, &vars), QorCircularReferenceException);
    EXPECT_EQ(text, "start ${x} end");

    std::unique_ptr<NDataContainer> document(parseVariables("<Object value=\"${x}\"/>"));
    EXPECT_THROW(NRipUtils::_replaceVariablesEmptyNotFound(document.get(), &vars),
                 QorCircularReferenceException);
    EXPECT_EQ(attributeOf(document.get(), "value"), "${x}");
}

TEST_F(NRipUtilsVariables, ADocumentWhoseTextNoLongerParsesStaysUnchanged)
{
    NDataContainerArray vars;
    // Once parsed, the value is "<broken". Put into the document's text it gives
    // "<Object><broken</Object>", which is not well-formed XML, so the old content has to stay. No
    // exception is raised.
    sources({"<Variable name=\"tag\" value=\"&lt;broken\"/>"}, vars);
    std::unique_ptr<NDataContainer> document(parseVariables("<Object>${tag}</Object>"));
    NRipUtils::_replaceVariables(document.get(), &vars);
    EXPECT_EQ(document->GetMainValue(), "${tag}");
}

TEST_F(NRipUtilsVariables, VariableNameAndIdAreThoseOfTheLastReference)
{
    struct Case { const char* text; const char* name; const char* id; };
    // The last reference is the one whose "${" stands last, so in "${a${b}}" it is the inner b.
    // The name keeps its "@S1", and the id is the part behind the "@".
    const Case cases[] = {
        {"<O a=\"${x}\" b=\"${y}\"/>", "y", ""},
        {"<O a=\"${a${b}}\"/>", "b", ""},
        {"<O a=\"${color@S1}\"/>", "color@S1", "S1"},
        {"<O a=\"plain\"/>", "", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<NDataContainer> document(parseVariables(c.text));
        EXPECT_EQ(NRipUtils::_getVariableName(document.get()), c.name) << c.text;
        EXPECT_EQ(NRipUtils::_getVariableID(document.get()), c.id) << c.text;
    }
    EXPECT_EQ(NRipUtils::_getVariableName(nullptr), "");
}

TEST_F(NRipUtilsVariables, DefaultFontIsCopiedOnceIntoThePrivateFolder)
{
    // The fixture has pointed TMPDIR at the test's own folder, so the private folder is expected
    // there. Its name carries the effective user id.
    const std::string target = temp() + "qorRipEngine-" + std::to_string(geteuid()) +
        "/qreFont.ttf";
    const NPath installed = NRipUtils::sInstalledFontFinder();
    ASSERT_FALSE(installed.Empty()) << "QOR_RIPENGINE_FONT names the build tree's font";

    EXPECT_EQ(NRipUtils::_getDefaultFontPath().Data(4), target);
    EXPECT_EQ(readAll(target), readAll(installed.Data(4)));

    // An existing copy is used as it is, without looking for the installed font.
    writeText(target, "mine");
    gFinderCalls = 0;
    NRipUtils::sInstalledFontFinder = noInstalledFont;
    EXPECT_EQ(NRipUtils::_getDefaultFontPath().Data(4), target);
    EXPECT_EQ(gFinderCalls, 0);
    EXPECT_EQ(readAll(target), "mine");
}

TEST_F(NRipUtilsVariables, DefaultFontComesFromTheSettingFirstAndIsEmptyWhenNoneIsFound)
{
    const std::string target = temp() + "qorRipEngine-" + std::to_string(geteuid()) +
        "/qreFont.ttf";
    NRipUtils::sInstalledFontFinder = noInstalledFont;
    EXPECT_TRUE(NRipUtils::_getDefaultFontPath().Empty());
    struct stat st;
    // lstat does not follow links, so even a dangling link at the target would count as something
    // written.
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "nothing written";

    // A setting that names no existing file gives an empty path here, because the finder has
    // nothing to offer either.
    NRipUtils::_setDefaultFontSource(NPath(temp() + "missing.ttf", 4));
    EXPECT_TRUE(NRipUtils::_getDefaultFontPath().Empty());

    writeText(temp() + "host font.ttf", "host font bytes");
    NRipUtils::_setDefaultFontSource(NPath(temp() + "host font.ttf", 4));
    // The finder still finds nothing, so the copied bytes can come only from the setting.
    EXPECT_EQ(NRipUtils::_getDefaultFontPath().Data(4), target);
    EXPECT_EQ(readAll(target), "host font bytes");
}

// This program holds the engine's code without its library: no font lies beside it, and only
// the environment can name one. Nothing of the tree it was built in is consulted.
TEST_F(NRipUtilsVariables, InstalledFontIsOnlyWhatTheEnvironmentNamesAwayFromTheLibrary)
{
    const char* given = std::getenv("QOR_RIPENGINE_FONT");
    // Copied at once, because the setenv calls below may change the text `given` points to. After
    // them, `given` only tells whether the variable was set.
    const std::string saved = given ? given : "";
    writeText(temp() + "named.ttf", "named font bytes");
    struct Case { const char* named; std::string found; };
    // Unset, empty, missing and a folder all give an empty path; only an existing file is
    // accepted.
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"missing.ttf", ""},
        {".", ""},
        {"named.ttf", temp() + "named.ttf"},
    };
    for (const Case& c : cases) {
        if (c.named)
            setenv("QOR_RIPENGINE_FONT", (*c.named ? temp() + c.named : std::string()).c_str(), 1);
        else
            unsetenv("QOR_RIPENGINE_FONT");
        EXPECT_EQ(NRipUtils::sInstalledFontFinder().Data(4), c.found)
            << (c.named ? c.named : "(unset)");
    }
    // Other tests find their font through this variable, so it has to be set again, or unset
    // again, as it was.
    if (given)
        setenv("QOR_RIPENGINE_FONT", saved.c_str(), 1);
    else
        unsetenv("QOR_RIPENGINE_FONT");
}

TEST_F(NRipUtilsVariables, ChannelMapFollowsTheInterpretation)
{
    struct Case
    {
        VipsInterpretation type;
        int bands;
        uint64_t transparency;
        int16_t mode;
        uint64_t colour;
        uint64_t alpha;
    };
    // Each group is a bit mask. Colour has one bit for each colour band, so 3 bands give 7 and 4
    // give 15. Alpha has one for each band left after colour and transparency: RGB with 5 bands
    // and one transparency bit leaves 5 - 3 - 1 = 1. Multiband and LABS get mode 7 with no colour,
    // so their 7 and 3 bands are all alpha, 0x7F and 7.
    const Case cases[] = {
        {VIPS_INTERPRETATION_sRGB, 3, 0, 3, 7, 0},
        {VIPS_INTERPRETATION_sRGB, 4, 0, 3, 7, 1},
        {VIPS_INTERPRETATION_RGB, 5, 1, 3, 7, 1},
        {VIPS_INTERPRETATION_CMYK, 4, 0, 4, 15, 0},
        {VIPS_INTERPRETATION_B_W, 1, 0, 1, 1, 0},
        {VIPS_INTERPRETATION_LAB, 3, 0, 9, 7, 0},
        {VIPS_INTERPRETATION_MULTIBAND, 7, 0, 7, 0, 0x7F},
        {VIPS_INTERPRETATION_LABS, 3, 0, 7, 0, 7},
        {VIPS_INTERPRETATION_B_W, 1, 1, 1, 1, 0},       // more masks than bands: no alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interpretation " << c.type << ", " << c.bands);
        QorVImage image = makeImage(2, 2, c.bands, c.type);
        if (c.transparency) {
            qorTypes::TChannelMap old = {};
            old.groups[qorTypes::TChannelMap::kTransparency] = c.transparency;
            // Values in fields the refresh has no reason to touch; they must still be there
            // afterwards.
            old.groups[3] = 0x30;
            old.reserved1[5] = 9;
            vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &old, sizeof old);
        }
        QorVImage second = image;
        ASSERT_EQ(NRipUtils::_updateChannelMap(image), 0);

        const void* blob = nullptr;
        size_t size = 0;
        ASSERT_EQ(vips_image_get_blob(image.image(), "photoshop-channel-map", &blob, &size), 0);
        ASSERT_EQ(size, 128u);
        qorTypes::TChannelMap map;
        std::memcpy(&map, blob, sizeof map);
        EXPECT_EQ(map.mode, c.mode);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kColor], c.colour);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kAlpha], c.alpha);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kTransparency], c.transparency);
        if (c.transparency) {
            EXPECT_EQ(map.groups[3], 0x30u) << "other fields are kept";
            EXPECT_EQ(map.reserved1[5], 9);
        }
        else {
            // Checked only where the image had no map before, since otherwise both handles carry
            // one from the start.
            EXPECT_FALSE(vips_image_get_typeof(second.image(), "photoshop-channel-map"))
                << "a second handle sees no change";
        }
    }
    EXPECT_EQ(NRipUtils::_updateChannelMap(QorVImage(static_cast<VipsImage*>(nullptr))), -1);
}
