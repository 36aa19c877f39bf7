// PublishColors.h (qormatch_model)
// The publish window's controller: sends one colour to a library of the web catalogue and
// lists the catalogue's colours close to it, searched again whenever the colour, the largest
// difference or the login changes. Observers hear "foundColors", "isRegistered" and
// "listOfColorLibraries". Main thread only; the requests block it.

#pragma once

#include "Color.h"
#include "CommonFunctions.h"
#include "DeltaColor.h"
#include "Observable.h"

#include <optional>
#include <string>
#include <vector>

class PublishColors : public Observable
{
public:
    // One row of the similar list: the answer's item (its "colorLibraryItem" values kept as
    // "colorLibraryItem.<key>"), the swatch colour and the name of the item's library.
    struct FoundColor
    {
        InfoDictionary item;
        Color colorAsRef;
        std::string colorLibraryName;
    };

    PublishColors() = default;
    ~PublishColors() override;
    PublishColors(const PublishColors&) = delete;
    PublishColors& operator=(const PublishColors&) = delete;

    void awakeFromNib();
    void windowWillClose();

    // The value of a query parameter of the URL, or none.
    static std::optional<std::string> valueFromURL(const std::string& url, const std::string& key);

    void publishColor();
    void udatePublishedColor() {}
    void searchSimilarColor();
    // The similar search's answer (a JSON array) as the rows of the list; announced.
    void showSimilarAnswer(const std::string& body);
    std::string nameOfColorLibraryWithID(int64_t id);

    const DeltaColorRef& colorToPublish() const { return mColorToPublish; }
    void setColorToPublish(DeltaColorRef color);
    double deltaMaximum() const { return mDeltaMaximum; }
    void setDeltaMaximum(double value);
    const std::vector<FoundColor>& foundColors() const { return mFoundColors; }
    const std::string& deltaMethod() const { return mDeltaMethod; }
    void setDeltaMethod(const std::string& method) { mDeltaMethod = method; }
    const std::string& serverURL() const { return mServerURL; }
    const std::string& colorLibraryName() const { return mColorLibraryName; }
    void setColorLibraryName(const std::string& name) { mColorLibraryName = name; }

    const std::optional<InfoDictionary>& selectedColorLibrary() const;
    // Also remembers the library's "id" under "lastSelectedColorLibraryID".
    void setSelectedColorLibrary(const InfoDictionary& library);
    const InfoList& listOfColorLibraries() const;
    bool isRegistered() const;
    void setIsRegistered(bool flag);

    void searchForSimilarsNotification() { searchSimilarColor(); }
    void logoutNotification();
    // The user's explicit disconnect: the forgetting logout.
    void logout();
    void remoteLogin();

private:
    void _publishAnswer(const std::map<std::string, std::string>& answer);
    void _addFoundColors(const InfoList& items);

    DeltaColorRef mColorToPublish;
    std::vector<FoundColor> mFoundColors;
    std::string mServerURL;
    std::string mToken;
    std::string mDeltaMethod;
    double mDeltaMaximum = 0;
    std::string mColorLibraryName;
    std::vector<int> mObservers;
};
