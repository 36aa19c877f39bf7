// RegisterDevice.h (qormatch_model)
// The link to the web colour catalogue: the link dialog, the first link from a link text,
// login with the stored parameters, and logout. One per process; main thread only. The token
// lives in the secret store, never in the user defaults.

#pragma once

#include "qorMatchAppDelegate.h"
#include "qorNet.h"

#include <string>

class Observable;

// The link dialog: "Link to qorCatalog" with the link image and the "URL link" field.
class LinkDialog
{
public:
    virtual ~LinkDialog() = default;
    // Runs modally; the chosen button (0 "Link", 1 "Cancel") and the field's text.
    virtual int runModal(std::string& text) = 0;
    // Closes a running dialog as if cancelled.
    virtual void close() {}
};

class RegisterDevice : public CatalogueLink
{
public:
    // The installed link, else one made on first use.
    static RegisterDevice& sharedRegisterDevice();
    static void setShared(RegisterDevice* link);

    RegisterDevice();
    ~RegisterDevice() override;
    RegisterDevice(const RegisterDevice&) = delete;
    RegisterDevice& operator=(const RegisterDevice&) = delete;

    // The dialog the link asks with; null: no dialog (the request is logged).
    void setLinkDialog(LinkDialog* dialog) { mLinkDialog = dialog; }

    bool isConnected();
    void setParentView(Observable* view) { mParentView = view; }
    Observable* parentView() const { return mParentView; }
    bool isRegistered() const { return mIsRegistered; }
    void setIsRegistered(bool flag);
    const std::string& registerURL() const { return mRegisterURL; }

    void logout(bool forget);
    void logoutAndRemoveConnection(bool notify);
    bool remoteLogin(const void* sender);
    bool canMakeRemoteLogin();
    void askForRegisterURL(const void* sender);
    void askForRegisterURLDidEnd(int returnCode, const std::string& text);

    // ---- CatalogueLink ----
    bool isLinkAlertShowing() override { return mIsLinkAlertShowing; }
    void forceCloseLinkAlertView() override;
    void registerDevice(const std::string& link) override;

    // The per-installation identifier under "deviceIdentifier", made (a random UUID) and stored
    // when there is none yet.
    static std::string deviceIdentifier();
    static const char* applicationVersion();

    qorNetConnectionRef connection() const { return mConnection; }

private:
    void _connectionFailed();
    void _announce(const char* name);
    void _storeConnectionParameters(bool& sameCatalogue);
    void _replaceConnection(qorNetConnectionRef connection);

    bool mIsRegistered = false;
    std::string mRegisterURL;
    Observable* mParentView = nullptr;
    LinkDialog* mLinkDialog = nullptr;
    bool mIsLinkAlertShowing = false;
    qorNetManagerRef mConnectionManager = nullptr;
    qorNetConnectionRef mConnection = nullptr;
    qorNetDeviceRef mDevice = nullptr;
};
