// CommonFunctionsCatalogue.cpp (qormatch_model)
// The catalogue part of CommonFunctions: the account's colour-library list, the selection, and
// the import of a library's colours through the readings intake.

#include "CommonFunctions.h"

#include "AlertPresenter.h"
#include "Defaults.h"
#include "Logger.h"
#include "Notifier.h"
#include "NotificationCenter.h"
#include "RegisterDevice.h"
#include "SecretStore.h"
#include "TextFormat.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <set>

namespace {

// Fetches colour-library lists and library items over HTTP, turns their JSON arrays into flat
// dictionaries or import records, and passes the colours to the intake. The list comes either from
// one blocking call or chunk by chunk through callbacks. Both ways replace the list, announce it
// and then choose the selection, because the choice searches the new list. An import follows the
// next-url header from page to page and hands over encoded colours in runs. The asynchronous way
// shares the response buffer, the request handle and the searching flag, which keeps a second list
// request from starting.
constexpr double kListTimeout = 30;

// A nested object sits in a Var as Object::Ptr, so that exact type is compared. An array does not
// match and ends up as text through infoValue.
bool isObject(const Poco::Dynamic::Var& value)
{
    return value.type() == typeid(Poco::JSON::Object::Ptr);
}

// A value that is not an object: nothing, a text, a number (booleans too) or the text of
// anything else.
InfoValue infoValue(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return std::monostate();
    // A number in quotes stays a text here; numberValue reads it as a number when one is asked
    // for.
    if (value.isString())
        return value.extract<std::string>();
    if (value.isNumeric() || value.isBoolean())
        return value.convert<double>();
    return value.convert<std::string>();
}

// Recursion joins the names with dots: {"a":{"b":1}} gives "a.b" = 1. The depth limit bounds
// recursion on outside data: objects up to four levels below the item are entered and deeper ones
// are dropped. A key that is already present keeps its first value, since emplace_hint does not
// overwrite.
void flatten(const Poco::JSON::Object& object, const std::string& prefix, InfoDictionary& into,
             int depth)
{
    for (const auto& [name, value] : object) {
        const std::string key = prefix + name;
        if (!value.isEmpty() && isObject(value)) {
            const Poco::JSON::Object::Ptr inner = value.extract<Poco::JSON::Object::Ptr>();
            if (inner && depth < 4)
                flatten(*inner, key + ".", into, depth + 1);
        } else {
            // The object's names come in order: the end is the place of a new one.
            into.emplace_hint(into.end(), key, infoValue(value));
        }
    }
}

// The array of a JSON answer, null when the text is not an array.
Poco::JSON::Array::Ptr parseArray(const std::string& json)
{
    Poco::JSON::Parser parser;
    // Malformed text throws from here, so callers need their own try block. Null stands for
    // well-formed JSON of another kind.
    const Poco::Dynamic::Var parsed = parser.parse(json);
    if (parsed.type() != typeid(Poco::JSON::Array::Ptr))
        return nullptr;
    return parsed.extract<Poco::JSON::Array::Ptr>();
}

// The offline failures notify and log out; the others ask for attention.
bool isOffline(int code)
{
    return qornet::isOfflineCode(code);
}

} // namespace

// An empty array gives an empty list, not none. The catch turns the parser's exception into none,
// which connectionDidReceiveData relies on while the body is still incomplete.
std::optional<InfoList> CommonFunctions::decodeList(const std::string& json)
{
    try {
        const Poco::JSON::Array::Ptr array = parseArray(json);
        if (!array)
            return std::nullopt;
        InfoList list;
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::JSON::Object::Ptr object = array->getObject(unsigned(i));
            if (!object)
                continue;       // null and other kinds are not valid objects
            InfoDictionary item;
            flatten(*object, "", item, 0);
            list.push_back(std::move(item));
        }
        return list;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double CommonFunctions::numberValue(const InfoValue& value)
{
    if (const double* number = std::get_if<double>(&value))
        return *number;
    if (const std::string* text = std::get_if<std::string>(&value))
        return TextFormat::leadingNumber(*text);
    return 0;
}

int64_t CommonFunctions::integerValue(const InfoValue& value)
{
    const double number = numberValue(value);
    // Not a number must be caught first: both comparisons below are false for it, and it would
    // reach the cast, which is undefined for it.
    if (std::isnan(number))
        return 0;
    // The limit lies just under 2^63, about 9.223e18, because casting a double outside the int64_t
    // range is undefined. Values inside it lose their fraction: 3.9 gives 3 and -3.9 gives -3.
    if (number >= 9.2e18)
        return INT64_MAX;
    if (number <= -9.2e18)
        return INT64_MIN;
    return int64_t(number);
}

float CommonFunctions::floatValue(const InfoValue& value)
{
    const double number = numberValue(value);
    // Unlike integerValue, not a number is passed on instead of becoming 0.
    if (std::isnan(number))
        return std::numeric_limits<float>::quiet_NaN();
    // Narrowing a double beyond the float range is undefined, so 1e300 or infinity is held at
    // FLT_MAX.
    return float(std::clamp(number, double(-FLT_MAX), double(FLT_MAX)));
}

std::string CommonFunctions::textValue(const InfoValue& value)
{
    if (const double* number = std::get_if<double>(&value))
        return TextFormat::number(*number);
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    return "(null)";
}

std::string CommonFunctions::describeList(const std::optional<InfoList>& list)
{
    if (!list)
        return "(null)";
    std::string text = "(";
    for (size_t i = 0; i < list->size(); ++i) {
        text += i ? ", {" : "{";
        // Every pair ends in "; ", and pairs come in key order, so one library reads "{id = 3;
        // name = Main; }". An empty list gives "()".
        for (const auto& [key, value] : (*list)[i])
            text += key + " = " + textValue(value) + "; ";
        text += "}";
    }
    return text + ")";
}

// Changes the member alone: observers are not told, the stored last-selected ID is not written,
// and the library is not checked against the list.
void CommonFunctions::setSelectedColorLibrary(std::optional<InfoDictionary> library)
{
    mSelectedColorLibrary = std::move(library);
}

void CommonFunctions::removeListOfColorLibraries()
{
    mListOfColorLibraries.clear();
    // The selection is a copy and would otherwise outlive the list it came from.
    mSelectedColorLibrary.reset();
}

void CommonFunctions::cancelListRequest()
{
    mConn.reset();
    // No callback will arrive to lower the flag after the request is dropped. Left raised, it
    // would make updateListOfColorLibraries refuse every later request.
    mSearchingColorLibraries = false;
}

std::optional<CommonFunctions::ConnectionValues> CommonFunctions::getConnectionValues()
{
    const Defaults& defaults = Defaults::standard();
    ConnectionValues values;
    values.serverURL = defaults.stringForKey("serverURL");
    values.publicKey = defaults.stringForKey("publicKey");
    if (!isValidObject(values.serverURL) || !isValidObject(values.publicKey))
        return std::nullopt;
    // The token is filed under the server URL, so the URL has to be validated before this lookup.
    const std::optional<std::string> token = SecretStore::shared().secret(values.serverURL);
    if (!token || !isValidObject(*token))
        return std::nullopt;
    values.token = *token;
    return values;
}

void CommonFunctions::_reportFailure(const std::string& title, int code,
                                     const std::string& description)
{
    if (isOffline(code)) {
        Notifier::shared().notify(title, description);
        RegisterDevice::sharedRegisterDevice().logout(false);
    } else {
        runAlert(AlertStyle::Critical, title, description, {"Ok"});
    }
}

void CommonFunctions::_replaceList(InfoList list)
{
    mListOfColorLibraries = std::move(list);
    // Observers already find the new list here, but still the old selection, because
    // _selectAfterUpdate runs later.
    announce("listOfColorLibraries");
}

// A stored ID that matches no library falls back to the first one. With an empty list the previous
// selection stays as it was.
void CommonFunctions::_selectAfterUpdate()
{
    if (std::optional<InfoDictionary> last = findLastSelectedColorLibrary())
        mSelectedColorLibrary = std::move(last);
    else if (!mListOfColorLibraries.empty())
        mSelectedColorLibrary = mListOfColorLibraries.front();
}

std::optional<InfoList> CommonFunctions::updateListOfColorLibraries(bool synchronous)
{
    // None is also the answer while an asynchronous request is running or the device is not
    // registered, so callers cannot take it as a failure.
    if (mSearchingColorLibraries || !RegisterDevice::sharedRegisterDevice().isRegistered())
        return std::nullopt;
    const std::optional<ConnectionValues> values = getConnectionValues();
    if (!values) {
        RegisterDevice::sharedRegisterDevice().logout(false);
        return std::nullopt;
    }
    qornet::HttpRequest request;
    // The token is encoded because a character such as & would end the query parameter early.
    request.url = values->serverURL + "/ra/ColorLibrary.json?token="
                  + qornet::percentEncode(values->token);
    request.ignoreCache = true;
    request.timeout = kListTimeout;
    if (!synchronous) {
        // Flag and buffer are set before the start, so that a callback finds them ready however
        // early it comes. The flag is lowered by the finish, failure or cancel path.
        mSearchingColorLibraries = true;
        mResponseData.clear();
        mConn = HttpClient::start(
            request,
            {[this](long status) { connectionDidReceiveResponse(status); },
             [this](const std::string& chunk) { connectionDidReceiveData(chunk); },
             [this] { connectionDidFinishLoading(); },
             [this](int code, const std::string& text) { connectionDidFailWithError(code, text); }});
        return std::nullopt;
    }
    const qornet::HttpResponse response = HttpClient::send(request);
    if (response.failed()) {
        _reportFailure("Getting ColorLibraries Error", response.code, response.errorMessage);
        return std::nullopt;
    }
    // The body is tested before the status, so the sign-out below follows a non-200 answer that
    // carries text.
    if (response.body.empty())
        return std::nullopt;
    if (response.status != 200) {
        Logger::shared().log("data " + response.body);
        RegisterDevice::sharedRegisterDevice().logout(false);
        return std::nullopt;
    }
    std::optional<InfoList> decoded = decodeList(response.body);
    if (!decoded)
        return std::nullopt;
    Logger::shared().log("decodedList " + describeList(decoded));
    // A copy goes into the member because the decoded list is also the return value.
    _replaceList(*decoded);
    _selectAfterUpdate();
    return decoded;
}

std::optional<InfoDictionary> CommonFunctions::findLastSelectedColorLibrary()
{
    const std::optional<DefaultValue> stored = Defaults::standard().object("lastSelectedColorLibraryID");
    // Presence is asked first, so that a missing setting gives none instead of being compared as a
    // number.
    if (!stored)
        return std::nullopt;
    const int64_t wanted = Defaults::standard().integerForKey("lastSelectedColorLibraryID");
    Logger::shared().log("selectedColorLibraryID " + std::to_string(wanted));
    for (const InfoDictionary& library : mListOfColorLibraries) {
        Logger::shared().log("item " + describeList(InfoList{library}));
        const auto id = library.find("id");
        // Going through integerValue lets an ID sent as 42 or as "42" match a stored 42. A library
        // without an ID is passed over.
        if (id != library.end() && integerValue(id->second) == wanted)
            return library;
    }
    return std::nullopt;
}

void CommonFunctions::connectionDidReceiveResponse(long status)
{
    if (status != 200)
        RegisterDevice::sharedRegisterDevice().logout(false);
    // Each response starts with an empty buffer, so its chunks are never joined to those of an
    // earlier one.
    mResponseData.clear();
}

// The whole buffer is decoded each time, not the chunk alone. With [{"id":1}, followed by
// {"id":2}] the first call changes nothing and the second delivers both libraries.
void CommonFunctions::connectionDidReceiveData(const std::string& chunk)
{
    mResponseData += chunk;
    if (mResponseData.empty())
        return;
    // The body is decoded after every chunk; one that does not decode yet changes nothing.
    std::optional<InfoList> decoded = decodeList(mResponseData);
    if (!decoded)
        return;
    Logger::shared().log("decodedList " + describeList(decoded));
    _replaceList(*decoded);
    _selectAfterUpdate();
    // Posted after list and selection are in place, so receivers can read both. The "decodedList"
    // entry carries the raw JSON text, not the decoded items.
    NotificationCenter::defaultCenter().post(
        {"updateListColorLibraries", this, {{"decodedList", mResponseData}}});
}

void CommonFunctions::connectionDidFinishLoading()
{
    // The data callback has already delivered the list; the end of the transfer only permits a new
    // request.
    mSearchingColorLibraries = false;
}

void CommonFunctions::connectionDidFailWithError(int code, const std::string& description)
{
    // The flag is still raised during the report, so a list update asked for from within it is
    // refused.
    _reportFailure("Getting ColorLibraries Error", code, description);
    mSearchingColorLibraries = false;
}

std::vector<CommonFunctions::ImportedItem> CommonFunctions::decodeImportedItems(
    const std::string& json)
{
    // The same reading as decodeList: a name holding an object only has "name.inner" entries
    // there, so it reads as nothing here.
    std::vector<ImportedItem> items;
    try {
        const Poco::JSON::Array::Ptr array = parseArray(json);
        if (!array)
            return items;
        items.reserve(array->size());
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::JSON::Object::Ptr object = array->getObject(unsigned(i));
            if (!object)
                continue;
            ImportedItem item;
            for (const auto& [name, value] : *object) {
                // Picks the field that a name fills; other names give null and are skipped, which
                // spares building the full dictionary.
                InfoValue* into = name == "CIEL"         ? &item.lightness
                                  : name == "CIEa"       ? &item.a
                                  : name == "CIEb"       ? &item.b
                                  : name == "colorName"  ? &item.name
                                  : name == "colorOrder" ? &item.order
                                                         : nullptr;
                if (into && (value.isEmpty() || !isObject(value)))
                    *into = infoValue(value);
            }
            items.push_back(std::move(item));
        }
    } catch (const std::exception&) {
        // Drops items read before the exception, so a page is taken whole or not at all.
        items.clear();
    }
    return items;
}

// Failures are not shown to the user here; a bad status is only logged. The next URL is written on
// success alone, so callers pass in an empty string and can trust it to stay empty after a
// failure.
std::optional<std::string> CommonFunctions::_fetchItemPage(const std::string& url,
                                                           std::string& nextURL)
{
    qornet::HttpRequest request;
    request.url = url;
    qornet::HttpResponse response = HttpClient::send(request);
    if (response.failed() || response.body.empty())
        return std::nullopt;
    if (response.status != 200) {
        Logger::shared().log("data " + response.body);
        return std::nullopt;
    }
    if (!response.hasHeaders)
        return std::nullopt;
    const std::optional<std::string> next = response.header("next-url");
    // A header holding "null" or the like becomes an empty string, which ends the walk through the
    // pages.
    nextURL = next && isValidObject(*next) ? *next : std::string();
    // The body is a member, so a plain return would copy it; the explicit move avoids that for
    // large pages.
    return std::move(response.body);
}

CommonFunctions::ItemPage CommonFunctions::getNextColorLibraryItems(const std::string& url)
{
    ItemPage page;
    std::string next;
    if (const std::optional<std::string> body = _fetchItemPage(url, next)) {
        page.empty = false;
        page.nextURL = std::move(next);
        // A body that does not decode still counts as a fetched page: it has no items, but keeps
        // its next URL.
        page.colorsLibraryFound = decodeList(*body).value_or(InfoList());
    }
    return page;
}

void CommonFunctions::importColorsFromLibrary(const std::string& libraryID)
{
    const Defaults& defaults = Defaults::standard();
    const std::string serverURL = defaults.stringForKey("serverURL");
    // A missing token is sent as an empty one, and a refusal by the server then shows up in the
    // status check below.
    const std::string token = SecretStore::shared().secret(serverURL).value_or("");
    qornet::HttpRequest request;
    request.url = serverURL + "/ra/ColorLibraryItem.json?qualifier=colorLibraryID="
                  + qornet::percentEncode(libraryID) + "&token=" + qornet::percentEncode(token);
    const qornet::HttpResponse response = HttpClient::send(request);
    if (response.failed()) {
        if (isOffline(response.code)) {
            Notifier::shared().notify("Import Error", response.errorMessage);
            RegisterDevice::sharedRegisterDevice().logout(false);
        } else {
            runAlert(AlertStyle::Critical, "Import Error", response.errorMessage, {"Ok"});
        }
        return;
    }
    if (response.body.empty())
        return;
    if (response.status != 200) {
        Logger::shared().log("data " + response.body);
        runAlert(AlertStyle::Critical, "Connection Error",
                 "Can't connect to your qorCatalog. Please check the connection and try again.",
                 {"Ok"});
        RegisterDevice::sharedRegisterDevice().logout(false);
        return;
    }
    std::string next = response.header("next-url").value_or("");
    // Each page is handed over before the next is fetched, so the items of one page at most are
    // held at a time. Colours already taken stay imported if a later page fails.
    int count = _importItems(decodeImportedItems(response.body));
    // Pages follow "next-url": http(s) only, never the same page twice, at most 10,000 pages.
    std::set<std::string> fetched{request.url};
    // The first page is already counted, and its URL is already in the set, so a link back to it
    // stops the loop.
    size_t pages = 1;
    // If the first page links to a second and that to a third without a link, the loop runs twice.
    // A third page linking back to the second would end it through the set.
    while (!next.empty()) {
        if (!isValidObject(next) || !qornet::isAllowedURL(next) || fetched.count(next)
            || pages >= kMaximumPages)
            break;
        fetched.insert(next);
        ++pages;
        const std::string url = next;
        // Cleared because _fetchItemPage leaves the string alone on failure; the empty string then
        // ends the loop. The URL was copied first for this reason.
        next.clear();
        if (const std::optional<std::string> body = _fetchItemPage(url, next))
            count += _importItems(decodeImportedItems(*body));
    }
    // Counts items with a usable lightness, whether or not an intake is set.
    if (count < 1)
        runAlert(AlertStyle::Critical, "Import Library Error",
                 "No CIELAB colors found in this color library", {"Ok"});
    else
        Notifier::shared().notify("Import Library Success",
                                  "Have been imported " + std::to_string(count) + " colors");
}

int CommonFunctions::showImportedColorLibraryItemsIntoCurrentDocument(const InfoList& items)
{
    std::vector<ImportedItem> read;
    read.reserve(items.size());
    for (const InfoDictionary& item : items) {
        const auto value = [&item](const char* key) {
            const auto found = item.find(key);
            return found == item.end() ? InfoValue() : found->second;
        };
        // The order must follow the fields of ImportedItem: all five have the same type, so a swap
        // would compile unnoticed.
        read.push_back({value("CIEL"), value("CIEa"), value("CIEb"), value("colorName"),
                        value("colorOrder")});
    }
    return _importItems(read);
}

// The info vector holds one entry per patch and the colour vector four floats, and both grow and
// empty together. 300 usable items go over as runs of 256 and 44.
int CommonFunctions::_importItems(const std::vector<ImportedItem>& items)
{
    std::vector<float> colors;
    std::vector<InfoDictionary> info;
    int taken = 0;
    // The intake holds 256 patches a reading: the colours go over in runs, in order.
    const auto handOver = [&] {
        // Without this test, 512 items would cause a third, empty call after two full runs.
        if (info.empty())
            return;
        if (mIntake) {
            // No spectrum is read from catalogue items, so the 81 floats per patch are all zero.
            const std::vector<float> spectra(info.size() * 81, 0.0f);
            // The pointers lead into local vectors that are emptied right after the call, so an
            // intake must copy what it wants to keep.
            mIntake(colors.data(), spectra.data(), &info, int(info.size()));
        }
        colors.clear();
        info.clear();
    };
    for (const ImportedItem& item : items) {
        // Lightness alone decides whether an item is taken; a missing a or b reads as 0.
        if (!isValidObject(item.lightness))
            continue;
        InfoDictionary entry;
        entry.emplace("colorName",
                      isValidObject(item.name) ? item.name : InfoValue("** NO NAME **"));
        // The entry is left out when there is no usable order, so receivers must look for it
        // before reading it.
        if (isValidObject(item.order))
            entry.emplace("colorOrder", item.order);
        info.push_back(std::move(entry));
        const float L = floatValue(item.lightness);
        const float a = floatValue(item.a);
        const float b = floatValue(item.b);
        // Encodes Lab for the intake: L 50, a 0, b -128 becomes 0.5, about 0.502, and 0. Nothing
        // is clamped, so values outside the Lab range fall outside 0..1.
        colors.insert(colors.end(), {L / 100, (a + 128) / 255, (b + 128) / 255, 0.0f});
        ++taken;
        if (info.size() == kPatchesPerRun)
            handOver();
    }
    // Passes on the last run, which is shorter than 256 or empty.
    handOver();
    return taken;
}
