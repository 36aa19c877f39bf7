// ShellTest.cpp (qormatch_app tests)
// The document window's shell offscreen: the views fed by the document, the tables bound to
// the selection, the toolbar, the counters and name window, dropped files, the preferences
// and every menu row after its menu is about to show.

#include "AlertPresenter.h"
#include "AppController.h"
#include "CountersTableModel.h"
#include "Defaults.h"
#include "DocumentWindow.h"
#include "GenerationSheet.h"
#include "LastReferenceController.h"
#include "MeasurementsTableModel.h"
#include "NameWindow.h"
#include "Preferences.h"
#include "QtDefaults.h"
#include "PreviewSheet.h"
#include "QtTestEnvironment.h"
#include "ReferencesController.h"
#include "ReferencesTableModel.h"
#include "SpectralView.h"
#include "StatisticsView.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>

namespace {

// One application with its first document and window; the settings a test changes go back.
class ShellTest : public testing::Test
{
protected:
    // Starting with no arguments is expected to leave one document open, and the fixture takes
    // that one. A failed assertion here makes Google Test skip the test body, so the tests use
    // these pointers without checking them again.
    void SetUp() override
    {
        QString error;
        app = AppController::start({}, error);
        ASSERT_TRUE(app) << error.toStdString();
        document = app->documents().documents().front();
        window = app->window(document);
        ASSERT_TRUE(window);
        controller = app->documents().referencesController(document);
    }
    // The defaults object is shared by every test in the process. A formula or threshold left in
    // it would break the registered values that PreferencesStoreTheRegisteredDefaults expects, 0,
    // 1.0 and 4.0. The keys are removed, not written back, so that the registered values answer
    // again, and this happens while the application still runs.
    void TearDown() override
    {
        for (const char* key : {"deltaEType", "minimumDeltaE", "maximumDeltaE"})
            Defaults::standard().removeObject(key);
        Defaults::standard().synchronize();
        app->terminate();
        app.reset();
    }

    // The assertion leaves only this helper, so after an unknown name the test fails but carries
    // on. Qt ignores trigger() on a disabled action: a command that seems to do nothing may simply
    // not be enabled.
    void trigger(const char* name)
    {
        QAction* action = app->action(document, name);
        ASSERT_TRUE(action) << name;
        action->trigger();
    }
    // Every menu of the window's bar, submenus included, as if the user opened them.
    void showMenus()
    {
        // Rows take their titles and checks when their menu is about to show, so a test must emit
        // this before it reads them. findChildren searches recursively, which brings in the
        // submenus.
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
            emit menu->aboutToShow();
    }
    // A record without a name gives an empty string, so the list keeps the length and order of the
    // document's references.
    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DeltaColorRef& record : document->references())
            list.push_back(record->name().value_or(""));
        return list;
    }
    // Goes through the controller and not the table view, so that tests can check that the views
    // follow.
    void select(size_t row) { controller->setSelectionIndex(row); }

    // Owns everything the raw pointers below refer to; they are borrowed and must not be used once
    // app is reset.
    std::unique_ptr<AppController> app;
    qorMatchDocument* document = nullptr;
    DocumentWindow* window = nullptr;
    ReferencesController* controller = nullptr;
};

// Answers every alert with its default button and keeps the titles.
class RecordingAlerts : public AlertPresenter
{
public:
    // Returns at once where a modal dialog would wait for a user. The titles stay in the order of
    // the calls, so a test can compare the whole sequence.
    int runModal(const Alert& alert) override
    {
        titles.push_back(alert.title);
        return 0;
    }
    std::vector<std::string> titles;
};

// L is stored as a fraction of 100, so 52 becomes 0.52. The a and b axes are stored as (value +
// 128) / 255, which makes 128 / 255 the neutral zero: these records differ in lightness alone.
DeltaColorRef measuredAt(double L)
{
    DeltaColorRef record = DeltaColor::create();
    record->setMeasuredL(float(L / 100));
    record->setMeasuredA(float(128.0 / 255)), record->setMeasuredB(float(128.0 / 255));
    return record;
}

} // namespace

TEST_F(ShellTest, ViewsFollowTheDocumentAndTheSelection)
{
    // The tester follows the model's signals and aborts the run on an inconsistent one. It is
    // attached before the first change, so that the insertions and removals below are all watched.
    QAbstractItemModelTester references(&window->referencesModel(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester measurements(
        &window->measurementsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    trigger("defaultMeasurements");
    ASSERT_EQ(document->references().size(), 11u);
    // The statistics view holds the arranged references after the statistics run.
    document->calculateMeasurements();
    EXPECT_EQ(window->statisticsView().items(), document->references());
    EXPECT_EQ(window->referencesModel().rowCount(), 11);
    // The grey scale's measured values are L 0: every reference differs by its own L.
    EXPECT_EQ(window->statisticsSummary().text(),
              "ΔE min 0.00   max 100.00   average 55.00\n"
              "zero 1   perfect 0   good 0   similar 0   bad 10");

    // The selection shows the reference's spectra and its improvements.
    const DeltaColorRef fifth = document->references()[5];
    // The two flat curves have different heights, so the check below can tell which of them the
    // view took as its old one. They are set before the selection, which is what makes the view
    // read them.
    fifth->setRefSpectrum(std::vector<float>(36, 0.25f));
    fifth->setMeasuredSpectrum(std::vector<float>(36, 0.5f));
    fifth->addImprovement(measuredAt(51));
    fifth->addImprovement(measuredAt(52));
    fifth->addImprovement(measuredAt(53));
    select(5);
    EXPECT_EQ(window->spectralView().deltaColor(), fifth);
    // The old curve is the reference spectrum, 0.25 in each band, and not the measured 0.5.
    EXPECT_EQ(window->spectralView().oldSpectrum()[0], 0.25f);
    EXPECT_EQ(window->referencesView().selectionModel()->currentIndex().row(), 5);
    ASSERT_EQ(window->measurementsModel().rowCount(), 3);
    // Row 1 is the second improvement added, stored as 0.52 and shown times 100 with two decimals.
    EXPECT_EQ(window->measurementsModel().data(window->measurementsModel().index(1, 1)).toString(),
              "52.00");

    // Remove Measurement takes the measurements table's selected row; undo puts it last.
    window->measurementsView().selectRow(1);
    trigger("removeMeasurement");
    ASSERT_EQ(fifth->improvements()->size(), 2u);
    // Of 51, 52 and 53 the middle one went, so 53 has moved up to index 1. The tolerance covers
    // the rounding of a float fraction scaled back to 100.
    EXPECT_NEAR((*fifth->improvements())[1]->measuredLAsFloat(), 53, 1e-3);
    trigger("undo");
    ASSERT_EQ(fifth->improvements()->size(), 3u);
    EXPECT_NEAR((*fifth->improvements())[2]->measuredLAsFloat(), 52, 1e-3);
    EXPECT_EQ(window->measurementsModel().rowCount(), 3);

    // A double click clears the selection.
    emit window->referencesView().doubleClicked(window->referencesModel().index(2, 0));
    // The index is optional, and an empty one means that nothing is selected.
    EXPECT_FALSE(controller->selectionIndex());

    // An empty reference shows the sample spectrum's first 36 values.
    trigger("addEmptyReference");
    // The first generated name is still free: filling in the default measurements used none up.
    EXPECT_EQ(document->references().back()->name(), "0000");
    EXPECT_EQ(window->spectralView().numberOfBands(), 36);
    EXPECT_EQ(window->spectralView().colorSpectrum()[0], 0.048f);
    EXPECT_EQ(window->spectralView().colorSpectrum()[35], 0.082f);
    // The view grows from 11 to 12 items without another call of calculateMeasurements().
    EXPECT_EQ(window->statisticsView().items().size(), 12u);
}

TEST_F(ShellTest, ReadingsShowTheirSpectrumInTheCurrentWindow)
{
    // The current document is set by hand, so that the test does not depend on an offscreen window
    // being activated.
    app->documents().setCurrentDocument(document);
    trigger("simulateReading");
    ASSERT_FALSE(document->references().empty());
    const SpectralView& spectral = window->spectralView();
    EXPECT_EQ(spectral.numberOfBands(), 36);
    // A copy is needed: spectral refers to the live view, whose current curve the second reading
    // replaces.
    const std::array<float, 36> first = spectral.colorSpectrum();
    // At least one band must be above zero. With a blank curve the comparison after the second
    // reading would prove little.
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.0f);
    // The next reading keeps the last one as the old curve.
    trigger("simulateReading");
    EXPECT_EQ(spectral.oldSpectrum(), first);
}

TEST_F(ShellTest, ToolbarShowsTheModes)
{
    QToolButton& overwrite = window->overwriteButton();
    QAction& improve = window->improveAction();
    EXPECT_EQ(overwrite.text(), "Insert");
    EXPECT_TRUE(overwrite.styleSheet().isEmpty());
    EXPECT_EQ(improve.text(), "Ovewrite Mode");
    EXPECT_FALSE(improve.property("padlockClosed").toBool());

    overwrite.click();
    EXPECT_TRUE(document->overwriteReferences());
    EXPECT_EQ(overwrite.text(), "Overwrite");
    EXPECT_TRUE(overwrite.styleSheet().contains("red"));
    improve.trigger();
    EXPECT_TRUE(document->importOnlyTheBest());
    EXPECT_EQ(improve.text(), "Improve Mode");
    EXPECT_TRUE(improve.property("padlockClosed").toBool());
    // Kept as an image because QImage compares pixel by pixel, which QIcon and QPixmap do not
    // offer. The last line of the test uses it to show that the open padlock is a different
    // picture.
    const QImage closed = improve.icon().pixmap(32, 32).toImage();

    // The menu's command moves the toolbar too.
    trigger("toggleOverwrite");
    // Button and menu command switch the same state of the document, so the second switch, made
    // from the menu, brings the button back to its first text.
    EXPECT_EQ(overwrite.text(), "Insert");
    improve.trigger();
    EXPECT_EQ(improve.text(), "Ovewrite Mode");
    EXPECT_NE(improve.icon().pixmap(32, 32).toImage(), closed);
}

TEST_F(ShellTest, CountersTableAndNameWindow)
{
    trigger("showNameCounter");
    // This local hides the fixture's names() helper for the rest of the test.
    NameWindow& names = window->nameWindow();
    EXPECT_TRUE(names.isVisible());
    EXPECT_EQ(names.windowTitle(), "Name");
    CountersTableModel& counters = names.countersModel();
    QAbstractItemModelTester tester(&counters,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(counters.rowCount(), 1);
    EXPECT_EQ(names.newNameLabel().text(), "0000");

    // Two counters under "%d-%d"; the second wraps at 2 and carries into the first.
    names.addButton().click();
    ASSERT_EQ(counters.rowCount(), 2);
    names.formatterField().setText("%d-%d");
    // QLineEdit sends editingFinished when the user leaves the field or presses Return, not on
    // setText(), so the test sends it itself.
    emit names.formatterField().editingFinished();
    EXPECT_EQ(document->newNameFormatter(), "%d-%d");
    // Column 2 holds the value at which a counter wraps. Text that is not a number is refused on
    // the next line, and the 2 must survive that.
    EXPECT_TRUE(counters.setData(counters.index(1, 2), 2));
    EXPECT_FALSE(counters.setData(counters.index(1, 2), "two"));
    EXPECT_EQ((*document->newNameCounters())[1].reset(), 2);
    EXPECT_EQ(names.newNameLabel().text(), "0-0");
    trigger("addEmptyReference");
    trigger("addEmptyReference");
    // The two references took 0-0 and 0-1. The second counter then reached 2, went back to 0 and
    // raised the first to 1, so the next name is 1-0.
    EXPECT_EQ(names.newNameLabel().text(), "1-0");
    EXPECT_EQ(counters.data(counters.index(0, 0)).toLongLong(), 1);

    // Remove takes the counters table's selected row; nothing without one.
    names.countersView().selectionModel()->clearSelection();
    names.removeButton().click();
    EXPECT_EQ(counters.rowCount(), 2);
    names.countersView().selectRow(0);
    names.removeButton().click();
    ASSERT_EQ(counters.rowCount(), 1);
    // The counter that is left is recognised by its wrap value of 2: it was the second row, so the
    // selected first row is the one that went.
    EXPECT_EQ((*document->newNameCounters())[0].reset(), 2);
}

TEST_F(ShellTest, DroppedFilesImportInDragOrder)
{
    QTemporaryDir folder;
    QList<QUrl> urls;
    // The names are deliberately out of alphabetical order. Sorted they would be Amber, Blue,
    // Cyan, so the final comparison can tell drag order from sorting. Each name serves as both
    // file name and record name.
    for (const char* name : {"Cyan", "Amber", "Blue"}) {
        const QString path = folder.path() + "/" + name + ".csv";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("NAME;L;a;b\n") + name + ";50;10;-10\n");
        file.close();
        urls << QUrl::fromLocalFile(path);
    }
    // Only local files are imported; a web address in the drag is skipped.
    urls.insert(1, QUrl("https://example.invalid/Red.csv"));

    QMimeData data;
    data.setUrls(urls);
    // Both events only point to data, which therefore has to outlive them. sendEvent delivers
    // directly, so the accepted flag can be read on the next line.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(names(), (std::vector<std::string>{"Cyan", "Amber", "Blue"}));
    EXPECT_EQ(window->referencesModel().rowCount(), 3);

    // With no local file among the addresses the call reports false and the three references stay
    // as they are.
    EXPECT_FALSE(window->dropURLs({QUrl("https://example.invalid/Red.csv")}));
    EXPECT_EQ(document->references().size(), 3u);
}

TEST_F(ShellTest, ChartMeasuringStartsStopsAndEndsWithItsDocument)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/Sheet.ref";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The smallest chart that still has a step to take: one page of one row and two columns, hence
    // the count of 2 below.
    file.write("<References pages=\"1\" numberOfRows=\"1\" numberOfColumns=\"2\">"
               "<Page count=\"2\"><Reference name=\"A\" order=\"0\"/>"
               "<Reference name=\"B\" order=\"1\"/></Page></References>");
    file.close();

    // A second document is used because the test closes it, while the fixture's own has to last
    // until TearDown.
    qorMatchDocument& measured = app->newDocument();
    measured.setLastReference(path.toStdString());
    QAction* start = app->action(&measured, "startReadingLastReference");
    ASSERT_TRUE(start);
    start->trigger();
    // The controller belongs to the application and not to a document, so it can still be asked
    // after the measured document is closed.
    LastReferenceController& chart = app->lastReferenceController();
    ASSERT_TRUE(chart.measuringLastReference());
    EXPECT_EQ(chart.lastReferenceCount(), 2);
    // The row's title changes only when its menu is about to show. The cast relies on the action
    // being a child of that menu.
    emit qobject_cast<QMenu*>(start->parent())->aboutToShow();
    EXPECT_EQ(start->text(), "Stop Measuring");
    start->trigger();
    EXPECT_FALSE(chart.measuringLastReference());
    emit qobject_cast<QMenu*>(start->parent())->aboutToShow();
    // The title uses the file's name without its folder and extension: Sheet.ref gives Sheet.
    EXPECT_EQ(start->text(), "Start Measuring 'Sheet'");

    // Closing the measured document stops the stepping: nothing keeps its references.
    start->trigger();
    ASSERT_TRUE(chart.measuringLastReference());
    // From here on neither measured nor start is used, as both went with the document; the last
    // check asks only the controller.
    app->closeDocument(measured);
    EXPECT_FALSE(chart.measuringLastReference());
}

TEST_F(ShellTest, PreferencesStoreTheRegisteredDefaults)
{
    trigger("showPreferences");
    // The menu row hands nothing back to the test, so a direct call fetches the window for the
    // checks below.
    Preferences& preferences = app->showPreferences();
    EXPECT_TRUE(preferences.isVisible());
    EXPECT_EQ(preferences.deltaEType().currentData().toInt(), 0);
    EXPECT_EQ(preferences.minimumDeltaE().value(), 1.0);
    EXPECT_EQ(preferences.maximumDeltaE().value(), 4.0);
    EXPECT_EQ(preferences.bitsPerComponent().currentText(), "16");
    EXPECT_EQ(preferences.renderMethod().currentData().toInt(), 3);
    EXPECT_EQ(preferences.engine().currentText(), "lcms");

    // The threshold reaches the statistics: ΔE 3 is bad once the maximum is 2.5.
    DeltaColorRef white = measuredAt(97);
    // The reference is L 100 and the measurement L 97 with equal a and b, so the CIE 1976
    // difference is 3: within the maximum of 4.0, beyond 2.5.
    white->setRefL(1.0f), white->setRefA(float(128.0 / 255)), white->setRefB(float(128.0 / 255));
    document->setReferences({white});
    document->calculateMeasurements();
    EXPECT_EQ(document->badColors(), 0);
    preferences.maximumDeltaE().setValue(2.5);
    // setValue() alone does not count as finished editing, so the signal that stores the value is
    // sent by hand.
    emit preferences.maximumDeltaE().editingFinished();
    EXPECT_EQ(Defaults::standard().doubleForKey("maximumDeltaE"), 2.5);
    EXPECT_EQ(QtDefaults().doubleForKey("maximumDeltaE"), 2.5);     // in the settings file
    // The count follows the new threshold with no second call of calculateMeasurements().
    EXPECT_EQ(document->badColors(), 1);

    // The formula goes through the delegate, so the Delta E menu's check follows.
    const int ciede2000 = preferences.deltaEType().findData(4);
    preferences.deltaEType().setCurrentIndex(ciede2000);
    // QComboBox sends activated only when a user picks an entry; setting the index in code does
    // not, so the test adds the signal.
    emit preferences.deltaEType().activated(ciede2000);
    EXPECT_EQ(Defaults::standard().integerForKey("deltaEType"), 4);
    showMenus();
    // Starts as false, so the test also fails if no row has the expected title.
    bool checked = false;
    for (QAction* action : window->menuBar()->findChildren<QAction*>())
        if (action->text() == "CIE 2000")
            checked = action->isChecked();
    EXPECT_TRUE(checked);
}

// Titles, checks, enabling and hiding of the menu rows after their menus are about to show.
TEST_F(ShellTest, MenuRowsAreValidatedWhenShown)
{
    struct Row
    {
        const char* name;
        const char* title;
        bool enabled;
        bool visible;
        int checked;    // -1: not checkable
    };
    // Shows all menus once, then compares the rows. The trace names the row in each failure
    // message. A missing action ends this check early but not the test around it.
    auto check = [&](const std::vector<Row>& rows) {
        showMenus();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            QAction* action = app->action(document, row.name);
            ASSERT_TRUE(action);
            EXPECT_EQ(action->text().toStdString(), row.title);
            EXPECT_EQ(action->isEnabled(), row.enabled);
            EXPECT_EQ(action->isVisible(), row.visible);
            // Rows marked -1 skip this comparison, so the table makes no claim about their check
            // state.
            if (row.checked >= 0)
                EXPECT_EQ(action->isChecked(), row.checked == 1);
        }
    };

    check({
        {"undo", "Undo", false, true, -1},
        {"readColor", "Read Color", false, true, -1},
        {"toggleOverwrite", "Overwrite References", true, true, -1},
        {"togleImportOnlyTheBest", "Ovewrite Mode", true, true, 0},
        {"startReadingLastReference", "Select Reference...", true, true, -1},
        {"linkToqorCatalog", "Link to qorCatalog...", true, true, -1},
        // A hidden item is also disabled, so that its shortcut cannot run.
        {"changeImportFromQorcatalog", "Import from qorCatalog", false, false, -1},
        {"doPublishColor", "Publish Color...", false, true, -1},
        {"searchSimilarColor", "Search Similar Color", true, true, -1},
        {"deviceWindow", "Instrument Settings...", true, true, -1},
        {"showPreferences", "Preferences…", true, true, -1},
    });
    EXPECT_EQ(app->action(document, "pasteColor")->shortcut(), QKeySequence(QKeySequence::Paste));

    trigger("defaultMeasurements");
    trigger("removeAll");
    // The undo row names the step it would take back. The undo that follows restores the
    // references, which select(3) needs.
    check({{"undo", "Undo Remove All References", true, true, -1}});
    trigger("undo");
    trigger("toggleOverwrite");
    trigger("togleImportOnlyTheBest");
    select(3);
    EXPECT_EQ(controller->selectionIndex(), std::optional<size_t>(3));
    document->setLastReference(std::string("/charts/Chart Nine.xml"));
    // Opening another document must leave the first one's selection alone; the next line and the
    // enabled publish row both depend on it.
    app->newDocument();
    EXPECT_EQ(controller->selectionIndex(), std::optional<size_t>(3));
    check({
        {"toggleOverwrite", "Insert References", true, true, -1},
        {"togleImportOnlyTheBest", "Improve Mode", true, true, 1},
        {"startReadingLastReference", "Start Measuring 'Chart Nine'", true, true, -1},
        {"doPublishColor", "Publish Color...", true, true, -1},
        {"searchSimilarColor", "Search Similar Color", true, true, -1},
    });

    // The chart rows: each export and generation command opens its sheet, or refuses with
    // an alert (no printing profile) or without a selected colour.
    RecordingAlerts alerts;
    // The shared presenter is now a pointer to a local object, so it has to be taken back before
    // alerts goes out of scope.
    AlertPresenter::setShared(&alerts);
    for (const char* name : {"exportImprovedAsTIFF", "exportMegaImprovedAsTIFF",
                             "exportReferencesAsTIFF", "exportBestAsTIFF",
                             "exportMeasurementsAsTIFF", "generateColorWorld"})
        trigger(name);
    // One alert for each of the six commands, and no preview sheet may have opened behind any of
    // them.
    EXPECT_EQ(alerts.titles, std::vector<std::string>(6, "Profile Missing"));
    EXPECT_TRUE(window->findChildren<PreviewSheet*>().empty());
    AlertPresenter::setShared(nullptr);
    trigger("chromaticAdaptationColors");
    // Works on the selected colour, which is still row 3 from above.
    trigger("addVariationsOfSelectedColor");
    std::vector<GenerationSheet::Kind> kinds;
    // Children are listed in the order they were created, so the kinds come in the order of the
    // two commands. Each sheet is cancelled once its kind is noted.
    for (GenerationSheet* sheet : window->findChildren<GenerationSheet*>()) {
        kinds.push_back(sheet->kind());
        sheet->cancelButton().click();
    }
    EXPECT_EQ(kinds, (std::vector<GenerationSheet::Kind>{GenerationSheet::Kind::ChromaticAdaptation,
                                                         GenerationSheet::Kind::Variations}));

    // Delta E: one check, on the stored formula.
    QMenu* deltaE = nullptr;
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        if (menu->title() == "Delta E")
            deltaE = menu;
    ASSERT_TRUE(deltaE);
    emit deltaE->aboutToShow();
    // Collects every checked row and not just the expected one, so a second check would show up as
    // a longer list.
    std::vector<std::string> checkedRows;
    for (QAction* action : deltaE->actions())
        if (action->isChecked())
            checkedRows.push_back(action->text().toStdString());
    EXPECT_EQ(checkedRows, std::vector<std::string>{"CIE 1976"});
    deltaE->actions()[2]->trigger();
    // The stored value changes with the trigger, but the checks are read again only when the menu
    // is about to show.
    emit deltaE->aboutToShow();
    EXPECT_TRUE(deltaE->actions()[2]->isChecked());
    EXPECT_FALSE(deltaE->actions()[0]->isChecked());
    EXPECT_EQ(Defaults::standard().integerForKey("deltaEType"), 2);
}

// A closed document's window goes later than its shell: events that reach it meanwhile call
// back into nothing.
TEST(ShellWindows, ClosedWindowOutlivingItsShellIgnoresActivation)
{
    // Starts its own application without the fixture, because the test has to destroy it halfway
    // through.
    QString error;
    std::unique_ptr<AppController> app = AppController::start({}, error);
    ASSERT_TRUE(app) << error.toStdString();
    qorMatchDocument& second = app->newDocument();
    // QPointer turns null when the window is deleted, so the test can tell a living window from a
    // deleted one without touching freed memory.
    QPointer<DocumentWindow> window = app->window(&second);
    ASSERT_TRUE(window);
    app->closeDocument(second);
    app->terminate();
    app.reset();
    // The window is still alive although its document, the controller and the application shell
    // are gone: its deletion is only posted.
    ASSERT_TRUE(window);
    QEvent activate(QEvent::WindowActivate);
    // Delivered straight to the window, without running the posted deletion first.
    QApplication::sendEvent(window, &activate);
    QCloseEvent close;
    QApplication::sendEvent(window, &close);
    EXPECT_TRUE(close.isAccepted());
    // No event loop is running, so the deferred deletions have to be asked for by type; afterwards
    // the window must be gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

// InitGoogleTest comes first because it takes its own flags out of the arguments. Google Test owns
// the environment added next and sets it up before the first test, so it must be registered before
// RUN_ALL_TESTS and never deleted here.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_shell_tests"));
    return RUN_ALL_TESTS();
}
