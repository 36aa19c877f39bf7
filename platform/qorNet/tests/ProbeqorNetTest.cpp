// ProbeqorNetTest.cpp (qornet tests)
// Outside checks of the network library and the shared request unit: the URL rule against
// curl's own reading of the same URLs, server URLs and redirects that leave the allowed hosts,
// percent-encoding, hostile answers and the caller's buffers.

#include "qorNet.h"

#include "LoopbackServer.h"
#include "NetRequest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the C interface of the network library, and perform() beneath it, with awkward URLs,
// values, answers and buffers, and judges the outcome by return codes, the error object and the
// requests a LoopbackServer recorded. The tests on the fixture follow one path: fetch a link that
// names a token and a server URL, create a connection from it, then log in or send an action
// request. Their scripts need the server's own address in the link's answer, which exists only
// once the server runs, so they capture a string by reference that has to be filled in before the
// first request.
std::string errorMessage(qorNetErrorRef error)
{
    char message[512] = {};
    qorNet_GetErrorInfo(error, "message", message, sizeof message);
    return message;
}

// Reads the code as a 32-bit integer; it stays 0 when the call writes nothing.
int32_t errorCode(qorNetErrorRef error)
{
    int32_t code = 0;
    qorNet_GetErrorInfo(error, "code", &code, sizeof code);
    return code;
}

// The host curl itself would contact for the URL, or "" when curl refuses it.
std::string curlHost(const std::string& url)
{
    CURLU* handle = curl_url();
    std::string host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            // The text belongs to curl, so it is copied before curl_free releases it.
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    // curl returns an IPv6 host in its brackets; "[::1]" is reduced to "::1" so that it can be
    // compared with the rule's own reading.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// Walks the text one character at a time: the lead byte tells how many bytes follow, and each of
// those must have the form 10xxxxxx. Only these byte patterns are checked, which is enough to
// notice a character cut in two.
bool validUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the count: C3 >> 5 is 6, so one byte follows. The 9
        // marks a byte that can't start a character, such as A9 on its own.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // The last byte of the character has to lie inside the text: C3 at index 510 of 511 bytes
        // gives 510 + 1 >= 511 and is refused.
        if (extra == 9 || i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

// Gives each test its own manager, error object and device. Connections are left to the tests,
// which delete theirs before TearDown releases the objects they were created with.
class ProbeqorNet : public testing::Test
{
protected:
    void SetUp() override
    {
        manager = qorNet_CreateConnectionManager();
        error = qorNet_CreateError();
        // The user and device values are full of characters that mean something in a query, among
        // them +, &, = and a space, so a value sent without encoding would arrive changed.
        device = qorNet_CreateDevice("qorMatch", "2.3 beta", 0, "u+7&a=b", "dev 1&x=y+z/\xC3\xA9",
                                     error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // device.
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        qorNet_DeleteDevice(&device);
        qorNet_DeleteError(&error);
        qorNet_DeleteConnectionManager(&manager);
    }

    qorNetManagerRef manager = nullptr;
    qorNetErrorRef error = nullptr;
    qorNetDeviceRef device = nullptr;
};

} // namespace

// The host the URL rule looks at must be the host curl contacts: otherwise a URL that reads as
// loopback to the rule sends plain http (and the token in its query) to another host.
TEST(ProbeNetRequest, URLRuleReadsTheHostCurlContacts)
{
    LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply{200, {}, "[]"}; });
    const std::string p = std::to_string(server.port());
    // 0.0.0.0 reaches the loopback server on Linux but is not an allowed host: a request that
    // arrives shows the rule was fooled.
    const std::vector<std::string> urls = {
        "http://0.0.0.0:" + p + "/plain",
        "http://0.0.0.0:" + p + "#@127.0.0.1/fragment",
        "http://0.0.0.0:" + p + "/?@127.0.0.1/query",
        "http://0.0.0.0:" + p + "/x@127.0.0.1/path",
        "http://127.0.0.1@0.0.0.0:" + p + "/userinfo",
        "http://localhost:1@0.0.0.0:" + p + "/userinfo-port",
        "http://0.0.0.0:" + p + "\\@127.0.0.1/backslash",
        "http://0.0.0.0:" + p + "/?x=http://127.0.0.1/",
        "HTTP://0.0.0.0:" + p + "/upper",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::string host = curlHost(url);
        // When curl refuses the URL there is no host to compare, but the check that nothing
        // arrives still holds.
        if (!host.empty())
            EXPECT_EQ(qornet::hostOfURL(url), host);
        qornet::HttpRequest request;
        request.url = url;
        const size_t before = server.requestCount();
        const qornet::HttpResponse response = qornet::perform(request);
        if (host == "0.0.0.0") {
            EXPECT_FALSE(qornet::isAllowedURL(url));
            EXPECT_EQ(response.code, qornet::kNetURLRefused);
        }
        // This applies to every URL in the list, however curl reads it: no request may reach the
        // server.
        EXPECT_EQ(server.requestCount(), before);
    }
    // Loopback written the ways curl reads as loopback stays usable.
    for (const std::string& url : {"http://127.0.0.1:" + p + "/a", "http://LOCALHOST:" + p + "/b"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(qornet::hostOfURL(url), curlHost(url));
    }
}

// A redirect that leaves https for plain http on another host must not carry the request on.
TEST(ProbeNetRequest, RedirectsStayOnAllowedURLs)
{
    // The script needs the port for its Location headers, yet the server gets one only when
    // constructed. It is captured by reference and filled in before the first request.
    int port = 0;
    LoopbackServer server([&port](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/to-file")
            return {302, {{"Location", "file:///etc/hostname"}}, ""};
        if (r.path == "/to-ftp")
            return {302, {{"Location", "ftp://127.0.0.1:" + std::to_string(port) + "/x"}}, ""};
        if (r.path == "/to-other-host")
            return {307, {{"Location", "http://0.0.0.0:" + std::to_string(port) + "/stolen"}}, ""};
        return {200, {}, "reached " + r.path};
    });
    port = server.port();
    for (const char* path : {"/to-file", "/to-ftp", "/to-other-host"}) {
        SCOPED_TRACE(path);
        qornet::HttpRequest request;
        request.method = "POST";
        // A 307 repeats the POST with its body, so following it would carry this token to the
        // other host.
        request.body = "token=SECRET";
        request.url = server.baseURL() + path;
        const qornet::HttpResponse response = qornet::perform(request);
        // Either outcome is fine: perform() reports an error, or it returns the redirect answer
        // itself without following it.
        EXPECT_TRUE(response.failed() || response.status == 302 || response.status == 307)
            << response.status << " " << response.body;
        // "reached" stands only in the script's last reply, so finding it would mean that a
        // redirect was followed.
        EXPECT_EQ(response.body.find("reached"), std::string::npos);
    }
    // The responses alone don't prove that nothing was sent, so the server's own record is
    // searched for the redirect target too.
    for (const ReceivedRequest& r : server.requests())
        EXPECT_NE(r.path, "/stolen") << "token sent by plain http to a host that is not allowed: "
                                     << r.body;
}

TEST_F(ProbeqorNet, QueryAndFormValuesArriveUnchanged)
{
    std::string base;
    // The token mixes characters reserved in a query with a space, a percent sign and a two-byte
    // é. It has no quote or backslash, so the script can put it into JSON as it stands.
    const std::string token = "100% sure+/=&?#\xC3\xA9 x";
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"100% sure+/=&?#\xC3\xA9 x\",\"url\":\"" + base
                                 + "\",\"userID\":\"u7\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        if (r.path == "/ra/Login.json")
            return {200, {}, "{\"token\":\"t2\"}"};
        return {200, {}, "{\"ok\":\"1\"}"};
    });
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=A%2BB";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr) << errorMessage(error);
    ASSERT_EQ(qorNet_Login(connection, error), 0) << errorMessage(error);

    qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
    // A repeated name has to stay repeated and in order. The value "%26" is meant literally: it
    // has to arrive as those three characters and not as an ampersand.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"colorName", "R&D = 50% + \"x\""}, {"colorName", "second"}, {"a b", "%26"}};
    for (const auto& entry : sent)
        ASSERT_EQ(qorNet_AddActionRequestParameter(parameters, entry.first.c_str(),
                                                   entry.second.c_str(), 8), 0);
    qorNetDataRef data = qorNet_CreateData();
    ASSERT_EQ(qorNET_ActionRequest(connection, 1, "Probe.json", parameters, data, error), 0)
        << errorMessage(error);

    const std::vector<ReceivedRequest> requests = server.requests();
    // One request per step, in this order: the link, the login and the action.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].query("code"), "A+B");            // the link's own query kept as is
    EXPECT_EQ(requests[0].query("deviceID"), "dev 1&x=y+z/\xC3\xA9");
    EXPECT_EQ(requests[0].query("userID"), "u+7&a=b");
    EXPECT_EQ(requests[0].query("appVersion"), "2.3 beta");
    // The login sends the token that came with the link; the action below already uses "t2", which
    // the login's answer put in its place.
    EXPECT_EQ(requests[1].query("token"), token);
    EXPECT_EQ(requests[1].query("deviceID"), "dev 1&x=y+z/\xC3\xA9");
    // The form has to hold the caller's entries first, in the order they were added, and the token
    // after them.
    std::vector<std::pair<std::string, std::string>> expected = sent;
    expected.emplace_back("token", "t2");
    EXPECT_EQ(requests[2].formFields(), expected);
    EXPECT_EQ(requests[2].path, "/ra/Probe.json");
    qorNet_DisposeData(&data);
    qorNet_DeleteActionRequestParameters(&parameters);
    qorNet_DeleteConnection(&connection);
}

// The server of the link names the URL the token then travels to: it must pass the same rule.
TEST_F(ProbeqorNet, ServerURLFromTheLinkMustBeAllowed)
{
    // Holds the server URL the link's answer will name. The script reads it anew for each request,
    // so one server can hand out a different URL on each turn.
    std::string handedOut;
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"SECRET\",\"url\":\"" + handedOut
                                 + "\",\"userID\":\"u7\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {200, {}, "{\"token\":\"LEAKED\",\"ok\":\"1\"}"};
    });
    const std::string p = std::to_string(server.port());
    for (const std::string& url : {"http://0.0.0.0:" + p, std::string("file:///etc"),
                                   "ftp://127.0.0.1:" + p}) {
        SCOPED_TRACE(url);
        handedOut = url;
        const std::string link = server.baseURL() + "/ra/DeviceLink.json?code=X";
        qorNetConnectionRef connection =
            qorNet_CreateConnection(manager, link.c_str(), device, error);
        // Counted after the link was fetched, so any further request means that the token went
        // out.
        const size_t before = server.requestCount();
        // The library may refuse the URL while creating the connection or only when it is used;
        // both are accepted. If there is a connection, the login and the action have to fail
        // without contacting the server.
        if (connection) {
            EXPECT_LT(qorNet_Login(connection, error), 0);
            EXPECT_EQ(errorCode(error), -1002);
            qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
            EXPECT_LT(qorNET_ActionRequest(connection, 1, "Probe.json", parameters, nullptr,
                                           error), 0);
            qorNet_DeleteActionRequestParameters(&parameters);
            qorNet_DeleteConnection(&connection);
        }
        if (url.rfind("http://0.0.0.0", 0) == 0)
            EXPECT_EQ(server.requestCount(), before) << "token sent to a server URL not allowed";
    }
    // The same rule for stored parameters.
    const std::string stored = "http://0.0.0.0:" + p;
    // No link is fetched on this way in: URL, token and key come straight from the caller, so the
    // count must not move at all.
    qorNetConnectionRef connection = qorNet_CreateConnectionWithParameters(
        manager, stored.c_str(), device, "SECRET", "PK", error);
    const size_t before = server.requestCount();
    if (connection) {
        EXPECT_LT(qorNet_Login(connection, error), 0);
        qorNet_DeleteConnection(&connection);
    }
    EXPECT_EQ(server.requestCount(), before);
}

// An action name is one path segment: dot segments and separators never reach the server.
TEST_F(ProbeqorNet, ActionNamesStayOneSegment)
{
    std::string base;
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"t\",\"url\":\"" + base
                                 + "\",\"userID\":\"u\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {200, {}, "{\"ok\":\"1\"}"};
    });
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=X";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr);
    const size_t before = server.requestCount();
    // These names would alter the request if pasted into it: dot segments and slashes change the
    // path, ? and # end it, and CR LF would start a new header line. No login has been made, but
    // HostileAnswersFailCleanly succeeds without one, so that can't be why they are refused.
    for (const char* name : {"..", ".", "", "a/b", "a?b=1", "a#b", "a%2F..", "a b", "a\r\nX: y"}) {
        SCOPED_TRACE(name);
        qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
        EXPECT_LT(qorNET_ActionRequest(connection, 1, name, parameters, nullptr, error), 0);
        qorNet_DeleteActionRequestParameters(&parameters);
    }
    qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
    // A null name and a null parameter list are refused as well, each with the other argument
    // valid.
    EXPECT_LT(qorNET_ActionRequest(connection, 1, nullptr, parameters, nullptr, error), 0);
    EXPECT_LT(qorNET_ActionRequest(connection, 1, "Probe.json", nullptr, nullptr, error), 0);
    qorNet_DeleteActionRequestParameters(&parameters);
    // The names have to be rejected before anything is sent; an error answer from the server would
    // not be enough.
    EXPECT_EQ(server.requestCount(), before);
    for (const ReceivedRequest& r : server.requests())
        EXPECT_EQ(r.path.rfind("/ra/", 0), 0u) << r.path;
    qorNet_DeleteConnection(&connection);
}

TEST_F(ProbeqorNet, HostileAnswersFailCleanly)
{
    std::string base;
    std::string answer;
    // The script reads status and answer by reference, so the loop below sets both before each
    // request.
    int status = 200;
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"t\",\"url\":\"" + base
                                 + "\",\"userID\":\"u\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {status, {}, answer};
    }, 256);
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=X";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr);

    struct Case { int status; std::string body; bool succeeds; };
    // An answer counts only if it is a complete JSON object with status 200: an array, null, an
    // empty body and a cut-off object fail. Inside an object, nesting, null and even 1e999, which
    // is beyond the range of a double, are accepted. The 302 names no Location, so there is
    // nothing to follow.
    const Case cases[] = {
        {200, "[1,2]", false},
        {200, "null", false},
        {200, "", false},
        {200, "{\"a\":", false},
        {200, "{\"x\":[1,{\"y\":2}],\"w\":{}}", true},
        {200, "{\"n\":1e999,\"m\":-0,\"b\":true,\"z\":null}", true},
        {500, "{\"message\":\"down\"}", false},
        {302, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.substr(0, 40));
        status = c.status;
        answer = c.body;
        qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
        // An entry of the caller's own, looked up again after a failure to see that the list was
        // left alone.
        qorNet_AddActionRequestParameter(parameters, "keep", "me", 8);
        const int result =
            qorNET_ActionRequest(connection, 1, "Probe.json", parameters, nullptr, error);
        if (!c.succeeds) {
            EXPECT_LT(result, 0);
            EXPECT_NE(errorCode(error), 0);
            // A failed request leaves the caller's list as it was.
            char value[512] = {};
            EXPECT_EQ(qorNet_GetActionRequestParameters(parameters, "keep", value, 512), 0);
            EXPECT_STREQ(value, "me");
        }
        if (c.status == 500) {
            // For an HTTP error the code is the status itself, and the text comes from the
            // answer's "message" field.
            EXPECT_EQ(errorCode(error), 500);
            EXPECT_EQ(errorMessage(error), "down");
        }
        qorNet_DeleteActionRequestParameters(&parameters);
    }
    qorNet_DeleteConnection(&connection);
}

// Messages are cut to 511 bytes; a cut never splits a UTF-8 character. A token that does not
// fit the caller's buffer is refused, never cut.
TEST_F(ProbeqorNet, LongMessagesAndTokens)
{
    std::string base;
    const std::string longToken(600, 'T');
    std::string message;
    // 511 is odd and each character takes two bytes, so a plain cut at 511 would leave a lone C3
    // at the end. The longest clean cut is 510 bytes, or 255 characters.
    for (int i = 0; i < 300; ++i)
        message += "\xC3\xA9";                 // é, 2 bytes: 600 bytes in all
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"" + longToken + "\",\"url\":\"" + base
                                 + "\",\"userID\":\"u\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {403, {}, "{\"message\":\"" + message + "\"}"};
    });
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=X";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr) << errorMessage(error);
    qorNetConnectionParametersRef parameters = nullptr;
    // The item is a handle and not text, so the size passed is that of a pointer, 8 bytes on a
    // 64-bit platform.
    ASSERT_EQ(qorNet_GetConnectionInfo(connection, qorNetInfoParameters, &parameters, 8), 0);
    std::vector<char> small(512, 'x');
    // The token needs 601 bytes with its terminator. -2 says that the buffer is too small, and the
    // call below with 1024 bytes then returns it whole.
    EXPECT_EQ(qorNet_GetConnectionParameters(parameters, "token", small.data(), 512), -2);
    std::vector<char> big(1024, 0);
    EXPECT_EQ(qorNet_GetConnectionParameters(parameters, "token", big.data(), 1024), 0);
    EXPECT_EQ(std::string(big.data()), longToken);

    EXPECT_LT(qorNet_Login(connection, error), 0);
    EXPECT_EQ(errorCode(error), 403);
    char text[512] = {};
    ASSERT_EQ(qorNet_GetErrorInfo(error, "message", text, sizeof text), 0);
    const std::string got = text;
    EXPECT_LE(got.size(), 511u);
    // The lower bound catches a message that was dropped or cut much shorter than the buffer
    // requires.
    EXPECT_GT(got.size(), 500u);
    EXPECT_TRUE(validUTF8(got)) << "message cut inside a character, ends with byte "
                                << int(static_cast<unsigned char>(got.back()));
    qorNet_DeleteConnection(&connection);
}

// Out-buffers smaller than the item are refused without a byte written past them (ASan sees
// exact-size heap blocks); null handles and null addresses are harmless.
TEST_F(ProbeqorNet, SmallOutBuffersAndNullHandles)
{
    std::string base;
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"t\",\"url\":\"" + base
                                 + "\",\"userID\":\"u\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {404, {}, "{\"message\":\"no\"}"};
    });
    base = server.baseURL();
    const std::string link = base + "/ra/DeviceLink.json?code=X";
    qorNetConnectionRef connection = qorNet_CreateConnection(manager, link.c_str(), device, error);
    ASSERT_NE(connection, nullptr);
    // The 404 makes this login fail on purpose, so that the error object holds a code and a
    // message for the reads below.
    EXPECT_LT(qorNet_Login(connection, error), 0);

    // Two bytes can't hold the 32-bit code. The block is exactly that size on the heap, so a write
    // of even one byte more is noticed.
    std::unique_ptr<char[]> two(new char[2]);
    EXPECT_NE(qorNet_GetErrorInfo(error, "code", two.get(), 2), 0);
    EXPECT_NE(qorNet_GetErrorInfo(error, "message", two.get(), 0), 0);
    // An unknown item and a null item name have to be refused like a buffer that is too small.
    EXPECT_NE(qorNet_GetErrorInfo(error, "other", two.get(), 2), 0);
    EXPECT_NE(qorNet_GetErrorInfo(error, nullptr, two.get(), 2), 0);
    std::unique_ptr<char[]> one(new char[1]);
    EXPECT_NE(qorNet_GetConnectionInfo(connection, qorNetInfoConnected, one.get(), 0), 0);
    std::unique_ptr<char[]> four(new char[4]);
    // A handle needs the size of a pointer, so four bytes are too few on a 64-bit platform.
    EXPECT_NE(qorNet_GetConnectionInfo(connection, qorNetInfoParameters, four.get(), 4), 0);
    EXPECT_NE(qorNet_GetConnectionInfo(connection, 7, four.get(), 4), 0);
    qorNetConnectionParametersRef parameters = nullptr;
    ASSERT_EQ(qorNet_GetConnectionInfo(connection, qorNetInfoParameters, &parameters, 8), 0);
    // The token "t" is one character, but with its terminator it needs two bytes.
    EXPECT_EQ(qorNet_GetConnectionParameters(parameters, "token", one.get(), 1), -2);
    EXPECT_EQ(qorNet_GetConnectionParameters(parameters, "token", one.get(), 0), -2);
    // -1 means that there is no such item and -2 that it doesn't fit, so a caller can tell whether
    // a larger buffer would help.
    EXPECT_EQ(qorNet_GetConnectionParameters(parameters, "password", four.get(), 4), -1);
    EXPECT_NE(qorNet_GetConnectionParameters(parameters, nullptr, four.get(), 4), 0);

    qorNetParametersRef list = qorNet_CreateActionRequestParameters();
    ASSERT_EQ(qorNet_AddActionRequestParameter(list, "name", "value", 8), 0);
    // An index below the first entry counts as not found. Entry 0 exists, but neither "name" nor
    // "value" fits into four bytes with its terminator.
    EXPECT_EQ(qorNet_GetActionRequestParametersByIndex(list, -1, four.get(), 4, nullptr), -1);
    EXPECT_EQ(qorNet_GetActionRequestParametersByIndex(list, 0, four.get(), 4, nullptr), -2);
    EXPECT_EQ(qorNet_GetActionRequestParameters(list, "name", four.get(), 4), -2);
    EXPECT_NE(qorNet_AddActionRequestParameter(list, nullptr, "v", 8), 0);
    EXPECT_NE(qorNet_AddActionRequestParameter(list, "n", nullptr, 8), 0);
    qorNet_DeleteActionRequestParameters(&list);
    // Deleting takes the address of the handle and sets it to null, so the caller is not left with
    // a dangling one.
    EXPECT_EQ(list, nullptr);

    // These calls pass a null address, whereas DisposeData further down gets a valid address that
    // holds a null handle. Both must do nothing.
    qorNet_DeleteActionRequestParameters(nullptr);
    qorNet_DeleteConnection(nullptr);
    qorNet_DeleteDevice(nullptr);
    qorNet_DeleteError(nullptr);
    qorNet_DisposeData(nullptr);
    qorNet_DeleteConnectionManager(nullptr);
    qorNetDataRef data = nullptr;
    qorNet_DisposeData(&data);
    EXPECT_EQ(qorNet_GetDataLength(nullptr), 0u);
    // Without a parameters handle the answer is -1, the same as for an unknown name, although four
    // bytes would be enough for this token.
    EXPECT_EQ(qorNet_GetConnectionParameters(nullptr, "token", four.get(), 4), -1);
    qorNet_DeleteConnection(&connection);
    EXPECT_EQ(connection, nullptr);
}

// Answers nested far deeper than any real one: the request fails or succeeds, the process
// lives. Run in a child so that a stack overflow shows as this test failing.
TEST_F(ProbeqorNet, DeeplyNestedAnswersDoNotCrash)
{
    // The "threadsafe" style starts the test program anew for the child and runs this test again
    // up to the EXPECT_EXIT. The child therefore has its own server and thread, which a plain fork
    // of this process would not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string base;
    std::string answer;
    LoopbackServer server([&](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/ra/DeviceLink.json")
            return {200, {}, "{\"token\":\"t\",\"url\":\"" + base
                                 + "\",\"userID\":\"u\",\"applicationDescription\":\"S\","
                                   "\"publicKey\":\"PK\"}"};
        return {200, {}, answer};
    });
    base = server.baseURL();
    // 100000 arrays inside one another; a parser that calls itself for each level would need as
    // many stack frames.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string deepObject;
    // Builds {"a":{"a": and so on, 50000 levels around a single 1, closed again by the line after
    // the loop.
    for (int i = 0; i < 50000; ++i)
        deepObject += "{\"a\":";
    deepObject += "1" + std::string(50000, '}');
    // The three bodies put the depth in different places: an array at the top, the same array
    // inside an object, and objects alone. The last two start as an object, the kind of answer an
    // action accepts.
    for (const std::string& body : {deep, "{\"x\":" + deep + "}", deepObject}) {
        SCOPED_TRACE(body.substr(0, 12));
        answer = body;
        // Whether the request succeeds is left open; only the exit code 0 counts. A crash would
        // end the child with a signal instead, and _Exit leaves at once without running
        // destructors or exit handlers.
        EXPECT_EXIT(
            {
                const std::string link = base + "/ra/DeviceLink.json?code=X";
                qorNetConnectionRef connection =
                    qorNet_CreateConnection(manager, link.c_str(), device, error);
                qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
                qorNET_ActionRequest(connection, 1, "Probe.json", parameters, nullptr, error);
                qorNet_DeleteActionRequestParameters(&parameters);
                qorNet_DeleteConnection(&connection);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}
