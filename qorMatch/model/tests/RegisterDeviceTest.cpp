// RegisterDeviceTest.cpp (qormatch_model tests)
// Linking, login, the failure rule, the link dialog and the token kept out of the settings and
// the log, driven through libcurl against the loopback catalogue.

#include "CatalogueTestSupport.h"

#include "DocumentController.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "qorMatchAppDelegate.h"

TEST_F(CatalogueTest, LinkingStoresParametersAndKeepsTheTokenSecret)
{
    // The link address has to come from this server object, because its base URL is also the key
    // under which the token is filed in the secret store.
    CatalogueServer server;
    PostedNotifications posted({"searchForSimilarsNotification", "logoutNotification"});
    link->registerDevice(server.link());

    ASSERT_TRUE(link->isRegistered());
    const std::string base = server.server.baseURL();
    EXPECT_EQ(defaults.stringForKey("serverURL"), base);
    EXPECT_EQ(defaults.stringForKey("userID"), "u7");
    EXPECT_EQ(defaults.stringForKey("applicationDescription"), "Studio");
    EXPECT_EQ(defaults.stringForKey("publicKey"), "PK");
    EXPECT_TRUE(defaults.boolForKey("isRegistered"));
    // The secret store holds the token returned by the login, not the one delivered with the link;
    // the list request below is expected to carry this same newer one.
    EXPECT_EQ(secrets.secret(base), "fresh+/=");
    EXPECT_TRUE(notifier.has("Connected to qorCatalog", "You are now connected to Studio"));
    EXPECT_EQ(posted.count("searchForSimilarsNotification"), 1u);

    const std::vector<ReceivedRequest> links = server.requestsTo("/ra/DeviceLink.json");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].query("code"), "X");
    EXPECT_EQ(links[0].query("appName"), "qorMatch");
    EXPECT_FALSE(links[0].query("appVersion").empty());
    EXPECT_EQ(links[0].query("deviceID"), defaults.stringForKey("deviceIdentifier"));
    EXPECT_EQ(defaults.stringForKey("deviceIdentifier").size(), 36u);
    // Searches the raw query, so it proves only that the parameter is sent, whatever its value.
    EXPECT_TRUE(links[0].rawQuery.find("userID=") != std::string::npos);
    // The token reaches the server unchanged after decoding.
    const std::vector<ReceivedRequest> logins = server.requestsTo("/ra/Login.json");
    ASSERT_EQ(logins.size(), 1u);
    // The characters +, /, = and & all have a meaning in a query. An unescaped & would cut the
    // token after "a+b/c=", and a + could arrive as a space.
    EXPECT_EQ(logins[0].query("token"), "a+b/c=&x");
    const std::vector<ReceivedRequest> lists = server.requestsTo("/ra/ColorLibrary.json");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].query("token"), "fresh+/=");
    EXPECT_EQ(CommonFunctions::sharedManager().listOfColorLibraries().size(), 2u);

    // Both the plain and the percent-encoded spellings are looked for, since a logged request
    // address would hold "a%2Bb%2Fc" and slip past a search for the plain token.
    expectNoSecretLeaked({"a+b/c=&x", "a%2Bb%2Fc", "fresh+/=", "fresh%2B"});

    // A second link to the same catalogue logs in again without the greeting.
    link->logout(false);
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(posted.count("logoutNotification"), 1u);
    EXPECT_EQ(defaults.stringForKey("userID"), "u7");      // not forgotten
    // The greeting of the first link is still recorded; without clearing it the check below would
    // find that one.
    notifier.shown.clear();
    link->registerDevice(server.link());
    EXPECT_TRUE(link->isRegistered());
    EXPECT_EQ(server.count("/ra/Login.json"), 2u);
    EXPECT_FALSE(notifier.has("Connected to qorCatalog", "You are now connected to Studio"));
    // Still 1 after two links: the search for similars is started by the first link only.
    EXPECT_EQ(posted.count("searchForSimilarsNotification"), 1u);

    // The forgetting logout deletes the token and the link's parameters.
    link->logout(true);
    EXPECT_FALSE(secrets.secret(base).has_value());
    EXPECT_FALSE(defaults.object("userID").has_value());
    EXPECT_FALSE(defaults.object("applicationDescription").has_value());
    EXPECT_TRUE(notifier.has("Logout from qorCatalog", "You have been logged out from qorCatalog"));
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(CatalogueTest, ConnectionFailuresCountThenAskForANewLink)
{
    // Nothing listens on this port, so the connection is refused at once and no scripted reply is
    // involved.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort())
                               + "/ra/DeviceLink.json?code=X";
    link->registerDevice(closed);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Connection Error");
    EXPECT_NE(notifier.shown[0].second.find("(-1004)"), std::string::npos);
    EXPECT_EQ(defaults.integerForKey("timesConnectionError"), 1);
    // The first failure is only notified and counted. The dialog stays shut until the second one.
    EXPECT_EQ(dialog.shown, 0);
    EXPECT_FALSE(link->isRegistered());

    // The second failure opens the link dialog; "Cancel" with an empty field changes nothing.
    defaults.setObject("isRegistered", true);
    // A library is selected by hand so that its removal by the later "Cancel" with text can be
    // seen.
    CommonFunctions::sharedManager().setSelectedColorLibrary(InfoDictionary{{"id", 1.0}});
    link->setIsRegistered(true);
    // The first member is the index of the pressed button, the second the text left in the field;
    // 0 confirms and 1 cancels.
    dialog.answers.push_back({1, ""});
    link->registerDevice(closed);
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_FALSE(link->isLinkAlertShowing());
    EXPECT_TRUE(alerts.shown.empty());

    // "Cancel" with text marks the application unregistered and empties the library list.
    link->setIsRegistered(true);
    dialog.answers.push_back({1, "typed"});
    link->askForRegisterURL(nullptr);
    EXPECT_FALSE(link->isRegistered());
    EXPECT_FALSE(CommonFunctions::sharedManager().selectedColorLibrary().has_value());
    // The typed text is kept as the register URL although the dialog was cancelled.
    EXPECT_EQ(link->registerURL(), "typed");
}

TEST_F(CatalogueTest, LinkDialogLinksWithThePastedText)
{
    CatalogueServer server;
    // The answer must be waiting before the login starts, because the dialog opens inside that
    // call and the link is completed before it returns.
    dialog.answers.push_back({0, server.link()});
    // Without stored parameters the login asks for a link first.
    EXPECT_TRUE(link->remoteLogin(nullptr));
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_TRUE(link->isRegistered());
    EXPECT_EQ(server.count("/ra/DeviceLink.json"), 1u);
}

TEST_F(CatalogueTest, RefusedLoginAsksAndOfflineLoginOnlyNotifies)
{
    CatalogueServer server;
    linkTo(server);
    // The plain logout keeps the stored parameters, so the login below reaches the server instead
    // of opening the link dialog.
    link->logout(false);
    server.routes["/ra/Login.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{401, {}, "{\"message\":\"Token expired\"}"};
    };
    // Picks button 0, "Ok", so the refusal ends here without a new link being started.
    alerts.answers.push_back(0);
    EXPECT_FALSE(link->remoteLogin(nullptr));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Register Error");
    EXPECT_EQ(alerts.shown[0].text, "Token expired");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Ok", "Register Again"}));

    // A server that cannot be reached never blocks the user.
    alerts.shown.clear();
    defaults.setObject("serverURL", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
    // Tokens are filed by server address, so the changed address needs a token of its own for the
    // login to get as far as connecting.
    secrets.storeSecret(defaults.stringForKey("serverURL"), "tok");
    // A new object begins without the session state of the linked one and has only the stored
    // settings and token to go by.
    RegisterDevice fresh;
    RegisterDevice::setShared(&fresh);
    EXPECT_FALSE(fresh.remoteLogin(nullptr));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(notifier.shown.empty());
    EXPECT_EQ(notifier.shown.back().first, "Register Error");
    // The shared pointer goes back to the fixture's object because "fresh" is destroyed when this
    // test returns.
    RegisterDevice::setShared(link.get());
}

TEST_F(CatalogueTest, SystemLinkAsksBeforeSendingAnything)
{
    CatalogueServer server;
    // The delegate is built from references to the documents and the manager, so both are declared
    // before it and are destroyed after it.
    DocumentController documents;
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<FakeSpectro>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    delegate.setCatalogueLink(link.get());

    alerts.answers.push_back(1);        // "Cancel"
    delegate.handleAppleEvent("qormatch://registerDevice=" + server.link());
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Link to qorCatalog");
    EXPECT_NE(alerts.shown[0].text.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Link", "Cancel"}));
    // No request at all may have left before the user agreed, not even the one that redeems the
    // link's code.
    EXPECT_EQ(server.server.requestCount(), 0u);
    // The code in the address is kept out of the log even when the link is declined.
    EXPECT_FALSE(logger.contains("code=X"));

    alerts.answers.push_back(0);        // "Link"
    delegate.handleAppleEvent("qormatch://registerDevice=" + server.link());
    EXPECT_TRUE(link->isRegistered());
    EXPECT_EQ(server.count("/ra/DeviceLink.json"), 1u);
}
