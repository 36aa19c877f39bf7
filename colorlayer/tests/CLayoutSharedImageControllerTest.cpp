// CLayoutSharedImageControllerTest.cpp (qorOlderLayer tests)
// The shared image of a swatch: path forms, the base folder, scale and rate type, copies, and
// pictures drawn from files in a temporary folder.

#include "CLayoutSharedImageController.h"

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFilterColorItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"
#include "SwatchTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The path getters put this UTF-8 byte order mark before what they return, even before an empty
// path, so an expected path is written as kBOM plus the plain text.
const std::string kBOM = "\xEF\xBB\xBF";

// Gives each test a temporary folder with one small picture, a reader that records the paths it is
// asked for, and a data controller. The reader is never handed to a controller, yet its list of
// paths fills as controllers draw, which lets a test tell a file read from a drawing that needed
// none.
class SharedImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Opaque red, 3 wide and 2 high: 6 pixels at scale 1. The sides differ so that swapped
        // axes would show in the measured size.
        FilePictureReader::Write(folder.path + "/pic", 255, 0, 0, 3, 2);
    }

    std::string FilePath(CLayoutSharedImageController& c)
    {
        std::string out;
        c.GetSharedImageFilePath(&out);
        return out;
    }

    std::string RelPath(CLayoutSharedImageController& c)
    {
        std::string out;
        c.GetSharedImageRelPath(&out);
        return out;
    }

    // The size of the red area drawn from (0, 0), and the pixels drawn in all.
    struct Drawn
    {
        long width, height, inked;
    };
    // Each call draws on a new sheet, so pixels of an earlier drawing are not counted. The red run
    // is followed along the top row and the left column up to the first other colour or the
    // sheet's edge at 40. For the unscaled picture this gives width 3, height 2 and inked 6; inked
    // equal to width times height shows that nothing was drawn elsewhere.
    Drawn Draw(CLayoutSharedImageController& c, double zoom = 1.0)
    {
        Sheet sheet(40, 40);
        // Lies away from the origin: the tests find the picture at (0, 0), so this rectangle does
        // not place it.
        qorTypes::Rect unused{30, 30, 35, 35};
        c.DrawSharedImage(sheet.drawer, &unused, zoom);
        Drawn d{0, 0, sheet.Inked()};
        while (d.width < 40 && sheet.At(d.width, 0) == Opaque(255, 0, 0))
            ++d.width;
        while (d.height < 40 && sheet.At(0, d.height) == Opaque(255, 0, 0))
            ++d.height;
        return d;
    }

    LayoutTempFolder folder;
    FilePictureReader reader;
    CNewDataController mc;
};

} // namespace

TEST_F(SharedImage, NewControllerHasTheResetValues)
{
    std::string base = folder.path;
    CLayoutSharedImageController c(&mc, &base);
    EXPECT_EQ(FilePath(c), kBOM);
    // The folder is taken after the reset.
    EXPECT_EQ(RelPath(c), kBOM + folder.path);
    EXPECT_EQ(c.GetSharedImageRateType(), 3);
    c.SetSharedImageRateType(7);
    EXPECT_EQ(c.GetSharedImageRateType(), 7);
    CLayoutSharedImageController bare(&mc, nullptr);
    EXPECT_EQ(RelPath(bare), kBOM);
}

TEST_F(SharedImage, PathsTakeTheNativeFormAndSeparatorPathsJoinTheFolder)
{
    struct Case
    {
        std::string folder, path, expected;
    };
    // Colons become slashes. A path that begins with a separator is joined to the folder with one
    // slash between them, even if the folder ends in one, and marks on the inputs do not end up
    // inside the result. Other relative paths leave the folder out.
    const Case cases[] = {
        {"", "a:b.png", "a/b.png"},
        {"", "disk:images:b.png", "disk/images/b.png"},
        {"/base", "/img.png", "/base/img.png"},
        {kBOM + "/base/", kBOM + "/sub/img.png", "/base/sub/img.png"},
        {"", "/img.png", "/img.png"},
        {"/base", "rel/x.png", "rel/x.png"},
        {"/base", "", ""},
        {"", "caf\x8E.png", "caf\xC3\xA9.png"},      // Mac OS Roman without a mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.path);
        // A new controller for each row keeps the folder of one row from reaching the next.
        CLayoutSharedImageController controller(&mc, nullptr);
        controller.SetSharedImageRelPath(c.folder);
        EXPECT_EQ(controller.SetSharedImageFilePath(c.path), 0);
        EXPECT_EQ(FilePath(controller), kBOM + c.expected);
    }
}

TEST_F(SharedImage, DrawsThePictureFromItsFile)
{
    std::string base = folder.path;
    CLayoutSharedImageController c(&mc, &base);
    // An empty path draws nothing and reads nothing.
    c.SetSharedImageFilePath("");
    EXPECT_EQ(Draw(c).inked, 0);
    EXPECT_TRUE(reader.paths.empty());

    // A relative path starts in the construction folder.
    c.SetSharedImageFilePath("pic");
    Drawn d = Draw(c);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.inked, 6);
    // One drawing of a newly set path makes one read, with the full path already built.
    ASSERT_EQ(reader.paths.size(), 1u);
    EXPECT_EQ(reader.paths[0], folder.path + "/pic");

    // A separator path joins the folder set later.
    c.SetSharedImageRelPath(folder.path);
    c.SetSharedImageFilePath(":pic");
    EXPECT_EQ(FilePath(c), kBOM + folder.path + "/pic");
    EXPECT_EQ(Draw(c).inked, 6);
    c.SetSharedImageFilePath("/pic");
    EXPECT_EQ(Draw(c).inked, 6);

    // A file the reader cannot use draws nothing.
    c.SetSharedImageFilePath("missing");
    EXPECT_EQ(Draw(c).inked, 0);
}

TEST_F(SharedImage, ScaleMultipliesAndResetRestores)
{
    std::string base = folder.path;
    CLayoutSharedImageController c(&mc, &base);
    c.SetSharedImageFilePath("pic");
    c.ScaleSharedImage(2.0);
    c.ScaleSharedImage(2.0);
    const Drawn first = Draw(c);
    // Two doublings make 4, so 3 by 2 becomes 12 by 8, which is 96 pixels.
    EXPECT_EQ(first.width, 12);
    EXPECT_EQ(first.height, 8);
    EXPECT_EQ(first.inked, 96);
    // Drawing again does not scale again; the zoom multiplies.
    const Drawn again = Draw(c);
    EXPECT_EQ(again.width, 12);
    // Scale 4 times zoom 0.5 is 2, and 3 * 2 = 6.
    EXPECT_EQ(Draw(c, 0.5).width, 6);

    c.SetSharedImageRateType(1);
    c.ResetSharedImage();
    EXPECT_EQ(c.GetSharedImageRateType(), 3);
    EXPECT_EQ(FilePath(c), kBOM);
    EXPECT_EQ(RelPath(c), kBOM);
    // The reset clears the folder that was set but not the construction folder, since the bare
    // name is still found. Width 3 shows the scale is back at 1.
    c.SetSharedImageFilePath("pic");
    EXPECT_EQ(Draw(c).width, 3);

    // Emptying the path empties the folder too.
    c.SetSharedImageRelPath("/somewhere");
    c.ResetSharedImageFilePath();
    EXPECT_EQ(FilePath(c), kBOM);
    EXPECT_EQ(RelPath(c), kBOM);
}

TEST_F(SharedImage, CopyTakesTheSettingsButNotThePicture)
{
    std::string base = folder.path;
    CLayoutSharedImageController source(&mc, &base);
    source.SetSharedImageFilePath("pic");
    source.SetSharedImageRelPath("/rel");
    source.ScaleSharedImage(3.0);
    source.SetSharedImageRateType(2);
    // The source has drawn before it is copied, so a picture shared by the assignment would show
    // below as a missing read.
    EXPECT_EQ(Draw(source).width, 9);

    // Built without a folder: it can find "pic" only if the assignment brings the source's
    // construction folder along.
    CLayoutSharedImageController copy(&mc, nullptr);
    copy = source;
    EXPECT_EQ(FilePath(copy), FilePath(source));
    EXPECT_EQ(RelPath(copy), kBOM + "/rel");
    EXPECT_EQ(copy.GetSharedImageRateType(), 2);
    // The copy reads the file itself, from the source's folder, at the same scale.
    reader.paths.clear();
    const Drawn d = Draw(copy);
    EXPECT_EQ(d.width, 9);
    EXPECT_EQ(d.height, 6);
    EXPECT_EQ(reader.paths.size(), 1u);

    // Assigning a controller to itself must leave its path and its picture usable.
    copy = copy;
    EXPECT_EQ(FilePath(copy), FilePath(source));
    EXPECT_EQ(Draw(copy).width, 9);
}

TEST_F(SharedImage, LayoutFileSwatchShowsAPictureFromTheFilesFolder)
{
    const std::string path = folder.path + "/sheet.lay";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // SetPath reads it.
    std::ofstream(path) << "<BODY <FILTERCOLOR PATH=\"pic\" TOP=\"0\" LEFT=\"0\" WIDTH=\"9\" "
                           "HEIGHT=\"9\"> <GRADIENT TOP=\"0\" LEFT=\"9\">>";
    CLayout layout(&mc, nullptr);
    ASSERT_EQ(layout.SetPath(path, 1), 0);
    ASSERT_EQ(layout.GetBody()->CountItems(), 2);
    CLayoutElement* swatch = layout.GetBody()->GetItem(0);
    ASSERT_EQ(swatch->GetClassID(), 0x4C494320u);
    EXPECT_EQ(layout.GetBody()->GetItem(1)->GetClassID(), 0x4C494720u);
    EXPECT_EQ(static_cast<CLayoutFilterColorItem*>(swatch)->GetModeUse(), 1);

    Sheet sheet(20, 20);
    swatch->DrawSelf(sheet.drawer, 1);
    // Column 2, row 1 is the last pixel of the 3 by 2 picture. With 6 pixels inked in all, the
    // picture is not stretched to the 9 by 9 swatch.
    EXPECT_EQ(sheet.At(2, 1), Opaque(255, 0, 0));
    EXPECT_EQ(sheet.Inked(), 6);
    ASSERT_FALSE(reader.paths.empty());
    EXPECT_EQ(reader.paths.back(), folder.path + "/pic");
}
