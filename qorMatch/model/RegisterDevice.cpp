// RegisterDevice.cpp (qormatch_model)

#include "RegisterDevice.h"

#include "AlertPresenter.h"
#include "CommonFunctions.h"
#include "Defaults.h"
#include "Logger.h"
#include "NetRequest.h"
#include "Notifier.h"
#include "NotificationCenter.h"
#include "Observable.h"
#include "SecretStore.h"

#include <Poco/UUIDGenerator.h>

#ifndef QORMATCH_VERSION
// Links the application to a qorCatalog server and keeps what later logins need. askForRegisterURL
// gets a link from the dialog, registerDevice makes a device and a connection from it,
// _storeConnectionParameters saves what the connection reports, and remoteLogin logs in,
// rebuilding the connection from saved values when there is none. The access token is kept in
// SecretStore under the server address, the other values in the defaults. Changes are told to the
// parent view and the notification centre.
#define QORMATCH_VERSION "0"
#endif

namespace {

// Set only through setShared; while it is null, the static instance in sharedRegisterDevice
// serves.
RegisterDevice* gShared = nullptr;

constexpr size_t kBuffer = 512;

// A text of the connection's parameters; none when missing or too long.
std::optional<std::string> connectionParameter(qorNetConnectionParametersRef parameters,
                                               const char* name)
{
    char buffer[kBuffer] = {};
    if (qorNet_GetConnectionParameters(parameters, name, buffer, sizeof buffer) != 0)
        return std::nullopt;
    return std::string(buffer);
}

bool valid(const std::string& text)
{
    return CommonFunctions::isValidObject(text);
}

// An error object for the length of one operation.
class ErrorObject
{
public:
    // The handle lives exactly as long as this object, so the result of get() must not be kept
    // beyond it. Copying is barred because two owners would delete the same handle.
    ErrorObject() : mError(qorNet_CreateError()) {}
    ~ErrorObject() { qorNet_DeleteError(&mError); }
    ErrorObject(const ErrorObject&) = delete;
    ErrorObject& operator=(const ErrorObject&) = delete;
    qorNetErrorRef get() const { return mError; }

    int32_t code() const
    {
        // Starts at 0, which is also what the caller gets if the library writes nothing.
        int32_t code = 0;
        qorNet_GetErrorInfo(mError, "code", &code, sizeof code);
        return code;
    }

    std::string message() const
    {
        char message[kBuffer] = {};
        qorNet_GetErrorInfo(mError, "message", message, sizeof message);
        return message;
    }

private:
    qorNetErrorRef mError;
};

std::string withCode(const ErrorObject& error)
{
    // A message "Refused" with code 12 gives "Refused (12)".
    return error.message() + " (" + std::to_string(error.code()) + ")";
}

} // namespace

RegisterDevice& RegisterDevice::sharedRegisterDevice()
{
    if (gShared)
        return *gShared;
    static RegisterDevice link;
    return link;
}

void RegisterDevice::setShared(RegisterDevice* link)
{
    // Only the pointer is kept and nothing here deletes it, so the caller must keep the object
    // alive until it sets another one or null.
    gShared = link;
}

RegisterDevice::RegisterDevice()
    : mIsRegistered(Defaults::standard().boolForKey("isRegistered")),
      mConnectionManager(qorNet_CreateConnectionManager())
{
}

RegisterDevice::~RegisterDevice()
{
    // The connection was created with the device and the manager, so it goes before them.
    qorNet_DeleteConnection(&mConnection);
    qorNet_DeleteDevice(&mDevice);
    qorNet_DeleteConnectionManager(&mConnectionManager);
}

bool RegisterDevice::isConnected()
{
    uint8_t flag = 0;
    // A failed query counts as not connected. The size 1 matches the one-byte flag.
    if (qorNet_GetConnectionInfo(mConnection, qorNetInfoConnected, &flag, 1) != 0)
        return false;
    return flag != 0;
}

// Changes the flag, logs it and saves it, but announces nothing; callers that want the view to
// follow call _announce afterwards.
void RegisterDevice::setIsRegistered(bool flag)
{
    mIsRegistered = flag;
    Logger::shared().log(std::string("Registered: ") + (flag ? "Yes" : "No"));
    Defaults::standard().setObject("isRegistered", flag);
    Defaults::standard().synchronize();
}

void RegisterDevice::_announce(const char* name)
{
    if (mParentView)
        mParentView->announce(name);
}

// Ends the session. With forget false the saved token and user stay, so remoteLogin can try again
// later; with forget true they are removed and the user is notified.
void RegisterDevice::logout(bool forget)
{
    qorNet_Logout(mConnection);
    mIsRegistered = false;
    _announce("isRegistered");
    NotificationCenter::defaultCenter().post({"logoutNotification", nullptr, {}});
    if (!forget)
        return;
    Defaults& defaults = Defaults::standard();
    // The token is filed under the server address. That address itself is not among the keys
    // removed below.
    SecretStore::shared().removeSecret(defaults.stringForKey("serverURL"));
    for (const char* key : {"userID", "publicKey", "applicationDescription"})
        defaults.removeObject(key);
    defaults.synchronize();
    Notifier::shared().notify("Logout from qorCatalog", "You have been logged out from qorCatalog");
}

// Does the same forgetting as logout(true), but posts "logoutNotification" only after the saved
// values are gone, and tells the user only if asked.
void RegisterDevice::logoutAndRemoveConnection(bool notify)
{
    qorNet_Logout(mConnection);
    mIsRegistered = false;
    _announce("isRegistered");
    Defaults& defaults = Defaults::standard();
    SecretStore::shared().removeSecret(defaults.stringForKey("serverURL"));
    for (const char* key : {"userID", "publicKey", "applicationDescription"})
        defaults.removeObject(key);
    defaults.synchronize();
    NotificationCenter::defaultCenter().post({"logoutNotification", nullptr, {}});
    if (notify)
        Notifier::shared().notify("Logout from qorCatalog",
                                  "You have been logged out from qorCatalog");
}

// The order of the tests matters: deviceIdentifier() creates and saves an identifier when there is
// none, and this happens only once the server and user are found valid.
bool RegisterDevice::canMakeRemoteLogin()
{
    const Defaults& defaults = Defaults::standard();
    return valid(defaults.stringForKey("serverURL")) && valid(defaults.stringForKey("userID"))
           && valid(deviceIdentifier());
}

void RegisterDevice::_replaceConnection(qorNetConnectionRef connection)
{
    // The object owns its connection, so the former one is deleted before its handle is
    // overwritten.
    qorNet_DeleteConnection(&mConnection);
    mConnection = connection;
}

// Logs in with the saved values. The result is also true when those values are missing and the
// user was sent to the link dialog instead, so read the registered flag to learn whether a login
// succeeded.
bool RegisterDevice::remoteLogin(const void* sender)
{
    if (!canMakeRemoteLogin()) {
        askForRegisterURL(sender);
        return true;
    }
    ErrorObject error;
    // A connection that is already up, such as one registerDevice has just made, goes straight to
    // the login.
    if (!isConnected()) {
        const std::optional<CommonFunctions::ConnectionValues> values =
            CommonFunctions::sharedManager().getConnectionValues();
        if (!values)
            return false;
        qorNet_DeleteDevice(&mDevice);
        const std::string userID = Defaults::standard().stringForKey("userID");
        const std::string identifier = deviceIdentifier();
        mDevice = qorNet_CreateDevice("qorMatch", applicationVersion(), 0, userID.c_str(),
                                      identifier.c_str(), error.get());
        if (!mDevice) {
            runAlert(AlertStyle::Critical, "Register Error", error.message(), {"Ok"});
            setIsRegistered(false);
            return false;
        }
        qorNetConnectionRef connection = qorNet_CreateConnectionWithParameters(
            mConnectionManager, values->serverURL.c_str(), mDevice, values->token.c_str(),
            values->publicKey.c_str(), error.get());
        if (!connection) {
            Notifier::shared().notify("Connection Error", error.message());
            _connectionFailed();
            setIsRegistered(false);
            return false;
        }
        _replaceConnection(connection);
    }
    // Only a negative result is a failure. The error's code then decides between a quiet notice
    // and an alert.
    if (qorNet_Login(mConnection, error.get()) < 0) {
        // Offline, the login only notifies: a missing network never blocks the user.
        if (qornet::isOfflineCode(error.code())) {
            Notifier::shared().notify("Register Error", error.message());
            setIsRegistered(false);
            logout(false);
            return false;
        }
        const int answer = runAlert(AlertStyle::Critical, "Register Error", error.message(),
                                    {"Ok", "Register Again"});
        setIsRegistered(false);
        // The logout comes before the dialog is offered again, as registerDevice does nothing
        // while a connection is up. Passing false keeps the saved values for another try.
        logout(false);
        // Answer 1 is the second button, "Register Again", counting from 0.
        if (answer == 1)
            askForRegisterURL(sender);
        return false;
    }
    qorNetConnectionParametersRef parameters = nullptr;
    if (qorNet_GetConnectionInfo(mConnection, qorNetInfoParameters, &parameters,
                                 sizeof parameters) == 0) {
        // The token the connection now reports replaces the saved one; if it reports none, the
        // saved one stays.
        if (const std::optional<std::string> token = connectionParameter(parameters, "token"))
            SecretStore::shared().storeSecret(Defaults::standard().stringForKey("serverURL"),
                                              *token);
        // The flag is set before it is announced, so a view that reads it on hearing
        // "isRegistered" finds the new value. The library list is likewise refreshed before its
        // own announcement.
        setIsRegistered(true);
        _announce("isRegistered");
        const std::optional<InfoList> list =
            CommonFunctions::sharedManager().updateListOfColorLibraries(true);
        Logger::shared().log("list " + CommonFunctions::describeList(list));
        _announce("listOfColorLibraries");
    }
    return true;
}

void RegisterDevice::askForRegisterURL(const void*)
{
    // One dialog at a time: a second request while it is showing is dropped.
    if (mIsLinkAlertShowing)
        return;
    if (!mLinkDialog) {
        Logger::shared().log("Link to qorCatalog: no link dialog");
        return;
    }
    // Set before the modal run and cleared in askForRegisterURLDidEnd, because other calls may
    // arrive while the dialog is up.
    mIsLinkAlertShowing = true;
    std::string text;
    const int returnCode = mLinkDialog->runModal(text);
    askForRegisterURLDidEnd(returnCode, text);
}

void RegisterDevice::forceCloseLinkAlertView()
{
    // Cleared here as well, so a later request is not blocked by the dialog closed from outside.
    mIsLinkAlertShowing = false;
    if (mLinkDialog)
        mLinkDialog->close();
}

void RegisterDevice::askForRegisterURLDidEnd(int returnCode, const std::string& text)
{
    mIsLinkAlertShowing = false;
    // Without a usable text nothing changes, whichever button closed the dialog.
    if (!valid(text))
        return;
    mRegisterURL = text;
    // Code 0 registers with the link. Any other code, with a valid text, marks the device as
    // unregistered and drops the library list.
    if (returnCode == 0) {
        registerDevice(text);
        return;
    }
    setIsRegistered(false);
    _announce("isRegistered");
    CommonFunctions::sharedManager().removeListOfColorLibraries();
    _announce("listOfColorLibraries");
}

void RegisterDevice::_connectionFailed()
{
    Defaults& defaults = Defaults::standard();
    const int64_t times = defaults.integerForKey("timesConnectionError");
    // The first failure only raises the count from 0 to 1 and stays silent. The next finds 1 and
    // opens the link dialog; the count is not reset here, so further failures ask again.
    if (times <= 0) {
        defaults.setObject("timesConnectionError", times + 1);
        defaults.synchronize();
        return;
    }
    askForRegisterURL(nullptr);
}

// Saves what the new connection reports; a missing parameter is saved as an empty text.
// sameCatalogue tells the caller whether the description matches the one saved before.
void RegisterDevice::_storeConnectionParameters(bool& sameCatalogue)
{
    qorNetConnectionParametersRef parameters = nullptr;
    qorNet_GetConnectionInfo(mConnection, qorNetInfoParameters, &parameters, sizeof parameters);
    Defaults& defaults = Defaults::standard();
    const std::string formerServer = defaults.stringForKey("serverURL");
    const std::string server = connectionParameter(parameters, "url").value_or("");
    // Tokens are filed by server, so moving to another server would leave the old token behind.
    // For the same server, the new token is stored under the same key.
    if (formerServer != server)
        SecretStore::shared().removeSecret(formerServer);
    if (!SecretStore::shared().storeSecret(server,
                                           connectionParameter(parameters, "token").value_or("")))
        Logger::shared().log("The access token could not be stored");
    defaults.setObject("serverURL", server);
    defaults.setObject("userID", connectionParameter(parameters, "userID").value_or(""));
    // Read before the new description overwrites it, or the comparison would always find them
    // equal.
    const std::string former = defaults.stringForKey("applicationDescription");
    const std::string description =
        connectionParameter(parameters, "applicationDescription").value_or("");
    sameCatalogue = valid(former) && valid(description) && former == description;
    defaults.setObject("applicationDescription", description);
    defaults.setObject("publicKey", connectionParameter(parameters, "publicKey").value_or(""));
    defaults.synchronize();
}

void RegisterDevice::registerDevice(const std::string& link)
{
    // An existing connection is left alone; a new link takes effect only after it has ended.
    if (isConnected())
        return;
    // Tries again if the manager could not be created in the constructor.
    if (!mConnectionManager)
        mConnectionManager = qorNet_CreateConnectionManager();
    ErrorObject error;
    qorNet_DeleteDevice(&mDevice);
    const std::string userID = Defaults::standard().stringForKey("userID");
    const std::string identifier = deviceIdentifier();
    // A null user marks a device with no valid saved user, as on a first registration.
    mDevice = qorNet_CreateDevice("qorMatch", applicationVersion(), 0,
                                  valid(userID) ? userID.c_str() : nullptr, identifier.c_str(),
                                  error.get());
    if (!mDevice) {
        runAlert(AlertStyle::Critical, "Register Error", withCode(error), {"Ok"});
        setIsRegistered(false);
        return;
    }
    qorNetConnectionRef connection =
        qorNet_CreateConnection(mConnectionManager, link.c_str(), mDevice, error.get());
    if (!connection) {
        Notifier::shared().notify("Connection Error", withCode(error));
        _connectionFailed();
        setIsRegistered(false);
        return;
    }
    // The old connection is given up only now that the new one exists; a failure above leaves it
    // in place.
    _replaceConnection(connection);
    qorNetConnectionParametersRef parameters = nullptr;
    if (qorNet_GetConnectionInfo(mConnection, qorNetInfoParameters, &parameters,
                                 sizeof parameters) != 0)
        return;
    bool sameCatalogue = false;
    // Must come before remoteLogin, which reads the server and user from the defaults and would
    // otherwise ask for a link again.
    _storeConnectionParameters(sameCatalogue);
    remoteLogin(this);
    // Returning to the same catalogue, or failing to log in, ends here without the welcome or the
    // search for similars.
    if (sameCatalogue || !mIsRegistered)
        return;
    const std::string description = Defaults::standard().stringForKey("applicationDescription");
    Notifier::shared().notify("Connected to qorCatalog",
                              valid(description) ? "You are now connected to " + description
                                                 : "You are now connected to your qorCatalog");
    NotificationCenter::defaultCenter().post({"searchForSimilarsNotification", nullptr, {}});
}

std::string RegisterDevice::deviceIdentifier()
{
    Defaults& defaults = Defaults::standard();
    std::string identifier = defaults.stringForKey("deviceIdentifier");
    if (valid(identifier))
        return identifier;
    // Made once at random and saved at once, so later runs present the same device to the server.
    identifier = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    defaults.setObject("deviceIdentifier", identifier);
    defaults.synchronize();
    return identifier;
}

const char* RegisterDevice::applicationVersion()
{
    // The build can define the version; otherwise it is "0".
    return QORMATCH_VERSION;
}
