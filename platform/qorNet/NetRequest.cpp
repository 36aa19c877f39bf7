// NetRequest.cpp (qornet_request)

#include "NetRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace qornet {

namespace {

// Carries out a blocking HTTP request with libcurl, following redirects itself. perform checks the
// URL, asks the test hook, takes the calling thread's curl handle and then runs performOnce for
// each hop until an answer names no further target. During a hop curl calls onHeader, onData and
// onProgress, which share one Transfer holding the answer, the limit and the handlers. Failures
// come back as codes in the HttpResponse. The mutex guards the test hook, which all threads share;
// the time-out override is atomic.
std::mutex gSeamMutex;
TransportFailure gTransportFailure;
std::atomic<double> gTimeoutOverride{0};

// Redirects are followed here, not by curl, so that every target passes the URL rule.
constexpr int kMaxRedirects = 10;

// Other 3xx answers, such as 304, are returned to the caller like any final answer.
bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void globalInit()
{
    // Several threads may make their first request at the same moment; call_once lets one
    // initialise curl while the others wait, so no handle is made before that is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text)
{
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 would give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    // Text made only of blanks has no first position and gives an empty string. Header values
    // arrive with their line end, so " text/html\r\n" becomes "text/html".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One handle per thread, reset between transfers: its connection and name caches stay.
class ThreadHandle
{
public:
    // The only object is thread_local, so this runs when its thread ends and closes the
    // connections kept for it.
    ~ThreadHandle()
    {
        if (mCurl)
            curl_easy_cleanup(mCurl);
    }
    CURL* get()
    {
        // A reset drops every option of the previous transfer, including its POST settings and its
        // pointers to a Transfer that no longer exists. If creating the handle failed, the next
        // call tries again.
        if (!mCurl)
            mCurl = curl_easy_init();
        else
            curl_easy_reset(mCurl);
        return mCurl;
    }

private:
    CURL* mCurl = nullptr;
};

// State of one hop. It lives on performOnce's stack and curl's callbacks get its address, so it
// has to outlast curl_easy_perform.
struct Transfer
{
    HttpResponse response;
    const HttpHandlers* handlers = nullptr;
    bool headAnnounced = false;
    bool redirecting = false;       // a redirect answer: its body is dropped
    CURL* curl = nullptr;
    size_t limit = kDefaultMaxResponseBytes;
    size_t received = 0;
    bool tooLarge = false;          // the body passed the limit: the transfer was stopped

    // Called from the first body chunk and again after the transfer, because an answer without a
    // body never reaches onData; the flag lets only the first call act. Redirect hops return
    // before the handler is called, so a streaming caller sees only the head of the final answer.
    void announceHead()
    {
        if (headAnnounced)
            return;
        headAnnounced = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        // A redirect status without a Location header counts as a final answer, and its body is
        // kept.
        redirecting = isRedirectStatus(response.status) && response.headers.count("location");
        if (redirecting)
            return;
        // A body announced larger than the limit is refused before any of it is handed on.
        curl_off_t declared = -1;
        // Curl reports -1 when the server gives no length; such a body passes here and is stopped
        // by admit while it arrives.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > 0 && uint64_t(declared) > limit) {
            tooLarge = true;
            return;
        }
        if (handlers && handlers->response)
            handlers->response(response);
    }

    // Counts a received chunk against the limit; false once the body passes it.
    bool admit(size_t length)
    {
        // received never exceeds limit, so the subtraction cannot wrap, while adding length to
        // received could. With a limit of 100 and 90 received, a chunk of 10 is taken and one of
        // 11 is refused.
        if (tooLarge || length > limit - received) {
            tooLarge = true;
            return false;
        }
        received += length;
        return true;
    }
};

size_t onHeader(char* buffer, size_t size, size_t count, void* user)
{
    Transfer& transfer = *static_cast<Transfer*>(user);
    // Curl hands over one complete header line per call without a closing zero, so the length has
    // to come from size * count.
    const std::string line(buffer, size * count);
    // A new status line (after a redirect or a 100 Continue) starts a new set of headers.
    if (line.compare(0, 5, "HTTP/") == 0) {
        transfer.response.headers.clear();
        transfer.response.hasHeaders = true;
        return size * count;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
        transfer.response.headers[lower(trim(line.substr(0, colon)))] =
            trim(line.substr(colon + 1));
    return size * count;
}

size_t onData(char* buffer, size_t size, size_t count, void* user)
{
    Transfer& transfer = *static_cast<Transfer*>(user);
    // Must come first: it sets redirecting and tooLarge, which the steps below read, and it calls
    // the response handler before any data is passed on.
    transfer.announceHead();
    const size_t length = size * count;
    // Claiming the whole chunk lets curl finish the redirect answer normally. The dropped bytes
    // are not counted against the limit.
    if (transfer.redirecting)
        return length;
    // Returning fewer bytes than were offered makes curl stop with a write error. A data handler
    // that returns false ends the transfer in the same way.
    if (!transfer.admit(length))
        return 0;
    if (transfer.handlers && transfer.handlers->data)
        return transfer.handlers->data(buffer, length) ? length : 0;
    transfer.response.body.append(buffer, length);
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const Transfer& transfer = *static_cast<Transfer*>(user);
    // A non-zero return makes curl abort the transfer, which failureCode then reports as
    // kNetOtherError.
    return transfer.handlers && transfer.handlers->cancelled && transfer.handlers->cancelled();
}

int failureCode(CURLcode result, long osErrno)
{
    // Offline failures are sorted out first. A refused connection gives kNetCannotConnect, while
    // one with ENETUNREACH gives kNetNotConnected; a write error is neither offline nor a URL
    // fault and ends as kNetOtherError.
    if (const int offline = offlineCode(result, osErrno))
        return offline;
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return kNetURLRefused;
    default:
        return kNetOtherError;
    }
}

void setOptions(CURL* curl, const HttpRequest& request, Transfer& transfer, curl_slist* headers,
                char* errorBuffer, long timeoutMs)
{
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With following switched off, curl still works out the redirect's target, which performOnce
    // reads afterwards.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,::1,localhost");
    // Keeps curl from using signals for its time-outs, which would affect the whole process when
    // several threads run transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "qorMatch");
    // Curl leaves progress calls off by default, so they are switched on only when there is a
    // cancelled handler to ask.
    if (transfer.handlers && transfer.handlers->cancelled) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets a body with zero bytes in it go out whole. Curl does not copy the
        // data set below, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
}

// One transfer, redirects not followed. For a redirect answer that names a target, the
// target (made absolute by curl) goes to redirectURL and the answer's body is dropped.
HttpResponse performOnce(CURL* curl, const HttpRequest& request, const HttpHandlers* handlers,
                         long timeoutMs, std::optional<std::string>& redirectURL)
{
    Transfer transfer;
    transfer.handlers = handlers;
    transfer.curl = curl;
    transfer.limit = request.maxResponseBytes;
    curl_slist* headers = nullptr;
    if (request.ignoreCache)
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
    if (request.method == "POST")
        headers = curl_slist_append(headers,
                                    "Content-Type: application/x-www-form-urlencoded");
    char errorBuffer[CURL_ERROR_SIZE] = {};
    setOptions(curl, request, transfer, headers, errorBuffer, timeoutMs);

    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        // For an answer with a body this does nothing; for an empty one it is here that the status
        // is read and the response handler called.
        transfer.announceHead();
        if (transfer.redirecting) {
            char* target = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
            // Curl owns the target text, so it is copied. If curl names no target, the empty
            // string still marks a redirect, and perform then refuses it as a URL.
            redirectURL = target ? std::string(target) : std::string();
        }
    } else {
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        transfer.response.code = failureCode(result, osErrno);
        transfer.response.errorMessage = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    }
    // Checked after both outcomes: stopping in onData makes curl report a write error, and this
    // replaces it with the real reason. The swap also frees the memory of a partly received body,
    // which clear need not do.
    if (transfer.tooLarge) {
        redirectURL.reset();
        transfer.response.code = kNetOtherError;
        transfer.response.errorMessage = "The server's answer is larger than the limit of "
                                         + std::to_string(transfer.limit) + " bytes";
        std::string().swap(transfer.response.body);
    }
    // The handle lives on after this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return transfer.response;
}

} // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const
{
    // onHeader stores names in lower case, so "Content-Type" and "content-type" find the same
    // entry.
    const auto found = headers.find(lower(name));
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

HttpResponse perform(const HttpRequest& request, const HttpHandlers* handlers)
{
    HttpResponse refused;
    if (!isAllowedURL(request.url)) {
        refused.code = kNetURLRefused;
        refused.errorMessage = "Only https server URLs are accepted";
        return refused;
    }
    {
        // The hook runs while the mutex is held, so it must not call setTransportFailure itself,
        // which would lock the same mutex again. When it returns nothing, the request goes on
        // normally.
        std::lock_guard<std::mutex> lock(gSeamMutex);
        if (gTransportFailure) {
            if (const auto failure = gTransportFailure(request)) {
                refused.code = failureCode(CURLcode(failure->first), failure->second);
                refused.errorMessage = curl_easy_strerror(CURLcode(failure->first));
                return refused;
            }
        }
    }
    globalInit();
    thread_local ThreadHandle handle;
    CURL* curl = handle.get();
    if (!curl) {
        refused.code = kNetOtherError;
        refused.errorMessage = "Cannot start a transfer";
        return refused;
    }

    // The time-out covers the whole request, redirects included.
    const double override = gTimeoutOverride.load();
    const double timeout = override > 0 ? override : request.timeout;
    // Uses the steady clock, so a change of the system time does not move the deadline. Fractions
    // of a second count: 1.5 becomes 1500 milliseconds.
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(long(timeout * 1000));
    // A copy, because redirects change the URL, the method and the body, while the caller's
    // request stays as it was.
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        // The first hop uses the handle fetched above. Later hops need a fresh reset, or a GET
        // that follows a POST would still carry the POST options.
        if (redirects > 0)
            curl = handle.get();
        // May be zero or negative after slow hops. It is raised to 1 below because curl takes a
        // time-out of 0 as no limit at all.
        const long remainingMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
        std::optional<std::string> target;
        HttpResponse response =
            performOnce(curl, hop, handlers, std::max(remainingMs, 1L), target);
        if (!target)
            return response;
        // Tested before anything is sent to the target. A redirect from https to plain http on
        // another host ends here, while one to localhost passes.
        if (!isAllowedURL(*target)) {
            response.code = kNetURLRefused;
            response.errorMessage = "Redirect to a URL that is not allowed";
            return response;
        }
        // The counter starts at 0, so ten redirects are followed and an eleventh fails; at most
        // eleven requests are sent.
        if (redirects == kMaxRedirects) {
            response.code = kNetOtherError;
            response.errorMessage = "Too many redirects";
            return response;
        }
        // As browsers do: a POST answered 301, 302 or 303 goes on as a GET without its body.
        if (hop.method == "POST" && response.status != 307 && response.status != 308) {
            hop.method = "GET";
            hop.body.clear();
        }
        hop.url = *target;
    }
}

std::string percentEncode(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    // Each byte is taken as unsigned, so the shift below gives an index from 0 to 15. A space
    // (0x20) becomes %20, and a character of two UTF-8 bytes becomes two escapes.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

std::string hostOfURL(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    // An IPv6 address contains colons, so it is cut at its bracket and not at the first colon.
    // Without a closing bracket the host is empty, which isAllowedURL refuses.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool isAllowedURL(const std::string& url)
{
    // Without "://" this takes the whole text as the scheme, but the next test refuses such a URL
    // before the scheme is used.
    const std::string scheme = lower(url.substr(0, url.find("://")));
    if (url.find("://") == std::string::npos || hostOfURL(url).empty())
        return false;
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    const std::string host = lower(hostOfURL(url));
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// The errno matters only for a failed connection. A return of 0 covers success as well as failures
// of other kinds, so it does not mean that the transfer worked.
int offlineCode(int curlCode, long osErrno)
{
    switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_CONNECT:
        return osErrno == ENETUNREACH ? kNetNotConnected : kNetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return kNetTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
        return kNetHostNotFound;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return kNetConnectionLost;
    default:
        return 0;
    }
}

bool isOfflineCode(int code)
{
    // kNetURLRefused and kNetOtherError are left out: a refused URL, an answer that is too large
    // and a cancelled transfer do not count as offline.
    return code == kNetTimedOut || code == kNetHostNotFound || code == kNetCannotConnect
           || code == kNetConnectionLost || code == kNetNotConnected;
}

void setTransportFailure(TransportFailure failure)
{
    // Waits until a hook running in another thread has returned. An empty function removes the
    // hook.
    std::lock_guard<std::mutex> lock(gSeamMutex);
    gTransportFailure = std::move(failure);
}

void setTimeoutOverride(double seconds)
{
    // Read once at the start of each request, so a request already running keeps its deadline.
    // Zero or a negative value leaves the request's own time-out in force.
    gTimeoutOverride.store(seconds);
}

} // namespace qornet
