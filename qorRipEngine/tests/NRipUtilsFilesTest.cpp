// NRipUtilsFilesTest.cpp (qorRipEngine tests)
// Resource access by file, conversion, the colour-space tables and the generic profiles.

#include "NRipUtils.h"

#include "NFile.h"
#include "NRipUtilsTestSupport.h"
#include "NTimestamp.h"
#include "qorCMM.h"

#include <lcms2.h>
#include <vips/vips.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace
{

// The word struct is needed because the function stat hides the type of the same name. If the call
// fails, the test fails and the caller gets a zeroed record.
struct stat statOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// An unreadable profile gives a marker text instead of ending the test, so the comparison in the
// caller shows what went wrong.
std::string descriptionOf(const std::string& path)
{
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    if (!profile)
        return "(unreadable)";
    // Zeroed so that a profile without a description reads as an empty string. Longer descriptions
    // are cut to fit the 256 bytes.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return text;
}

// The name key of a conversion: file name, "+", modification time in 100 ns since 1582, options.
std::string checksumOf(const std::string& path, const std::string& options = "")
{
    // Works for a bare file name too: rfind then gives npos, and adding 1 wraps to 0, so the whole
    // text is kept.
    const std::string name = path.substr(path.rfind('/') + 1);
    // The time is read from the file itself, so the source must exist and stay unmodified between
    // this call and the conversion whose name is being predicted.
    const long long modified = NFile(path, 4).GetLastModified().UtcTime();
    const std::string key = name + "+" + std::to_string(modified) + options;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(key.data()),
                                        uInt(key.size())));
    // The checksum is written as a signed number, so values from 2147483648 upwards appear with a
    // minus sign: 4294967295 would give "-1". Printing it unsigned would predict a wrong name for
    // such files.
    return std::to_string(int32_t(crc));
}

} // namespace

class NRipUtilsFiles : public RipUtilsTest
{
};

// A plain TEST, since the tables need neither files nor reports. It has a suite name of its own
// because googletest does not let TEST and TEST_F share one.
TEST(NRipUtilsSpaces, TablesAnswerEveryCode)
{
    struct NameCase { const char* name; int space; };
    // Names are matched with their case: "RGB" gives 6 and "rgb" gives -1. The name "UNDEFINED" is
    // not a code either and gives the same -1 as an unknown or empty name.
    for (const NameCase& c : {NameCase{"rgb", -1}, NameCase{"RGB", 6}, NameCase{"UNDEFINED", -1},
                              NameCase{"sRGB", 10}, NameCase{"NCHA8", 17}, NameCase{"XYZ", 2},
                              NameCase{"MULTICHANNEL", 0}, NameCase{"", -1}})
        EXPECT_EQ(NRipUtils::_translateFromSpaceStr(NString(c.name)), c.space) << c.name;

    struct SpaceCase { int space; const char* name; int interpretation; int bands; };
    // The columns are code, name, libvips interpretation and band count. Codes 5 and 13 have no
    // name yet still have a band count, so the count cannot be used to tell whether a code is
    // known. MULTICHANNEL has 0 bands because its number is not fixed, and 18 and -1 lie just
    // outside the table.
    const SpaceCase spaces[] = {
        {0, "MULTICHANNEL", 0, 0}, {1, "GRAY", 1, 1},    {4, "CMYK", 15, 4},
        {5, "UNDEFINED", -1, 4},   {6, "RGB", 17, 3},    {10, "sRGB", 22, 3},
        {13, "UNDEFINED", -1, 1},  {16, "NCHA7", 0, 7},  {17, "NCHA8", 0, 8},
        {18, "UNDEFINED", -1, 0},  {-1, "UNDEFINED", -1, 0},
    };
    for (const SpaceCase& c : spaces) {
        SCOPED_TRACE(c.space);
        EXPECT_EQ(NRipUtils::_translateFromSpaceInt(c.space).Data(4), c.name);
        EXPECT_EQ(NRipUtils::_vipsSpaceFromSpaceInt(c.space), c.interpretation);
        EXPECT_EQ(NRipUtils::_bandsBySpaceInt(c.space), c.bands);
    }

    struct CmmCase { int interpretation; int space; };
    // This table is not the inverse of the one above. Code 0 maps to interpretation 0, but
    // interpretation 0 maps back to -1. Values outside the range, such as 27 and -5, also give -1.
    for (const CmmCase& c : {CmmCase{0, -1}, CmmCase{1, 1}, CmmCase{12, 11}, CmmCase{16, 2},
                             CmmCase{20, 10}, CmmCase{25, 0}, CmmCase{26, 1}, CmmCase{27, -1},
                             CmmCase{-5, -1}})
        EXPECT_EQ(NRipUtils::_cmmSpaceFromVipsSpaceInt(c.interpretation), c.space)
            << c.interpretation;
}

TEST_F(NRipUtilsFiles, ResourceOfAMissingOrEmptyFileIsAReportedFailure)
{
    const std::string missing = temp() + "missing.tif";
    void* buffer = nullptr;
    unsigned long size = 0;
    // The outputs start as null and 0, and the failure has to come from the file itself, before
    // any image is opened.
    EXPECT_EQ(NRipUtils::getImageResource(NPath(missing, 4), 6, 0, &buffer, &size), -1);
    expectReport(128, missing);
    EXPECT_EQ(NRipUtils::updateImageResource(NPath(missing, 4), 7, 0), -1);
    expectReport(128, missing);

    const std::string empty = temp() + "empty.tif";
    // Opening and closing the stream leaves a file of zero bytes. It has its own code and message,
    // so it must be recognised before a loader is tried; otherwise it would be reported like the
    // text file below, as an unsupported format.
    std::ofstream(empty).close();
    EXPECT_EQ(NRipUtils::getImageResource(NPath(empty, 4), 6, 0, &buffer, &size), -1);
    expectReport(131, "File " + empty + " is empty");

    const std::string text = temp() + "text.tif";
    // The temporary stream is destroyed at the end of this statement, which flushes the text
    // before the next line reads the file.
    std::ofstream(text) << "not an image";
    EXPECT_EQ(NRipUtils::getImageResource(NPath(text, 4), 6, 0, &buffer, &size), -1);
    expectReport(130, text);
}

TEST_F(NRipUtilsFiles, ResourceOfAFileFollowsTheBufferProtocol)
{
    const std::string file = writeFile(makeImage(16, 8, 3, VIPS_INTERPRETATION_sRGB), "a.tif");
    void* buffer = nullptr;
    unsigned long size = 0;
    // The buffer is null at this point. The call answers -1 and yet sets size, so a caller cannot
    // take a failed return to mean that the outputs were left alone.
    EXPECT_EQ(NRipUtils::getImageResource(NPath(file, 4), 6, 0, &buffer, &size), -1)
        << "the reader finds no repeat record";
    EXPECT_EQ(size, 520u);
    // Kind 8 is refused for the same readable file that just gave a size for kind 6.
    EXPECT_EQ(NRipUtils::getImageResource(NPath(file, 4), 8, 0, &buffer, &size), -1);
}

TEST_F(NRipUtilsFiles, UpdateThatChangesNothingLeavesTheFileAlone)
{
    const std::string file = writeFile(makeImage(16, 8, 3, VIPS_INTERPRETATION_sRGB), "b.tif");
    // The bytes alone would not reveal a rewrite with identical content, so the modification time
    // is kept as well and compared down to the nanosecond.
    const std::string before = readAll(file);
    const struct stat was = statOf(file);

    // Having nothing to change counts as success: the call answers 0, the same as after a real
    // update.
    EXPECT_EQ(NRipUtils::updateImageResource(NPath(file, 4), 7, 0), 0);
    EXPECT_EQ(NRipUtils::updateImageResource(NPath(file, 4), 6, 0), -1) << "only kind 7";
    const struct stat is = statOf(file);
    EXPECT_EQ(readAll(file), before);
    EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

TEST_F(NRipUtilsFiles, ChangedUpdateRewritesTheFileWithItsFormatsSaver)
{
    // The native format keeps metadata, so the double's payloads travel with the file.
    QorVImage image = makeImage(16, 8, 3, VIPS_INTERPRETATION_sRGB);
    // The block is attached before the file is written, so the update finds an old-style panel
    // block to convert when it opens the file.
    RsrcReaderDouble::put(image.image(), RsrcReaderDouble::kLegacyPanels, "ISPn");
    const std::string file = writeFile(image, "model.v");
    const std::string before = readAll(file);

    // The return value is 0 whether or not the file was rewritten, so the comparison of bytes is
    // what proves the change.
    EXPECT_EQ(NRipUtils::updateImageResource(NPath(file, 4), 7, 0), 0);
    EXPECT_NE(readAll(file), before);
    const QorVImage back(file.c_str(), "r");
    EXPECT_EQ(back.Xsize(), 16);
    std::string bytes;
    // The update replaces the block instead of adding a second one: the new block is present and
    // the old one is gone. That is also why the repeated call below has nothing left to convert.
    EXPECT_TRUE(RsrcReaderDouble::get(back.image(), RsrcReaderDouble::kVirtualVision, bytes));
    EXPECT_FALSE(RsrcReaderDouble::get(back.image(), RsrcReaderDouble::kLegacyPanels, bytes));
    EXPECT_EQ(NRipUtils::updateImageResource(NPath(file, 4), 7, 0), 0) << "now unchanged";
}

TEST_F(NRipUtilsFiles, ConversionsNeverReuseAName)
{
    const std::string photo = writeFile(makeImage(16, 8, 3, VIPS_INTERPRETATION_sRGB),
                                        "photo.tif");
    const std::string sum = checksumOf(photo);
    // The source does not change, so the three conversions compute the same checksum and would
    // collide. The plain name is used first, and the counter appears only once that name is taken,
    // starting at 0.
    const std::string expected[] = {
        temp() + "photo_" + sum + ".v",
        temp() + "photo_0_" + sum + ".v",
        temp() + "photo_1_" + sum + ".v",
    };
    // The order matters, because each round relies on the files the earlier rounds left behind.
    for (const std::string& name : expected) {
        const NPath made = NRipUtils::_convertTo(NPath(photo, 4), NString("vips"), NString(""),
                                                 NString(""));
        EXPECT_EQ(made.Data(4), name);
        const QorVImage back(name.c_str(), "r");
        EXPECT_EQ(back.Xsize(), 16);
        EXPECT_EQ(back.Ysize(), 8);
    }
    // The extension is part of the name that must be free, so the PNG gets the plain name although
    // three .v files with the same checksum exist.
    const NPath png = NRipUtils::_convertTo(NPath(photo, 4), NString("png"), NString(""),
                                            NString(""));
    EXPECT_EQ(png.Data(4), temp() + "photo_" + sum + ".png");
}

TEST_F(NRipUtilsFiles, ConversionRefusesFormatsItCannotWrite)
{
    const std::string photo = writeFile(makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB), "p.tif");
    // The result is an empty path, and the report names the format, not the source file.
    EXPECT_TRUE(NRipUtils::_convertTo(NPath(photo, 4), NString("bmp"), NString(""), NString(""))
                    .Empty());
    expectReport(130, "bmp");
}

TEST_F(NRipUtilsFiles, ConversionOpensSourcesByTheirUTF8Path)
{
    const std::string photo = writeFile(makeImage(6, 5, 3, VIPS_INTERPRETATION_sRGB),
                                        "café.tif");
    const NPath made = NRipUtils::_convertTo(NPath(photo, 4), NString("vips"), NString(""),
                                             NString(""));
    // The accented name appears in the result and also in the checksum key, so a conversion that
    // changed the bytes of the name would fail on both parts.
    EXPECT_EQ(made.Data(4), temp() + "café_" + checksumOf(photo) + ".v");
    const QorVImage back(made.Data(4).c_str(), "r");
    EXPECT_EQ(back.Xsize(), 6);
}

TEST_F(NRipUtilsFiles, GenericProfilesAreWrittenOnceIntoThePrivateFolder)
{
    // The folder carries the effective user id, so users who share a temporary directory get
    // separate folders.
    const std::string folder = temp() + "qorRipEngine-" + std::to_string(geteuid()) + "/";
    struct Case { NPath (*make)(); const char* file; const char* description; };
    // The function pointers let one loop call each builder twice. The file name and the
    // description differ for grey: "BW" on disk, "B&W" inside the profile.
    const Case cases[] = {
        {NRipUtils::_createGenericRGBProfile, "Generic RGB profile.icc", "Generic RGB profile"},
        {NRipUtils::_createGenericLabProfile, "Generic Lab profile.icc", "Generic Lab profile"},
        {NRipUtils::_createGenericBWProfile, "Generic BW profile.icc", "Generic B&W profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder + c.file;
        EXPECT_EQ(c.make().Data(4), path);
        EXPECT_EQ(descriptionOf(path), c.description);
        const struct stat first = statOf(path);
        EXPECT_EQ(c.make().Data(4), path);
        const struct stat second = statOf(path);
        // A second call must return the existing file. Replacing it with a new file would normally
        // change the inode, and rewriting it in place would change the modification time.
        EXPECT_EQ(second.st_ino, first.st_ino);
        EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    }
    // The mask drops the file type bits. Only the owner may read, write or enter the folder.
    EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u);

    // The grey profile converts: white stays white, black stays black.
    const std::string grey = folder + "Generic BW profile.icc";
    // Grey is converted to Lab, where lightness can be read directly. "@CIELAB" names a built-in
    // profile and not a file on disk.
    const void* profiles[2] = {qorCMM_LoadProfileFromFile(grey.c_str()),
                               qorCMM_LoadProfileFromFile("@CIELAB")};
    ASSERT_NE(profiles[0], nullptr);
    const int intents[1] = {1};
    qorCMMTransform transform = qorCMM_CreateProfileColorTrans(profiles, intents, 2, 0, 0,
                                                               nullptr);
    ASSERT_NE(transform, nullptr);
    // Two one-channel pixels, white and black. The output has three floats per pixel, so lab[0] is
    // the lightness of the first and lab[3] that of the second.
    const uint16_t in[2] = {65535, 0};
    float lab[6] = {};
    EXPECT_EQ(qorCMM_ConvertColors(transform, in, qorCMM_Gray16, lab, qorCMM_Lab32, 2, nullptr),
              0);
    EXPECT_NEAR(lab[0], 100.0, 0.5);
    EXPECT_NEAR(lab[3], 0.0, 0.5);
    qorCMM_CloseTransform(&transform, nullptr);
    // The transform is closed before the profiles it was made from. The array holds const pointers
    // for the call that builds the transform, and closing needs the address of a non-const handle.
    for (const void* p : profiles) {
        qorCMMProfile h = const_cast<void*>(p);
        qorCMM_CloseProfile(&h);
    }
}

TEST_F(NRipUtilsFiles, APrivateFolderThatIsNotOursIsRefused)
{
    // There is no trailing slash here: the path must name the link itself, and with a slash it
    // would be resolved to the target.
    const std::string folder = temp() + "qorRipEngine-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir((temp() + "elsewhere").c_str(), 0700), 0);
    // The target is a directory of the same user with mode 0700, so a check that follows the link
    // would accept it. The folder has to be judged by the link's own type.
    ASSERT_EQ(symlink((temp() + "elsewhere").c_str(), folder.c_str()), 0);
    EXPECT_TRUE(NRipUtils::_privateFolder().Empty());
    EXPECT_TRUE(NRipUtils::_createGenericRGBProfile().Empty());
    EXPECT_TRUE(NRipUtils::_getDefaultFontPath().Empty());
    // An empty result is not enough; nothing may have been written through the link either.
    EXPECT_NE(access((temp() + "elsewhere/Generic RGB profile.icc").c_str(), F_OK), 0);
    EXPECT_NE(access((temp() + "elsewhere/qreFont.ttf").c_str(), F_OK), 0);
    ASSERT_EQ(unlink(folder.c_str()), 0);

    // An ordinary file under the folder's name is refused as well and is not replaced.
    std::ofstream(folder) << "a file";
    EXPECT_TRUE(NRipUtils::_privateFolder().Empty());
    ASSERT_EQ(unlink(folder.c_str()), 0);

    // The skip leaves the test here, after the link and file checks have already run for every
    // user.
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root to make";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A real directory with the right mode, where only the owner differs. Root could write into it
    // regardless, so the refusal must come from comparing the owner and not from a failed write.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(NRipUtils::_privateFolder().Empty());
    EXPECT_TRUE(NRipUtils::_createGenericLabProfile().Empty());
    EXPECT_NE(access((folder + "/Generic Lab profile.icc").c_str(), F_OK), 0);
}
