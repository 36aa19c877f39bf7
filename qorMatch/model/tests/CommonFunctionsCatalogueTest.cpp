// CommonFunctionsCatalogueTest.cpp (qormatch_model tests)
// The colour-library list (synchronous and in the background) and the import of a library's
// pages into the readings intake, against the loopback catalogue.

#include "CatalogueTestSupport.h"

#include "DocumentController.h"
#include "FakeSpectro.h"
#include "NetRequest.h"
#include "QorSpectroManager.h"
#include "qorMatchAppDelegate.h"

#include <cstring>
#include <random>
#include <thread>

namespace {

// Builds a JSON page of count items numbered from first. Lightness wraps at 100 to stay in the Lab
// range while name and order keep counting, so item 150 has CIEL 50 and the name "c150". A count
// of 0 gives an empty array.
std::string items(int first, int count)
{
    std::string json = "[";
    for (int i = 0; i < count; ++i)
        json += (i ? "," : "") + std::string("{\"CIEL\":") + std::to_string((first + i) % 100)
                + ",\"CIEa\":0,\"CIEb\":0,\"colorName\":\"c" + std::to_string(first + i)
                + "\",\"colorOrder\":" + std::to_string(first + i) + "}";
    return json + "]";
}

// A page of items whose values take every form a JSON answer can give them: numbers, texts,
// null, booleans, arrays, objects (named like the wanted keys too), repeated names and
// elements that are not objects.
std::string seededPage(std::mt19937& random)
{
    // "CIEL.x" begins like a wanted key and "id" is unrelated, so a reader that matches key names
    // loosely would pick up the wrong value.
    const char* names[] = {"CIEL", "CIEa", "CIEb", "colorName", "colorOrder", "CIEL.x", "id"};
    // The large numbers sit at the edges of the number types: the biggest unsigned and the lowest
    // signed 64-bit integer, and 1e400, which is beyond the range of a double.
    const char* values[] = {"12.5", "-3", "0", "1e3", "\"7.25\"", "\"<null>\"", "\"null\"",
                            "\"\"", "\"(null)\"", "\"Navy\"", "null", "true", "false",
                            "[1,\"a\"]", "{\"x\":1}", "{}", "18446744073709551615",
                            "-9223372036854775808", "1e400"};
    std::string json = "[";
    // From 0 to 39 elements, so empty pages occur as well.
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) {
        json += i ? "," : "";
        // About one element in ten is a bare number or null in place of an object. The comma was
        // written before this test, so skipping ahead still leaves a well-formed array.
        if (random() % 10 == 0) {
            json += random() % 2 ? "7" : "null";
            continue;
        }
        json += "{";
        // Up to seven fields are drawn with repetition, which is how one object can get the same
        // key twice and how wanted keys go absent.
        const int fields = int(random() % 8);
        for (int f = 0; f < fields; ++f)
            json += std::string(f ? "," : "") + "\"" + names[random() % std::size(names)]
                    + "\":" + values[random() % std::size(values)];
        json += "}";
    }
    return json + "]";
}

// Everything an intake receives, in order, bit for bit.
struct IntakeRecord
{
    std::vector<int> runs;
    std::vector<uint32_t> colorBits;
    std::vector<InfoDictionary> info;

    // Appends one intake call. colors holds four floats for each item, so count * 4 values are
    // read, and colorInfo must not be null. The size of each call goes into runs, so two intakes
    // that deliver the same colours in different batches compare as unequal.
    void take(const float* colors, const std::vector<InfoDictionary>* colorInfo, int count)
    {
        runs.push_back(count);
        for (int i = 0; i < count * 4; ++i) {
            uint32_t bits = 0;
            // Comparing raw bits is stricter than comparing floats: two equal NaN patterns match,
            // and 0 differs from -0. Copying the bytes avoids reading a float through a pointer to
            // another type.
            std::memcpy(&bits, &colors[i], sizeof bits);
            colorBits.push_back(bits);
        }
        info.insert(info.end(), colorInfo->begin(), colorInfo->end());
    }
};

} // namespace

TEST_F(CatalogueTest, ImportReadsPagesAsTheirDecodedDictionariesDo)
{
    // The import reads the five values it needs straight from each answer; over seeded pages
    // its intake must equal the one fed from decodeList's dictionaries.
    std::mt19937 random(65066);
    CommonFunctions& common = CommonFunctions::sharedManager();
    std::unique_ptr<CatalogueServer> server;
    for (int round = 0; round < 150; ++round) {
        if (round % 20 == 0) {      // a server answers for a bounded time
            // The new server is built before the old one is released. The address in the settings
            // and the secret stored under that address have to follow it, or the next import would
            // still call the old server.
            server = std::make_unique<CatalogueServer>();
            defaults.setObject("serverURL", server->server.baseURL());
            secrets.storeSecret(server->server.baseURL(), "token");
        }
        const std::string page = seededPage(random);
        // Prints the generated page when a check fails, so the failing input can be read without
        // replaying the earlier rounds.
        SCOPED_TRACE(page);
        server->routes["/ra/ColorLibraryItem.json"] = [page](const ReceivedRequest&) {
            return ScriptedReply{200, {}, page};
        };
        IntakeRecord imported, decoded;
        // Each round feeds the same page through two paths. This intake records the import over
        // HTTP, and the one set after it records the dictionaries decoded from the text. The
        // intake must be swapped between the two calls, or both would land in one record.
        common.setIntake([&imported](const float* colors, const float*,
                                     const std::vector<InfoDictionary>* info, int count) {
            imported.take(colors, info, count);
        });
        common.importColorsFromLibrary("12");
        common.setIntake([&decoded](const float* colors, const float*,
                                    const std::vector<InfoDictionary>* info, int count) {
            decoded.take(colors, info, count);
        });
        // A page that does not decode counts as an empty list here, so the import must then
        // deliver nothing either.
        common.showImportedColorLibraryItemsIntoCurrentDocument(
            CommonFunctions::decodeList(page).value_or(InfoList()));
        EXPECT_EQ(imported.runs, decoded.runs);
        EXPECT_EQ(imported.colorBits, decoded.colorBits);
        EXPECT_EQ(imported.info, decoded.info);
    }
    // The shared manager outlives this test, while the last intake refers to a local record of a
    // finished round. It has to be cleared before anything else is imported.
    common.setIntake({});
}

TEST_F(CatalogueTest, SynchronousListSelectsTheLastChosenLibrary)
{
    CatalogueServer server;
    // The remembered id must be in place before the list is loaded, because loading is when the
    // selection is made. Library 13 is the one named "Other".
    defaults.setObject("lastSelectedColorLibraryID", int64_t(13));
    linkTo(server);
    CommonFunctions& common = CommonFunctions::sharedManager();
    ASSERT_EQ(common.listOfColorLibraries().size(), 2u);
    ASSERT_TRUE(common.selectedColorLibrary());
    EXPECT_EQ(CommonFunctions::textValue(common.selectedColorLibrary()->at("name")), "Other");

    // Without a remembered library the first is selected.
    defaults.removeObject("lastSelectedColorLibraryID");
    // Drops the loaded list and its selection, so that the update below has to choose again
    // without a remembered id.
    common.removeListOfColorLibraries();
    ASSERT_TRUE(common.updateListOfColorLibraries(true));
    EXPECT_EQ(CommonFunctions::textValue(common.selectedColorLibrary()->at("name")), "Main");

    // A server error logs the body and logs out without forgetting.
    server.routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{503, {}, "maintenance"};
    };
    // With true the call waits for the answer, so the outcome can be checked straight after it. A
    // 503 gives false, writes the body to the log and ends the login, yet the stored user ID stays
    // and no alert appears.
    EXPECT_FALSE(common.updateListOfColorLibraries(true));
    EXPECT_TRUE(logger.contains("data maintenance"));
    EXPECT_FALSE(link->isRegistered());
    EXPECT_EQ(defaults.stringForKey("userID"), "u7");
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(CatalogueTest, AsynchronousListDecodesEveryChunkOnTheMainThread)
{
    CatalogueServer server;
    linkTo(server);
    server.routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
        ScriptedReply reply;
        // The first chunk holds no complete library, the second completes A and the third
        // completes B. The delay gives the client a chance to decode between chunks.
        reply.chunks = {"[{\"id\":1,", "\"name\":\"A\"}", ",{\"id\":2,\"name\":\"B\"}]"};
        reply.chunkDelayMs = 100;
        return reply;
    };
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<size_t> sizes;
    bool onMainThread = true;
    // The observer writes to locals of this test by reference, so it must be removed before they
    // go out of scope. It checks the thread on each call and keeps the size of each list it is
    // sent.
    const int observer = NotificationCenter::defaultCenter().addObserver(
        "updateListColorLibraries", nullptr, [&](const Notification& n) {
            onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
            sizes.push_back(CommonFunctions::decodeList(n.userInfo.at("decodedList"))->size());
        });
    CommonFunctions& common = CommonFunctions::sharedManager();
    // Counted beforehand, because linking may already have fetched the list once.
    const size_t before = server.count("/ra/ColorLibrary.json");
    // False here does not mean failure: the request has only been started, and the result comes by
    // notification.
    EXPECT_FALSE(common.updateListOfColorLibraries(false));
    EXPECT_TRUE(common.searchingColorLibraries());
    // A second request while the first runs returns at once.
    EXPECT_FALSE(common.updateListOfColorLibraries(false));
    // The waiting form is turned away too while a search is running. The request count further
    // down proves that neither of the two extra calls reached the server.
    EXPECT_FALSE(common.updateListOfColorLibraries(true));
    // Runs the background request to its end. It must come before the observer is removed, or the
    // last list would go unseen.
    finishAsyncList();
    NotificationCenter::defaultCenter().removeObserver(observer);

    EXPECT_FALSE(common.searchingColorLibraries());
    EXPECT_EQ(server.count("/ra/ColorLibrary.json"), before + 1);
    EXPECT_TRUE(onMainThread);
    ASSERT_FALSE(sizes.empty());
    // How many partial lists arrive depends on timing, so only two things are fixed: the sizes
    // never shrink, and the last list has both libraries.
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_EQ(sizes.back(), 2u);
    EXPECT_EQ(common.listOfColorLibraries().size(), 2u);
}

TEST_F(CatalogueTest, AsynchronousListFailureNotifiesWhenOffline)
{
    CatalogueServer server;
    linkTo(server);
    // The address is changed after linking, so the client is logged in but finds nobody listening.
    // The token is stored under the new address because secrets are looked up by server address.
    defaults.setObject("serverURL", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
    secrets.storeSecret(defaults.stringForKey("serverURL"), "tok");
    CommonFunctions::sharedManager().updateListOfColorLibraries(false);
    finishAsyncList();
    EXPECT_EQ(notifier.shown.back().first, "Getting ColorLibraries Error");
    EXPECT_FALSE(link->isRegistered());
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(CatalogueTest, ImportFollowsNextURLPages)
{
    CatalogueServer server;
    linkTo(server);
    const std::string base = server.server.baseURL();
    server.routes["/ra/ColorLibraryItem.json"] = [base](const ReceivedRequest&) {
        // The next-url header leads to the following page. Of these two items only the first
        // counts, since the text "<null>" is no lightness.
        return ScriptedReply{200, {{"next-url", base + "/page2?x=1"}},
                             "[{\"CIEL\":10,\"CIEa\":1,\"CIEb\":2,\"colorName\":\"First\","
                             "\"colorOrder\":3},{\"CIEL\":\"<null>\",\"colorName\":\"Skip\"}]"};
    };
    server.routes["/page2"] = [base](const ReceivedRequest&) {
        // A number given as text is accepted, so "20.5" becomes 20.5. This item has no name and
        // gets the placeholder; the text "null" on the third page is treated the same way. The
        // third page sends no next-url, which ends the import.
        return ScriptedReply{200, {{"next-url", base + "/page3"}}, "[{\"CIEL\":\"20.5\"}]"};
    };
    server.routes["/page3"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, "[{\"CIEL\":30,\"colorName\":\"null\"}]"};
    };
    CommonFunctions::sharedManager().importColorsFromLibrary("12");

    const std::vector<ReceivedRequest> first = server.requestsTo("/ra/ColorLibraryItem.json");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].query("qualifier"), "colorLibraryID=12");
    // The token contains characters with a meaning of their own in a query, such as a plus, which
    // may be read as a space. It must arrive unchanged, so it has to be escaped on the way out.
    EXPECT_EQ(first[0].query("token"), "fresh+/=");
    EXPECT_EQ(server.count("/page2"), 1u);
    EXPECT_EQ(server.count("/page3"), 1u);
    EXPECT_EQ(intakeNames, (std::vector<std::string>{"First", "** NO NAME **", "** NO NAME **"}));
    ASSERT_EQ(intakeLightness.size(), 3u);
    EXPECT_FLOAT_EQ(intakeLightness[1], 20.5f);
    EXPECT_TRUE(notifier.has("Import Library Success", "Have been imported 3 colors"));
    // The secret is searched for both as it is and in its escaped form, where %2B stands for the
    // plus.
    expectNoSecretLeaked({"fresh+/=", "fresh%2B"});
}

TEST_F(CatalogueTest, ImportStopsAtRefusedOrRepeatedPages)
{
    CatalogueServer server;
    linkTo(server);
    const std::string base = server.server.baseURL();
    // pageRequests is also the number of extra colours, because the second page holds one item: 2
    // colours when the link is refused and 2 + 1 = 3 when it is followed once.
    struct Case { std::string next; size_t pageRequests; };
    const Case cases[] = {
        {"file:///etc/passwd", 0},
        {"http://example.org/page2", 0},        // plain http beyond loopback
        {base + "/page2", 1},                   // page2 names itself again
    };
    server.routes["/page2"] = [base](const ReceivedRequest&) {
        return ScriptedReply{200, {{"next-url", base + "/page2"}}, items(50, 1)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        // The server's count runs on across the cases, so only the difference belongs to this one.
        const size_t before = server.count("/page2");
        server.routes["/ra/ColorLibraryItem.json"] = [c](const ReceivedRequest&) {
            return ScriptedReply{200, {{"next-url", c.next}}, items(0, 2)};
        };
        // Without this, a success message from an earlier case could satisfy the check below.
        notifier.shown.clear();
        CommonFunctions::sharedManager().importColorsFromLibrary("12");
        EXPECT_EQ(server.count("/page2") - before, c.pageRequests);
        // A refused or repeated page ends the import quietly, and the colours received so far
        // still count as a success.
        EXPECT_TRUE(notifier.has("Import Library Success",
                                 "Have been imported " + std::to_string(2 + c.pageRequests)
                                     + " colors"));
    }
}

TEST_F(CatalogueTest, ImportWithoutColoursAndFailures)
{
    CatalogueServer server;
    linkTo(server);
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        // Three ways to have no colour: a null lightness, an object without one, and an element
        // that is no object. The request itself succeeds, so the alert is about the content and
        // not the connection.
        return ScriptedReply{200, {}, "[{\"CIEL\":null},{\"colorName\":\"x\"},7]"};
    };
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Import Library Error");
    EXPECT_EQ(alerts.shown[0].text, "No CIELAB colors found in this color library");

    // Another status: "Connection Error" and a non-forgetting logout.
    alerts.shown.clear();
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{500, {}, "broken"};
    };
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Connection Error");
    EXPECT_FALSE(link->isRegistered());

    // Offline: a notification, never an alert. Other offline kinds through the transport.
    alerts.shown.clear();
    defaults.setObject("serverURL", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
    CommonFunctions::sharedManager().importColorsFromLibrary("12");
    EXPECT_EQ(notifier.shown.back().first, "Import Error");
    for (const std::pair<int, long>& failure :
         {std::pair<int, long>{6, 0}, {56, 0}, {7, 101}}) {     // resolve, receive, unreachable
        // The hook answers in place of the network, so each kind of failure can be produced
        // without a real outage.
        qornet::setTransportFailure([failure](const qornet::HttpRequest&) {
            return std::optional<std::pair<int, long>>(failure);
        });
        notifier.shown.clear();
        CommonFunctions::sharedManager().importColorsFromLibrary("12");
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].first, "Import Error");
    }
    // The hook is not tied to this test object, so it has to be taken out again or later requests
    // would fail as well.
    qornet::setTransportFailure({});
    // Alerts were last cleared before the closed port was tried, so this covers that case and the
    // three simulated ones.
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(CatalogueTest, SixHundredItemsReachTheDocumentInOrder)
{
    CatalogueServer server;
    linkTo(server);
    server.routes["/ra/ColorLibraryItem.json"] = [](const ReceivedRequest&) {
        return ScriptedReply{200, {}, items(0, 600)};
    };
    DocumentController documents;
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<FakeSpectro>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    qorMatchDocument& document = documents.newDocument();
    // Replaces the fixture's intake with one that records the batch size and passes the colours on
    // to the real delegate, so the test covers the way from the HTTP answer into the document.
    CommonFunctions::sharedManager().setIntake(
        [&](const float* colors, const float* spectra, const std::vector<InfoDictionary>* info,
            int count) {
            runs.push_back(count);
            delegate.averageMeasurements(colors, spectra, info, count);
        });
    CommonFunctions::sharedManager().importColorsFromLibrary("12");

    // One page of 600 items is handed over in batches of at most 256: 256 + 256 + 88 = 600.
    EXPECT_EQ(runs, (std::vector<int>{256, 256, 88}));
    ASSERT_EQ(document.references().size(), 600u);
    // Steps of 97 sample seven items, from 0 to 582, with some from each batch. Item 194, for
    // example, must be named "c194" and have lightness 94, so a lost or swapped item shows up.
    for (size_t i = 0; i < 600; i += 97) {
        SCOPED_TRACE(i);
        EXPECT_EQ(document.references()[i]->name(), "c" + std::to_string(i));
        EXPECT_NEAR(document.references()[i]->refLAsFloat(), double(i % 100), 1e-3);
    }
    EXPECT_TRUE(notifier.has("Import Library Success", "Have been imported 600 colors"));
}
