// CatalogueServices.h (qormatch_app)
// The web catalogue in the desktop shell: installs the desktop notifications, the secret store
// and the link dialog, hands imported colours to the delegate's intake, makes the installation's
// device identifier at first start, asks for the library list in the background, checks the
// update feed, and opens the "Publish Color" window of a document.

#pragma once

#include "CatalogueMenu.h"
#include "DBusNotifier.h"
#include "FeedUpdateChecker.h"
#include "LibsecretStore.h"
#include "QtLinkDialog.h"

#include <memory>

class DocumentController;
class PublishWindow;
class qorMatchAppDelegate;
class qorMatchDocument;

class CatalogueServices
{
public:
    CatalogueServices(qorMatchAppDelegate& delegate, DocumentController& documents);
    ~CatalogueServices();
    CatalogueServices(const CatalogueServices&) = delete;
    CatalogueServices& operator=(const CatalogueServices&) = delete;

    // After launch: the list in the background and the update check.
    void start();
    // doPublishColor: the window for the document's first selected reference; null when none
    // is selected.
    PublishWindow* openPublishWindow(qorMatchDocument& document);

    CatalogueMenu& menu() { return mMenu; }
    QtLinkDialog& linkDialog() { return mLinkDialog; }
    DBusNotifier& notifier() { return mNotifier; }
    FeedUpdateChecker& updateChecker() { return mUpdateChecker; }

private:
    qorMatchAppDelegate& mDelegate;
    DocumentController& mDocuments;
    DBusNotifier mNotifier;
    LibsecretStore mSecrets;
    QtLinkDialog mLinkDialog;
    FeedUpdateChecker mUpdateChecker;
    CatalogueMenu mMenu;
    std::unique_ptr<PublishWindow> mPublishWindow;
};
