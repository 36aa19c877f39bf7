// CStPrefColorSettings.cpp (qorOlderLayer)

#include "CStPrefColorSettings.h"

#include "CDataContainer.h"
#include "UStr255.h"

#include "qorCMM.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// Keeps one process-wide set of colour preferences in file-level variables and moves it to and
// from a tagged container. The static setters and getters work on that state directly, while
// instances count references and the first one resets the state to its defaults. Writing and
// reading a container walk the same item table, so both directions agree on the tags and on the
// text form of a value. The remaining functions turn profile names into identifiers of the colour
// module and ask it for a default intent.
constexpr size_t kNameField = 64;

enum Name { kRGB, kCMYK, kLab, kGray, kProof, kNames };

// Fields that move as blocks stay under gLock; the switches are atomics.
std::mutex gLock;
// Indexed by Name. The fields are empty until InitPrefColorSettings, a setter or a container fills
// them.
char gNames[kNames][kNameField] = {};
// Starts as zeros, unlike the switches and the gamut colour, which start with their default
// values; kDefaultIntents gets here through InitPrefColorSettings.
unsigned char gIntents[4][4] = {};
unsigned char gGamut[4] = {255, 0, 0, 0};
long gRefCount = 0;

std::atomic<bool> gPreserveColorNum{false};
std::atomic<bool> gBlackPtCompensation{true};
std::atomic<int8_t> gProofRenderingIntent{0};
std::atomic<bool> gProofWhitePaper{true};
std::atomic<bool> gProofBlackInk{true};
std::atomic<bool> gGamutMonitorShow{false};
std::atomic<bool> gGamutPrinterShow{false};

constexpr unsigned char kDefaultIntents[4][4] = {
    {3, 3, 2, 3}, {3, 3, 2, 3}, {2, 2, 2, 2}, {3, 3, 2, 3}};

void setName(Name which, const char* name)
{
    std::lock_guard<std::mutex> hold(gLock);
    char* field = gNames[which];
    if (name == nullptr || std::strlen(name) >= kNameField) {
        field[0] = 0;
        return;
    }
    // The length test above leaves room for the closing zero, so strcpy stays inside the 64-byte
    // field.
    std::strcpy(field, name);
}

// Takes no lock itself: getName calls it with gLock held, and ResolveProfileNames passes a string
// of its own caller.
void copyName(const char* name, char* dst, long size)
{
    if (dst == nullptr || size < 1)
        return;
    const size_t length = std::strlen(name);
    // The zero counts too: "Generic sRGB Profile" has 20 characters and needs a size of 21; with
    // 20, dst becomes an empty string and no part of the name is copied.
    if (length + 1 <= static_cast<size_t>(size))
        std::memcpy(dst, name, length + 1);
    else
        dst[0] = 0;
}

void getName(Name which, char* dst, long size)
{
    std::lock_guard<std::mutex> hold(gLock);
    copyName(gNames[which], dst, size);
}

// The mapping goes one way only: two names share "@sRGB", so an identifier does not lead back to a
// single name.
struct StandardName
{
    const char* name;
    const char* identifier;
};

const StandardName kStandardNames[] = {
    {"sRGB IEC61966-2.1", "@sRGB"},           {"ProPhoto RGB", "@ProPhotoRGB"},
    {"Generic Gray Profile", "@GRAY"},        {"Generic Lab Profile", "@CIELAB"},
    {"Generic sRGB Profile", "@sRGB"},        {"Generic CMYK Profile", "@EuroscaleCoated"},
};

// Puts the first character in the top byte, so "rgbP" becomes 0x72676250. The casts to unsigned
// char keep a character above 127 from spreading its sign into the higher bytes.
uint32_t fourCC(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24
           | static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16
           | static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8
           | static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// ---- Container items ---------------------------------------------------------------------

enum class Kind { Name, Switch, Row, ProofIntent, Gamut };

// The meaning of which depends on kind: an index into gNames or kSwitches, or a row of gIntents.
// It plays no part for ProofIntent and Gamut. The id has a fifth byte for the zero of its literal.
struct Item
{
    char id[5];
    const char* name;
    Kind kind;
    int which;          // name, switch or row number
};

// Used as an index into kSwitches, so both must keep the same order.
enum Switch { kPreserve, kBlackPoint, kWhitePaper, kBlackInk, kMonitor, kPrinter };

std::atomic<bool>* const kSwitches[] = {&gPreserveColorNum, &gBlackPtCompensation,
                                        &gProofWhitePaper,  &gProofBlackInk,
                                        &gGamutMonitorShow, &gGamutPrinterShow};

// Reading finds an item by its four-character id; the long name is passed along only when writing.
// Changing an id therefore cuts the link to settings stored under the old one.
const Item kItems[] = {
    {"rgbP", "RGBProfile", Kind::Name, kRGB},
    {"cmyP", "CMYKProfile", Kind::Name, kCMYK},
    {"labP", "LabProfile", Kind::Name, kLab},
    {"gryP", "GrayProfile", Kind::Name, kGray},
    {"pCNm", "PreserveColorNumbers", Kind::Switch, kPreserve},
    {"bPtC", "BlackPtCompensation", Kind::Switch, kBlackPoint},
    {"rgPR", "LabRenderingIntents", Kind::Row, 0},
    {"labR", "RGBMonitorRenderingIntents", Kind::Row, 2},
    {"rgMR", "RGBPrinterRenderingIntents", Kind::Row, 1},
    {"cmyR", "CMYKRenderingIntents", Kind::Row, 3},
    {"prfP", "ProofProfile", Kind::Name, kProof},
    {"prfR", "ProofRenderingIntent", Kind::ProofIntent, 0},
    {"prWP", "ProofWhitePaper", Kind::Switch, kWhitePaper},
    {"prBI", "ProofBlackInk", Kind::Switch, kBlackInk},
    {"gMSw", "GamutMonitorShow", Kind::Switch, kMonitor},
    {"gPSw", "GamutPrinterShow", Kind::Switch, kPrinter},
    {"gClr", "GamutFilterColor", Kind::Gamut, 0},
};

// Hexadecimal digits of bytes, two per byte, no length byte.
void hexBytes(const unsigned char* bytes, int count, char* out)
{
    for (int i = 0; i < count; ++i) {
        unsigned char digits[3];
        // The result is a string with a leading length byte in digits[0], which is why the two
        // digits are taken from positions 1 and 2.
        UStr255::NumToStringHex(bytes[i], 1, digits);
        out[2 * i] = static_cast<char>(digits[1]);
        out[2 * i + 1] = static_cast<char>(digits[2]);
    }
}

unsigned char byteOfHex(const char* pair)
{
    // The parser expects a length byte before the text, here 2 for the one pair of digits; pair
    // itself needs no closing zero.
    const unsigned char text[3] = {2, static_cast<unsigned char>(pair[0]),
                                   static_cast<unsigned char>(pair[1])};
    long value = 0;
    UStr255::StringHexToNum(text, &value);
    return static_cast<unsigned char>(value);
}

// Turns one preference into text and adds it under its tag. The cases fetch their values through
// functions that lock for themselves or through atomics, so this must not be called with gLock
// held: the mutex is not recursive.
void writeItem(CDataContainer* container, const Item& item)
{
    char data[kNameField] = {};
    unsigned int size = 0;
    switch (item.kind) {
    case Kind::Name:
        getName(static_cast<Name>(item.which), data, kNameField);
        // The whole field is stored, not just the name; data starts zeroed, so the bytes after the
        // name are zeros.
        size = kNameField;
        break;
    case Kind::Switch:
        data[0] = kSwitches[item.which]->load() ? 'Y' : 'N';
        // The letter and the zero after it.
        size = 2;
        break;
    case Kind::Row: {
        unsigned char row[4];
        CStPrefColorSettings::GetRenderingIntents(item.which, row);
        hexBytes(row, 4, data);
        // Counts the eight digits without a closing zero: the default row 3, 3, 2, 3 is stored as
        // "03030203".
        size = 8;
        break;
    }
    case Kind::ProofIntent: {
        const unsigned char intent = static_cast<unsigned char>(gProofRenderingIntent.load());
        hexBytes(&intent, 1, data);
        // One byte gives two digits; the other six bytes stored are the zeros data started with.
        size = 8;
        break;
    }
    case Kind::Gamut: {
        unsigned char gamut[4];
        CStPrefColorSettings::GetRGBColorGamut(gamut);
        hexBytes(gamut, 4, data);
        size = 8;
        break;
    }
    }
    container->AddItem(fourCC(item.id), 0, item.name, data, size, nullptr);
}

void readItem(CDataContainer* container, const Item& item)
{
    // One byte more than the room asked for, so that every text read ends in a zero.
    char data[257] = {};
    // A name that fills all 64 bytes is still ended by the zero at data[64]; setName then measures
    // 64 characters and empties the field.
    unsigned int size = item.kind == Kind::Name ? kNameField : 256;
    // An item that cannot be fetched leaves its preference as it is, so a container holding part
    // of the settings changes only that part.
    if (container->GetItemIndexed(fourCC(item.id), 0, 1, data, &size) != 0)
        return;
    switch (item.kind) {
    case Kind::Name:
        setName(static_cast<Name>(item.which), data);
        break;
    case Kind::Switch:
        // Accepts 'y' in either case; any other first character, or an empty text, turns the
        // switch off.
        kSwitches[item.which]->store(std::tolower(static_cast<unsigned char>(data[0])) == 'y');
        break;
    case Kind::Row: {
        // gIntents is written directly here, so this case locks for itself. The name and gamut
        // cases go through setters that take gLock, and a lock around the whole switch would make
        // them block.
        std::lock_guard<std::mutex> hold(gLock);
        for (int i = 0; i < 4; ++i)
            gIntents[item.which][i] = byteOfHex(data + 2 * i);
        break;
    }
    case Kind::ProofIntent:
        // Reverses the cast in writeItem: an intent of -1 is stored as the byte 255 and becomes -1
        // again here.
        gProofRenderingIntent.store(static_cast<int8_t>(byteOfHex(data)));
        break;
    case Kind::Gamut: {
        unsigned char gamut[4];
        for (int i = 0; i < 4; ++i)
            gamut[i] = byteOfHex(data + 2 * i);
        CStPrefColorSettings::SetRGBColorGamut(gamut);
        break;
    }
    }
}

// Translates a standard name first, so "Generic CMYK Profile" opens "@EuroscaleCoated". A null
// name gives a null handle without a call to the module; a handle that is not null must be closed
// by the caller.
qorCMMProfile openProfile(char* name)
{
    const char* identifier = CStPrefColorSettings::PS2CMMProfileNames(name);
    return identifier != nullptr ? qorCMM_LoadProfileFromName(identifier, 0) : nullptr;
}

} // namespace

CStPrefColorSettings::CStPrefColorSettings()
{
    bool first;
    {
        std::lock_guard<std::mutex> hold(gLock);
        first = gRefCount++ == 0;
    }
    // Runs after the lock is released, because setName takes the same non-recursive mutex.
    if (first)
        InitPrefColorSettings();
}

CStPrefColorSettings::~CStPrefColorSettings()
{
    std::lock_guard<std::mutex> hold(gLock);
    // The preferences outlive the last instance and stay readable through the static getters; the
    // next instance finds a count of 0 and resets them.
    --gRefCount;
}

void CStPrefColorSettings::InitPrefColorSettings()
{
    setName(kRGB, "Generic sRGB Profile");
    setName(kCMYK, "Generic CMYK Profile");
    setName(kLab, "Generic Lab Profile");
    setName(kGray, "Generic Gray Profile");
    setName(kProof, "");
    gPreserveColorNum = false;
    gBlackPtCompensation = true;
    gProofWhitePaper = true;
    gProofBlackInk = true;
    gGamutMonitorShow = false;
    gGamutPrinterShow = false;
    // Taken only now because each setName call above locks for itself; at the top of the function
    // it would block the first of them.
    std::lock_guard<std::mutex> hold(gLock);
    std::memcpy(gIntents, kDefaultIntents, sizeof gIntents);
    const unsigned char red[4] = {255, 0, 0, 0};
    std::memcpy(gGamut, red, sizeof gGamut);
}

void CStPrefColorSettings::SetRGBWorkingProfile(char* name) { setName(kRGB, name); }
void CStPrefColorSettings::SetCMYKWorkingProfile(char* name) { setName(kCMYK, name); }
void CStPrefColorSettings::SetLabWorkingProfile(char* name) { setName(kLab, name); }
void CStPrefColorSettings::SetGrayWorkingProfile(char* name) { setName(kGray, name); }
void CStPrefColorSettings::SetSoftproofProfile(char* name) { setName(kProof, name); }
void CStPrefColorSettings::GetRGBWorkingProfile(char* dst, long size)
{
    getName(kRGB, dst, size);
}

void CStPrefColorSettings::GetCMYKWorkingProfile(char* dst, long size)
{
    getName(kCMYK, dst, size);
}

void CStPrefColorSettings::GetLabWorkingProfile(char* dst, long size)
{
    getName(kLab, dst, size);
}

void CStPrefColorSettings::GetGrayWorkingProfile(char* dst, long size)
{
    getName(kGray, dst, size);
}

void CStPrefColorSettings::GetSoftproofProfile(char* dst, long size) { getName(kProof, dst, size); }

void CStPrefColorSettings::SetPreserveColorNumbers(bool value) { gPreserveColorNum = value; }
bool CStPrefColorSettings::GetPreserveColorNumbers() { return gPreserveColorNum; }
void CStPrefColorSettings::SetBlackPtCompensation(bool value) { gBlackPtCompensation = value; }
bool CStPrefColorSettings::GetBlackPtCompensation() { return gBlackPtCompensation; }

void CStPrefColorSettings::SetSoftproofRenderingIntent(long value)
{
    // Narrowed to a signed byte, so only -128 to 127 come back unchanged from the getter.
    gProofRenderingIntent = static_cast<int8_t>(value);
}

long CStPrefColorSettings::GetSoftproofRenderingIntent() { return gProofRenderingIntent; }
void CStPrefColorSettings::SetSoftproofWhitePaper(bool value) { gProofWhitePaper = value; }
bool CStPrefColorSettings::GetSoftproofWhitePaper() { return gProofWhitePaper; }
void CStPrefColorSettings::SetSoftproofBlackInk(bool value) { gProofBlackInk = value; }
bool CStPrefColorSettings::GetSoftproofBlackInk() { return gProofBlackInk; }
void CStPrefColorSettings::SetShowGamutFromMonitorProfile(bool value) { gGamutMonitorShow = value; }
bool CStPrefColorSettings::GetShowGamutFromMonitorProfile() { return gGamutMonitorShow; }
void CStPrefColorSettings::SetShowGamutFromPrinterProfile(bool value) { gGamutPrinterShow = value; }
bool CStPrefColorSettings::GetShowGamutFromPrinterProfile() { return gGamutPrinterShow; }

void CStPrefColorSettings::SetRGBColorGamut(unsigned char* color)
{
    std::lock_guard<std::mutex> hold(gLock);
    // Reads four bytes, not three, so color must point to at least four; the getter likewise
    // writes four.
    std::memcpy(gGamut, color, sizeof gGamut);
}

void CStPrefColorSettings::GetRGBColorGamut(unsigned char* color)
{
    std::lock_guard<std::mutex> hold(gLock);
    std::memcpy(color, gGamut, sizeof gGamut);
}

void CStPrefColorSettings::GetRenderingIntents(int row, unsigned char* out)
{
    std::lock_guard<std::mutex> hold(gLock);
    // The mask keeps any row number inside the table: 4 reads row 0 and -1 reads row 3.
    std::memcpy(out, gIntents[row & 3], 4);
}

// The result is either a constant of the table or name itself, so the caller must not free it and
// must keep name alive while using it.
const char* CStPrefColorSettings::PS2CMMProfileNames(char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const StandardName& s : kStandardNames)
        if (strcasecmp(name, s.name) == 0)
            return s.identifier;
    return name;
}

void CStPrefColorSettings::ResolveProfileNames(char* name, short space, char* dst, int size)
{
    if (name == nullptr || name[0] == 0) {
        switch (space) {
        case 0: GetRGBWorkingProfile(dst, size); break;
        case 2: GetCMYKWorkingProfile(dst, size); break;
        case 3: GetLabWorkingProfile(dst, size); break;
        case 4: GetGrayWorkingProfile(dst, size); break;
        default: break;
        }
        return;
    }
    // A given name is copied without being looked up. If it does not fit, dst becomes empty; the
    // working profile does not step in.
    copyName(name, dst, size);
}

long CStPrefColorSettings::GetRenderingIntentForConversion(char* srcProfile, short,
                                                           char* dstProfile, short)
{
    qorCMMProfile source = openProfile(srcProfile);
    qorCMMProfile destination = openProfile(dstProfile);
    int intent = -1;
    int32_t record[3] = {0, 0, 0};
    long result = 2;
    // Intents 0 to 3 pass through and 4 becomes 3. A failed call or a value outside 0 to 4, such
    // as the initial -1, leaves the result at 2. The call fills record, but its content is not
    // used.
    if (qorCMM_DefaultColorSettings(source, destination, &intent, record) == 0
        && intent >= 0 && intent <= 4)
        result = intent == 4 ? 3 : intent;
    // Both handles were opened here and are closed on the single way out; one that failed to open
    // is null and is skipped.
    if (source != nullptr)
        qorCMM_CloseProfile(&source);
    if (destination != nullptr)
        qorCMM_CloseProfile(&destination);
    return result;
}

void CStPrefColorSettings::GetSettingsAsContainer(CDataContainer* container)
{
    for (const Item& item : kItems)
        writeItem(container, item);
}

void CStPrefColorSettings::SetSettingsFromContainer(CDataContainer* container)
{
    // Items are applied one at a time, each under its own lock or atomic store, so another thread
    // can read a mix of old and new settings while this runs.
    for (const Item& item : kItems)
        readItem(container, item);
}
