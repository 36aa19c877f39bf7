// CatalogueTestSupport.h (qormatch_model tests)
// What the catalogue tests share: a scripted catalogue on the loopback server, the in-memory
// secret store, recorded desktop notifications, a scripted link dialog and a fresh link.

#pragma once

#include "InstrumentTestSupport.h"
#include "LoopbackServer.h"

#include "CommonFunctions.h"
#include "Notifier.h"
#include "RegisterDevice.h"
#include "SecretStore.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class RecordingNotifier : public Notifier
{
public:
    void notify(const std::string& title, const std::string& text) override
    {
        shown.emplace_back(title, text);
    }
    bool has(const std::string& title, const std::string& text) const
    {
        for (const auto& entry : shown)
            if (entry.first == title && entry.second == text)
                return true;
        return false;
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

class ScriptedLinkDialog : public LinkDialog
{
public:
    int runModal(std::string& text) override
    {
        ++shown;
        // With no scripted answer left, the dialog returns button 1 and leaves the caller's text
        // as it was; the run is still counted.
        if (answers.empty())
            return 1;
        const std::pair<int, std::string> answer = answers.front();
        answers.pop_front();
        text = answer.second;
        return answer.first;
    }
    std::deque<std::pair<int, std::string>> answers;     // button, field text
    int shown = 0;
};

// A catalogue server: each path answers by its own script; unknown paths give 404.
class CatalogueServer
{
public:
    using Route = std::function<ScriptedReply(const ReceivedRequest&)>;

    // The handler looks the path up in routes at each request, so a test can add or replace a
    // script after construction. It holds this, so the object must stay where it was built.
    CatalogueServer()
        : server([this](const ReceivedRequest& request) {
              const auto found = routes.find(request.path);
              if (found == routes.end())
                  return ScriptedReply{404, {}, "{\"message\":\"unknown\"}"};
              return found->second(request);
          })
    {
        // The reply's url points back to this server, so calls made to it arrive here too. The
        // tokens contain characters with a meaning in a URL query, which arrive changed if they
        // are sent unescaped.
        const std::string base = server.baseURL();
        routes["/ra/DeviceLink.json"] = [base](const ReceivedRequest&) {
            return ScriptedReply{200, {}, "{\"token\":\"a+b/c=&x\",\"url\":\"" + base
                                              + "\",\"userID\":\"u7\",\"applicationDescription\":"
                                                "\"Studio\",\"publicKey\":\"PK\"}"};
        };
        routes["/ra/Login.json"] = [](const ReceivedRequest&) {
            return ScriptedReply{200, {}, "{\"token\":\"fresh+/=\"}"};
        };
        routes["/ra/ColorLibrary.json"] = [](const ReceivedRequest&) {
            return ScriptedReply{200, {},
                                 "[{\"id\":12,\"name\":\"Main\"},{\"id\":13,\"name\":\"Other\"}]"};
        };
    }

    std::string link() const { return server.baseURL() + "/ra/DeviceLink.json?code=X"; }
    size_t count(const std::string& path) const
    {
        size_t n = 0;
        for (const ReceivedRequest& request : server.requests())
            n += request.path == path;
        return n;
    }
    std::vector<ReceivedRequest> requestsTo(const std::string& path) const
    {
        std::vector<ReceivedRequest> list;
        for (const ReceivedRequest& request : server.requests())
            if (request.path == path)
                list.push_back(request);
        return list;
    }

    // Declared before server, so the map exists before the server can take a request and is
    // destroyed after it.
    std::map<std::string, Route> routes;
    LoopbackServer server;
};

class CatalogueTest : public InstrumentTest
{
protected:
    // The secret store and the notifier are installed before the RegisterDevice is made, so it
    // finds them at whatever point it asks. What is shared here are addresses of fixture members
    // and of the link, which TearDown has to unset before those objects go.
    void SetUp() override
    {
        InstrumentTest::SetUp();
        defaults.registerDefaults({{"maximumDeltaE", 4.0}, {"deltaEType", int64_t(0)},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"CMM_Engine", std::string("lcms")}});
        defaults.setObject("timesConnectionError", int64_t(0));
        SecretStore::setShared(&secrets);
        Notifier::setShared(&notifier);
        link = std::make_unique<RegisterDevice>();
        link->setLinkDialog(&dialog);
        RegisterDevice::setShared(link.get());
        CommonFunctions& common = CommonFunctions::sharedManager();
        // The manager is shared by the tests, so libraries left by an earlier one are dropped
        // first.
        common.removeListOfColorLibraries();
        common.setIntake([this](const float* colors, const float*,
                                const std::vector<InfoDictionary>* info, int count) {
            // One entry for each call, so runs shows how the colours were split into batches.
            runs.push_back(count);
            for (int i = 0; i < count; ++i) {
                // Each colour takes four floats, L first and as a fraction: the second colour's L
                // is read at index 4, and 0.5 is kept as 50.
                intakeLightness.push_back(colors[i * 4] * 100);
                // The list must hold at least count entries, and at throws if one of them has no
                // colorName.
                intakeNames.push_back(CommonFunctions::textValue((*info)[size_t(i)].at("colorName")));
            }
        });
    }

    void TearDown() override
    {
        // The intake captures this fixture, so it leaves the shared manager before the members go.
        // The link is unset as the shared one before it is destroyed, and destroyed while the
        // notifier and the secret store are still installed.
        CommonFunctions::sharedManager().setIntake({});
        CommonFunctions::sharedManager().removeListOfColorLibraries();
        RegisterDevice::setShared(nullptr);
        link.reset();
        Notifier::setShared(nullptr);
        SecretStore::setShared(nullptr);
        InstrumentTest::TearDown();
    }

    // Links to the server and expects the login to succeed.
    void linkTo(CatalogueServer& server)
    {
        link->registerDevice(server.link());
        // A failing ASSERT leaves this helper but not the test that called it, which runs on.
        ASSERT_TRUE(link->isRegistered());
    }

    // Runs the dispatcher until the asynchronous list request has ended.
    void finishAsyncList()
    {
        // The number of rounds is limited, so a request that does not end cannot hang the test.
        for (int i = 0; i < 500 && CommonFunctions::sharedManager().searchingColorLibraries(); ++i) {
            dispatcher.waitForWork(0.02);
            dispatcher.runPending();
        }
        // Runs work that was queued while the search was ending, since the loop stops as soon as
        // the flag drops.
        dispatcher.runPending();
    }

    // No log line and no settings value carries a secret or a URL with one.
    void expectNoSecretLeaked(const std::vector<std::string>& secretsToFind)
    {
        for (const std::string& line : logger.lines)
            for (const std::string& secret : secretsToFind)
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_FALSE(defaults.object("token").has_value());
    }

    MemorySecretStore secrets;
    RecordingNotifier notifier;
    ScriptedLinkDialog dialog;
    std::unique_ptr<RegisterDevice> link;
    std::vector<int> runs;
    std::vector<float> intakeLightness;
    std::vector<std::string> intakeNames;
};
