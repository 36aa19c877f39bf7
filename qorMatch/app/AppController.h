// AppController.h (qormatch_app)
// The desktop shell of qorMatch: installs the platform services (settings, dispatcher,
// alerts), starts the instruments and the delegate, and keeps one window per document with
// its menus. One start serves the program and the GUI tests; it needs a QApplication.

#pragma once

#include "DocumentController.h"
#include "qorMatchAppDelegate.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class AlertPresenter;
class CatalogueServices;    // ma5
class DeviceWindow;      // ma7
class DocumentWindow;
class EXactSimulatorControl;
class LastReferenceController;
class Preferences;
class QAction;
class QMainWindow;
class QtAlertPresenter;
class QtDefaults;
class QtLastReferenceWindow;
class QtMainThreadDispatcher;

class AppController
{
public:
    // Arguments after the program name: "--simulate-instruments[=scenario.json]", the
    // documents to open and "qormatch://" links. Null with the reason in error when they
    // cannot be used.
    static std::unique_ptr<AppController> start(const QStringList& arguments, QString& error);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    DocumentController& documents() { return mDocuments; }
    qorMatchAppDelegate& delegate() { return *mDelegate; }
    DocumentWindow* window(const qorMatchDocument* document) const;
    // The action of a document window's menus by its object name ("newDocument", "undo",
    // "simulateReading", ...).
    QAction* action(const qorMatchDocument* document, const QString& name) const;

    qorMatchDocument& newDocument();
    // An alert tells why a file does not open.
    qorMatchDocument* openDocument(const QString& path);
    // Untitled documents ask for a file first; a file changed on disk since it was opened or
    // saved is replaced only when the user agrees.
    bool saveDocument(qorMatchDocument& document);
    // The path chosen in the save panel; an alert tells why it failed.
    bool saveDocumentAs(qorMatchDocument& document, const QString& path);
    // The save panel on the document's window: the chosen path with the document's extension,
    // a file of that name replaced only when the user agreed; empty when cancelled.
    QString askSavePath(qorMatchDocument& document, const QString& title);
    void closeDocument(qorMatchDocument& document);
    // The window's close: a document changed since it was last saved or opened asks first
    // (Save, Cancel, Don't Save); false keeps it open.
    bool requestClose(qorMatchDocument& document);
    bool isEdited(qorMatchDocument& document);
    // The instruments' simulators play their scenario (started with --simulate-instruments).
    void runScenario();
    // The quit path: the delegate's will-terminate work.
    void terminate();
    // The one controller that steps through a printed chart's References file.
    LastReferenceController& lastReferenceController() { return *mLastReference; }
    QtLastReferenceWindow& lastReferenceWindow() { return *mLastReferenceWindow; }
    // The preferences window, made on first use and kept.
    Preferences& showPreferences();
    // --- ma7 ---
    // The device window, made on first use and kept.
    DeviceWindow& showDeviceWindow();
    // --- end ma7 ---
    // --- ma5 ---
    // The web catalogue's services: notifications, secrets, link dialog, publish window.
    CatalogueServices& catalogue() { return *mCatalogue; }
    // --- end ma5 ---

private:
    AppController();
    void _buildMenus(DocumentWindow& window, qorMatchDocument& document);
    void _buildDocumentMenus(DocumentWindow& window, qorMatchDocument& document);
    void _buildCatalogueMenu(DocumentWindow& window, qorMatchDocument& document);
    void _preferenceChanged(const std::string& key);
    void _showWindow(qorMatchDocument& document);
    void _undo(qorMatchDocument& document, bool redo);
    void _remember(qorMatchDocument& document);
    // Every simulated instrument takes its part of the scenario file; false with the reason.
    bool _loadScenario(const QString& path, QString& error);

    std::unique_ptr<QtDefaults> mDefaults;
    std::unique_ptr<QtMainThreadDispatcher> mDispatcher;
    std::unique_ptr<QtAlertPresenter> mAlerts;
    DocumentController mDocuments;
    std::unique_ptr<qorMatchAppDelegate> mDelegate;
    std::map<const qorMatchDocument*, DocumentWindow*> mWindows;
    // The file's bytes as last saved or opened (a new document's as made).
    std::map<const qorMatchDocument*, std::vector<uint8_t>> mSaved;
    bool mSimulated = false;
    // Keeps the simulated eXact library, and the scenario loaded into it, while the driver
    // opens and closes it.
    std::unique_ptr<EXactSimulatorControl> mExactSimulator;
    bool mTerminated = false;
    std::unique_ptr<LastReferenceController> mLastReference;
    std::unique_ptr<QtLastReferenceWindow> mLastReferenceWindow;
    // The document the chart controller steps through while it measures.
    const qorMatchDocument* mMeasuredDocument = nullptr;
    std::unique_ptr<Preferences> mPreferences;
    std::unique_ptr<DeviceWindow> mDeviceWindow;    // ma7
    std::unique_ptr<CatalogueServices> mCatalogue;  // ma5
};
