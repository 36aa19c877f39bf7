// LoopbackServer.h (qornet tests)
// An HTTP server inside the test process on 127.0.0.1 with a free port: each request is
// recorded and answered by the test's script (status, headers, body in chunks, delays). It
// answers at most a bounded number of requests and stops itself after 10 seconds (or the
// lifetime given).

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ScriptedReply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is sent as these chunks, flushed one by one.
    std::vector<std::string> chunks;
    int delayMs = 0;            // before the answer
    int chunkDelayMs = 0;       // between chunks
};

struct ReceivedRequest
{
    std::string method;
    std::string uri;            // path and query as sent
    std::string path;
    std::string rawQuery;
    std::string body;
    // Decoded query or form value; empty when absent.
    std::string query(const std::string& name) const;
    std::string form(const std::string& name) const;
    // Decoded form fields in the order sent.
    std::vector<std::pair<std::string, std::string>> formFields() const;
};

class LoopbackServer
{
public:
    using Script = std::function<ScriptedReply(const ReceivedRequest&)>;

    explicit LoopbackServer(Script script, size_t maxRequests = 64, int lifetimeSeconds = 10);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return mPort; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    std::vector<ReceivedRequest> requests() const;
    size_t requestCount() const;
    // Requests refused because the bound was reached.
    size_t refusedCount() const;

    // A port on 127.0.0.1 that nothing listens on (bound, read back, closed).
    static int closedPort();

    class Impl;

private:
    std::unique_ptr<Impl> mImpl;
    int mPort = 0;
};
