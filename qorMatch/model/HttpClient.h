// HttpClient.h (qormatch_model)
// The application's own catalogue requests: synchronous ones that block the caller, and an
// asynchronous one that runs on a worker thread and hands its response, data, finish and
// failure, in that order, to the main thread through the shared dispatcher.

#pragma once

#include "NetRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class HttpClient
{
public:
    struct Callbacks
    {
        std::function<void(long status)> response;
        std::function<void(const std::string& chunk)> data;
        std::function<void()> finished;
        std::function<void(int code, const std::string& description)> failed;
    };

    // A running asynchronous request. Destroying it cancels the transfer and drops the
    // callbacks that have not run yet.
    class AsyncRequest
    {
    public:
        ~AsyncRequest();
        AsyncRequest(const AsyncRequest&) = delete;
        AsyncRequest& operator=(const AsyncRequest&) = delete;

    private:
        friend class HttpClient;
        AsyncRequest() = default;
        std::shared_ptr<std::atomic<bool>> mCancelled =
            std::make_shared<std::atomic<bool>>(false);
        std::thread mThread;
    };

    static qornet::HttpResponse send(const qornet::HttpRequest& request);
    static std::unique_ptr<AsyncRequest> start(const qornet::HttpRequest& request,
                                               Callbacks callbacks);
};
