// CatalogueServices.cpp (qormatch_app)

#include "CatalogueServices.h"

#include "CommonFunctions.h"
#include "DocumentController.h"
#include "PublishWindow.h"
#include "RegisterDevice.h"
#include "qorMatchAppDelegate.h"

// Ties the catalogue's helpers into the application for as long as this object lives. The
// constructor hands pointers to its own members to shared registrations and to the delegate, and
// the destructor takes them back, so the delegate must outlive this object. start() is a separate
// step: the menu and the update check begin once everything is installed.
CatalogueServices::CatalogueServices(qorMatchAppDelegate& delegate, DocumentController& documents)
    : mDelegate(delegate),
      mDocuments(documents),
      mUpdateChecker(RegisterDevice::applicationVersion())
{
    Notifier::setShared(&mNotifier);
    SecretStore::setShared(&mSecrets);
    RegisterDevice& link = RegisterDevice::sharedRegisterDevice();
    link.setLinkDialog(&mLinkDialog);
    mDelegate.setCatalogueLink(&link);
    mDelegate.setUpdateChecker(&mUpdateChecker);
    // The handler captures this, which is why the destructor puts an empty one in its place.
    CommonFunctions::sharedManager().setIntake(
        [this](const float* colors, const float* spectra,
               const std::vector<InfoDictionary>* colorInfo, int count) {
            mDelegate.averageMeasurements(colors, spectra, colorInfo, count);
        });
    RegisterDevice::deviceIdentifier();
}

CatalogueServices::~CatalogueServices()
{
    // Destroyed before the services below are withdrawn, so the window never outlives them.
    mPublishWindow.reset();
    CommonFunctions& common = CommonFunctions::sharedManager();
    common.cancelListRequest();
    common.setIntake({});
    RegisterDevice& link = RegisterDevice::sharedRegisterDevice();
    link.setLinkDialog(nullptr);
    link.setParentView(nullptr);
    mDelegate.setCatalogueLink(nullptr);
    mDelegate.setUpdateChecker(nullptr);
    // Cleared only while still ours; a store installed by someone else since then stays.
    if (&SecretStore::shared() == &mSecrets)
        SecretStore::setShared(nullptr);
    if (&Notifier::shared() == &mNotifier)
        Notifier::setShared(nullptr);
}

void CatalogueServices::start()
{
    mMenu.awakeFromNib();
    mUpdateChecker.checkForUpdates();
}

PublishWindow* CatalogueServices::openPublishWindow(qorMatchDocument& document)
{
    ReferencesController* references = mDocuments.referencesController(&document);
    if (!references)
        return nullptr;
    const std::vector<size_t> rows = references->selectedReferenceRows();
    const DeltaColorList& arranged = references->arrangedObjects();
    if (rows.empty() || rows.front() >= arranged.size())
        return nullptr;
    // The old window goes before the new one is built, so pointers returned earlier end here.
    mPublishWindow.reset();
    mPublishWindow = std::make_unique<PublishWindow>(arranged[rows.front()]);
    mPublishWindow->show();
    mPublishWindow->raise();
    mPublishWindow->activateWindow();
    return mPublishWindow.get();
}
