// FeedUpdateChecker.h (qormatch_model)
// The update check: reads an https feed {"version", "url"} and tells the user where a newer
// version is. Nothing is downloaded or run; an empty feed location makes no request.

#pragma once

#include "qorMatchAppDelegate.h"

#include <string>

class FeedUpdateChecker : public UpdateChecker
{
public:
    explicit FeedUpdateChecker(std::string currentVersion);

    void setFeedURL(const std::string& url) override { mFeedURL = url; }
    const std::string& feedURL() const { return mFeedURL; }
    void checkForUpdates() override;

    // <0, 0, >0 as the dotted version a is older than, equal to, or newer than b.
    static int compareVersions(const std::string& a, const std::string& b);

private:
    std::string mCurrentVersion;
    std::string mFeedURL;
};
