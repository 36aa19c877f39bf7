// FeedUpdateChecker.cpp (qormatch_model)

#include "FeedUpdateChecker.h"

#include "AlertPresenter.h"
#include "HttpClient.h"
#include "Logger.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Fetches a small JSON feed and shows an alert when the version it names is newer than the running
// one. A request goes out only if a feed address is set and passes the URL check; a refused
// address, a failed request or an unreadable feed ends in a log line, not an alert. Versions are
// compared as lists of numbers, with missing parts counting as zero.
std::vector<long> versionParts(const std::string& version)
{
    std::vector<long> parts;
    long current = 0;
    bool inNumber = false;
    for (char c : version) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // Further digits are dropped once the part reaches 100000000, so it stays at or below
            // 999999999 and cannot overflow a 32-bit long.
            current = current < 100000000 ? current * 10 + (c - '0') : current;
            inNumber = true;
        } else if (c == '.') {
            // A dot closes a part even without digits, so "1..2" reads as 1, 0, 2.
            parts.push_back(current);
            current = 0;
            inNumber = false;
        } else {
            // The first other character ends the reading: "2.1b3" gives 2, 1.
            break;
        }
    }
    if (inNumber || !parts.empty())
        parts.push_back(current);
    // Trailing zeros go, so "1.2.0" and "1.2" give the same list.
    while (!parts.empty() && parts.back() == 0)
        parts.pop_back();
    return parts;
}

} // namespace

FeedUpdateChecker::FeedUpdateChecker(std::string currentVersion)
    : mCurrentVersion(std::move(currentVersion))
{
}

int FeedUpdateChecker::compareVersions(const std::string& a, const std::string& b)
{
    const std::vector<long> left = versionParts(a), right = versionParts(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Parts compare as numbers, not text, so 1.10 is newer than 1.9.
        const long l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

void FeedUpdateChecker::checkForUpdates()
{
    if (mFeedURL.empty())
        return;
    if (!qornet::isAllowedURL(mFeedURL)) {
        Logger::shared().log("Update feed refused: only https feeds are read");
        return;
    }
    qornet::HttpRequest request;
    request.url = mFeedURL;
    request.ignoreCache = true;
    const qornet::HttpResponse response = HttpClient::send(request);
    if (response.failed() || response.status != 200) {
        Logger::shared().log("Update check failed: "
                             + (response.failed() ? response.errorMessage
                                                  : "status " + std::to_string(response.status)));
        return;
    }
    std::string version, url;
    // Broken JSON, a top level that is not an object and a missing field all throw in Poco, and
    // one handler covers them.
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(response.body);
        const Poco::JSON::Object::Ptr feed = parsed.extract<Poco::JSON::Object::Ptr>();
        version = feed->getValue<std::string>("version");
        url = feed->getValue<std::string>("url");
    } catch (const std::exception&) {
        Logger::shared().log("Update check failed: the feed is not {\"version\", \"url\"}");
        return;
    }
    // An equal or older version ends without a word. A version text without leading digits reads
    // as zero and so is not newer either.
    if (compareVersions(version, mCurrentVersion) <= 0)
        return;
    runAlert(AlertStyle::Informational, "A new version of qorMatch is available",
             "qorMatch " + version + " is available at " + url
                 + " (you have " + mCurrentVersion + ").",
             {"Ok"});
}
