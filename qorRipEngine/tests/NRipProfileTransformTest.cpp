// NRipProfileTransformTest.cpp (qorRipEngine tests)

#include "NRipProfileTransform.h"

#include "TransformTestSupport.h"

#include <lcms2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

// A profile of Little CMS's XYZ space in a file of the test's own.
std::string xyzProfileFile()
{
    // The process id in the name keeps test processes that run at the same time from writing to
    // each other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ct2-xyz-" + std::to_string(getpid()) + ".icc"))
            .string();
    // The handle is only needed until the save and is closed here. The file stays on disk, and
    // removing it is up to the caller.
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsSaveProfileToFile(xyz, path.c_str());
    cmsCloseProfile(xyz);
    return path;
}

// Makes a 6 x 5 image of three bands that differ by a constant: the ramp, the ramp + 40 and the
// ramp + 90. The sums have to come back to 8 bits before the image is tagged as sRGB, because the
// transform's input is read according to that tag.
QorVImage profileSrgbImage()
{
    const QorVImage ramp = rampImage(6, 5);
    return ramp.bandjoin(ramp.lin(1, 40)).bandjoin(ramp.lin(1, 90)).clip2fmt(VIPS_FORMAT_UCHAR)
        .copy_set(VIPS_INTERPRETATION_sRGB, 1, 1, 0, 0);
}

} // namespace

class NRipProfileTransformTest : public TransformTest
{
};

TEST_F(NRipProfileTransformTest, NamedSpacesNeedNoProfileFile)
{
    struct Case { const char* space; int type; int bands; VipsCoding coding; };
    const Case cases[] = {
        {"lab", VIPS_INTERPRETATION_LAB, 4, VIPS_CODING_LABQ},
        {"Cmyk", VIPS_INTERPRETATION_CMYK, 4, VIPS_CODING_NONE},
        {"GRAY", VIPS_INTERPRETATION_B_W, 1, VIPS_CODING_NONE},
        {"rgb", VIPS_INTERPRETATION_RGB, 3, VIPS_CODING_NONE},
    };
    // The file named in each element does not exist, so a Link that succeeds shows that the Space
    // name alone chose the result. The mixed case of the names shows that matching ignores case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        std::unique_ptr<NRipProfileTransform> t(loadedTransform<NRipProfileTransform>(
            std::string("<Profile Filename=\"/no/such.icc\" Space=\"") + c.space + "\"/>"));
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(profileSrgbImage(), out), 0);
        EXPECT_EQ(out.Type(), c.type);
        EXPECT_EQ(out.Bands(), c.bands);
        // The band count alone can't tell packed Lab from CMYK, since both have 4 bands. The
        // coding separates them.
        EXPECT_EQ(out.image()->Coding, c.coding);
        EXPECT_EQ(out.Xsize(), 6);
        EXPECT_EQ(out.Ysize(), 5);
    }
}

TEST_F(NRipProfileTransformTest, ProfilesGiveTheirSpace)
{
    // An alias loads as the colour-management module reads it.
    std::unique_ptr<NRipProfileTransform> t(
        loadedTransform<NRipProfileTransform>("<Profile Filename=\"@EuroscaleCoated\"/>"));
    ASSERT_TRUE(t);
    QorVImage out;
    ASSERT_EQ(t->Link(profileSrgbImage(), out), 0);
    EXPECT_EQ(out.Type(), VIPS_INTERPRETATION_CMYK);
    EXPECT_EQ(out.Bands(), 4);
    EXPECT_EQ(out.Xsize(), 6);

    // A LabQ input is unpacked first; the 8-bit Lab result is packed again.
    std::unique_ptr<NRipProfileTransform> lab(
        loadedTransform<NRipProfileTransform>("<Profile Space=\"LAB\"/>"));
    ASSERT_TRUE(lab);
    QorVImage labq;
    ASSERT_EQ(lab->Link(profileSrgbImage(), labq), 0);
    // This result is the input of the next Link, so the test stops here if it isn't packed;
    // otherwise the unpacking step would not be exercised.
    ASSERT_EQ(labq.image()->Coding, VIPS_CODING_LABQ);
    ASSERT_EQ(lab->Link(labq, out), 0);
    EXPECT_EQ(out.image()->Coding, VIPS_CODING_LABQ);
    EXPECT_EQ(out.Xsize(), 6);
}

TEST_F(NRipProfileTransformTest, UnknownSpacesAndMissingProfilesAreReported)
{
    const std::string xyz = xyzProfileFile();
    struct Case { std::string element; std::string report; };
    // Reports are compared whole, including the double space in the first one, so a change of
    // wording in the transform has to be made here too.
    const Case cases[] = {
        {"<Profile/>",
         "Profile transformation error: Profile transform error. Can't open  profile"},
        {"<Profile Filename=\"" + xyz + "\"/>",
         "Profile transformation error: Profile transform error. Space not supported"},
        {"<Profile Space=\"XYZ\"/>",
         "Profile transformation error: Profile transform error. Space not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NRipProfileTransform> t(loadedTransform<NRipProfileTransform>(c.element));
        ASSERT_TRUE(t);
        QorVImage out;
        // The failure leaves Link as a thrown int, not as a return value, and the report has
        // already reached the handler when the exception is caught.
        EXPECT_THROW(t->Link(profileSrgbImage(), out), int);
        EXPECT_EQ(handler.reports, std::vector<std::string>{c.report});
        // The comparison above is against a vector of exactly one report, so what this case
        // reported has to go before the next one runs.
        handler.reports.clear();
    }
    std::filesystem::remove(xyz);
}
