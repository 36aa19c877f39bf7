// ProbeCatalogueTest.cpp (qormatch_model tests)
// Outside checks of the catalogue link, the library import, the publish window, the update
// check and the search in open documents: the token kept out of the settings, the log and the
// messages on every path, the page-following limits, encoding, hostile answers and failures.

#include "CatalogueTestSupport.h"

#include "DeltaColor.h"
#include "DocumentController.h"
#include "FakeSpectro.h"
#include "FeedUpdateChecker.h"
#include "NetRequest.h"
#include "PublishColors.h"
#include "QorSpectroManager.h"
#include "qorMatchAppDelegate.h"
#include "qorMatchDocument.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kToken = "SECRET-T0K-91";           // the token the login hands out
const char* const kLinkToken = "LINK-T0K-77";         // the token of the link's answer
const char* const kCode = "OTC-7731";                 // the one-time code of the link

// Every text value of both layers of the defaults (the settings file's content).
struct DefaultsPeek : Defaults
{
    static std::vector<std::string> texts(const Defaults& defaults)
    {
        std::vector<std::string> list;
        for (auto layer : {&DefaultsPeek::mPersistent, &DefaultsPeek::mRegistered})
            for (const auto& entry : defaults.*layer) {
                list.push_back(entry.first);
                if (const std::string* text = std::get_if<std::string>(&entry.second))
                    list.push_back(*text);
            }
        return list;
    }
};

DeltaColorRef colorWithReference(const std::string& name, double L, double a, double b)
{
    DeltaColorRef color = DeltaColor::create();
    color->setName(name);
    color->setRefL(float(L / 100));
    color->setRefA(float((a + 128) / 255));
    color->setRefB(float((b + 128) / 255));
    return color;
}

DeltaColorRef measured(const std::string& name, double L, double a, double b)
{
    DeltaColorRef color = colorWithReference(name, L, a, b);
    color->setMeasuredL(float(L / 100));
    color->setMeasuredA(float((a + 128) / 255));
    color->setMeasuredB(float((b + 128) / 255));
    return color;
}

std::string deepArray(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

class ProbeCatalogue : public CatalogueTest
{
protected:
    void TearDown() override
    {
        qornet::setTransportFailure({});
        qornet::setTimeoutOverride(0);
        CatalogueTest::TearDown();
    }

    // The catalogue's answers carry our tokens and the link our one-time code.
    void useSecretTokens(CatalogueServer& server)
    {
        const std::string base = server.server.baseURL();
        server.routes["/ra/DeviceLink.json"] = [base](const ReceivedRequest&) {
            return ScriptedReply{200, {}, std::string("{\"token\":\"") + kLinkToken
                                              + "\",\"url\":\"" + base
                                              + "\",\"userID\":\"u7\",\"applicationDescription\":"
                                                "\"Studio\",\"publicKey\":\"PK\"}"};
        };
        server.routes["/ra/Login.json"] = [](const ReceivedRequest&) {
            return ScriptedReply{200, {}, std::string("{\"token\":\"") + kToken + "\"}"};
        };
    }

    std::string secretLink(CatalogueServer& server) const
    {
        return server.server.baseURL() + "/ra/DeviceLink.json?code=" + kCode;
    }

    // Every text the user or the settings file could see.
    std::vector<std::string> visibleTexts() const
    {
        std::vector<std::string> list = logger.lines;
        for (const auto& entry : notifier.shown) {
            list.push_back(entry.first);
            list.push_back(entry.second);
        }
        for (const Alert& alert : alerts.shown) {
            list.push_back(alert.title);
            list.push_back(alert.text);
        }
        const std::vector<std::string> settings = DefaultsPeek::texts(defaults);
        list.insert(list.end(), settings.begin(), settings.end());
        return list;
    }

    void expectNowhere(const std::string& secret) const
    {
        for (const std::string& text : visibleTexts())
            EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
    }

    void withDelegate(const std::function<void(qorMatchAppDelegate&)>& body)
    {
        DocumentController documents;
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<FakeSpectro>());
        QorSpectroManager manager(std::move(list));
        qorMatchAppDelegate delegate(documents, manager);
        delegate.setCatalogueLink(link.get());
        body(delegate);
    }
};

// A document view that shows the references in reverse order and selects given rows.
class ReversedViews : public DocumentViews
{
public:
    DeltaColorList arrangedReferences(const DeltaColorList& references) override
    {
        return DeltaColorList(references.rbegin(), references.rend());
    }
    std::vector<size_t> selectedReferenceRows() override { return selected; }
    std::vector<size_t> selected;
};

} // namespace

// The token and the link's one-time code on every path of a session: linking, a server error
// on the list, re-login, an import whose next pages carry the token (one failing, one refused),
// the similar search, publishing, a refused server URL and a failed transfer.
TEST_F(ProbeCatalogue, TokenNeverReachesSettingsLogOrMessages)
{
    CatalogueServer server;
    useSecretTokens(server);
    const std::string base = server.server.baseURL();
    link->registerDevice(secretLink(server));
    ASSERT_TRUE(link->isRegistered());
    EXPECT_EQ(secrets.secret(base), kToken);

    server.routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{503, {}, "maintenance"};
    };
    CommonFunctions::sharedManager().updateListOfColorLibraries(true);
    EXPECT_FALSE(link->isRegistered());
    server.routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[{\"id\":12,\"name\":\"Main\"}]"};
    };
    EXPECT_TRUE(link->remoteLogin(nullptr));
    ASSERT_TRUE(link->isRegistered());

    std::string next = base + "/page2?token=" + kToken + "&n=2";
    server.routes["/ra/ColorLibraryItem.json"] = [&next](const ReceivedRequest& r) {
        if (r.method == "POST")
            return ScriptedReply{200, {}, "{\"colorName\":\"Blue\",\"colorLibraryID\":\"12\"}"};
        return ScriptedReply{200, {{"next-url", next}},
                             "[{\"CIEL\":10,\"CIEa\":0,\"CIEb\":0,\"colorName\":\"A\"}]"};
    };
    server.routes["/page2"] = [](const ReceivedRequest&) {
        return ScriptedReply{500, {}, "page broken"};
    };
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    EXPECT_EQ(server.count("/page2"), 1u);
    next = std::string("file:///tmp/x?token=") + kToken;
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    next = std::string("http://0.0.0.0:") + std::to_string(server.server.port()) + "/page2?token="
           + kToken;
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    EXPECT_EQ(server.count("/page2"), 1u) << "plain http to a host that is not allowed";

    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[]"};
    };
    {
        PublishColors publish;
        publish.awakeFromNib();
        publish.setSelectedColorLibrary(CommonFunctions::sharedManager().listOfColorLibraries()[0]);
        publish.setColorToPublish(colorWithReference("Blue", 50, 0, 0));
        publish.publishColor();
        publish.windowWillClose();
    }
    EXPECT_GE(server.count("/ra/ColorLibraryItemSimilar.json"), 1u);

    // A transfer failure that is not offline shows its description.
    qornet::setTransportFailure([](const qornet::HttpRequest&) {
        return std::optional<std::pair<int, long>>({77, 0});     // CA file problem
    });
    CommonFunctions::sharedManager().updateListOfColorLibraries(true);
    qornet::setTransportFailure({});

    // A server URL the rule refuses: nothing is sent, and its refusal names no token.
    const std::string refused = "http://0.0.0.0:" + std::to_string(server.server.port());
    defaults.setObject("serverURL", refused);
    secrets.storeSecret(refused, kToken);
    link->setIsRegistered(true);
    const size_t before = server.server.requestCount();
    CommonFunctions::sharedManager().updateListOfColorLibraries(true);
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    EXPECT_EQ(server.server.requestCount(), before);

    expectNowhere(kToken);
    expectNowhere(kLinkToken);
    expectNowhere(kCode);
}

// "next-url" is not followed to a URL already fetched: the first page's own URL, or a cycle
// back to it through a second page.
TEST_F(ProbeCatalogue, ImportStopsAtTheFirstPageFetchedAgain)
{
    CatalogueServer server;
    linkTo(server);
    const std::string base = server.server.baseURL();
    std::mutex mutex;
    std::string firstURI;
    bool viaSecond = false;
    server.routes["/ra/ColorLibraryItem.json"] = [&](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        firstURI = r.uri;
        return ScriptedReply{200, {{"next-url", base + (viaSecond ? "/second" : r.uri)}},
                             "[{\"CIEL\":10,\"CIEa\":0,\"CIEb\":0}]"};
    };
    server.routes["/second"] = [&](const ReceivedRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        return ScriptedReply{200, {{"next-url", base + firstURI}},
                             "[{\"CIEL\":20,\"CIEa\":0,\"CIEb\":0}]"};
    };
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "first -> second -> first" : "first -> first");
        viaSecond = second;
        const size_t firsts = server.count("/ra/ColorLibraryItem.json");
        const size_t seconds = server.count("/second");
        notifier.shown.clear();
        CommonFunctions::sharedManager().importColorsFromLibrary("12");
        EXPECT_EQ(server.count("/ra/ColorLibraryItem.json") - firsts, 1u);
        EXPECT_EQ(server.count("/second") - seconds, second ? 1u : 0u);
        EXPECT_TRUE(notifier.has("Import Library Success",
                                 second ? "Have been imported 2 colors"
                                        : "Have been imported 1 colors"));
    }
}

// A server that always names a new page: the import ends after 10,000 pages.
TEST_F(ProbeCatalogue, ImportEndsAfterTenThousandPages)
{
    CatalogueServer server;
    linkTo(server);
    std::atomic<size_t> pages{0};
    std::string base;
    LoopbackServer endless(
        [&](const ReceivedRequest& r) {
            ++pages;
            const std::string n = r.query("n");
            const int k = n.empty() ? 0 : std::atoi(n.c_str());
            return ScriptedReply{200, {{"next-url", base + "/p?n=" + std::to_string(k + 1)}},
                                 k == 0 ? "[{\"CIEL\":10,\"CIEa\":0,\"CIEb\":0}]" : "[]"};
        },
        10100, 300);
    base = endless.baseURL();
    defaults.setObject("serverURL", base);
    secrets.storeSecret(base, "tok");
    const auto start = std::chrono::steady_clock::now();
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ probe ] " << pages << " pages in " << seconds << " s\n";
    EXPECT_GE(pages.load(), 10000u);
    EXPECT_LE(pages.load(), 10001u);
    EXPECT_EQ(endless.refusedCount(), 0u);
    EXPECT_TRUE(notifier.has("Import Library Success", "Have been imported 1 colors"));
}

// The library id and the token are query values: their characters cannot add parameters.
TEST_F(ProbeCatalogue, LibraryIdCannotAddQueryParameters)
{
    CatalogueServer server;
    linkTo(server);
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[{\"CIEL\":10,\"CIEa\":0,\"CIEb\":0}]"};
    };
    const std::string id = "12&token=evil#frag x/%41";
    CommonFunctions::sharedManager().importColorsFromLibrary(id);
    const std::vector<ReceivedRequest> pages = server.requestsTo("/ra/ColorLibraryItem.json");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].query("qualifier"), "colorLibraryID=" + id);
    EXPECT_EQ(pages[0].query("token"), "fresh+/=");
    EXPECT_EQ(pages[0].rawQuery.rfind("qualifier=colorLibraryID=12", 0), 0u) << pages[0].rawQuery;
    size_t tokens = 0;
    for (size_t at = pages[0].rawQuery.find("token="); at != std::string::npos;
         at = pages[0].rawQuery.find("token=", at + 1))
        ++tokens;
    EXPECT_EQ(tokens, 1u) << pages[0].rawQuery;
}

// Offline failures (a time-out here) notify and log out without forgetting, never an alert;
// other failures alert and keep the login.
TEST_F(ProbeCatalogue, TimeOutsAreOfflineFailures)
{
    CatalogueServer server;
    linkTo(server);
    qornet::setTimeoutOverride(1);
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        ScriptedReply reply{200, {}, "[]"};
        reply.delayMs = 1500;
        return reply;
    };
    {
        PublishColors publish;
        publish.awakeFromNib();
        notifier.shown.clear();
        publish.setColorToPublish(colorWithReference("Blue", 50, 0, 0));
        ASSERT_FALSE(notifier.shown.empty());
        EXPECT_EQ(notifier.shown.back().first, "Publish Error");
        EXPECT_FALSE(link->isRegistered());
        EXPECT_EQ(defaults.stringForKey("userID"), "u7");
        EXPECT_TRUE(alerts.shown.empty());
        publish.windowWillClose();
    }

    // Another failure: an alert, and the login stays.
    ASSERT_TRUE(link->remoteLogin(nullptr));
    qornet::setTransportFailure([](const qornet::HttpRequest& request) {
        return request.url.find("Similar") != std::string::npos
                   ? std::optional<std::pair<int, long>>({77, 0})
                   : std::nullopt;
    });
    {
        PublishColors publish;
        publish.awakeFromNib();
        alerts.shown.clear();
        publish.setColorToPublish(colorWithReference("Blue", 50, 0, 0));
        ASSERT_FALSE(alerts.shown.empty());
        EXPECT_EQ(alerts.shown.back().title, "Publish Error");
        EXPECT_TRUE(link->isRegistered());
        publish.windowWillClose();
    }
    qornet::setTransportFailure({});

    // The import: a page that does not answer in time.
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        ScriptedReply reply{200, {}, "[]"};
        reply.delayMs = 1500;
        return reply;
    };
    alerts.shown.clear();
    notifier.shown.clear();
    const auto start = std::chrono::steady_clock::now();
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Import Error");
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(link->isRegistered());
}

// A cancelled background list delivers nothing more and lets a new request start; a status
// other than 200 logs out without forgetting.
TEST_F(ProbeCatalogue, CancelledAndRefusedBackgroundLists)
{
    CatalogueServer server;
    linkTo(server);
    int status = 200;
    server.routes["/ra/ColorLibrary.json"] = [&status](const ReceivedRequest&) {
        ScriptedReply reply;
        reply.status = status;
        reply.chunks = {"[{\"id\":1,\"name\":\"A\"}", ",{\"id\":2,\"name\":\"B\"}", "]"};
        reply.chunkDelayMs = 300;
        return reply;
    };
    PostedNotifications posted({"updateListColorLibraries"});
    CommonFunctions& common = CommonFunctions::sharedManager();
    const size_t before = server.count("/ra/ColorLibrary.json");
    common.updateListOfColorLibraries(false);
    ASSERT_TRUE(common.searchingColorLibraries());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    common.cancelListRequest();
    const size_t postedAtCancel = posted.count("updateListColorLibraries");
    for (int i = 0; i < 60; ++i) {
        dispatcher.waitForWork(0.025);
        dispatcher.runPending();
    }
    EXPECT_EQ(posted.count("updateListColorLibraries"), postedAtCancel);
    EXPECT_FALSE(common.searchingColorLibraries());

    common.updateListOfColorLibraries(false);
    finishAsyncList();
    EXPECT_EQ(server.count("/ra/ColorLibrary.json"), before + 2);
    EXPECT_EQ(common.listOfColorLibraries().size(), 2u);

    status = 500;
    common.updateListOfColorLibraries(false);
    finishAsyncList();
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(defaults.stringForKey("userID"), "u7");
    EXPECT_TRUE(alerts.shown.empty());
}

// Item pages with numbers beyond a float, numbers as odd texts, wrong kinds and deep nesting:
// the import survives (a child process shows a sanitizer abort or a stack overflow).
TEST_F(ProbeCatalogue, HostileItemPagesDoNotCrash)
{
    const std::string page =
        "[{\"CIEL\":1e39,\"CIEa\":-1e39,\"CIEb\":1e300,\"colorOrder\":1e300,\"colorName\":5},"
        "{\"CIEL\":\"1e400\",\"CIEa\":\"-1e400\",\"CIEb\":\"abc\",\"colorOrder\":\"-1e30\"},"
        "{\"CIEL\":\"nan\",\"CIEa\":\"inf\",\"CIEb\":\"-nan\"},"
        "{\"CIEL\":-1e39,\"CIEa\":1e-50,\"CIEb\":-0},"
        "{\"CIEL\":true,\"CIEa\":[1],\"CIEb\":{\"x\":1}},"
        "{\"CIEL\":{\"a\":{\"b\":{\"c\":1}}},\"colorName\":{\"x\":\"y\"}},"
        "{\"CIEL\":50,\"CIEa\":9223372036854775808,\"CIEb\":-9223372036854775809}]";
    EXPECT_EXIT(
        {
            const std::optional<InfoList> items = CommonFunctions::decodeList(page);
            if (items)
                CommonFunctions::sharedManager().showImportedColorLibraryItemsIntoCurrentDocument(
                    *items);
            std::string deepItems = "[{\"CIEL\":1,\"x\":";
            for (int i = 0; i < 20000; ++i)
                deepItems += "{\"a\":";
            deepItems += "1" + std::string(20000, '}') + "}]";
            for (const std::string& body : {deepArray(100000), deepItems}) {
                const std::optional<InfoList> list = CommonFunctions::decodeList(body);
                if (list)
                    CommonFunctions::sharedManager()
                        .showImportedColorLibraryItemsIntoCurrentDocument(*list);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    if (HasFailure())
        return;

    const std::optional<InfoList> items = CommonFunctions::decodeList(page);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 7u);
    const int taken =
        CommonFunctions::sharedManager().showImportedColorLibraryItemsIntoCurrentDocument(*items);
    // Valid "CIEL": the numbers and the non-empty texts (rows 1 to 4 and 7); JSON true, an
    // object and the rest are no numbers here.
    EXPECT_GE(taken, 5);
    EXPECT_EQ(intakeNames.size(), size_t(taken));
    EXPECT_EQ(intakeNames[0], "5");
    EXPECT_EQ(intakeNames[1], "** NO NAME **");
}

// The similar search's answer: wrong kinds, numbers out of every range, deep nesting.
TEST_F(ProbeCatalogue, HostileSimilarAnswersDoNotCrash)
{
    CommonFunctions::sharedManager().setSelectedColorLibrary(std::nullopt);
    const std::vector<std::string> bodies = {
        "{}", "null", "", "[1,\"x\",null,[]]", "[{\"colorLibraryItem\":5}]",
        "[{\"colorLibraryItem\":{\"CIEL\":1e39,\"CIEa\":\"x\",\"CIEb\":null,"
        "\"colorLibraryID\":1e30}}]",
        "[{\"colorLibraryItem\":{\"CIEL\":50,\"CIEa\":0,\"CIEb\":0,\"colorLibraryID\":-1e300}}]",
        "[{\"colorLibraryItem\":{\"CIEL\":\"nan\",\"CIEa\":\"inf\",\"CIEb\":\"-inf\","
        "\"colorLibraryID\":\"9223372036854775808\"}}]",
        "[{\"colorLibraryItem\":{}}]",
        deepArray(100000),
    };
    EXPECT_EXIT(
        {
            PublishColors publish;
            for (const std::string& body : bodies)
                publish.showSimilarAnswer(body);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    if (HasFailure())
        return;

    PublishColors publish;
    publish.showSimilarAnswer("{}");
    EXPECT_TRUE(publish.foundColors().empty());
    publish.showSimilarAnswer(bodies[6]);
    ASSERT_EQ(publish.foundColors().size(), 1u);
    EXPECT_FALSE(publish.foundColors()[0].colorLibraryName.empty());
}

// A colour name that does not fit the library's 512 bytes is never sent cut, and the user is
// told. Publishing without a link fails with an alert, not a crash.
TEST_F(ProbeCatalogue, PublishRefusesWhatItCannotSendWhole)
{
    PublishColors unlinked;
    unlinked.setColorToPublish(colorWithReference("Blue", 50, 0, 0));
    unlinked.publishColor();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Publish Error");

    CatalogueServer server;
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest& r) {
        return ScriptedReply{200, {}, "{\"colorName\":\"" + r.form("colorName").substr(0, 10)
                                          + "\",\"colorLibraryID\":\"12\"}"};
    };
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[]"};
    };
    linkTo(server);
    PublishColors publish;
    publish.awakeFromNib();
    publish.setSelectedColorLibrary(CommonFunctions::sharedManager().listOfColorLibraries()[0]);
    const std::string longName(600, 'N');
    publish.setColorToPublish(colorWithReference(longName, 50, 0, 0));
    alerts.shown.clear();
    publish.publishColor();
    for (const ReceivedRequest& r : server.requestsTo("/ra/ColorLibraryItem.json"))
        EXPECT_EQ(r.form("colorName"), longName) << "name sent cut to "
                                                 << r.form("colorName").size() << " bytes";
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Publish Error");
    publish.windowWillClose();
}

// The Part's case: a reference of L 50, a -10, b 20 is published as the texts of those numbers.
TEST_F(ProbeCatalogue, PublishedNumbersAreTheReferenceValues)
{
    CatalogueServer server;
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "{\"colorName\":\"Blue\",\"colorLibraryID\":12}"};
    };
    server.routes["/ra/ColorLibraryItemSimilar.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[]"};
    };
    linkTo(server);
    PublishColors publish;
    publish.awakeFromNib();
    publish.setSelectedColorLibrary(CommonFunctions::sharedManager().listOfColorLibraries()[0]);
    publish.setColorToPublish(colorWithReference("Blue", 50, -10, 20));
    publish.publishColor();
    const std::vector<ReceivedRequest> posts = server.requestsTo("/ra/ColorLibraryItem.json");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].form("CIEL"), "50");
    EXPECT_EQ(posts[0].form("CIEa"), "-10");
    EXPECT_EQ(posts[0].form("CIEb"), "20");
    EXPECT_EQ(posts[0].form("colorGradient"), "50.000000,-10.000000,20.000000@0");
    publish.windowWillClose();
}

// Every logout that forgets the link's parameters also forgets the token.
TEST_F(ProbeCatalogue, RemovingTheConnectionForgetsTheToken)
{
    CatalogueServer server;
    linkTo(server);
    const std::string base = server.server.baseURL();
    ASSERT_TRUE(secrets.secret(base).has_value());
    link->logoutAndRemoveConnection(false);
    EXPECT_FALSE(defaults.object("userID").has_value());
    EXPECT_FALSE(secrets.secret(base).has_value()) << "token kept after the link was removed";
}

// A link from the system names the host that would really be contacted, and a link to a host
// the rule refuses sends nothing even after "Link".
TEST_F(ProbeCatalogue, SystemLinksNameTheRealHost)
{
    CatalogueServer server;
    const std::string p = std::to_string(server.server.port());
    withDelegate([&](qorMatchAppDelegate& delegate) {
        alerts.answers.push_back(1);                    // "Cancel"
        // curl contacts 0.0.0.0 (port 1, closed) for this link, not 127.0.0.1.
        delegate.handleAppleEvent("qormatch://registerDevice=https://0.0.0.0:1#@127.0.0.1/"
                                  "ra/DeviceLink.json?code=X");
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_NE(alerts.shown[0].text.find("0.0.0.0"), std::string::npos)
            << alerts.shown[0].text;

        alerts.answers.push_back(0);                    // "Link"
        delegate.handleAppleEvent("qormatch://registerDevice=http://0.0.0.0:" + p
                                  + "/ra/DeviceLink.json?code=X");
        EXPECT_EQ(server.server.requestCount(), 0u);
        EXPECT_FALSE(link->isRegistered());
    });
}

TEST_F(ProbeCatalogue, UpdateCheckerRefusesPlainFeedsAndOddVersions)
{
    std::string feed = "{\"version\":\"99999999999999999999999\",\"url\":\"https://d.example/q\"}";
    LoopbackServer server([&feed](const ReceivedRequest&) { return ScriptedReply{200, {}, feed}; });
    FeedUpdateChecker checker("2.3.46");
    checker.setFeedURL("http://0.0.0.0:" + std::to_string(server.port()) + "/feed.json");
    checker.checkForUpdates();
    EXPECT_EQ(server.requestCount(), 0u) << "feed read over plain http from a host not allowed";

    const auto compareAll = [] {
        const char* versions[] = {"99999999999999999999999", "1.99999999999999999999",
                                  "-1", "1..2", ".", "", "a.b", "2147483648.1",
                                  "1.-5", " 2", "\xFF"};
        for (const char* a : versions)
            for (const char* b : versions)
                FeedUpdateChecker::compareVersions(a, b);
    };
    EXPECT_EXIT(
        {
            compareAll();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    if (HasFailure())
        return;
    EXPECT_GT(FeedUpdateChecker::compareVersions("99999999999999999999999", "2.3.46"), 0);
    EXPECT_GT(FeedUpdateChecker::compareVersions("2.3.46.99999999999999999999", "2.3.46"), 0);

    // Feeds of the wrong shape show nothing; a much newer one is told.
    checker.setFeedURL(server.baseURL() + "/feed.json");
    for (const std::string& odd : {std::string("[]"), std::string("{\"url\":\"https://d.example/q\"}"),
                                   std::string("{}"), std::string("not json")}) {
        SCOPED_TRACE(odd);
        feed = odd;
        alerts.shown.clear();
        checker.checkForUpdates();
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown[0].title << ": " << alerts.shown[0].text;
    }
    feed = "{\"version\":\"99999999999999999999999\",\"url\":\"https://d.example/q\"}";
    alerts.shown.clear();
    checker.checkForUpdates();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].text.find("https://d.example/q"), std::string::npos);
}

// The search in open documents: the records in each document's arranged order, the target the
// last reference when nothing is selected, and the name cut at the first ">".
TEST_F(ProbeCatalogue, SimilarSearchFollowsArrangedOrderAndNames)
{
    DocumentController documents;
    qorMatchDocument& own = documents.newDocument();
    qorMatchDocument& other = documents.newDocument();
    ReversedViews otherViews;
    other.setViews(&otherViews);
    DeltaColorRef first = colorWithReference("Red>Old>Older", 60, 40, 20);
    DeltaColorRef target = colorWithReference("Blue", 40, 10, -30);
    own.setReferences({first, target});
    // Same distance from the target: the reversed view meets "Seen first" first.
    other.setReferences({measured("Stored first", 41, 10, -30),
                         measured("Seen first", 41, 10, -30)});

    alerts.answers.push_back(1);                            // "Search"
    own.searchSimilarColor(documents.documents());
    EXPECT_EQ(target->name(), "Blue>Seen first");
    EXPECT_EQ(first->name(), "Red>Old>Older");
    EXPECT_NE(alerts.shown.back().text.find("'Blue'"), std::string::npos) << alerts.shown.back().text;

    alerts.answers.push_back(1);                            // "Search All"
    own.searchAllSimilarColor(documents.documents());
    EXPECT_EQ(first->name(), "Red>Seen first");
    EXPECT_EQ(target->name(), "Blue>Seen first");
    // The other document's records are unchanged.
    EXPECT_EQ(other.references()[1]->name(), "Seen first");
    EXPECT_NEAR(other.references()[1]->refLAsFloat(), 41, 1e-4);
    other.setViews(nullptr);
}

// Only http(s) URLs are followed: a "next-url" without a scheme (which curl would read as
// http) or scheme-relative is not fetched.
TEST_F(ProbeCatalogue, NextURLWithoutSchemeIsNotFollowed)
{
    CatalogueServer server;
    linkTo(server);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.server.port());
    server.routes["/page2"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[{\"CIEL\":20,\"CIEa\":0,\"CIEb\":0}]"};
    };
    for (const std::string& next : {hostPort + "/page2", "//" + hostPort + "/page2",
                                    std::string("/page2")}) {
        SCOPED_TRACE(next);
        server.routes["/ra/ColorLibraryItem.json"] = [next](const ReceivedRequest&) {
            return ScriptedReply{200, {{"next-url", next}}, "[{\"CIEL\":10,\"CIEa\":0,\"CIEb\":0}]"};
        };
        const size_t before = server.count("/page2");
        CommonFunctions::sharedManager().importColorsFromLibrary("12");
        EXPECT_EQ(server.count("/page2"), before);
    }
}
