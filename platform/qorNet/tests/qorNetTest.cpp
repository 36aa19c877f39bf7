// qorNetTest.cpp (qornet tests)
// The plain-function interface against the loopback server: linking, login, action requests,
// failures and the 512-byte buffers.

#include "qorNet.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The EXPECT macros are used in these helpers because gtest's ASSERT macros need a function that
// returns void. A failed read is reported, the test goes on, and the zeroed buffer gives an empty
// text.
std::string errorMessage(qorNetErrorRef error)
{
    char message[512] = {};
    EXPECT_EQ(qorNet_GetErrorInfo(error, "message", message, sizeof message), 0);
    return message;
}

int32_t errorCode(qorNetErrorRef error)
{
    int32_t code = 0;
    EXPECT_EQ(qorNet_GetErrorInfo(error, "code", &code, sizeof code), 0);
    return code;
}

std::string parameter(qorNetConnectionRef connection, const char* name)
{
    qorNetConnectionParametersRef parameters = nullptr;
    EXPECT_EQ(qorNet_GetConnectionInfo(connection, qorNetInfoParameters, &parameters, 8), 0);
    char value[512] = {};
    // The marker keeps a parameter that cannot be read apart from one that is stored as an empty
    // text, so a comparison in a test shows which of the two happened.
    if (qorNet_GetConnectionParameters(parameters, name, value, sizeof value) != 0)
        return "<none>";
    return value;
}

bool connected(qorNetConnectionRef connection)
{
    // The start value 2 is neither false nor true: if the call leaves the flag unwritten, the
    // result is false, and only an exact 1 counts as connected.
    uint8_t flag = 2;
    EXPECT_EQ(qorNet_GetConnectionInfo(connection, qorNetInfoConnected, &flag, 1), 0);
    return flag == 1;
}

class qorNetFixture : public testing::Test
{
protected:
    // The error must exist before the device, whose creation takes it. If the ASSERT fails, gtest
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        manager = qorNet_CreateConnectionManager();
        error = qorNet_CreateError();
        device = qorNet_CreateDevice("qorMatch", "2.3", 0, "", "dev-1", error);
        ASSERT_NE(device, nullptr);
    }
    // Handles are passed by address so that the call can reset them; the manager goes last, after
    // the device and after the connections that the tests delete themselves.
    void TearDown() override
    {
        qorNet_DeleteDevice(&device);
        qorNet_DeleteError(&error);
        qorNet_DeleteConnectionManager(&manager);
        EXPECT_EQ(manager, nullptr);
    }

    qorNetManagerRef manager = nullptr;
    qorNetErrorRef error = nullptr;
    qorNetDeviceRef device = nullptr;
};

// Chooses the reply by path alone. The link token holds characters with a meaning in URLs, so a
// wrong encoding shows up in the next request. The colour reply echoes the colorName it received,
// which brings a garbled form value back to the test.
ScriptedReply catalogue(const ReceivedRequest& request, const std::string& base)
{
    if (request.path == "/ra/DeviceLink.json")
        return {200, {}, "{\"token\":\"a+b/c=&x\",\"url\":\"" + base + "/\",\"userID\":\"u7\","
                         "\"applicationDescription\":\"Studio\",\"publicKey\":\"PK\"}"};
    if (request.path == "/ra/Login.json")
        return {200, {}, "{\"token\":\"fresh\"}"};
    if (request.path == "/ra/ColorLibraryItem.json")
        return {200, {}, "{\"colorName\":\"" + request.form("colorName")
                             + "\",\"colorLibraryID\":12,\"CIEL\":50.5}"};
    return {404, {}, "{\"message\":\"no such request\"}"};
}

} // namespace

TEST_F(qorNetFixture, LinksLogsInAndSendsActionRequests)
{
    // The handler holds base by reference because the address is known only once the server
    // exists. base is declared first so that it outlives the server, and it must be filled before
    // the first request.
    std::string base;
    LoopbackServer server([&](const ReceivedRequest& r) { return catalogue(r, base); });
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=X";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr) << errorMessage(error);
    EXPECT_TRUE(connected(connection));
    EXPECT_EQ(parameter(connection, "token"), "a+b/c=&x");
    // The reply gives the url with a slash at its end, while base is expected here without one.
    EXPECT_EQ(parameter(connection, "url"), base);
    EXPECT_EQ(parameter(connection, "applicationDescription"), "Studio");
    EXPECT_EQ(parameter(connection, "publicKey"), "PK");

    ASSERT_EQ(qorNet_Login(connection, error), 0) << errorMessage(error);
    // The token from the login reply must replace the one from the link, and later requests have
    // to carry it.
    EXPECT_EQ(parameter(connection, "token"), "fresh");

    // The same parameter list is sent with the request and then read back as the answer.
    qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
    EXPECT_EQ(qorNet_AddActionRequestParameter(parameters, "colorLibraryID", "12", 8), 0);
    EXPECT_EQ(qorNet_AddActionRequestParameter(parameters, "colorName", "Blue & Red", 8), 0);
    qorNetDataRef data = qorNet_CreateData();
    ASSERT_EQ(qorNET_ActionRequest(connection, 1, "ColorLibraryItem.json", parameters, data,
                                   error), 0) << errorMessage(error);
    std::map<std::string, std::string> answer;
    char name[512];
    int type = 0;
    // No count is asked for: the walk ends at the first index that is refused. Each name found is
    // then looked up again by name, so both ways of reading are checked.
    for (int i = 0; qorNet_GetActionRequestParametersByIndex(parameters, i, name, 512, &type) == 0;
         ++i) {
        char value[512];
        ASSERT_EQ(qorNet_GetActionRequestParameters(parameters, name, value, 512), 0);
        EXPECT_EQ(type, 8);
        answer[name] = value;
    }
    // CIEL was not among the parameters sent, so its presence shows that the reply was put into
    // the list. The map makes the order of the entries irrelevant.
    EXPECT_EQ(answer, (std::map<std::string, std::string>{
                          {"CIEL", "50.5"}, {"colorLibraryID", "12"}, {"colorName", "Blue & Red"}}));
    EXPECT_GT(qorNet_GetDataLength(data), 0u);

    const std::vector<ReceivedRequest> requests = server.requests();
    // The requests are link, login and action, in that order. The ASSERT guards the indexing
    // below.
    ASSERT_EQ(requests.size(), 3u);
    // The link already has a query of its own, so the application and device values must be added
    // to it without losing the code.
    EXPECT_EQ(requests[0].query("code"), "X");
    EXPECT_EQ(requests[0].query("appName"), "qorMatch");
    EXPECT_EQ(requests[0].query("appVersion"), "2.3");
    EXPECT_EQ(requests[0].query("deviceID"), "dev-1");
    EXPECT_EQ(requests[1].query("token"), "a+b/c=&x");     // reaches the server unchanged
    EXPECT_EQ(requests[1].query("deviceID"), "dev-1");
    EXPECT_EQ(requests[2].method, "POST");
    // The action carries its token in the form body, where the login had it in the query.
    EXPECT_EQ(requests[2].form("token"), "fresh");

    qorNet_Logout(connection);
    EXPECT_FALSE(connected(connection));
    EXPECT_LT(qorNET_ActionRequest(connection, 1, "ColorLibraryItem.json", parameters, data,
                                   error), 0);
    // Still three: the request after the logout must fail without reaching the server.
    EXPECT_EQ(server.requestCount(), 3u);
    qorNet_DisposeData(&data);
    qorNet_DeleteActionRequestParameters(&parameters);
    qorNet_DeleteConnection(&connection);
    EXPECT_EQ(connection, nullptr);
}

TEST_F(qorNetFixture, FailuresCarryCodeAndMessage)
{
    // One server covers two cases: login is refused with a JSON message, and every other path gets
    // a body that is not JSON, although its status is 200.
    LoopbackServer server([](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/Login.json")
            return {401, {}, "{\"message\":\"Token expired\"}"};
        return {200, {}, "not json"};
    });
    // A closed port: cannot connect.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort())
                               + "/ra/DeviceLink.json?code=X";
    EXPECT_EQ(qorNet_CreateConnection(manager, closed.c_str(), device, error), nullptr);
    EXPECT_EQ(errorCode(error), -1004);
    // Plain http to a named host, and other schemes, are refused before anything is sent.
    for (const char* link : {"http://example.org/ra/DeviceLink.json?code=X",
                             "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(qorNet_CreateConnection(manager, link, device, error), nullptr);
        EXPECT_EQ(errorCode(error), -1002);
    }
    // An answer that is not JSON.
    const std::string link = server.baseURL() + "/ra/DeviceLink.json?code=X";
    EXPECT_EQ(qorNet_CreateConnection(manager, link.c_str(), device, error), nullptr);
    EXPECT_EQ(errorCode(error), -1);
    // A refused login gives the server's status and message.
    qorNetConnectionRef connection = qorNet_CreateConnectionWithParameters(
        manager, server.baseURL().c_str(), device, "tok", "PK", error);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connected(connection));
    EXPECT_LT(qorNet_Login(connection, error), 0);
    EXPECT_EQ(errorCode(error), 401);
    EXPECT_EQ(errorMessage(error), "Token expired");
    qorNet_DeleteConnection(&connection);
    // The link with the bad answer and the refused login make two, so creating the connection from
    // parameters must not send anything.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(qorNetFixture, TextsThatDoNotFitAreRefusedNotCut)
{
    qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
    // 511 characters and the terminating zero fill 512 bytes exactly; one more character does not
    // fit.
    const std::string fits(511, 'a'), tooLong(512, 'a');
    EXPECT_EQ(qorNet_AddActionRequestParameter(parameters, "n", fits.c_str(), 8), 0);
    EXPECT_EQ(qorNet_AddActionRequestParameter(parameters, "n", tooLong.c_str(), 8), -2);
    char small[8];
    // A text too long for the buffer gives -2 and an unknown name gives -1, so a caller can tell
    // the two apart.
    EXPECT_EQ(qorNet_GetActionRequestParameters(parameters, "n", small, sizeof small), -2);
    EXPECT_EQ(qorNet_GetActionRequestParameters(parameters, "other", small, sizeof small), -1);
    // Two bytes are just enough for "n" and its terminating zero.
    char name[2];
    EXPECT_EQ(qorNet_GetActionRequestParametersByIndex(parameters, 0, name, sizeof name, nullptr), 0);
    // Index 1 must not exist: the refused text may not leave a second entry behind.
    EXPECT_EQ(qorNet_GetActionRequestParametersByIndex(parameters, 1, name, sizeof name, nullptr), -1);
    qorNet_DeleteActionRequestParameters(&parameters);

    // Null handles fail cleanly.
    EXPECT_EQ(qorNet_Login(nullptr, error), -1);
    EXPECT_EQ(qorNet_GetConnectionInfo(nullptr, 0, name, 1), -1);
    EXPECT_EQ(qorNet_CreateDevice("qorMatch", "1", 0, nullptr, nullptr, error), nullptr);
    // The top-level domain .invalid is reserved and does not resolve, so this test cannot reach a
    // real host.
    qorNetConnectionRef connection = qorNet_CreateConnectionWithParameters(
        manager, "https://catalogue.invalid", device, "tok", "", error);
    ASSERT_NE(connection, nullptr);
    // An action name must be one path segment.
    qorNetParametersRef list = qorNet_CreateActionRequestParameters();
    // The slash would make two segments, and the dots would lead out of the directory of the
    // actions.
    EXPECT_EQ(qorNET_ActionRequest(connection, 1, "../admin", list, nullptr, error), -1);
    qorNet_DeleteActionRequestParameters(&list);
    qorNet_DeleteConnection(&connection);
}
