// PublishColorsTest.cpp (qormatch_model tests)
// Publishing a colour through qorNet's action request and the server's similar-colour search,
// against the loopback catalogue; the catalogue menu rows and the update check.

#include "CatalogueTestSupport.h"

#include "CatalogueMenu.h"
#include "DeltaColor.h"
#include "FeedUpdateChecker.h"
#include "PublishColors.h"

namespace {

DeltaColorRef colorWithReference(const std::string& name, double L, double a, double b)
{
    DeltaColorRef color = DeltaColor::create();
    color->setName(name);
    color->setRefL(float(L / 100));
    color->setRefA(float((a + 128) / 255));
    color->setRefB(float((b + 128) / 255));
    return color;
}

// The two rows differ on purpose. The second gives CIEL as text, has no colorName and names
// library 99, which is not in the linked list.
const char* const kSimilar =
    "[{\"colorLibraryItem\":{\"CIEL\":51,\"CIEa\":-9,\"CIEb\":19,\"colorLibraryID\":12,"
    "\"colorName\":\"Near\"}},"
    "{\"colorLibraryItem\":{\"CIEL\":\"49\",\"CIEa\":-11,\"CIEb\":21,\"colorLibraryID\":99}}]";

} // namespace

TEST_F(CatalogueTest, PublishSendsTheSevenParametersInOrder)
{
    CatalogueServer server;
    std::string answer = "{\"colorName\":\"Blue\",\"colorLibraryID\":\"12\"}";
    // The handler holds a reference to answer, so assigning a new text later in the test changes
    // the next reply without a new route.
    server.routes["/ra/ColorLibraryItem.json"] = [&answer](const ReceivedRequest&) {
        return ScriptedReply{200, {}, answer};
    };
    // Setting the colour to publish also starts a similar-colour search, so this route needs a
    // reply although the test looks only at the publish request.
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, kSimilar};
    };
    linkTo(server);
    PublishColors publish;
    publish.awakeFromNib();
    publish.setSelectedColorLibrary(CommonFunctions::sharedManager().listOfColorLibraries()[0]);
    // Selecting a library also stores its ID in the user defaults.
    EXPECT_EQ(defaults.integerForKey("lastSelectedColorLibraryID"), 12);
    // Components whose normalised floats decode exactly; a stored -10 decodes as -9.999999.
    publish.setColorToPublish(colorWithReference("Blue", 50, -0.5, 63.25));

    publish.publishColor();
    const std::vector<ReceivedRequest> posts = server.requestsTo("/ra/ColorLibraryItem.json");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The pairs are compared as a list, so order counts. The seven parameters come first and the
    // token last. The CIE fields use the short number form, while colorGradient repeats the same
    // values with six decimals.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"colorLibraryID", "12"}, {"CIEL", "50"}, {"CIEa", "-0.5"}, {"CIEb", "63.25"},
        {"colorGradient", "50.000000,-0.500000,63.250000@0"}, {"colorFormat", "#LAB32"},
        {"colorName", "Blue"}, {"token", "fresh+/="}};
    // The token holds characters that have a meaning in form data; an unencoded plus sign would
    // arrive as a space. Getting it back unchanged shows that it was encoded.
    EXPECT_EQ(posts[0].formFields(), expected);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Publish Ok");
    EXPECT_EQ(alerts.shown[0].text, "Color Blue has been published correctly into Main's library.");

    struct Case { std::string answer; std::string title; std::string text; };
    // Both replies come with status 200, so the body decides: a message is shown as an error. The
    // second reply gives the ID as a number and names an unlisted library, and the ID itself then
    // stands in for the name.
    const Case cases[] = {
        {"{\"message\":\"Duplicated color\"}", "Publish Error", "Duplicated color"},
        {"{\"colorName\":\"Blue\",\"colorLibraryID\":99}", "Publish Ok",
         "Color Blue has been published correctly into 99's library."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        alerts.shown.clear();
        publish.publishColor();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, c.title);
        EXPECT_EQ(alerts.shown[0].text, c.text);
    }
    // Looks for the token both as it is and in its percent-encoded form, since a logged request
    // would show the latter.
    expectNoSecretLeaked({"fresh+/=", "fresh%2B"});
}

TEST_F(CatalogueTest, SimilarSearchListsRowsWithTheirLibraryNames)
{
    CatalogueServer server;
    int status = 200;
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [&status](const ReceivedRequest&) {
        return ScriptedReply{status, {}, kSimilar};
    };
    linkTo(server);
    PublishColors publish;
    publish.awakeFromNib();
    publish.setColorToPublish(colorWithReference("Blue", 50, -0.5, 63.25));

    const std::vector<ReceivedRequest> searches =
        server.requestsTo("/ra/ColorLibraryItemSimilar.json");
    ASSERT_FALSE(searches.empty());
    // The raw query is compared, not decoded fields, so this also fixes the parameter order, the
    // six decimals and the starting maximum of 4.
    EXPECT_NE(searches.back().rawQuery.find("&deltaMaximum=4.000000&L=50.000000&a=-0.500000"
                                            "&b=63.250000"),
              std::string::npos);
    EXPECT_EQ(searches.back().query("token"), "fresh+/=");
    ASSERT_EQ(publish.foundColors().size(), 2u);
    // The reply carries only library IDs. Names are looked up in the linked list: 12 is Main, and
    // 99 is not found and stays a number.
    EXPECT_EQ(publish.foundColors()[0].colorLibraryName, "Main");
    EXPECT_EQ(publish.foundColors()[1].colorLibraryName, "99");
    EXPECT_EQ(CommonFunctions::textValue(
                  publish.foundColors()[0].item.at("colorLibraryItem.colorName")), "Near");

    // A server error logs out without forgetting, and the logout empties the list.
    status = 502;
    // Changing the maximum sends a new search, which now meets the 502. The user gets no alert,
    // and the stored userID survives; disconnecting from the menu, in contrast, removes it.
    publish.setDeltaMaximum(2);
    EXPECT_FALSE(link->isRegistered());
    EXPECT_TRUE(publish.foundColors().empty());
    EXPECT_EQ(defaults.stringForKey("userID"), "u7");
    EXPECT_TRUE(alerts.shown.empty());
    publish.windowWillClose();
}

TEST_F(CatalogueTest, OpeningThePublishWindowLoggedOutAsksForALink)
{
    PublishColors publish;
    publish.awakeFromNib();
    publish.setColorToPublish(colorWithReference("Blue", 50, -10, 20));
    // Without a link the window asks for one, and the dialog must appear once, not again when the
    // colour is set.
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_TRUE(publish.foundColors().empty());
    // The value runs from the first equals sign to the end of the pair, so a token that itself
    // contains one is not cut. A missing name gives no value.
    EXPECT_EQ(PublishColors::valueFromURL("http://h/x?a=1&token=t=2", "token"), "t=2");
    EXPECT_FALSE(PublishColors::valueFromURL("http://h/x", "token"));
}

TEST_F(CatalogueTest, MenuRowsFollowTheLink)
{
    CatalogueMenu menu;
    EXPECT_EQ(menu.linkItemTitle(), "Link to qorCatalog...");
    EXPECT_TRUE(menu.importItemHidden());

    CatalogueServer server;
    linkTo(server);
    // The same menu object was made before the link existed, so titles have to be worked out at
    // each call and not kept from construction.
    EXPECT_EQ(menu.linkItemTitle(), "Disconnect from Studio");
    EXPECT_FALSE(menu.importItemHidden());
    // The text "(null)" counts as no description, and the title falls back to the general server
    // name.
    defaults.setObject("applicationDescription", std::string("(null)"));
    EXPECT_EQ(menu.linkItemTitle(), "Disconnect from qorCatalog Server");

    std::vector<CatalogueMenu::MenuRow> rows = menu.colorLibrarySubmenu();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "Main");
    EXPECT_EQ(rows[0].tag, 12);
    EXPECT_EQ(rows[1].title, "Other");
    EXPECT_EQ(rows[2].kind, CatalogueMenu::MenuRow::Kind::Separator);
    EXPECT_EQ(rows[3].title, "Refresh");

    // Refresh drops the list; the next opening asks again in the background.
    server.routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[]"};
    };
    menu.refreshColorLibraryList();
    // The request is still under way here, so the submenu has just the placeholder row, without
    // separator or Refresh.
    rows = menu.colorLibrarySubmenu();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "No libraries found!");
    // Lets the background request finish before the link is dropped, so its answer can't arrive
    // during the logout.
    finishAsyncList();

    // Disconnecting is the forgetting logout.
    menu.linkToqorCatalog();
    EXPECT_FALSE(link->isRegistered());
    EXPECT_FALSE(defaults.object("userID").has_value());
}

TEST_F(CatalogueTest, UpdateCheckerOnlyTellsTheUser)
{
    std::string feed = "{\"version\":\"2.4.0\",\"url\":\"https://downloads.example/qorMatch\"}";
    LoopbackServer server([&feed](const ReceivedRequest&) { return ScriptedReply{200, {}, feed}; });
    FeedUpdateChecker checker("2.3.46");
    checker.checkForUpdates();                     // no feed: no request
    EXPECT_EQ(server.requestCount(), 0u);

    checker.setFeedURL(server.baseURL() + "/feed.json");
    checker.checkForUpdates();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].text.find("2.4.0"), std::string::npos);
    EXPECT_NE(alerts.shown[0].text.find("https://downloads.example/qorMatch"), std::string::npos);

    feed = "{\"version\":\"2.3.46\",\"url\":\"https://downloads.example/qorMatch\"}";
    checker.checkForUpdates();
    // The installed version equals the offered one, so the alert count stays at 1 while the
    // request count rises to 2: the feed was read and found to hold nothing new.
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(server.requestCount(), 2u);

    struct Case { const char* a; const char* b; int expected; };
    // Parts are compared as numbers, so 10 is above 9 although it sorts lower as text. Missing
    // parts count as 0, which makes 2.3 equal to 2.3.0, and the b1 suffix does not change the
    // result.
    const Case cases[] = {{"2.10", "2.9", 1}, {"2.3", "2.3.0", 0}, {"1.9.9", "2", -1},
                          {"", "0", 0}, {"3.0b1", "3.0", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FeedUpdateChecker::compareVersions(c.a, c.b), c.expected) << c.a << " " << c.b;

    // The beta command reads the beta feed.
    CatalogueMenu menu;
    defaults.setObject("Beta_UpdateFeedURL", std::string());
    // The command replaces the checker's feed URL with the stored beta setting. The unchanged
    // count of 2 shows that no further request went out.
    menu.checkForUpdatesBetaVersion(checker);
    EXPECT_EQ(checker.feedURL(), "");
    EXPECT_EQ(server.requestCount(), 2u);
}
