// WColorations.cpp (qorOlderLayer)

#include "WColorations.h"

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDummyBuffer.h"
#include "CNewDataController.h"
#include "CStConvertColor.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "NXML.h"
#include "TProfileDesc.h"
#include "UColorGradient.h"
#include "UXclColoration.h"
#include "UXcmColoration.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace
{

// Loads colorations from XCL or XCM data into one set, then settles each one's profile and lets a
// host callback replace the colours at its gradient stops. Load picks the reader by file extension
// and LoadFromStream by whether the text parses as XML; after a successful read both call
// UpdateColorationData. That runs one ColorationUpdate over the set, which fixes a coloration's
// space, profile and path first and then converts the host's answers into them. The item step
// handles only spaces 0 (RGB), 2 (CMYK) and 3 (Lab).
const unsigned char kNameField[] = "\x04Name";
const unsigned char kTextField = 19;

// Callback colour types of the plain 8-bit encoding of coloration spaces 0, 2 and 3.
int plainType(int space)
{
    switch (space) {
    case 0: return qorCMM_RGB8;
    case 2: return qorCMM_CMYK8;
    case 3: return qorCMM_Lab8;
    default: return -1;
    }
}

// The coloration space of a plain type after re-encoding, or -1 for an unknown type.
int spaceOfType(int type)
{
    // Three encodings fold into one space, so going back through plainType yields the 8-bit form:
    // CMYK16 gives 2, and 2 gives CMYK8.
    switch (type) {
    case qorCMM_RGB32: case qorCMM_RGB8: case qorCMM_RGB16: return 0;
    case qorCMM_CMYK32: case qorCMM_CMYK8: case qorCMM_CMYK16: return 2;
    case qorCMM_Lab32: case qorCMM_Lab8: case qorCMM_Lab16: return 3;
    default: return -1;
    }
}

bool knownSpace(int space)
{
    return space == 0 || space == 2 || space == 3;
}

void copyText(char* dst, size_t size, const char* src)
{
    // strncpy adds no terminator when the source fills the space, hence the explicit zero. A null
    // source gives an empty string; size must be at least 1.
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = 0;
}

// The extension of the file name, upper-cased ("" without one).
std::string upperExtension(const std::string& file)
{
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension, while
    // "/a.b/file.xcl" gives "XCL".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = file.substr(dot + 1);
    // The unsigned char parameter matters, because toupper is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return ext;
}

// Finds the profile of a path (listed by full path), else of a name, else reads the file and
// adds it to the list.
bool resolveProfile(const char* path, const char* name, TProfileDesc* out)
{
    if (*path && CStProfileList::GetProfileItemByFullPath(path, out, "", true, -1))
        return true;
    if (*name && CStProfileList::GetProfileItemByName(name, out, true, -1))
        return true;
    if (*path && CStProfileList::GetProfileFromFile(path, out)) {
        CStProfileList::AddProfileDescriptor(*out, false);
        return true;
    }
    return false;
}

// State for one pass over a set. The working-profile names and the transform are shared by all
// colorations, while the space, profile and path are set anew by Run and _profileStep and then
// read by _itemStep and _tone. The destructor closes the transform that the constructor opened.
class ColorationUpdate
{
public:
    ColorationUpdate(WColorations::Callback callback, void* user)
        : mCallback(callback), mUser(user)
    {
        CStPrefColorSettings::GetRGBWorkingProfile(mWorking[0], 64);
        CStPrefColorSettings::GetCMYKWorkingProfile(mWorking[1], 64);
        CStPrefColorSettings::GetLabWorkingProfile(mWorking[2], 64);
        mTransform = qorCMM_CreateDirectColorTrans(nullptr);
    }
    ~ColorationUpdate() { qorCMM_CloseTransform(&mTransform, nullptr); }

    void Run(CColoration* coloration);

private:
    const char* _working(int space) const
    {
        // Anything but 0 and 2 falls through to Lab, so the caller checks knownSpace first.
        return space == 0 ? mWorking[0] : space == 2 ? mWorking[1] : mWorking[2];
    }
    void _profileStep(CColoration* coloration, CColorationEXT* ext);
    void _itemStep(CColorationItem* item);
    bool _tone(uint8_t* colour, int tone, const char* libraryName, CColorationItem* item);

    WColorations::Callback mCallback;
    void* mUser;
    char mWorking[3][64] = {};
    qorCMMTransform mTransform = nullptr;

    // Per coloration: every one starts afresh.
    int mExtSpace = 0;
    char mProfile[64] = {};
    char mPath[256] = {};
};

void ColorationUpdate::Run(CColoration* coloration)
{
    CColorationEXT* ext = coloration->GetDataEXT();
    if (!ext)
        return;
    // The buffers are reused, so without this reset a coloration could inherit the profile or path
    // of the one before it.
    mProfile[0] = 0;
    mPath[0] = 0;
    _profileStep(coloration, ext);
    // The profile step above runs even without a callback; only the stop colours need a host to
    // answer.
    if (!mCallback || !knownSpace(mExtSpace))
        return;
    for (int i = 0; i < coloration->CountItems(); ++i)
        if (CColorationItem* item = coloration->ItemAt(i))
            _itemStep(item);
}

void ColorationUpdate::_profileStep(CColoration* coloration, CColorationEXT* ext)
{
    mExtSpace = ext->GetColorSpace();
    const char* own = ext->GetProfileNameAddress();
    if (own && *own) {
        copyText(mProfile, sizeof(mProfile), own);
    } else if (knownSpace(mExtSpace)) {
        copyText(mProfile, sizeof(mProfile), _working(mExtSpace));
        // The borrowed working profile is written into the extension data as well, so the
        // coloration itself now names the profile used here.
        ext->SetColorSpace(short(mExtSpace), mProfile, 0, -1, -1);
    }
    TProfileDesc desc;
    if (*mProfile && CStProfileList::GetProfileItemByName(mProfile, &desc, true, -1))
        copyText(mPath, sizeof(mPath), desc.path);

    if (mCallback) {
        int type = plainType(coloration->GetColorSpace());
        if (type < 0)
            return;
        // The host gets a copy of the path, so a refusal leaves mPath as it was.
        char path[256];
        copyText(path, sizeof(path), mPath);
        unsigned long value = 0;
        // A null colour and null name mark this as the question about the whole profile; the stop
        // calls pass both. A nonzero answer ends the step with the profile gathered so far.
        if (mCallback(nullptr, 0, &type, path, sizeof(path), nullptr, 0, &value, mUser) != 0)
            return;
        path[sizeof(path) - 1] = 0;
        copyText(mPath, sizeof(mPath), path);
    }
    TProfileDesc profile;
    // Reached without a callback too, and then it resolves the coloration's own or working
    // profile. If nothing is found, or the profile has an unhandled space, no conversion takes
    // place.
    if (!resolveProfile(mPath, mProfile, &profile) || !knownSpace(profile.colorSpace))
        return;
    profile.name[sizeof(profile.name) - 1] = 0;
    if (profile.colorSpace != mExtSpace || std::strcmp(profile.name, mProfile) != 0) {
        coloration->ConvertColorSpace(profile.colorSpace, profile.name, 0, -1, -1);
        // Read back instead of assumed, so the item step works in the space the extension data
        // really holds after the conversion.
        mExtSpace = ext->GetColorSpace();
    }
    // The resolved name and path replace the earlier ones, because _tone compares answered
    // profiles with mProfile by exact name.
    copyText(mProfile, sizeof(mProfile), profile.name);
    copyText(mPath, sizeof(mPath), profile.path);
}

void ColorationUpdate::_itemStep(CColorationItem* item)
{
    const qorTypes::TGradient* own = item->GetChannelGradient();
    if (!own)
        return;
    // Edits go to a copy, and the item is written only if at least one stop was replaced.
    qorTypes::TGradient gradient = *own;
    const uint8_t* table = mExtSpace == 0 ? item->GetColorColorationRGB(mProfile, 0, -1, -1)
        : mExtSpace == 2 ? item->GetColorColorationCMYK(mProfile, 0, -1, -1)
        : item->GetColorColorationLab(mProfile, 0, -1, -1);
    // These colours are already expressed in the current space and profile. Without a table the
    // gradient's own colours are kept.
    if (table)
        std::memcpy(gradient.colors, table, sizeof(gradient.colors));

    char libraryName[256] = {};
    unsigned int length = 0;
    unsigned char fieldType = 0;
    const char* field = item->GetColorLibFieldDataAddr(const_cast<unsigned char*>(kNameField),
                                                       &length, &fieldType);
    if (field && length > 0) {
        // The field is a length byte followed by text. The count is held to the bytes really
        // present and to the buffer: a 6-byte field claiming 9 characters yields 5. The zeroed
        // buffer supplies the terminator.
        const size_t n = std::min<size_t>(uint8_t(field[0]), std::min<size_t>(length - 1, 255));
        std::memcpy(libraryName, field + 1, n);
    }

    int replaced = 0;
    // A mark of 255 denotes a stop; other entries are not offered to the host.
    for (int t = 0; t < 255; ++t)
        if (gradient.marks[t] == 255 && _tone(gradient.colors[t], t, libraryName, item))
            ++replaced;
    if (replaced == 0)
        return;
    // Has to come before the gradient is stored, since the table is updated in place from the new
    // stops.
    UColorGradient::UpdateGradient(gradient.colors, gradient.marks, 256, int16_t(mExtSpace));
    item->SetChannelGradient(&gradient, short(mExtSpace), mProfile, 0);
}

// Offers one stop to the host and brings its answer into the coloration's space and profile;
// true when the stop colour was replaced.
bool ColorationUpdate::_tone(uint8_t* colour, int tone, const char* libraryName,
                             CColorationItem* item)
{
    // Room for the widest answer (four floats); the first four bytes are the 8-bit colour.
    alignas(float) uint8_t scratch[16] = {};
    // All work happens in scratch, so each early return leaves the caller's stop colour unchanged.
    std::memcpy(scratch, colour, 4);
    int type = plainType(mExtSpace);
    char path[256];
    char name[256];
    copyText(path, sizeof(path), mPath);
    copyText(name, sizeof(name), libraryName);
    // The type goes in as the 8-bit form of the current space and may come back as another depth
    // or space; the path and name buffers may be rewritten likewise.
    if (mCallback(scratch, tone, &type, path, sizeof(path), name, sizeof(name), nullptr, mUser)
        != 0)
        return false;
    path[sizeof(path) - 1] = 0;
    name[sizeof(name) - 1] = 0;

    TProfileDesc answered;
    const char* profile = mProfile;
    // An answered path must already be in the profile list; unlike resolveProfile, this does not
    // read the file. An empty path means the coloration's own profile.
    if (*path) {
        if (!CStProfileList::GetProfileItemByFullPath(path, &answered, "", true, -1))
            return false;
        answered.name[sizeof(answered.name) - 1] = 0;
        profile = answered.name;
    }
    // Text fields hold a length byte and the characters.
    char pascal[256];
    // The cap of 255 lets the length fit its byte. "Gold" is stored as the byte 4 and four
    // characters, 5 bytes in all.
    const size_t length = std::min<size_t>(std::strlen(name), 255);
    pascal[0] = char(length);
    std::memcpy(pascal + 1, name, length);
    item->SetColorLibFieldData(pascal, long(length + 1), const_cast<unsigned char*>(kNameField),
                               kTextField);

    const int space = spaceOfType(type);
    if (space < 0)
        return false;
    const int plain = plainType(space);
    // Depth is reduced first, in place and for one colour, because the conversion below takes its
    // input in the plain encoding. An RGB16 answer becomes RGB8 here.
    if (type != plain
        && qorCMM_ConvertColors(mTransform, scratch, qorCMM_typeFormatColor(type), scratch,
                                qorCMM_typeFormatColor(plain), 1, nullptr) != 0)
        return false;
    // Needed only when space or profile differs; a matching answer is copied without passing
    // through a conversion.
    if (space != mExtSpace || std::strcmp(profile, mProfile) != 0) {
        if (!CStConvertColor::ConvertColor(scratch, short(space), short(mExtSpace),
                                           const_cast<char*>(profile), mProfile, -1, -1, nullptr,
                                           -1, -1, false, -1, nullptr))
            return false;
    }
    std::memcpy(colour, scratch, 4);
    return true;
}

} // namespace

WColorations::WColorations()
{
    InitColorations();
}

WColorations::~WColorations()
{
    DisposeColorations();
}

int WColorations::Load(char* file, char* relativeFolder, int, int flags, Callback callback,
                       void* user, Resolver resolver, void* resolverUser)
{
    const std::string path = file ? file : "";
    // Loading the held path again, ignoring case, succeeds at once: the file is not reread and the
    // callback is not asked again.
    if (!mLoadedPath.empty() && strcasecmp(path.c_str(), mLoadedPath.c_str()) == 0)
        return 0;
    mSet->DisposeAllItems();
    const std::string ext = upperExtension(path);
    // Stays -43 when neither extension matches. The set has already been emptied by then, so a
    // failed load does not bring the former colorations back.
    int result = -43;
    if (ext == "XCL")
        result = UXclColoration::LoadColorations(mSet, path, unsigned(flags));
    else if (ext == "XCM")
        result = UXcmColoration::LoadColorations(mSet, path, relativeFolder ? relativeFolder : "",
                                                 flags, resolver, resolverUser);
    if (result != 0)
        return result;
    mLoadedPath = path;
    UpdateColorationData(callback, user);
    return 0;
}

int WColorations::LoadFromStream(char* data, unsigned int size, char* relativeFolder, int,
                                 int flags, Callback callback, void* user, Resolver resolver,
                                 void* resolverUser)
{
    mSet->DisposeAllItems();
    if (!data)
        return -50;
    const std::string folder = relativeFolder ? relativeFolder : "";
    // The length stops at the first zero byte or at size, so the data needs no terminator. Binary
    // data may be cut short here, which is why the XCL branch copies from data and not from this
    // text.
    const std::string text(data, strnlen(data, size));
    bool isXml = false;
    {
        // This document only tests the format and is gone before the reader takes the text.
        NXML document;
        isXml = !text.empty() && document.SetAsString(text);
    }
    int result = 0;
    if (isXml) {
        result = UXcmColoration::LoadColorationsFromStream(mSet, text, folder, flags, resolver,
                                                           resolverUser);
    } else {
        CDummyBuffer buffer;
        result = buffer.SetSize(size);
        if (result == 0) {
            std::memcpy(buffer.GetPtr(), data, size);
            result = UXclColoration::LoadColorationsFromBuffer(mSet, &buffer, folder,
                                                               unsigned(flags));
        }
    }
    if (result != 0)
        return result;
    UpdateColorationData(callback, user);
    return 0;
}

CColoration* WColorations::GetColoration(int index)
{
    CColoration* coloration = nullptr;
    // GetItem writes the stored pointer through the address it is given, so the local variable is
    // used only when the call reports success.
    if (!mSet || index < 0 || index >= mSet->CountItems()
        || !mSet->GetItem(index, reinterpret_cast<char*>(&coloration)))
        return nullptr;
    return coloration;
}

int WColorations::Count()
{
    return mSet ? mSet->CountItems() : 0;
}

void WColorations::InitColorations()
{
    // These statics are process-wide: initialising any set changes them for other users of the
    // gradient code too.
    UColorGradient::sMode = 1;
    UColorGradient::sMethod = 4;
    UColorGradient::sGamma = 1.0;
    mLoadedPath.clear();
    if (!mController)
        mController = new CNewDataController();
    if (!mSet) {
        std::string empty;
        mSet = new CColorations(mController, &empty);
    }
}

void WColorations::DisposeColorations()
{
    // The set was built with the controller, so it goes first. Nulling both lets InitColorations
    // build them again.
    delete mSet;
    mSet = nullptr;
    delete mController;
    mController = nullptr;
}

void WColorations::UpdateColorationData(Callback callback, void* user)
{
    ColorationUpdate update(callback, user);
    for (int i = 0; i < Count(); ++i)
        if (CColoration* coloration = GetColoration(i))
            update.Run(coloration);
}
