// LastReferenceControllerTest.cpp (qormatch_model tests)
// Stepping through a printed chart's References file while it is measured.

#include "LastReferenceController.h"

#include "ChartJob.h"
#include "DocumentMenuValidation.h"
#include "ReferencesController.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <fstream>

namespace
{
// Drives LastReferenceController with a real document and selection controller and a window that
// records its calls. Tests write a References file, store its path in the document and start
// reading, then check the current patch, page and selected row as they step. Starting again while
// measuring stops it, so a test that reads a second file has to stop first. Rows are selected by a
// patch's order, which runs against its place in the file, so confusing the two shows up.
class CountingWindow : public LastReferenceWindow
{
public:
    void showWithGrid(int r, int c) override { rows = r; columns = c; ++shown; }
    void selectTile(long index) override { selected = index; }
    int rows = 0, columns = 0, shown = 0;
    long selected = -2;
};

class LastReferenceTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        DeltaColorList list;
        for (int i = 0; i < 6; ++i) {
            DeltaColorRef c = DeltaColor::create();
            c->setName("P" + std::to_string(i + 1));
            // P1 gets order 5 and P6 gets order 0, while the list itself runs from P1 to P6.
            c->setOrder(double(5 - i));      // patch 1 is row 5 of the document
            c->setRefL(0.5f);
            c->setRefA(0.5f);
            c->setRefB(0.5f);
            list.push_back(c);
        }
        document.setReferences(list);
        controller.setWindow(&window);
    }

    void TearDown() override
    {
        // Log lines from these tests are dropped before the base class looks at what is left, so a
        // test that cares about one must check it itself. Recorded alerts are still checked there,
        // so even damaged files must not raise one.
        logger.lines.clear();
        FilesTest::TearDown();
    }

    // Writes a References file of the document's colours in pages of `perPage`.
    std::string writeReferences(size_t perPage, size_t pages)
    {
        // Six colours with perPage 3 and pages 2 give the slices 0 to 3 and 3 to 6. Only the end
        // of a slice is clamped, so p * perPage must not pass the number of colours for any page.
        const DeltaColorList& all = document.references();
        ChartReferences refs(all.size(), 1, 3, pages);
        for (size_t p = 0; p < pages; ++p)
            refs.addPage(p + 1, "/x.tif",
                         DeltaColorList(all.begin() + long(p * perPage),
                                        all.begin() + long(std::min(all.size(), (p + 1) * perPage))),
                         1);
        return write(refs.text());
    }

    // Hides the two-argument write of FilesTest. It replaces the same P.ref on each call, and the
    // temporary stream closes at the end of its statement, so the file is complete before the
    // document learns its path.
    std::string write(const std::string& text)
    {
        const std::string path = folder.string() + "/P.ref";
        std::ofstream(path, std::ios::binary) << text;
        document.setLastReference(path);
        return path;
    }

    qorMatchDocument document;
    // Holds on to the document, which therefore has to be declared first.
    ReferencesController references{document};
    LastReferenceController controller;
    CountingWindow window;
};
} // namespace

TEST_F(LastReferenceTest, StartShowsPageOneAndStepsAlongTheDocument)
{
    writeReferences(3, 2);
    controller.startReadingLastReference(references);
    ASSERT_TRUE(controller.measuringLastReference());
    EXPECT_EQ(window.columns, 3);
    EXPECT_EQ(window.rows, 1);
    EXPECT_EQ(controller.lastReferenceIndex(), 1);
    EXPECT_EQ(controller.currentReferenceName(), "P1");
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 3u);
    EXPECT_EQ(controller.lastReferenceAsArray()[2].name, "P3");
    // Red is the colour of a patch whose Lab values are incomplete, so a readable patch must not
    // have it.
    EXPECT_NE(controller.lastReferenceAsArray()[0].color, Color(Color::Space::sRGB, 1, 0, 0, 1));
    // Starting shows the first patch but selects no row; the selection comes with the first step.
    EXPECT_FALSE(references.selectionIndex());
    const auto lab = controller.currentReferenceLab();
    ASSERT_TRUE(lab);
    // The Lab values stay in the encoded 0 to 1 form of the file, so this is 0.5 and not 50.
    EXPECT_FLOAT_EQ((*lab)[0], 0.5f);

    controller.nextReference();
    // The current patch is now P2, so the row selected is that of the patch just left.
    EXPECT_EQ(references.selectionIndex(), 5u);        // the order of patch 1
    controller.nextReference();
    EXPECT_EQ(controller.currentReferenceName(), "P3");
    // This reports on the current page alone: it is false at P3, yet the next call still moves on
    // to page 2.
    EXPECT_FALSE(controller.canSelectNextReference());
    controller.nextReference();                          // last of page 1 → first of page 2
    EXPECT_EQ(controller.lastReferencePage(), 2);
    EXPECT_EQ(controller.currentReferenceName(), "P4");
    EXPECT_EQ(controller.lastReferenceAsArray()[0].name, "P4");
    controller.nextReference();
    controller.nextReference();
    // The first two calls reach P5 and P6; this one has nowhere to go and must leave the position
    // unchanged.
    controller.nextReference();                          // last patch of the last page
    EXPECT_EQ(controller.lastReferencePage(), 2);
    EXPECT_EQ(controller.currentReferenceName(), "P6");

    controller.previousReference();
    controller.previousReference();
    controller.previousReference();                      // page 2 patch 1 → last of page 1
    EXPECT_EQ(controller.lastReferencePage(), 1);
    EXPECT_EQ(controller.lastReferenceIndex(), 3);
    // SetUp gives P4 the order 5 - 3 = 2, so this is again the row of the patch just left.
    EXPECT_EQ(references.selectionIndex(), 2u);          // P3 is row 2 of the document

    controller.startReadingLastReference(references);   // toggles off
    EXPECT_FALSE(controller.measuringLastReference());
}

TEST_F(LastReferenceTest, DamagedAndShortFiles)
{
    writeReferences(6, 1);
    controller.startReadingLastReference(references);
    EXPECT_FALSE(controller.canSelectNextPage());
    // Indices count from 1. One past the six patches gives "Unknown" and order -1, while 0 stands
    // for no patch and gives "None".
    EXPECT_EQ(controller.referenceNameForIndex(9, 1), "Unknown");
    EXPECT_EQ(controller.referenceOrderForIndex(9, 1), -1);
    EXPECT_EQ(controller.referenceNameForIndex(0, 1), "None");
    // Without this stop, the next start would switch measuring off instead of reading the new
    // file.
    controller.stopReadingLastReference();

    // A count beyond the elements, a patch without "b", an order outside the list.
    write("<?xml version=\"1.0\"?>\r<References count=\"3\" numberOfRows=\"1\" "
          "numberOfColumns=\"3\" pages=\"1\">\r<Page number=\"1\" imageURL=\"x\" count=\"999\">\r"
          "<Reference name=\"A\" order=\"77\" L=\"0.5\" a=\"0.5\" b=\"0.5\"/>\r"
          "<Reference name=\"B\" order=\"1\" L=\"0.5\" a=\"0.5\"/>\r"
          "<Reference name=\"C\" order=\"2\" L=\"0.5\" a=\"0.5\" b=\"0.5\"/>\r</Page>\r"
          "</References>\r");
    controller.startReadingLastReference(references);
    ASSERT_TRUE(controller.measuringLastReference());
    // The three elements found decide the count, not the 999 in the attribute.
    EXPECT_EQ(controller.lastReferenceCount(), 3);
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 3u);
    // B lacks its "b" value but keeps its tile, so C stays in third place.
    EXPECT_EQ(controller.lastReferenceAsArray()[1].color, Color(Color::Space::sRGB, 1, 0, 0, 1));
    controller.nextReference();
    // Stepping past A looks up its order 77, but the document has six rows, so nothing is
    // selected.
    EXPECT_FALSE(references.selectionIndex());           // order 77 is no row
    controller.stopReadingLastReference();

    // Neither XML that breaks off nor a missing file may start measuring.
    write("<References pages=\"1\"><Page");
    controller.startReadingLastReference(references);
    EXPECT_FALSE(controller.measuringLastReference());
    document.setLastReference(folder.string() + "/none.ref");
    controller.startReadingLastReference(references);
    EXPECT_FALSE(controller.measuringLastReference());
    // Only the two successful starts showed the window.
    EXPECT_EQ(window.shown, 2);
}

TEST_F(LastReferenceTest, MenuTitles)
{
    document.setLastReference(std::nullopt);
    EXPECT_EQ(validateDocumentMenuItem("startReadingLastReference:", document, &controller, false)
                  .title, "Select Reference...");
    writeReferences(6, 1);
    // The name in the title is that of P.ref without its extension.
    EXPECT_EQ(validateDocumentMenuItem("startReadingLastReference:", document, &controller, false)
                  .title, "Start Measuring 'P'");
    controller.startReadingLastReference(references);
    const MenuItemState measuring =
        validateDocumentMenuItem("startReadingLastReference:", document, &controller, false);
    EXPECT_EQ(measuring.title, "Stop Measuring");
    EXPECT_TRUE(measuring.enabled);

    // The title names the mode that choosing the item would switch to, not the current one.
    document.setOverwriteReferences(true);
    EXPECT_EQ(validateDocumentMenuItem("toggleOverwrite:", document, &controller, false).title,
              "Insert References");
    document.setOverwriteReferences(false);
    EXPECT_EQ(validateDocumentMenuItem("toggleOverwrite:", document, &controller, false).title,
              "Overwrite References");
    // The last argument decides whether publishing is enabled, while copy: is enabled even when it
    // is false.
    EXPECT_FALSE(validateDocumentMenuItem("doPublishColor:", document, &controller, false).enabled);
    EXPECT_TRUE(validateDocumentMenuItem("doPublishColor:", document, &controller, true).enabled);
    EXPECT_TRUE(validateDocumentMenuItem("copy:", document, &controller, false).enabled);
}
