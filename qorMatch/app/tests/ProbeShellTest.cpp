// ProbeShellTest.cpp (qormatch_app tests)
// Outside probes of the document window's shell on the offscreen platform: paste from the
// clipboard, drops, large and hostile documents in the tables, the counters table, hostile
// settings values, the menu rows, the "3D View" window, the stepping window and documents
// closed while their windows and sheets are open.

#include "AlertPresenter.h"
#include "AppController.h"
#include "CountersTableModel.h"
#include "Defaults.h"
#include "DocumentWindow.h"
#include "GenerationSheet.h"
#include "LabZoomWindow.h"
#include "LastReferenceController.h"
#include "MeasurementsTableModel.h"
#include "NameWindow.h"
#include "OpenGLView.h"
#include "Preferences.h"
#include "QtDefaults.h"
#include "PreviewSheet.h"
#include "QtLastReferenceWindow.h"
#include "ReferencesController.h"
#include "ReferencesTableModel.h"
#include "SpectralView.h"
#include "StatisticsView.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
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
#include <QScreen>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <clocale>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Sets up what the whole run shares: a temporary home, so that settings and sockets stay out of
// the user's own folders, and the single QApplication. The variables are set before the
// application is built, since Qt reads the platform and the folders from the environment.
class QtEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", home->path().toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // method.
        static int argc = 1;
        static char name[] = "qormatch_probe_shell_tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        // On Unix the application object takes over the locale of the environment. Setting the
        // numeric part back to "C" afterwards keeps the point as decimal sign in the C library's
        // conversions on every machine.
        std::setlocale(LC_NUMERIC, "C");
    }
    void TearDown() override
    {
        // The application goes first, while the folder its settings live in still exists.
        application.reset();
        home.reset();
    }
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QApplication> application;
};

// Answers every alert with its default button and keeps the titles.
class RecordingAlerts : public AlertPresenter
{
public:
    int runModal(const Alert& alert) override
    {
        titles.push_back(alert.title);
        return 0;
    }
    // Grows over a whole test; a test that counts alerts per step clears it before the step.
    std::vector<std::string> titles;
};

// Starts a complete program for each test and keeps its first document with that document's window
// and selection controller. The three plain pointers belong to the program, so they are valid only
// until app is reset.
class ProbeShell : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        app = AppController::start({}, error);
        ASSERT_TRUE(app) << error.toStdString();
        // After the start, which installs the shell's own presenter.
        AlertPresenter::setShared(&alerts);
        document = app->documents().documents().front();
        window = app->window(document);
        ASSERT_TRUE(window);
        controller = app->documents().referencesController(document);
    }
    void TearDown() override
    {
        // The settings outlive a single test because the temporary home is shared by the run, so
        // the Delta E keys are taken out again. A test that stores other keys has to remove them
        // itself.
        for (const char* key : {"deltaEType", "minimumDeltaE", "maximumDeltaE"})
            Defaults::standard().removeObject(key);
        Defaults::standard().synchronize();
        if (app) {
            app->terminate();
            app.reset();
        }
        // No exec() loop runs in these tests, so objects handed to deleteLater are deleted by
        // sending their events by hand. This comes before the presenter is cleared, so an alert
        // raised during that deletion still finds one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The presenter is a member of this fixture, so the shared pointer must be dropped before
        // the fixture is destroyed.
        AlertPresenter::setShared(nullptr);
    }

    // Runs a command through its menu action. A failed ASSERT only leaves this helper, so the
    // calling test goes on; a disabled action does nothing when triggered.
    void trigger(const char* name)
    {
        QAction* action = app->action(document, name);
        ASSERT_TRUE(action) << name;
        action->trigger();
    }
    // Emits the signal each menu sends before it opens, so that titles, check marks and enabled
    // states are brought up to date without showing a popup.
    void showMenus()
    {
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
            emit menu->aboutToShow();
    }
    // The names in document order, with an empty text for a reference that has none, so a list
    // compare checks both content and order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DeltaColorRef& record : document->references())
            list.push_back(record->name().value_or(""));
        return list;
    }
    void paste(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        trigger("pasteColor");
    }

    // Declared before app, so it is destroyed after it and the presenter outlives the program that
    // uses it.
    RecordingAlerts alerts;
    std::unique_ptr<AppController> app;
    qorMatchDocument* document = nullptr;
    DocumentWindow* window = nullptr;
    ReferencesController* controller = nullptr;
};

// Builds a reference from Lab numbers, stored scaled to 0 to 1: L 50, a 10, b -10 become 0.5,
// 138/255 = 0.541 and 118/255 = 0.463. The measured values equal the reference values, so the
// colour starts without a difference. NaN and infinity pass through the arithmetic and stay what
// they are.
DeltaColorRef lab(const std::string& name, float L, float a, float b)
{
    DeltaColorRef r = DeltaColor::create();
    r->setName(name);
    r->setOrder(0);
    r->setRefL(L / 100), r->setRefA((a + 128) / 255), r->setRefB((b + 128) / 255);
    r->setMeasuredL(L / 100), r->setMeasuredA((a + 128) / 255), r->setMeasuredB((b + 128) / 255);
    return r;
}

// Every cell of every role a view asks for.
void readAllCells(QAbstractItemModel& model)
{
    // The values are thrown away: what counts is that no cell and no role crashes the model,
    // whatever the records hold.
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole, Qt::DecorationRole,
                             Qt::BackgroundRole, Qt::ForegroundRole, Qt::TextAlignmentRole})
                (void)model.data(model.index(row, column), role);
    for (int column = 0; column < model.columnCount(); ++column)
        (void)model.headerData(column, Qt::Horizontal);
}

} // namespace

// ---- Paste ----------------------------------------------------------------------------------

TEST_F(ProbeShell, PasteAppendsThreePartsAsGivenAndIgnoresOtherShapes)
{
    // The parts are separated by the character U+0002 followed by a tab; a tab alone does not
    // separate them.
    const QString sep = QString(QChar(0x0002)) + "\t";
    paste("50" + sep + "20" + sep + "-10\r\n");
    ASSERT_TRUE(document->measurements());
    ASSERT_EQ(document->measurements()->size(), 1u);
    const DeltaColorRef entry = document->measurements()->front();
    // Stored as written, not normalised.
    EXPECT_FLOAT_EQ(entry->refL().value_or(-1), 50);
    EXPECT_FLOAT_EQ(entry->refA().value_or(-1), 20);
    EXPECT_FLOAT_EQ(entry->refB().value_or(-1), -10);
    // The fallback -1 tells a missing value from a stored 0, so this checks that the measured L
    // was really written as 0.
    EXPECT_FLOAT_EQ(entry->measuredL().value_or(-1), 0);
    EXPECT_EQ(entry->order().value_or(-1), 0);

    // Shapes that are not three parts change nothing; odd three-part texts do not crash.
    const QString huge(1 << 20, QChar('7'));
    // These are one, two and four parts, a text with plain tabs that counts as a single part, four
    // empty parts, and one part of 1,048,576 digits.
    for (const QString& text :
         {QString(""), QString("50"), "50" + sep + "20\r\n", "1" + sep + "2" + sep + "3" + sep + "4",
          QString("50\t20\t-10\r\n"), sep + sep + sep, huge})
        paste(text);
    EXPECT_EQ(document->measurements()->size(), 1u);

    // Three parts whose last is shorter than its line end, empty, not numbers or not finite.
    for (const QString& text : {"1" + sep + "2" + sep + "3", "1" + sep + "2" + sep,
                                sep + sep, "nan" + sep + "inf" + sep + "-inf\r\n",
                                "x" + sep + "\xF0\x9F\x8E\xA8" + sep + huge})
        paste(text);
    // All five texts above have three parts and each adds an entry, even with empty or unreadable
    // numbers: 1 + 5 = 6. Orders count from 0, so the last one is 5.
    EXPECT_EQ(document->measurements()->size(), 6u);
    EXPECT_EQ(document->measurements()->back()->order().value_or(-1), 5);
}

TEST_F(ProbeShell, PasteIntoTheSelectedRow)
{
    const QString sep = QString(QChar(0x0002)) + "\t";
    // Two entries: the second has reference L equal to a and b 0, so it takes the reference.
    DeltaColorRef first = DeltaColor::create();
    // The first and third entries have L 10 and a 5, which differ, so a paste on them fills the
    // measured side and leaves the reference alone.
    first->setRefL(10.0f), first->setRefA(5.0f), first->setRefB(0.0f);
    DeltaColorRef second = DeltaColor::create();
    second->setRefL(7.0f), second->setRefA(7.0f), second->setRefB(0.0f);
    DeltaColorRef third = DeltaColor::create();
    third->setRefL(10.0f), third->setRefA(5.0f), third->setRefB(0.0f);
    document->setMeasurements({first, second, third});

    // The measurements table's row is the selection the command reads.
    DeltaColorRef owner = lab("owner", 50, 0, 0);
    // The table shows the five improvements of the selected reference, while the paste writes into
    // the document's own list of three measurements. Rows 3 and 4 can therefore be selected
    // although that list has no such entry.
    for (int i = 0; i < 5; ++i)
        owner->addImprovement(lab("m", 50 + i, 0, 0));
    document->setReferences({owner});
    controller->setSelectionIndex(0);
    ASSERT_EQ(window->measurementsModel().rowCount(), 5);

    window->measurementsView().selectRow(1);
    paste("60" + sep + "1" + sep + "2\r\n");
    ASSERT_EQ(document->measurements()->size(), 3u);
    const DeltaColorRef row1 = (*document->measurements())[1];
    // Row 1 held 7, 7, 0, the case in which the pasted numbers replace the reference.
    EXPECT_FLOAT_EQ(row1->refL().value_or(-1), 60);
    EXPECT_FLOAT_EQ(row1->refA().value_or(-1), 1);
    EXPECT_FLOAT_EQ(row1->refB().value_or(-1), 2);

    window->measurementsView().selectRow(2);
    paste("61" + sep + "3" + sep + "4\r\n");
    const DeltaColorRef row2 = (*document->measurements())[2];
    EXPECT_FLOAT_EQ(row2->refL().value_or(-1), 10);     // reference kept
    EXPECT_FLOAT_EQ(row2->measuredL().value_or(-1), 61);
    EXPECT_FLOAT_EQ(row2->measuredB().value_or(-1), 4);

    // A selected row beyond the pasted list must not reach past its end.
    window->measurementsView().selectRow(4);
    paste("62" + sep + "5" + sep + "6\r\n");
    // The paste may add one entry or be ignored, so the bound is 3 + 1; the list must not be
    // filled up to the selected row.
    EXPECT_LE(document->measurements()->size(), 4u);
    document->setMeasurements({});
    window->measurementsView().selectRow(3);
    paste("63" + sep + "5" + sep + "6\r\n");
    // The same with an empty list and row 3 selected: at most one entry may appear.
    EXPECT_LE(document->measurements()->size(), 1u);
}

// ---- Drops ----------------------------------------------------------------------------------

TEST_F(ProbeShell, DropsKeepDragOrderAndSkipWhatIsNoFile)
{
    QTemporaryDir folder;
    // Writes a file with one colour named like the file, so the names in the document tell which
    // files arrived and in what order. The file is closed, and so written out, when the lambda
    // returns.
    auto csv = [&](const char* name) {
        const QString path = folder.path() + "/" + name + ".csv";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("NAME;L;a;b\n") + name + ";50;10;-10\n");
        return path;
    };
    // Zulu comes before Mike in the drag, so an import that sorted by name would give a different
    // list.
    const QString zulu = csv("Zulu"), mike = csv("Mike");
    csv("Alpha");
    // A folder whose name ends in .csv, so the extension alone must not make it count as a file.
    QDir(folder.path()).mkdir("folder.csv");
    QDir(folder.path()).mkdir("sub");

    // Each odd entry between two readable files: the files still arrive, in drag order.
    struct Case
    {
        const char* what;
        QUrl url;
        std::vector<std::string> expected;
    };
    // Each entry is dropped between Zulu and Mike. Only the path with ".." leads to a readable
    // file, so only there a third name is expected, and it has to stand in the middle.
    const std::vector<Case> cases{
        {"folder", QUrl::fromLocalFile(folder.path() + "/folder.csv"), {"Zulu", "Mike"}},
        {"missing file", QUrl::fromLocalFile(folder.path() + "/missing.csv"), {"Zulu", "Mike"}},
        {"own link", QUrl("qormatch://registerDevice=abc"), {"Zulu", "Mike"}},
        {"data URL", QUrl("data:text/plain,NAME;L;a;b"), {"Zulu", "Mike"}},
        {"ftp URL", QUrl("ftp://127.0.0.1/Red.csv"), {"Zulu", "Mike"}},
        {"relative file URL", QUrl("file:relative.csv"), {"Zulu", "Mike"}},
        {"empty URL", QUrl(), {"Zulu", "Mike"}},
        {"local path with ..", QUrl::fromLocalFile(folder.path() + "/sub/../Alpha.csv"),
         {"Zulu", "Alpha", "Mike"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document->setReferences({});
        alerts.titles.clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(zulu), c.url, QUrl::fromLocalFile(mike)});
        // A real drop is preceded by an enter event, so both are sent, with the same data,
        // straight to the window.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        std::string shown;
        for (const std::string& t : alerts.titles)
            shown += t + "; ";
        // Shows the alert titles with a failure, since they usually tell why a file did not
        // arrive.
        SCOPED_TRACE("alerts: " + shown);
        EXPECT_EQ(names(), c.expected);
        EXPECT_EQ(window->referencesModel().rowCount(), int(c.expected.size()));
        // One odd entry may bring up one message or none, but not one for each file dropped.
        EXPECT_LE(alerts.titles.size(), 1u);
    }

    // A drag without URLs is accepted on entering ("accepts every drag") and adds nothing.
    document->setReferences({});
    QMimeData text;
    text.setText("50;20;-10");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent textDrop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &textDrop);
    EXPECT_TRUE(document->references().empty());
    // An empty list is reported as nothing taken, and the document stays empty.
    EXPECT_FALSE(window->dropURLs({}));
    EXPECT_TRUE(document->references().empty());
}

// ---- Large and hostile documents in the tables and views ------------------------------------

TEST_F(ProbeShell, TablesAndViewsOfZeroAndTenThousandHostileReferences)
{
    // The testers stay connected to both models for the whole test and check each change the
    // models announce. In Fatal mode an inconsistent row count or index ends the program at the
    // change that caused it.
    QAbstractItemModelTester references(&window->referencesModel(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester measurements(
        &window->measurementsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    document->setReferences({});
    controller->reloadReferencesTable();
    document->calculateMeasurements();
    EXPECT_EQ(window->referencesModel().rowCount(), 0);
    EXPECT_EQ(window->measurementsModel().rowCount(), 0);
    // Index 0 is out of range for an empty list, so the selection stays empty instead of pointing
    // at a missing row.
    controller->setSelectionIndex(0);        // nothing to select
    EXPECT_FALSE(controller->selectionIndex());
    (void)window->grab();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    DeltaColorList list;
    for (int i = 0; i < 10000; ++i) {
        DeltaColorRef r = lab(std::to_string(i), float(i % 101), 0, 0);
        // Five kinds of record take turns: a very long name, invalid UTF-8 with NaN and infinity,
        // infinite values with an improvement, spectra of 81 and 1000 bands, and a record with
        // neither name nor order. Rows 0 to 4 therefore hold one of each kind.
        switch (i % 5) {
        case 0:
            r->setName(std::string(10000, 'N'));
            break;
        case 1:
            r->setName(std::string("bad \xFF\xFE\xC3 utf8 \xED\xA0\x80"));
            r->setRefL(nan), r->setMeasuredA(inf);
            break;
        case 2:
            r->setRefA(-inf), r->setMeasuredB(nan), r->setPrintedL(inf);
            r->addImprovement(lab("imp", nan, inf, -inf));
            break;
        case 3:
            r->setRefSpectrum(std::vector<float>(81, nan));
            r->setMeasuredSpectrum(std::vector<float>(1000, inf));
            break;
        default:
            r->setName(std::nullopt);
            r->setOrder(std::nullopt);
        }
        list.push_back(r);
    }
    document->setReferences(list);
    controller->reloadReferencesTable();
    document->calculateMeasurements();
    ASSERT_EQ(window->referencesModel().rowCount(), 10000);
    readAllCells(window->referencesModel());
    EXPECT_EQ(window->statisticsView().items().size(), 10000u);
    // One row of each kind and the last row. Selecting a row fills the measurements table, and
    // grab() paints the window, so the drawing code meets every kind of record too.
    for (size_t row : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(9999)}) {
        SCOPED_TRACE(row);
        controller->setSelectionIndex(row);
        readAllCells(window->measurementsModel());
        (void)window->grab();
    }
    // The spectral view holds at most 36 bands whatever the record carries.
    controller->setSelectionIndex(3);
    EXPECT_LE(window->spectralView().numberOfBands(), 36);
    EXPECT_EQ(window->spectralView().deltaColor(), list[3]);
    // A name of 10,000 characters comes through whole in some column.
    int longest = 0;
    // The test does not fix which column holds the name, so it takes the longest text in row 0,
    // whose record has the name of 10,000 characters.
    for (int column = 0; column < window->referencesModel().columnCount(); ++column)
        longest = std::max<int>(longest, window->referencesModel()
                                             .data(window->referencesModel().index(0, column))
                                             .toString()
                                             .size());
    EXPECT_GE(longest, 10000);
}

TEST_F(ProbeShell, ViewsWithHostileValuesAndThresholds)
{
    StatisticsView statistics;
    statistics.resize(200, 100);
    // Texts, negative and huge numbers, NaN, infinity, the largest 64-bit integer and a truth
    // value. Each is stored as both thresholds at once, so minimum and maximum also coincide.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Thresholds of the wrong type or beyond any class must not break the drawing.
    const std::vector<DefaultValue> thresholds{std::string("abc"), std::string("nan"),
                                               std::string("1e300"), -5.0, 1e300, nan,
                                               std::numeric_limits<double>::infinity(),
                                               int64_t(std::numeric_limits<int64_t>::max()),
                                               true};
    DeltaColorList list{lab("a", 50, 0, 0)};
    statistics.setItems(list);
    for (const DefaultValue& value : thresholds) {
        Defaults::standard().setObject("minimumDeltaE", value);
        Defaults::standard().setObject("maximumDeltaE", value);
        (void)statistics.grab();
    }
    Defaults::standard().removeObject("minimumDeltaE");
    Defaults::standard().removeObject("maximumDeltaE");

    // A spectrum of any length shows at most 36 bands; negative sizes show none.
    SpectralView spectral;
    spectral.resize(200, 100);
    // The array is as long as the largest size passed below, so each positive size describes
    // memory that exists.
    std::vector<float> values(100000, std::numeric_limits<float>::quiet_NaN());
    for (int size : {100000, 81, 37, 0, -1, -100000}) {
        SCOPED_TRACE(size);
        spectral.setColorSpectrum(values.data(), size);
        EXPECT_GE(spectral.numberOfBands(), 0);
        EXPECT_LE(spectral.numberOfBands(), 36);
        (void)spectral.grab();
    }
    spectral.setColorSpectrum(nullptr, 0);
    (void)spectral.grab();
}

// ---- Counters and the name window -----------------------------------------------------------

TEST_F(ProbeShell, CountersTakeNegativeAndRefuseUnrepresentableNumbers)
{
    trigger("showNameCounter");
    NameWindow& names = window->nameWindow();
    CountersTableModel& counters = names.countersModel();
    QAbstractItemModelTester tester(&counters,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A new document starts with a single counter. Column 0 of the table holds its value and
    // column 1 its increment, as the writes below show.
    ASSERT_EQ(counters.rowCount(), 1);
    ASSERT_GE(counters.columnCount(), 4);
    readAllCells(counters);

    // Negative numbers are numbers: they are stored.
    EXPECT_TRUE(counters.setData(counters.index(0, 0), -5));
    EXPECT_EQ((*document->newNameCounters())[0].counter(), -5);
    // The label follows the counter at once and shows -5 as a minus sign with three digits.
    EXPECT_EQ(names.newNameLabel().text(), "-005");

    // Texts and reals that are no 64-bit integer are refused and change nothing.
    const int64_t increment = (*document->newNameCounters())[0].increment();
    for (const QVariant& value :
         {QVariant(QString("abc")), QVariant(QString("99999999999999999999999")),
          QVariant(1e300), QVariant(std::numeric_limits<double>::quiet_NaN()),
          QVariant(-std::numeric_limits<double>::infinity()), QVariant(QString("")),
          QVariant()}) {
        SCOPED_TRACE(value.toString().toStdString());
        // A valid number is written to the same cell first, so a refusal that follows comes from
        // the value and not from the cell.
        ASSERT_TRUE(counters.setData(counters.index(0, 1), QVariant::fromValue<qlonglong>(
                                                               increment)));
        EXPECT_FALSE(counters.setData(counters.index(0, 1), value));
        EXPECT_EQ((*document->newNameCounters())[0].increment(), increment);
    }
    // Cells outside the table are refused.
    EXPECT_FALSE(counters.setData(counters.index(5, 0), 1));
    EXPECT_FALSE(counters.setData(QModelIndex(), 1));

    // The largest counter with a step: naming the next colour must not overflow.
    const int64_t big = std::numeric_limits<int64_t>::max();
    // Counter and increment are both 9223372036854775807, so their sum fits no 64-bit integer; as
    // a plain signed addition it would be undefined behaviour.
    EXPECT_TRUE(counters.setData(counters.index(0, 0), QVariant::fromValue<qlonglong>(big)));
    EXPECT_TRUE(counters.setData(counters.index(0, 1), QVariant::fromValue<qlonglong>(big)));
    EXPECT_EQ((*document->newNameCounters())[0].counter(), big);
    const QString shown = names.newNameLabel().text();
    trigger("addEmptyReference");
    trigger("addEmptyReference");      // the counter steps past the largest value
    EXPECT_EQ(document->references().size(), 2u);
    // The first colour takes the name the window showed before any stepping. For the second one
    // only its creation is checked, not its name.
    EXPECT_EQ(QString::fromStdString(document->references()[0]->name().value_or("")), shown);

    // Every counter removed, then once more: the name still comes from the formatter.
    while (counters.rowCount() > 0) {
        // Removing acts on the selected row, and the selection goes with the removed row, so row 0
        // is chosen anew each time.
        names.countersView().selectRow(0);
        names.removeButton().click();
    }
    // A click with no row left must do nothing.
    names.removeButton().click();
    EXPECT_EQ(counters.rowCount(), 0);
    readAllCells(counters);
    trigger("addEmptyReference");
    EXPECT_EQ(document->references().size(), 3u);

    // A hostile formatter shows its own text, never formatted memory.
    names.formatterField().setText("%s%n%p" + QString(100, 'x'));
    // setText does not emit editingFinished, so the signal is sent by hand to commit the field as
    // leaving it would.
    emit names.formatterField().editingFinished();
    // All counters were removed above; the new one gives the formatter a number to work on again.
    names.addButton().click();
    EXPECT_TRUE(names.newNameLabel().text().startsWith("%s%n%p"));
}

// ---- Settings of the wrong type -------------------------------------------------------------

TEST_F(ProbeShell, PreferencesShowHostileStoredValuesAndKeepTheOthers)
{
    Defaults& defaults = Defaults::standard();
    // Each key gets a value of another type or out of a sensible range, so the window has to cope
    // with all of them at once when it loads.
    defaults.setObject("deltaEType", std::string("CIE 2000"));
    defaults.setObject("minimumDeltaE", std::string("nan"));
    defaults.setObject("maximumDeltaE", 1e300);
    defaults.setObject("bitsPerComponent", int64_t(99));
    defaults.setObject("qorCMM_Render_Method", std::string("-7"));
    defaults.setObject("CMM_Engine", true);
    defaults.setObject("UpdateFeedURL", int64_t(5));
    defaults.synchronize();

    Preferences& preferences = app->showPreferences();
    preferences.reload();
    EXPECT_TRUE(preferences.isVisible());
    // The stored text "nan" must not reach the field as a number that is no number.
    EXPECT_FALSE(std::isnan(preferences.minimumDeltaE().value()));
    (void)preferences.grab();
    document->setReferences({lab("a", 50, 0, 0)});
    document->calculateMeasurements();
    (void)window->grab();

    // Changing one preference keeps what the user stored under the others.
    preferences.dontImproveMinimum().click();
    // std::get throws when the variant holds another type, so these lines check that the type was
    // kept as well as the value: 99 is still an integer and "-7" still a text.
    EXPECT_EQ(std::get<int64_t>(*defaults.object("bitsPerComponent")), 99);
    EXPECT_EQ(std::get<std::string>(*defaults.object("qorCMM_Render_Method")), "-7");

    // The Delta E menu checks the stored formula; a formula of no row checks none.
    for (const auto& [value, checked] :
         std::vector<std::pair<DefaultValue, std::string>>{{int64_t(7), ""},
                                                           {int64_t(-1), ""},
                                                           {2.9, "CIE 1994"},
                                                           {std::string("4"), "CIE 2000"}}) {
        // The stored value need not be an integer: the real 2.9 checks CIE 1994 and the text "4"
        // checks CIE 2000, while 7 and -1 match no row.
        defaults.setObject("deltaEType", value);
        showMenus();
        // The titles of all checked rows are joined, so two checked rows would fail the comparison
        // just as a wrong one would.
        std::string got;
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
            if (menu->title() == "Delta E")
                for (QAction* action : menu->actions())
                    if (action->isChecked())
                        got += action->text().toStdString();
        EXPECT_EQ(got, checked);
    }
    // TearDown clears only the Delta E keys, and these would otherwise be read by the tests that
    // follow.
    for (const char* key :
         {"bitsPerComponent", "qorCMM_Render_Method", "CMM_Engine", "UpdateFeedURL"})
        defaults.removeObject(key);
    defaults.synchronize();
}

// A settings file edited by hand: values of the wrong type read as the model's conversions
// say, and the file's other keys survive a save.
TEST_F(ProbeShell, SettingsFileWithHostileValues)
{
    QTemporaryDir folder;
    const QString path = folder.path() + "/qorMatch.conf";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written as raw text, since going through the settings class would only produce well-formed
    // lines. It mixes readable keys with a number too large for a double, encoded values, an
    // overlong key, a line without an equals sign and a section header that is not closed.
    file.write("[General]\n"
               "maximumDeltaE=abc\n"
               "minimumDeltaE=1e999\n"
               "deltaEType=@Variant(\\0\\0\\0\\x7f\\0\\0\\0)\n"
               "qorCMM_Render_Method=99999999999999999999999\n"
               "dontImproveMinimum=maybe\n"
               "bitsPerComponent=@ByteArray(\\xff\\xfe)\n"
               "userKey=kept\n" +
               QByteArray("longKey") + QByteArray(10000, 'k') + "=1\n" +
               "broken line without equals\n[Section\n");
    file.close();

    // Works on its own file, apart from the settings shared by the program and the other tests.
    QtDefaults defaults(path);
    EXPECT_EQ(defaults.doubleForKey("maximumDeltaE"), 0);
    // 1e999 may come out as infinity or be limited, but not as NaN.
    EXPECT_FALSE(std::isnan(defaults.doubleForKey("minimumDeltaE")));
    (void)defaults.integerForKey("deltaEType");
    (void)defaults.integerForKey("qorCMM_Render_Method");
    (void)defaults.boolForKey("dontImproveMinimum");
    (void)defaults.stringForKey("bitsPerComponent");
    EXPECT_EQ(defaults.stringForKey("userKey"), "kept");

    defaults.setObject("maximumDeltaE", 3.5);
    ASSERT_TRUE(defaults.synchronize());
    // A second object reads the file anew, so the values checked come from the disk and not from
    // the memory of the first one.
    QtDefaults again(path);
    EXPECT_EQ(again.doubleForKey("maximumDeltaE"), 3.5);
    EXPECT_EQ(again.stringForKey("userKey"), "kept");
}

// ---- Menus ----------------------------------------------------------------------------------

TEST_F(ProbeShell, MenuRowsAfterEditsAndWithHostileNames)
{
    // What one menu row must look like once its menu has been opened: name is the action's key,
    // title the text the user sees.
    struct Row
    {
        const char* name;
        std::string title;
        bool enabled;
        bool visible;
    };
    auto check = [&](const std::vector<Row>& rows) {
        // The rows get their titles and states when the menus are about to show, so without this
        // call the checks would see the state before the last edit.
        showMenus();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            QAction* action = app->action(document, row.name);
            ASSERT_TRUE(action);
            EXPECT_EQ(action->text().toStdString(), row.title);
            EXPECT_EQ(action->isEnabled(), row.enabled);
            EXPECT_EQ(action->isVisible(), row.visible);
        }
    };

    DeltaColorRef a = lab("A", 50, 0, 0), b = lab("B", 60, 0, 0);
    a->addImprovement(lab("a1", 51, 0, 0));
    a->addImprovement(lab("a2", 52, 0, 0));
    document->setReferences({a, b});
    trigger("removeAllMeasurements");
    check({{"undo", "Undo Remove All Last Measurement", true, true},
           {"redo", "Redo", false, true}});
    trigger("undo");
    // Undo gives both improvements back. It was the only step recorded, so the Undo row goes back
    // to its bare title and is disabled.
    ASSERT_EQ(a->improvements()->size(), 2u);
    check({{"undo", "Undo", false, true}});

    // The References file's name without its extension, however it is spelt.
    const std::string longName(10000, 'L');
    // Only the last extension is cut: "Chart.v2.ref" gives "Chart.v2". The dot in the folder name
    // y.dir plays no part, and a name without an extension stays whole.
    for (const auto& [path, title] : std::vector<std::pair<std::string, std::string>>{
             {"/x/y.dir/Chart.v2.ref", "Start Measuring 'Chart.v2'"},
             {"/x/" + longName + ".ref", "Start Measuring '" + longName + "'"},
             {"/x/Ch\xC3\xA4rt's \"one\".ref", "Start Measuring 'Ch\xC3\xA4rt's \"one\"'"},
             {"/x/../y/noext", "Start Measuring 'noext'"}}) {
        document->setLastReference(path);
        check({{"startReadingLastReference", title, true, true}});
    }
    // An invalid UTF-8 name does not break the row.
    document->setLastReference(std::string("/x/bad\xFF\xFE.ref"));
    showMenus();
    // Only the start of the title is checked, since the two invalid bytes have no exact text to
    // compare with.
    EXPECT_TRUE(app->action(document, "startReadingLastReference")->text().startsWith(
        "Start Measuring '"));
    document->setLastReference(std::nullopt);
    check({{"startReadingLastReference", "Select Reference...", true, true},
           {"linkToqorCatalog", "Link to qorCatalog...", true, true},
           {"changeImportFromQorcatalog", "Import from qorCatalog", false, false}});

    // Publish follows the selection; with the selection gone it is disabled again.
    controller->setSelectionIndex(1);
    check({{"doPublishColor", "Publish Color...", true, true}});
    // Replacing the references also drops the selection, which is what disables the row; nothing
    // here clears it by hand.
    document->setReferences({});
    check({{"doPublishColor", "Publish Color...", false, true}});
}

// ---- The "3D View" window -------------------------------------------------------------------

TEST_F(ProbeShell, ZoomWindowFrameControlsAndSliders)
{
    QWidget host;
    OpenGLView source(&host);
    const DeltaColorRef selected = lab("sel", 50, 10, 10);
    source.setItems({lab("a", 50, 0, 0), selected});
    source.setSelectedColor(selected);
    // Dot size 7, transparency 0.25 and depth 2 all lie inside their ranges. A QSlider signals
    // only a change, so starting away from both ends makes each later move to an end a real one.
    source.setDotSize(7);
    source.setProfileTransparency(0.25);
    source.setVertexMax(2);

    // The window takes its items, selection and settings from the source view when it is made, so
    // the source is filled in before.
    LabZoomWindow zoom(source, nullptr, nullptr, &host);
    zoom.show();
    EXPECT_EQ(zoom.windowTitle(), "3D View");
    EXPECT_TRUE(zoom.isWindow());
    EXPECT_EQ(zoom.size(), QSize(640, 640));
    EXPECT_EQ(zoom.view().items().size(), 2u);
    EXPECT_EQ(zoom.view().selectedColor(), selected);
    EXPECT_EQ(zoom.view().dotSize(), 7);
    // Frames given with the origin bottom left: the view at 100, 0, 540, 640; the button
    // at 10, H - 40, 90, 19, i.e. 21 from the top.
    EXPECT_EQ(zoom.view().geometry(), QRect(100, 0, 540, 640));
    EXPECT_EQ(zoom.previewButton().text(), "Preview");
    // From the top: 640 - (600 + 19) = 21, where 600 is H - 40.
    EXPECT_EQ(zoom.previewButton().geometry(), QRect(10, 21, 90, 19));

    QSlider& dot = zoom.dotSizeSlider();
    QSlider& transparency = zoom.transparencySlider();
    QSlider& depth = zoom.depthSlider();
    // Depth: 0 to 4 on its five tick marks only.
    EXPECT_EQ(depth.maximum() - depth.minimum(), 4);
    // Each slider's ends reach the view: dot size 1 to 20, transparency 0 to 1, depth 0 to 4.
    dot.setValue(dot.maximum());
    EXPECT_DOUBLE_EQ(zoom.view().dotSize(), 20);
    dot.setValue(dot.minimum());
    EXPECT_DOUBLE_EQ(zoom.view().dotSize(), 1);
    transparency.setValue(transparency.maximum());
    EXPECT_DOUBLE_EQ(zoom.view().profileTransparency(), 1);
    transparency.setValue(transparency.minimum());
    EXPECT_DOUBLE_EQ(zoom.view().profileTransparency(), 0);
    depth.setValue(depth.maximum());
    EXPECT_DOUBLE_EQ(zoom.view().vertexMax(), 4);
    depth.setValue(depth.minimum());
    EXPECT_DOUBLE_EQ(zoom.view().vertexMax(), 0);
    EXPECT_TRUE(depth.tickPosition() != QSlider::NoTicks);

    const bool shown = zoom.view().showProfile();
    zoom.previewButton().click();
    // Compared with the state before the click, so the test holds whichever way the preview
    // starts.
    EXPECT_NE(zoom.view().showProfile(), shown);

    // The window resizes its view in width and height.
    zoom.resize(800, 700);
    // The strip of 100 for the controls keeps its width: 800 - 100 = 700 for the view, which takes
    // the full height of 700.
    EXPECT_EQ(zoom.view().width(), 700);
    EXPECT_EQ(zoom.view().height(), 700);

    // Hostile source values open a window whose sliders hold their ranges.
    source.setDotSize(std::numeric_limits<double>::quiet_NaN());
    source.setProfileTransparency(-1e300);
    source.setVertexMax(1e300);
    LabZoomWindow hostile(source, nullptr, nullptr, &host);
    // A NaN dot size and a depth of 1e300 must end up inside the sliders' ranges instead of being
    // converted to an arbitrary integer.
    EXPECT_GE(hostile.dotSizeSlider().value(), hostile.dotSizeSlider().minimum());
    EXPECT_LE(hostile.depthSlider().value(), hostile.depthSlider().maximum());
}

// ---- The stepping window --------------------------------------------------------------------

class ProbeStepping : public ProbeShell
{
protected:
    // Writes a chart with the given column count, starts measuring it, steps through it and stops.
    // Each call uses a folder of its own and leaves the window hidden, so it can be repeated with
    // other columns in one test.
    void stepWithColumns(const char* columns)
    {
        SCOPED_TRACE(columns);
        QTemporaryDir folder;
        LastReferenceController& chart = app->lastReferenceController();
        QtLastReferenceWindow& w = app->lastReferenceWindow();
        const std::string longName(10000, 'n');
        const QString path = folder.path() + "/grid.ref";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The header promises far more than the page holds: 2147483647 rows and a count of 999999
        // for two references. The first one has a name of 10,000 characters and coordinates that
        // are not finite or far out of range.
        file.write(QByteArray("<References pages=\"1\" numberOfRows=\"2147483647\" "
                              "numberOfColumns=\"") +
                   columns +
                   "\"><Page count=\"999999\"><Reference name=\"" + longName.c_str() +
                   "\" order=\"0\" L=\"nan\" a=\"inf\" b=\"-1e300\"/>"
                   "<Reference name=\"B\" order=\"2147483647\" L=\"0.5\" a=\"0.5\" b=\"0.5\"/>"
                   "</Page></References>");
        file.close();
        document->setLastReference(path.toStdString());
        document->setReferences({lab("B", 50, 0, 0)});
        chart.startReadingLastReference(*controller);
        ASSERT_TRUE(chart.measuringLastReference());
        // The references found in the file are counted, not the number its count attribute claims.
        EXPECT_EQ(chart.lastReferenceCount(), 2);
        EXPECT_EQ(chart.lastReferenceAsArray().size(), 2u);
        EXPECT_EQ(chart.lastReferenceAsArray()[0].name, longName);
        EXPECT_GE(w.width(), 80);
        EXPECT_LE(w.width(), QWIDGETSIZE_MAX);
        (void)w.grab();
        w.nextButton().click();
        w.nextButton().click();              // at the end: nothing more
        // After stepping back to the first reference both page buttons are tried, although the
        // chart has a single page and there is nowhere to go.
        w.previousButton().click();
        w.previousPageButton().click();
        w.nextPageButton().click();
        (void)w.grab();
        chart.stopReadingLastReference();
        EXPECT_FALSE(w.isVisible());
    }
};

TEST_F(ProbeStepping, HostileGridNamesAndValues)
{
    // Zero, a negative number, a text and the smallest int: none of them can serve as a column
    // count, for instance as a divisor when the tiles are laid out.
    for (const char* columns : {"0", "-3", "abc", "-2147483648"})
        stepWithColumns(columns);
}

// 40 × 2147483647 does not fit an int: the window stays what a window can be.
TEST_F(ProbeStepping, ColumnsBeyondWhatAWindowCanBe)
{
    QtLastReferenceWindow& w = app->lastReferenceWindow();
    for (const char* columns : {"2147483647", "100000"}) {
        stepWithColumns(columns);
        // The page's two tiles make the row; the window is no wider than its screen.
        EXPECT_EQ(w.tileView().width(), 2 * QtLastReferenceWindow::kTileSide) << columns;
        // A window may have no screen, and then there is no width to compare with.
        if (const QScreen* screen = w.screen())
            EXPECT_LE(w.width(), screen->availableGeometry().width()) << columns;
    }
}

// ---- Closing a document with its windows and sheets open ------------------------------------

class ProbeClosing : public ProbeShell
{
protected:
    void closeWithWindowsOpen(bool withSheets);
};

TEST_F(ProbeClosing, NameZoomAndSteppingWindowsOutliveTheirDocument)
{
    closeWithWindowsOpen(false);
}

// An open generation sheet's field, committed when focus moves after its document closed,
// must not reach the freed document.
TEST_F(ProbeClosing, GenerationSheetsOutliveTheirDocument)
{
    closeWithWindowsOpen(true);
}

// Opens a second document with its extra windows, closes it and then uses whatever is still there.
// QPointer becomes null when its object is deleted, so windows that went with the document are
// skipped and only the survivors are operated. The fixture's own document stays open throughout.
void ProbeClosing::closeWithWindowsOpen(bool withSheets)
{
    QTemporaryDir folder;
    const QString ref = folder.path() + "/Sheet.ref";
    QFile file(ref);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two pages with one reference each, so the page button used after the closing has another
    // page it could go to.
    file.write("<References pages=\"2\" numberOfRows=\"1\" numberOfColumns=\"1\">"
               "<Page count=\"1\"><Reference name=\"A\" order=\"0\" L=\"0.5\" a=\"0.5\" "
               "b=\"0.5\"/></Page><Page count=\"1\"><Reference name=\"B\" order=\"1\" "
               "L=\"0.5\" a=\"0.5\" b=\"0.5\"/></Page></References>");
    file.close();

    qorMatchDocument& doomed = app->newDocument();
    DocumentWindow* doomedWindow = app->window(&doomed);
    ASSERT_TRUE(doomedWindow);
    QPointer<DocumentWindow> windowAlive(doomedWindow);
    doomed.setReferences({lab("A", 50, 0, 0), lab("B", 60, 0, 0)});
    // The variations command works on the selected colour, so one is chosen before its sheet is
    // opened.
    app->documents().referencesController(&doomed)->setSelectionIndex(0);

    // Name window, the two generation sheets, the zoom window and the stepping window.
    app->action(&doomed, "showNameCounter")->trigger();
    QPointer<NameWindow> names(&doomedWindow->nameWindow());
    QList<QPointer<GenerationSheet>> sheets;
    if (withSheets) {
        app->action(&doomed, "chromaticAdaptationColors")->trigger();
        app->action(&doomed, "addVariationsOfSelectedColor")->trigger();
        for (GenerationSheet* sheet : doomedWindow->findChildren<GenerationSheet*>())
            sheets << sheet;
        EXPECT_EQ(sheets.size(), 2);
    }
    QPointer<QWidget> zoom(doomedWindow->zoomView());
    doomed.setLastReference(ref.toStdString());
    app->action(&doomed, "startReadingLastReference")->trigger();
    ASSERT_TRUE(app->lastReferenceController().measuringLastReference());

    app->closeDocument(doomed);
    // What the event loop deletes goes first: only what survives it is used.
    QApplication::processEvents();
    // Objects handed to deleteLater may still exist after processEvents; this deletes them, so the
    // pointers checked below tell the truth.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The chart was being measured for the closed document, so closing has to end the measuring as
    // well.
    EXPECT_FALSE(app->lastReferenceController().measuringLastReference());
    // Whatever is still on screen may be used without reaching the closed document.
    for (const QPointer<GenerationSheet>& sheet : sheets)
        if (sheet)
            sheet->okButton().click();
    if (names) {
        // Adding a counter, editing a cell and committing the formatter would each write to the
        // document, which no longer exists.
        names->addButton().click();
        names->countersModel().setData(names->countersModel().index(0, 0), 3);
        names->formatterField().setText("%d");
        emit names->formatterField().editingFinished();
    }
    if (zoom)
        (void)zoom->grab();
    // This window belongs to the program and not to the document, so it is there in any case and
    // needs no check for null.
    QtLastReferenceWindow& stepping = app->lastReferenceWindow();
    stepping.nextButton().click();
    stepping.nextPageButton().click();
    stepping.previousButton().click();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the fixture's document is left: nothing done with the old windows opened another or
    // brought the closed one back.
    EXPECT_EQ(app->documents().documents().size(), 1u);
}

TEST_F(ProbeClosing, PreviewSheetOutlivesItsDocument)
{
    QTemporaryDir folder;
    // An lcms-made profile for the sheet.
    const std::string profile = (folder.path() + "/srgb.icc").toStdString();
    // The profile is written to a file because the document takes a path; the handle is closed
    // once it is saved.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, profile.c_str()));
    cmsCloseProfile(srgb);
    qorMatchDocument& doomed = app->newDocument();
    DocumentWindow* doomedWindow = app->window(&doomed);
    ASSERT_TRUE(doomedWindow);
    doomed.setReferences({lab("A", 50, 0, 0), lab("B", 60, 0, 0)});
    doomed.setProfileURL(profile);
    app->action(&doomed, "exportReferencesAsTIFF")->trigger();
    QList<QPointer<PreviewSheet>> sheets;
    for (PreviewSheet* sheet : doomedWindow->findChildren<PreviewSheet*>())
        sheets << sheet;
    // The export command must have opened exactly one sheet; without it the loop below would test
    // nothing.
    ASSERT_EQ(sheets.size(), 1);
    app->closeDocument(doomed);
    // What the event loop deletes goes first: only what survives it is used.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<PreviewSheet>& sheet : sheets)
        if (sheet) {
            // Changing the columns, building the preview and cancelling are the ways back to the
            // document from a sheet that outlived it.
            sheet->columnsField().setValue(3);
            emit sheet->columnsField().editingFinished();
            sheet->makePreview();
            sheet->cancelButton().click();
        }
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->documents().documents().size(), 1u);
}

// A field being edited when the document closes loses the focus afterwards: its commit must
// not reach the closed document.
TEST_F(ProbeClosing, PreviewSheetWithAFieldBeingEditedOutlivesItsDocument)
{
    QTemporaryDir folder;
    const std::string profile = (folder.path() + "/srgb.icc").toStdString();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, profile.c_str()));
    cmsCloseProfile(srgb);
    qorMatchDocument& doomed = app->newDocument();
    DocumentWindow* doomedWindow = app->window(&doomed);
    ASSERT_TRUE(doomedWindow);
    doomed.setReferences({lab("A", 50, 0, 0), lab("B", 60, 0, 0)});
    doomed.setProfileURL(profile);
    app->action(&doomed, "exportReferencesAsTIFF")->trigger();
    // Plain pointers will do, because the sheet is not touched after the document is closed.
    const QList<PreviewSheet*> sheets = doomedWindow->findChildren<PreviewSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    doomedWindow->activateWindow();
    sheets[0]->dpiField().setFocus();
    // setText leaves the edit uncommitted, and the field has the focus, so the commit can only
    // come when the focus is lost during or after the closing.
    sheets[0]->dpiField().setText("150");
    sheets[0]->sizeOfSamplesField().setText("2,5");
    app->closeDocument(doomed);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deleting the widgets can post further events, focus changes among them, and these are
    // handled before the final check.
    QApplication::processEvents();
    EXPECT_EQ(app->documents().documents().size(), 1u);
}

TEST_F(ProbeShell, ZoomCommandOpensAtTheDocumentWindowsOrigin)
{
    // Moved away from the default place, so equal corners below cannot come about by chance.
    window->move(37, 45);
    document->setReferences({lab("A", 50, 0, 0)});
    if (!window->openGLView())
        GTEST_SKIP() << "no 3D view on this platform (the xvfb entry covers it)";
    trigger("zoomView");
    QWidget* zoom = nullptr;
    // The zoom window is found by its title among the visible top-level windows, since the command
    // gives back no pointer.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "3D View")
            zoom = w;
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->size(), QSize(640, 640));
    // The frames are compared, title bar included, so the result does not depend on the size of
    // the window decoration.
    EXPECT_EQ(zoom->frameGeometry().topLeft(), window->frameGeometry().topLeft());
    zoom->close();
}

// The variations of the selected colour go to a new untitled document with its own window.
TEST_F(ProbeShell, VariationsOpenANewDocumentWindow)
{
    QTemporaryDir folder;
    const std::string profile = (folder.path() + "/srgb.icc").toStdString();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, profile.c_str()));
    cmsCloseProfile(srgb);
    document->setProfileURL(profile);
    document->setReferences({lab("A", 50, 10, -10), lab("B", 99, 10, -10)});
    controller->setSelectionIndex(1);
    trigger("addVariationsOfSelectedColor");
    QList<GenerationSheet*> sheets = window->findChildren<GenerationSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0]->kind(), GenerationSheet::Kind::Variations);
    // Accepting the sheet with its default entries creates the new document at once, so it can be
    // looked up straight away.
    sheets[0]->okButton().click();
    const std::vector<qorMatchDocument*> open = app->documents().documents();
    ASSERT_EQ(open.size(), 2u);
    // The order of the open documents is not taken for granted: the new one is the one that is not
    // the fixture's.
    qorMatchDocument* made = open[0] == document ? open[1] : open[0];
    EXPECT_TRUE(app->window(made));
    EXPECT_EQ(made->profileURL(), std::optional<std::string>(profile));
    // L 99, range 2: L 97, 97.75, 98.5, 99.25; a and b four each.
    EXPECT_EQ(made->references().size(), 64u);
    EXPECT_FALSE(app->documents().referencesController(made)->selectionIndex());
    // The document the colour came from keeps its two references.
    EXPECT_EQ(document->references().size(), 2u);
    EXPECT_EQ(app->window(made)->referencesModel().rowCount(), 64);
}

// ---- Generation steps that would never end --------------------------------------------------
// Runs last: a loop that never ends is ended by a watchdog that names the case and exits.

TEST_F(ProbeShell, GenerationStepsThatNeverEndAreRefused)
{
    QTemporaryDir folder;
    const std::string profile = (folder.path() + "/srgb.icc").toStdString();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, profile.c_str()));
    cmsCloseProfile(srgb);
    document->setProfileURL(profile);
    document->setReferences({lab("A", 50, 0, 0)});
    controller->setSelectionIndex(0);

    // Static, so that the watchdog's lambda can use them without capturing anything, and atomic,
    // because the test writes them while the watchdog reads them.
    static std::atomic<const char*> running{nullptr};
    static std::atomic<bool> finished{false};
    std::thread watchdog([] {
        // 300 waits of 100 ms make the 30 s of the message; checking finished in between lets the
        // thread end soon after the test is done.
        for (int i = 0; i < 300 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "HANG: generation with %s did not end within 30 s\n",
                         running.load() ? running.load() : "?");
            // The test's thread would be stuck in its loop, so the process ends at once, without
            // running destructors, and the exit code 3 marks the failure.
            std::_Exit(3);
        }
    });
    // Fills a field as a user would: setText alone does not emit editingFinished, so the commit is
    // sent by hand.
    auto type = [](QLineEdit* field, const char* text) {
        ASSERT_NE(field, nullptr);
        field->setText(text);
        emit field->editingFinished();
    };
    // A step of "inf" gives an advance of 1 / inf = 0: the loop would never end.
    for (const char* step : {"inf", "1e999", "infinity"}) {
        // Set before each case, so the watchdog can name the one that hangs.
        running = step;
        alerts.titles.clear();
        GenerationSheet* sheet = GenerationSheet::generateColorWorld(window, *document);
        ASSERT_NE(sheet, nullptr);
        type(sheet->field("gStepsBetweenColors"), step);
        // The other two step counts are ordinary, so the refusal can only come from the field
        // under test.
        type(sheet->field("gStepsBetweenBlacks"), "1");
        type(sheet->field("gStepsBetweenWhites"), "1");
        sheet->okButton().click();
        // One alert tells the user, and the document keeps just the reference it started with, so
        // no part of a series was added before the refusal.
        EXPECT_EQ(alerts.titles.size(), 1u) << step;
        EXPECT_EQ(document->references().size(), 1u) << step;
    }
    for (const char* samples : {"inf", "1e999"}) {
        running = samples;
        alerts.titles.clear();
        // The last argument is called to get a controller for the result and would open a new
        // document. It captures this, which outlives the sheet's use here.
        GenerationSheet* sheet = GenerationSheet::addVariationsOfSelectedColor(
            window, *controller, [this] { return app->documents().referencesController(
                                              &app->newDocument()); });
        ASSERT_NE(sheet, nullptr);
        type(sheet->field("gVariationsSamples"), samples);
        sheet->okButton().click();
        EXPECT_EQ(alerts.titles.size(), 1u) << samples;
    }
    // Must be set before the join, which would otherwise wait for the full 30 s and then see the
    // process ended as a hang.
    finished = true;
    watchdog.join();
    // Deletes the closed sheets while the window and the document they were opened on still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A main of its own is needed because the environment must be registered before the tests run: its
// SetUp builds the QApplication that the widgets require. GoogleTest takes ownership of the
// environment, so it is not deleted here.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new QtEnvironment);
    return RUN_ALL_TESTS();
}
