// NetRequest.h (qornet_request)
// One HTTP request over libcurl with the settings every catalogue request shares: http and
// https only, TLS verification on, loopback past any proxy, a time-out, and failures turned
// into the platform's offline codes. Used by qorNet and by the application's own requests.

#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qornet {

// Codes of failed transfers, as the platform's URL loading reports them.
enum NetErrorCode
{
    kNetOtherError = -1,
    kNetTimedOut = -1001,
    kNetURLRefused = -1002,
    kNetHostNotFound = -1003,
    kNetCannotConnect = -1004,
    kNetConnectionLost = -1005,
    kNetNotConnected = -1009,
};

// Answers above this many bytes fail unless a request sets its own bound.
constexpr size_t kDefaultMaxResponseBytes = size_t(64) << 20;

struct HttpRequest
{
    std::string method = "GET";
    std::string url;
    std::string body;               // form-encoded for POST
    double timeout = 60;            // seconds
    bool ignoreCache = false;
    // An answer whose body would pass this many bytes, announced or received, fails with
    // kNetOtherError; receiving stops at that point, kept or streamed alike.
    size_t maxResponseBytes = kDefaultMaxResponseBytes;
};

struct HttpResponse
{
    int code = 0;                   // 0, or one of NetErrorCode
    std::string errorMessage;
    long status = 0;
    bool hasHeaders = false;
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;

    bool failed() const { return code != 0; }
    std::optional<std::string> header(const std::string& name) const;
};

// Streaming: response once the headers are in (before any data); data per received chunk,
// returning false to abort the transfer; cancelled, asked while the transfer waits, true to
// abort it.
struct HttpHandlers
{
    std::function<void(const HttpResponse& head)> response;
    std::function<bool(const char* bytes, size_t length)> data;
    std::function<bool()> cancelled;
};

// Blocks until the transfer ends. With handlers the body is handed to them, not kept.
HttpResponse perform(const HttpRequest& request, const HttpHandlers* handlers = nullptr);

// RFC 3986 unreserved characters stay; every other byte becomes %XX.
std::string percentEncode(const std::string& value);
// https to any host, or http to 127.0.0.1, ::1 or localhost.
bool isAllowedURL(const std::string& url);
// The host of a URL, without port or brackets; empty when there is none.
std::string hostOfURL(const std::string& url);
// The offline code of a curl result, 0 when it is not an offline failure.
int offlineCode(int curlCode, long osErrno);
// True for the offline codes of the catalogue (-1001, -1003, -1004, -1005, -1009).
bool isOfflineCode(int code);

// Test seams. A transport failure, when it answers, ends the request with that curl code and
// system errno before anything is sent. A time-out override (seconds, 0 for none) replaces
// every request's time-out.
using TransportFailure = std::function<std::optional<std::pair<int, long>>(const HttpRequest&)>;
void setTransportFailure(TransportFailure failure);
void setTimeoutOverride(double seconds);

} // namespace qornet
