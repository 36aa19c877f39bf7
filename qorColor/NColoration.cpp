// NColoration.cpp (qorColor)

#include "NColoration.h"

#include "NChecksum.h"
#include "NColor.h"
#include "NDataContainerArray.h"
#include "NPath.h"
#include "NString.h"
#include "qorCMM.h"
#include "qorColorDefaults.h"

#include <cstring>
#include <list>
#include <memory>
#include <sstream>

// Holds one coloration in memory: it reads it from an XML element, writes it back, and serves its
// items, profiles and checksum to callers. Loading takes the sub-objects from a table first and
// the items afterwards, because an item is read over the coloration's opened profile; whatever is
// not modelled by a member stays in the base's data document. Writing goes the other way, starting
// from that document and putting items and non-empty sub-objects back under the root key. The
// object owns its items as raw pointers and its retained transforms as handles, so assignment
// clones the former and leaves the latter out. Load results are integers with 0 for success, and a
// failing load names the element in mFailed.
QOR_IMPLEMENT_CREATABLE_CLASS(NColoration, NColorBaseXML)

namespace {

// Handed to fillDefaults by _init under the main key. Numbers are written as texts here, like any
// other attribute of the element.
const ColorDefault kColorationDefaults[] = {
    {"Name", "Colorway"},
    {"ForePredominance", "255"},
    {"BackPredominance", "255"},
    {"DarkPredominance", "102"},
    {"DarkMode", "0"},
    {"MaxInk", "2295"},
    {"SupportDensity", "255"},
    {"SimulationType", "Methods"},
    {"Location", "Embeded"},
};

// Location is left out on purpose of this list, so two colorations that differ in nothing but
// Location feed the same attributes to the checksum.
const char* const kChecksummed[] = {"Name",     "ForePredominance", "BackPredominance",
                                    "DarkPredominance", "DarkMode", "MaxInk",
                                    "SupportDensity",   "SimulationType"};

const char kItem[] = "ColorationItem";
// The ChannelNo value that Size takes as "no channel". Kinds 2 and 3 test for exactly this number,
// while kind 4 ignores any negative one.
const int kNoChannel = -2;
// The module's information item of a profile's path or alias, and the size of its text.
const int kProfilePath = 10;
const int kPathSize = 512;
const int kSubstitutionRequired = -307;
const int kUnexpected = -999;

struct LoadArgs
{
    // These three travel together so that the rows of kSubObjects can share one function signature
    // although the loaders need different parts of them.
    NameResolver resolver;
    void* context;
    int engine;
};

struct SubObjectRow
{
    const char* name;
    // Returns 0 on success; any other value stops the load and makes row.name the failed element.
    int (*load)(NColoration& coloration, NXML& child, const LoadArgs& args);
    // Gives the member's address inside the coloration, so the pointer is borrowed and must not be
    // deleted.
    NColorBaseXML* (*object)(NColoration& coloration);
};

// The sub-objects in loading and writing order.
const SubObjectRow kSubObjects[] = {
    {"IData",
     [](NColoration& c, NXML& child, const LoadArgs&) {
         return c.InformationAddr()->SetData(child);
     },
     [](NColoration& c) -> NColorBaseXML* { return c.InformationAddr(); }},
    {"ProfileInfo",
     [](NColoration& c, NXML& child, const LoadArgs& a) {
         return c.ProfileAddr()->SetData(child, a.resolver, a.context, a.engine);
     },
     [](NColoration& c) -> NColorBaseXML* { return c.ProfileAddr(); }},
    {"ProofingInfo",
     [](NColoration& c, NXML& child, const LoadArgs& a) {
         return c.ProofingAddr()->SetData(child, a.resolver, a.context, a.engine);
     },
     [](NColoration& c) -> NColorBaseXML* { return c.ProofingAddr(); }},
    {"InkSettings",
     [](NColoration& c, NXML& child, const LoadArgs&) {
         return c.InkSettingAddr()->SetData(child);
     },
     [](NColoration& c) -> NColorBaseXML* { return c.InkSettingAddr(); }},
    {"Curve",
     [](NColoration& c, NXML& child, const LoadArgs& a) {
         return c.CurveAddr()->SetData(child, a.resolver, a.context);
     },
     [](NColoration& c) -> NColorBaseXML* { return c.CurveAddr(); }},
};

bool isYes(NString& text)
{
    return text.CompareNoCase("Y") == 0;
}

// A text of the gradient's element; empty when absent.
std::string gradientText(NGradient& gradient, const char* name)
{
    // Whether the attribute was found is not looked at: absent and present but empty are the same
    // to the caller, which tests for emptiness.
    NString text;
    gradient.AttributeForKey(name, text);
    return text.Data(4);
}

// The text of a caller's buffer of `size` bytes, cut at the first NUL or at size - 1.
std::string bufferText(const char* buffer, size_t size)
{
    // The search is bounded by size, so a buffer filled to the end without a NUL is still read
    // within its limits: 512 bytes without one give a text of 511.
    const void* end = std::memchr(buffer, '\0', size);
    return std::string(buffer, end ? static_cast<const char*>(end) - buffer : size - 1);
}

}   // namespace

NColoration::NColoration() : NColoration(0)
{
}

NColoration::NColoration(int engine)
    : mEngine(engine), mProfile(engine), mProofing(engine)
{
    // During construction a virtual call reaches this class's own version, so a derived class has
    // to run its own defaults itself.
    _init();
}

NColoration::NColoration(NXML& element, NameResolver resolver, void* context, int engine)
    : NColoration(engine)
{
    _load(element, resolver, context, engine);
}

// Reports no error to the caller: text that cannot be parsed, or an exception, leaves the
// coloration with the defaults of the delegated constructor. When the text parses but an element
// is refused, FailedElement tells which one.
NColoration::NColoration(const char* text, unsigned length, NameResolver resolver,
                         void* context, int engine)
    : NColoration(engine)
{
    try {
        NXML element;
        std::istringstream in(std::string(text, length));
        if (element.LoadFromStream(in))
            _load(element, resolver, context, engine);
    }
    catch (...) {
    }
}

NColoration::NColoration(const NColoration& other) : NColoration(other.mEngine)
{
    *this = other;
}

NColoration& NColoration::operator=(const NColoration& other)
{
    // Self-assignment has to be stopped here, because _copyColoration clears the items before it
    // reads those of the other object.
    if (&other != this) {
        _copy(other);
        _copyColoration(other);
    }
    return *this;
}

NColoration::~NColoration()
{
    _dispose();
}

// Clones the items so that each coloration deletes its own. The retained transforms are not taken
// over, since both objects would then close the same handles, and this object keeps the ones it
// already had.
void NColoration::_copyColoration(const NColoration& other)
{
    Clear();
    for (NColorationItem* item : other.mItems)
        mItems.push_back(new NColorationItem(*item));
    mInformation = other.mInformation;
    mProfile = other.mProfile;
    mProofing = other.mProofing;
    mInkSetting = other.mInkSetting;
    mCurve = other.mCurve;
    mEngine = other.mEngine;
    // Must come after Clear, which empties the cache as well.
    mCache = other.mCache;
}

// Called from the destructor, where it is this class's version that runs. Both containers are left
// empty, so a second call finds nothing to release.
void NColoration::_dispose()
{
    Clear();
    for (void*& transform : mTransforms)
        qorCMM_CloseTransform(&transform, nullptr);
    mTransforms.clear();
}

std::string NColoration::MainKey()
{
    return "Coloration";
}

void NColoration::_init()
{
    fillDefaults(mDefaults, MainKey(), kColorationDefaults);
}

int NColoration::SetData(NXML& element)
{
    // Loads without a resolver and with engine 0 for the children; mEngine itself is not changed
    // by a load.
    return _load(element, nullptr, nullptr, 0);
}

int NColoration::SetData(NXML& element, NameResolver resolver, void* context, int engine)
{
    return _load(element, resolver, context, engine);
}

// Returns 0, the first nonzero result of a child, or -1 after an exception. On each path mData
// ends up holding the element, whole or reduced, so the document survives a load that failed.
int NColoration::_load(NXML& element, NameResolver resolver, void* context, int engine)
{
    // The children are read from the element; the data document takes a copy without the
    // loaded kinds, or the whole element when the load stops early.
    mFailed.clear();
    try {
        // An element without main attributes is kept as plain data and counts as loaded; neither
        // sub-objects nor items are looked for.
        if (element.GetMainAttributesPtr() == nullptr) {
            mData = element;
            return 0;
        }
        const std::string root = element.GetMainKey();
        const LoadArgs args{resolver, context, engine};
        std::list<std::string> names;
        int result = 0;
        for (const SubObjectRow& row : kSubObjects) {
            // The name is noted even when the child is absent or an earlier one failed;
            // CloneWithout later needs the complete list to strip the loaded kinds.
            names.push_back(row.name);
            NXML child;
            if (result == 0 && element.GetObjectForKey(root + "." + row.name, child, -1)) {
                result = row.load(*this, child, args);
                if (result != 0)
                    mFailed = row.name;
            }
        }
        // Runs after the sub-objects because the items are read over mProfile, which the
        // ProfileInfo row fills.
        if (result == 0)
            result = _loadItems(element, resolver, context, engine);
        if (result != 0) {
            mData = element;
            return result;
        }
        names.push_back(kItem);
        // Removes what now lives in members. Without this, Data would start from a document that
        // still contains the old children and add the current ones to them.
        mData.CloneWithout(element, names);
        // Gradients converted before the load may rest on the previous profile or items.
        mCache._clear();
        return 0;
    }
    catch (...) {
    }
    mData = element;
    return -1;
}

// Appends an item per "ColorationItem" child; each is loaded over the coloration's profile.
int NColoration::_loadItems(NXML& element, NameResolver resolver, void* context, int engine)
{
    NDataContainerArray children;
    if (!element.GetObjectsForKey(element.GetMainKey(), children))
        return 0;
    int position = 0;
    for (NDataContainer* child : children) {
        if (child->GetMainKey() != kItem)
            continue;
        // Opened anew for each item and closed right after its SetData, before the result is
        // examined, so that the early return on failure does not leave the handle open.
        void* profile = mProfile.ProfileAddr(true);
        if (profile == nullptr) {
            mFailed = "ProfileInfo";
            return -1;
        }
        auto item = std::make_unique<NColorationItem>(engine);
        const int result = item->SetData(*static_cast<NXML*>(child), profile, resolver, context,
                                         engine);
        qorCMM_CloseProfile(&profile);
        if (result != 0) {
            // The position counts the ColorationItem children alone, from 0. If the third of them
            // fails in its Gradient, the text becomes "ColorationItem 2.Gradient".
            mFailed = std::string(kItem) + " " + std::to_string(position);
            if (!item->FailedElement().empty())
                mFailed += "." + item->FailedElement();
            return result;
        }
        mItems.push_back(item.release());
        ++position;
    }
    return 0;
}

void NColoration::_giveItemsIDs()
{
    // Each item is written with its position as ID: readers that place items by ID read them
    // in the coloration's order, whatever IDs the items were read with.
    for (size_t i = 0; i < mItems.size(); ++i)
        mItems[i]->SetAttributeForKey("ID", static_cast<int>(i));
}

// The caller owns the returned element. An exception or a child that cannot be written ends the
// work early, and the element is returned with what it holds by then, so a non-null result does
// not prove completeness.
NXML* NColoration::Data()
{
    auto out = std::make_unique<NXML>();
    try {
        _save(*out);
        const std::string root = out->GetMainKey();
        NDataContainerArray items;
        // Has to precede the loop, since item->Data() writes the ID found at that moment. It
        // changes the items themselves, not just the output.
        _giveItemsIDs();
        for (NColorationItem* item : mItems)
            items.push_back(item->Data());
        if (!items.empty())
            out->InsertObjectsIntoKey(root, items);
        for (const SubObjectRow& row : kSubObjects) {
            NColorBaseXML* object = row.object(*this);
            if (object->Empty())
                continue;
            std::unique_ptr<NXML> child(object->Data());
            if (!child || !out->SetObjectForKey(root + "." + row.name, *child))
                break;
        }
    }
    catch (...) {
    }
    return out.release();
}

// Feeds the listed attributes, the engine, the items, the profile, the proofing and the curve. The
// information and the ink settings are not included, so editing them leaves the checksum as it
// was.
void NColoration::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    checksumAttributes(*this, checksum, kChecksummed);
    checksum->Update(NString::StringWithInt(mEngine));
    for (NColorationItem* item : mItems)
        item->UpdateChecksum(checksum);
    mProfile.UpdateChecksum(checksum);
    mProofing.UpdateChecksum(checksum);
    mCurve.UpdateChecksum(checksum);
}

uint32_t NColoration::Checksum()
{
    NChecksum sum;
    UpdateChecksum(&sum);
    return sum.Checksum();
}

// Counts in one pass over the items, with Method compared without regard to case. For channels -2,
// 0 and 3, none disabled, the kinds 0 to 4 give 3, 3, 2, 2 and 4.
unsigned NColoration::Size(int kind) const
{
    if (kind < 0 || kind > 4)
        return 0;
    unsigned count = 0;
    for (NColorationItem* item : mItems) {
        NString method;
        item->AttributeForKey("Method", method);
        int channel = 0;
        item->AttributeForKey("ChannelNo", &channel);
        const bool active = method.CompareNoCase("Disable") != 0;
        const bool placed = channel != kNoChannel;
        switch (kind) {
        case 0: ++count; break;
        case 1: count += active; break;
        case 2: count += placed; break;
        case 3: count += active && placed; break;
        case 4:
            // Keeps the largest channel + 1 seen so far. The sign is tested first because a
            // negative channel cast to unsigned would become huge.
            if (channel >= 0 && unsigned(channel) + 1 > count)
                count = unsigned(channel) + 1;
            break;
        }
    }
    return count;
}

// The pointer stays owned by the coloration and is dead after Erase of that item, Clear, an
// assignment to the coloration or its destruction.
NColorationItem* NColoration::GetAt(unsigned index) const
{
    return index < mItems.size() ? mItems[index] : nullptr;
}

NColorationItem NColoration::operator[](unsigned index) const
{
    // Returns a copy, so changes to it do not reach the coloration. Past the end it yields an item
    // built with engine 0 instead of failing.
    return index < mItems.size() ? NColorationItem(*mItems[index]) : NColorationItem(0);
}

void NColoration::PushBack(NColorationItem* item)
{
    if (item == nullptr)
        return;
    auto copy = std::make_unique<NColorationItem>(*item);
    copy->SetAttributeForKey("ID", static_cast<int>(mItems.size()));
    mItems.push_back(copy.release());
}

void NColoration::Erase(unsigned index)
{
    if (index >= mItems.size())
        return;
    // The items behind move up by one but keep their IDs; Data renumbers them when the coloration
    // is written.
    delete mItems[index];
    mItems.erase(mItems.begin() + index);
}

void NColoration::Clear()
{
    for (NColorationItem* item : mItems)
        delete item;
    mItems.clear();
    mCache._clear();
}

void NColoration::SetInformation(NInformation& information)
{
    // The cast picks NInformation's assignment, as the argument is just that base and not a whole
    // NIData.
    static_cast<NInformation&>(mInformation) = information;
}

void NColoration::Profiles(NDataContainerArray& out)
{
    for (NColorationItem* item : mItems) {
        NProfile profile = item->Profile();
        NProfile::AppendToArray(profile, out);
    }
    NProfile::AppendToArray(mProfile, out);
    NProfile::AppendToArray(mProofing, out);
}

void NColoration::SetMonitorProfile(void* profile)
{
    for (NColorationItem* item : mItems)
        item->SetMonitorProfile(profile);
}

// Takes over the handle. Passing a handle that is already kept does nothing, since closing it
// would pull it away from under the kept entry; a different handle with an equal checksum is
// closed here, so the caller must not close it again.
void NColoration::RetainTransform(void* transform)
{
    if (transform == nullptr)
        return;
    const uint32_t sum = qorCMM_ChecksumTransform(transform);
    for (void* kept : mTransforms) {
        if (kept == transform)
            return;
        if (qorCMM_ChecksumTransform(kept) == sum) {
            qorCMM_CloseTransform(&transform, nullptr);
            return;
        }
    }
    mTransforms.push_back(transform);
}

NGradient* NColoration::GradientProfileAddr(NGradient* gradient, NProfile* profile, int engine,
                                            void** transformOut)
{
    return mCache.Gradient(gradient, 255, profile, engine, transformOut);
}

NGradient* NColoration::GradientInkSchemeAddr(NGradient* gradient, NInkScheme* scheme)
{
    return mCache.Gradient(gradient, 255, scheme);
}

int NColoration::PropagateWorkingProfiles(NProfile& rgb, NProfile& cmyk)
{
    try {
        for (NColorationItem* item : mItems) {
            NGradient gradient = item->Gradient();
            NString useProfile;
            // Work is done just for items whose gradient says UseProfile "Y" in either case and
            // has neither ProfileName nor Alias; a gradient that names its profile keeps it.
            if (!gradient.AttributeForKey("UseProfile", useProfile) || !isYes(useProfile))
                continue;
            if (!gradientText(gradient, "ProfileName").empty() ||
                !gradientText(gradient, "Alias").empty())
                continue;
            // Space 1 takes the RGB profile and space 4 the CMYK one; gradients of other spaces
            // are left as they are.
            NProfile* working = gradient.Space() == 1 ? &rgb
                                : gradient.Space() == 4 ? &cmyk
                                                        : nullptr;
            if (working == nullptr)
                continue;
            gradient.Assign(working->ProfileAddr(false));
            void* transform = nullptr;
            // The gradient was fetched as a copy, so it must be set back to take effect. A
            // transform that comes out of this is handed to RetainTransform, which ignores null.
            item->SetGradient(gradient, &transform);
            RetainTransform(transform);
        }
        return 0;
    }
    catch (int code) {
        return code;
    }
    catch (...) {
    }
    return kUnexpected;
}

int NColoration::ColorSubstitution(ColorSubstitutionCallback callback, void* context)
{
    if (callback == nullptr)
        return kSubstitutionRequired;
    // Declared outside the try block so that the close after the handlers is reached on success,
    // on a returned error and after an exception.
    void* profile = nullptr;
    int result = 0;
    try {
        profile = mProfile.ProfileAddr(true);
        // Falls back to the CMM's working profile for the coloration's space. If that gives
        // nothing either, no callback is made and the result is 0.
        if (profile == nullptr)
            profile = qorCMM_GetWorkingProfile(
                static_cast<int>(NColor::SpaceNative2CMM(static_cast<unsigned>(mProfile.Space()))));
        if (profile != nullptr)
            result = _substitute(callback, context, profile);
    }
    catch (int code) {
        result = code;
    }
    catch (...) {
        result = kUnexpected;
    }
    qorCMM_CloseProfile(&profile);
    return result;
}

// Steps 4 to 8 of the substitution, with the coloration's profile opened.
int NColoration::_substitute(ColorSubstitutionCallback callback, void* context, void* profile)
{
    const unsigned space = static_cast<unsigned>(mProfile.Space());
    int format = static_cast<int>(NColor::FormatColorFromSpace(space, 8));
    char text[kPathSize] = {};
    if (const int result = qorCMM_GetProfileInformation(profile, kProfilePath, text, kPathSize))
        return result;
    std::string pathText = bufferText(text, kPathSize);
    if (format == 0)
        return 0;
    char name[kPathSize] = {};
    // pathText has at most 511 characters, so the zeroed buffer keeps a terminating NUL behind the
    // copy. The callback gets this second buffer because it may overwrite the name.
    std::memcpy(name, pathText.data(), pathText.size());
    unsigned long handle = 0;
    // The first call concerns the coloration's own profile and carries no colour data. The format,
    // passed by address, and the handle go on to each item's substitution with whatever the
    // callback put there.
    const int answer = callback(nullptr, 0, &format, name, kPathSize, nullptr, 0, &handle,
                                context);
    if (answer < 0)
        return answer;
    // Zero means that the name buffer is to be read back; a positive answer goes on with the old
    // path. A name that differs in case alone does not replace the profile.
    if (answer == 0) {
        const std::string given = bufferText(name, kPathSize);
        if (NString(given).CompareNoCase(pathText) != 0) {
            pathText = given;
            NPath path(pathText, 4);
            mProfile = NProfile(path, mEngine);
        }
    }
    NPath path(pathText, 4);
    int result = 0;
    for (NColorationItem* item : mItems) {
        NString channel;
        item->InformationAddr()->ValueForKey("Name", channel, nullptr);
        // Works on a copy and writes it back whatever the result, and the loop goes on after an
        // item that failed.
        NGradient copy = item->Gradient();
        result = copy.ColorSubstitution(channel, format, path, callback, context, mEngine,
                                        handle);
        item->SetGradient(copy, nullptr);
    }
    return result;
}
