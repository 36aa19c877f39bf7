// ProbeAnswerLimitTest.cpp (qornet tests)
// The bound on an answer's size, tried with every way a server can deliver a body: an
// announced length, chunks, a body ended by closing the connection, a compressed body and a
// redirect, kept or streamed.

#include "LoopbackServer.h"
#include "NetRequest.h"
#include "qorNet.h"

#include <Poco/DeflatingStream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fetches bodies around a small limit and checks that one of exactly the limit arrives whole,
// while a longer one ends in the "larger than the limit" error. LoopbackServer supplies announced
// and chunked bodies; ClosingServer writes raw bytes, for bodies that end with the connection and
// for heads whose length is untrue. fetch() runs one request, kept or streamed, and gathers what
// was delivered into an Outcome, which expectTooLarge() judges for the failing cases. The last
// test goes through the C interface to show that the default limit applies there too.
constexpr size_t kLimit = 4096;

// Answers one connection with the given head and body, then closes it: no length, no chunks.
class ClosingServer
{
public:
    // Socket, bind and listen are done here and only accept runs on the thread. The port is
    // therefore known and open to connections as soon as the constructor returns.
    ClosingServer(std::string head, std::string body)
    {
        mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves the port at 0, which makes bind choose a free one;
        // getsockname then reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &size);
        mPort = ntohs(address.sin_port);
        ::listen(mSocket, 1);
        // The thread owns its copies of head and body but uses mSocket through this, so the
        // destructor has to join it before the object goes.
        mThread = std::thread([this, head = std::move(head), body = std::move(body)] {
            const int client = ::accept(mSocket, nullptr, nullptr);
            // accept also returns with an error when the destructor shuts the socket down before a
            // client has come.
            if (client < 0)
                return;
            std::string request;
            char buffer[1024];
            // The request may arrive in several pieces, so reading goes on until the blank line
            // that ends its head. A request body would not be waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            // The head passed in already ends its last line with CR LF; the pair added here makes
            // the blank line before the body.
            const std::string all = head + "\r\n" + body;
            for (size_t sent = 0; sent < all.size();) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL matters
                // because a client that gives up at its limit closes early, and SIGPIPE would then
                // end the whole test process.
                const ssize_t n = ::send(client, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            ::close(client);
        });
    }
    // The order counts: shutdown wakes a thread still waiting in accept, join waits until it is
    // done with the socket, and only then is the descriptor closed.
    ~ClosingServer()
    {
        ::shutdown(mSocket, SHUT_RDWR);
        // Destroying a std::thread that is still joinable would call std::terminate.
        mThread.join();
        ::close(mSocket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }

private:
    int mSocket = -1;
    int mPort = 0;
    std::thread mThread;
};

std::string gzip(const std::string& text)
{
    std::ostringstream out;
    {
        Poco::DeflatingOutputStream deflate(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
        deflate << text;
        // close() writes the last compressed block and the gzip trailer; without it the text in
        // out would be cut short.
        deflate.close();
    }
    return out.str();
}

// Cuts the body into pieces of size bytes, the last one shorter if need be: 4097 bytes by 1000
// give four pieces of 1000 and one of 97. An empty body gives no pieces. size must not be 0, or
// the loop would never advance.
std::vector<std::string> chunksOf(const std::string& body, size_t size)
{
    std::vector<std::string> chunks;
    for (size_t at = 0; at < body.size(); at += size)
        chunks.push_back(body.substr(at, size));
    return chunks;
}

// What one fetch delivered. A kept body is in response.body and a streamed one in streamed;
// headSeen stays false unless the response handler ran.
struct Outcome
{
    qornet::HttpResponse response;
    std::string streamed;
    bool headSeen = false;
};

Outcome fetch(const std::string& url, size_t limit, bool streamed)
{
    qornet::HttpRequest request;
    request.url = url;
    request.timeout = 20;
    request.maxResponseBytes = limit;
    Outcome outcome;
    qornet::HttpHandlers handlers;
    handlers.response = [&](const qornet::HttpResponse&) { outcome.headSeen = true; };
    handlers.data = [&](const char* bytes, size_t length) {
        outcome.streamed.append(bytes, length);
        return true;
    };
    // A null pointer selects the kept mode, and then streamed and headSeen keep their initial
    // values.
    outcome.response = qornet::perform(request, streamed ? &handlers : nullptr);
    return outcome;
}

// Checks the code, the message with the limit written out, and that no kept body is left. A
// streamed body may have been handed on in part, but never beyond the limit.
void expectTooLarge(const Outcome& outcome, size_t limit, const std::string& what)
{
    EXPECT_EQ(outcome.response.code, qornet::kNetOtherError) << what;
    EXPECT_NE(outcome.response.errorMessage.find("larger than the limit of "
                                                 + std::to_string(limit)),
              std::string::npos)
        << what << ": " << outcome.response.errorMessage;
    EXPECT_TRUE(outcome.response.body.empty()) << what;
    EXPECT_LE(outcome.streamed.size(), limit) << what;
}

} // namespace

TEST(ProbeAnswerLimit, EveryKindOfBodyAtAndPastTheLimit)
{
    struct Case
    {
        const char* what;
        size_t size;
        bool chunked;
        bool passes;
    };
    // The sizes sit on both sides of the edge: 4096 passes and 4097 fails, with 409600 as the case
    // far beyond it and 0 as the empty one.
    const Case cases[] = {
        {"length, exactly the limit", kLimit, false, true},
        {"length, one byte more", kLimit + 1, false, false},
        {"length, far more", kLimit * 100, false, false},
        {"chunks, exactly the limit", kLimit, true, true},
        {"chunks, one byte more", kLimit + 1, true, false},
        {"chunks, far more", kLimit * 100, true, false},
        {"empty", 0, false, true},
    };
    for (bool streamed : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (streamed ? ", streamed" : ", kept");
            std::string body(c.size, 'x');
            // Every 97th byte becomes a letter that depends on its position, 'a' at 0 and 't' at
            // 97 (97 % 26 is 19), so lost or reordered data is likely to show in the comparison.
            for (size_t i = 0; i < body.size(); i += 97)
                body[i] = char('a' + i % 26);
            // The script refers to this turn's body and case, so each turn builds its own server
            // and drops it before they go.
            LoopbackServer server([&](const ReceivedRequest&) {
                ScriptedReply reply;
                if (c.chunked)
                    reply.chunks = chunksOf(body, 1000);
                else
                    reply.body = body;
                return reply;
            });
            const Outcome outcome = fetch(server.baseURL() + "/big", kLimit, streamed);
            if (c.passes) {
                EXPECT_EQ(outcome.response.code, 0) << what << outcome.response.errorMessage;
                EXPECT_EQ(streamed ? outcome.streamed : outcome.response.body, body) << what;
            } else {
                expectTooLarge(outcome, kLimit, what);
            }
        }
    }
}

TEST(ProbeAnswerLimit, BodiesEndedByClosingTheConnection)
{
    for (size_t size : {kLimit, kLimit + 1, kLimit * 1000}) {
        for (bool streamed : {false, true}) {
            const std::string body(size, 'z');
            // With neither a length nor chunks the client learns the size only by counting until
            // the connection closes. The server takes one connection, so each fetch needs a new
            // one.
            ClosingServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n", body);
            const Outcome outcome = fetch(server.url(), kLimit, streamed);
            const std::string what = std::to_string(size) + (streamed ? " streamed" : " kept");
            if (size <= kLimit) {
                EXPECT_EQ(outcome.response.code, 0) << what << outcome.response.errorMessage;
                EXPECT_EQ(streamed ? outcome.streamed : outcome.response.body, body) << what;
            } else {
                expectTooLarge(outcome, kLimit, what);
            }
        }
    }
}

TEST(ProbeAnswerLimit, ALengthAnnouncedPastTheLimitIsRefusedBeforeTheBody)
{
    // The server announces far more than it sends: nothing of it is handed on.
    ClosingServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n", "abc");
    const Outcome outcome = fetch(server.url(), kLimit, true);
    // Had the head been accepted, the connection would have closed after 3 bytes and given the
    // error of a broken transfer. Matching the limit's message tells the two apart.
    expectTooLarge(outcome, kLimit, "announced");
    EXPECT_FALSE(outcome.headSeen);
    EXPECT_TRUE(outcome.streamed.empty());
}

TEST(ProbeAnswerLimit, CompressedAnswersAreBoundByWhatIsKept)
{
    // A small gzip body that inflates to a hundred times the limit.
    const std::string packed = gzip(std::string(kLimit * 100, 'q'));
    // The packed body has to be below the limit itself, so that only inflating it could exceed the
    // bound.
    ASSERT_LT(packed.size(), kLimit);
    LoopbackServer server([&](const ReceivedRequest&) {
        ScriptedReply reply;
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = packed;
        return reply;
    });
    for (bool streamed : {false, true}) {
        const Outcome outcome = fetch(server.baseURL() + "/packed", kLimit, streamed);
        const std::string& got = streamed ? outcome.streamed : outcome.response.body;
        EXPECT_LE(got.size(), kLimit);
        // Two results are accepted: the body handed over still packed, byte for byte, or the limit
        // error. An inflated body cut at the limit would fail both.
        if (outcome.response.code == 0)
            EXPECT_EQ(got, packed) << "an answer that is kept is never inflated past the limit";
        else
            expectTooLarge(outcome, kLimit, "gzip");
    }
}

TEST(ProbeAnswerLimit, RedirectsCountOnlyTheFinalAnswer)
{
    const std::string big(kLimit + 1, 'r');
    const std::string fits(kLimit, 'f');
    LoopbackServer server([&](const ReceivedRequest& request) {
        ScriptedReply reply;
        // The redirect carries 40960 bytes, ten times the limit. /to-fits can pass only if these
        // are left out of the count, since its final answer of 4096 bytes already fills it.
        if (request.path == "/to-big" || request.path == "/to-fits") {
            reply.status = 302;
            reply.headers = {{"Location", request.path == "/to-big" ? "/big" : "/fits"}};
            // The redirect's own body is dropped, whatever its size.
            reply.body = std::string(kLimit * 10, 'd');
        } else {
            reply.body = request.path == "/big" ? big : fits;
        }
        return reply;
    });
    for (bool streamed : {false, true}) {
        const Outcome tooBig = fetch(server.baseURL() + "/to-big", kLimit, streamed);
        expectTooLarge(tooBig, kLimit, "redirect to big");
        const Outcome ok = fetch(server.baseURL() + "/to-fits", kLimit, streamed);
        EXPECT_EQ(ok.response.code, 0) << ok.response.errorMessage;
        EXPECT_EQ(streamed ? ok.streamed : ok.response.body, fits);
    }
}

TEST(ProbeAnswerLimit, TheDefaultLimitReachesTheLibrarysCallers)
{
    // An answer announced one byte past 64 MiB: refused from its head, without its body.
    const size_t limit = size_t(64) << 20;
    EXPECT_EQ(qornet::HttpRequest().maxResponseBytes, limit);
    // The head announces 67108865 bytes but just two follow, so the test moves almost no data.
    ClosingServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n",
                         "{}");
    qorNetManagerRef manager = qorNet_CreateConnectionManager();
    qorNetErrorRef error = qorNet_CreateError();
    qorNetDeviceRef device = qorNet_CreateDevice("qorMatch", "1", 0, "", "dev", error);
    ASSERT_NE(device, nullptr);
    // No limit is passed along here, so the request made inside the library has to carry the
    // default. url() ends in a slash, which is why the path starts without one.
    qorNetConnectionRef connection =
        qorNet_CreateConnection(manager, (server.url() + "ra/DeviceLink.json?code=1").c_str(),
                                device, error);
    // Creating the connection fetches the link, so the refused answer shows as a null handle with
    // the details in error.
    EXPECT_EQ(connection, nullptr);
    if (connection)
        qorNet_DeleteConnection(&connection);
    int32_t code = 0;
    ASSERT_EQ(qorNet_GetErrorInfo(error, "code", &code, sizeof code), 0);
    EXPECT_EQ(code, -1);
    char message[512] = {};
    ASSERT_EQ(qorNet_GetErrorInfo(error, "message", message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("larger than the limit of " + std::to_string(limit)),
              std::string::npos)
        << message;
    qorNet_DeleteDevice(&device);
    qorNet_DeleteError(&error);
    qorNet_DeleteConnectionManager(&manager);
}
