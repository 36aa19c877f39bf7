// CMMTransform.cpp (qorCMM)

#include "CMMTransform.h"

#include "CMMPixelFormat.h"
#include "CMMProfile.h"
#include "CMMProfileStore.h"

#include <algorithm>
#include <cstring>
#include <list>

namespace qorCMM {

namespace {

// Converts pixels between formats, either by plain arithmetic or through a chain of ICC profiles
// joined by Little CMS. Create proves the chain once; Convert checks its arguments and hands over
// to _direct or _profiled, and the latter has _link build one Little CMS transform per format pair
// on first use. Formats that Little CMS does not read pass through a carrier of doubles, in
// chunks. Opened profiles, transforms and their context sit in a Links object that transforms of
// equal chains can share, so its mutex is held while it is changed.
constexpr long kChunk = 512;
constexpr unsigned long kBlackPoint = 0x1;
constexpr unsigned long kGamutCheck = 0x100;

// The interface's numbers differ from Little CMS's, where 1 is relative colorimetric and 2
// saturation, so an intent must not be passed on unmapped.
cmsUInt32Number lcmsIntent(int intent)
{
    switch (intent) {
    case 1: return INTENT_SATURATION;
    case 2: return INTENT_RELATIVE_COLORIMETRIC;
    case 3: return INTENT_ABSOLUTE_COLORIMETRIC;
    default: return INTENT_PERCEPTUAL;      // 0, 4 (matching) and anything else
    }
}

bool isPcs(uint32_t space)
{
    return space == cmsSigLabData || space == cmsSigXYZData;
}

int carrierChannels(const CMMPixelFormat& format)
{
    switch (format.Carrier()) {
    case CMMSpace::Gray: return 1;
    case CMMSpace::RGB:
    case CMMSpace::Lab: return 3;
    case CMMSpace::CMYK: return 4;
    default: return format.Channels();
    }
}

// The key of one side of a link: the format itself when Little CMS reads it, else its carrier.
int sideKey(const CMMPixelFormat& format)
{
    // Formats without a native type share a key when carrier and channel count agree, and so share
    // one link; this works because _end looks at nothing else of a format. Format codes must stay
    // below 1000 to keep the two ranges apart.
    if (format.NativeType())
        return format.Code();
    return 1000 + static_cast<int>(format.Carrier()) * 16 + carrierChannels(format);
}

// Little CMS runs a transform in floats only when both sides are floats, and there it ignores
// the alarm codes: a colour outside the gamut comes out as -1 in every channel before packing
// (L -100, a and b -383 in the Lab carrier). Such colours get the alarm codes, decoded as the
// integer path would write them into the carrier.
void paintOutOfGamut(cmsContext context, bool lab, int channels, double* carrier, long count)
{
    // The value -1 unpacked as Lab: L is -1 * 100, a and b are -1 * 255 - 128 = -383.
    const double marker[3] = {-100.0, -383.0, -383.0};
    auto marked = [&](const double* v) {
        // Every channel must equal its marker exactly, so a colour with just one channel at -1 is
        // left alone.
        for (int k = 0; k < channels; ++k)
            if (v[k] != (lab ? marker[k] : -1.0))
                return false;
        return true;
    };
    cmsUInt16Number codes[cmsMAXCHANNELS] = {};
    cmsGetAlarmCodesTHR(context, codes);
    double alarm[cmsMAXCHANNELS] = {};
    if (lab) {
        cmsCIELab v;
        cmsLabEncoded2Float(&v, codes);
        alarm[0] = v.L, alarm[1] = v.a, alarm[2] = v.b;
    } else {
        for (int k = 0; k < channels; ++k)
            alarm[k] = codes[k] / 65535.0;
    }
    for (long i = 0; i < count; ++i, carrier += channels)
        if (marked(carrier))
            std::copy(alarm, alarm + channels, carrier);
}

// The ranges are half open, so buffers that merely touch do not overlap: 10 bytes at 100 and 10
// bytes at 110 give false.
bool overlaps(const void* a, size_t aSize, const void* b, size_t bSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    return p < q + bSize && q < p + aSize;
}

} // namespace

CMMTransform* CMMTransform::Create(const std::vector<CMMProfile*>& profiles,
                                   const std::vector<int>& jointIntents, unsigned long flagWord,
                                   int engineNumber)
{
    CMMTransform* transform = new CMMTransform();
    // _init may fail with part of the chain already retained; Release runs the destructor, which
    // gives those references back.
    if (!transform->_init(profiles, jointIntents, flagWord, engineNumber)) {
        transform->Release();
        return nullptr;
    }
    return transform;
}

// Direct transforms hold no state: every caller shares one, so that making and closing one per
// colour costs two atomic counts.
CMMTransform* CMMTransform::CreateDirect()
{
    // Made once, on first use. The static keeps the reference it was made with, so callers who
    // balance their references never bring the count to zero.
    static CMMTransform* const shared = [] {
        CMMTransform* transform = new CMMTransform();
        transform->direct = true;
        transform->checksum = CRC32("direct", 6);
        return transform;
    }();
    return shared->Retain();
}

// Gives a borrowed pointer: no reference is added, and null comes back for a null handle or a
// wrong magic number.
CMMTransform* CMMTransform::FromInterface(const void* h)
{
    CMMTransform* transform = static_cast<CMMTransform*>(const_cast<void*>(h));
    if (!transform || transform->magic != kMagic)
        return nullptr;
    return transform;
}

CMMTransform::Links::~Links()
{
    // The order matters: transforms and profile handles live in the context, so they go first and
    // the context last. A pair that could not be joined is in the map with a null handle and is
    // skipped.
    for (auto& item : made)
        if (item.second->handle)
            cmsDeleteTransform(item.second->handle);
    made.clear();
    for (auto& item : opened) {
        cmsCloseProfile(item.second);
        item.first->Release();
    }
    // Holds one reference for each default profile that _end handed out.
    for (CMMProfile* profile : defaults)
        profile->Release();
    if (context)
        cmsDeleteContext(context);
}

CMMTransform::~CMMTransform()
{
    magic = 0;
    // Gives up only this transform's share; the Links object lives on while another transform or
    // the list in _recentLinks holds it.
    links.reset();
    for (CMMProfile* profile : chain)
        profile->Release();
}

CMMTransform* CMMTransform::Retain()
{
    // Relaxed order is enough, since the caller already holds a reference that keeps the object
    // alive.
    references.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void CMMTransform::Release()
{
    // The acquire and release order makes the writes of all earlier holders visible to the thread
    // that deletes.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void CMMTransform::Lock()
{
    // The direct transform is one object for all callers, so locking it for one would hold up the
    // others. Unlock must make the same test to stay paired.
    if (!direct)
        userLock.lock();
}

void CMMTransform::Unlock()
{
    if (!direct)
        userLock.unlock();
}

CMMTransform* CMMTransform::Duplicate() const
{
    if (direct)
        return CreateDirect();
    std::vector<CMMProfile*> profiles = chain;
    std::vector<int> jointIntents = intents;
    CMMTransform* copy = new CMMTransform();
    // Alarm codes are state of the context, so a gamut-checking copy gets a context of its own and
    // builds its links anew on demand. Other copies share the links already made.
    if (flags & kGamutCheck) {
        copy->links = std::make_shared<Links>();
        copy->links->context = NewContext();
    }
    else {
        copy->links = links;
    }
    for (CMMProfile* profile : profiles)
        copy->chain.push_back(profile->Retain());
    copy->intents = jointIntents;
    copy->flags = flags;
    copy->engine = engine;
    copy->checksum = checksum;
    return copy;
}

std::vector<uint8_t> CMMTransform::Key(const std::vector<CMMProfile*>& profiles,
                                       const std::vector<int>& jointIntents,
                                       unsigned long flagWord, int engineNumber)
{
    std::vector<uint8_t> key;
    auto add = [&key](const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        key.insert(key.end(), p, p + size);
    };
    // Profiles enter by checksum and size, not by address, so separate objects with the same
    // contents give the same key. The values are stored in the machine's own layout, which suits a
    // key that is only compared in memory.
    for (CMMProfile* profile : profiles) {
        const uint32_t sum = profile->Checksum();
        const uint64_t size = profile->Bytes().size();
        add(&sum, sizeof(sum));
        add(&size, sizeof(size));
    }
    for (int intent : jointIntents)
        add(&intent, sizeof(intent));
    add(&flagWord, sizeof(flagWord));
    add(&engineNumber, sizeof(engineNumber));
    return key;
}

bool CMMTransform::_init(const std::vector<CMMProfile*>& profiles,
                         const std::vector<int>& jointIntents, unsigned long flagWord,
                         int engineNumber)
{
    if (profiles.empty())
        return false;
    for (CMMProfile* profile : profiles)
        chain.push_back(profile->Retain());
    intents = jointIntents;
    // One profile alone goes into Lab, unless it is a device link.
    if (chain.size() == 1 && chain[0]->DeviceClass() != cmsSigLinkClass) {
        // Alias already gives a new reference, so the chain takes it over without Retain.
        if (CMMProfile* lab = CMMProfileStore::Alias("@CIELAB"))
            chain.push_back(lab);
    }
    // One intent per joint: missing ones become 0, perceptual, and surplus ones are dropped. Three
    // profiles with the single intent 1 get 1 and 0; a lone device link still keeps one, because
    // _build reads intents[0].
    intents.resize(chain.size() > 1 ? chain.size() - 1 : 1, 0);
    flags = flagWord;
    engine = engineNumber;
    // Made after the chain and intents are completed, so that defaults filled in here and the same
    // values given by the caller lead to the same links.
    const std::vector<uint8_t> key = Key(chain, intents, flags, engine);
    checksum = CRC32(key.data(), key.size());
    // Gamut-checking chains stay out of the shared list because each call may set another alarm
    // colour in the context.
    const bool shareable = (flags & kGamutCheck) == 0;
    if (shareable && (links = _recentLinks(key, nullptr)))
        return true;            // the chain was proven when they were made
    links = std::make_shared<Links>();
    links->context = NewContext();
    if (!links->context)
        return false;

    // Prove at once that Little CMS joins the chain, through the carriers of its ends.
    auto carrierOf = [](uint32_t space, int channels) -> uint32_t {
        if (isPcs(space))
            return TYPE_Lab_DBL;
        // BYTES_SH(0) is how Little CMS writes eight bytes, so with the float bit this means
        // doubles.
        return FLOAT_SH(1) | CHANNELS_SH(channels) | BYTES_SH(0);
    };
    // _end, _build and _opened change the links and take no lock themselves; their callers must
    // hold this mutex.
    std::lock_guard<std::mutex> lock(links->mutex);
    CMMProfile* first = chain.front();
    CMMProfile* last = chain.back();
    // _end never accepts an XYZ profile as an end, so here it always puts in the default profile
    // of format 25's carrier, or gives null if there is none.
    if (first->ColorSpace() == cmsSigXYZData)
        first = _end(*CMMPixelFormat::Find(25), first, false);
    if (last->OutputSpace() == cmsSigXYZData)
        last = _end(*CMMPixelFormat::Find(25), last, true);
    if (!first || !last)
        return false;
    cmsHTRANSFORM probe = _build(first, last, carrierOf(first->ColorSpace(), first->Channels()),
                                 carrierOf(last->OutputSpace(), last->OutputChannels()));
    if (!probe)
        return false;
    // The probe itself is not kept, but the profiles opened for it stay in the links for the
    // transforms built later.
    cmsDeleteTransform(probe);
    // Entered only after the probe has succeeded, which is what lets a later hit on the same key
    // skip the proof.
    if (shareable)
        _recentLinks(key, links);
    return true;
}

// The links of the chains made last, kept so that image after image converted through one
// chain makes each format pair once. Finds the links of a key (null when there are none), or
// with `made` enters them as the newest.
std::shared_ptr<CMMTransform::Links> CMMTransform::_recentLinks(const std::vector<uint8_t>& key,
                                                                std::shared_ptr<Links> made)
{
    constexpr size_t kKept = 8;
    using Entry = std::pair<std::vector<uint8_t>, std::shared_ptr<Links>>;
    static std::mutex mutex;
    static std::list<Entry>* const recent = new std::list<Entry>();    // outlives exit
    std::lock_guard<std::mutex> lock(mutex);
    // The whole key is compared, not its checksum, so chains whose checksums collide do not get
    // each other's links.
    auto found = std::find_if(recent->begin(), recent->end(),
                              [&key](const Entry& e) { return e.first == key; });
    if (made) {
        // Two threads can both miss the same key and build their own links; the later entry then
        // replaces the earlier one, which stays alive for the transform using it.
        if (found != recent->end())
            recent->erase(found);
        recent->emplace_front(key, std::move(made));
        // A ninth chain pushes out the one used longest ago; transforms that still hold its links
        // keep them working.
        if (recent->size() > kKept)
            recent->pop_back();
        return recent->front().second;
    }
    if (found == recent->end())
        return nullptr;
    // Moves the entry to the front without copying it, and found stays valid for the return below.
    recent->splice(recent->begin(), *recent, found);
    return found->second;
}

cmsHPROFILE CMMTransform::_opened(CMMProfile* profile)
{
    auto found = links->opened.find(profile);
    if (found != links->opened.end())
        return found->second;
    cmsHPROFILE handle = profile->Open(links->context);
    // The retained reference keeps the profile alive as long as its address is a key here. A
    // failed open is not stored, so the next call tries again. The handle is borrowed by the
    // caller and closed by ~Links.
    if (handle)
        links->opened.emplace(profile->Retain(), handle);
    return handle;
}

// The end profile a format meets: the chain's own when the spaces agree, else the default
// profile of the format's space.
CMMProfile* CMMTransform::_end(const CMMPixelFormat& format, CMMProfile* profile, bool output)
{
    const CMMSpace carrier = format.Carrier();
    const uint32_t space = output ? profile->OutputSpace() : profile->ColorSpace();
    const int channels = output ? profile->OutputChannels() : profile->Channels();
    if (carrier == CMMSpace::Lab) {
        if (space == cmsSigLabData)
            return profile;
    } else if (!isPcs(space) && channels == carrierChannels(format)) {
        // Device spaces are matched by channel count alone, so any three-channel device profile
        // can meet an RGB carrier.
        return profile;
    }
    CMMProfile* fallback = nullptr;
    switch (carrier) {
    case CMMSpace::Gray: fallback = CMMProfileStore::Alias("@GRAY"); break;
    case CMMSpace::RGB: fallback = CMMProfileStore::Alias("@sRGB"); break;
    case CMMSpace::Lab: fallback = CMMProfileStore::Alias("@CIELAB"); break;
    case CMMSpace::CMYK: fallback = CMMProfileStore::Working(4); break;
    default: break;
    }
    // The reference is parked in the links, so the caller gets a borrowed pointer in every case.
    // Null means that the format has no default and cannot join the chain.
    if (fallback)
        links->defaults.push_back(fallback);
    return fallback;
}

cmsHTRANSFORM CMMTransform::_build(CMMProfile* first, CMMProfile* last, uint32_t inType,
                                   uint32_t outType)
{
    std::vector<CMMProfile*> profiles = chain;
    profiles.front() = first;
    profiles.back() = last;
    std::vector<cmsHPROFILE> handles;
    std::vector<cmsUInt32Number> lcmsIntents;
    for (size_t k = 0; k < profiles.size(); ++k) {
        cmsHPROFILE handle = _opened(profiles[k]);
        if (!handle)
            return nullptr;
        // A profile takes the intent of the joint before it, the first one that of joint 0.
        const int entering = intents[k == 0 ? 0 : k - 1];
        handles.push_back(handle);
        lcmsIntents.push_back(lcmsIntent(entering));
        // A device profile inside the chain is left into its space and entered again.
        const uint32_t cls = profiles[k]->DeviceClass();
        // With device profiles A, B, C and intents 1 and 2, the list becomes A, B, B, C with 1, 1,
        // 2, 2: B is entered by the first joint's intent and left by the second's. Links, abstract
        // profiles and PCS profiles inside the chain are listed once.
        if (k > 0 && k + 1 < profiles.size() && cls != cmsSigLinkClass
            && cls != cmsSigAbstractClass && !isPcs(profiles[k]->ColorSpace())) {
            handles.push_back(handle);
            lcmsIntents.push_back(lcmsIntent(intents[k]));
        }
    }
    const cmsUInt32Number n = static_cast<cmsUInt32Number>(handles.size());
    const bool bpc = (flags & kBlackPoint) != 0;
    std::vector<cmsBool> bpcs(n, bpc ? TRUE : FALSE);
    // An adaptation state of 1.0 means full adaptation to the white, which matters for the
    // absolute colorimetric intent.
    std::vector<cmsFloat64Number> adaptation(n, 1.0);
    // Little CMS asks for the cache to be off when threads share a transform, as _profiled lets
    // them do.
    cmsUInt32Number lcmsFlags = cmsFLAGS_NOCACHE;
    if (bpc)
        lcmsFlags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    cmsHPROFILE gamutProfile = nullptr;
    if (flags & kGamutCheck) {
        lcmsFlags |= cmsFLAGS_GAMUTCHECK;
        // The gamut tested is that of the output end in use, which may be a default profile chosen
        // by _end. Position n - 1 means that the colour is tested as it arrives at that last
        // profile.
        gamutProfile = handles.back();
    }
    return cmsCreateExtendedTransform(links->context, n, handles.data(), bpcs.data(),
                                      lcmsIntents.data(), adaptation.data(), gamutProfile,
                                      n - 1, inType, outType, lcmsFlags);
}

CMMTransform::Link* CMMTransform::_link(const CMMPixelFormat& in, const CMMPixelFormat& out)
{
    const std::pair<int, int> key(sideKey(in), sideKey(out));
    auto found = links->made.find(key);
    // A null handle records a pair that failed before, so it fails again at once without another
    // build.
    if (found != links->made.end())
        return found->second->handle ? found->second.get() : nullptr;
    std::unique_ptr<Link> link(new Link());
    link->key = key;
    link->nativeIn = in.NativeType() != 0;
    link->nativeOut = out.NativeType() != 0;
    link->gamut = (flags & kGamutCheck) != 0;
    CMMProfile* first = _end(in, chain.front(), false);
    CMMProfile* last = _end(out, chain.back(), true);
    if (first && last) {
        // Each side is settled on its own: a native side is read or written in the caller's
        // layout, the other in carrier doubles.
        link->handle = _build(first, last,
                              link->nativeIn ? _native(in, first, false) : in.CarrierFloatType(),
                              link->nativeOut ? _native(out, last, true) : out.CarrierFloatType());
    }
    // The pointer is taken before the move and stays valid after it, because the map owns the same
    // heap object until the links are destroyed.
    Link* result = link->handle ? link.get() : nullptr;
    links->made.emplace(key, std::move(link));
    return result;
}

// The format's type with the colour space of the profile it meets, as Little CMS's own types
// carry it (its optimisations look at it); Lab formats keep their own.
uint32_t CMMTransform::_native(const CMMPixelFormat& format, CMMProfile* profile, bool output)
{
    const uint32_t type = format.NativeType();
    if (format.IsLab())
        return type;
    cmsHPROFILE handle = _opened(profile);
    cmsUInt32Number own = 0;
    // A device link delivers the space its header gives as PCS, so its output side asks for that
    // one and not for the input colour space.
    if (handle && output && profile->DeviceClass() == cmsSigLinkClass)
        own = cmsFormatterForPCSOfProfile(handle, 1, FALSE);
    else if (handle)
        own = cmsFormatterForColorspaceOfProfile(handle, 1, FALSE);
    // Only the colour space bits of the profile's formatter are used; layout and sample size stay
    // those of the format. Without a handle the bits stay 0, which leaves the space open.
    return type | COLORSPACE_SH(T_COLORSPACE(own));
}

// The alarm colour, given as 8-bit sRGB, in the 16-bit encoding of the chain's last space.
void CMMTransform::_setAlarm(const uint8_t* color)
{
    static const uint8_t kRed[3] = {255, 0, 0};
    if (!color)
        color = kRed;
    // The codes stay in the context between calls, so they are computed again only when the colour
    // changes.
    if (links->alarmSet && std::memcmp(links->alarm, color, 3) == 0)
        return;
    CMMProfile* srgb = CMMProfileStore::Alias("@sRGB");
    CMMProfile* last = chain.back();
    cmsUInt16Number codes[cmsMAXCHANNELS] = {};
    cmsContext context = links->context;
    cmsHPROFILE from = srgb ? srgb->Open(context) : nullptr;
    cmsHPROFILE to = last->Open(context);
    // Lab needs its own 16-bit type for its encoding; for other spaces the channel count with two
    // bytes per channel is enough.
    const uint32_t outType = last->OutputSpace() == cmsSigLabData
                                 ? TYPE_Lab_16
                                 : (CHANNELS_SH(last->OutputChannels()) | BYTES_SH(2));
    cmsHTRANSFORM t = (from && to) ? cmsCreateTransformTHR(context, from, TYPE_RGB_8, to, outType,
                                                          INTENT_RELATIVE_COLORIMETRIC,
                                                          cmsFLAGS_NOCACHE)
                                   : nullptr;
    if (t) {
        cmsDoTransform(t, color, codes, 1);
        cmsDeleteTransform(t);
    }
    if (from)
        cmsCloseProfile(from);
    if (to)
        cmsCloseProfile(to);
    if (srgb)
        srgb->Release();
    // If no transform could be made the codes are still zero. They are set all the same and the
    // colour is remembered, so it is not tried again until another one is given.
    cmsSetAlarmCodesTHR(context, codes);
    std::memcpy(links->alarm, color, 3);
    links->alarmSet = true;
}

int CMMTransform::Convert(const void* source, int sourceFormat, void* destination,
                          int destinationFormat, long count, const uint8_t* gamutColor)
{
    const CMMPixelFormat* in = CMMPixelFormat::Find(sourceFormat);
    const CMMPixelFormat* out = CMMPixelFormat::Find(destinationFormat);
    // Formats are checked first, so a bad format is reported even when the buffers are null as
    // well.
    if (!in || !out)
        return kBadFormat;
    if (!source || !destination || count < 0)
        return kBadArgument;
    if (count == 0)
        return kOk;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    std::vector<uint8_t> copy;
    const size_t inBytes = static_cast<size_t>(count) * in->PixelSize();
    // Writing could overwrite source pixels not yet read: going from 3 to 4 bytes in place, the
    // first result already covers the first byte of the second pixel. The source is then read from
    // a copy.
    if (overlaps(source, inBytes, destination, static_cast<size_t>(count) * out->PixelSize())) {
        copy.assign(src, src + inBytes);
        src = copy.data();
    }
    uint8_t* dst = static_cast<uint8_t*>(destination);
    if (direct)
        return _direct(src, *in, dst, *out, count);
    return _profiled(src, *in, dst, *out, count, gamutColor);
}

int CMMTransform::_direct(const uint8_t* in, const CMMPixelFormat& inFormat, uint8_t* out,
                          const CMMPixelFormat& outFormat, long count)
{
    // Two shortcuts that do the whole run at once; when neither takes the pair, the loop below
    // goes pixel by pixel.
    if (CMMPixelFormat::ConvertFloats(inFormat, in, outFormat, out, count) ||
        CMMPixelFormat::PackLabS(inFormat, in, outFormat, out, count))
        return kOk;
    double a[16], b[16];
    for (long i = 0; i < count; ++i) {
        inFormat.Read(in + i * inFormat.PixelSize(), a);
        // A refusal ends the call, and pixels converted before it stay written.
        if (!CMMPixelFormat::Convert(inFormat.Space(), inFormat.Channels(), a, outFormat.Space(),
                                     outFormat.Channels(), b))
            return kNoJoin;
        outFormat.Write(b, out + i * outFormat.PixelSize());
    }
    return kOk;
}

int CMMTransform::_profiled(const uint8_t* in, const CMMPixelFormat& inFormat, uint8_t* out,
                            const CMMPixelFormat& outFormat, long count, const uint8_t* gamutColor)
{
    // The link of the last call serves again without the lock; gamut checks always take it.
    const std::pair<int, int> key(sideKey(inFormat), sideKey(outFormat));
    // Pairs with the release store below, so a thread that sees the pointer also sees the finished
    // link. The pointer stays good because this transform holds the links and entries are not
    // removed from them.
    Link* link = lastLink.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(links->mutex, std::defer_lock);
    // For a gamut check the lock is held to the end of the call, since another thread could
    // otherwise change the alarm codes in the context while the pixels are running.
    if (!link || link->key != key || link->gamut) {
        lock.lock();
        link = _link(inFormat, outFormat);
        if (!link)
            return kNoJoin;
        if (link->gamut)
            _setAlarm(gamutColor);
        else
            lock.unlock();      // a made link is never changed, and Little CMS runs it read-only
        lastLink.store(link, std::memory_order_release);
    }

    if (link->nativeIn && link->nativeOut) {
        // A run of 2^30 + 5 pixels goes as one call of 2^30 and one of 5.
        const long step = 1L << 30;                 // Little CMS counts pixels in 32 bits
        for (long start = 0; start < count; start += step)
            cmsDoTransform(link->handle, in + start * inFormat.PixelSize(),
                           out + start * outFormat.PixelSize(),
                           static_cast<cmsUInt32Number>(std::min(step, count - start)));
        return kOk;
    }
    const int inChannels = carrierChannels(inFormat);
    const int outChannels = carrierChannels(outFormat);
    // Sized for this call: single colours are converted in loops of thousands.
    const long chunk = std::min(kChunk, count);
    // A native side needs no buffer, as Little CMS works on the caller's memory there.
    std::vector<double> inBuffer(link->nativeIn ? 0 : chunk * inChannels);
    std::vector<double> outBuffer(link->nativeOut ? 0 : chunk * outChannels);
    double a[16];
    for (long start = 0; start < count; start += kChunk) {
        const long n = std::min(kChunk, count - start);
        const void* lcmsIn = in + start * inFormat.PixelSize();
        if (!link->nativeIn) {
            for (long i = 0; i < n; ++i) {
                inFormat.Read(in + (start + i) * inFormat.PixelSize(), a);
                // Brings the pixel into the carrier space at its place in the buffer; the last
                // chunk may fill only part of it.
                CMMPixelFormat::Convert(inFormat.Space(), inFormat.Channels(), a,
                                        inFormat.Carrier(), inChannels, &inBuffer[i * inChannels]);
            }
            lcmsIn = inBuffer.data();
        }
        void* lcmsOut = link->nativeOut ? static_cast<void*>(out + start * outFormat.PixelSize())
                                        : static_cast<void*>(outBuffer.data());
        cmsDoTransform(link->handle, lcmsIn, lcmsOut, static_cast<cmsUInt32Number>(n));
        // Must come before the conversion out of the carrier, because the marker values are
        // recognised only as Little CMS left them.
        if (link->gamut && !link->nativeIn && !link->nativeOut)
            paintOutOfGamut(links->context, outFormat.Carrier() == CMMSpace::Lab, outChannels,
                            outBuffer.data(), n);
        if (!link->nativeOut) {
            for (long i = 0; i < n; ++i) {
                CMMPixelFormat::Convert(outFormat.Carrier(), outChannels, &outBuffer[i * outChannels],
                                        outFormat.Space(), outFormat.Channels(), a);
                outFormat.Write(a, out + (start + i) * outFormat.PixelSize());
            }
        }
    }
    return kOk;
}

} // namespace qorCMM
