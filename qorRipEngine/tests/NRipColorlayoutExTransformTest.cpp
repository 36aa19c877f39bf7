// NRipColorlayoutExTransformTest.cpp (qorRipEngine tests)
// The colour-layout transform: its refactor's look-ups and refusals, and the sheets the older
// layer draws for a coloration file and a layout file written by the test.

#include "NRipColorlayoutExTransform.h"

#include "LayoutKindsTestSupport.h"

#include "NRColorations.h"
#include "QorVTransform.h"
#include "qorCMM.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Fixtures and tests that run a Colorlayout element through its stages: attribute validation in
// SetData, look-ups in Refactor, then drawing in Link. SetUp writes the sources and starts a scene
// that maps numeric IDs to them; layout() adds a transform, leaves its refactor result in
// scene.refactored, and lastReport() reads and empties the error handler. The derived sheet
// fixture builds on the same scene and compares drawn sheets by size, format and pixels. A test
// has to look at scene.refactored before it adds another transform, because the next one
// overwrites it.
class NRipColorlayoutExTransformTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        scene.writeFile("colorations.xcm", layerColorations());
        scene.writeFile("lab.xcm", layerColorations("LAB"));
        scene.writeFile("grey.xcm", layerColorations("GRAY"));
        // The text stops inside the Coloration tag, so the source is declared and found, but its
        // loading fails.
        scene.writeFile("broken.xcm", "<Colorations Name=\"x\"><Coloration");
        scene.writeFile("sheet.lyt", kLayoutText);
        scene.writeFile("system.txt", "\n");
        scene.writeFile("idata.txt", "\n");
        // The buffer holds 16 * 8 * 3 = 384 samples, as typedImage is told 16 by 8 pixels in three
        // bands.
        scene.saveImage("design.v", typedImage(std::vector<uint8_t>(16 * 8 * 3, 128), 16, 8, 3,
                                               VIPS_INTERPRETATION_sRGB));
        // ID 9 is left out on purpose: the refusal table uses it as the identifier that no source
        // has.
        scene.start({{2, "colorations.xcm"}, {3, "broken.xcm"}, {4, "lab.xcm"}, {5, "sheet.lyt"},
                     {6, "design.v"}, {7, "system.txt"}, {8, "idata.txt"}, {10, "grey.xcm"},
                     {11, ""}});
        // Source 6 is the default design; the refusal table replaces it for each row.
        scene.design("6");
    }

    // The attributes go into the element verbatim, so a caller can leave one out, empty it or give
    // it a bad value. The caller owns the transform, also when its refactor failed.
    std::unique_ptr<NRipColorlayoutExTransform> layout(const std::string& attributes)
    {
        return scene.add<NRipColorlayoutExTransform>("<Colorlayout " + attributes + "/>");
    }

    // The last report, and the list emptied; empty when nothing was reported.
    std::string lastReport()
    {
        // The text is copied before the list is cleared, since clearing destroys the string that
        // back() refers to.
        const std::string last = handler.reports.empty() ? "" : handler.reports.back();
        handler.reports.clear();
        return last;
    }

    QorVImage input() const { return rampImage(4, 4); }

    LayoutScene scene;
};

TEST_F(NRipColorlayoutExTransformTest, RefactorResolvesEveryIdentifierOrSaysWhich)
{
    struct Case
    {
        const char* attributes;
        const char* sourceID;
        const char* report;     // empty: a silent -1
    };
    const std::string prefix = "ColorLayout transformation error: ";
    // A missing coloID and an empty one give different reports. ID 9 is tried in turn as
    // coloration, image data, layout, system and design, so each look-up is shown to refuse it by
    // itself.
    const Case cases[] = {
        {"lytID=\"5\" index=\"0\"", "6", "Coloration ID not valid"},
        {"coloID=\"\" lytID=\"5\" index=\"0\"", "6", "Empty coloration ID"},
        {"coloID=\"2\" index=\"0\"", "6", "Layout ID not valid"},
        {"coloID=\"9\" lytID=\"5\" index=\"0\"", "6", "Invalid ID 9"},
        {"coloID=\"2\" idatID=\"9\" lytID=\"5\" index=\"0\"", "6", "Invalid ID 9"},
        {"coloID=\"2\" lytID=\"9\" index=\"0\"", "6", "Invalid ID 9"},
        {"coloID=\"2\" lytID=\"5\" sysID=\"9\" index=\"0\"", "6", "Invalid ID 9"},
        {"coloID=\"2\" lytID=\"5\" index=\"0\"", "9", "Invalid ID 9"},
        {"coloID=\"3\" lytID=\"5\" index=\"0\"", "6", "Can't load colorations sourceID 3"},
        // A layout source is no coloration source, a coloration source no design: bare -1.
        {"coloID=\"5\" lytID=\"5\" index=\"0\"", "6", ""},
        {"coloID=\"2\" lytID=\"5\" index=\"0\"", "2", ""},
        // No coloration at the index.
        {"coloID=\"2\" lytID=\"5\" index=\"7\"", "6", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " over " + c.sourceID);
        // The design is set for each row, so the unknown ID 9 or the coloration 2 of one row does
        // not carry over to the next.
        scene.design(c.sourceID);
        auto t = layout(c.attributes);
        EXPECT_EQ(scene.refactored, -1);
        // A report is expected with the prefix, as in "ColorLayout transformation error: Invalid
        // ID 9"; an empty one stays empty, without prefix. Reading it also clears the list, so the
        // check after Link sees only what Link reported.
        EXPECT_EQ(lastReport(), *c.report ? prefix + c.report : std::string());
        // Nothing is drawn after a failed refactor.
        QorVImage out;
        EXPECT_EQ(t->Link(input(), out), 1);
        EXPECT_EQ(lastReport(), "");
    }
}

TEST_F(NRipColorlayoutExTransformTest, OnlyATransformOfAManagerUnderAnObjectIsRefactored)
{
    // The element is valid and SetData accepts it, which leaves the missing parent as the reason
    // for the failure.
    std::unique_ptr<NXML> xml(makeXML("<Colorlayout coloID=\"2\" lytID=\"5\" index=\"0\"/>"));
    NRipColorlayoutExTransform loose;
    ASSERT_EQ(loose.SetData(xml.get()), 0);
    EXPECT_EQ(loose.Refactor(0, nullptr), -1);
    QorVImage out;
    EXPECT_EQ(loose.Link(input(), out), 1);

    // A manager under an element of the job that is no object.
    NRipBaseObject holder("Holder", scene.job.get());
    // The locals are destroyed in reverse order, so the transform goes before the manager it
    // points to, and the manager before its holder.
    NRipTransformManager lists;
    lists.SetParent(&holder);
    NRipColorlayoutExTransform unowned;
    ASSERT_EQ(unowned.SetData(xml.get()), 0);
    unowned.SetParent(&lists);
    EXPECT_EQ(unowned.Refactor(0, nullptr), -1);
    EXPECT_EQ(unowned.Link(input(), out), 1);
    // These are the values the getters must give when the refactor failed: -1 for the type and
    // zero for the sizes and the resolution.
    EXPECT_EQ(unowned.OutputType(), -1);
    EXPECT_EQ(unowned.OutputWidth(), 0);
    EXPECT_EQ(unowned.OutputHeight(), 0);
    EXPECT_EQ(unowned.Resolution(), 0.0);
    EXPECT_EQ(lastReport(), "");
}

TEST_F(NRipColorlayoutExTransformTest, ValidationRowsAndTheKindsNames)
{
    // CreateObject hands over a new object, which the test must delete.
    std::unique_ptr<NBaseObject> created(NRipColorlayoutExTransform::CreateObject());
    EXPECT_EQ(std::string(created->GetRuntimeClass()->name), "NRipColorlayoutExTransform");
    EXPECT_EQ(NRipColorlayoutExTransformException().name(),
              std::string("ColorLayout transformation error"));
    struct Case
    {
        const char* element;
        int result;
    };
    // Only SetData runs here, so a row fails for the form or range of its values and not for a
    // look-up. The index is required, 1000 is beyond its range, and "perhaps" is refused as an
    // enable word while "OFF" is accepted.
    const Case cases[] = {
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"0\"/>", 0},
        {"<Colorlayout coloID=\"1000000\" lytID=\"5\" index=\"0\"/>", -1},
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"1000\"/>", -1},
        {"<Colorlayout coloID=\"2\" lytID=\"5\"/>", -1},
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"0\" enable=\"perhaps\"/>", -1},
        {"<Colorlayout coloID=\"2\" lytID=\"5\" index=\"0\" enable=\"OFF\"/>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NXML> xml(makeXML(c.element));
        NRipColorlayoutExTransform t;
        EXPECT_EQ(t.SetData(xml.get()), c.result);
        // Reports of refused rows are not compared here, only dropped so that they do not pile up.
        handler.reports.clear();
    }
}

// ---- Sheets drawn by the older layer ------------------------------------------------------

class NRipColorlayoutExSheetTest : public NRipColorlayoutExTransformTest
{
protected:
    void SetUp() override
    {
        NRipColorlayoutExTransformTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no sheet test runs
        // without the older layer's calls.
        ASSERT_TRUE(layoutSheetsDrawn()) << "the older layer's layout calls are not registered";
    }

    // The sheet of `attributes` over coloration 2 and layout 5; an invalid image on failure.
    QorVImage sheet(const std::string& attributes,
                    std::unique_ptr<NRipColorlayoutExTransform>* kept = nullptr)
    {
        // The extra attributes follow the three fixed ones, so they must not name coloID, lytID or
        // index again.
        auto t = layout("coloID=\"2\" lytID=\"5\" index=\"0\" " + attributes);
        QorVImage out;
        // The refactor result is tested first, and Link is not called after a failed refactor.
        if (scene.refactored != 0 || t->Link(input(), out) != 0)
            return QorVImage();
        // Without `kept` the transform is destroyed on return, so the caller then reads a sheet
        // whose transform is already gone.
        if (kept)
            *kept = std::move(t);
        return out;
    }
};

TEST_F(NRipColorlayoutExSheetTest, JobResolutionAndFactorSizeTheSheet)
{
    std::unique_ptr<NRipColorlayoutExTransform> t;
    scene.job->resolution = 144;
    // The attribute asks for 300 while the job has 144; the checks below show that the job's value
    // wins.
    const QorVImage full = sheet("resolution=\"300\"", &t);
    ASSERT_TRUE(full.isValid()) << lastReport();
    EXPECT_EQ(t->Resolution(), 144.0);
    // The image counts pixels per millimetre: 144 / 25.4 is about 5.67.
    EXPECT_NEAR(full.Xres(), 144 / 25.4, 1e-6);

    const QorVImage half = sheet("factor=\"50\"");
    ASSERT_TRUE(half.isValid());
    // One pixel of tolerance allows for rounding when a side of the full sheet is odd.
    EXPECT_NEAR(half.Xsize(), full.Xsize() / 2.0, 1.0);
    EXPECT_NEAR(half.Ysize(), full.Ysize() / 2.0, 1.0);

    // Half the job resolution, 72 against 144, must halve the width although the attribute still
    // says 300.
    scene.job->resolution = 72;
    const QorVImage low = sheet("resolution=\"300\"");
    ASSERT_TRUE(low.isValid());
    EXPECT_NEAR(low.Xsize(), full.Xsize() / 2.0, 1.0);
}

TEST_F(NRipColorlayoutExSheetTest, HeaderAndBodyWordsChangeTheSheet)
{
    const QorVImage plain = sheet("");
    ASSERT_TRUE(plain.isValid()) << lastReport();
    // "maybe" is no false word, so the header stays and the height equals that of the plain sheet;
    // only "OFF" takes the header's height away.
    const QorVImage maybe = sheet("header=\"maybe\"");
    const QorVImage off = sheet("header=\"OFF\"");
    ASSERT_TRUE(maybe.isValid() && off.isValid());
    EXPECT_EQ(maybe.Ysize(), plain.Ysize());
    EXPECT_LT(off.Ysize(), plain.Ysize());

    const QorVImage v = sheet("bodyDir=\"v\"");
    // Only the short word "v" turns the body; "vertical" is not recognised and leaves the sheet at
    // its default size.
    const QorVImage vertical = sheet("bodyDir=\"vertical\"");
    ASSERT_TRUE(v.isValid() && vertical.isValid());
    EXPECT_EQ(vertical.Xsize(), plain.Xsize());
    EXPECT_EQ(vertical.Ysize(), plain.Ysize());
    // Either side may change with the direction, so one difference is enough.
    EXPECT_TRUE(v.Xsize() != plain.Xsize() || v.Ysize() != plain.Ysize());
}

TEST_F(NRipColorlayoutExSheetTest, SheetSpaceFollowsTheColoration)
{
    std::unique_ptr<NRipColorlayoutExTransform> t;
    const QorVImage rgb = sheet("", &t);
    ASSERT_TRUE(rgb.isValid()) << lastReport();
    EXPECT_EQ(t->OutputType(), 3);
    EXPECT_EQ(rgb.Bands(), 3);
    EXPECT_EQ(int(rgb.BandFmt()), int(VIPS_FORMAT_UCHAR));
    EXPECT_EQ(int(rgb.Type()), int(VIPS_INTERPRETATION_RGB));
    ASSERT_NE(t->Profile(), nullptr);
    // The sheet must be tagged with the checksum of the very profile the transform offers. The
    // cast to unsigned keeps a checksum with its top bit set comparable.
    EXPECT_EQ(uint32_t(checksumOf(rgb)), qorCMM_ChecksumProfile(t->Profile()));

    // sheet() is tied to coloration 2, so the Lab and grey colorations are added directly.
    auto lab = layout("coloID=\"4\" lytID=\"5\" index=\"0\"");
    ASSERT_EQ(scene.refactored, 0) << lastReport();
    EXPECT_EQ(lab->OutputType(), 9);
    QorVImage out;
    ASSERT_EQ(lab->Link(input(), out), 0);
    EXPECT_EQ(out.Bands(), 3);
    // A Lab sheet comes as signed 16-bit LABS samples, uncoded, where the RGB sheet has 8-bit
    // ones.
    EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_SHORT));
    EXPECT_EQ(int(out.Type()), int(VIPS_INTERPRETATION_LABS));
    EXPECT_EQ(int(out.Coding()), int(VIPS_CODING_NONE));

    // A grey coloration has no sheet mode (the coloration files know no HSB).
    auto grey = layout("coloID=\"10\" lytID=\"5\" index=\"0\"");
    EXPECT_EQ(scene.refactored, -1);
    EXPECT_EQ(lastReport(), "ColorLayout transformation error: Invalid layout output type");
}

TEST_F(NRipColorlayoutExSheetTest, RotatedObjectTurnsTheSheetAndTheSheetOutlivesItsTransform)
{
    std::unique_ptr<NRipColorlayoutExTransform> t;
    const QorVImage upright = sheet("", &t);
    ASSERT_TRUE(upright.isValid()) << lastReport();
    const std::vector<unsigned char> expected = pixelsOf(upright);

    // The transform and the source's older-layer colorations go before the pixels are read.
    QorVImage unread;
    // Link only has to set up the image; its pixels are first asked for after the transform and
    // the source's colorations are gone.
    ASSERT_EQ(t->Link(input(), unread), 0);
    t.reset();
    NRObject* found = scene.manager.GetSourceObjectByID(NString("2", 4));
    // The kind is checked before the static_cast below, which does no check of its own.
    ASSERT_TRUE(found && found->IsKindOf(NRColorations::GetThisClass()));
    auto* source = static_cast<NRColorations*>(found);
    // The holder must exist before Close, or its absence afterwards would prove nothing.
    EXPECT_TRUE(source->ColorsamplerHolder(NPath(4)));
    source->Close();
    EXPECT_FALSE(source->ColorsamplerHolder(NPath(4)));
    EXPECT_EQ(pixelsOf(unread), expected);

    QorVTransform quarter;
    quarter.qorRotate(M_PI / 2);
    // The matrix is set after the upright sheet was made; the next transform picks it up, and a
    // quarter turn swaps width and height.
    scene.object.SetGlobalMatrix(quarter);
    const QorVImage turned = sheet("");
    ASSERT_TRUE(turned.isValid());
    EXPECT_EQ(turned.Xsize(), upright.Ysize());
    EXPECT_EQ(turned.Ysize(), upright.Xsize());
}

TEST_F(NRipColorlayoutExSheetTest, ARefactorAgainDrawsFromANewFilterAndOldImagesKeepTheirs)
{
    std::unique_ptr<NRipColorlayoutExTransform> t;
    const QorVImage first = sheet("", &t);
    ASSERT_TRUE(first.isValid()) << lastReport();
    QorVImage before;
    ASSERT_EQ(t->Link(input(), before), 0);
    // The source loads its older-layer colorations once per image-data path.
    NRObject* found = scene.manager.GetSourceObjectByID(NString("2", 4));
    ASSERT_TRUE(found);
    // The test shares ownership of the holder, so its address cannot be reused by a newly loaded
    // one. Equal pointers after the second refactor therefore mean that nothing was loaded again.
    const std::shared_ptr<void> holder =
        static_cast<NRColorations*>(found)->ColorsamplerHolder(NPath(4));
    ASSERT_TRUE(holder);
    t->Unrefactor(1);
    ASSERT_EQ(t->Refactor(0, nullptr), 0);
    EXPECT_EQ(static_cast<NRColorations*>(found)->ColorsamplerHolder(NPath(4)), holder);
    QorVImage after;
    ASSERT_EQ(t->Link(input(), after), 0);
    // `before` was linked ahead of the second refactor but is read only now, so it must still draw
    // although its transform has moved on to another filter.
    EXPECT_EQ(pixelsOf(before), pixelsOf(first));
    EXPECT_EQ(pixelsOf(after), pixelsOf(first));
}
