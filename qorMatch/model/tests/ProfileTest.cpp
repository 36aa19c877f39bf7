// ProfileTest.cpp (qormatch_model tests)

#include "Profile.h"

#include "DeltaColor.h"
#include "qorCMM.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <cmath>
#include <cstdlib>

namespace {

// Changes process environment variables for as long as the object lives. The destructor puts the
// old values back, so one test's paths don't reach the next test in the same process.
class ScopedEnvironment
{
public:
    void set(const char* name, const std::string& value)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes. A nullopt means the variable
        // was unset, which is kept apart from a variable that was set to an empty text.
        const char* old = std::getenv(name);
        mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // Undoing runs from the newest entry to the oldest. If a name was set twice, its second
        // entry holds the first test value, and only the oldest entry holds what the process
        // started with, so that one has to be written last.
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it)
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// Gives a test its own profile folder under the temporary folder, so that what the listing finds
// depends on the profiles the test installs and not on those of the machine.
class ProfileTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        // The user's data path leads to the folder that install() writes to. The system-wide
        // search path leads to a name that this set-up does not create, which keeps installed
        // system profiles out of the counts.
        environment.set("HOME", folder.string());
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        environment.set("XDG_DATA_DIRS", (folder / "nothing").string());
        std::filesystem::create_directories(folder / "data" / "icc");
    }

    // An sRGB profile saved into the user's profile folder with the class and space given.
    std::string install(const std::string& name, cmsProfileClassSignature kind,
                        bool described = true, cmsColorSpaceSignature space = cmsSigRgbData)
    {
        // The start is a complete sRGB profile, and the next two calls change header fields only.
        // A file labelled CMYK or link therefore still carries sRGB's tags: it is good for testing
        // how a listing filters, not for converting colours.
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsSetDeviceClass(p, kind);
        cmsSetColorSpace(p, space);
        // In Little CMS, writing a null pointer to a tag deletes it. This makes a profile that
        // opens normally but has no description.
        if (!described)
            cmsWriteTag(p, cmsSigProfileDescriptionTag, nullptr);
        const std::string path = (folder / "data" / "icc" / name).string();
        cmsSaveProfileToFile(p, path.c_str());
        cmsCloseProfile(p);
        return path;
    }

    // As a member of the derived fixture it is destroyed before the FilesTest part, so the
    // variables are restored while the base's members still exist.
    ScopedEnvironment environment;
};

// Plain Euclidean distance in Lab units. Components are stored as fractions, so differences are
// scaled back by 100 for L and 255 for a and b; the offset of 128 cancels out. Between lab(50, 0,
// 0) and lab(50, 3, 4) the differences become 0, 3 and 4, and the result is 5.
double deltaE(const Color& a, const Color& b)
{
    double d = 0;
    const double scale[3] = {100, 255, 255};
    for (int i = 0; i < 3; ++i)
        d += std::pow((a.component(i) - b.component(i)) * scale[i], 2);
    return std::sqrt(d);
}

// Packs Lab numbers into the 0 to 1 range that Color holds: lab(50, -10, 20) gives 0.5, 118/255
// and 148/255. The scales in deltaE undo exactly this packing, so the two must change together.
Color lab(double L, double a, double b)
{
    return Color(Color::Space::GenericLab, L / 100, (a + 128) / 255, (b + 128) / 255, 1);
}

} // namespace

TEST_F(ProfileTest, FolderListingKeepsDescribedDisplayAndOutputProfiles)
{
    const std::string display = install("a-display.icc", cmsSigDisplayClass);
    const std::string output = install("b-output.icc", cmsSigOutputClass);
    install("c-undescribed.icc", cmsSigOutputClass, false);
    install("d-input.icc", cmsSigInputClass);
    install("e-abstract.icc", cmsSigAbstractClass);
    install("f-link.icc", cmsSigLinkClass);
    install("g-cmyk.icc", cmsSigOutputClass, true, cmsSigCmykData);
    std::ofstream(folder / "data" / "icc" / "h-not-a-profile.icc") << "text";

    // Seven of the eight files open as profiles and the text file drops out. The undescribed,
    // input, abstract and link profiles still count here; they are dropped by the listing for a
    // colour space.
    EXPECT_EQ(Profile::arrayOfAllProfiles().size(), 7u);
    const std::vector<ProfileRef> rgb = Profile::arrayOfAllProfilesWithSpace(fourCharCode("RGB "));
    // Of the six RGB files, c has no description and d, e and f have classes other than display
    // and output, which leaves a and b. The checks by index below also need a to come before b.
    ASSERT_EQ(rgb.size(), 2u);
    EXPECT_EQ(rgb[0]->path(), display);
    EXPECT_EQ(rgb[1]->path(), output);
    EXPECT_EQ(rgb[0]->classType(), fourCharCode("mntr"));
    EXPECT_EQ(rgb[1]->classType(), fourCharCode("prtr"));
    EXPECT_EQ(rgb[0]->description(), std::string("sRGB built-in"));
    EXPECT_EQ(Profile::arrayOfAllProfilesWithSpace(fourCharCode("CMYK")).size(), 1u);
}

TEST_F(ProfileTest, PathsOpeningAndEquality)
{
    const std::string path = install("p.icc", cmsSigDisplayClass);
    // No path at all is not an error: it gives an object without path or handle. A path that can't
    // be opened gives a null reference instead, as the bad and missing files show further down.
    ProfileRef empty = Profile::profileWithPath(std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->path());
    EXPECT_EQ(empty->ref(), nullptr);

    ProfileRef first = Profile::profileWithPath(path);
    ProfileRef second = Profile::profileWithPath(path);
    ASSERT_TRUE(first && second);
    // Opening one path twice gives two objects, so comparing references tells nothing about the
    // profiles. Callers need isEqual for that.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqual(*second));
    EXPECT_FALSE(first->isEqual(*empty));
    EXPECT_EQ(first->spaceType(), fourCharCode("RGB "));
    EXPECT_EQ(first->colorspace()->model, 0);

    write("bad.icc", "not a profile");
    EXPECT_FALSE(Profile::profileWithPath(file("bad.icc")));
    EXPECT_FALSE(Profile::profileWithPath(file("missing.icc")));

    // The default profiles come from the user defaults.
    defaults.setObject("DefaultRGBProfile", path);
    ASSERT_TRUE(Profile::profileDefaultRGB());
    EXPECT_EQ(Profile::profileDefaultRGB()->path(), path);
}

TEST_F(ProfileTest, BuiltInProfiles)
{
    const std::vector<uint8_t>& bytes = Profile::linearRGBProfileBytes();
    // The bytes are parsed by Little CMS directly and not through Profile, so an error in the
    // built-in data can't be hidden by the class that supplies it.
    cmsHPROFILE linear = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(linear), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(linear), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(linear), cmsSigXYZData);
    EXPECT_NEAR(cmsGetProfileVersion(linear), 2.2, 1e-9);
    EXPECT_EQ(cmsGetTagCount(linear), 10);
    // Pointers from cmsReadTag belong to the open profile. The checks on red and trc must
    // therefore stay above cmsCloseProfile.
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(linear, cmsSigRedColorantTag));
    ASSERT_NE(red, nullptr);
    // ICC stores XYZ numbers as signed fixed point with 16 fractional bits, so 1/65536 is one
    // storage step and the tightest tolerance that still allows for rounding.
    EXPECT_NEAR(red->X, 0.4543, 1.0 / 65536);
    EXPECT_NEAR(red->Y, 0.2426, 1.0 / 65536);
    EXPECT_NEAR(red->Z, 0.0148, 1.0 / 65536);
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(linear, cmsSigGreenTRCTag));
    ASSERT_NE(trc, nullptr);
    EXPECT_TRUE(cmsIsToneCurveLinear(trc));
    char description[64] = {};
    cmsGetProfileInfoASCII(linear, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "Linear RGB Profile");
    // These two are read by offset in the ICC header: the preferred colour module starts at byte 4
    // and the primary platform at byte 40. The letters differ in case, and signatures are
    // case-sensitive.
    EXPECT_EQ(bytes[4], 'a');
    EXPECT_EQ(bytes[40], 'A');
    cmsCloseProfile(linear);

    ProfileRef linearProfile = Profile::profileWithLinearRGB();
    ASSERT_TRUE(linearProfile);
    EXPECT_EQ(linearProfile->description(), std::string("Linear RGB Profile"));
    EXPECT_FALSE(linearProfile->path());

    // Generic CMYK is the colour module's standard CMYK profile.
    ProfileRef cmyk = Profile::profileWithGenericCMYK();
    ASSERT_TRUE(cmyk);
    qorCMMProfile standard = qorCMM_LoadStandardProfile(7);
    int64_t size = 0;
    const uint8_t* data = nullptr;
    // The size and the data pointer come from two separate queries, and the last argument is the
    // size of the receiving variable, not of the profile. The bytes are compared while the profile
    // is still open.
    qorCMM_GetProfileInformation(standard, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(standard, 3, &data, sizeof data);
    EXPECT_EQ(*cmyk->location().buffer, std::vector<uint8_t>(data, data + size));
    qorCMM_CloseProfile(&standard);
    for (ProfileRef p : {Profile::profileWithGenericRGB(), Profile::profileWithGenericLab()}) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p->classType(), fourCharCode("mntr"));
    }
}

TEST_F(ProfileTest, SingleColoursAndCubes)
{
    ProfileRef srgb = Profile::profileWithGenericRGB();
    ASSERT_TRUE(srgb);
    const Color grey = srgb->labToRGB(lab(50, 0, 0));
    EXPECT_NEAR(grey.component(0), grey.component(1), 1.0 / 255);
    EXPECT_NEAR(grey.component(2), grey.component(1), 1.0 / 255);
    // L 50 is a luminance of about 0.184, which the sRGB curve turns into about 0.466, or 119 of
    // 255.
    EXPECT_NEAR(grey.component(1), 119.0 / 255, 3.0 / 255);

    struct Case { double L, a, b; };
    const Case cases[] = {{50, 0, 0}, {70, 20, 30}, {45, -10, -20}, {85, -10, 60}, {30, 40, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.L << " " << c.a << " " << c.b);
        const Color rgb = srgb->labToRGB(lab(c.L, c.a, c.b));
        // The colour goes to RGB and back. A colour outside sRGB would be clipped on the way and
        // could not return within 0.5, so new cases should stay inside the gamut.
        EXPECT_LT(deltaE(srgb->RGBToLab(rgb), lab(c.L, c.a, c.b)), 0.5);
        EXPECT_EQ(srgb->RGBToLab(rgb).space(), Color::Space::GenericLab);
    }

    const std::optional<std::vector<float>> cube = srgb->dataForCISoftproofTextureWithGridSize(32);
    ASSERT_TRUE(cube);
    // 32 x 32 x 32 grid points with four floats of four bytes each make 524288 bytes.
    EXPECT_EQ(cube->size() * sizeof(float), 524288u);
    EXPECT_FALSE(srgb->dataForCIWorkingTextureWithGridSize(100000));
    // sRGB proofed for sRGB leaves colours nearly as they are.
    const size_t last = cube->size() - 4;
    EXPECT_NEAR((*cube)[last], 1.0f, 0.02f);
    EXPECT_FLOAT_EQ((*cube)[last + 3], 1.0f);

    // A CMYK profile's worlds take four channels: no cube is filled from them.
    ProfileRef cmyk = Profile::profileWithGenericCMYK();
    const std::optional<std::vector<float>> none = cmyk->dataForCISoftproofTextureWithGridSize(4);
    ASSERT_TRUE(none);
    // The cube exists but was never written to. A filled one would hold alpha values of 1, so a
    // maximum of 0 rules out even a partly filled cube.
    EXPECT_EQ(*std::max_element(none->begin(), none->end()), 0.0f);
}

TEST_F(ProfileTest, BitmapsAndImages)
{
    ProfileRef srgb = Profile::profileWithGenericRGB();
    RGBAImage bitmap(2, 1, 3);
    const uint8_t values[] = {200, 30, 40, 128, 128, 128};
    std::copy(std::begin(values), std::end(values), bitmap.pixels.begin());
    srgb->proofedBitMap(bitmap);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(bitmap.pixels[i], values[i], 3) << i;

    // Bitmaps with alpha are not matched.
    RGBAImage withAlpha(1, 1, 4);
    withAlpha.pixels = {10, 20, 30, 255};
    srgb->proofedBitMap(withAlpha);
    EXPECT_EQ(withAlpha.pixels, (std::vector<uint8_t>{10, 20, 30, 255}));
    EXPECT_TRUE(logger.contains("CWMatchBitmap -2"));
    logger.lines.clear();

    // An identity cube gives the image back; alpha is kept.
    const int n = 5;
    std::vector<float> identity;
    // Red runs fastest and blue slowest, the order that applyColorCube needs. Grid point r=1, g=2,
    // b=3 starts at float (3 * 25 + 2 * 5 + 1) * 4 = 344. With five points per axis the steps are
    // quarters.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                identity.insert(identity.end(), {r / 4.0f, g / 4.0f, b / 4.0f, 1.0f});
    RGBAImage image(2, 2, 4);
    // Sixteen bytes in steps of 17 run from 0 to 255. The alpha bytes become 51, 119, 187 and 255,
    // so an alpha replaced by the cube's constant 1 would show up.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(i * 17);
    const RGBAImage same = Profile::applyColorCube(image, identity, n);
    EXPECT_EQ(same.pixels, image.pixels);

    const Color proofed = srgb->proofedColorOld(Color(Color::Space::sRGB, 0.5, 0.5, 0.5, 1));
    EXPECT_NEAR(proofed.component(0), 0.5, 0.02);
    EXPECT_DOUBLE_EQ(proofed.alpha(), 1.0);

    EXPECT_EQ(CGImageCreateCopyWithDefaultSpace(nullptr), nullptr);
    auto device = std::make_shared<const RGBAImage>(image);
    // A given image comes back as the same shared object, not as an equal copy.
    EXPECT_EQ(CGImageCreateCopyWithDefaultSpace(device), device);
    ASSERT_TRUE(CGColorSpaceGetMainDisplay());
    EXPECT_EQ(CGColorSpaceGetMainDisplay()->model, 0);
}

TEST_F(ProfileTest, ColourRecordThroughAProfile)
{
    ProfileRef srgb = Profile::profileWithPath(install("s.icc", cmsSigDisplayClass));
    ASSERT_TRUE(srgb);
    const DeltaColorRef color = labReference("Teal", 60, -20, -10);
    // The same record is converted in two ways. The colour lies well inside sRGB, so both ways
    // should nearly agree, and proofing should return it within half a Lab unit.
    const Color relative = color->colorWithProfileRelative(*srgb);
    const Color absolute = color->colorWithProfile(*srgb);
    EXPECT_EQ(absolute.space(), Color::Space::Output);
    ASSERT_TRUE(absolute.colorSpace());
    EXPECT_NEAR(relative.component(1), absolute.component(1), 0.02);
    EXPECT_LT(deltaE(color->proofedColor(*srgb), lab(60, -20, -10)), 0.5);
    const Color proofed = color->referenceColorProofed(*srgb);
    EXPECT_NEAR(proofed.component(0), color->refColorAsRGB().component(0), 0.02);
}
