// AppController.cpp (qormatch_app)

#include "AppController.h"

#include "ChartProofing.h"
#include "ColorFileImport.h"
#include "ColorFileMenus.h"
#include "DocumentMenuValidation.h"
#include "DocumentWindow.h"
#include "GenerationSheet.h"
#include "I1Simulator.h"
#include "LastReferenceController.h"
#include "Logger.h"
#ifdef QORMATCH_OPENGL_VIEW
#include "OpenGLView.h"
#endif
#include "Preferences.h"
#include "PreviewSheet.h"
#include "QorSpectroManager.h"
#include "QtAlertPresenter.h"
#include "QtDefaults.h"
#include "QtFilePanel.h"
#include "QtLastReferenceWindow.h"
#include "QtMainThreadDispatcher.h"
#include "QtRipProcess.h"      // ma4
#include "ReferencesController.h"
#include "SpectralView.h"
#include "StatisticsView.h"
#include "TextFormat.h"
#include "i1Sdk.h"
// --- ma7 ---
#include "DeviceWindow.h"
#include "QtTimerScheduler.h"
#include "Spectro.h"
#include "SpectropadSimulator.h"
#include "eXactSimulator.h"
// --- end ma7 ---
#include "ScenarioReader.h"
#include "CatalogueServices.h"     // ma5

#include <QAction>
#include <QActionGroup>
#include <QClipboard>          // ma6
#include <QGuiApplication>     // ma6
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

#include <cstring>

namespace {

// One entry of a settings submenu. The value is what the delegate gets and reports, so it need not
// match the entry's place in its table.
struct Choice
{
    // Read as UTF-8 when the menu is built, which the degree signs of the observer titles need.
    const char* title;
    int value;
};

// The values have a gap: CIE 2000 is 4, not 3. A current value of 3 would match no entry and leave
// the whole submenu without a check mark.
const Choice kDeltaETypes[] = {{"CIE 1976", 0}, {"CMC 1:1", 1}, {"CIE 1994", 2}, {"CIE 2000", 4}};
// A value above 1 also counts as strip reading for the UV Filter command, which picks its mode by
// it.
const Choice kPatchesPerScan[] = {{"1 (Spot)", 1}, {"2", 2}, {"5", 5}, {"10", 10},
                                  {"15", 15},      {"24", 24}};
const Choice kAverages[] = {{"1", 1}, {"2", 2}, {"3", 3}};
const Choice kIlluminants[] = {{"A", 0},   {"B", 1},   {"C", 2},  {"D50", 3},
                               {"D55", 4}, {"D65", 5}, {"D75", 6}};
const Choice kObservers[] = {{"2°", 0}, {"10°", 1}};

// A submenu of checkable choices: chosen sets the value, current gives the check mark.
template <size_t N>
void addChoices(QMenu& menu, const QString& title, const Choice (&choices)[N],
                std::function<int()> current, std::function<void(int)> chosen)
{
    // Two separate connections keep the submenu and the setting in step: a click passes the value
    // on, and opening the submenu reads the setting back. The check marks therefore follow the
    // setting even when it was changed elsewhere, such as in another document's window.
    QMenu* sub = menu.addMenu(title);
    for (const Choice& choice : choices) {
        QAction* action = sub->addAction(QString::fromUtf8(choice.title));
        action->setCheckable(true);
        // Copied so that the click handler owns its number and does not refer to the loop
        // variable.
        const int value = choice.value;
        QObject::connect(action, &QAction::triggered, [chosen, value] { chosen(value); });
    }
    // The table is captured by reference, so it has to outlive the menu; the constant tables above
    // do. A table local to a function must not be passed here.
    QObject::connect(sub, &QMenu::aboutToShow, [sub, current, &choices] {
        const int value = current();
        // Actions and table entries are paired by position. Anything else added to this submenu, a
        // separator for example, would shift the check marks.
        const QList<QAction*> actions = sub->actions();
        for (int i = 0; i < actions.size(); ++i)
            actions[i]->setChecked(choices[i].value == value);
    });
}

// A menu command: no exception may leave into the event loop.
void guarded(const std::function<void()>& run)
{
    // An exception ends here as a log entry and the application keeps running. The user sees no
    // message, so a command that should report a failure has to raise its own alert.
    try {
        run();
    }
    catch (const std::exception& e) {
        Logger::shared().log(std::string("Exception ") + e.what());
    }
    catch (...) {
        Logger::shared().log("Exception (unknown)");
    }
}

// A command of a document window's menu, named after its action.
QAction* addCommand(QMenu* menu, QWidget& window, const char* title, const char* name,
                    std::function<void()> run, QKeySequence keys = QKeySequence())
{
    QAction* action = menu->addAction(QString::fromUtf8(title));
    // AppController::action() finds a command by this name, so renaming it breaks such lookups.
    action->setObjectName(name);
    action->setShortcut(keys);
    // The window is the context object of the connection, so the handler goes away with the
    // window. That matters because the commands capture references to the window and its document.
    QObject::connect(action, &QAction::triggered, &window, [run] { guarded(run); });
    return action;
}

// Title and enabling from the document's menu validation; an empty title keeps the item's.
void applyState(QAction* action, const MenuItemState& state)
{
    // Some states carry just the enabling; their empty title must not blank the menu item.
    if (!state.title.empty())
        action->setText(QString::fromStdString(state.title));
    action->setEnabled(state.enabled);
}

// Without the dot: the save panel takes it as a bare suffix, and code that appends it adds the dot
// itself.
const char* const kOwnExtension = "qormatch";

QString savePanelFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Whether the file name ends in an extension: a dot after the name's first word, followed by
// something. ".hidden" is a name without one.
bool hasExtension(const QString& path)
{
    // Works on the last path component, so a dot in a folder name does not count. "chart.v2" has
    // an extension, with "v2" after the dot; "chart." has none, because its dot at 5 is the last
    // of 6 characters.
    const QString name = QFileInfo(path).fileName();
    // Skips leading dots. For ".hidden" start becomes 1 while the last dot is at 0, so the test
    // below fails; for ".a.b" start is 1 and the last dot is at 2, so it passes.
    qsizetype start = 0;
    while (start < name.size() && name[start] == u'.')
        ++start;
    // This is -1 for a name without a dot, which can never exceed start.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > start && dot + 1 < name.size();
}

} // namespace

AppController::AppController() = default;

// Reads the arguments, installs the process-wide services, builds the delegate and its helpers on
// top of them, and then opens files and links. Returns null with error set for an unknown option
// or an unusable scenario; a file that fails to open just shows an alert and does not stop the
// start.
std::unique_ptr<AppController> AppController::start(const QStringList& arguments, QString& error)
{
    std::unique_ptr<AppController> app(new AppController);
    // Comes before the files from the command line are opened further down, since those may be
    // colour files that need a reader.
    ColorFileImport::registerReaders();
    QStringList files;
    QStringList links;
    QString scenario;
    // The order of the tests matters: the simulator options also begin with two dashes and must be
    // recognised before the general test rejects them. Files and links are collected here and
    // opened once everything is set up.
    for (const QString& argument : arguments) {
        if (argument == "--simulate-instruments") {
            app->mSimulated = true;
        }
        else if (argument.startsWith("--simulate-instruments=")) {
            app->mSimulated = true;
            // Keeps what follows the equals sign. An empty rest still turns the simulators on but
            // loads no scenario, and when the option is repeated the last path wins.
            scenario = argument.mid(int(std::strlen("--simulate-instruments=")));
        }
        else if (argument.startsWith("qormatch://", Qt::CaseInsensitive)) {
            links << argument;
        }
        else if (argument.startsWith("--")) {
            error = "Unknown option " + argument;
            return nullptr;
        }
        else {
            files << argument;
        }
    }
    // The back ends are chosen before the shared spectro manager is handed to the delegate below,
    // so that the instruments are already simulated when the delegate starts up.
    if (app->mSimulated) {
        I1Simulator& simulator = I1Simulator::shared();
        simulator.reset();
        simulator.attach(false);
        instruments::selectI1Backend("simulator");
        // --- ma7 ---
        instruments::selectEXactBackend("simulator");
        instruments::selectSpectropadBackend("simulator");
        // --- end ma7 ---
        if (!scenario.isEmpty() && !app->_loadScenario(scenario, error)) {
            // The back-end choice is made through free functions and is not part of the app
            // object, so dropping the app would not undo it.
            for (auto select : {instruments::selectI1Backend, instruments::selectEXactBackend,
                                instruments::selectSpectropadBackend})
                select("none");
            return nullptr;
        }
    }

    // The services are registered as raw pointers to objects this app owns, and the destructor
    // takes them out again. They come before the delegate is initialised and built. The dispatcher
    // is made before the alert presenter, which is constructed on it.
    app->mDefaults = std::make_unique<QtDefaults>();
    Defaults::setStandard(app->mDefaults.get());
    app->mDispatcher = std::make_unique<QtMainThreadDispatcher>();
    MainThreadDispatcher::setShared(app->mDispatcher.get());
    app->mAlerts = std::make_unique<QtAlertPresenter>(*app->mDispatcher);
    AlertPresenter::setShared(app->mAlerts.get());
    // A function-local static, so the registered pointer stays valid after the app object is gone.
    // The destructor leaves this registration in place, and a second start registers the same
    // object again.
    static QtRipProcess rip;            // ma4: the RIP program through QProcess
    RipRunner::setProcess(&rip);        // ma4
    // --- ma7 ---
    static QtTimerScheduler timers;     // the drivers' timers live as long as the process
    TimerScheduler::setShared(&timers);
    // --- end ma7 ---
    qorMatchAppDelegate::initialize();

    // The construction order follows the dependencies: the delegate takes the documents, the
    // catalogue takes the delegate, and the window takes the last-reference controller. The
    // destructor undoes this in its own explicit order.
    app->mDelegate = std::make_unique<qorMatchAppDelegate>(
        app->mDocuments, QorSpectroManager::sharedQorSpectroManager());
    app->mCatalogue = std::make_unique<CatalogueServices>(*app->mDelegate, app->mDocuments);  // ma5
    app->mLastReference = std::make_unique<LastReferenceController>();
    app->mLastReferenceWindow = std::make_unique<QtLastReferenceWindow>(*app->mLastReference);
    app->mDelegate->setLastReferenceController(app->mLastReference.get());
    // Readings show their spectrum in the current document's window.
    AppController* shell = app.get();
    // The window is looked up at each reading, because the current document changes and its window
    // may be closed. Without a window the spectrum is simply not shown. Capturing the raw pointer
    // works because the app owns the delegate that holds this callback.
    app->mDelegate->setSpectralView([shell](const std::vector<float>& spectrum) {
        if (DocumentWindow* found = shell->window(shell->mDocuments.currentDocument()))
            found->spectralView().setColorSpectrum(spectrum.data(), int(spectrum.size()));
    });
    // The launch steps run once the controllers above are connected and before the first document
    // opens, so documents are created against a delegate that has finished launching.
    app->mDelegate->awakeFromNib();
    app->mDelegate->applicationDidFinishLaunching();
    app->mCatalogue->start();      // ma5
    for (const QString& path : files)
        app->openDocument(path);
    // Tests the open documents and not the argument list, so an empty document also appears when
    // none of the named files could be opened.
    if (app->mDocuments.documents().empty())
        app->newDocument();
    // Links come last, when the files are open or the empty document exists.
    for (const QString& link : links)
        app->mDelegate->handleAppleEvent(link.toStdString());
    return app;
}

AppController::~AppController()
{
    // Must run first, while the delegate, the windows and the documents still exist. It does
    // nothing if terminate() has already been called.
    terminate();
    // A running chart measurement is stopped before the windows and documents it works with are
    // taken down.
    if (mLastReference && mLastReference->measuringLastReference())
        mLastReference->stopReadingLastReference();
    for (auto& entry : mWindows) {
        // The window is detached before it is deleted. Deleting directly, not through deleteLater,
        // means that no window is left when the controllers its menus refer to are reset below.
        entry.second->detach();
        delete entry.second;
    }
    mWindows.clear();
    // The delegate gets the controller as a raw pointer, so that pointer is cleared before the
    // objects go.
    if (mLastReference && mDelegate)
        mDelegate->setLastReferenceController(nullptr);
    mLastReferenceWindow.reset();
    mPreferences.reset();
    mDeviceWindow.reset();      // ma7
    // The catalogue was built on references to the delegate and the documents, so it has to go
    // before both.
    mCatalogue.reset();         // ma5
    mDelegate.reset();
    for (qorMatchDocument* document : mDocuments.documents())
        mDocuments.closeDocument(*document);
    // Cleared only while it is still this app's presenter; one that was installed later by other
    // code stays in place.
    if (AlertPresenter* shared = &AlertPresenter::shared(); shared == mAlerts.get())
        AlertPresenter::setShared(nullptr);
    MainThreadDispatcher::setShared(nullptr);
    // Waits for an event handler that may still be handing work to the old dispatcher.
    I1_RegisterDeviceEventHandler(nullptr, this);
    // Comes last, so the standard defaults stay available through the teardown steps above.
    Defaults::setStandard(nullptr);
}

// Loads one scenario text into the simulators. Returns false with error naming the path and the
// reason; the caller then switches the back ends off.
bool AppController::_loadScenario(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "Cannot read the scenario " + path;
        return false;
    }
    const std::string text = file.readAll().toStdString();
    std::string message;
    // The simulated eXact library is opened only for a scenario that scripts it: installed
    // programs do not ship it.
    std::unique_ptr<EXactSimulatorControl> exact;
    // A missing library is noted in message, and a message that is not empty skips the loaders
    // below. The failure is thus found before any simulator has taken the scenario.
    if (scenario::hasPart(text, "eXact")) {
        exact = std::make_unique<EXactSimulatorControl>(Spectro::driverPath());
        if (!exact->isOpen())
            message = "the simulated eXact library " + Spectro::driverPath() + " is missing";
    }
    // Evaluation stops at the first failure, so message keeps the reason of the loader that
    // refused the text.
    bool loaded = message.empty() && I1Simulator::shared().loadScenario(text, message)
                  && SpectropadSimulator::shared().loadScenario(text, message);
    if (loaded && exact) {
        // The library interface reports through a plain character buffer, and a result other than
        // zero means success. Starting with an empty string keeps the buffer readable if nothing
        // is written to it.
        char reason[512] = "";
        loaded = exact->loadScenario(text.c_str(), reason, int(sizeof reason)) != 0;
        message = reason;
    }
    // The control is kept only after full success, for runScenario(). Otherwise it is destroyed
    // when this method returns.
    if (loaded)
        mExactSimulator = std::move(exact);
    if (!loaded)
        error = "The scenario " + path + " is not usable: " + QString::fromStdString(message);
    return loaded;
}

void AppController::runScenario()
{
    // With real instruments there is nothing to play, so callers need not check the mode first.
    if (!mSimulated)
        return;
    I1Simulator::shared().runScenario();
    SpectropadSimulator::shared().runScenario();
    // Null when the scenario has no eXact part or when no scenario was loaded.
    if (mExactSimulator)
        mExactSimulator->runScenario();
}

void AppController::terminate()
{
    // Returns early when start() failed before the delegate existed, and on every call after the
    // first.
    if (mTerminated || !mDelegate)
        return;
    // Set before the call, so that a second call arriving while the delegate shuts down returns at
    // once.
    mTerminated = true;
    mDelegate->appWillTerminate();
}

DocumentWindow* AppController::window(const qorMatchDocument* document) const
{
    // Gives null for a null document and for one whose window is already closed, so callers have
    // to test the result.
    auto found = mWindows.find(document);
    return found == mWindows.end() ? nullptr : found->second;
}

QAction* AppController::action(const qorMatchDocument* document, const QString& name) const
{
    DocumentWindow* found = window(document);
    // Searches the window's children by object name. Names are expected to be unique; the library
    // entries of the catalogue menu share one name, so a lookup of that name cannot choose between
    // them.
    return found ? found->findChild<QAction*>(name) : nullptr;
}

qorMatchDocument& AppController::newDocument()
{
    // The document is created first because the window needs its references controller.
    qorMatchDocument& document = mDocuments.newDocument();
    _showWindow(document);
    return document;
}

qorMatchDocument* AppController::openDocument(const QString& path)
{
    DocumentError error;
    // The count tells a newly opened document from one that was already open. With two documents
    // open, opening a third file gives 3 > 2 and a new window; opening one of the two again leaves
    // the count at 2, and its window is raised.
    const size_t before = mDocuments.documents().size();
    qorMatchDocument* document =
        mDocuments.openDocument(QFileInfo(path).absoluteFilePath().toStdString(), error);
    if (!document) {
        runAlert(AlertStyle::Critical, "The document could not be opened.", error.text, {"Ok"});
        return nullptr;
    }
    if (mDocuments.documents().size() > before)
        _showWindow(*document);
    else if (DocumentWindow* existing = window(document))
        existing->raise();
    // A colour file read as a new document is not saved as one yet: it counts as changed.
    if (mDocuments.documents().size() > before && !document->fileURL())
        mSaved[document].clear();
    return document;
}

// Returns true only when the document was written. Cancelling the question or the panel gives
// false, which requestClose() relies on to keep the window open.
bool AppController::saveDocument(qorMatchDocument& document)
{
    // Writing without asking for a name needs both a file and the program's own format. A document
    // that came from another format goes through the save panel, so its source file is not
    // overwritten.
    if (document.fileURL() && document.fileType() == qorMatchDocument::kOwnType) {
        if (mDocuments.changedOnDisk(document)) {
            // The answer is the position of the button in the list, so 1 is Replace. Anything else
            // counts as a refusal.
            const int answer = runAlert(
                AlertStyle::Warning,
                "The file \"" + mDocuments.displayName(document)
                    + "\" has been changed by another window or program since it was opened or "
                      "saved.",
                "Do you want to replace the other version with this one?",
                {"Cancel", "Replace"});
            if (answer != 1)
                return false;
        }
        return saveDocumentAs(document, QString::fromStdString(*document.fileURL()));
    }
    const QString path = askSavePath(document, "Save");
    return !path.isEmpty() && saveDocumentAs(document, path);
}

QString AppController::askSavePath(qorMatchDocument& document, const QString& title)
{
    // Returns the absolute path to write, or an empty string when the user cancels the panel or
    // refuses to replace a file.
    QFileDialog panel(window(&document), title, savePanelFolder(),
                      "qorMatch documents (*.qormatch)");
    panel.setObjectName("savePanel");
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    // The panel adds the extension before it checks the name, so the file it asks about is the
    // one that is written.
    panel.setDefaultSuffix(kOwnExtension);
    // An accepted panel without a selection is treated like a cancelled one.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return QString();
    QString path = QFileInfo(panel.selectedFiles().front()).absoluteFilePath();
    // The panel has already asked about this exact name, so no second question is needed. Only a
    // name that still has to change, such as "chart" becoming "chart.qormatch", goes on to the
    // check below.
    if (hasExtension(path))
        return path;
    // A panel of the desktop may give the name as typed: the file it did not ask about is
    // replaced only when the user says so.
    path += "." + QString(kOwnExtension);
    const QFileInfo target(path);
    // The link test is needed as well: exists() follows a symbolic link and is false when its
    // target is missing, yet the name is taken.
    if (target.exists() || target.isSymLink()) {
        const int answer = runAlert(
            AlertStyle::Warning,
            target.fileName().toStdString() + " already exists. Do you want to replace it?",
            "A file with the same name already exists. Replacing it will overwrite its contents.",
            {"Cancel", "Replace"});
        if (answer != 1)
            return QString();
    }
    return path;
}

bool AppController::saveDocumentAs(qorMatchDocument& document, const QString& path)
{
    // Made absolute so that the stored location does not depend on the working directory of the
    // process.
    QString target = QFileInfo(path).absoluteFilePath();
    if (!hasExtension(target))
        target += "." + QString(kOwnExtension);
    DocumentError error;
    if (!mDocuments.saveDocumentAs(document, target.toStdString(), error)) {
        runAlert(AlertStyle::Critical, "The document could not be saved.", error.text, {"Ok"});
        return false;
    }
    // The display name can change with the file, so the title is set again after saving.
    if (DocumentWindow* found = window(&document))
        found->setWindowTitle(QString::fromStdString(mDocuments.displayName(document)));
    // Reached only after a successful write. A failed save keeps the old baseline, and the
    // document still counts as edited.
    _remember(document);
    return true;
}

// Closes without asking about changes; requestClose() is the way that asks first. The document
// reference must not be used after this call.
void AppController::closeDocument(qorMatchDocument& document)
{
    // The chart controller lets go of a closing document's references.
    if (mMeasuredDocument == &document) {
        // The measurement has to end while the references controller of this document still
        // exists.
        if (mLastReference->measuringLastReference())
            mLastReference->stopReadingLastReference();
        mMeasuredDocument = nullptr;
    }
    auto found = mWindows.find(&document);
    if (found != mWindows.end()) {
        DocumentWindow* closing = found->second;
        // Taken out of the map first, so that window() no longer returns a window that is on its
        // way out.
        mWindows.erase(found);
        closing->detach();
        closing->hide();
        // Deletion is deferred because this can run inside a call from that same window, through
        // the close callback given to it in _showWindow(). The window object therefore outlives
        // its document for a moment, which is why it is detached and hidden first.
        closing->deleteLater();
    }
    // The map is keyed by address. A later document at the same address must not find the old
    // baseline.
    mSaved.erase(&document);
    mDocuments.closeDocument(document);
}

void AppController::_showWindow(qorMatchDocument& document)
{
    ReferencesController* references = mDocuments.referencesController(&document);
    // The window gets two callbacks: one makes its document the current one, the other decides
    // whether it may close. Both hold a reference to the document, so detach() has to come before
    // the document is closed.
    auto* created = new DocumentWindow(
        *references, [this, &document] { mDocuments.setCurrentDocument(&document); },
        [this, &document] { return requestClose(document); });
    // closeDocument() and the destructor delete the window themselves, so Qt must not also do it
    // on close.
    created->setAttribute(Qt::WA_DeleteOnClose, false);
    created->setWindowTitle(QString::fromStdString(mDocuments.displayName(document)));
    mWindows[&document] = created;
    _buildMenus(*created, document);
    // Takes the baseline of a freshly opened document. openDocument() clears it afterwards for an
    // imported colour file, which works only in that order.
    _remember(document);
    created->show();
}

void AppController::_remember(qorMatchDocument& document)
{
    DocumentError error;
    // The baseline is the whole document in its own format. If it cannot be produced, an empty one
    // is stored, and the document then counts as edited.
    mSaved[&document] = document.dataOfType(qorMatchDocument::kOwnType, error)
                            .value_or(std::vector<uint8_t>());
}

// Compares the complete serialized content and uses no change flag, so undoing back to the saved
// bytes makes the document unedited again. Each call serializes the whole document.
bool AppController::isEdited(qorMatchDocument& document)
{
    DocumentError error;
    const std::optional<std::vector<uint8_t>> now =
        document.dataOfType(qorMatchDocument::kOwnType, error);
    // A document that cannot be serialized counts as edited, so closing asks instead of dropping
    // it silently. A document without a baseline gets an empty one here, which gives the same
    // answer.
    return !now || *now != mSaved[&document];
}

bool AppController::requestClose(qorMatchDocument& document)
{
    if (isEdited(document)) {
        // The answers by position are 0 for Save, 1 for Cancel and 2 for Don't Save.
        const int answer = runAlert(
            AlertStyle::Warning,
            "Do you want to save the changes made to the document \""
                + mDocuments.displayName(document) + "\"?",
            "Your changes will be lost if you don't save them.", {"Save", "Cancel", "Don't Save"});
        // A save that fails or is cancelled in its panel keeps the document open just like Cancel.
        // With answer 2 the save is never tried.
        if (answer == 1 || (answer == 0 && !saveDocument(document)))
            return false;
    }
    closeDocument(document);
    return true;
}

void AppController::_undo(qorMatchDocument& document, bool redo)
{
    UndoManager& undo = document.undoManager();
    // Comes before canUndo() and canRedo() are asked, as it does when the Edit menu opens, so that
    // the command and its menu title judge the same state.
    undo.endEvent();
    if (redo ? undo.canRedo() : undo.canUndo())
        redo ? undo.redo() : undo.undo();
    // Undo changes the document's data, so the derived figures are computed again before the table
    // is reloaded from them.
    document.calculateMeasurements();
    if (ReferencesController* references = mDocuments.referencesController(&document))
        references->reloadReferencesTable();
}

// Builds a menu bar for one document, so the commands act on that document and not on whichever is
// current. The instrument and Delta E settings are the exception: they go to the shared delegate.
// The two calls at the end add to the menus made here.
void AppController::_buildMenus(DocumentWindow& window, qorMatchDocument& document)
{
    QMenuBar* bar = window.menuBar();
    auto add = [&window](QMenu* menu, const char* title, const char* name,
                         std::function<void()> run, QKeySequence keys = QKeySequence()) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        action->setObjectName(name);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, &window, [run] { guarded(run); });
        return action;
    };

    QMenu* file = bar->addMenu("&File");
    add(file, "New", "newDocument", [this] { newDocument(); }, QKeySequence::New);
    add(file, "Open…", "openDocument", [this, &window] {
        const QString path = QFileDialog::getOpenFileName(
            &window, "Open", savePanelFolder(),
            "qorMatch documents and colour files (*.qormatch *.xml *.xcm *.csv *.txt *.ti3)");
        if (!path.isEmpty())
            openDocument(path);
    }, QKeySequence::Open);
    file->addSeparator();
    add(file, "Save", "saveDocument", [this, &document] { saveDocument(document); },
        QKeySequence::Save);
    add(file, "Save As…", "saveDocumentAs", [this, &document] {
        const QString path = askSavePath(document, "Save As");
        if (!path.isEmpty())
            saveDocumentAs(document, path);
    }, QKeySequence::SaveAs);
    // Goes through the window, whose close callback asks about unsaved changes. Calling
    // closeDocument() here would skip that question.
    add(file, "Close", "closeDocument", [&window] { window.close(); }, QKeySequence::Close);
    addColorFileMenus(*file, window, document);
    file->addSeparator();
    add(file, "Quit", "quit", [] { QApplication::quit(); }, QKeySequence::Quit);

    QMenu* edit = bar->addMenu("&Edit");
    QAction* undo = add(edit, "Undo", "undo", [this, &document] { _undo(document, false); },
                        QKeySequence::Undo);
    QAction* redo = add(edit, "Redo", "redo", [this, &document] { _undo(document, true); },
                        QKeySequence::Redo);
    // The titles name the step that would be undone or redone, so they are set again each time the
    // menu opens.
    QObject::connect(edit, &QMenu::aboutToShow, [undo, redo, &document] {
        UndoManager& manager = document.undoManager();
        manager.endEvent();
        const std::string undoName = manager.undoActionName();
        const std::string redoName = manager.redoActionName();
        undo->setText(undoName.empty() ? "Undo" : QString::fromStdString("Undo " + undoName));
        redo->setText(redoName.empty() ? "Redo" : QString::fromStdString("Redo " + redoName));
        undo->setEnabled(manager.canUndo());
        redo->setEnabled(manager.canRedo());
    });

    QMenu* instrument = bar->addMenu("&Instrument");
    // Captured by reference in the commands below. This holds because the destructor deletes the
    // windows before it resets the delegate.
    qorMatchAppDelegate& delegate = *mDelegate;
    add(instrument, "Calibrate i1", "calibrate", [&delegate] { delegate.calibrate(); });
    QAction* read = add(instrument, "Read Color", "readColor",
                        [&delegate] { delegate.readColor(); });
    add(instrument, "Read from i1", "readFromEyeOne", [&delegate] { delegate.readFromEyeOne(); });
    add(instrument, "Simulate Reading", "simulateReading",
        [&delegate] { delegate.fakeMeasurement(); });
    // --- ma7 ---
    add(instrument, "Instrument Settings...", "deviceWindow", [this] { showDeviceWindow(); });
    // --- end ma7 ---
    instrument->addSeparator();
    addChoices(*instrument, "Patches per Scan", kPatchesPerScan,
               [&delegate] { return delegate.maxScanCount(); },
               [&delegate](int value) { delegate.setMaxScanCount(value); });
    addChoices(*instrument, "Readings per Average", kAverages,
               [&delegate] { return delegate.eyeOneMeasurementMaxAverage(); },
               [&delegate](int value) { delegate.setEyeOneMeasurementMaxAverage(value); });
    addChoices(*instrument, "Illuminant", kIlluminants,
               [&delegate] { return delegate.eyeOneLuminance(); },
               [&delegate](int value) { delegate.setEyeOneLuminance(value); });
    addChoices(*instrument, "Observer", kObservers,
               [&delegate] { return delegate.eyeOneObserver(); },
               [&delegate](int value) { delegate.setEyeOneObserver(value); });
    // Switches between paired modes: 2 and 4 for single readings, 3 and 5 for strips. With 10
    // patches per scan, mode 3 becomes 5 and the next click gives 3 again; with 1 patch, mode 4
    // becomes 2.
    QAction* uv = add(instrument, "UV Filter", "uvFilter", [&delegate] {
        const bool strip = delegate.maxScanCount() > 1;
        const bool dual = delegate.eyeOneMode() == 4 || delegate.eyeOneMode() == 5;
        delegate.setEyeOneMode(dual ? (strip ? 3 : 2) : (strip ? 5 : 4));
    });
    // Qt flips the check mark by itself on a click. The handler of the opening menu sets it from
    // the delegate's mode, which is what counts.
    uv->setCheckable(true);
    QAction* zebra = add(instrument, "Zebra Ruler", "zebraRuler", [&delegate] {
        delegate.setEyeOneZebraRulerSensor(!delegate.eyeOneZebraRulerSensor());
    });
    zebra->setCheckable(true);
    QObject::connect(instrument, &QMenu::aboutToShow, [&delegate, read, uv, zebra] {
        read->setEnabled(delegate.readColorEnabled());
        uv->setChecked(delegate.eyeOneMode() == 4 || delegate.eyeOneMode() == 5);
        zebra->setChecked(delegate.eyeOneZebraRulerSensor());
    });

    QMenu* colour = bar->addMenu("&Color");
    addChoices(*colour, "Delta E", kDeltaETypes, [&delegate] { return delegate.deltaEType(); },
               [&delegate](int value) { delegate.changeDeltaE(value); });

    // --- ma6 ---
    // The document's editing commands; the table reloads after each.
    auto edited = [this, &document](void (qorMatchDocument::*command)()) {
        // Takes a document command and returns the function that runs it and reloads the table.
        // The command is captured by value because that function outlives this call. The
        // references controller is looked up on each run and may be null.
        return [this, &document, command] {
            (document.*command)();
            if (ReferencesController* references = mDocuments.referencesController(&document))
                references->reloadReferencesTable();
        };
    };
    QMenu* references = bar->addMenu("&References");
    add(edit, "Paste Color", "pasteColor", [&document] {
        const QString text = QGuiApplication::clipboard()->text();
        // An empty clipboard, or one without text, is passed as no value and not as an empty
        // string.
        document.paste(text.isEmpty() ? std::nullopt
                                      : std::optional<std::string>(text.toStdString()));
    });
    add(references, "Add Reference", "addEmptyReference",
        edited(&qorMatchDocument::addEmptyReference));
    add(references, "Add Measurement", "addEmptyMeasurement",
        edited(&qorMatchDocument::addEmptyMeasurement));
    references->addSeparator();
    add(references, "Remove Measurement", "removeMeasurement",
        edited(&qorMatchDocument::removeMeasurement));
    add(references, "Remove All Last Measurement", "removeAllLastMeasurements",
        edited(&qorMatchDocument::removeAllLastMeasurements));
    add(references, "Remove All Measurements", "removeAllMeasurements",
        edited(&qorMatchDocument::removeAllMeasurements));
    add(references, "Remove All References", "removeAll", edited(&qorMatchDocument::removeAll));
    references->addSeparator();
    add(references, "Grey Scale References", "defaultMeasurements",
        edited(&qorMatchDocument::defaultMeasurements));
    add(references, "ColorChecker References", "colorCheckerCalculatorMeasurements",
        edited(&qorMatchDocument::colorCheckerCalculatorMeasurements));
    references->addSeparator();
    QAction* overwrite = add(references, "Insert References", "toggleOverwrite",
                             [&document] { document.toggleOverwrite(); });
    QAction* improve = add(references, "Ovewrite Mode", "togleImportOnlyTheBest",
                           [&document] { document.togleImportOnlyTheBest(); });
    improve->setCheckable(true);
    // Both titles depend on the document's state, so the ones given above are just placeholders
    // until the menu first opens.
    QObject::connect(references, &QMenu::aboutToShow, [&document, overwrite, improve] {
        applyState(overwrite, validateDocumentMenuItem("toggleOverwrite:", document, nullptr,
                                                       false));
        improve->setText(QString::fromStdString(document.importMode()));
        improve->setChecked(document.importOnlyTheBest());
    });
    // --- end ma6 ---
    _buildDocumentMenus(window, document);
    _buildCatalogueMenu(window, document);
}

// Extends the Edit and References menus and adds the Chart and View menus. It has to run after
// _buildMenus() has created the first two.
void AppController::_buildDocumentMenus(DocumentWindow& window, qorMatchDocument& document)
{
    QMenuBar* bar = window.menuBar();
    QMenu* edit = nullptr;
    QMenu* references = nullptr;
    // The menus are found by their exact titles, ampersand included. Changing a title in
    // _buildMenus() without changing it here makes this method return early and leaves out the
    // Chart and View menus as well.
    for (QAction* entry : bar->actions()) {
        if (entry->text() == "&Edit")
            edit = entry->menu();
        else if (entry->text() == "&References")
            references = entry->menu();
    }
    if (!edit || !references)
        return;
    // paste: is the window's standard paste command.
    if (QAction* paste = window.findChild<QAction*>("pasteColor"))
        paste->setShortcut(QKeySequence::Paste);
    edit->addSeparator();
    addCommand(edit, window, "Preferences…", "showPreferences", [this] { showPreferences(); },
               QKeySequence::Preferences);

    // Colours of the document without an instrument, similar colours and the naming rule.
    references->addSeparator();
    addCommand(references, window, "Proof Colors", "proofColors", [&document] {
        ChartProofing::proofColors(document);
        document.calculateMeasurements();
    });
    addCommand(references, window, "Fix All Printed", "fixAllPrinted", [&document] {
        document.fixAllPrinted();
        document.calculateMeasurements();
        document.views().reloadReferencesTable();
    });
    references->addSeparator();
    // The list of open documents is fetched when the command runs, so documents opened after this
    // menu was built are searched too.
    addCommand(references, window, "Search Similar Color", "searchSimilarColor",
               [this, &document] { document.searchSimilarColor(mDocuments.documents()); });
    addCommand(references, window, "Search All Similar Colors", "searchAllSimilarColor",
               [this, &document] { document.searchAllSimilarColor(mDocuments.documents()); });
    references->addSeparator();
    addCommand(references, window, "Name Counters…", "showNameCounter",
               [&document] { document.showNameCounter(); });

    // Measuring a printed chart: the References file chosen first, then stepping through it.
    QMenu* chart = bar->addMenu("C&hart");
    chart->menuAction()->setObjectName("chartMenu");
    QAction* measuring = addCommand(chart, window, "Start Measuring", "startReadingLastReference",
                                    [this, &window, &document] {
        // Without a References file the panel chooses one; stepping starts from the next use.
        if (!document.lastReference() && !mLastReference->measuringLastReference()) {
            const QString path = QFileDialog::getOpenFileName(
                &window, "Select Reference", savePanelFolder(), "References (*.ref)");
            if (!path.isEmpty())
                document.setLastReference(path.toStdString());
            return;
        }
        if (ReferencesController* references = mDocuments.referencesController(&document)) {
            mLastReference->startReadingLastReference(*references);
            // The state is read back from the controller, since the call need not leave a
            // measurement running. closeDocument() uses this pointer to stop a measurement whose
            // document is closing.
            mMeasuredDocument = mLastReference->measuringLastReference() ? &document : nullptr;
        }
    });
    QObject::connect(chart, &QMenu::aboutToShow, [this, measuring, &document] {
        applyState(measuring, validateDocumentMenuItem("startReadingLastReference:", document,
                                                       mLastReference.get(), false));
    });

    // The chart images, each through its preview sheet; the sheet keeps its file panel.
    chart->addSeparator();
    // Paired by position with PreviewSheet::exportActions(), so both lists must keep the same
    // order. The loop stops at the shorter one.
    static const char* const kExportTitles[] = {
        "Export Improved Chart…", "Export Expanded Improved Chart…",
        "Export References Chart…", "Export Best Measurements Chart…",
        "Export Measurements Chart…"};
    const std::vector<PreviewSheet::ExportAction>& exports = PreviewSheet::exportActions();
    for (size_t i = 0; i < exports.size() && i < std::size(kExportTitles); ++i) {
        const int code = exports[i].code;
        addCommand(chart, window, kExportTitles[i], exports[i].action, [&window, &document, code] {
            // The sheet gets the panel by reference and may live on after this handler. The empty
            // handler on destroyed holds a share of the panel, which frees it together with the
            // sheet. If no sheet appears, the panel is freed right here.
            auto panel = std::make_shared<QtFilePanel>(&window);
            if (PreviewSheet* sheet = PreviewSheet::exportAsTIFF(&window, document, *panel, code))
                QObject::connect(sheet, &QObject::destroyed, [panel] {});
        });
    }

    // Colours made from the document: the colour world, the chromatic adaptation and the
    // variations of the selected colour (in a new document).
    chart->addSeparator();
    addCommand(chart, window, "Generate Color World…", "generateColorWorld",
               [&window, &document] { GenerationSheet::generateColorWorld(&window, document); });
    addCommand(chart, window, "Chromatic Adaptation…", "chromaticAdaptationColors",
               [&window, &document] {
        GenerationSheet::chromaticAdaptationColors(&window, document);
    });
    addCommand(chart, window, "Add Variations of Selected Color…", "addVariationsOfSelectedColor",
               [this, &window, &document] {
        ReferencesController* references = mDocuments.referencesController(&document);
        if (!references)
            return;
        // The new document is made by a callback, so it is created when the sheet asks for it and
        // not when the sheet opens.
        GenerationSheet::addVariationsOfSelectedColor(&window, *references, [this] {
            return mDocuments.referencesController(&newDocument());
        });
    });

    // The 3D view: the gamut on or off and the larger window.
    QMenu* view = bar->addMenu("&View");
    view->menuAction()->setObjectName("viewMenu");
#ifdef QORMATCH_OPENGL_VIEW
    QAction* profile = addCommand(view, window, "Show Profile", "togleShowProfile", [&window] {
        if (OpenGLView* gl = window.openGLView())
            gl->togleShowProfile();
    });
    profile->setCheckable(true);
    addCommand(view, window, "Zoom 3D View", "zoomView", [&window] { window.zoomView(); });
    // The 3D view may be absent, so it is looked up each time. Without it the command is shown
    // unchecked and disabled.
    QObject::connect(view, &QMenu::aboutToShow, [&window, profile] {
        OpenGLView* gl = window.openGLView();
        profile->setChecked(gl && gl->showProfile());
        profile->setEnabled(gl != nullptr);
    });
#endif
    addCommand(view, window, "Sample Spectrum", "addEmptySpectral",
               [&window] { window.addEmptySpectral(); });
}

void AppController::_buildCatalogueMenu(DocumentWindow& window, qorMatchDocument& document)
{
    // Owned by the catalogue services, which the destructor resets after the windows, so the
    // handlers below can hold this reference.
    CatalogueMenu& catalogue = mCatalogue->menu();
    QMenu* menu = window.menuBar()->addMenu("qor&Catalog");
    menu->menuAction()->setObjectName("catalogueMenu");
    QAction* link = addCommand(menu, window, "Link to qorCatalog...", "linkToqorCatalog",
                               [&catalogue] { catalogue.linkToqorCatalog(); });
    QMenu* libraries = menu->addMenu("Import from qorCatalog");
    // The submenu's own action in the parent menu. Hiding it hides the whole submenu.
    QAction* import = libraries->menuAction();
    import->setObjectName("changeImportFromQorcatalog");
    QAction* publish = addCommand(menu, window, "Publish Color...", "doPublishColor",
                                  [this, &document] { mCatalogue->openPublishWindow(document); });
    menu->addSeparator();
    addCommand(menu, window, "Check for Beta Updates...", "checkForUpdatesBetaVersion",
               [this, &catalogue] {
        catalogue.checkForUpdatesBetaVersion(mCatalogue->updateChecker());
    });
    QObject::connect(menu, &QMenu::aboutToShow, [this, &window, &document, &catalogue, link,
                                                 import, libraries, publish] {
        link->setText(QString::fromStdString(catalogue.linkItemTitle()));
        ReferencesController* references = mDocuments.referencesController(&document);
        // Publishing depends on a selected reference row, which the validation cannot see from the
        // document alone, so it is passed in.
        const bool selected = references && !references->selectedReferenceRows().empty();
        applyState(publish, validateDocumentMenuItem("doPublishColor:", document, nullptr,
                                                     selected));
        // The library list is rebuilt only for a linked application: hidden, it asks nothing.
        import->setVisible(!catalogue.importItemHidden());
        // Also deletes the old entries along with their handlers, since the submenu owns them.
        // Without this, every opening would append the list again.
        libraries->clear();
        if (catalogue.importItemHidden())
            return;
        for (const CatalogueMenu::MenuRow& row : catalogue.colorLibrarySubmenu()) {
            switch (row.kind) {
            case CatalogueMenu::MenuRow::Kind::Separator:
                libraries->addSeparator();
                break;
            case CatalogueMenu::MenuRow::Kind::NoLibraries:
                // An entry that only informs; no command is connected to it.
                libraries->addAction(QString::fromStdString(row.title));
                break;
            case CatalogueMenu::MenuRow::Kind::Refresh:
                addCommand(libraries, window, "Refresh", "refreshColorLibraryList",
                           [&catalogue] { catalogue.refreshColorLibraryList(); });
                break;
            case CatalogueMenu::MenuRow::Kind::Library: {
                // Copied because the row does not outlive the loop, while the handler runs later.
                const int tag = row.tag;
                QAction* item = addCommand(libraries, window, row.title.c_str(),
                                           "selectColorLibrary",
                                           [&document, tag] { document.selectColorLibrary(tag); });
                // Stores the tag on the action as well, so that code holding the action can tell
                // which library it stands for.
                item->setData(tag);
                break;
            }
            }
        }
    });
}

Preferences& AppController::showPreferences()
{
    // Created on first use and kept, so later calls show the same window again. The values are
    // reloaded each time before it is shown.
    if (!mPreferences)
        mPreferences = std::make_unique<Preferences>(
            [this](const std::string& key) { _preferenceChanged(key); });
    mPreferences->reload();
    mPreferences->show();
    mPreferences->raise();
    mPreferences->activateWindow();
    return *mPreferences;
}

// A new formula or threshold changes every document's statistics and tables.
void AppController::_preferenceChanged(const std::string& key)
{
    if (key == "deltaEType") {
        // The value is read back from the defaults, so it must be stored there before this
        // callback is called.
        mDelegate->changeDeltaE(int(Defaults::standard().integerForKey("deltaEType")));
        return;
    }
    if (key != "minimumDeltaE" && key != "maximumDeltaE")
        return;
    for (qorMatchDocument* document : mDocuments.documents()) {
        // Computed before the views are refreshed, because the statistics and both tables show its
        // results.
        document->calculateMeasurements();
        if (DocumentWindow* found = window(document))
            found->statisticsView().update();
        if (ReferencesController* references = mDocuments.referencesController(document)) {
            references->reloadReferencesTable();
            references->redrawMeasurementsTable();
        }
    }
}

// --- ma7 ---
DeviceWindow& AppController::showDeviceWindow()
{
    // Created on first use with the same shared manager that the delegate works with, and then
    // reused.
    if (!mDeviceWindow)
        mDeviceWindow =
            std::make_unique<DeviceWindow>(QorSpectroManager::sharedQorSpectroManager());
    mDeviceWindow->show();
    mDeviceWindow->raise();
    mDeviceWindow->activateWindow();
    return *mDeviceWindow;
}
// --- end ma7 ---
