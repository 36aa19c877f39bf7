// NColorationItem.cpp (qorColor)

#include "NColorationItem.h"

#include "NChecksum.h"
#include "NColor.h"
#include "NString.h"
#include "qorCMM.h"
#include "qorColorDefaults.h"

#include <algorithm>
#include <list>
#include <memory>
#include <sstream>
#include <vector>

// Reads, holds and writes one channel of a coloration. Construction fills the attribute defaults,
// then _load walks kChildren and hands each child element it finds to the member object that reads
// it, while the rest of the element stays in mData. Data() goes the other way: base attributes
// first, then both gradients, the monitor table and the non-empty optional parts. The gradient and
// its sRGB copy are set together by SetGradient, and the cache of derived gradients is cleared
// there and after a successful load. The monitor profile is a counted handle, so it is changed
// through SetMonitorProfile and released in the destructor.
QOR_IMPLEMENT_CREATABLE_CLASS(NColorationItem, NColorBaseXML)

namespace {

const ColorDefault kItemDefaults[] = {
    {"ChannelName", ""},
    {"ChannelNo", "0"},
    {"ID", "1"},
    {"Method", "Multiply"},
    {"Opacity", "255"},
    {"Transparency", "255"},
    {"Visible", "Y"},
};

// The attributes that enter the checksum. They are the same names as in kItemDefaults, so an
// attribute added there counts as a change of the item only when it is added here too.
const char* const kChecksummed[] = {"ChannelName", "ChannelNo", "ID", "Method",
                                    "Opacity", "Transparency", "Visible"};

const char kSRGBProfileName[] = "sRGB IEC61966-2.1";
// The module's standard profile number of sRGB.
const int kStandardSRGB = 2;
// The monitor table is made with this intent and flags.
const int kMonitorIntent = 2;
const unsigned long kMonitorFlags = 1;

// What a child loader receives besides the child.
struct LoadArgs
{
    void* profile;
    NameResolver resolver;
    void* context;
    int engine;
};

using ChildLoader = int (*)(NColorationItem& item, NXML& child, const LoadArgs& args);

// Ties a child element's name to its reader. A nonzero result from the reader stops _load, and the
// name becomes FailedElement().
struct ChildRow
{
    const char* name;
    ChildLoader load;
};

// A new gradient is written with neither "Space" nor stops; such an element reads back as a
// new gradient (the gradient reader refuses an element without "Space").
bool writtenAsNew(NXML& child)
{
    // An element with "Space" is an ordinary gradient. Without it, blank text still counts as new,
    // while other text goes to the gradient reader.
    std::string space;
    if (child.GetMainAttributeByName("Space", space))
        return false;
    const std::string text = child.GetMainValue();
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

int loadNew(NGradient& gradient)
{
    NXML none;   // no element: the gradient becomes a new one
    return gradient.SetData(none, nullptr, nullptr, nullptr, 0);
}

// The children of an item, in loading order.
const ChildRow kChildren[] = {
    {"Gradient",
     [](NColorationItem& item, NXML& child, const LoadArgs& a) {
         if (writtenAsNew(child))
             return loadNew(*item.GradientAddr());
         return item.GradientAddr()->SetData(child, a.profile, a.resolver, a.context, a.engine);
     }},
    {"sRGBGradient",
     [](NColorationItem& item, NXML& child, const LoadArgs&) {
         // This test has to come before the attributes are set below: once "Space" is written, an
         // empty gradient would no longer be recognised as new.
         if (writtenAsNew(child))
             return loadNew(*item.GradientSRGBAddr());
         // The sRGB copy always names sRGB, whatever the document says.
         const std::string root = child.GetMainKey();
         child.SetAttributeForKey(root, "Space", "RGB");
         child.SetAttributeForKey(root, "ProfileName", kSRGBProfileName);
         child.SetAttributeForKey(root, "UseProfile", "Y");
         // No profile or resolver is passed on, since the attributes just set already name the
         // profile.
         return item.GradientSRGBAddr()->SetData(child, nullptr, nullptr, nullptr, 0);
     }},
    {"ColorLibData",
     [](NColorationItem& item, NXML& child, const LoadArgs&) {
         return item.InformationAddr()->SetData(child);
     }},
    {"Texture",
     [](NColorationItem& item, NXML& child, const LoadArgs&) {
         return item.TextureAddr()->SetData(child);
     }},
    {"InkLevels",
     [](NColorationItem& item, NXML& child, const LoadArgs&) {
         return item.InkLevelsAddr()->SetData(child);
     }},
    {"Curve",
     [](NColorationItem& item, NXML& child, const LoadArgs& a) {
         return item.CurveAddr()->SetData(child, a.resolver, a.context);
     }},
};

// "0x" and two upper-case hexadecimal digits per byte of each step, steps joined by ";".
std::string monitorText(const unsigned char* table, unsigned steps, unsigned components)
{
    std::string text;
    for (unsigned step = 0; step < steps; ++step) {
        NString hex;
        // Each component takes one byte, so with 3 components step 2 starts at byte 6; the bytes
        // 255, 0, 16 become "0xFF0010". The caller must supply at least steps * components bytes.
        hex.InitWithHex(table + size_t(step) * components, components);
        if (step > 0)
            text += ";";
        text += "0x" + hex.Data();
    }
    return text;
}

}   // namespace

NColorationItem::NColorationItem() : NColorationItem(0)
{
}

// The other constructors, except the copy constructor, delegate here, so the defaults are in place
// before anything is loaded.
NColorationItem::NColorationItem(int engine) : mEngine(engine)
{
    _init();
}

NColorationItem::NColorationItem(NXML& element, void* colorationProfile, NameResolver resolver,
                                 void* context, int engine)
    : NColorationItem(engine)
{
    _load(element, colorationProfile, resolver, context, engine);
}

NColorationItem::NColorationItem(const char* text, unsigned length, void* colorationProfile,
                                 NameResolver resolver, void* context, int engine)
    : NColorationItem(engine)
{
    try {
        NXML element;
        std::istringstream in(std::string(text, length));
        // Text that doesn't parse leaves the item as constructed, with its defaults. No result
        // reaches the caller from here.
        if (element.LoadFromStream(in))
            _load(element, colorationProfile, resolver, context, engine);
    }
    catch (...) {
    }
}

NColorationItem::NColorationItem(const NColorationItem& other) : NColorBaseXML(other)
{
    // mMonitor is still null at this point, so _copyItem has no old profile to release and just
    // takes a reference of its own.
    _copyItem(other);
}

NColorationItem& NColorationItem::operator=(const NColorationItem& other)
{
    if (&other != this) {
        _copy(other);
        _copyItem(other);
    }
    return *this;
}

NColorationItem::~NColorationItem()
{
    qorCMM_CloseProfile(&mMonitor);
}

void NColorationItem::_copyItem(const NColorationItem& other)
{
    mEngine = other.mEngine;
    mGradient = other.mGradient;
    mSRGB = other.mSRGB;
    mInformation = other.mInformation;
    mTexture = other.mTexture;
    mInkLevels = other.mInkLevels;
    mCurve = other.mCurve;
    // Goes through SetMonitorProfile so that this item retains its own reference. Copying the bare
    // pointer would make two destructors close a single reference.
    SetMonitorProfile(other.mMonitor);
    mCache = other.mCache;
}

std::string NColorationItem::MainKey()
{
    return "ColorationItem";
}

void NColorationItem::_init()
{
    fillDefaults(mDefaults, MainKey(), kItemDefaults);
}

int NColorationItem::SetData(NXML& element)
{
    return _load(element, nullptr, nullptr, nullptr, 0);
}

int NColorationItem::SetData(NXML& element, void* colorationProfile, NameResolver resolver,
                             void* context, int engine)
{
    return _load(element, colorationProfile, resolver, context, engine);
}

int NColorationItem::_load(NXML& element, void* colorationProfile, NameResolver resolver,
                           void* context, int engine)
{
    // The children are read from the element; the data document takes a copy without the
    // loaded kinds, or the whole element when the load stops early.
    mFailed.clear();
    try {
        // An element without main attributes is kept as it is and counts as a success; no child is
        // looked for.
        if (element.GetMainAttributesPtr() == nullptr) {
            mData = element;
            return 0;
        }
        const std::string root = element.GetMainKey();
        const LoadArgs args{colorationProfile, resolver, context, engine};
        std::list<std::string> names;
        for (const ChildRow& row : kChildren) {
            // The name is listed even when the child is absent. After a full pass the list holds
            // the name of every row, and CloneWithout keeps those kinds out of mData, because
            // Data() writes them from the member objects.
            names.push_back(row.name);
            NXML child;
            // A missing child isn't an error: the member object keeps what it held.
            if (!element.GetObjectForKey(root + "." + row.name, child, -1))
                continue;
            // The first reader that refuses its child ends the load. Children read before it keep
            // their new contents, and later rows aren't tried.
            if (const int result = row.load(*this, child, args)) {
                mData = element;
                mFailed = row.name;
                return result;
            }
        }
        mData.CloneWithout(element, names);
        // Cached gradients were derived from the gradient before this load.
        mCache._clear();
        return 0;
    }
    catch (...) {
    }
    mData = element;
    // Reached by an exception. mFailed is still empty then, since it is set just for a reader's
    // nonzero result.
    return -1;
}

bool NColorationItem::AttributeForKey(const std::string& name, NString& value)
{
    NString stored;
    // The name is compared without regard to case, and a stored "ChannelIndex" wins over the
    // derived one. ChannelNo 0 gives 1, 3 gives 4 and -1 gives 0.
    if (NString(name).CompareNoCase("ChannelIndex") == 0 &&
        !NColorBaseXML::AttributeForKey(name, stored)) {
        int channel = 0;
        if (NColorBaseXML::AttributeForKey("ChannelNo", &channel)) {
            // In 64 bits: the largest channel number has a next one.
            const long long index = channel < 0 ? 0 : static_cast<long long>(channel) + 1;
            value.Assign(NString::StringWithInt64(index), 4);
            return true;
        }
    }
    return NColorBaseXML::AttributeForKey(name, value);
}

void NColorationItem::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    checksumAttributes(*this, checksum, kChecksummed);
    // The engine is part of the checksum, so it counts as a difference between items with equal
    // content. The monitor profile isn't included.
    checksum->Update(NString::StringWithInt(mEngine));
    mGradient.UpdateChecksum(checksum);
    mSRGB.UpdateChecksum(checksum);
    mInformation.UpdateChecksum(checksum);
    mTexture.UpdateChecksum(checksum);
    mInkLevels.UpdateChecksum(checksum);
    mCurve.UpdateChecksum(checksum);
}

uint32_t NColorationItem::Checksum()
{
    NChecksum sum;
    UpdateChecksum(&sum);
    return sum.Checksum();
}

void NColorationItem::SetInformation(NInformation& information)
{
    // Assigns just the NInformation part of mInformation; what NColorLibData adds to it stays as
    // it was.
    static_cast<NInformation&>(mInformation) = information;
}

NProfile NColorationItem::Profile() const
{
    return mGradient.Profile();
}

// Stores the gradient, then converts a copy of it to sRGB. The source profile serves to choose the
// intent and flags; the conversion itself is given the destination alone.
void NColorationItem::SetGradient(NGradient& gradient, void** transformOut)
{
    mGradient = gradient;
    static_cast<NGradient&>(mSRGB) = gradient;
    void* source = gradient.ProfileAddr(true);
    // A gradient without a profile of its own is taken to be in the working profile of its colour
    // space.
    if (source == nullptr)
        source = qorCMM_GetWorkingProfile(
            static_cast<int>(NColor::SpaceNative2CMM(gradient.Space())));
    void* destination = qorCMM_LoadStandardProfile(kStandardSRGB);
    int intent = 0;
    int flags = 0;
    qorCMM_DefaultColorSettings(source, destination, &intent, &flags);
    // The source can be closed once the settings are known, but the destination must stay open
    // until Convert has returned.
    qorCMM_CloseProfile(&source);
    const void* profiles[] = {destination};
    mSRGB.Convert(profiles, &intent, 1, static_cast<unsigned long>(flags), mEngine,
                  transformOut);
    qorCMM_CloseProfile(&destination);
    mCache._clear();
}

// The item's "Opacity", bounded to 0..255 as its filter bounds it.
int NColorationItem::_opacity()
{
    // 255 stands if the read leaves the variable alone. A stored 300 is used as 255, and -5 as 0.
    int opacity = 255;
    AttributeForKey("Opacity", &opacity);
    return std::clamp(opacity, 0, 255);
}

NGradient NColorationItem::GradientWithOpacity()
{
    // The gradient takes the complement of the opacity as a fraction: opacity 255 gives 0.0, 51
    // gives 0.8 and 0 gives 1.0.
    return NGradient(mGradient, (255 - _opacity()) / 255.0);
}

NGradient* NColorationItem::GradientProfileAddr(NProfile* profile, int engine,
                                                void** transformOut)
{
    // The opacity is read at each call and passed along, so the cache gets the current value
    // without having to be cleared when "Opacity" changes.
    return mCache.Gradient(&mGradient, _opacity(), profile, engine, transformOut);
}

NGradient* NColorationItem::GradientInkSchemeAddr(NInkScheme* scheme)
{
    return mCache.Gradient(&mGradient, _opacity(), scheme);
}

void NColorationItem::SetMonitorProfile(void* profile)
{
    // Without this test, setting the same profile again would close the held reference before
    // retaining it, and that could be the last one.
    if (profile == mMonitor)
        return;
    qorCMM_CloseProfile(&mMonitor);
    if (profile != nullptr)
        mMonitor = qorCMM_RetainProfile(profile);
}

// Replaces or appends the child `name` of the root; false when the write fails.
bool NColorationItem::_writeChild(NXML& out, const std::string& name, NXML* child)
{
    // Takes ownership first, so the child is freed whether the write succeeds, fails or throws. A
    // null child counts as a failed write.
    std::unique_ptr<NXML> owned(child);
    return owned && out.SetObjectForKey(out.GetMainKey() + "." + name, *owned);
}

// The gradient in the monitor profile as a 256-step table of bytes.
bool NColorationItem::_writeMonitor(NXML& out)
{
    // Works on a copy, because Convert and SetSteps change the gradient they are called on.
    NGradient copy(mGradient);
    int intent = kMonitorIntent;
    const void* profiles[] = {mMonitor};
    void* transform = nullptr;
    copy.Convert(profiles, &intent, 1, kMonitorFlags, mEngine, &transform);
    // The table is read from the converted copy, so the transform isn't needed any longer.
    qorCMM_CloseTransform(&transform, nullptr);
    copy.SetSteps(256);
    unsigned long size = 0;
    // The first call has no buffer and just asks for the size; the second one fills the table.
    // SetSteps must come before both, as the size depends on the steps.
    if (copy.BufferAddr(nullptr, &size) != 0 || size == 0)
        return false;
    std::vector<unsigned char> table(size);
    if (copy.BufferAddr(table.data(), &size) != 0)
        return false;
    const unsigned components = copy.Components();
    // monitorText reads 256 * components bytes, for example 1024 with 4 components, so a shorter
    // table is refused here.
    if (components == 0 || size < 256ul * components)
        return false;
    NXML monitor;
    monitor.Create("Monitor");
    monitor.SetValueForKey("Monitor", monitorText(table.data(), 256, components));
    return out.SetObjectForKey(out.GetMainKey() + ".Monitor", monitor);
}

// Builds a new element that the caller must delete. When a part can't be written, the element is
// returned with what it has so far, so the result alone doesn't tell whether it is complete.
NXML* NColorationItem::Data()
{
    auto out = std::make_unique<NXML>();
    try {
        _save(*out);
        // The sRGB gradient isn't written if the gradient before it failed.
        if (!_writeChild(*out, "Gradient", mGradient.Data()) ||
            !_writeChild(*out, "sRGBGradient", mSRGB.Data()))
            return out.release();
        if (mMonitor != nullptr && !_writeMonitor(*out))
            return out.release();
        struct Optional { const char* name; NColorBaseXML* object; };
        const Optional optional[] = {
            {"ColorLibData", &mInformation},
            {"Texture", &mTexture},
            {"InkLevels", &mInkLevels},
            {"Curve", &mCurve},
        };
        for (const Optional& child : optional) {
            // Empty objects are left out. The first failed write ends the loop, so the parts after
            // it are missing as well.
            if (!child.object->Empty() && !_writeChild(*out, child.name, child.object->Data()))
                break;
        }
    }
    catch (...) {
    }
    return out.release();
}
