// ChartWindowsTest.cpp (qormatch_app tests)
// The chart's windows on the offscreen platform: the "LastReference" stepping window, the
// preview sheet of the chart exports and the three generation sheets.

#include "GenerationSheet.h"
#include "PreviewSheet.h"
#include "QtLastReferenceWindow.h"

#include "ChartJob.h"
#include "ChartLayout.h"
#include "LastReferenceController.h"
#include "ReferencesController.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QAbstractButton>
#include <QPushButton>
#include <QSpinBox>
#include <lcms2.h>

#include <memory>

namespace
{
// Drives the chart's windows by filling in fields and clicking buttons, then checks the document,
// the controller and the files behind them. The base fixture gives each test a saved sRGB profile,
// a document, its references controller and a shown parent window. The derived fixtures add
// references and settings after the base SetUp and undo what they must before the base TearDown.
// Sheets are opened by static functions that return null when they refuse, and their alerts and
// file requests are recorded for the tests to read.
class ChartWindowsTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        profile = file("rgb.icc");
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(p, profile.c_str());
        cmsCloseProfile(p);
        window.show();
    }

    void TearDown() override
    {
        // The fixture's own window is a member and is left alone. Qt does not handle deferred
        // deletes in processEvents, so widgets released with deleteLater are freed by the explicit
        // call below, before the base fixture is torn down.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window)
                w->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FilesTest::TearDown();
    }

    // Drops the log lines a test caused on purpose.
    void forgetLog(const std::string& prefix)
    {
        std::vector<std::string> kept;
        // rfind from position 0 matches only at the start of a line. An empty prefix matches every
        // line and so empties the log.
        for (const std::string& line : logger.lines)
            if (line.rfind(prefix, 0) != 0)
                kept.push_back(line);
        logger.lines = kept;
    }

    // Acts as a user who finishes an edit: setText does not emit editingFinished, so the signal is
    // sent by hand. A null field ends only this helper, not the calling test.
    static void type(QLineEdit* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        field->setText(text);
        emit field->editingFinished();
    }

    std::string profile;
    qorMatchDocument document;
    // Built on the document, so it is declared after it and destroyed before it.
    ReferencesController references{document};
    // Last, so that its sheets go before the document.
    QMainWindow window;
};

// ---- The "LastReference" window ------------------------------------------------------------

class LastReferenceWindowTest : public ChartWindowsTest
{
protected:
    // Five references P1 to P5 get L 20, 35, 50, 65 and 80 but the orders 4 down to 0. The
    // reversed orders let a test tell a patch's position on the page from the selection index it
    // leads to.
    void SetUp() override
    {
        ChartWindowsTest::SetUp();
        DeltaColorList list;
        for (int i = 0; i < 5; ++i)
            list.push_back(labReference("P" + std::to_string(i + 1), 20.0 + 15 * i, 10, -10,
                                        4 - i));
        document.setReferences(list);
        // Two pages: three patches, then two; 2 rows of 3 columns per page.
        ChartReferences refs(5, 1, 3, 2);
        refs.addPage(1, "/p1.tif", DeltaColorList(list.begin(), list.begin() + 3), 20);
        refs.addPage(2, "/p2.tif", DeltaColorList(list.begin() + 3, list.end()), 20);
        // The pages go through a file on disk, since the document holds only the path of its last
        // reference and the controller reads the patches from there.
        std::string text = refs.text();
        write("chart.ref", text);
        document.setLastReference(file("chart.ref"));
    }

    void TearDown() override
    {
        forgetLog("");
        ChartWindowsTest::TearDown();
    }

    // Grabs the tile view as drawn and samples a point 6 pixels inside the tile's top left corner.
    // Tiles run row by row: with three columns and a side of 40, tile 4 lies in column 1 of row 1
    // and is read at (46, 46).
    QColor tilePixel(QtLastReferenceWindow& w, int tile)
    {
        const QImage image = w.tileView().grab().toImage();
        const int columns = w.tileColumns();
        const int side = QtLastReferenceWindow::kTileSide;
        return image.pixelColor((tile % columns) * side + 6, (tile / columns) * side + 6);
    }

    // Outlives the windows, which the tests create as local variables on top of it.
    LastReferenceController controller;
};

TEST_F(LastReferenceWindowTest, StartShowsPageOneAndTheButtonsStep)
{
    // The window must exist before reading starts: startReadingLastReference is not given a
    // window, so it can only show one already tied to the controller.
    QtLastReferenceWindow w(controller);
    // A selection other than the first patch's order, to show further down that starting alone
    // does not move it.
    references.setSelectionIndex(2);
    controller.startReadingLastReference(references);

    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "chart.ref");
    // Three tiles of 40 plus 80 beside them. The view is one tile high because three patches fill
    // a single row, although the file allows two rows per page.
    EXPECT_EQ(w.width(), 40 * 3 + 80);
    EXPECT_EQ(w.tileColumns(), 3);
    EXPECT_EQ(w.tileView().width(), 120);
    EXPECT_EQ(w.tileView().height(), 40);
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 3u);
    EXPECT_EQ(controller.lastReferenceAsArray()[0].name, "P1");
    EXPECT_EQ(w.selectedTile(), 0);
    EXPECT_EQ(controller.currentReferenceName(), "P1");
    EXPECT_EQ(references.selectionIndex(), std::optional<size_t>(2));   // not moved yet
    EXPECT_FALSE(w.previousPageButton().isEnabled());
    EXPECT_TRUE(w.nextPageButton().isEnabled());

    // Tiles show the patch colours: P1 (L 20) darker than P3 (L 50).
    EXPECT_LT(tilePixel(w, 0).lightness(), tilePixel(w, 2).lightness());

    w.nextButton().click();
    EXPECT_EQ(w.selectedTile(), 1);
    // The selection follows the patch being left, not the one arrived at. Leaving P1 (order 4)
    // selects 4 while tile 1 becomes current, and leaving P2 (order 3) selects 3.
    EXPECT_EQ(references.selectionIndex(), std::optional<size_t>(4));   // order of patch 1
    w.nextButton().click();
    EXPECT_EQ(references.selectionIndex(), std::optional<size_t>(3));
    w.nextButton().click();                     // last of page 1 -> first of page 2
    EXPECT_EQ(controller.lastReferencePage(), 2);
    EXPECT_EQ(w.selectedTile(), 0);
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 2u);
    EXPECT_EQ(w.tileView().height(), 40);
    EXPECT_FALSE(w.nextPageButton().isEnabled());
    EXPECT_TRUE(w.previousPageButton().isEnabled());

    w.previousButton().click();                 // patch 1 of page 2 -> last of page 1
    EXPECT_EQ(controller.lastReferencePage(), 1);
    // The controller counts patches from 1 and the window counts tiles from 0, so patch 3 is tile
    // 2.
    EXPECT_EQ(controller.lastReferenceIndex(), 3);
    EXPECT_EQ(w.selectedTile(), 2);
    w.nextPageButton().click();
    EXPECT_EQ(controller.lastReferencePage(), 2);
    w.previousPageButton().click();
    EXPECT_EQ(controller.lastReferencePage(), 1);

    controller.startReadingLastReference(references);    // the toggle stops
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(controller.measuringLastReference());
    EXPECT_FALSE(w.nextButton().isEnabled());
}

TEST_F(LastReferenceWindowTest, TileWithoutLabIsRedAndUnreadableFileShowsNothing)
{
    // 0.501961 is 128 / 255, which stands for an a or b of 0, so the first patch is plain white.
    // The second has no b and therefore no complete Lab value, which its tile shows as red.
    write("partial.ref", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
                         "<References count=\"2\" numberOfRows=\"0\" numberOfColumns=\"2\" "
                         "pages=\"1\">\r<Page number=\"1\" imageURL=\"/x.tif\" count=\"2\">\r"
                         "<Reference name=\"white\" order=\"0\" L=\"1.000000\" a=\"0.501961\" "
                         "b=\"0.501961\"/>\r"
                         "<Reference name=\"noB\" order=\"1\" L=\"0.5\" a=\"0.5\"/>\r"
                         "</Page>\r</References>\r");
    document.setLastReference(file("partial.ref"));
    QtLastReferenceWindow w(controller);
    controller.startReadingLastReference(references);
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.width(), 40 * 2 + 80);
    const QColor white = tilePixel(w, 0), red = tilePixel(w, 1);
    EXPECT_GT(white.red(), 240);
    EXPECT_GT(white.blue(), 240);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
    EXPECT_LT(red.blue(), 60);
    EXPECT_FALSE(w.nextPageButton().isEnabled());     // pages="1"
    // Starting again while reading is active would stop it, so reading is ended here before the
    // next file is tried.
    controller.stopReadingLastReference();

    // The text breaks off inside a tag. Such a file must leave the controller idle and the new
    // window hidden.
    write("broken.ref", "<References pages=\"1\"><Page");
    document.setLastReference(file("broken.ref"));
    QtLastReferenceWindow other(controller);
    controller.startReadingLastReference(references);
    EXPECT_FALSE(other.isVisible());
    EXPECT_FALSE(controller.measuringLastReference());
}

// ---- The preview sheet ---------------------------------------------------------------------

class PreviewSheetTest : public ChartWindowsTest
{
protected:
    // Ten references with L from 30 to 75 fill exactly one page of five columns and two rows. No
    // profile is set here, since one test needs it missing; the others assign it themselves.
    void SetUp() override
    {
        ChartWindowsTest::SetUp();
        ChartJob::setResourceFolder(QORMATCH_RESOURCES);
        document.setViews(&references);
        DeltaColorList list;
        for (int i = 0; i < 10; ++i)
            list.push_back(labReference("C" + std::to_string(i + 1), 30.0 + 5 * i, 20, -20,
                                        i + 1));
        document.setReferences(list);
        document.setSizeOfSamples(1.0);
        document.setDpi(72);
        document.setNumberOfColumns(5);
        document.setNumberOfRows(2);
        document.setShowNames(true);
        document.setShowLabFormula(true);
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order, the controller before the document, so the
        // document is detached from it while both still exist.
        document.setViews(nullptr);
        ChartJob::setResourceFolder("");
        forgetLog("Image created ");
        ChartWindowsTest::TearDown();
    }

    // Records each request and answers with the path a test puts in it, so no real file dialog
    // opens.
    ScriptedFilePanel panel;
};

TEST_F(PreviewSheetTest, WithoutProfileTheAlertShowsAndNoSheet)
{
    // The profile is checked before anything is shown: no sheet is returned and the panel is not
    // asked for a file.
    EXPECT_EQ(PreviewSheet::exportAsTIFF(&window, document, panel, 20), nullptr);
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Profile Missing");
    EXPECT_EQ(alerts.alerts[0].text,
              "In order to export one image, you must assign before one profile to the match.");
    alerts.alerts.clear();
    EXPECT_TRUE(panel.requests.empty());
}

TEST_F(PreviewSheetTest, PreviewFollowsTheSettingsAndCancelWritesNothing)
{
    document.setProfileURL(profile);
    QPointer<PreviewSheet> sheet = PreviewSheet::exportAsTIFF(&window, document, panel, 20);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->exportFormat(), 20);
    // 1 cm at 72 dpi is 28.35 pixels, taken as 28, and five columns span ten such units, hence
    // 280. At 1.5 cm the unit is 42.5 rounded to 43, which gives the 430 checked below.
    EXPECT_EQ(sheet->image().size(), QSize(280, 260));
    EXPECT_FALSE(sheet->previewView().pixmap().isNull());
    EXPECT_TRUE(logger.contains("Image created 280x260 previewView previewView"));
    EXPECT_EQ(sheet->sizeOfSamplesField().text(), "1.00");

    // "1,5" stores 1.5 and shows 1.50; the chart grows with it (D 43).
    type(&sheet->sizeOfSamplesField(), "1,5");
    EXPECT_DOUBLE_EQ(document.sizeOfSamples(), 1.5);
    EXPECT_EQ(sheet->sizeOfSamplesField().text(), "1.50");
    EXPECT_EQ(sheet->image().width(), 10 * 43);

    // Columns of 0 are refused before drawing.
    sheet->columnsField().setValue(0);
    emit sheet->columnsField().editingFinished();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Chart Settings");
    alerts.alerts.clear();
    // A refused value leaves the sheet open but without a picture; the valid count of 5 set next
    // draws it again.
    EXPECT_TRUE(sheet->image().isNull());
    sheet->columnsField().setValue(5);
    emit sheet->columnsField().editingFinished();
    EXPECT_FALSE(sheet->image().isNull());

    sheet->cancelButton().click();
    // Lets work queued by the click run first, so that a late file request would be noticed below.
    QApplication::processEvents();
    EXPECT_TRUE(panel.requests.empty());
    // This is the name the save panel is offered when an export does go on, as the next test
    // shows.
    EXPECT_FALSE(std::filesystem::exists(file("Delta Cheker_print.tif")));
}

TEST_F(PreviewSheetTest, ExportGoesOnToTheSavePanelAndPrints)
{
    document.setProfileURL(profile);
    document.setNumberOfRows(0);
    panel.path = file("P.tif");
    PreviewSheet* sheet = PreviewSheet::exportAsTIFF(&window, document, panel, 20);
    ASSERT_NE(sheet, nullptr);
    // The scripted panel answers during the click, so request and files can be checked directly
    // afterwards.
    sheet->exportButton().click();
    ASSERT_EQ(panel.requests.size(), 1u);
    EXPECT_EQ(panel.requests[0].kind, FilePanelRequest::Kind::Save);
    EXPECT_EQ(panel.requests[0].proposedName, "Delta Cheker_print.tif");
    EXPECT_EQ(panel.requests[0].extensions, std::vector<std::string>{"tif"});
    EXPECT_TRUE(std::filesystem::exists(file("P.tif")));
    // The reference list is written beside the picture under the same base name. The document then
    // remembers it as its last reference, the file that the stepping window reads.
    const std::string refs = read(file("P.ref"));
    EXPECT_NE(refs.find("count=\"10\""), std::string::npos);
    EXPECT_EQ(document.lastReference(), std::optional<std::string>(file("P.ref")));
    forgetLog("");
}

TEST_F(PreviewSheetTest, OpenSheetDeletedWithItsWindowAfterTheDocument)
{
    // The fixture destroys its window before its document, so the opposite order needs a pair of
    // its own. The document goes while the sheet is still open and the sheet follows with its
    // window, so its destruction must not reach for the document.
    auto other = std::make_unique<qorMatchDocument>();
    other->setProfileURL(profile);
    other->setReferences(document.references());
    auto otherWindow = std::make_unique<QMainWindow>();
    ASSERT_NE(PreviewSheet::exportAsTIFF(otherWindow.get(), *other, panel, 20), nullptr);
    other.reset();
    otherWindow.reset();
    EXPECT_TRUE(panel.requests.empty());
}

TEST_F(PreviewSheetTest, ExportActionsAndTheirCodes)
{
    std::vector<std::pair<std::string, int>> got;
    for (const PreviewSheet::ExportAction& a : PreviewSheet::exportActions())
        got.emplace_back(a.action, a.code);
    // Comparing whole vectors pins the order of the actions as well as their codes. The 20 passed
    // by the tests above is the code of exportReferencesAsTIFF.
    const std::vector<std::pair<std::string, int>> expected = {
        {"exportImprovedAsTIFF", 1}, {"exportMegaImprovedAsTIFF", 3},
        {"exportReferencesAsTIFF", 20}, {"exportBestAsTIFF", 11},
        {"exportMeasurementsAsTIFF", 30}};
    EXPECT_EQ(got, expected);
}

// ---- The generation sheets -----------------------------------------------------------------

class GenerationSheetTest : public ChartWindowsTest
{
protected:
    // B has an L of 99, close to the upper limit of 100, so that the variations test can see the
    // range being cut there.
    void SetUp() override
    {
        ChartWindowsTest::SetUp();
        DeltaColorList list;
        list.push_back(labReference("A", 50, 10, -10, 0));
        list.push_back(labReference("B", 99, 10, -10, 1));
        document.setReferences(list);
    }
    void TearDown() override
    {
        forgetLog("Adding ");
        ChartWindowsTest::TearDown();
    }
};

TEST_F(GenerationSheetTest, ColorWorldNeedsAProfile)
{
    EXPECT_EQ(GenerationSheet::generateColorWorld(&window, document), nullptr);
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Profile Missing");
    alerts.alerts.clear();
    EXPECT_EQ(document.references().size(), 2u);
}

TEST_F(GenerationSheetTest, ColorWorldFromTheSheetsSteps)
{
    document.setProfileURL(profile);
    // This sheet serves only to read the default steps; each case below opens one of its own.
    GenerationSheet* sheet = GenerationSheet::generateColorWorld(&window, document);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->field("gStepsBetweenColors")->text(), "20");
    EXPECT_EQ(sheet->field("gStepsBetweenBlacks")->text(), "10");
    EXPECT_EQ(sheet->field("gStepsBetweenWhites")->text(), "10");

    // A negative step, and a step that is no number, are refused before generating.
    struct Case { const char* colors; const char* blacks; };
    for (const Case& c : {Case{"-1", "1"}, Case{"1", "x"}}) {
        SCOPED_TRACE(std::string(c.colors) + " " + c.blacks);
        sheet = GenerationSheet::generateColorWorld(&window, document);
        ASSERT_NE(sheet, nullptr);
        type(sheet->field("gStepsBetweenColors"), c.colors);
        // No editingFinished is sent here, so OK itself must take the text the field holds at the
        // moment of the click.
        sheet->field("gStepsBetweenBlacks")->setText(c.blacks);   // still being edited
        sheet->okButton().click();
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(alerts.alerts[0].title, "Invalid Steps");
        alerts.alerts.clear();
        EXPECT_EQ(document.references().size(), 2u);
    }

    sheet = GenerationSheet::generateColorWorld(&window, document);
    type(sheet->field("gStepsBetweenColors"), "1");
    type(sheet->field("gStepsBetweenBlacks"), "1");
    type(sheet->field("gStepsBetweenWhites"), "1");
    // The steps are valid at this point, so only the cancel keeps the list at two references.
    sheet->cancelButton().click();
    EXPECT_EQ(document.references().size(), 2u);

    sheet = GenerationSheet::generateColorWorld(&window, document);
    for (const char* f : {"gStepsBetweenColors", "gStepsBetweenBlacks", "gStepsBetweenWhites"})
        type(sheet->field(f), "1");
    sheet->okButton().click();
    // A generated name at index 0 shows that A and B no longer lead the list. With all steps at 1
    // the CM run starts at index 0 and the MY run at index 4.
    ASSERT_EQ(document.references().size(), 12u);
    EXPECT_EQ(document.references()[0]->name(), std::optional<std::string>("CM0.0 K0.0 W0.0"));
    EXPECT_EQ(document.references()[4]->name(), std::optional<std::string>("MY0.0 K0.0 W0.0"));
}

TEST_F(GenerationSheetTest, ChromaticAdaptationAndItsUndo)
{
    // Copied as a number, because the commands below change the reference itself.
    const float before = *document.references()[0]->refL();
    GenerationSheet* sheet = GenerationSheet::chromaticAdaptationColors(&window, document);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field("whiteCIEL")->text(), "94.75");
    EXPECT_EQ(sheet->field("whiteCIEa")->text(), "-2");
    EXPECT_EQ(sheet->field("whiteCIEb")->text(), "2.17");
    EXPECT_EQ(sheet->field("fromWhiteCIEL")->text(), "91");

    // Equal whites change nothing.
    type(sheet->field("fromWhiteCIEL"), "94,75");
    type(sheet->field("fromWhiteCIEa"), "-2");
    type(sheet->field("fromWhiteCIEb"), "2.17");
    sheet->okButton().click();
    EXPECT_NEAR(*document.references()[0]->refL(), before, 1e-5);

    sheet = GenerationSheet::chromaticAdaptationColors(&window, document);
    // The default whites differ, with an L of 91 against 94.75, so this time the colours have to
    // move. The changes in L and a are added up, so movement in either is enough.
    sheet->okButton().click();
    EXPECT_GT(std::fabs(*document.references()[0]->refL() - before) +
                  std::fabs(*document.references()[0]->refA() -
                            *labReference("", 50, 10, -10)->refA()),
              1e-4);
    EXPECT_EQ(document.undoManager().undoActionName(), "Chromatic Adaptation");
    document.undoManager().undo();
    // Floats just above 0.5 lie about 1.2e-7 apart, so this limit asks for practically the exact
    // old value and not for one converted back.
    EXPECT_NEAR(*document.references()[0]->refL(), before, 1e-7);

    // A white that is not a number is refused.
    sheet = GenerationSheet::chromaticAdaptationColors(&window, document);
    type(sheet->field("whiteCIEa"), "abc");
    sheet->okButton().click();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    alerts.alerts.clear();
    EXPECT_NEAR(*document.references()[0]->refL(), before, 1e-7);
}

TEST_F(GenerationSheetTest, VariationsGoToANewDocument)
{
    document.setProfileURL(profile);
    std::unique_ptr<qorMatchDocument> made;
    std::unique_ptr<ReferencesController> madeReferences;
    // Plays the part of the program's new-document command. The test keeps both objects and hands
    // out only the controller. Selecting index 0 lets the test see that the sheet clears the
    // selection afterwards.
    auto newDocument = [&]() {
        made = std::make_unique<qorMatchDocument>();
        madeReferences = std::make_unique<ReferencesController>(*made);
        madeReferences->setSelectionIndex(0);
        return madeReferences.get();
    };
    EXPECT_EQ(GenerationSheet::addVariationsOfSelectedColor(&window, references, newDocument),
              nullptr);       // nothing selected
    EXPECT_DOUBLE_EQ(document.toolSetting("gVariationsSamples"), 64);

    references.setSelectionIndex(1);        // L 99
    GenerationSheet* sheet =
        GenerationSheet::addVariationsOfSelectedColor(&window, references, newDocument);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field("gVariationsRange")->text(), "2");
    EXPECT_EQ(sheet->field("gVariationsSamples")->text(), "64");
    type(sheet->field("gVariationsSamples"), "-8");
    sheet->okButton().click();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    alerts.alerts.clear();
    // Refused samples must not even create the target document, so the callback has not run yet.
    EXPECT_FALSE(made);

    sheet = GenerationSheet::addVariationsOfSelectedColor(&window, references, newDocument);
    type(sheet->field("gVariationsSamples"), "8");
    sheet->okButton().click();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->profileURL(), std::optional<std::string>(profile));
    EXPECT_EQ(madeReferences->selectionIndex(), std::nullopt);
    // n = 2: L from 97 to 100 in steps of 1.5, a and b in steps of 2 around 10 and -10.
    ASSERT_EQ(made->references().size(), 8u);
    // Eight samples make two values on each of three axes. L 99 with range 2 would run from 97 to
    // 101 and is cut at 100, so the step is 3 / 2 = 1.5. The values are 97 and 98.5, without the
    // upper end.
    EXPECT_EQ(made->references()[0]->name(), std::optional<std::string>("97.00 8.00 -12.00"));
    EXPECT_EQ(made->references()[7]->name(), std::optional<std::string>("98.50 10.00 -10.00"));
    EXPECT_EQ(document.references().size(), 2u);
}
} // namespace

int main(int argc, char** argv)
{
    // On Unix, creating the application adopts the locale of the environment. The numeric locale
    // is therefore set afterwards, so that C library number functions use a decimal point.
    QApplication application(argc, argv);
    setlocale(LC_NUMERIC, "C");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
