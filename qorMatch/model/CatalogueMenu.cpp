// CatalogueMenu.cpp (qormatch_model)

#include "CatalogueMenu.h"

#include "Defaults.h"
#include "NotificationCenter.h"
#include "RegisterDevice.h"
#include "qorMatchAppDelegate.h"

#include <algorithm>
#include <cstdint>

// Turns the registration state and the shared colour-library list into menu titles and rows, and
// passes the menu's commands on to RegisterDevice and CommonFunctions. The list reaches
// mColorLibraries by two ways: when the submenu is built, and when a notification brings a decoded
// one. The observer captures this, so it is removed here before the object goes; an mObserver of 0
// means none was added.
CatalogueMenu::~CatalogueMenu()
{
    if (mObserver)
        NotificationCenter::defaultCenter().removeObserver(mObserver);
}

void CatalogueMenu::awakeFromNib()
{
    // A second call adds no second observer. Listening starts before the list is asked for, so
    // that an announcement made in answer is not missed.
    if (!mObserver)
        mObserver = NotificationCenter::defaultCenter().addObserver(
            "updateListColorLibraries", nullptr,
            [this](const Notification& notification) { updateListColorLibraries(notification); });
    CommonFunctions::sharedManager().updateListOfColorLibraries(false);
}

bool CatalogueMenu::isLinked() const
{
    return RegisterDevice::sharedRegisterDevice().isRegistered();
}

std::string CatalogueMenu::linkItemTitle() const
{
    if (!isLinked())
        return "Link to qorCatalog...";
    const std::optional<DefaultValue> description =
        Defaults::standard().object("applicationDescription");
    // A description that is absent or of another type leaves value as constructed, and the
    // validity check below then picks the general title.
    InfoValue value;
    if (description) {
        if (const std::string* text = std::get_if<std::string>(&*description))
            value = *text;
        else if (const int64_t* number = std::get_if<int64_t>(&*description))
            value = double(*number);
        else if (const double* real = std::get_if<double>(&*description))
            value = *real;
    }
    if (!CommonFunctions::isValidObject(value))
        return "Disconnect from qorCatalog Server";
    return "Disconnect from " + CommonFunctions::textValue(value);
}

std::vector<CatalogueMenu::MenuRow> CatalogueMenu::colorLibrarySubmenu()
{
    CommonFunctions& common = CommonFunctions::sharedManager();
    InfoList list = common.listOfColorLibraries();
    // An empty list is asked for again in the background; its answer fills the next opening.
    if (list.empty())
        list = common.updateListOfColorLibraries(false).value_or(InfoList());
    // The unfiltered list is kept, so it can hold libraries that get no row below because their
    // name is missing or not valid.
    mColorLibraries = list;
    if (list.empty())
        return {{MenuRow::Kind::NoLibraries, "No libraries found!", 0}};
    std::vector<MenuRow> rows;
    for (const InfoDictionary& library : list) {
        const auto name = library.find("name");
        if (name == library.end() || !CommonFunctions::isValidObject(name->second))
            continue;
        const auto id = library.find("id");
        // The tag is an int while the id is read as 64 bits, so it is clamped rather than wrapped:
        // 3000000000 becomes 2147483647. A library without an id gets 0.
        rows.push_back({MenuRow::Kind::Library, CommonFunctions::textValue(name->second),
                        id == library.end() ? 0 : int(std::clamp<int64_t>(
                                     CommonFunctions::integerValue(id->second), INT32_MIN,
                                     INT32_MAX))});
    }
    rows.push_back({MenuRow::Kind::Separator, "", 0});
    rows.push_back({MenuRow::Kind::Refresh, "Refresh", 0});
    return rows;
}

void CatalogueMenu::linkToqorCatalog()
{
    if (!isLinked())
        showConnectDialog();
    else
        RegisterDevice::sharedRegisterDevice().logout(true);
}

void CatalogueMenu::showConnectDialog()
{
    if (!isLinked())
        RegisterDevice::sharedRegisterDevice().remoteLogin(this);
}

void CatalogueMenu::refreshColorLibraryList()
{
    // colorLibrarySubmenu asks for the list again when it finds the shared one empty. The copy in
    // mColorLibraries is left as it is.
    CommonFunctions::sharedManager().removeListOfColorLibraries();
}

void CatalogueMenu::updateListColorLibraries(const Notification& notification)
{
    const auto list = notification.userInfo.find("decodedList");
    if (list == notification.userInfo.end())
        return;
    // A list that cannot be decoded leaves the previous one in place.
    if (std::optional<InfoList> decoded = CommonFunctions::decodeList(list->second))
        mColorLibraries = std::move(*decoded);
}

void CatalogueMenu::checkForUpdatesBetaVersion(UpdateChecker& checker)
{
    // The feed must be set first, so that the check reads the beta address.
    checker.setFeedURL(Defaults::standard().stringForKey("Beta_UpdateFeedURL"));
    checker.checkForUpdates();
}
