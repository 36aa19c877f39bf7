// NetRequestTest.cpp (qornet tests)
// The shared request unit: offline codes from real loopback failures and from an injected
// transport, allowed URLs, percent-encoding, headers and streaming.

#include "NetRequest.h"

#include "LoopbackServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

using namespace qornet;

// Puts requests through perform() and checks the HttpResponse that comes back. The peer is usually
// a LoopbackServer whose script picks its reply by path, while other network failures are injected
// with setTransportFailure. A body leaves perform() in one of two ways: in response.body when no
// handlers are passed, or through HttpHandlers, where the head is reported before the data. The
// timeout override and the injected failure are set outside the request, so the test that sets
// them has to clear them again.
TEST(NetRequest, OfflineCodes)
{
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/";
    EXPECT_EQ(perform(request).code, kNetCannotConnect);

    {
        // The reply is held back 1500 ms, longer than the override of 1 set below, so the timer
        // ends the request and not the answer.
        LoopbackServer server([](const ReceivedRequest&) {
            ScriptedReply reply;
            reply.delayMs = 1500;
            return reply;
        });
        setTimeoutOverride(1);
        request.url = server.baseURL() + "/slow";
        EXPECT_EQ(perform(request).code, kNetTimedOut);
        // The override belongs to no single request, so it is put back before the cases below run.
        setTimeoutOverride(0);
    }

    struct Case { int curl; long osErrno; int expected; };
    // One curl code can stand for two offline codes: CURLE_COULDNT_CONNECT becomes
    // kNetNotConnected with ENETUNREACH but kNetCannotConnect with ECONNREFUSED. The last row is
    // the one failure that must not count as offline.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, kNetHostNotFound},
        {CURLE_RECV_ERROR, 0, kNetConnectionLost},
        {CURLE_SEND_ERROR, 0, kNetConnectionLost},
        {CURLE_GOT_NOTHING, 0, kNetConnectionLost},
        {CURLE_PARTIAL_FILE, 0, kNetConnectionLost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, kNetNotConnected},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, kNetCannotConnect},
        {CURLE_SSL_CACERT_BADFILE, 0, kNetOtherError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curl " << c.curl << " errno " << c.osErrno);
        // The request still carries the /slow URL of a server that is gone by now, so the expected
        // code can only come from the pair returned here.
        setTransportFailure([&](const HttpRequest&) {
            return std::optional<std::pair<int, long>>({c.curl, c.osErrno});
        });
        const HttpResponse response = perform(request);
        EXPECT_EQ(response.code, c.expected);
        EXPECT_FALSE(response.errorMessage.empty());
        EXPECT_EQ(isOfflineCode(response.code), c.expected != kNetOtherError);
    }
    // An empty function removes the hook. It refers to this test's own table, so it must not stay
    // installed after the test returns.
    setTransportFailure({});
}

TEST(NetRequest, AllowedURLsAndEncoding)
{
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        {"https://catalogue.example/ra", true}, {"HTTPS://x.example", true},
        {"http://127.0.0.1:8080/x", true},     {"http://localhost/x", true},
        {"http://[::1]:9/x", true},            {"http://example.org/x", false},
        {"http://127.0.0.1.example.org/", false}, {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},           {"no scheme", false},
        {"http://user@127.0.0.1@evil.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isAllowedURL(c.url), c.allowed);
    }
    // A plus sign has to become %2B, since a form decoder would read a bare one as a space.
    EXPECT_EQ(percentEncode("a+b/c=&x"), "a%2Bb%2Fc%3D%26x");
    // Encoding works on bytes: é is C3 A9 in UTF-8 and gives two escapes. The space becomes %20
    // and not a plus sign.
    EXPECT_EQ(percentEncode("AZaz09-._~ é"), "AZaz09-._~%20%C3%A9");
}

TEST(NetRequest, HeadersBodyAndChunks)
{
    LoopbackServer server([](const ReceivedRequest& r) {
        ScriptedReply reply;
        reply.headers = {{"next-url", "http://127.0.0.1/next?page=2"}};
        if (r.path == "/chunks")
            reply.chunks = {"[1,", "2,", "3]"};
        else
            reply.body = "[]";
        return reply;
    });
    HttpRequest request;
    request.url = server.baseURL() + "/plain";
    request.ignoreCache = true;
    HttpResponse response = perform(request);
    ASSERT_FALSE(response.failed()) << response.errorMessage;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "[]");
    // The script sends the name as "next-url", so this lookup also shows that letter case in
    // header names is ignored.
    EXPECT_EQ(response.header("Next-URL"), "http://127.0.0.1/next?page=2");

    std::vector<std::string> events;
    HttpHandlers handlers;
    handlers.response = [&](const HttpResponse& head) {
        events.push_back("status " + std::to_string(head.status));
    };
    // The bytes come with a length and are copied at once into an event of their own.
    handlers.data = [&](const char* bytes, size_t length) {
        events.emplace_back(bytes, length);
        return true;
    };
    request.url = server.baseURL() + "/chunks";
    response = perform(request, &handlers);
    ASSERT_FALSE(response.failed());
    // The transport may join or split the three chunks, so the test asks only for the head and at
    // least one piece, then compares the pieces joined together.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "status 200");
    std::string body;
    for (size_t i = 1; i < events.size(); ++i)
        body += events[i];
    EXPECT_EQ(body, "[1,2,3]");
    // A streamed body is handed to the data handler only and is not kept in the response as well.
    EXPECT_TRUE(response.body.empty());
}

// Redirects to allowed URLs are followed: 307 keeps the POST and its body, 302 goes on as a
// GET, the redirect answers' bodies reach no one, and a loop ends with an error.
TEST(NetRequest, AllowedRedirectsAreFollowed)
{
    // The last reply echoes the method and body it received, so the final answer shows what the
    // redirect turned the POST into.
    LoopbackServer server([](const ReceivedRequest& r) -> ScriptedReply {
        if (r.path == "/keep")
            return {307, {{"Location", "/final"}}, "redirect body", {}};
        // This Location is relative without a leading slash: from /see-other it resolves to
        // /final?x=1.
        if (r.path == "/see-other")
            return {302, {{"Location", "final?x=1"}}, "redirect body", {}};
        if (r.path == "/loop")
            return {302, {{"Location", "/loop"}}, "", {}};
        return {200, {}, r.method + " " + r.body, {}};
    });
    struct Case { const char* path; const char* body; };
    // "GET " ends in a space because the echo is the method, a space and then an empty body.
    const Case cases[] = {{"/keep", "POST a=1"}, {"/see-other", "GET "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request;
        request.method = "POST";
        request.body = "a=1";
        request.url = server.baseURL() + c.path;
        HttpResponse response = perform(request);
        ASSERT_FALSE(response.failed()) << response.errorMessage;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);

        std::vector<std::string> events;
        HttpHandlers handlers;
        handlers.response = [&](const HttpResponse& head) {
            events.push_back("status " + std::to_string(head.status));
        };
        handlers.data = [&](const char* bytes, size_t length) {
            events.emplace_back(bytes, length);
            return true;
        };
        response = perform(request, &handlers);
        ASSERT_FALSE(response.failed()) << response.errorMessage;
        // Exactly two events: neither the redirect's own status nor "redirect body" may reach the
        // handlers.
        EXPECT_EQ(events, (std::vector<std::string>{"status 200", c.body}));
    }

    HttpRequest request;
    request.url = server.baseURL() + "/loop";
    // The two cases above have already left requests in the count, so only the difference is
    // compared.
    const size_t before = server.requestCount();
    EXPECT_EQ(perform(request).code, kNetOtherError);
    // Eleven requests are the first one plus ten redirects followed before perform() gives up.
    EXPECT_EQ(server.requestCount() - before, 11u);
}

// An answer past the request's bound fails through the usual error path, whether its length
// is announced or found while receiving, kept or streamed; nothing past the bound is handed
// on. An answer of exactly the bound passes.
TEST(NetRequest, AnswersPastTheLimitFail)
{
    // 64 << 20 is 67108864 bytes, the bound a request has when its caller sets none.
    EXPECT_EQ(HttpRequest().maxResponseBytes, size_t(64) << 20);
    // Against the bound of 4000 set below, /chunked sends 50 chunks of 1000 bytes, 50000 in all,
    // /announced sends 5000 and /exact sends 4000.
    LoopbackServer server([](const ReceivedRequest& r) {
        ScriptedReply reply;
        if (r.path == "/chunked")
            reply.chunks.assign(50, std::string(1000, 'c'));
        else
            reply.body.assign(r.path == "/exact" ? 4000 : 5000, 'b');
        return reply;
    });
    struct Case { const char* path; bool streamed; bool fails; };
    const Case cases[] = {
        {"/announced", false, true}, {"/announced", true, true}, {"/chunked", false, true},
        {"/chunked", true, true},    {"/exact", false, false},   {"/exact", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << (c.streamed ? " streamed" : " kept"));
        HttpRequest request;
        request.url = server.baseURL() + c.path;
        request.maxResponseBytes = 4000;
        int heads = 0;
        size_t streamed = 0;
        HttpHandlers handlers;
        handlers.response = [&](const HttpResponse&) { ++heads; };
        handlers.data = [&](const char*, size_t length) {
            streamed += length;
            return true;
        };
        const HttpResponse response = perform(request, c.streamed ? &handlers : nullptr);
        // The body is counted where this case should have delivered it: in the handler's total or
        // in the kept response.
        const size_t got = c.streamed ? streamed : response.body.size();
        if (!c.fails) {
            ASSERT_FALSE(response.failed()) << response.errorMessage;
            EXPECT_EQ(got, 4000u);
            continue;
        }
        EXPECT_EQ(response.code, kNetOtherError);
        EXPECT_EQ(response.errorMessage,
                  "The server's answer is larger than the limit of 4000 bytes");
        EXPECT_TRUE(response.body.empty());
        // With chunks the excess shows only while receiving, so a streamed case may already have
        // handed on data, though no more than the bound.
        EXPECT_LE(streamed, 4000u);
        // An announced length is judged from the head, so not even the response handler may have
        // run.
        if (std::string(c.path) == "/announced")
            EXPECT_EQ(heads + streamed, 0u);
    }
}
