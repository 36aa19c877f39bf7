// NInkSchemeTest.cpp (qorColor tests)
// Ink schemes, their inks and the separation-engine configuration element.

#include "NInkScheme.h"

#include "NChecksum.h"
#include "NDataContainerArray.h"
#include "NString.h"
#include "RecordingHandlerTest.h"
#include "qorCMMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using qorCMMTest::TempFolder;
using qorCMMTest::srgbBytes;
using qorCMMTest::writeFile;

namespace {

// Gives the expected checksum by feeding the texts one after another into a single NChecksum, so a
// test can spell out which texts an object should add and in which order.
uint32_t crcOf(const std::vector<std::string>& texts)
{
    NChecksum checksum;
    for (const std::string& text : texts)
        checksum.Update(text);
    return checksum.Checksum();
}

// Runs the object's own UpdateChecksum on a fresh NChecksum, which makes the result comparable
// with the overload for plain texts.
uint32_t crcOf(NColorBaseXML& object)
{
    NChecksum checksum;
    object.UpdateChecksum(&checksum);
    return checksum.Checksum();
}

// Returns a marker for a missing attribute, so that a missing one and one present with empty text
// can be told apart.
std::string attribute(NXML& document, const std::string& key, const char* name)
{
    std::string value;
    bool found = false;
    document.AttributeAtKey(key, name, value, found);
    return found ? value : "<absent>";
}

// Declared here and defined at the end of the file, which keeps the long text out of the way of
// the tests. The array has no known size at this point, so the tests measure it with strlen rather
// than sizeof.
extern const char kScheme[];

}   // namespace

TEST(NVantelCfg, ChecksumAddsTheTextsOfTheConfiguration)
{
    struct Case
    {
        const char* element;
        std::vector<std::string> added;
    };
    // With Version present, the texts added are Version, BaseConfig and ExtraParams; without it
    // they are "1", Configuration and Variables. Version 7 without BaseConfig therefore adds 7
    // twice, and in the last case ExtraParams is ignored, so w.xml is repeated in place of
    // Variables.
    const Case cases[] = {
        {R"(<Vantel Version="1" BaseConfig="B" ExtraParams="E"/>)", {"1", "B", "E"}},
        // An absent attribute repeats the text before it.
        {R"(<Vantel Version="7" ExtraParams="E"/>)", {"7", "7", "E"}},
        {R"(<Vantel Version="7" BaseConfig="B"/>)", {"7", "B", "B"}},
        {R"(<Vantel Configuration="w.xml" Variables="v.xml"/>)", {"1", "w.xml", "v.xml"}},
        {R"(<Vantel Variables="v.xml"/>)", {"1", "", "v.xml"}},
        {R"(<Vantel Configuration="w.xml" ExtraParams="E"/>)", {"1", "w.xml", "w.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        NVantelCfg configuration(c.element, static_cast<unsigned>(std::strlen(c.element)));
        EXPECT_EQ(crcOf(configuration), crcOf(c.added));
    }
    // "ExtraParams" counts only beside "Version".
    const char a[] = R"(<Vantel Version="1" BaseConfig="B" ExtraParams="x"/>)";
    const char b[] = R"(<Vantel Version="1" BaseConfig="B" ExtraParams="y"/>)";
    const char c[] = R"(<Vantel Configuration="w" Variables="v" ExtraParams="x"/>)";
    const char d[] = R"(<Vantel Configuration="w" Variables="v" ExtraParams="y"/>)";
    // The sizes are those of the char arrays less the closing null, so the length passed covers
    // just the element text.
    NVantelCfg va(a, sizeof a - 1), vb(b, sizeof b - 1), vc(c, sizeof c - 1), vd(d, sizeof d - 1);
    // Both pairs differ in nothing but ExtraParams, so a changed or unchanged checksum shows
    // directly whether that attribute was counted.
    EXPECT_NE(crcOf(va), crcOf(vb));
    EXPECT_EQ(crcOf(vc), crcOf(vd));
    EXPECT_EQ(va.MainKey(), "Vantel");
}

using NInkSchemeTest = RecordingHandlerTest;

TEST_F(NInkSchemeTest, LoadsOnlyExactInkElementsAndTheirAttributes)
{
    // The length is passed beside the text. The null pointer and zero length in the last two
    // places mean that nothing more than the scheme text is supplied.
    NInkScheme scheme(kScheme, static_cast<unsigned>(std::strlen(kScheme)), nullptr, 0);
    ASSERT_TRUE(scheme.Valid());
    ASSERT_EQ(scheme.Size(), 2u);    // "ink" and "Head" are not inks
    NString name;
    NInkColor cyan = scheme[0];
    ASSERT_TRUE(cyan.AttributeForKey("ShortName", name));
    EXPECT_EQ(name.Data(), "C");
    // Past the inks: a default ink.
    NInkColor extra = scheme[2];
    extra.AttributeForKey("ShortName", name);
    EXPECT_EQ(name.Data(), "K");
    extra.AttributeForKey("LongName", name);
    EXPECT_EQ(name.Data(), "Black");

    // One ID per ink is written in ink order. The second ink in the text has no ID attribute,
    // which is why 0 is expected for it.
    int ids[2] = {};
    EXPECT_EQ(scheme.ID(ids, 2), 0);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 0);    // the default
    // The 7s can't be mistaken for a result, so finding 2 and -1 afterwards proves that both
    // places were written.
    int positions[2] = {7, 7};
    EXPECT_EQ(scheme.VantelPosition(positions, 2), 0);
    EXPECT_EQ(positions[0], 2);
    EXPECT_EQ(positions[1], -1);    // lacks the attribute
    // An array shorter than the number of inks makes the call return -1 and must be left
    // untouched; the 9 would show a partial write.
    int small[1] = {9};
    EXPECT_EQ(scheme.VantelPosition(small, 1), -1);
    EXPECT_EQ(small[0], 9);

    NString base;
    EXPECT_TRUE(scheme.VantelCfg().AttributeForKey("BaseConfig", base));
    EXPECT_EQ(base.Data(), "Base");
    // Built from text: no scheme file, so no output profile.
    EXPECT_EQ(scheme.OutputProfileAddr(), nullptr);
}

TEST_F(NInkSchemeTest, SavingWritesEveryInkWithItsDefaultsAndKeepsUnknownAttributes)
{
    NInkScheme scheme(kScheme, static_cast<unsigned>(std::strlen(kScheme)), nullptr, 0);
    std::unique_ptr<NXML> saved(scheme.Data());
    EXPECT_EQ(attribute(*saved, "PrintScheme", "Custom"), "kept");
    // The source text has no NumChannels; it is added on saving and counts the two exact Ink
    // elements, not the "ink" or Head beside them.
    EXPECT_EQ(attribute(*saved, "PrintScheme.InkSet", "NumChannels"), "2");
    NDataContainerArray inks;
    ASSERT_TRUE(saved->GetObjectsForKey("PrintScheme.InkSet", inks));
    ASSERT_EQ(inks.size(), 2u);
    // The array hands out a more general pointer type, so the cast may give null and is checked
    // before the element is used.
    auto* second = dynamic_cast<NXML*>(inks.back());
    ASSERT_NE(second, nullptr);
    // The second ink came with just a LongName, so finding ID, ShortName and RGB shows that its
    // defaults were written out.
    for (const char* name : {"ID", "ShortName", "LongName", "RGB"})
        EXPECT_NE(attribute(*second, "Ink", name), "<absent>") << name;
    EXPECT_EQ(attribute(*saved, "PrintScheme.Vantel", "BaseConfig"), "Base");

    // Saved and loaded again: the same scheme.
    std::ostringstream text;
    saved->SaveToStream(text, 0);
    // str() returns a temporary, so the text is kept in a named string that stays alive while
    // c_str() and size() are used.
    const std::string bytes = text.str();
    NInkScheme again(bytes.c_str(), static_cast<unsigned>(bytes.size()), nullptr, 0);
    EXPECT_EQ(again.Size(), 2u);
    // Equal checksums show that writing the defaults out does not change what the scheme counts as
    // its content.
    EXPECT_EQ(again.Checksum(), scheme.Checksum());
}

TEST_F(NInkSchemeTest, OutputProfileComesOnlyFromASchemeFile)
{
    TempFolder folder;
    // The profile lies beside the scheme file because the scheme names it as plain "out.icc",
    // without a folder.
    writeFile(folder.path + "/out.icc", srgbBytes("Output"));
    const std::string file = folder.path + "/scheme.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the scheme is loaded from it.
    std::ofstream(file) << kScheme;
    NInkScheme fromFile(NPath(file), 0);
    ASSERT_TRUE(fromFile.Valid());
    EXPECT_NE(fromFile.OutputProfileAddr(), nullptr);
    EXPECT_EQ(fromFile.Path().Data(), file);
    NInkScheme copy(fromFile);
    // The copy must give the very same address, so both schemes refer to one profile rather than
    // each holding its own.
    EXPECT_EQ(copy.OutputProfileAddr(), fromFile.OutputProfileAddr());
    // The path and the profile's checksum take part in the scheme's checksum.
    NInkScheme fromText(kScheme, static_cast<unsigned>(std::strlen(kScheme)), nullptr, 0);
    // Both schemes hold the same XML, so the difference comes from loading one of them from a
    // file.
    EXPECT_NE(fromText.Checksum(), fromFile.Checksum());
    EXPECT_EQ(copy.Checksum(), fromFile.Checksum());
}

TEST_F(NInkSchemeTest, ValidityNeedsThePrintSchemeRoot)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    // The root element's name decides: a PrintScheme without any inks is valid, while well-formed
    // XML under another root is not.
    const Case cases[] = {
        {"<PrintScheme Name=\"a\"/>", true},
        {"<Scheme Name=\"a\"/>", false},
        {"not xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NInkScheme scheme(c.text, static_cast<unsigned>(std::strlen(c.text)), nullptr, 0);
        EXPECT_EQ(scheme.Valid(), c.valid);
    }
    EXPECT_FALSE(NInkScheme().Valid());
    EXPECT_TRUE(NInkScheme().Empty());
    // An unreadable file leaves an empty scheme and is reported by the document layer.
    NInkScheme missing(NPath("/nonexistent/scheme.xml"), 0);
    EXPECT_FALSE(missing.Valid());
    // The failed load does not throw here; it shows up as an invalid scheme and at least one
    // report in the handler.
    EXPECT_FALSE(handler.reports.empty());
    handler.reports.clear();
}

namespace {

// The expectations above depend on this text piece by piece. It has two exact Ink elements, the
// second without ID, ShortName or VantelPosition, and near misses in "ink" and Head. The Ink
// nested inside Vantel must not be counted either: Size() stays 2. Custom is the unknown attribute
// that has to survive saving.
const char kScheme[] = R"(<PrintScheme Name="Textile" Description="four inks" Custom="kept">
  <InkSet>
    <Ink ID="3" ShortName="C" LongName="Cyan" RGB="0,255,255" VantelPosition="2"/>
    <ink ID="4" ShortName="M"/>
    <Head ID="5"/>
    <Ink LongName="Plain"/>
  </InkSet>
  <OutputProfile Filename="out.icc"/>
  <Vantel Version="1" BaseConfig="Base" ExtraParams="Extra"><Ink/><Vantel/></Vantel>
</PrintScheme>)";

}   // namespace
