// PublishColors.cpp (qormatch_model)

#include "PublishColors.h"

#include "AlertPresenter.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "HttpClient.h"
#include "Logger.h"
#include "Notifier.h"
#include "NotificationCenter.h"
#include "RegisterDevice.h"
#include "SecretStore.h"
#include "TextFormat.h"
#include "qorNet.h"

#include <map>

namespace {

// Size in bytes of each stack buffer for the network library's texts: the error message, and the
// name and value of an answer parameter.
constexpr size_t kBuffer = 512;
constexpr double kSearchTimeout = 30;

// "%@" of a number object holding the 32-bit float.
std::string floatText(float value)
{
    return TextFormat::number(double(value));
}

// A stored reference component decoded in single precision, as the published texts carry it:
// a stored -10 reads back as -10, not -9.999999. The steps stay apart so that they round as
// floats.
float publishedL(const std::optional<float>& stored)
{
    return stored.value_or(0.0f) * 100.0f;
}

// Maps a stored component from 0..1 back to -128..127. A stored 118/255 (about 0.4627) gives 118
// after scaling and -10 after the shift. An absent component counts as 0 and so gives -128,
// whereas publishedL gives 0 for one.
float publishedAB(const std::optional<float>& stored)
{
    const float scaled = stored.value_or(0.0f) * 255.0f;
    const float value = scaled - 128.0f;
    return value;
}

// A key that is not there gives a default InfoValue, so callers can pass the result straight to
// the CommonFunctions converters without a test of their own.
InfoValue valueOf(const InfoDictionary& item, const std::string& key)
{
    const auto found = item.find(key);
    return found == item.end() ? InfoValue() : found->second;
}

// The publish request's objects, freed together.
struct ActionObjects
{
    // The three handles belong to this struct, and its destructor gives them back on every way out
    // of publishColor, including the early returns after an alert.
    qorNetErrorRef error = qorNet_CreateError();
    qorNetDataRef data = qorNet_CreateData();
    qorNetParametersRef parameters = qorNet_CreateActionRequestParameters();
    ~ActionObjects()
    {
        qorNet_DeleteError(&error);
        qorNet_DisposeData(&data);
        qorNet_DeleteActionRequestParameters(&parameters);
    }
};

} // namespace

// Closing twice does no harm: the first call empties mObservers, and the parent view is reset only
// while it is still this object.
PublishColors::~PublishColors()
{
    windowWillClose();
}

void PublishColors::windowWillClose()
{
    // The registered callbacks capture this, so they have to be gone before the object is
    // destroyed; otherwise a later notification would call into freed memory.
    for (int id : mObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
    mObservers.clear();
    // Another controller may have made itself the parent view since, and its registration must
    // stay.
    if (RegisterDevice::sharedRegisterDevice().parentView() == this)
        RegisterDevice::sharedRegisterDevice().setParentView(nullptr);
}

// Reads the stored settings, then ties the controller to the shared RegisterDevice and tries a
// login. The order matters, as setting the difference can already start a search that uses the URL
// and token.
void PublishColors::awakeFromNib()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver("logoutNotification", nullptr,
                                            [this](const Notification&) { logoutNotification(); }));
    mObservers.push_back(center.addObserver(
        "searchForSimilarsNotification", nullptr,
        [this](const Notification&) { searchForSimilarsNotification(); }));
    const Defaults& defaults = Defaults::standard();
    mServerURL = defaults.stringForKey("serverURL");
    // The secret is looked up by server URL, so mServerURL has to be read first. Without a stored
    // secret the token is empty, and searchSimilarColor takes it from the connection values if
    // isValidObject rejects it.
    mToken = SecretStore::shared().secret(mServerURL).value_or("");
    setDeltaMaximum(defaults.floatForKey("maximumDeltaE"));
    // Only a default: a method set before this call is kept.
    if (mDeltaMethod.empty())
        mDeltaMethod = "CIE1976";
    RegisterDevice::sharedRegisterDevice().setParentView(this);
    RegisterDevice::sharedRegisterDevice().remoteLogin(this);
    announce("listOfColorLibraries");
    announce("isRegistered");
}

std::optional<std::string> PublishColors::valueFromURL(const std::string& url,
                                                       const std::string& key)
{
    const size_t question = url.find('?');
    if (question == std::string::npos)
        return std::nullopt;
    const std::string query = url.substr(question + 1);
    const std::string prefix = key + "=";
    size_t start = 0;
    // The last piece sets end to query.size(), so start becomes size + 1 and the loop ends.
    // Equality is let through for an empty piece after a trailing "&", where substr is still
    // valid.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string piece = query.substr(start, end - start);
        if (piece.compare(0, prefix.size(), prefix) == 0)
            return piece.substr(prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

// Sends the colour with a blocking request and reports the result in an alert. Without a colour it
// does nothing; without a selected library it tells the user and sends nothing.
void PublishColors::publishColor()
{
    if (!mColorToPublish)
        return;
    const std::optional<InfoDictionary>& library = selectedColorLibrary();
    if (!library) {
        runAlert(AlertStyle::Critical, "Publish Error", "No color library is selected.", {"Ok"});
        return;
    }
    const DeltaColor& color = *mColorToPublish;
    const float L = publishedL(color.refL()), a = publishedAB(color.refA()),
                b = publishedAB(color.refB());
    // The same three floats go out twice, as single CIEL, CIEa and CIEb fields and joined by
    // commas in colorGradient, so both must come from the same L, a and b.
    const std::pair<const char*, std::string> fields[] = {
        {"colorLibraryID", CommonFunctions::textValue(valueOf(*library, "id"))},
        {"CIEL", floatText(L)},
        {"CIEa", floatText(a)},
        {"CIEb", floatText(b)},
        {"colorGradient", TextFormat::fixed(L, 6) + "," + TextFormat::fixed(a, 6) + ","
                              + TextFormat::fixed(b, 6) + "@0"},
        {"colorFormat", "#LAB32"},
        {"colorName", color.name().value_or("")},
    };
    ActionObjects objects;
    for (const auto& field : fields) {
        // A parameter that cannot be added ends the whole publish before the request, so no colour
        // is sent with a field missing.
        if (qorNet_AddActionRequestParameter(objects.parameters, field.first,
                                             field.second.c_str(), qorNetParameterText) != 0) {
            runAlert(AlertStyle::Critical, "Publish Error",
                     std::string("The value of ") + field.first + " is too long.", {"Ok"});
            return;
        }
    }
    if (qorNET_ActionRequest(RegisterDevice::sharedRegisterDevice().connection(), 1,
                             "ColorLibraryItem.json", objects.parameters, objects.data,
                             objects.error) < 0) {
        // Zeroed first, so the alert shows an empty text if no message gets written.
        char message[kBuffer] = {};
        qorNet_GetErrorInfo(objects.error, "message", message, sizeof message);
        runAlert(AlertStyle::Critical, "Publish Error", message, {"Ok"});
        return;
    }
    std::map<std::string, std::string> answer;
    char name[kBuffer];
    int type = 0;
    // The answer is read from the same parameters object that carried the request. The index runs
    // up until the library returns something other than 0.
    for (int index = 0; qorNet_GetActionRequestParametersByIndex(objects.parameters, index, name,
                                                                 sizeof name, &type) == 0;
         ++index) {
        char value[kBuffer] = {};
        if (qorNet_GetActionRequestParameters(objects.parameters, name, value, sizeof value) == 0)
            answer[name] = value;
    }
    _publishAnswer(answer);
}

// A "message" entry in the answer means the server refused the colour, and its text is shown as
// the error. Any answer without one is reported as a success.
void PublishColors::_publishAnswer(const std::map<std::string, std::string>& answer)
{
    const auto message = answer.find("message");
    if (message != answer.end()) {
        runAlert(AlertStyle::Critical, "Publish Error", message->second, {"Ok"});
        return;
    }
    // A missing field shows as "(null)" in the success text instead of stopping it.
    const auto text = [&answer](const char* key) {
        const auto found = answer.find(key);
        return found == answer.end() ? std::string("(null)") : found->second;
    };
    const int64_t library = TextFormat::leadingInteger(text("colorLibraryID"));
    runAlert(AlertStyle::Informational, "Publish Ok",
             "Color " + text("colorName") + " has been published correctly into "
                 + nameOfColorLibraryWithID(library) + "'s library.",
             {"Ok"});
}

// Setting null while registered empties the list without a request, since the search clears the
// rows before it tests the colour.
void PublishColors::setColorToPublish(DeltaColorRef color)
{
    mColorToPublish = std::move(color);
    searchSimilarColor();
}

void PublishColors::setDeltaMaximum(double value)
{
    mDeltaMaximum = value;
    searchSimilarColor();
}

// Runs the similar search and waits for its answer. While not registered it returns at once and
// leaves the rows alone; after that check the old rows are dropped, whatever becomes of the
// request.
void PublishColors::searchSimilarColor()
{
    if (!isRegistered())
        return;
    mFoundColors.clear();
    const std::optional<CommonFunctions::ConnectionValues> values =
        CommonFunctions::sharedManager().getConnectionValues();
    if (!values)
        return;
    // The connection values only fill gaps: a URL or token that is already valid is kept.
    if (!CommonFunctions::isValidObject(mServerURL))
        mServerURL = values->serverURL;
    if (!CommonFunctions::isValidObject(mToken))
        mToken = values->token;
    if (!mColorToPublish)
        return;
    const DeltaColor& color = *mColorToPublish;
    qornet::HttpRequest request;
    request.url = mServerURL + "/ra/ColorLibraryItemSimilar.json?token="
                  + qornet::percentEncode(mToken)
                  + "&deltaMaximum=" + qornet::percentEncode(TextFormat::fixed(mDeltaMaximum, 6))
                  + "&L=" + qornet::percentEncode(TextFormat::fixed(color.refLAsFloat(), 6))
                  + "&a=" + qornet::percentEncode(TextFormat::fixed(color.refAAsFloat(), 6))
                  + "&b=" + qornet::percentEncode(TextFormat::fixed(color.refBAsFloat(), 6));
    request.ignoreCache = true;
    request.timeout = kSearchTimeout;
    const qornet::HttpResponse response = HttpClient::send(request);
    if (response.failed()) {
        // Being offline gives a notification instead of an alert and ends the login with
        // logout(false), unlike the user's own logout, which passes true. Other failures show an
        // alert and keep the login.
        if (qornet::isOfflineCode(response.code)) {
            Notifier::shared().notify("Publish Error", response.errorMessage);
            RegisterDevice::sharedRegisterDevice().logout(false);
        } else {
            runAlert(AlertStyle::Critical, "Publish Error", response.errorMessage, {"Ok"});
        }
        return;
    }
    if (response.body.empty())
        return;
    Logger::shared().log("data " + response.body);
    // A server error also ends the login. Other statuses with a body go on to be decoded as a
    // list.
    if (response.status >= 500 && response.status <= 599) {
        RegisterDevice::sharedRegisterDevice().logout(false);
        return;
    }
    showSimilarAnswer(response.body);
}

// Adds to the rows already there; searchSimilarColor empties them before it sends the request. A
// body that does not decode adds nothing, but observers are still told, so they see the emptied
// list.
void PublishColors::showSimilarAnswer(const std::string& body)
{
    const std::optional<InfoList> items = CommonFunctions::decodeList(body);
    Logger::shared().log("NSArray " + CommonFunctions::describeList(items));
    if (items)
        _addFoundColors(*items);
    announce("foundColors");
}

void PublishColors::_addFoundColors(const InfoList& items)
{
    for (const InfoDictionary& item : items) {
        Logger::shared().log("Item " + CommonFunctions::describeList(InfoList{item}));
        FoundColor row;
        row.item = item;
        const InfoValue L = valueOf(item, "colorLibraryItem.CIEL");
        Logger::shared().log("CIEL " + CommonFunctions::textValue(L));
        const double a = CommonFunctions::numberValue(valueOf(item, "colorLibraryItem.CIEa"));
        const double b = CommonFunctions::numberValue(valueOf(item, "colorLibraryItem.CIEb"));
        // Brings the published ranges back to 0..1, the reverse of publishedL and publishedAB: L
        // 50 becomes 0.5, a -10 becomes 118/255 (about 0.463) and b 20 becomes 148/255 (about
        // 0.580).
        row.colorAsRef = ColorMath::RGBColorWithL(CommonFunctions::numberValue(L) / 100,
                                                  (a + 128) / 255, (b + 128) / 255);
        row.colorLibraryName = nameOfColorLibraryWithID(
            CommonFunctions::integerValue(valueOf(item, "colorLibraryItem.colorLibraryID")));
        mFoundColors.push_back(std::move(row));
    }
}

// Returns the name of the first listed library with this id. If none has it, as after the list was
// removed at logout, the id itself serves as the name: 42 gives "42".
std::string PublishColors::nameOfColorLibraryWithID(int64_t id)
{
    Logger::shared().log("colorLibraryID " + std::to_string(id));
    for (const InfoDictionary& library : listOfColorLibraries()) {
        Logger::shared().log("item " + CommonFunctions::describeList(InfoList{library}));
        if (CommonFunctions::integerValue(valueOf(library, "id")) == id)
            return CommonFunctions::textValue(valueOf(library, "name"));
    }
    return std::to_string(id);
}

const std::optional<InfoDictionary>& PublishColors::selectedColorLibrary() const
{
    return CommonFunctions::sharedManager().selectedColorLibrary();
}

void PublishColors::setSelectedColorLibrary(const InfoDictionary& library)
{
    CommonFunctions::sharedManager().setSelectedColorLibrary(library);
    Defaults& defaults = Defaults::standard();
    const InfoValue id = valueOf(library, "id");
    // A numeric id is stored as an integer, so 7.0 is kept as 7; any other kind, a missing id
    // included, is stored as its text.
    if (std::holds_alternative<double>(id))
        defaults.setObject("lastSelectedColorLibraryID", CommonFunctions::integerValue(id));
    else
        defaults.setObject("lastSelectedColorLibraryID", CommonFunctions::textValue(id));
    defaults.synchronize();
}

const InfoList& PublishColors::listOfColorLibraries() const
{
    return CommonFunctions::sharedManager().listOfColorLibraries();
}

// The login state lives in the shared RegisterDevice, not here, so no copy in this class can go
// stale.
bool PublishColors::isRegistered() const
{
    return RegisterDevice::sharedRegisterDevice().isRegistered();
}

void PublishColors::setIsRegistered(bool flag)
{
    RegisterDevice::sharedRegisterDevice().setIsRegistered(flag);
}

// Reacts to a logout made elsewhere and does not start one. The rows are cleared before
// "foundColors" is announced, so observers that read the list then find it empty.
void PublishColors::logoutNotification()
{
    announce("isRegistered");
    CommonFunctions::sharedManager().removeListOfColorLibraries();
    mFoundColors.clear();
    announce("foundColors");
}

void PublishColors::logout()
{
    RegisterDevice::sharedRegisterDevice().logout(true);
}

// Both announcements follow whatever the login brought, so observers read the library list and
// login state again even after a failed try.
void PublishColors::remoteLogin()
{
    RegisterDevice::sharedRegisterDevice().remoteLogin(this);
    announce("listOfColorLibraries");
    announce("isRegistered");
}
