// qorNet.cpp (qornet)
// The plain-function interface: devices, connections, login and action requests.

#include "qorNet.h"

#include "NetRequest.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Turns calls on opaque handles into HTTP requests and JSON answers. A device is copied into a
// connection, whose string map holds the token and server address. Linking fills that map from an
// answer, login swaps the token, and an action request posts a parameter list and then overwrites
// it with the answer's fields. These requests go through one helper that checks transfer, status
// and JSON in turn and fills the caller's error object. A connection built from stored parameters
// must log in before it can send actions. Handles carry no lock, so callers sharing one between
// threads must serialize their calls.
struct qorNetManager
{
    int unused = 0;
};

struct qorNetError
{
    int32_t code = 0;
    std::string message;
};

struct qorNetDevice
{
    // appName and deviceID are never empty in a device made by qorNet_CreateDevice; appVersion and
    // userID may be.
    std::string appName;
    std::string appVersion;
    int flags = 0;
    std::string userID;
    std::string deviceID;
};

struct qorNetConnectionParameters
{
    std::map<std::string, std::string> values;
};

struct qorNetConnection
{
    qorNetDevice device;
    // Lives inside the connection, so a pointer handed out by qorNet_GetConnectionInfo dies with
    // it.
    qorNetConnectionParameters parameters;      // "token", "url", "userID", ...
    // Set by a link answer with a token or by a successful login, cleared by logout. An action
    // request needs both this flag and a non-empty token.
    bool connected = false;
};

struct qorNetParameters
{
    struct Entry
    {
        std::string name;
        std::string value;
        // Kept for the caller to read back; the request body carries names and values without it.
        int type;
    };
    // Order is kept and names may repeat. Lookup by name returns the first match, while a request
    // sends all the entries.
    std::vector<Entry> entries;
};

struct qorNetData
{
    // Raw bytes that may contain NULs, so readers need the length as well as the pointer.
    std::string bytes;
};

namespace {

// Counts the terminating NUL, so the longest accepted text has 511 bytes.
constexpr size_t kTextLimit = 512;
constexpr size_t kMessageLimit = kTextLimit - 1;

// Keeps exceptions from crossing the C interface by turning any of them into the failure value.
// The failure parameter takes its type from the body's return type, so the lambda alone decides it
// and a plain -1 or a null handle converts to fit.
template <class Body>
auto guarded(decltype(std::declval<Body>()()) failure, Body body) -> decltype(body())
{
    try { return body(); }
    catch (...) { return failure; }
}

// A display text of at most 511 bytes, cut at a character boundary.
std::string shortMessage(std::string message)
{
    if (message.size() <= kMessageLimit)
        return message;
    size_t end = kMessageLimit;
    // message[end] is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx),
    // cutting there would split a character, so the cut moves back to that character's lead byte.
    // With a two-byte character at offsets 510 and 511, end goes from 511 to 510 and the whole
    // character is dropped.
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
        --end;
    message.resize(end);
    return message;
}

// A null error object is allowed and means the caller wants only the return value.
void fail(qorNetError* error, int32_t code, const std::string& message)
{
    if (!error)
        return;
    error->code = code;
    error->message = shortMessage(message);
}

int copyText(const std::string& text, char* buffer, size_t size)
{
    if (!buffer)
        return -1;
    // The NUL needs room too: "abc" takes 4 bytes, so a size of 3 gives -2 and leaves the buffer
    // untouched.
    if (text.size() + 1 > size)
        return -2;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

// Constructing a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string text(const char* value)
{
    return value ? value : "";
}

std::string valueText(const Poco::Dynamic::Var& value)
{
    // A JSON null arrives as an empty Var, whose conversion would throw; it is read as an empty
    // text instead.
    if (value.isEmpty())
        return {};
    return value.convert<std::string>();
}

// The answer as a JSON object, or null with the error filled.
Poco::JSON::Object::Ptr decodeObject(const std::string& body, qorNetError* error)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(body);
        // Valid JSON may also be an array or a plain value, and extract throws on a type mismatch,
        // so the type is tested first. An answer such as [1] falls through to the same error as
        // unparsable text.
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr))
            if (Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>())
                return object;
    } catch (const Poco::Exception&) {
    }
    fail(error, qornet::kNetOtherError, "The server's answer is not a JSON object");
    return nullptr;
}

// Performs the request; on failure or a status other than 200 fills the error and gives null.
Poco::JSON::Object::Ptr exchange(const qornet::HttpRequest& request, qorNetError* error,
                                 std::string* body = nullptr)
{
    const qornet::HttpResponse response = qornet::perform(request);
    // Without an HTTP answer there is no status or body to look at, so the transfer's own code and
    // text are reported and *body stays as the caller left it.
    if (response.failed()) {
        fail(error, response.code, response.errorMessage);
        return nullptr;
    }
    // Copied before the status check, so the caller also gets the body of an error answer.
    if (body)
        *body = response.body;
    // Other 2xx statuses count as failures too. A 404 with {"message":"Unknown"} gives code 404
    // and "Unknown"; a 404 with an HTML page keeps "The server answered 404", because the parse
    // exception is swallowed.
    if (response.status != 200) {
        std::string message = "The server answered " + std::to_string(response.status);
        try {
            Poco::JSON::Parser parser;
            const Poco::Dynamic::Var parsed = parser.parse(response.body);
            if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
                Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
                if (object && object->has("message"))
                    message = valueText(object->get("message"));
            }
        } catch (const Poco::Exception&) {
        }
        fail(error, int32_t(response.status), message);
        return nullptr;
    }
    return decodeObject(response.body, error);
}

std::string stripTrailingSlash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// The name is joined to the URL without encoding, so characters that could change its structure,
// such as '/', '?', '#' and '%', must not pass. "." and ".." are refused as whole names because
// they would move the path; "a..b" is accepted.
bool isPathSegment(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_' && *c != '-')
            return false;
    return true;
}

// The fields copied from a link answer; others in that answer are ignored.
const char* const kConnectionKeys[] = {"token", "url", "userID", "applicationDescription",
                                       "publicKey"};

} // namespace

// ---- Manager and errors ----------------------------------------------------------------------

qorNetManagerRef qorNet_CreateConnectionManager(void)
{
    return guarded<>(qorNetManagerRef(nullptr), [] { return new qorNetManager; });
}

void qorNet_DeleteConnectionManager(qorNetManagerRef* manager)
{
    if (!manager)
        return;
    // Deleting null does nothing, so a second call on the same variable is harmless. Copies of the
    // handle held elsewhere are not reset.
    delete *manager;
    *manager = nullptr;
}

qorNetErrorRef qorNet_CreateError(void)
{
    return guarded<>(qorNetErrorRef(nullptr), [] { return new qorNetError; });
}

void qorNet_DeleteError(qorNetErrorRef* error)
{
    if (!error)
        return;
    delete *error;
    *error = nullptr;
}

int qorNet_GetErrorInfo(qorNetErrorRef error, const char* what, void* out, size_t size)
{
    if (!error || !what || !out)
        return -1;
    if (std::strcmp(what, "code") == 0) {
        if (size < sizeof(int32_t))
            return -2;
        // Copied bytewise because out is an untyped pointer with no promised alignment.
        std::memcpy(out, &error->code, sizeof(int32_t));
        return 0;
    }
    if (std::strcmp(what, "message") == 0)
        return copyText(error->message, static_cast<char*>(out), size);
    return -1;
}

// ---- Devices ---------------------------------------------------------------------------------

qorNetDeviceRef qorNet_CreateDevice(const char* appName, const char* appVersion, int flags,
                                    const char* userID, const char* deviceID,
                                    qorNetErrorRef error)
{
    return guarded<>(qorNetDeviceRef(nullptr), [&]() -> qorNetDeviceRef {
        // appVersion may be empty but not null, and userID may be either. The checks come first
        // because the strings below are built straight from these pointers.
        if (!appName || !*appName || !appVersion || !deviceID || !*deviceID) {
            fail(error, qornet::kNetOtherError, "The device needs a name and an identifier");
            return nullptr;
        }
        return new qorNetDevice{appName, appVersion, flags, text(userID), deviceID};
    });
}

void qorNet_DeleteDevice(qorNetDeviceRef* device)
{
    if (!device)
        return;
    delete *device;
    *device = nullptr;
}

// ---- Connections -----------------------------------------------------------------------------

qorNetConnectionRef qorNet_CreateConnection(qorNetManagerRef manager, const char* link,
                                            qorNetDeviceRef device, qorNetErrorRef error)
{
    return guarded<>(qorNetConnectionRef(nullptr), [&]() -> qorNetConnectionRef {
        if (!manager || !device || !link || !*link) {
            fail(error, qornet::kNetOtherError, "Missing link or device");
            return nullptr;
        }
        // The manager is only tested for null; nothing is read from it or stored in it.
        const std::string base = link;
        if (!qornet::isAllowedURL(base)) {
            fail(error, qornet::kNetURLRefused, "The link is not an https address");
            return nullptr;
        }
        qornet::HttpRequest request;
        request.url = base + (base.find('?') == std::string::npos ? "?" : "&")
                      + "appName=" + qornet::percentEncode(device->appName)
                      + "&appVersion=" + qornet::percentEncode(device->appVersion)
                      + "&deviceID=" + qornet::percentEncode(device->deviceID)
                      + "&userID=" + qornet::percentEncode(device->userID);
        Poco::JSON::Object::Ptr answer = exchange(request, error);
        if (!answer)
            return nullptr;
        // The unique_ptr frees the half-built connection if a check fails or a conversion throws;
        // release hands it to the caller at the end.
        auto connection = std::make_unique<qorNetConnection>();
        // A copy, so the caller may delete its device handle at once.
        connection->device = *device;
        for (const char* key : kConnectionKeys)
            if (answer->has(key))
                connection->parameters.values[key] = valueText(answer->get(key));
        const std::string url = connection->parameters.values["url"];
        // This address comes from the server, not the caller, and later requests send the token to
        // it, so it passes the same test as the link.
        if (!qornet::isAllowedURL(url)) {
            fail(error, qornet::kNetURLRefused, "The server gave no https address");
            return nullptr;
        }
        connection->parameters.values["url"] = stripTrailingSlash(url);
        // An answer without a token still gives a connection, but an unconnected one. The lookup
        // by [] also creates an empty "token" entry, so reading that parameter then succeeds with
        // an empty text.
        connection->connected = !connection->parameters.values["token"].empty();
        return connection.release();
    });
}

qorNetConnectionRef qorNet_CreateConnectionWithParameters(qorNetManagerRef manager,
                                                          const char* serverURL,
                                                          qorNetDeviceRef device,
                                                          const char* token,
                                                          const char* publicKey,
                                                          qorNetErrorRef error)
{
    return guarded<>(qorNetConnectionRef(nullptr), [&]() -> qorNetConnectionRef {
        if (!manager || !device || !serverURL || !token || !*token) {
            fail(error, qornet::kNetOtherError, "Missing connection parameters");
            return nullptr;
        }
        if (!qornet::isAllowedURL(serverURL)) {
            fail(error, qornet::kNetURLRefused, "The server address is not https");
            return nullptr;
        }
        auto connection = std::make_unique<qorNetConnection>();
        connection->device = *device;
        // connected stays false, so qorNet_Login must succeed before an action request is
        // accepted. There is no "applicationDescription" entry until a login answer brings one.
        connection->parameters.values = {{"token", token},
                                         {"url", stripTrailingSlash(serverURL)},
                                         {"userID", device->userID},
                                         {"publicKey", text(publicKey)}};
        return connection.release();
    });
}

void qorNet_DeleteConnection(qorNetConnectionRef* connection)
{
    if (!connection)
        return;
    delete *connection;
    *connection = nullptr;
}

int qorNet_Login(qorNetConnectionRef connection, qorNetErrorRef error)
{
    if (!connection) {
        fail(error, qornet::kNetOtherError, "No connection");
        return -1;
    }
    return guarded<>(-1, [&] {
        // A reference, so the changes below act directly on the connection.
        std::map<std::string, std::string>& values = connection->parameters.values;
        if (values["token"].empty()) {
            fail(error, qornet::kNetOtherError, "Not linked: link this application again");
            return -1;
        }
        qornet::HttpRequest request;
        request.url = values["url"] + "/ra/Login.json?token=" + qornet::percentEncode(values["token"])
                      + "&deviceID=" + qornet::percentEncode(connection->device.deviceID);
        Poco::JSON::Object::Ptr answer = exchange(request, error);
        if (!answer)
            return -1;
        const std::string token = answer->has("token") ? valueText(answer->get("token")) : "";
        if (token.empty()) {
            fail(error, qornet::kNetOtherError, "The server gave no token");
            return -1;
        }
        // Stored only once the answer has proved usable: a refused or failed login leaves the old
        // token and the connected flag as they were.
        values["token"] = token;
        // "url" is not among these keys, so a login cannot move the connection to another server.
        for (const char* key : {"userID", "applicationDescription", "publicKey"})
            if (answer->has(key))
                values[key] = valueText(answer->get(key));
        connection->connected = true;
        return 0;
    });
}

void qorNet_Logout(qorNetConnectionRef connection)
{
    if (!connection)
        return;
    // The address and user stay, but with an empty token qorNet_Login refuses this connection; it
    // takes a new one to get back in.
    connection->parameters.values["token"].clear();
    connection->connected = false;
}

int qorNet_GetConnectionInfo(qorNetConnectionRef connection, int kind, void* out, size_t size)
{
    if (!connection || !out)
        return -1;
    // A size too small for the chosen kind falls through to -1, the same as an unknown kind.
    if (kind == qorNetInfoConnected && size >= 1) {
        *static_cast<uint8_t*>(out) = connection->connected ? 1 : 0;
        return 0;
    }
    if (kind == qorNetInfoParameters && size >= sizeof(qorNetConnectionParametersRef)) {
        // Hands out a pointer into the connection, not a copy: it shows later logins and logouts
        // and must not be used after the connection is deleted.
        qorNetConnectionParametersRef parameters = &connection->parameters;
        std::memcpy(out, &parameters, sizeof parameters);
        return 0;
    }
    return -1;
}

int qorNet_GetConnectionParameters(qorNetConnectionParametersRef parameters, const char* name,
                                   char* buffer, size_t size)
{
    if (!parameters || !name)
        return -1;
    // find rather than [], so that asking for an unknown name does not add an empty entry.
    const auto found = parameters->values.find(name);
    if (found == parameters->values.end())
        return -1;
    return copyText(found->second, buffer, size);
}

// ---- Action requests -------------------------------------------------------------------------

qorNetParametersRef qorNet_CreateActionRequestParameters(void)
{
    return guarded<>(qorNetParametersRef(nullptr), [] { return new qorNetParameters; });
}

int qorNet_AddActionRequestParameter(qorNetParametersRef parameters, const char* name,
                                     const char* value, int type)
{
    if (!parameters || !name || !value)
        return -1;
    // Lengths exclude the NUL, so 511 bytes pass and 512 give -2.
    if (std::strlen(name) >= kTextLimit || std::strlen(value) >= kTextLimit)
        return -2;
    return guarded<>(-1, [&] {
        // Appends even if the name is already in the list.
        parameters->entries.push_back({name, value, type});
        return 0;
    });
}

int qorNet_GetActionRequestParametersByIndex(qorNetParametersRef parameters, int index,
                                             char* name, size_t size, int* type)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. Callers can list
    // the entries by counting up from 0 until -1 comes back.
    if (!parameters || index < 0 || size_t(index) >= parameters->entries.size())
        return -1;
    const qorNetParameters::Entry& entry = parameters->entries[size_t(index)];
    // Written before the name is copied, so the type is delivered even when the call returns -2.
    if (type)
        *type = entry.type;
    return copyText(entry.name, name, size);
}

int qorNet_GetActionRequestParameters(qorNetParametersRef parameters, const char* name,
                                      char* value, size_t size)
{
    if (!parameters || !name)
        return -1;
    for (const qorNetParameters::Entry& entry : parameters->entries)
        if (entry.name == name)
            return copyText(entry.value, value, size);
    return -1;
}

void qorNet_DeleteActionRequestParameters(qorNetParametersRef* parameters)
{
    if (!parameters)
        return;
    delete *parameters;
    *parameters = nullptr;
}

qorNetDataRef qorNet_CreateData(void)
{
    return guarded<>(qorNetDataRef(nullptr), [] { return new qorNetData; });
}

size_t qorNet_GetDataLength(qorNetDataRef data)
{
    return data ? data->bytes.size() : 0;
}

// The pointer belongs to the data object: it is valid until that object is passed to another
// action request or disposed of.
const void* qorNet_GetDataBytes(qorNetDataRef data)
{
    return data ? data->bytes.data() : nullptr;
}

void qorNet_DisposeData(qorNetDataRef* data)
{
    if (!data)
        return;
    delete *data;
    *data = nullptr;
}

// The parameter list serves as both input and output, so a caller repeating a request must fill a
// list again after a success. data may be null when the raw body is not wanted.
int qorNET_ActionRequest(qorNetConnectionRef connection, int kind, const char* name,
                         qorNetParametersRef parameters, qorNetDataRef data,
                         qorNetErrorRef error)
{
    if (!connection || !parameters || kind != 1 || !isPathSegment(name)) {
        fail(error, qornet::kNetOtherError, "Invalid action request");
        return -1;
    }
    return guarded<>(-1, [&] {
        // Copied because it is needed both for this check and for the body below.
        const std::string token = connection->parameters.values["token"];
        if (!connection->connected || token.empty()) {
            fail(error, qornet::kNetOtherError, "Not logged in to the server");
            return -1;
        }
        qornet::HttpRequest request;
        request.method = "POST";
        request.url = connection->parameters.values["url"] + "/ra/" + name;
        for (const qorNetParameters::Entry& entry : parameters->entries)
            request.body += qornet::percentEncode(entry.name) + "="
                            + qornet::percentEncode(entry.value) + "&";
        // The token always comes last, which is why each entry can end in '&'. Entries a=1 and b=2
        // with token T give "a=1&b=2&token=T"; an empty list gives "token=T".
        request.body += "token=" + qornet::percentEncode(token);
        std::string body;
        Poco::JSON::Object::Ptr answer = exchange(request, error, &body);
        // Done before the answer is checked, so an error answer's body can be inspected too. After
        // a failed transfer the body is empty, which also clears bytes from an earlier request.
        if (data)
            data->bytes = body;
        if (!answer)
            return -1;
        // Built apart and moved in at the end, so if a conversion throws, the caller's list still
        // holds the parameters that were sent.
        std::vector<qorNetParameters::Entry> entries;
        std::vector<std::string> names;
        answer->getNames(names);
        for (const std::string& key : names)
            entries.push_back({key, valueText(answer->get(key)), qorNetParameterText});
        parameters->entries = std::move(entries);
        return 0;
    });
}
