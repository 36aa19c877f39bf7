// NRipUtilsBuildersTest.cpp (qorRipEngine tests)
// Settings documents of automatic transforms and the colour-sampler coloration.

#include "NRipUtils.h"

#include "NDataContainerArray.h"
#include "NRipUtilsTestSupport.h"
#include "NXML.h"

#include <clocale>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

namespace
{

// The document in the order of its tree, attributes included (the writer sorts attributes):
// the element, its attributes, then its children or its text.
std::string ordered(NDataContainer* document)
{
    // The main key is both the tag that is written and the key under which the element's own
    // children are looked up below.
    const std::string name = document->GetMainKey();
    std::string text = "<" + name;
    // Attributes come out in stored order and nothing is escaped, so the expected strings pin the
    // order in which a builder adds them. A builder that swaps two attributes fails here, though
    // its sorted file output would look the same.
    for (const NDataContainerAttributes& a : *document->GetMainAttributesPtr())
        text += " " + a.name + "=\"" + a.value + "\"";
    NDataContainerArray children;
    // An element with children returns from this branch before its text is read, so text beside
    // children would not show up in a comparison.
    if (document->GetObjectsForKey(name, children)) {
        text += ">";
        for (NDataContainer* child : children)
            text += ordered(child);
        return text + "</" + name + ">";
    }
    // An empty value gives the short form. No text and empty text therefore look the same: the
    // rotation element becomes <rotation degrees="-90"/>, while BandCount with value 4 becomes
    // <BandCount>4</BandCount>.
    const std::string value = document->GetMainValue();
    return value.empty() ? text + "/>" : text + ">" + value + "</" + name + ">";
}

// Takes ownership of the document and deletes it on return, so a pointer may be passed only once.
// A null document fails the test and gives an empty string, which lets the remaining cases run.
std::string textOf(NDataContainer* document)
{
    // Ownership is taken before the check so that the document is released on both return paths.
    std::unique_ptr<NDataContainer> owned(document);
    EXPECT_NE(document, nullptr);
    return document ? ordered(document) : std::string();
}

// The caller owns the returned document. The tests either wrap it in a unique_ptr at once or hand
// it to a function that does.
NDataContainer* parse(const std::string& text)
{
    auto* document = new NXML;
    std::istringstream stream(text);
    document->LoadFromStream(stream);
    return document;
}

// Ink elements from one text of sibling elements.
void inksFrom(const std::string& text, NDataContainerArray& inks)
{
    // The parsed set is deleted when this function returns while the callers go on reading inks,
    // so the array has to keep its elements usable without the set.
    std::unique_ptr<NDataContainer> set(parse("<InkSet>" + text + "</InkSet>"));
    set->GetObjectsForKey("InkSet", inks);
}

// A process locale that writes decimals with a comma, for as long as it lives.
class CommaLocale
{
public:
    // The new global C++ locale is the classic one with only its number punctuation replaced. The
    // locale object owns the facet and deletes it with its last copy. Streams follow this locale,
    // whereas printf-style formatting follows the C locale set in the body, so both need changing.
    CommaLocale()
        : _previous(std::locale::global(std::locale(std::locale::classic(), new Comma)))
    {
        // A null name only queries the setting. The text is copied because later setlocale calls
        // may overwrite the storage behind the pointer.
        const char* c = std::setlocale(LC_NUMERIC, nullptr);
        _numeric = c ? c : "C";
        // The first name the system knows wins. A failed setlocale changes nothing, so on a
        // machine without a German locale only the C++ half writes commas and the test still runs.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name))
                break;
    }
    ~CommaLocale()
    {
        // The C++ locale goes back first: making a named locale global also sets the whole C
        // locale, which would overwrite the numeric category if that had been restored earlier.
        std::locale::global(_previous);
        std::setlocale(LC_NUMERIC, _numeric.c_str());
    }

private:
    struct Comma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    std::locale _previous;
    std::string _numeric;
};

} // namespace

// Adds nothing to the shared fixture and only gives these tests a suite name of their own.
class NRipUtilsBuilders : public RipUtilsTest
{
};

TEST_F(NRipUtilsBuilders, SingleElementBuildersWriteTheirElement)
{
    // The empty extra parameter checks that the Vantel builder writes ExtraParams="" instead of
    // dropping the attribute, unlike the profile builders in the next test.
    const NString base("base.cfg"), extra(""), settings("s.xml"), variables("v.xml");
    // The accented letter must reach the Filename attribute with its bytes unchanged.
    const NPath lut("/luts/ink é.lut", 4);
    const NString space("CMYK");
    struct Case { NDataContainer* document; const char* expected; };
    // The builders run while this array is initialised, so the documents all exist before the
    // first comparison. The loop then gives each pointer to textOf once, which frees it.
    const Case cases[] = {
        {NRipUtils::_createBandAdditionData(2), "<BandAddition>2</BandAddition>"},
        {NRipUtils::_createBandCountData(4), "<BandCount>4</BandCount>"},
        {NRipUtils::_createBandCountData(-2), "<BandCount>-2</BandCount>"},
        {NRipUtils::_createBitsPerComponentData(16), "<BitsPerComponent>16</BitsPerComponent>"},
        {NRipUtils::_createRotationData(-90), "<rotation degrees=\"-90\"/>"},
        {NRipUtils::_createColorSpecial(1, 2, 3),
         "<Colorspecial index=\"1\" originalID=\"2\" coloID=\"3\"/>"},
        {NRipUtils::_createVantelData(base, extra),
         "<Vantel BaseConfig=\"base.cfg\" ExtraParams=\"\"/>"},
        {NRipUtils::_createVantelCMMData(settings, variables),
         "<VantelCMM VantelCMMSettings=\"s.xml\" VantelCMMVariables=\"v.xml\"/>"},
        {NRipUtils::_createLutData(lut), "<MapLut Filename=\"/luts/ink é.lut\"/>"},
        {NRipUtils::_createInkLimitData(280, -1),
         "<InkLimit totalLimit=\"280\" lockedChannelIndex=\"-1\"/>"},
        {NRipUtils::_createSpaceConversionData(space), "<Profile Space=\"CMYK\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(c.document), c.expected);
}

// Both builders leave out empty strings but treat flags differently. A profile writes a flag only
// when it is set, as "true", so eleven empty or false arguments shrink to the file name alone.
// Proofing writes its three flags in both states, as "y" or "n", even when nothing else is given.
TEST_F(NRipUtilsBuilders, ProfileAndProofingElementsWriteTheirFlagsDifferently)
{
    const NString empty, file("Coated.icc"), cmm("lcms"), intent("relative"), hq("hq");
    struct Case { NDataContainer* document; const char* expected; };
    const Case cases[] = {
        {NRipUtils::_createProfileData(empty, file, empty, empty, false, false, false, false,
                                       false, empty, false),
         "<ConvertProfile Filename=\"Coated.icc\"/>"},
        {NRipUtils::_createProfileData(cmm, file, NString("CMYK"), intent, true, true, true,
                                       true, true, hq, true),
         "<ConvertProfile CMM=\"lcms\" Filename=\"Coated.icc\" Space=\"CMYK\" intent=\"relative\" "
         "blackPoint=\"true\" whiteProof=\"true\" blackProof=\"true\" hiResPreCalc=\"true\" "
         "loResPreCalc=\"true\" quality=\"hq\" GamutCheck=\"true\"/>"},
        {NRipUtils::_createProofingData(empty, empty, empty, empty, false, false, false),
         "<ProofingProfile blackPoint=\"n\" whiteProof=\"n\" blackProof=\"n\"/>"},
        {NRipUtils::_createProofingData(cmm, file, NString("Out.icc"), intent, true, false, true),
         "<ProofingProfile CMM=\"lcms\" Filename=\"Coated.icc\" OutputProfile=\"Out.icc\" "
         "intent=\"relative\" blackPoint=\"y\" whiteProof=\"n\" blackProof=\"y\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(c.document), c.expected);
}

TEST_F(NRipUtilsBuilders, RapportOffsetsHaveSixDecimalsInAnyLocale)
{
    // The offsets carry six decimals even when they are whole, so 12.5 gives 12.500000 and 0 gives
    // 0.000000, while the integer arguments are written plainly. The arguments follow the
    // attribute order: 1, 1, 2 are the direction and the two fractions, and the final pair is the
    // source size.
    const std::string expected =
        "<Rapport direction=\"1\" fraction_high=\"1\" fraction_low=\"2\" offsetX=\"12.500000\" "
        "offsetY=\"0.000000\" repX=\"3\" repY=\"4\" width=\"300\" height=\"400\" "
        "sourceWidth=\"100\" sourceHeight=\"100\"/>";
    EXPECT_EQ(textOf(NRipUtils::_createRapportData(1, 1, 2, 12.5, 0, 3, 4, 300, 400, 100, 100)),
              expected);
    // Lives until the end of the test, so the second build and its comparison run under the comma
    // locale. A builder that followed the locale would write 12,500000 here.
    CommaLocale comma;
    EXPECT_EQ(textOf(NRipUtils::_createRapportData(1, 1, 2, 12.5, 0, 3, 4, 300, 400, 100, 100)),
              expected);
}

TEST_F(NRipUtilsBuilders, BandOrderPutsEngineInksFirst)
{
    struct Case { const char* inks; const char* listForm; const char* containerForm; };
    // In the first case C (0) and A (2) come first, sorted by their Vantel position, with their
    // input indexes 2 and 0 as OldPosition; the attribute is found in either spelling. B has none
    // and follows with Position 1 and OldPosition 2, which is its place in the written list and
    // not its input index. In the second case only the list form honours Position="5" and
    // OldPosition="7"; the container form numbers the inks 0, 1, 2.
    const Case cases[] = {
        {"<Ink Name=\"A\" VantelPosition=\"2\"/><Ink Name=\"B\"/>"
         "<Ink Name=\"C\" vantelposition=\"0\"/>",
         "<BandOrder><Order Position=\"0\" OldPosition=\"2\"/><Order Position=\"2\" "
         "OldPosition=\"0\"/><Order Position=\"1\" OldPosition=\"2\"/></BandOrder>",
         "<BandOrder><Order Position=\"0\" OldPosition=\"2\"/><Order Position=\"2\" "
         "OldPosition=\"0\"/><Order Position=\"1\" OldPosition=\"2\"/></BandOrder>"},
        {"<Ink Name=\"A\"/><Ink Name=\"B\" Position=\"5\"/><Ink Name=\"C\" OldPosition=\"7\"/>",
         "<BandOrder><Order Position=\"0\" OldPosition=\"0\"/><Order Position=\"5\" "
         "OldPosition=\"1\"/><Order Position=\"2\" OldPosition=\"7\"/></BandOrder>",
         "<BandOrder><Order Position=\"0\" OldPosition=\"0\"/><Order Position=\"1\" "
         "OldPosition=\"1\"/><Order Position=\"2\" OldPosition=\"2\"/></BandOrder>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inks);
        NDataContainerArray inks;
        inksFrom(c.inks, inks);
        EXPECT_EQ(textOf(NRipUtils::_createBandOrderData(inks)), c.listForm);
        // Parsed anew from the same text so that both overloads see equal inks. The builder only
        // borrows the set, which stays owned here.
        std::unique_ptr<NDataContainer> set(parse(std::string("<InkSet>") + c.inks + "</InkSet>"));
        EXPECT_EQ(textOf(NRipUtils::_createBandOrderData(set.get())), c.containerForm);
    }

    NDataContainerArray none;
    // An empty list still gives an element, whereas a container without inks, one with another
    // root name and a null pointer give no document at all. Callers of the container form have to
    // check for null.
    EXPECT_EQ(textOf(NRipUtils::_createBandOrderData(none)), "<BandOrder/>");
    std::unique_ptr<NDataContainer> empty(parse("<InkSet/>"));
    EXPECT_EQ(NRipUtils::_createBandOrderData(empty.get()), nullptr);
    std::unique_ptr<NDataContainer> other(parse("<Inks><Ink/></Inks>"));
    EXPECT_EQ(NRipUtils::_createBandOrderData(other.get()), nullptr);
    // The cast picks the container overload explicitly.
    EXPECT_EQ(NRipUtils::_createBandOrderData(static_cast<NDataContainer*>(nullptr)), nullptr);
}

TEST_F(NRipUtilsBuilders, ColorSamplerRendersEveryInkInItsColour)
{
    NDataContainerArray inks;
    // The three inks cover the defaults. Without Visible, or with an unknown word such as "maybe",
    // an ink is visible, and "OFF" gives "N" but keeps the item. Without LongName the channel name
    // is empty, and without RGB the gradient has no text.
    inksFrom("<Ink Id=\"1\" RGB=\"0,255,255\"/><Ink RGB=\"255,0,255\" Visible=\"OFF\"/>"
             "<Ink LongName=\"Yellow\" Visible=\"maybe\"/>", inks);
    // The background item comes first with ID 0, so the inks get IDs 1 to 3 while their ChannelNo
    // counts from 0. An ink without an Id attribute still gets its number.
    EXPECT_EQ(textOf(NRipUtils::_createColorSamplerData(inks)),
              "<Colorations Name=\"Preview\" UseCompositeChannels=\"Y\">"
              "<Coloration BackPredominance=\"255\" DarkMode=\"0\" DarkPredominance=\"255\" "
              "ForePredominance=\"255\" Location=\"Embeded\" MaxInk=\"2295\" Name=\"Colorido\" "
              "SimulationType=\"Methods\" SupportDensity=\"209\">"
              "<ColorationItem ChannelName=\"Fondo\" ChannelNo=\"-2\" ID=\"0\" Method=\"Disable\" "
              "Opacity=\"255\" Transparency=\"255\" Visible=\"Y\"><Gradient Space=\"RGB\" "
              "UseProfile=\"N\">255,255,255@0;255,255,255@255</Gradient></ColorationItem>"
              "<ColorationItem ChannelName=\"\" ChannelNo=\"0\" ID=\"1\" Method=\"Multiply\" "
              "Opacity=\"255\" Transparency=\"255\" Visible=\"Y\"><Gradient Space=\"RGB\" "
              "UseProfile=\"N\">0,255,255</Gradient></ColorationItem>"
              "<ColorationItem ChannelName=\"\" ChannelNo=\"1\" ID=\"2\" Method=\"Multiply\" "
              "Opacity=\"255\" Transparency=\"255\" Visible=\"N\"><Gradient Space=\"RGB\" "
              "UseProfile=\"N\">255,0,255</Gradient></ColorationItem>"
              "<ColorationItem ChannelName=\"Yellow\" ChannelNo=\"2\" ID=\"3\" Method=\"Multiply\" "
              "Opacity=\"255\" Transparency=\"255\" Visible=\"Y\"><Gradient Space=\"RGB\" "
              "UseProfile=\"N\"/></ColorationItem></Coloration></Colorations>");

    NDataContainerArray none;
    // Without inks there is no document, not even one holding the background item. This differs
    // from the list form of the band order, which gives an empty element.
    EXPECT_EQ(NRipUtils::_createColorSamplerData(none), nullptr);
}
