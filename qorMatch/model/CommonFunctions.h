// CommonFunctions.h (qormatch_model)
// The application's shared helper object: the defaults of the instrument settings, the rule
// that tells a usable value from a missing or null one, and the web catalogue's colour-library
// list, selection and import. Observers hear "listOfColorLibraries".

#pragma once

#include "HttpClient.h"
#include "Observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A value read from a dictionary of outside data: nothing, a number or a text.
using InfoValue = std::variant<std::monostate, double, std::string>;
// A dictionary of outside data; a nested dictionary's values are kept as "outer.inner".
using InfoDictionary = std::map<std::string, InfoValue>;
using InfoList = std::vector<InfoDictionary>;

class CommonFunctions : public Observable
{
public:
    struct ConnectionValues
    {
        std::string serverURL;
        std::string token;
        std::string publicKey;
    };
    // One page of library items: "nextURL" (empty when none) and the decoded items.
    struct ItemPage
    {
        bool empty = true;
        std::string nextURL;
        InfoList colorsLibraryFound;
    };
    // Takes imported colours as a reading: 4 floats and 81 spectrum floats per patch, the
    // colour information per patch, the patch count (at most 256).
    using Intake = std::function<void(const float* colors, const float* spectra,
                                      const std::vector<InfoDictionary>* colorInfo, int count)>;

    static constexpr size_t kMaximumPages = 10000;
    static constexpr size_t kPatchesPerRun = 256;

    static CommonFunctions& sharedManager();

    // For a known instrument setting without a stored value, stores its default and
    // synchronises; returns the stored value as text. Unknown keys give "".
    std::string defaultValueForKey(const std::string& key);
    // A number, or a text that is neither empty nor "null", "<null>", "(null)".
    static bool isValidObject(const InfoValue& value);

    // ---- Web catalogue ----
    void setIntake(Intake intake) { mIntake = std::move(intake); }
    const InfoList& listOfColorLibraries() const { return mListOfColorLibraries; }
    const std::optional<InfoDictionary>& selectedColorLibrary() const
    {
        return mSelectedColorLibrary;
    }
    void setSelectedColorLibrary(std::optional<InfoDictionary> library);
    bool searchingColorLibraries() const { return mSearchingColorLibraries; }

    void removeListOfColorLibraries();
    // Ends a running asynchronous list request without its callbacks (at quit).
    void cancelListRequest();
    // Server URL and public key from the user defaults, the token from the secret store;
    // none when any of them is not valid.
    std::optional<ConnectionValues> getConnectionValues();
    ItemPage getNextColorLibraryItems(const std::string& url);
    void importColorsFromLibrary(const std::string& libraryID);
    int showImportedColorLibraryItemsIntoCurrentDocument(const InfoList& items);
    // Synchronous: the decoded list or none. Asynchronous: starts the request, none.
    std::optional<InfoList> updateListOfColorLibraries(bool synchronous);
    std::optional<InfoDictionary> findLastSelectedColorLibrary();

    // Callbacks of the asynchronous list request, on the main thread.
    void connectionDidReceiveResponse(long status);
    void connectionDidReceiveData(const std::string& chunk);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(int code, const std::string& description);

    // A JSON array of objects; none when the text is not one.
    static std::optional<InfoList> decodeList(const std::string& json);
    // A number's value; a text read as a number; 0 otherwise.
    static double numberValue(const InfoValue& value);
    // numberValue as an integer: truncated, saturated at the 64-bit limits, 0 for not a number.
    static int64_t integerValue(const InfoValue& value);
    // numberValue as a 32-bit float, held within the float range.
    static float floatValue(const InfoValue& value);
    // "%@" of a value: a number in its shortest form, a text as it is, "(null)" for nothing.
    static std::string textValue(const InfoValue& value);
    // A list as the log shows it: ({id = 3; name = Main;}, ...), "(null)" for none.
    static std::string describeList(const std::optional<InfoList>& list);

private:
    // The five values of a library item that the import reads, as its dictionary holds them
    // (nothing when absent).
    struct ImportedItem
    {
        InfoValue lightness, a, b, name, order;
    };
    // The items of one page as decodeList reads them, without making whole dictionaries.
    static std::vector<ImportedItem> decodeImportedItems(const std::string& json);
    // The body of an item page with its next URL; none for a failed or unusable answer.
    std::optional<std::string> _fetchItemPage(const std::string& url, std::string& nextURL);
    int _importItems(const std::vector<ImportedItem>& items);
    void _replaceList(InfoList list);
    void _selectAfterUpdate();
    void _reportFailure(const std::string& title, int code, const std::string& description);

    Intake mIntake;
    InfoList mListOfColorLibraries;
    std::optional<InfoDictionary> mSelectedColorLibrary;
    std::string mResponseData;
    std::unique_ptr<HttpClient::AsyncRequest> mConn;
    bool mSearchingColorLibraries = false;
};
