// LoopbackServer.cpp (qornet tests)

#include "LoopbackServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

std::vector<std::pair<std::string, std::string>> decodePairs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // start may equal the size after a trailing '&'; that last piece is empty and is skipped
    // below. "a=1&" therefore gives one pair, and so does "a=1&&". Empty text gives none.
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        const size_t equals = piece.find('=');
        std::string name, value;
        // Without '=', the whole piece is the name and the value is empty. Only the first '='
        // splits: "a=b=c" gives name "a" and value "b=c".
        std::string plainName = piece.substr(0, equals);
        std::string plainValue = equals == std::string::npos ? "" : piece.substr(equals + 1);
        // Must run before percent-decoding, or an encoded plus would also become a space:
        // "a%2Bb+c" has to give "a+b c".
        for (std::string* part : {&plainName, &plainValue})
            for (char& c : *part)
                if (c == '+')
                    c = ' ';
        Poco::URI::decode(plainName, name);
        Poco::URI::decode(plainValue, value);
        if (!piece.empty())
            pairs.emplace_back(name, value);
        start = end + 1;
    }
    return pairs;
}

// Returns the first match. A missing field and an empty one both give an empty text; formFields
// can tell them apart for a body.
std::string valueOf(const std::string& text, const std::string& name)
{
    for (const auto& pair : decodePairs(text))
        if (pair.first == name)
            return pair.second;
    return {};
}

} // namespace

std::string ReceivedRequest::query(const std::string& name) const
{
    return valueOf(rawQuery, name);
}

std::string ReceivedRequest::form(const std::string& name) const
{
    return valueOf(body, name);
}

std::vector<std::pair<std::string, std::string>> ReceivedRequest::formFields() const
{
    return decodePairs(body);
}

// State shared by the handlers, the watchdog and the test thread. The mutex guards received,
// refused and stopped.
class LoopbackServer::Impl : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    Impl(Script script, size_t maxRequests) : script(std::move(script)), maxRequests(maxRequests)
    {
    }

    class Handler : public Poco::Net::HTTPRequestHandler
    {
    public:
        explicit Handler(Impl& impl) : mImpl(impl) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            ReceivedRequest received;
            received.method = request.getMethod();
            received.uri = request.getURI();
            const size_t question = received.uri.find('?');
            received.path = received.uri.substr(0, question);
            if (question != std::string::npos)
                received.rawQuery = received.uri.substr(question + 1);
            // Reads the body to its end first, so both the record and the script see the complete
            // request.
            Poco::StreamCopier::copyToString(request.stream(), received.body);
            bool refused = false;
            {
                std::lock_guard<std::mutex> lock(mImpl.mutex);
                // With a bound of 2, the third request is counted as refused, gets a 503 and is
                // neither recorded nor shown to the script.
                if (mImpl.received.size() >= mImpl.maxRequests) {
                    ++mImpl.refused;
                    refused = true;
                } else {
                    mImpl.received.push_back(received);
                }
            }
            if (refused) {
                response.setStatus(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
                response.send() << "request bound reached";
                return;
            }
            // Called without the lock, so a slow reply does not block other handlers or the test's
            // queries. Scripts may run in parallel and must guard any state they share. The
            // request is already visible in requests() while its reply is still delayed.
            const ScriptedReply reply = mImpl.script(received);
            if (reply.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
            response.setStatus(Poco::Net::HTTPResponse::HTTPStatus(reply.status));
            for (const auto& header : reply.headers)
                response.set(header.first, header.second);
            // Set after the scripted headers, so it replaces a Content-Type given there.
            response.setContentType("application/json");
            if (reply.chunks.empty()) {
                response.setContentLength(std::streamsize(reply.body.size()));
                response.send() << reply.body;
                return;
            }
            // Once there are chunks, reply.body is ignored and no length is announced.
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (const std::string& chunk : reply.chunks) {
                out << chunk;
                // Pushes the chunk out before the pause; otherwise buffering could merge chunks
                // and hide the timing from the client.
                out.flush();
                if (reply.chunkDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.chunkDelayMs));
            }
        }

    private:
        Impl& mImpl;
    };

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override
    {
        // Poco deletes the handler once the request is done.
        return new Handler(*this);
    }

    Script script;
    size_t maxRequests;
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> received;
    size_t refused = 0;
    // A pool of the server's own, joined on stop: no handler outlives the server.
    Poco::ThreadPool pool{1, 8};
    // Declared after the pool it runs on, so it is destroyed before it.
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::thread watchdog;
    std::condition_variable stopping;
    bool stopped = false;
};

LoopbackServer::LoopbackServer(Script script, size_t maxRequests, int lifetimeSeconds)
    : mImpl(std::make_unique<Impl>(std::move(script), maxRequests))
{
    // Port 0 lets the system choose a free port, so parallel test runs do not collide; the real
    // number is read back on the next line.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    mPort = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    // Makes the server close the connection after each reply, so no idle connection keeps a pool
    // thread busy.
    params->setKeepAlive(false);
    // The factory lives in mImpl; the server gets a non-owning view through a thin forwarder.
    class Forwarder : public Poco::Net::HTTPRequestHandlerFactory
    {
    public:
        explicit Forwarder(Impl& impl) : mImpl(impl) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest& request) override
        {
            return mImpl.createRequestHandler(request);
        }

    private:
        Impl& mImpl;
    };
    mImpl->server = std::make_unique<Poco::Net::HTTPServer>(new Forwarder(*mImpl), mImpl->pool,
                                                            socket, params);
    mImpl->server->start();
    // The Impl sits on the heap and the destructor joins the watchdog before freeing it, so this
    // raw pointer stays valid for the thread's life.
    Impl* impl = mImpl.get();
    mImpl->watchdog = std::thread([impl, lifetimeSeconds] {
        std::unique_lock<std::mutex> lock(impl->mutex);
        // False means the time ran out with stopped still unset. The predicate covers spurious
        // wakeups and a stop requested before the wait began.
        if (!impl->stopping.wait_for(lock, std::chrono::seconds(lifetimeSeconds),
                                     [impl] { return impl->stopped; })) {
            // Handlers take this mutex, so it is released before the server is stopped.
            lock.unlock();
            impl->server->stopAll(true);
        }
    });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Setting the flag under the lock keeps the notification from falling between the
        // watchdog's check and its sleep, which would leave join waiting for the full lifetime.
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        mImpl->stopped = true;
    }
    mImpl->stopping.notify_all();
    // Joined before stopAll so that the two threads do not stop the server at the same time.
    mImpl->watchdog.join();
    mImpl->server->stopAll(true);
    // Waits for running handlers, including their scripted delays, because they still use the
    // Impl.
    mImpl->pool.joinAll();
}

std::string LoopbackServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(mPort);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Returns a copy made under the lock, so the caller can walk it while handlers go on
    // recording.
    return mImpl->received;
}

// Counts recorded requests; those over the bound appear in refusedCount instead.
size_t LoopbackServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->received.size();
}

size_t LoopbackServer::refusedCount() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->refused;
}

// Binds a port chosen by the system and releases it at once, giving a number on which a connection
// attempt should find no listener. Nothing keeps it reserved afterwards.
int LoopbackServer::closedPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int port = socket.address().port();
    socket.close();
    return port;
}
