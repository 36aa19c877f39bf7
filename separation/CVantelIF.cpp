// CVantelIF.cpp (separation)

#include "CVantelIF.h"

#include "CVantel.h"
#include "CVantelCache.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{

// Channel values run from 0 to 65535 and count light, so 65535 is no ink. Multiplying two light
// values stacks their inks, and inv turns light into ink strength and back.
const int64_t kFull = 65535;
const size_t kWorkBuffer = 16u << 20;
// The work buffer is split here: 16-bit RGB goes into the lower 8 MiB and 16-bit results into the
// upper, so neither side may outgrow this size.
const long kHalfBuffer = 8 << 20;

// The 16-bit product rounded up, and the complement.
inline int64_t M(int64_t a, int64_t b)
{
    // Adding kFull before the shift makes 65535 an exact identity: M(65535, b) is b, and M(a, 0)
    // is 0. For operands from 0 to 65535 the product never exceeds either one, so differences such
    // as tl - d in _Contacts stay non-negative.
    return (a * b + kFull) >> 16;
}

inline int64_t inv(int64_t a)
{
    return kFull - a;
}

inline uint8_t narrow(uint16_t v)
{
    // Rounds v / 257 without a division and exactly undoes the widening by 257: 128 gives 0, 129
    // gives 1 and 65535 gives 255. The largest sum, 4286578943, still fits in 32 unsigned bits.
    return static_cast<uint8_t>((v * 65281u + 8388608u) >> 24);
}

inline uint16_t lift(uint16_t v, int64_t r)
{
    if (r == 0)
        return v;
    // Shrinks the distance to white by the share r, so black rises to r while white stays: v = 0
    // with r = 6553 gives 6553. The clamp matters when r lies outside 0 to 65535.
    double out = kFull - (kFull - v) * static_cast<double>(kFull - r) / kFull;
    out = std::max(0.0, std::min(out, static_cast<double>(kFull)));
    return static_cast<uint16_t>(out);
}

inline bool inRange(int64_t c, int n)
{
    // Channel numbers from the settings index 16-entry arrays, so they are tested here first. A
    // contact side left at its default of 255 fails, because n is at most 16.
    return c >= 0 && c < n;
}

} // namespace

int CVantelDummyBuffer::SetSize(size_t n)
{
    if (data.empty() || n > data.size()) {
        // The old block is freed before the new one is allocated, so the two never exist together.
        // Growing therefore loses the contents.
        std::vector<uint8_t>().swap(data);
        data.resize(n);
    }
    return data.empty() ? -1 : 0;
}

CVantelIF::CVantelIF() = default;

CVantelIF::~CVantelIF() = default;

void CVantelIF::SetContainer(CVantel* s)
{
    settings = s;
    // The remembered pixel was computed from the previous settings. Nothing else clears it, so
    // call this again after editing a settings object in place.
    memoValid = false;
}

double CVantelIF::GetMaskValue(int64_t channel, double hue) const
{
    if (!settings)
        return 0;
    CVantelMaskItem* item = settings->GetHueMasksContainer().GetItemPtr(channel);
    return item ? _MaskLevel(*item, hue) : 0;
}

double CVantelIF::_MaskLevel(CVantelMaskItem& item, double hue)
{
    // The outline holds the ends of the three segments in order.
    const double* xs = item.Get_X_Points();
    const double* ys = item.Get_Y_Points();
    // Mask points are in degrees, while the hue arrives as a fraction of the circle.
    double h = hue * 360.0;
    for (int i = 0; i < 3; ++i) {
        const double x0 = xs[i], y0 = ys[i], x1 = xs[i + 1], y1 = ys[i + 1];
        // A segment that runs past 360 also covers the hues just above 0. On a segment from 330
        // (level 0) to 390 (level 65535), hue 0.05 is 18 degrees, becomes 378 and lies 48/60 of
        // the way along, which gives 52428.
        if (x1 > 360 && x0 > x1 - 360 && h <= x1 - 360)
            h += 360;
        if (x0 <= h && h <= x1) {
            // A segment without width has no slope, so it yields 0 instead of dividing by zero.
            if (x1 == x0)
                return 0;
            return y0 + (y1 - y0) * (h - x0) / (x1 - x0);
        }
    }
    return 0;
}

int64_t CVantelIF::ExecuteTransition(const CVantelColorSubstItem& item)
{
    if (!item.HasTransition())
        return 0;
    const double value = item.GetTransition()->Eval();
    // Out-of-range or undefined results cannot become an integer.
    if (!std::isfinite(value))
        throw mu::Parser::exception_type("non-finite transition");
    // Clamping first keeps the cast defined for huge values. The cast truncates, so 99.9 counts as
    // 99.
    return static_cast<int64_t>(std::max(-1e15, std::min(value, 1e15)));
}

int CVantelIF::RGB16ToMultichannel(const uint16_t* src, uint16_t* dst, long total, long count,
                                   long* progress, VantelNotifyFn notify, unsigned long data)
{
    if (count <= 0)
        return 0;
    if (!settings)
        return -1;
    const int n = static_cast<int>(std::min<int64_t>(settings->GetChannels(), kMaxChannels));
    // Reading the count of pixels already done lets the percentage run on across successive calls.
    // With a null progress, each call starts again from 0.
    const long before = progress ? *progress : 0;
    long lastPercent = -1;
    for (long i = 0; i < count; ++i) {
        const uint16_t* rgb = src + 3 * i;
        // P belongs to the last pixel that _Pixel computed, and the match must be exact in all 16
        // bits of each component. Runs of one colour thus cost a single computation.
        if (memoValid && memo[0] == rgb[0] && memo[1] == rgb[1] && memo[2] == rgb[2]) {
            // A repeated pixel: the previous result as it stands.
            std::copy(P, P + n, dst + i * n);
        }
        else {
            const int result = _Pixel(rgb[0], rgb[1], rgb[2], n);
            if (result != 0)
                return result;
            std::copy(W, W + n, dst + i * n);
        }
        if (notify && total > 0) {
            // notify is called only when the whole percentage changes. The last of 200 pixels
            // gives 199 * 100 / 200 = 99, so 100 is not reported from here.
            const long percent = static_cast<long>((before + i) * 100.0 / total);
            if (percent != lastPercent) {
                lastPercent = percent;
                notify(static_cast<double>(percent), data);
            }
        }
    }
    if (progress)
        *progress += count;
    return 0;
}

// Widens each chunk to 16 bits, runs it through RGB16ToMultichannel and narrows the result. A
// filled cache bypasses all of this, since its entries are already bytes.
int CVantelIF::RGBToMultichannel(const uint8_t* src, uint8_t* dst, long total, long,
                                 long* progress, VantelNotifyFn notify, unsigned long data)
{
    if (!settings)
        return -1;
    const int n = static_cast<int>(std::min<int64_t>(settings->GetChannels(), kMaxChannels));
    if (work.SetSize(kWorkBuffer) != 0)
        return -108;
    auto* rgb16 = reinterpret_cast<uint16_t*>(work.GetPtr());
    auto* out16 = reinterpret_cast<uint16_t*>(work.GetPtr() + kHalfBuffer);
    // Pixels n with (n + 1) * 2 * channels below 8 MiB; at least three channels wide so that
    // the 16-bit RGB half never overflows.
    const long chunk = (kHalfBuffer - 1) / (2 * std::max(3, n));
    if (cache && cache->HasData())
        return _CachedBytes(src, dst, total, progress, notify, data, n);
    int result = 0;
    for (long done = 0; done < total; done += chunk) {
        const long size = std::min(chunk, total - done);
        const uint8_t* in = src + done * 3;
        // Multiplying by 257 maps 0 to 0 and 255 to 65535, and narrow brings each byte back
        // unchanged.
        for (long i = 0; i < size * 3; ++i)
            rgb16[i] = static_cast<uint16_t>(in[i] * 257);
        // The core advances progress by the chunk size, so it is passed on as it is and must not
        // be advanced here as well.
        result = RGB16ToMultichannel(rgb16, out16, total, size, progress, notify, data);
        if (result != 0)
            continue;
        uint8_t* out = dst + done * n;
        for (long i = 0; i < size * n; ++i)
            out[i] = narrow(out16[i]);
    }
    return result;
}

// The cache holds the 8-bit results themselves: entries are copied without widening.
int CVantelIF::_CachedBytes(const uint8_t* src, uint8_t* dst, long total, long* progress,
                            VantelNotifyFn notify, unsigned long data, int n)
{
    const long before = progress ? *progress : 0;
    long lastPercent = -1;
    // Random colours hit the 2^24-entry table all over: fetch a few pixels ahead.
    const long ahead = 32;
    const uint8_t* entries = cache->Entries();
    const size_t size = static_cast<size_t>(cache->EntrySize());
    for (long i = 0; i < total; ++i) {
        // The bound keeps the look-ahead from reading source pixels past the end.
        if (i + ahead < total) {
            const uint8_t* next = src + 3 * (i + ahead);
            __builtin_prefetch(entries + CVantelCacheContainer::Index(next[0], next[1], next[2]) *
                               size);
        }
        const uint8_t* rgb = src + 3 * i;
        const uint8_t* entry = entries + CVantelCacheContainer::Index(rgb[0], rgb[1], rgb[2]) *
            size;
        // Copies n bytes, so an entry must hold at least that many for the copy to stay inside it.
        std::copy(entry, entry + n, dst + i * n);
        if (notify) {
            const long percent = static_cast<long>((before + i) * 100.0 / total);
            if (percent != lastPercent) {
                lastPercent = percent;
                notify(static_cast<double>(percent), data);
            }
        }
    }
    if (progress)
        *progress += total;
    return 0;
}

// Converts one pixel at a time through the 16-bit core, so the cache and the remembered pixel work
// here too. The size comes from dstRect alone, and srcRect must offer at least as many rows and
// columns from its corner.
int CVantelIF::FilterByte(const qorTypes::TImageRect* srcBand, qorTypes::TImageRect* dstBand,
                          const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect, void*)
{
    if (!settings)
        return -1;
    if (!srcBand || !dstBand || !srcRect || !dstRect)
        return -50;
    const int n = static_cast<int>(std::min<int64_t>(settings->GetChannels(), kMaxChannels));
    uint16_t out[kMaxChannels];
    int result = 0;
    for (int32_t y = dstRect->top; y < dstRect->bottom; ++y) {
        const int64_t sy = srcRect->top + (y - dstRect->top);
        for (int32_t x = dstRect->left; x < dstRect->right; ++x) {
            const int64_t sx = srcRect->left + (x - dstRect->left);
            const uint8_t* s = srcBand->data + sy * srcBand->stepRows + sx * srcBand->stepCols;
            const uint16_t rgb[3] = {static_cast<uint16_t>(s[0] * 257),
                                     static_cast<uint16_t>(s[srcBand->stepPlanes] * 257),
                                     static_cast<uint16_t>(s[2 * srcBand->stepPlanes] * 257)};
            result = RGB16ToMultichannel(rgb, out, 1, 1, nullptr, nullptr, 0);
            if (result != 0)
                return result;
            // Widening y and x to 64 bits keeps the offsets of large bands from overflowing 32-bit
            // arithmetic. The band needs n planes, one for each channel.
            uint8_t* d = dstBand->data + int64_t(y) * dstBand->stepRows +
                int64_t(x) * dstBand->stepCols;
            for (int c = 0; c < n; ++c)
                d[c * dstBand->stepPlanes] = narrow(out[c]);
        }
    }
    return result;
}

// Leaves the result for one pixel in W and a copy in P, with its RGB in memo. Without a filled
// cache the steps run in a fixed order: black, hue masks, contacts, substitution and addition,
// second colours, light masks. Later steps read what earlier ones left in W, so another order
// gives other colours.
int CVantelIF::_Pixel(uint16_t R, uint16_t G, uint16_t B, int n)
{
    // A channel that no step writes keeps 0, which is full ink and not paper.
    std::fill(W, W + n, 0);
    if (cache && cache->HasData()) {
        // The table is indexed by 8-bit RGB, so 16-bit inputs that round to the same bytes share
        // one result.
        const uint8_t* entry = cache->GetFromRGBColor(narrow(R), narrow(G), narrow(B));
        for (int i = 0; i < n; ++i)
            W[i] = static_cast<uint16_t>(entry[i] * 257);
    }
    else {
        const uint16_t r1 = lift(R, settings->GetRound(0));
        const uint16_t g1 = lift(G, settings->GetRound(1));
        const uint16_t b1 = lift(B, settings->GetRound(2));
        // The brightest component becomes the light value of the black channel, and the colour
        // that remains is measured relative to it.
        const uint16_t mx = std::max({r1, g1, b1});
        const int64_t k = settings->GetBlackChannel();
        if (inRange(k, n))
            W[k] = mx;
        int64_t r = kFull, g = kFull, b = kFull;
        // A black pixel has no ratios to take, so r, g and b stay full and it counts as neutral.
        // Otherwise the brightest component comes to 65536 and is cut to 65535, which makes hi
        // always 1.
        if (mx > 0) {
            r = std::min<int64_t>(kFull, (int64_t(r1) * 65536) / mx);
            g = std::min<int64_t>(kFull, (int64_t(g1) * 65536) / mx);
            b = std::min<int64_t>(kFull, (int64_t(b1) * 65536) / mx);
        }
        const double rn = r / 65535.0, gn = g / 65535.0, bn = b / 65535.0;
        const double lo = std::min({rn, gn, bn}), hi = std::max({rn, gn, bn});
        double hue = 0;
        // Neutral pixels keep hue 0, which also avoids dividing by zero. Red lies at 0, green at
        // 1/3 and blue at 2/3: for (1, 0.5, 0), db is 0.667 and dg is 0.583, so the hue is 0.083,
        // or 30 degrees.
        if (hi != lo) {
            const double d = hi - lo;
            const double dr = ((hi - rn) / 6 + d / 2) / d;
            const double dg = ((hi - gn) / 6 + d / 2) / d;
            const double db = ((hi - bn) / 6 + d / 2) / d;
            if (bn == hi)
                hue = 2.0 / 3.0 + dg - dr;
            else if (gn == hi)
                hue = 1.0 / 3.0 + dr - db;
            else
                hue = db - dg;
            if (hue < 0)
                hue += 1;
            if (hue > 1)
                hue -= 1;
        }
        _HueMasks(n, mx, lo, hi, hue);
        _Contacts(n, mx);
        if (!settings->GetColorSubstitutionContainer().IsEmpty() ||
            !settings->GetColorAdditionContainer().IsEmpty())
            _SubstituteAndAdd(n);
        if (!settings->GetSecondColorsContainer().IsEmpty())
            _SecondColors(n);
        if (!settings->GetLightMasksContainer().IsEmpty())
            _LightMasks(n);
    }
    std::copy(W, W + n, P);
    memo[0] = R;
    memo[1] = G;
    memo[2] = B;
    memoValid = true;
    return 0;
}

void CVantelIF::_HueMasks(int n, uint16_t mx, double lo, double hi, double hue)
{
    const auto& masks = settings->GetHueMasksContainer().GetItemList();
    if (masks.empty())
        return;
    // Since hi is 1, 2 * f equals 1 - lo, the saturation, and the ink is the mask level times
    // that. Greys get no ink; a full mask with lo = 0.5 gives v = 0.5 and a light value of 32768.
    const double f = 1 - (lo + hi) / 2;
    for (const auto& entry : masks) {
        CVantelMaskItem& item = *entry.second;
        if (item.GetType() == 0 || !inRange(item.GetChannel(), n))
            continue;
        const double m = _MaskLevel(item, hue);
        const double v = std::max(0.0, std::min(2 * m * f / 65535.0, 1.0));
        // This replaces the value, so a mask that names the black channel overrides black, and of
        // two masks for one channel the higher key wins.
        W[item.GetChannel()] = static_cast<uint16_t>(inv(static_cast<int64_t>(v * 65535)));
    }
}

void CVantelIF::_Contacts(int n, uint16_t mx)
{
    const auto& contacts = settings->GetChannelsContactsContainer().GetItemList();
    if (contacts.empty())
        return;
    // Contacts read their inputs from this snapshot, so one contact never sees the result of
    // another and their order matters only when two share a source channel.
    uint16_t S[kMaxChannels];
    std::copy(W, W + n, S);
    const int64_t cm = settings->GetColorMethod();
    // Scales the contact effect: full for methods below 2, growing towards dark pixels for method
    // 2, and towards bright pixels above that.
    const int64_t a = cm < 2 ? kFull : cm == 2 ? inv(mx) : mx;
    const int64_t o = settings->GetOpacity();
    for (const auto& item : contacts) {
        const int64_t s = item->GetSrcChannel();
        const int64_t L = item->GetLeftContactChannel();
        const int64_t Rt = item->GetRightContactchannel();
        if (!inRange(s, n) || !inRange(L, n) || !inRange(Rt, n))
            continue;
        const int64_t d = S[s];
        // The neighbour's ink removes ink from the source channel. With d = 0, S[L] = 32768 and
        // both o and a full, tl and dl become 32767. The right side then starts from dl, so the
        // two reductions add up.
        const int64_t tl = inv(M(inv(d), S[L]));
        const int64_t dl = d + M(M(tl - d, o), a);
        const int64_t tr = inv(M(inv(dl), S[Rt]));
        W[s] = static_cast<uint16_t>(dl + M(M(tr - dl, o), a));
    }
}

void CVantelIF::_SubstituteAndAdd(int n)
{
    const CVantelColorSubstContainer& subst = settings->GetColorSubstitutionContainer();
    const CVantelColorAdditionContainer& add = settings->GetColorAdditionContainer();
    const int64_t k = settings->GetBlackChannel();
    for (int i = 0; i < n; ++i) {
        // Read anew on each turn, because the handling of a lower channel may already have changed
        // W[i].
        const int64_t cur = W[i];
        // The black channel takes the grey substitution and the black addition.
        const CVantelColorSubstItem* s =
            i == k ? subst.GetItemByType(1) : subst.GetItemByChannel(i);
        const CVantelColorAdditionItem* a =
            i == k ? add.GetItemByType(0) : add.GetItemByChannel(i);
        // The lookups return the first match whether or not it is enabled, so a disabled first
        // item hides later ones for the same channel.
        const bool sOn = s && s->IsEnable();
        const bool aOn = a && a->IsEnable();
        if (sOn && aOn)
            _Combined(cur, *s, *a, n);
        else if (sOn)
            SubstituteColor16FromCMY(i, cur, *s, n);
        else if (aOn)
            AddColor16ToCMY(cur, *a, n);
    }
}

// Takes ink out of channel i in its lighter tones and puts the item's three inks into channels 0
// to 2 instead. Here t is the share of ink removed and q the strength of the replacement, both
// looked up from the channel's original value.
void CVantelIF::SubstituteColor16FromCMY(int i, int64_t cur, const CVantelColorSubstItem& s,
                                         int n)
{
    const int64_t dv = s.GetValueFromDarkMask(static_cast<uint16_t>(cur));
    const int64_t lv = s.GetValueFromLightMask(static_cast<uint16_t>(cur));
    const int64_t d2 = M(dv, dv);
    int64_t t;
    if (s.HasTransition()) {
        try {
            const int64_t p = std::max<int64_t>(0, std::min<int64_t>(ExecuteTransition(s), 100));
            // The formula result acts as a percentage in place of the light point: 50 becomes
            // 32768. At 100, t equals d2, which is also the fallback when the formula fails.
            const int64_t x = static_cast<int64_t>(p * 65535.0 / 100.0 + 0.5);
            t = M(kFull - M(kFull - x, inv(d2)), d2);
        }
        catch (const mu::Parser::exception_type&) {
            t = d2;
        }
    }
    else {
        // The light point shifts t between M(d2, d2) at 0 and d2 at 65535, so a higher value
        // removes more ink.
        t = M(kFull - M(inv(s.GetLightPoint()), inv(d2)), d2);
    }
    W[i] = static_cast<uint16_t>(inv(M(inv(t), inv(cur))));
    // The strength is 0 where the dark table is 0, in the deep tones, and again where the light
    // table reaches full, so paper white stays free of ink.
    const int64_t q = M(dv, inv(lv));
    const int64_t inks[3] = {s.GetCian(), s.GetMagenta(), s.GetYellow()};
    for (int j = 0; j < 3 && j < n; ++j)
        W[j] = static_cast<uint16_t>(M(W[j], inv(M(inks[j], q))));
}

void CVantelIF::AddColor16ToCMY(int64_t cur, const CVantelColorAdditionItem& a, int n)
{
    int64_t b = a.GetValueFromMask(static_cast<uint16_t>(cur));
    // Squares the ink strength, which weakens the midtones: b = 32767 becomes 49151, so e drops
    // from 32768 to 16384.
    if (a.GetLightPoint() > 0)
        b = inv(M(inv(b), inv(b)));
    const int64_t e = inv(b);
    // Covers all n channels, including the one that cur was read from.
    for (int j = 0; j < n; ++j)
        W[j] = static_cast<uint16_t>(M(W[j], kFull - M(a.GetChannelAddition(j), e)));
}

// Used when a substitution and an addition are both enabled for one channel. All table values are
// looked up from cur before W changes. The light point alone sets t here, so a transition formula
// has no effect.
void CVantelIF::_Combined(int64_t cur, const CVantelColorSubstItem& s,
                          const CVantelColorAdditionItem& a, int n)
{
    const uint16_t c16 = static_cast<uint16_t>(cur);
    const int64_t sl = s.GetValueFromLightMask(c16), sd = s.GetValueFromDarkMask(c16);
    const int64_t al = a.GetValueFromLightMask(c16), ad = a.GetValueFromDarkMask(c16);
    const int64_t x1 = M(sd, inv(sl));
    const int64_t y1 = M(inv(sd), inv(al));
    const int64_t sd2 = M(sd, sd);
    const int64_t t = M(kFull - M(inv(s.GetLightPoint()), inv(sd2)), sd2);
    // An addition of type 0 belongs to the black channel; for other types the item names its own
    // source channel.
    const int64_t written = a.GetType() != 0 ? a.GetSrcChannel() : settings->GetBlackChannel();
    if (inRange(written, n))
        W[written] = static_cast<uint16_t>(inv(M(inv(t), inv(cur))));
    const int64_t inks[3] = {s.GetCian(), s.GetMagenta(), s.GetYellow()};
    for (int j = 0; j < 3 && j < n; ++j) {
        const int64_t col = inks[j];
        const int64_t add = a.GetChannelAddition(j);
        const int64_t u = inv(M(col, x1));
        const int64_t B = inv(M(u, M(add, inv(ad))));
        const int64_t C = M((col + add) >> 1, y1);
        // B + C can pass 65535, and the limit keeps the factor kFull - T from going negative.
        const int64_t T = std::min<int64_t>(kFull, B + C);
        W[j] = static_cast<uint16_t>(M(W[j], kFull - T));
    }
}

void CVantelIF::_SecondColors(int n)
{
    for (const auto& item : settings->GetSecondColorsContainer().GetItemList()) {
        if (!item->IsEnable() || !inRange(item->GetSrcChannel(), n) ||
            !inRange(item->GetDstChannel(), n))
            continue;
        // Reads W as it stands, so an item can build on a destination that an earlier item filled,
        // and list order matters.
        const int64_t v = item->GetValueFromMask(W[item->GetSrcChannel()]);
        // With K = 0 the destination receives v itself. With K full its ink strength is squared,
        // which makes it lighter: v = 32767 becomes 49151.
        const int64_t K = !item->IsCopy() && item->GetLightPoint() != 0 ? kFull : 0;
        W[item->GetDstChannel()] = static_cast<uint16_t>(inv(M(inv(M(K, v)), inv(v))));
    }
}

void CVantelIF::_LightMasks(int n)
{
    for (const auto& item : settings->GetLightMasksContainer().GetItemList()) {
        const int64_t src = item->GetSrcChannel(), dst = item->GetDstChannel();
        if (!item->IsEnable() || !inRange(src, n) || !inRange(dst, n))
            continue;
        const int64_t c = W[src];
        const int64_t a = item->GetValueFromLightMask(static_cast<uint16_t>(c));
        const int64_t b = item->GetValueFromDarkMask(static_cast<uint16_t>(c));
        const int64_t b2 = M(b, b);
        // The light point is a percentage here, unlike in the substitutions, where it is used
        // directly on the 16-bit scale: 50 gives 32767.
        const int64_t x = static_cast<int64_t>(item->GetLightPoint() * 65535 / 100.0);
        // Removes ink from the source where the dark table is high. Both results use c, read
        // beforehand, so this write does not disturb the next one.
        W[src] = static_cast<uint16_t>(inv(M(inv(M(kFull - M(kFull - x, inv(b2)), b2)), inv(c))));
        // The light ink is the complement of a, scaled by b, so there is none in deep tones where
        // b is 0 and none where a is full.
        W[dst] = static_cast<uint16_t>(inv(M(inv(a), b)));
    }
}
