// CatalogueMenu.h (qormatch_model)
// The application's catalogue commands and menu rows: the link item's title, the colour-library
// submenu, linking and disconnecting, refreshing the list, and the beta update check. The
// delegate's menus ask it; it keeps the last list the catalogue announced. Main thread only.

#pragma once

#include "CommonFunctions.h"

#include <string>
#include <vector>

class UpdateChecker;
struct Notification;

class CatalogueMenu
{
public:
    struct MenuRow
    {
        enum class Kind { Library, Separator, Refresh, NoLibraries };
        Kind kind;
        std::string title;
        int tag = 0;            // a library's "id"
    };

    CatalogueMenu() = default;
    ~CatalogueMenu();
    CatalogueMenu(const CatalogueMenu&) = delete;
    CatalogueMenu& operator=(const CatalogueMenu&) = delete;

    // Listens for "updateListColorLibraries" and asks for the list in the background.
    void awakeFromNib();

    bool isLinked() const;
    // Title of the linkToqorCatalog: item.
    std::string linkItemTitle() const;
    // The import item (changeImportFromQorcatalog:) is hidden while not linked.
    bool importItemHidden() const { return !isLinked(); }
    // The rebuilt colour-library submenu.
    std::vector<MenuRow> colorLibrarySubmenu();

    void linkToqorCatalog();
    void showConnectDialog();
    void refreshColorLibraryList();
    void updateListColorLibraries(const Notification& notification);
    void checkForUpdatesBetaVersion(UpdateChecker& checker);

    const InfoList& colorLibraries() const { return mColorLibraries; }

private:
    InfoList mColorLibraries;
    int mObserver = 0;
};
