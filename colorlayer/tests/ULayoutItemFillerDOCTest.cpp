// ULayoutItemFillerDOCTest.cpp (qorOlderLayer tests)
// Document, standard and system fields over document properties of libvips images, with a
// properties double for the getters' failures.

#include "ULayoutItemFillerDOC.h"

#include "CLayoutFieldItem.h"
#include "CStPrefColorSettings.h"
#include "CVipsImageProperties.h"
#include "FieldsFixture.h"
#include "ULayoutItemFillerSTD.h"
#include "ULayoutItemFillerSYS.h"

#include "NDateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using fields::Pascal;
using fields::text;

namespace
{

// Properties with set answers; getters fail with `failure` when it is not 0.
class FixedProperties : public CPSProperties
{
public:
    // The requested name is recorded before the failure check, so a test can see what was asked
    // for even when the call fails.
    short GetProperty(char* name, long, char* value, long size) override
    {
        asked = name;
        if (propertyFailure)
            return propertyFailure;
        std::snprintf(value, size_t(size), "value of %s", name);
        return 0;
    }
    short SetProperty(char*, long, char*) override { return 0; }
    short CheckSupported() override { return 1; }
    short GetNChanels(long*) override { return -1; }
    short GetChanelName(long, unsigned char*) override { return -1; }
    short GetImageMode(long*) override { return -1; }
    short GetTileName(unsigned char* name) override
    {
        if (failure)
            return failure;
        // The first byte is the length, so length plus one bytes are copied. The caller's buffer
        // must have room for them, at most 256.
        std::memcpy(name, tile.bytes, tile.bytes[0] + 1u);
        return 0;
    }
    short GetDocWidth(double* v) override { return answer(v, width); }
    short GetDocHeight(double* v) override { return answer(v, height); }
    short GetDocResolution(double* v) override { return answer(v, resolution); }
    short GetDocDepth(long*) override { return -1; }
    // Hands out the address of the double's own record: nothing is allocated, the caller must not
    // free it, and it is valid only as long as this object.
    short GetRapport(void** record) override
    {
        if (failure)
            return failure;
        *record = &rapport;
        return 0;
    }

    short failure = 0;
    // Kept apart from failure, so that named properties can fail while the typed getters still
    // answer, and the other way round.
    short propertyFailure = 0;
    // Both sizes have fractions, and one is negative, to show that pixel counts are cut toward
    // zero: 100.7 becomes 100 and -3.9 becomes -3, where rounding would give 101 and -4.
    double width = 100.7, height = -3.9, resolution = 254.0;
    // Two dots in the name show that the base name loses only the last extension: "Sample.design"
    // remains.
    Pascal tile{"Sample.design.tif"};
    qorTypes::TVRapportInfo rapport{};
    std::string asked;

private:
    // On failure the output is left untouched, so a caller that ignored the result would go on
    // with its own old value.
    short answer(double* v, double value)
    {
        if (failure)
            return failure;
        *v = value;
        return 0;
    }
};

// Calls the filler units directly rather than through the driver, so keys are written here without
// their prefix. One field is shared within a test, and Reset separates the cases.
class DocumentFields : public OlderLayerTest
{
protected:
    // Fills a fresh field named key (without prefix) through the unit.
    std::string Fill(const std::string& key, CPSProperties* properties, short expected = 0)
    {
        Pascal pascal(key);
        EXPECT_EQ(ULayoutItemFillerDOC::FillLayoutItem(&field, pascal, properties), expected)
            << key;
        return Shown();
    }
    // Reads the field as it would be displayed, with its format applied, which is why sizes
    // compare as texts such as "2.00".
    std::string Shown()
    {
        unsigned char value[256] = {};
        field.GetFieldAsString(value);
        return text(value);
    }
    std::string Format()
    {
        unsigned char format[256] = {};
        field.GetFormat(format);
        return text(format);
    }
    // Clearing comes first, since it also drops the format an earlier case left behind, which the
    // filler would otherwise keep. The "-" is set afterwards as the mark of a field that was not
    // written.
    void Reset()
    {
        field.Reset();
        Pascal preset("-");
        field.SetFieldAsString(preset);
    }

    // The controller belongs to the base class, which is constructed before this member, so its
    // address can be passed here.
    CLayoutFieldItem field{&controller, nullptr};
};

// Today as the field items write a packed date, "day/month/year".
std::string today()
{
    // Day and month are written without leading zeros, so the seventh of March begins "7/3/".
    const NDateTime now;
    return std::to_string(now.Day()) + "/" + std::to_string(now.Month()) + "/"
           + std::to_string(now.Year());
}

} // namespace

TEST_F(DocumentFields, SizesAndResolutionsOfAnImage)
{
    // 236 pixels at 300 per inch are 0.787 inches, which gives 56.64 points, 19.98 mm and 2.00 cm.
    // The height of 118 pixels is half of that, 9.99 mm.
    fields::Image image(236, 118, 300);
    char name[] = "/jobs/Roses.final.tif";
    CVipsImageProperties properties(image.im, name);
    struct Case { const char* key; const char* shown; const char* format; };
    // Sizes get two decimals and resolutions three; 300 per inch is 300 / 2.54 = 118.110 per cm.
    // "Name" drops the directory, "BaseName" also the last extension. The last two rows show that
    // unknown keys and keys in the wrong case leave the field.
    const Case cases[] = {
        {"Name", "Roses.final.tif", "%s"},  {"BaseName", "Roses.final", "%s"},
        {"PixWidth", "236", "%s"},          {"PixHeight", "118", "%s"},
        {"PtWidth", "56.64", "%.2f"},       {"InchWidth", "0.79", "%.2f"},
        {"MmWidth", "19.98", "%.2f"},       {"CmWidth", "2.00", "%.2f"},
        {"MtWidth", "0.02", "%.2f"},        {"CmHeight", "1.00", "%.2f"},
        {"MmHeight", "9.99", "%.2f"},       {"InchHRes", "300.000", "%.3f"},
        {"InchVRes", "300.000", "%.3f"},    {"CmHRes", "118.110", "%.3f"},
        {"CmVRes", "118.110", "%.3f"},      {"Unknown", "-", "%s"},
        {"pixwidth", "-", "%s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Reset();
        EXPECT_EQ(Fill(c.key, &properties), c.shown);
        // "%s" in the table marks rows that expect no numeric format, so the format is checked
        // only for the others.
        if (std::strcmp(c.format, "%s") != 0) {
            EXPECT_TRUE(field.HaveFormat());
            EXPECT_EQ(Format(), c.format);
        }
    }
    // A format of the field's own is kept.
    Reset();
    // The filler supplies its default format only where the field has none. With "%.1f" the width
    // of 1.998 cm shows as "2.0", and the format survives both fills.
    Pascal one("%.1f");
    field.SetFormat(one);
    EXPECT_EQ(Fill("CmWidth", &properties), "2.0");
    EXPECT_EQ(Fill("InchHRes", &properties), "300.0");
    EXPECT_EQ(Format(), "%.1f");
}

TEST_F(DocumentFields, RepeatDirectionAndOffset)
{
    // The last two numbers give an offset of one half of the repeat, shown as "1/2". A fraction
    // has no unit, so the filler switches off the " cm" suffix.
    fields::Image fraction(400, 300, 300, 1, 1, 2);
    CVipsImageProperties byFraction(fraction.im, nullptr);
    Reset();
    Pascal cm(" cm");
    field.SetSufix(cm);
    EXPECT_EQ(Fill("RappOffset", &byFraction), "1/2");
    EXPECT_FALSE(field.HaveSufix());
    EXPECT_EQ(Fill("RappDir", &byFraction), "1");

    // With 0 as the last number the offset is 236 pixels instead of a fraction: 236 / 300 * 2.54 =
    // 1.998, shown as "2.00".
    fields::Image pixels(400, 300, 300, 0, 236, 0);
    CVipsImageProperties byPixels(pixels.im, nullptr);
    Reset();
    field.SetSufix(cm);
    // The suffix is switched off beforehand so that finding it on afterwards is the filler's
    // doing: a length in cm needs its unit again.
    field.UseSufix(0);
    EXPECT_EQ(Fill("RappOffset", &byPixels), "2.00");
    EXPECT_TRUE(field.HaveSufix());
    EXPECT_EQ(Format(), "%.2f");
    EXPECT_EQ(Fill("RappDir", &byPixels), "0");
}

TEST_F(DocumentFields, FailingGettersEndTheCall)
{
    FixedProperties properties;
    Reset();
    EXPECT_EQ(Fill("PixWidth", &properties), "100");
    EXPECT_EQ(Fill("PixHeight", &properties), "-3");
    EXPECT_EQ(Fill("Name", &properties), "Sample.design.tif");
    EXPECT_EQ(Fill("BaseName", &properties), "Sample.design");
    // The sign stays with the upper number and the fraction is not reduced to a mixed number,
    // hence "-7/3".
    properties.rapport.fractionHigh = -7;
    properties.rapport.fractionLow = 3;
    EXPECT_EQ(Fill("RappOffset", &properties), "-7/3");

    // The keys together reach the getters for name, width, height, resolution and repeat. Each
    // time the getter's error must come back as the result and the preset "-" must survive.
    properties.failure = -1;
    for (const char* key : {"Name", "BaseName", "PixWidth", "MmHeight", "CmHRes", "RappDir",
                            "RappOffset"}) {
        Reset();
        EXPECT_EQ(Fill(key, &properties, -1), "-");
    }
    // No properties: nothing, and no error.
    Reset();
    EXPECT_EQ(Fill("PixWidth", nullptr), "-");
}

TEST_F(DocumentFields, StandardFields)
{
    FixedProperties properties;
    auto c = fields::coloration(&controller, 2);
    Pascal comments("Note");
    c->SetComments(comments);
    struct Case { const char* key; bool withProperties; bool withColoration; const char* shown; };
    // Each key depends on one source: the document name on the properties, the coloration's name
    // and comments on the coloration. A key that is none of the known ones, such as "Ink", is
    // looked up as a property by that name. Without its source the field is left and the call
    // still returns 0.
    const Case cases[] = {
        {"DocumentName", true, false, "Sample.design.tif"}, {"DocumentName", false, true, "-"},
        {"ColorationName", false, true, "Main"},           {"ColorationName", true, false, "-"},
        {"Comments", false, true, "Note"},                 {"Ink", true, false, "value of Ink"},
        {"Ink", false, true, "-"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        Reset();
        Pascal key(k.key);
        EXPECT_EQ(ULayoutItemFillerSTD::FillLayoutItem(&field, key,
                                                       k.withProperties ? &properties : nullptr,
                                                       k.withColoration ? c.get() : nullptr),
                  0);
        EXPECT_EQ(Shown(), k.shown);
    }
    // A property that cannot be read leaves the field.
    properties.propertyFailure = -1;
    Reset();
    Pascal ink("Ink");
    EXPECT_EQ(ULayoutItemFillerSTD::FillLayoutItem(&field, ink, &properties, nullptr), 0);
    EXPECT_EQ(properties.asked, "Ink");
    EXPECT_EQ(Shown(), "-");

    // The date is today; only the coloration's name and comments are written back.
    Pascal date("Date");
    // The date is read before the fill and again after it, so a test that runs across midnight
    // accepts either day. Both sources are null, as the date needs neither.
    const std::string before = today();
    ASSERT_EQ(ULayoutItemFillerSTD::FillLayoutItem(&field, date, nullptr, nullptr), 0);
    const std::string shown = Shown();
    EXPECT_TRUE(shown == before || shown == today()) << shown;
    Pascal name("ColorationName"), note("Comments"), autumn("Autumn");
    // The field still holds the date, so it gets a new text before the writes. Writing "Date" is
    // accepted with 0.
    field.SetFieldAsString(autumn);
    EXPECT_EQ(ULayoutItemFillerSTD::FillDataItem(&field, name, c.get()), 0);
    EXPECT_EQ(ULayoutItemFillerSTD::FillDataItem(&field, note, c.get()), 0);
    EXPECT_EQ(ULayoutItemFillerSTD::FillDataItem(&field, date, c.get()), 0);
    unsigned char stored[256];
    c->GetName(stored);
    EXPECT_EQ(text(stored), "Autumn");
    c->GetComments(stored);
    EXPECT_EQ(text(stored), "Autumn");
}

TEST_F(DocumentFields, SystemFields)
{
    // Three different names make a mix-up between the profiles visible. They have to be set before
    // the fills that read them.
    char rgb[] = "System RGB", cmyk[] = "System CMYK", lab[] = "System Lab";
    CStPrefColorSettings::SetRGBWorkingProfile(rgb);
    CStPrefColorSettings::SetCMYKWorkingProfile(cmyk);
    CStPrefColorSettings::SetLabWorkingProfile(lab);
    struct Case { const char* key; const char* shown; };
    const Case cases[] = {
        {"RGBProfile", "System RGB"}, {"CMYKProfile", "System CMYK"},
        {"LabProfile", "System Lab"}, {"GrayProfile", "-"}, {"rgbprofile", "-"},
    };
    for (const Case& k : cases) {
        Reset();
        Pascal key(k.key);
        EXPECT_EQ(ULayoutItemFillerSYS::FillLayoutItem(&field, key), 0);
        EXPECT_EQ(Shown(), k.shown) << k.key;
    }
    Reset();
    Pascal date("Date");
    // The same guard against midnight as for the standard date.
    const std::string before = today();
    ASSERT_EQ(ULayoutItemFillerSYS::FillLayoutItem(&field, date), 0);
    EXPECT_TRUE(Shown() == before || Shown() == today()) << Shown();

    // The time is now: hours, minutes and seconds within a minute of the clock.
    Reset();
    Pascal time("Time");
    // The two clock readings enclose the fill, so the time shown has to lie between them, both
    // ends included.
    const NDateTime start;
    ASSERT_EQ(ULayoutItemFillerSYS::FillLayoutItem(&field, time), 0);
    const NDateTime end;
    unsigned h = 0, m = 0, s = 0;
    // All three numbers must be read; the assertion stops the test before incomplete values are
    // used.
    ASSERT_EQ(std::sscanf(Shown().c_str(), "%u:%u:%u", &h, &m, &s), 3) << Shown();
    // Times are compared as seconds since midnight: 1:02:03 becomes 3600 + 120 + 3 = 3723. If the
    // start is 23:59:59, or 86399, and the end is 0:00:00, or 0, the end is smaller and the range
    // check is waived.
    const int shownSeconds = int(h) * 3600 + int(m) * 60 + int(s);
    const int startSeconds = start.Hour() * 3600 + start.Minute() * 60 + start.Second();
    const int endSeconds = end.Hour() * 3600 + end.Minute() * 60 + end.Second();
    // Across midnight the clock wraps.
    EXPECT_TRUE((shownSeconds >= startSeconds && shownSeconds <= endSeconds)
                || endSeconds < startSeconds) << Shown();
}
