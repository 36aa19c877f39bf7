// vantelCMM.cpp (vantelCMM)

#include "vantelCMM.h"

#include "CVntBlowfish.h"
#include "CVntClrContainer.h"
#include "CVntClrSpace.h"
#include "CStringToRamp.h"
#include "CVntTransList.h"
#include "CVntWorkflowXML.h"
#include "VntNumbers.h"
#include "VntValueTables.h"
#include "XML.h"

#include <Poco/MacRomanEncoding.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Result is deduced from the failure value unless the caller names it, as the void* callers must,
// because a bare nullptr would deduce its own type instead of a pointer.
template <class Result, class Body>
Result guarded(Result failure, Body body)   // no exception crosses the boundary
{
    try {
        return body();
    }
    catch (...) {
        return failure;
    }
}

// ---- the workflow key ----

const char kBuiltInKey[] = "Vantel workflow key / qorSuite 2";
// The array counts the terminating zero, hence 33. The copies below take the first 32 bytes and
// leave the zero out.
static_assert(sizeof kBuiltInKey == 33, "the built-in key is 32 bytes");

// Guards g_workflowKey, which vntSetWorkflowKey may replace while another thread is creating a
// transform.
std::mutex g_keyMutex;
std::array<unsigned char, 32> g_workflowKey = [] {
    std::array<unsigned char, 32> key;
    memcpy(key.data(), kBuiltInKey, 32);
    return key;
}();

// Returns a copy, so the lock is held just for the copying and the slow deciphering runs on a key
// that cannot change halfway.
std::array<unsigned char, 32> _workflowKey()
{
    std::lock_guard<std::mutex> lock(g_keyMutex);
    return g_workflowKey;
}

// ---- reading and composing texts ----

const size_t kMaxPath = 4096;
const size_t kMaxVariable = 255;
const size_t kMaxReference = 127;

// A path text marked with the UTF-8 byte-order mark is UTF-8; an unmarked one is Mac OS Roman.
std::string _pathOf(const std::string& text)
{
    // A text shorter than three bytes compares unequal here, so it takes the Mac OS Roman branch.
    // ASCII characters are the same in both encodings and pass through the conversion unchanged.
    static const char kMark[] = "\xEF\xBB\xBF";
    if (text.compare(0, 3, kMark) == 0)
        return text.substr(3);
    Poco::MacRomanEncoding roman;
    Poco::UTF8Encoding utf8;
    Poco::TextConverter converter(roman, utf8);
    std::string path;
    converter.convert(text, path);
    return path;
}

// The contents of a regular file named by the text; false when the text names none.
bool _readFile(const std::string& text, std::string& contents)
{
    // The limit also keeps long XML texts, which callers pass through here too, from being tried
    // as file names.
    if (text.empty() || text.size() >= kMaxPath)
        return false;
    const int fd = open(_pathOf(text).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Opening a directory read-only succeeds, so the type has to be tested. Asking the open
    // descriptor rather than the path makes the answer apply to the very file that is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    contents.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, size_t(n));
    close(fd);
    // The loop ends with n at 0 at the end of the file and at -1 on a read error. In the second
    // case contents holds a partial text, and the false result tells the caller to ignore it.
    return n == 0;
}

std::string _upToZero(const std::string& bytes)
{
    // Without a zero byte find returns npos, and the minimum turns that into the full length.
    return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

bool _parses(const std::string& text)
{
    XML xml(text.data(), text.size());
    return xml.IntegrityTest() && xml.ParseStatus() == XML_PARSE_OK;
}

// A text or the file it names, deciphered when it is not XML but its deciphering is.
std::string _xmlToMem(const char* text, size_t length)
{
    std::string bytes(text, length);
    std::string contents;
    if (_readFile(_upToZero(bytes), contents))
        bytes = contents;
    const std::string plain = _upToZero(bytes);
    // Text that already parses is never deciphered. The size limit keeps both the int conversion
    // and the padded length plus one within an int.
    if (_parses(plain) || bytes.empty() || bytes.size() > size_t(INT_MAX) - 16)
        return plain;
    const std::array<unsigned char, 32> key = _workflowKey();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int size = 0;
    // The first call passes no buffer and just asks for the size; the second one fills a buffer of
    // that size.
    if (vntDecodeXMLData(key.data(), 32, data, int(bytes.size()), nullptr, &size) != 0 ||
        size <= 0)
        return plain;
    std::vector<unsigned char> deciphered(size_t(size), 0);
    if (vntDecodeXMLData(key.data(), 32, data, int(bytes.size()), deciphered.data(), &size) != 0)
        return plain;
    // Building the string from a char pointer stops at the first zero, which drops zero padding at
    // the end of the plain text. The decoder leaves a zero in the last byte, so the scan stays
    // inside the buffer. If the result does not parse, the undeciphered text is returned and the
    // caller's own parse reports the error.
    const std::string candidate(reinterpret_cast<const char*>(deciphered.data()));
    return _parses(candidate) ? candidate : plain;
}

// Replaces each $(name) in the raw workflow text, before that text is parsed. Variables apply in
// document order, so a value may hold a reference to a later variable: A = "$(B)" followed by B =
// "x" turns $(A) into x, while the reverse order leaves $(B) standing. A variables text that does
// not parse changes nothing.
void _substitute(std::string& workflow, const std::string& variables)
{
    XML xml(variables.data(), variables.size());
    if (!xml.IntegrityTest() || xml.ParseStatus() != XML_PARSE_OK)
        return;
    xml.Compact();
    const auto root = xml.GetRootElement();
    if (!root)
        return;
    for (const XMLElement& child : root->GetChildren()) {
        const auto name = child.FindVariableZ("name");
        const auto value = child.FindVariableZ("value");
        if (!name || !value || name->GetValue().size() > kMaxVariable ||
            value->GetValue().size() > kMaxVariable)
            continue;
        const std::string reference = "$(" + name->GetValue() + ")";
        // The signs $( and ) take three characters, so the longest name that gets through has 124.
        if (reference.size() > kMaxReference)
            continue;
        // The search resumes behind the inserted value. A variable whose value contains its own
        // reference, such as A = "$(A)1", is therefore replaced once per occurrence instead of
        // forever.
        for (size_t at = workflow.find(reference); at != std::string::npos;
             at = workflow.find(reference, at + value->GetValue().size()))
            workflow.replace(at, reference.size(), value->GetValue());
    }
}

// Both texts go through _xmlToMem, so the variables may also be a file or enciphered. A null
// workflow gives an empty string, and null variables leave the workflow as it is.
std::string _composeXMLs(const char* workflow, size_t workflowLength, const char* variables,
                         size_t variablesLength)
{
    if (!workflow)
        return std::string();
    std::string composed = _xmlToMem(workflow, workflowLength);
    if (variables)
        _substitute(composed, _xmlToMem(variables, variablesLength));
    return composed;
}

// ---- the transform ----

const int kCacheEntries = 16384;

using VNT_CACHE_ITEM = std::array<int, kVntPixelChannels>;

struct ST_TRANSFORM;
using InputPreparation = void (*)(ST_TRANSFORM&, int width, int rows);

// State of one handle. Members are destroyed in reverse order, so the blocks go before the colour
// spaces they were built from. The cache is changed by every conversion, which is why two threads
// must not share a transform.
struct ST_TRANSFORM
{
    std::unique_ptr<CVntTransList> root;
    std::unique_ptr<CVntClrSpace> sourceSpace;
    std::unique_ptr<CVntClrSpace> destinationSpace;
    std::unique_ptr<CVntClrContainer> sourceBlock;
    std::unique_ptr<CVntClrContainer> destinationBlock;
    // The pixel loop with the input preparation of the source (RGB or CMYK).
    InputPreparation convertRows = nullptr;
    // For each output channel, the index into the cache entry where its value lies. A negative id
    // makes the pixel loop write 0 for that channel.
    int outputIds[kVntPixelChannels] = {};
    int outputCount = 0;
    // Lives as long as the transform, so colours met in one call can be reused in the next.
    std::vector<VNT_CACHE_ITEM> cache;
};

// Fills ids 22 to 26 from the RGB values in 15 to 17, so those three must be set first.
void _derive(int* entry)
{
    vntRGBtoHSBSL(entry[15], entry[16], entry[17], &entry[22], &entry[23], &entry[24],
                  &entry[25], &entry[26]);
}

// A miss starts the entry's ink (and Lab) channels from 0, so that a colour converts to the
// same inks whatever colour held the entry before; ids 15 to 26 are the key and derived ones.
void _clearInks(int* entry)
{
    std::fill(entry, entry + 15, 0);
    std::fill(entry + 27, entry + kVntPixelChannels, 0);
}

int _clamp(int v) { return v < 0 ? 0 : (v > kVntMaxValue ? kVntMaxValue : v); }

// Stored channel values to internal ones and back, one type per format.
int _read(const uint8_t* p) { return g_byte2int[*p]; }
// Drops the low three bits, so 65535 becomes 8191. The copy through memcpy allows rows that do not
// start on a two-byte boundary.
int _read(const uint16_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v >> 3;
}
int _read(const int32_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _clamp(v);
}
// Dropping five bits rounds down: 31 gives 0, 32 gives 1 and 8191 gives 255.
void _write(int v, uint8_t* p) { *p = uint8_t(_clamp(v) >> 5); }
void _write(int v, uint16_t* p)
{
    // Clamping comes first because the value is used as a table index.
    const uint16_t w = g_int2word[_clamp(v)];
    memcpy(p, &w, 2);
}
void _write(int v, int32_t* p)
{
    const int32_t w = _clamp(v);
    memcpy(p, &w, 4);
}

// RGB: the entry is cache[(r + g) XOR b], keyed by ids 15 to 17.
template <class In>
int* _prepareRGB(ST_TRANSFORM& t, const In* pixel)
{
    const int r = _read(pixel), g = _read(pixel + 1), b = _read(pixel + 2);
    // With 16-bit input each channel is at most 8191, so r + g is at most 16382 and the XOR with b
    // stays below the 16384 cache entries. Different colours can share an entry, so the full key
    // is compared before it is used, and a miss overwrites the older colour.
    int* entry = t.cache[size_t((r + g) ^ b)].data();
    if (entry[15] == r && entry[16] == g && entry[17] == b)
        return entry;
    entry[15] = r;
    entry[16] = g;
    entry[17] = b;
    _clearInks(entry);
    _derive(entry);
    t.root->doProcessPixel(entry);
    return entry;
}

// CMYK: the entry is cache[(c XOR m) OR (y + k)], keyed by ids 18 to 21; the derived channels
// come from the RGB estimate without black.
template <class In>
int* _prepareCMYK(ST_TRANSFORM& t, const In* pixel)
{
    const int c = _read(pixel), m = _read(pixel + 1), y = _read(pixel + 2), k = _read(pixel + 3);
    // The same bound holds here: c XOR m stays within 13 bits for 16-bit input and y + k is at
    // most 16382, so their OR is below 16384.
    int* entry = t.cache[size_t((c ^ m) | (y + k))].data();
    if (entry[18] == c && entry[19] == m && entry[20] == y && entry[21] == k)
        return entry;
    entry[18] = c;
    entry[19] = m;
    entry[20] = y;
    entry[21] = k;
    // These must be set before _derive, which reads them. Black is left out of the estimate, but
    // it is still part of the key and available to the transform list as id 21.
    entry[15] = kVntMaxValue - c;
    entry[16] = kVntMaxValue - m;
    entry[17] = kVntMaxValue - y;
    _clearInks(entry);
    _derive(entry);
    t.root->doProcessPixel(entry);
    return entry;
}

// The pixel loop of one pair of formats; rows from the last to the first.
template <class In, class Out, bool cmyk>
void _convertRows(ST_TRANSFORM& t, int width, int rows)
{
    const int inChannels = cmyk ? 4 : 3;
    const int* ids = t.outputIds;
    const int count = t.outputCount;
    for (int row = rows - 1; row >= 0; --row) {
        // The row start is fetched anew for each row, so alignment bytes at the row ends are
        // skipped rather than counted as pixels.
        const In* in = reinterpret_cast<const In*>(t.sourceBlock->GetFirstPosition(row));
        Out* out = reinterpret_cast<Out*>(t.destinationBlock->GetFirstPosition(row));
        for (int x = 0; x < width; ++x, in += inChannels, out += count) {
            const int* entry = cmyk ? _prepareCMYK(t, in) : _prepareRGB(t, in);
            for (int i = 0; i < count; ++i)
                _write(ids[i] >= 0 ? entry[ids[i]] : 0, out + i);
        }
    }
}

// Second half of the format choice: _convert fixes the input type and this fixes the output type.
// With the two source kinds that makes 18 separate pixel loops, chosen once per call so that no
// format test runs per pixel. Formats other than 16 and 32 are handled as 8-bit.
template <class In, bool cmyk>
void _convertFrom(ST_TRANSFORM& t, int width, int rows)
{
    switch (t.destinationSpace->GetFormat()) {
    case vntFmt16: return _convertRows<In, uint16_t, cmyk>(t, width, rows);
    case vntFmt32: return _convertRows<In, int32_t, cmyk>(t, width, rows);
    default: return _convertRows<In, uint8_t, cmyk>(t, width, rows);
    }
}

template <bool cmyk>
void _convert(ST_TRANSFORM& t, int width, int rows)
{
    switch (t.sourceSpace->GetFormat()) {
    case vntFmt16: return _convertFrom<uint16_t, cmyk>(t, width, rows);
    case vntFmt32: return _convertFrom<int32_t, cmyk>(t, width, rows);
    default: return _convertFrom<uint8_t, cmyk>(t, width, rows);
    }
}

// Flushed at once, so the reason is visible even when standard output is buffered.
void _refuse(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

void* _create(const char* workflow, size_t workflowLength, const char* variables,
              size_t variablesLength)
{
    if (!workflow) {
        _refuse("if (xmlDefinition == NULL)");
        return nullptr;
    }
    const std::string composed =
        _composeXMLs(workflow, workflowLength, variables, variablesLength);
    XML xml(composed.data(), composed.size());
    if (!xml.IntegrityTest() || xml.ParseStatus() != XML_PARSE_OK) {
        // The composed text may be a deciphered workflow: only its status is shown.
        printf("if (!theXML.IntegrityTest() || theXML.ParseStatus() != XML_PARSE_OK)\n"
               "Status=%i\n",
               xml.ParseStatus());
        fflush(stdout);
        return nullptr;
    }
    xml.Compact();
    const auto root = xml.GetRootElement();
    if (strcasecmp(root->GetElementName().c_str(), "VantelWorkflow") != 0) {
        _refuse("if (strcasecmp(sName, \"VantelWorkflow\") != 0)");
        return nullptr;
    }
    const auto version = root->FindVariableZ("xmlVersion");
    // A workflow without the attribute is built as version 1.
    const double xmlVersion = version ? version->GetValueDouble() : 1;
    const struct
    {
        const char* attribute;
        const char* message;
    } kRequired[] = {
        {"srcColorspace", "if (pInSpace == NULL)"},
        {"dstColorspace", "if (pDstSpace == NULL)"},
        {"srcBpc", "if (pSrcBpc == NULL)"},
        {"dstBpc", "if (pDstBpc == NULL)"},
    };
    // Filled in the order of kRequired: source space, destination space, source depth, destination
    // depth. The indices used below depend on that order.
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
        const auto attribute = root->FindVariableZ(kRequired[i].attribute);
        if (!attribute) {
            _refuse(kRequired[i].message);
            return nullptr;
        }
        values[i] = attribute->GetValue();
    }
    auto t = std::make_unique<ST_TRANSFORM>();
    t->sourceSpace.reset(CVntClrSpace::parseClrSpace(values[0].c_str(), values[2].c_str()));
    t->destinationSpace.reset(CVntClrSpace::parseClrSpace(values[1].c_str(), values[3].c_str()));
    if (!t->sourceSpace->IsValid() || !t->destinationSpace->IsValid()) {
        _refuse("if (!pCsIn->IsValid() || !pCsOut->IsValid())");
        return nullptr;
    }
    // A valid colour space is not enough for the source, since a pixel preparation exists just for
    // these two names. The comparison ignores case.
    if (strcasecmp(values[0].c_str(), "rgb") == 0)
        t->convertRows = _convert<false>;
    else if (strcasecmp(values[0].c_str(), "cmyk") == 0)
        t->convertRows = _convert<true>;
    else {
        _refuse("srcColorspace is neither \"rgb\" nor \"cmyk\"");
        return nullptr;
    }
    t->root = CVntWorkflowXML(xmlVersion).buildRoot(*root);
    // The blocks start without data; vntConvertColors attaches the caller's buffers on each call.
    t->sourceBlock = std::make_unique<CVntClrContainer>(*t->sourceSpace, nullptr, 0, 0, 0);
    t->destinationBlock =
        std::make_unique<CVntClrContainer>(*t->destinationSpace, nullptr, 0, 0, 0);
    // The key ids start at -1, which no clamped or shifted input value equals, so the first lookup
    // of an entry misses. Starting at 0 would make an all-zero colour match an entry whose inks
    // were never computed.
    VNT_CACHE_ITEM empty{};
    for (int id = 15; id <= 21; ++id)
        empty[id] = -1;
    t->cache.assign(kCacheEntries, empty);
    t->outputCount = t->destinationSpace->GetNChannels();
    for (int i = 0; i < t->outputCount; ++i)
        t->outputIds[i] = t->destinationSpace->GetId(i);
    // Ownership passes to the caller, who gives it back through vntCloseTransform. On the earlier
    // returns, or on an exception, the unique_ptr frees the unfinished transform.
    return t.release();
}

} // namespace

void* vntCreateTransformEx(const char* workflow, int workflowLength, const char* variables,
                           int variablesLength)
{
    return guarded<void*>(nullptr, [&] {
        // A negative length counts as an empty text.
        return _create(workflow, workflow ? size_t(std::max(workflowLength, 0)) : 0, variables,
                       variables ? size_t(std::max(variablesLength, 0)) : 0);
    });
}

void* vntCreateTransform(const char* workflow, const char* variables)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        // Null is passed on so that _create prints the reason.
        if (!workflow)
            return vntCreateTransformEx(nullptr, 0, nullptr, 0);
        // The variables are already substituted here, so the second call gets none.
        const std::string composed = _composeXMLs(workflow, strlen(workflow), variables,
                                                  variables ? strlen(variables) : 0);
        return vntCreateTransformEx(composed.c_str(), int(composed.size()), nullptr, 0);
    });
}

int vntConvertColors(void* handle, const void* input, void* output, int pixelsPerRow, int rows,
                     int inputAlignment, int outputAlignment)
{
    ST_TRANSFORM* t = static_cast<ST_TRANSFORM*>(handle);
    if (!t || !t->root)
        return -1;
    // Nothing to convert counts as success, unlike a missing transform.
    if (!input || !output || pixelsPerRow <= 0 || rows <= 0)
        return 0;
    return guarded(-1, [&] {
        // SetData takes a writable pointer for both blocks, hence the cast; the pixel loop itself
        // only reads from the source block.
        t->sourceBlock->SetData(const_cast<void*>(input), pixelsPerRow, rows, inputAlignment);
        t->destinationBlock->SetData(output, pixelsPerRow, rows, outputAlignment);
        t->convertRows(*t, pixelsPerRow, rows);
        return 0;
    });
}

void vntCloseTransform(void** handle)
{
    if (!handle || !*handle)
        return;
    // The cast back to the real type is needed for the destructor to run and free the members.
    delete static_cast<ST_TRANSFORM*>(*handle);
    *handle = nullptr;
}

int vntGetInChannels(void* handle)
{
    // _create returns no handle without both colour spaces, so testing for null is enough in these
    // four queries.
    return handle ? static_cast<ST_TRANSFORM*>(handle)->sourceSpace->GetNChannels() : -1;
}

int vntGetInBPC(void* handle)
{
    return handle ? static_cast<ST_TRANSFORM*>(handle)->sourceSpace->GetNChannelBits() : -1;
}

int vntGetOutChannels(void* handle)
{
    return handle ? static_cast<ST_TRANSFORM*>(handle)->destinationSpace->GetNChannels() : -1;
}

int vntGetOutBPC(void* handle)
{
    return handle ? static_cast<ST_TRANSFORM*>(handle)->destinationSpace->GetNChannelBits() : -1;
}

int vntDecodeXMLData(const unsigned char* key, int keyLength, const unsigned char* data,
                     int length, unsigned char* buffer, int* size)
{
    return guarded(-1, [&] {
        const CVntBlowfish cipher(key, keyLength);
        // Blowfish works on blocks of 8 bytes, so the length is rounded up: 13 gives 16 and a size
        // of 17, while 16 stays 16 and also gives 17. A length of 0 gives a size of 1 and leaves
        // the buffer untouched.
        const size_t padded = (size_t(std::max(length, 0)) + 7) / 8 * 8;
        if (size)
            *size = int(padded + 1);
        if (buffer && padded > 0 && data) {
            // Clearing first pads the last block with zeros and sets the extra byte behind it.
            // Deciphering then runs in place over the padded length, so that extra byte stays
            // zero.
            memset(buffer, 0, padded + 1);
            memcpy(buffer, data, size_t(length));
            cipher.DecipherECB(buffer, padded);
        }
        return 0;
    });
}

// The key is read while a text is being loaded, so a change affects transforms created later and
// not existing ones. With a null key the length is ignored, and a wrong length leaves the current
// key in force.
int vntSetWorkflowKey(const unsigned char* key, int length)
{
    std::lock_guard<std::mutex> lock(g_keyMutex);
    if (!key) {
        memcpy(g_workflowKey.data(), kBuiltInKey, 32);
        return 0;
    }
    if (length != 32)
        return -1;
    memcpy(g_workflowKey.data(), key, 32);
    return 0;
}
