// HttpClient.cpp (qormatch_model)

#include "HttpClient.h"

#include "MainThreadDispatcher.h"

// Sends requests either on the caller's thread or on a worker whose results are posted to the main
// thread. Worker, posted steps and request object share one cancel flag, which outlives the
// request object because steps may still be queued. Destroying the request sets the flag before
// joining, so the join waits for a worker that has been told to stop.
HttpClient::AsyncRequest::~AsyncRequest()
{
    mCancelled->store(true);
    if (mThread.joinable())
        mThread.join();
}

qornet::HttpResponse HttpClient::send(const qornet::HttpRequest& request)
{
    return qornet::perform(request);
}

std::unique_ptr<HttpClient::AsyncRequest> HttpClient::start(const qornet::HttpRequest& request,
                                                            Callbacks callbacks)
{
    std::unique_ptr<AsyncRequest> async(new AsyncRequest);
    std::shared_ptr<std::atomic<bool>> cancelled = async->mCancelled;
    // Shared because a posted step can run after the worker has ended and its own copy is gone.
    auto shared = std::make_shared<Callbacks>(std::move(callbacks));
    // Each step runs on the main thread unless the request was cancelled meanwhile.
    auto deliver = [cancelled](std::function<void()> step) {
        MainThreadDispatcher::shared().post([cancelled, step = std::move(step)] {
            // Checked when the step runs, not when it is posted, so steps already queued are
            // dropped after a cancel.
            if (!cancelled->load())
                step();
        });
    };
    async->mThread = std::thread([request, cancelled, shared, deliver] {
        qornet::HttpHandlers handlers;
        handlers.response = [&](const qornet::HttpResponse& head) {
            const long status = head.status;
            if (shared->response)
                deliver([shared, status] { shared->response(status); });
        };
        handlers.data = [&](const char* bytes, size_t length) {
            if (cancelled->load())
                return false;
            // Copies the bytes, since the step runs later, when the transfer's buffer may have
            // been reused.
            std::string chunk(bytes, length);
            if (shared->data)
                deliver([shared, chunk = std::move(chunk)] { shared->data(chunk); });
            return true;
        };
        handlers.cancelled = [&] { return cancelled->load(); };
        const qornet::HttpResponse result = qornet::perform(request, &handlers);
        // A cancelled request reports neither finish nor failure.
        if (cancelled->load())
            return;
        if (result.failed()) {
            const int code = result.code;
            const std::string description = result.errorMessage;
            if (shared->failed)
                deliver([shared, code, description] { shared->failed(code, description); });
        } else if (shared->finished) {
            deliver([shared] { shared->finished(); });
        }
    });
    return async;
}
