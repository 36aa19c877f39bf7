// ColorMath.cpp (qormatch_model)

#include "ColorMath.h"

#include "Defaults.h"

#include <lcms2.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

// The two CIE constants meet at L = 8: kEpsilon is about 0.008856, kKappa about 903.3, and their
// product is 8. The Lab curve is a cube root above that point and a straight line below it.
const double kEpsilon = 216.0 / 24389.0;
const double kKappa = 24389.0 / 27.0;
// The D50 white in XYZ on a scale where Y is 100; the adaptation functions use it for both
// directions of the Lab conversion.
const double kD50[3] = {96.422, 100.0, 82.521};

const int kFormatRGB = qorCMM_RGB32;
const int kFormatCMYK = qorCMM_CMYK32;
const int kFormatLab = qorCMM_Lab32;

// The process-wide colour-management state: made at first use, kept for the process.
struct State
{
    // Guards every field below. It is not recursive, so a function that holds it must not call
    // another one that takes it.
    std::mutex lock;
    qorCMMTransformCache cache = nullptr;
    qorCMMProfile lab = nullptr;
    qorCMMProfile sRGB = nullptr;
    qorCMMProfile cmyk = nullptr;
    qorCMMProfile upLab = nullptr;
    qorCMMTransform lab2sRGB = nullptr;
    qorCMMTransform sRGB2Lab = nullptr;
    qorCMMTransform cmyk2Lab = nullptr;
    qorCMMTransform lab2UpLab = nullptr;
    qorCMMTransform upLab2Lab = nullptr;
    std::shared_ptr<const ColorSpace> cmykSpace;
};

State& _gState()
{
    static State* state = new State;     // never destroyed: handles outlive static teardown
    return *state;
}

int renderIntent()
{
    return int(Defaults::standard().integerForKey("qorCMM_Render_Method"));
}

qorCMMTransformCache sharedCache(State& s)
{
    // The caller must hold the lock. One cache of 16 entries serves every transform made through
    // createTransform.
    if (!s.cache)
        s.cache = qorCMM_CreateLRUTransformCache(16);
    return s.cache;
}

// Fills the slot on first use, and the caller must hold the lock. A null result leaves the slot
// empty, so the next call tries again.
qorCMMProfile standardProfile(qorCMMProfile& slot, int id)
{
    if (!slot)
        slot = qorCMM_LoadStandardProfile(id);
    return slot;
}

// The profile-chain transform every getter makes: equal intents, flags word 1, the selected
// engine, the shared cache.
qorCMMTransform createTransform(State& s, std::vector<qorCMMProfile> profiles,
                                std::vector<int> intents)
{
    // Only the number of profiles is passed on, so intents must have one entry for each of them.
    // The first profile is the source and the last one the destination.
    std::vector<const void*> chain(profiles.begin(), profiles.end());
    return qorCMM_CreateProfileColorTrans(chain.data(), intents.data(), int(chain.size()), 1,
                                          ColorMath::qorCMMSelectedEngineAsInteger(),
                                          sharedCache(s));
}

// A cached transform of two shared standard profiles.
qorCMMTransform cachedTransform(qorCMMTransform State::*slot, int fromId,
                                qorCMMProfile State::*from, int toId, qorCMMProfile State::*to,
                                int intent)
{
    // Member pointers let one function serve several slots of State. The transform is made at the
    // first call for a slot, with that call's intent, and handed back from then on. State keeps
    // the handle, so callers must not release it.
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!(s.*slot))
        s.*slot = createTransform(s, {standardProfile(s.*from, fromId),
                                      standardProfile(s.*to, toId)}, {intent, intent});
    return s.*slot;
}

// A transform made anew through profiles loaded for it; "" stands for a standard Lab
// profile, "*" for a standard sRGB one.
OwnedTransform freshTransform(std::vector<OwnedProfile> profiles, int intent)
{
    // The profiles arrive already loaded and go away with the parameter, while the transform goes
    // on to the caller. The lock is needed because createTransform uses the shared cache.
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<qorCMMProfile> handles;
    for (const OwnedProfile& p : profiles)
        handles.push_back(p.get());
    return OwnedTransform(createTransform(s, handles, std::vector<int>(handles.size(), intent)));
}

// Loads a handle of its own on each call: an owning wrapper around the profile in State would
// release it while the cached transforms still share it.
OwnedProfile standardLab()
{
    return OwnedProfile(qorCMM_LoadStandardProfile(0));
}

OwnedProfile fileProfile(const std::string& path)
{
    return OwnedProfile(qorCMM_LoadProfileFromFile(path.c_str()));
}

template <class... P>
std::vector<OwnedProfile> chain(P&&... profiles)
{
    // Elements of an initializer list cannot be moved out, so the fold pushes the profiles one by
    // one, in argument order. That order decides the direction of the transform.
    std::vector<OwnedProfile> list;
    (list.push_back(std::move(profiles)), ...);
    return list;
}

// One colour through the module in single precision; false when the module fails.
bool convertOne(qorCMMTransform transform, const double* in, int inFormat, double* out,
                int outFormat)
{
    // Four values are copied whatever the format, so in and out must each have room for four, also
    // for RGB and Lab. The module reports failure with a non-zero result, and then out is left
    // unwritten.
    float source[4], destination[4] = {0, 0, 0, 0};
    ColorMath::convertCGFloat(in, source);
    if (qorCMM_ConvertColors(transform, source, inFormat, destination, outFormat, 1, nullptr))
        return false;
    ColorMath::convertFloat(destination, out);
    return true;
}

Color labResult(const double* lab, bool ok)
{
    // Tested before lab is read, because a failed conversion leaves those values unset.
    if (!ok)
        return ColorMath::CIELabColorWithL(1, 0, 0);
    double c[3] = {lab[0], lab[1], lab[2]};
    ColorMath::convertCIELabComponentsToLab(c);
    return ColorMath::CIELabColorWithL(c[0], c[1], c[2]);
}

Color labThrough(const Color& lab, qorCMMTransform transform)
{
    double in[4];
    ColorMath::getCIELabComponents(lab, in);
    // getCIELabComponents has put the alpha here; Lab has only three channels, so the fourth value
    // goes to the module as 0.
    in[3] = 0;
    double out[4];
    const bool ok = convertOne(transform, in, kFormatLab, out, kFormatLab);
    return labResult(out, ok);
}

// Returned by the conversions to RGB when the module fails, so the caller gets a colour and no
// error.
Color red()
{
    return Color(Color::Space::sRGB, 1, 0, 0, 1);
}

cmsCIELab cmsLab(double L, double a, double b)
{
    return cmsCIELab{L, a, b};
}

// The 1994 steps shared by the graphic-arts and textile forms.
double deltaE1994(double L1, double a1, double b1, double L2, double a2, double b2,
                  double kC, double kH, double lightness)
{
    // SC and SH depend on the chroma of the first colour alone, so swapping the colours can change
    // the result. For (50, 3, 4) against (50, 0, 0) C1 is 5; with kC 0.045 SC is 1.225, dH is 0
    // and the difference is 5 / 1.225, about 4.08.
    const double C1 = std::sqrt(a1 * a1 + b1 * b1);
    const double C2 = std::sqrt(a2 * a2 + b2 * b2);
    const double dC = C1 - C2;
    // The hue part is what remains of the a and b distance after the chroma part. For colours of
    // equal hue, rounding can push it just below 0, and the root is then NaN.
    const double dH = std::sqrt((a1 - a2) * (a1 - a2) + (b1 - b2) * (b1 - b2) - dC * dC);
    const double SC = 1 + kC * C1;
    const double SH = 1 + kH * C1;
    const float tL = float((L1 - L2) * lightness);
    const float tC = float(dC / SC);
    const float tH = float(dH / SH);
    const float sum = tL * tL + tC * tC + tH * tH;
    const float result = std::sqrt(sum);
    // A NaN from the hue root falls back on the plain distance.
    if (std::isnan(result))
        return ColorMath::deltaE_Cie1976(L1, a1, b1, L2, a2, b2);
    return double(result);
}

// Truncated toward zero and held within ±1e6, so that the weighted sum of squares stays
// inside 64 bits for any component values.
int64_t truncated(double value)
{
    // The negated test is also true for NaN, which becomes 0. The largest product in
    // quickRGBDeltaE is then about 1e6 * 1e6 * 1e6 = 1e18, below the 64-bit limit of about 9.2e18.
    if (!(value > -1.0e6))
        return std::isnan(value) ? 0 : -1000000;
    return value < 1.0e6 ? int64_t(std::trunc(value)) : 1000000;
}

// Declared here because chromaticAdaptation calls it ahead of its body, which follows in the
// reopened unnamed namespace at the end.
Color adapted(const Color& color, const double* white1, const double* white2);

} // namespace

// ---- Plain functions -----------------------------------------------------------------------

void convertCIELab2XYZ(double* X, double* Y, double* Z, double L, double a, double b,
                       double Xw, double Yw, double Zw)
{
    // L 50 gives cube 0.569 and yr 0.184, so Y is 18.4 for Yw 100. At L = 8 the cube and the
    // straight line give the same value, so the curve has no jump.
    const double cube = (L + 16) / 116;
    const double yr = L > 8 ? cube * cube * cube : L / kKappa;
    const double fy = yr > kEpsilon ? (L + 16) / 116 : (kKappa * yr + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double fx3 = fx * fx * fx;
    const double fz3 = fz * fz * fz;
    const double xr = fx3 > kEpsilon ? fx3 : (116 * fx - 16) / kKappa;
    const double zr = fz3 > kEpsilon ? fz3 : (116 * fz - 16) / kKappa;
    *X = xr * Xw;
    *Y = yr * Yw;
    *Z = zr * Zw;
}

void convertXYZ2CIELab(double* L, double* a, double* b, double X, double Y, double Z,
                       double Xw, double Yw, double Zw)
{
    // The line takes over near 0, where the cube root becomes very steep. These constants are
    // rounded, so a round trip with convertCIELab2XYZ is close but not exact. The white itself
    // gives 1 on all three axes, that is L 100, a 0, b 0.
    auto f = [](double t) {
        return t > 0.008856 ? std::pow(t, 0.3333333333333333) : 7.787 * t + 0.13793103448275862;
    };
    const double fx = f(X / Xw);
    const double fy = f(Y / Yw);
    const double fz = f(Z / Zw);
    *L = 116 * fy - 16;
    *a = 500 * (fx - fy);
    *b = 200 * (fy - fz);
}

void computeChromaticAdaption(double* m, double X1, double Y1, double Z1,
                              double X2, double Y2, double Z2)
{
    // The Bradford matrix and, below it, its rounded inverse: they lead from XYZ to cone responses
    // and back.
    static const double M[3][3] = {{0.8951, 0.2664, -0.1614},
                                   {-0.7502, 1.7135, 0.0367},
                                   {0.0389, -0.0685, 1.0296}};
    static const double Mi[3][3] = {{0.986993, -0.147054, 0.159963},
                                    {0.432305, 0.51836, 0.049291},
                                    {-0.008529, 0.040043, 0.968487}};
    const double w1[3] = {X1, Y1, Z1};
    const double w2[3] = {X2, Y2, Z2};
    double scale[3];
    for (int i = 0; i < 3; ++i) {
        double cone1 = 0, cone2 = 0;
        for (int k = 0; k < 3; ++k) {
            cone1 += M[i][k] * w1[k];
            cone2 += M[i][k] * w2[k];
        }
        // Each cone response is scaled by the ratio of the two whites, so the first white lands on
        // the second, and equal whites give 1 throughout. The first white must not have a response
        // of 0.
        scale[i] = cone2 / cone1;
    }
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += Mi[row][k] * scale[k] * M[k][col];
            // Stored by columns: m needs nine entries, and row r of the matrix is m[r], m[3 + r],
            // m[6 + r], as adapted reads it.
            m[col * 3 + row] = sum;
        }
}

// ---- Construction and access ---------------------------------------------------------------

Color ColorMath::CIELabColorWithL(double L, double a, double b)
{
    // Takes the stored scale, with each component from 0 to 1: L 50 is 0.5, and a or b of 0 is
    // 128/255, about 0.502.
    return Color(Color::Space::CIELab, L, a, b, 1.0);
}

Color ColorMath::labColorWithCIEL(double L, double a, double b)
{
    return CIELabColorWithL(L, a, b);
}

Color ColorMath::RGBColorWithL(double L, double a, double b)
{
    return convertLab2sRGBWithTransform(CIELabColorWithL(L, a, b), lab2sRGBTransform());
}

Color ColorMath::qorCMMsRGBColor(const Color& lab)
{
    return convertLab2sRGBWithTransform(lab, lab2sRGBTransform());
}

Color ColorMath::CIELabColor(const Color& color)
{
    // A Lab colour comes back unchanged. Whatever is neither Lab nor CMYK takes the sRGB
    // transform, also an RGB colour that carries another space.
    switch (color.model()) {
    case Color::Model::Lab:
        return color;
    case Color::Model::CMYK:
        return convertCMYK2LabWithTransform(color, CMYK2LabTransform());
    default:
        return convertRGB2LabWithTransform(color, sRGB2LabTransform());
    }
}

// Undoes the stored scale: for a and b, 0 becomes -128 and 1 becomes 127. c needs four entries, as
// the alpha goes into the last one unscaled.
void ColorMath::getCIELabComponents(const Color& color, double* c)
{
    c[0] = color.component(0) * 100;
    c[1] = color.component(1) * 255 - 128;
    c[2] = color.component(2) * 255 - 128;
    c[3] = color.component(3);
}

// The inverse for the first three entries; a fourth is neither read nor written, so callers can
// pass an array of three.
void ColorMath::convertCIELabComponentsToLab(double* c)
{
    c[0] = c[0] / 100;
    c[1] = (c[1] + 128) / 255;
    c[2] = (c[2] + 128) / 255;
}

void ColorMath::convertCGFloat(const double* in, float* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = float(in[i]);
}

void ColorMath::convertFloat(const float* in, double* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = double(in[i]);
}

// An empty pointer means the profile gave no bytes; nothing is kept then, and the next call tries
// again. After a success all callers share one constant object.
std::shared_ptr<const ColorSpace> ColorMath::sharedCMYKColorSpace()
{
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.cmykSpace)
        return s.cmykSpace;
    qorCMMProfile cmyk = standardProfile(s.cmyk, 7);
    int64_t size = 0;
    const uint8_t* bytes = nullptr;
    if (qorCMM_GetProfileInformation(cmyk, 2, &size, sizeof(size))
        || qorCMM_GetProfileInformation(cmyk, 3, &bytes, sizeof(bytes)) || !bytes || size <= 0)
        return s.cmykSpace;
    auto space = std::make_shared<ColorSpace>();
    space->icc.assign(bytes, bytes + size);
    space->model = 4;
    s.cmykSpace = space;
    return s.cmykSpace;
}

// ---- Cached transforms ---------------------------------------------------------------------

qorCMMTransform ColorMath::lab2sRGBTransform()
{
    return lab2sRGBTransformWithRenderIntent(renderIntent());
}

qorCMMTransform ColorMath::lab2sRGBTransformWithRenderIntent(int intent)
{
    // The profile ids must match their slots: standardProfile loads by id only while the slot is
    // empty, so a mismatch would leave the wrong profile there for every later transform.
    return cachedTransform(&State::lab2sRGB, 0, &State::lab, 2, &State::sRGB, intent);
}

qorCMMTransform ColorMath::sRGB2LabTransform()
{
    return sRGB2LabTransformWithRenderIntent(renderIntent());
}

qorCMMTransform ColorMath::sRGB2LabTransformWithRenderIntent(int intent)
{
    return cachedTransform(&State::sRGB2Lab, 2, &State::sRGB, 0, &State::lab, intent);
}

qorCMMTransform ColorMath::CMYK2LabTransform()
{
    return CMYK2LabTransformWithRenderIntent(renderIntent());
}

qorCMMTransform ColorMath::CMYK2LabTransformWithRenderIntent(int intent)
{
    return cachedTransform(&State::cmyk2Lab, 7, &State::cmyk, 0, &State::lab, intent);
}

qorCMMProfile ColorMath::UPLabProfile()
{
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.upLab)
        return s.upLab;
    // A Lab identity abstract profile, handed to the module as ICC bytes.
    cmsHPROFILE identity = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number size = 0;
    // With a null buffer Little CMS only works out the size; the second call then writes the
    // bytes. If either call fails, upLab stays null and a later call starts over.
    if (identity && cmsSaveProfileToMem(identity, nullptr, &size) && size > 0) {
        std::vector<uint8_t> bytes(size);
        if (cmsSaveProfileToMem(identity, bytes.data(), &size))
            s.upLab = qorCMM_LoadProfileFromBuffer(bytes.data(), long(size));
    }
    if (identity)
        cmsCloseProfile(identity);
    return s.upLab;
}

qorCMMTransform ColorMath::CIELab_To_UPLabTransform()
{
    const int intent = renderIntent();
    // Must come before the guard below: UPLabProfile takes the same mutex, which one thread must
    // not lock twice.
    qorCMMProfile upLab = UPLabProfile();
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.lab2UpLab) {
        OwnedProfile lab = standardLab();
        s.lab2UpLab = createTransform(s, {lab.get(), upLab}, {intent, intent});
    }
    return s.lab2UpLab;
}

qorCMMTransform ColorMath::UPLab_To_CIELabTransform()
{
    const int intent = renderIntent();
    qorCMMProfile upLab = UPLabProfile();
    State& s = _gState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.upLab2Lab) {
        OwnedProfile lab = standardLab();
        s.upLab2Lab = createTransform(s, {upLab, lab.get()}, {intent, intent});
    }
    return s.upLab2Lab;
}

// ---- Transforms made anew ------------------------------------------------------------------

OwnedTransform ColorMath::lab2ProfileTransform(const std::string& path)
{
    // The setting is read at each call, so unlike the cached transforms these follow a changed
    // intent.
    return lab2ProfileTransform(path, renderIntent());
}

OwnedTransform ColorMath::lab2ProfileTransform(const std::string& path, int intent)
{
    return freshTransform(chain(standardLab(), fileProfile(path)), intent);
}

OwnedTransform ColorMath::profile2LabTransform(const std::string& path)
{
    return profile2LabTransform(path, renderIntent());
}

OwnedTransform ColorMath::profile2LabTransform(const std::string& path, int intent)
{
    return freshTransform(chain(fileProfile(path), standardLab()), intent);
}

OwnedTransform ColorMath::profile2LabTransformForName(const std::string& name)
{
    return profile2LabTransformForName(name, renderIntent());
}

OwnedTransform ColorMath::profile2LabTransformForName(const std::string& name, int intent)
{
    return freshTransform(chain(profileWithName(name.c_str()), standardLab()), intent);
}

OwnedTransform ColorMath::proofingTransformForName(const std::string& name)
{
    return proofingTransformForName(name, renderIntent());
}

OwnedTransform ColorMath::proofingTransformForName(const std::string& name, int)
{
    // A round trip from Lab through the profile and back gives the colour as the profile
    // reproduces it. All three stages use intent 3; the intent passed in has no effect.
    return freshTransform(chain(standardLab(), profileWithName(name.c_str()), standardLab()), 3);
}

OwnedTransform ColorMath::sRGB2ProfileTransform(const std::string& path)
{
    return sRGB2ProfileTransform(path, renderIntent());
}

OwnedTransform ColorMath::sRGB2ProfileTransform(const std::string& path, int intent)
{
    return freshTransform(chain(OwnedProfile(qorCMM_LoadStandardProfile(2)), fileProfile(path)),
                          intent);
}

OwnedTransform ColorMath::sRGB2Profile2LabTransform(const std::string& path)
{
    return sRGB2Profile2LabTransform(path, renderIntent());
}

OwnedTransform ColorMath::sRGB2Profile2LabTransform(const std::string& path, int intent)
{
    return freshTransform(chain(OwnedProfile(qorCMM_LoadStandardProfile(2)), fileProfile(path),
                                standardLab()), intent);
}

OwnedTransform ColorMath::lab2ProfileRelativeTransform(const std::string& path)
{
    return freshTransform(chain(standardLab(), fileProfile(path)), renderIntent());
}

// ---- Profiles ------------------------------------------------------------------------------

OwnedProfile ColorMath::profileWithName(const char* name)
{
    return OwnedProfile(name ? qorCMM_LoadProfileFromFileName(name, 0) : nullptr);
}

OwnedProfile ColorMath::profileWithInternalName(const char* name)
{
    return OwnedProfile(name ? qorCMM_LoadProfileFromName(name, 0) : nullptr);
}

std::shared_ptr<const ColorSpace> ColorMath::colorSpaceForProfileNamed(const char* name)
{
    OwnedProfile profile = profileWithName(name);
    int64_t size = 0;
    const uint8_t* bytes = nullptr;
    int32_t model = 0;
    if (!profile || qorCMM_GetProfileInformation(profile.get(), 2, &size, sizeof(size))
        || qorCMM_GetProfileInformation(profile.get(), 3, &bytes, sizeof(bytes)) || !bytes
        || size <= 0)
        return nullptr;
    qorCMM_GetProfileInformation(profile.get(), 1, &model, sizeof(model));
    auto space = std::make_shared<ColorSpace>();
    // The copy must be made here, because the profile the pointer came from is released at the end
    // of the function.
    space->icc.assign(bytes, bytes + size);
    space->model = model;
    return space;
}

namespace {

std::optional<std::string> pathOf(const OwnedProfile& profile)
{
    // Nothing comes back when the profile is missing or the query fails. The string ends at the
    // first zero byte of the buffer.
    char path[4096] = {0};
    if (!profile || qorCMM_GetProfileInformation(profile.get(), 10, path, sizeof(path)))
        return std::nullopt;
    return std::string(path);
}

} // namespace

std::optional<std::string> ColorMath::pathForProfileNamed(const char* name)
{
    return pathOf(profileWithName(name));
}

std::optional<std::string> ColorMath::pathForProfileWithInternalName(const char* name)
{
    return pathOf(profileWithInternalName(name));
}

int ColorMath::nComponentsForProfileNamed(const char* name)
{
    OwnedProfile profile = profileWithName(name);
    int32_t count = 0;
    if (!profile || qorCMM_GetProfileInformation(profile.get(), 0, &count, sizeof(count)))
        return 0;
    return count;
}

int ColorMath::qorCMMSelectedEngineAsInteger()
{
    // Read whenever a transform is made, so a new choice reaches later transforms only; those
    // already held in State keep their engine. Any other text gives 0.
    const std::string engine = Defaults::standard().stringForKey("CMM_Engine");
    if (engine == "adobe")
        return 1;
    if (engine == "default" || engine == "native" || engine == "colorsync")
        return 2;
    return 0;
}

std::string ColorMath::humanRenderMethod()
{
    // Only intent 0 is called relative; 1, 2 and 3 all read as absolute.
    return renderIntent() != 0 ? "absolute" : "relative";
}

// ---- Conversions ---------------------------------------------------------------------------

Color ColorMath::convertLab2sRGBWithTransform(const Color& lab, qorCMMTransform transform)
{
    double in[4], out[4];
    getCIELabComponents(lab, in);
    in[3] = 0;
    if (!convertOne(transform, in, kFormatLab, out, kFormatRGB))
        return red();
    return Color(Color::Space::sRGB, out[0], out[1], out[2], 1.0);
}

Color ColorMath::convertLab2RGBWithTransform(const Color& lab, qorCMMTransform transform,
                                             const std::shared_ptr<const ColorSpace>& space)
{
    double in[4], out[4];
    getCIELabComponents(lab, in);
    in[3] = 0;
    if (!convertOne(transform, in, kFormatLab, out, kFormatRGB))
        return red();
    // Only the lower end is held; values above 1 go through unchanged. Without a space the result
    // counts as sRGB.
    for (int i = 0; i < 3; ++i)
        out[i] = out[i] < 0 ? 0 : out[i];
    return Color(space ? Color::Space::Output : Color::Space::sRGB, out[0], out[1], out[2], 1.0,
                 space);
}

Color ColorMath::proofLabWithTransform(const Color& lab, qorCMMTransform transform)
{
    return labThrough(lab, transform);
}

Color ColorMath::convertRGB2LabWithTransform(const Color& rgb, qorCMMTransform transform)
{
    double out[4];
    const bool ok = convertOne(transform, rgb.components().data(), kFormatRGB, out, kFormatLab);
    return labResult(out, ok);
}

Color ColorMath::convertRGB2RGBWithTransform(const Color& rgb, qorCMMTransform transform)
{
    double out[4];
    if (!convertOne(transform, rgb.components().data(), kFormatRGB, out, kFormatRGB))
        return red();
    return Color(Color::Space::sRGB, out[0], out[1], out[2], 1.0);
}

Color ColorMath::convertCMYK2LabWithTransform(const Color& cmyk, qorCMMTransform transform)
{
    double out[4];
    const bool ok = convertOne(transform, cmyk.components().data(), kFormatCMYK, out, kFormatLab);
    return labResult(out, ok);
}

Color ColorMath::convertCIELab2UPLab(const Color& lab)
{
    return labThrough(lab, CIELab_To_UPLabTransform());
}

Color ColorMath::convertUPLab2CIELab(const Color& upLab)
{
    return labThrough(upLab, UPLab_To_CIELabTransform());
}

// ---- Colour differences --------------------------------------------------------------------

double ColorMath::deltaE_Cie1976(double L1, double a1, double b1, double L2, double a2, double b2)
{
    // The differences that take six numbers expect plain CIE units, with L up to 100, not the
    // stored scale.
    cmsCIELab first = cmsLab(L1, a1, b1), second = cmsLab(L2, a2, b2);
    return cmsDeltaE(&first, &second);
}

double ColorMath::deltaE_Cie1994_GraphicArts(double L1, double a1, double b1,
                                             double L2, double a2, double b2)
{
    return deltaE1994(L1, a1, b1, L2, a2, b2, 0.045, 0.015, 1.0);
}

double ColorMath::deltaE_Cie1994_Textile(double L1, double a1, double b1,
                                         double L2, double a2, double b2)
{
    // The value is a CMC difference with both weights at 1; the 1994 textile weights are in
    // deltaE_Cie1994_Textile_embeded.
    cmsCIELab first = cmsLab(L1, a1, b1), second = cmsLab(L2, a2, b2);
    return cmsCMCdeltaE(&first, &second, 1.0, 1.0);
}

double ColorMath::deltaE_Cie2000(double L1, double a1, double b1, double L2, double a2, double b2)
{
    cmsCIELab first = cmsLab(L1, a1, b1), second = cmsLab(L2, a2, b2);
    return cmsCIE2000DeltaE(&first, &second, 1.0, 1.0, 1.0);
}

double ColorMath::deltaE_Cie1976_embeded(double L1, double a1, double b1,
                                         double L2, double a2, double b2)
{
    const float dL = float(L1) - float(L2);
    const float da = float(a1) - float(a2);
    const float db = float(b1) - float(b2);
    const float sum = dL * dL + da * da + db * db;
    return double(std::sqrt(sum));
}

double ColorMath::deltaE_Cie1994_Textile_embeded(double L1, double a1, double b1,
                                                 double L2, double a2, double b2)
{
    // Lightness counts half here: a step of 2 in L adds as much as 1.
    return deltaE1994(L1, a1, b1, L2, a2, b2, 0.048, 0.014, 0.5);
}

double ColorMath::quickRGBDeltaE(const Color& first, const Color& second)
{
    const double r1 = first.component(0), g1 = first.component(1), b1 = first.component(2);
    const double r2 = second.component(0), g2 = second.component(1), b2 = second.component(2);
    // The mean red sets the weights: more red raises the red term and lowers the blue one, and the
    // shifts by 8 divide by 256. Black against white has rmean 128 and differences of -256; the
    // terms are 163840, 262144 and 163584, and the root of their sum is about 767.8.
    const int64_t rmean = truncated(128 * r1 + 128 * r2);
    const int64_t dr = truncated(256 * r1 - 256 * r2);
    const int64_t dg = truncated(256 * g1 - 256 * g2);
    const int64_t db = truncated(256 * b1 - 256 * b2);
    const int64_t sum = ((dr * dr * (rmean + 512)) >> 8) + 4 * dg * dg
                        + ((db * db * (767 - rmean)) >> 8);
    return double(std::sqrt(float(sum)));
}

double ColorMath::deltaEWithColor(const Color& color, const Color& other, int type)
{
    // Handled before the Lab conversion, because this type compares the raw components as they
    // are.
    if (type == 3)
        return quickRGBDeltaE(color, other);
    const Color first = color.space() == Color::Space::CIELab ? color : CIELabColor(color);
    const Color second = other.space() == Color::Space::CIELab ? other : CIELabColor(other);
    double l1[4], l2[4];
    getCIELabComponents(first, l1);
    getCIELabComponents(second, l2);
    switch (type) {
    case 0: return deltaE_Cie1976(l1[0], l1[1], l1[2], l2[0], l2[1], l2[2]);
    case 1: return deltaE_Cie1994_Textile(l1[0], l1[1], l1[2], l2[0], l2[1], l2[2]);
    case 2: return deltaE_Cie1994_GraphicArts(l1[0], l1[1], l1[2], l2[0], l2[1], l2[2]);
    case 4: return deltaE_Cie2000(l1[0], l1[1], l1[2], l2[0], l2[1], l2[2]);
    // An unknown type gives a fixed large difference, so the colours do not pass for equal.
    default: return 255.0;
    }
}

double ColorMath::deltaEWithColor(const Color& color, const Color& other)
{
    return deltaEWithColor(color, other, int(Defaults::standard().integerForKey("deltaEType")));
}

// ---- Improvement and adaptation ------------------------------------------------------------

Color ColorMath::improveCIELabToMatchCIELabReference(const Color& printed, const Color& reference,
                                                     const Color& measurement)
{
    double p[4], r[4], m[4];
    getCIELabComponents(printed, p);
    getCIELabComponents(reference, r);
    getCIELabComponents(measurement, m);
    static const double low[3] = {0, -128, -128};
    static const double high[3] = {100, 127, 127};
    double next[3];
    for (int i = 0; i < 3; ++i) {
        // The measured error is taken off the printed colour: printed L 50, reference 52 and
        // measurement 49 give 50 - (49 - 52) = 53.
        next[i] = p[i] - (m[i] - r[i]);
        // Held inside the Lab range, so each stored component stays within 0 to 1.
        next[i] = next[i] < low[i] ? low[i] : next[i] > high[i] ? high[i] : next[i];
    }
    convertCIELabComponentsToLab(next);
    return CIELabColorWithL(next[0], next[1], next[2]);
}

Color ColorMath::chromaticAdaptation(const Color& color, const Color& firstWhite,
                                     const Color& secondWhite)
{
    double w1[4], w2[4], x1[3], x2[3];
    getCIELabComponents(firstWhite, w1);
    getCIELabComponents(secondWhite, w2);
    // Both whites are read against D50, the same white that adapted uses for the colour, so the
    // XYZ values share one scale.
    convertCIELab2XYZ(&x1[0], &x1[1], &x1[2], w1[0], w1[1], w1[2], kD50[0], kD50[1], kD50[2]);
    convertCIELab2XYZ(&x2[0], &x2[1], &x2[2], w2[0], w2[1], w2[2], kD50[0], kD50[1], kD50[2]);
    return adapted(color, x1, x2);
}

Color ColorMath::chromaticAdaptation(const Color& color, const Color& white)
{
    double w[4], x1[3];
    getCIELabComponents(white, w);
    convertCIELab2XYZ(&x1[0], &x1[1], &x1[2], w[0], w[1], w[2], kD50[0], kD50[1], kD50[2]);
    return adapted(color, x1, kD50);
}

namespace {

// The colour carried from white1 to white2 (XYZ), weighted by its lightness: L 100 fully
// adapted, L 0 left as it is.
Color adapted(const Color& color, const double* white1, const double* white2)
{
    double lab[4], xyz[3];
    ColorMath::getCIELabComponents(color, lab);
    convertCIELab2XYZ(&xyz[0], &xyz[1], &xyz[2], lab[0], lab[1], lab[2],
                      kD50[0], kD50[1], kD50[2]);
    double m[9];
    computeChromaticAdaption(m, white1[0], white1[1], white1[2], white2[0], white2[1], white2[2]);
    const double t = color.component(0);
    for (int i = 0; i < 9; ++i) {
        // i % 4 == 0 picks entries 0, 4 and 8, the diagonal. At L 50 a factor of 1.2 there becomes
        // 1.1, halfway to no change.
        const double identity = (i % 4 == 0) ? 1.0 : 0.0;
        m[i] = identity + t * (m[i] - identity);
    }
    double out[3], moved[3];
    for (int row = 0; row < 3; ++row)
        moved[row] = m[row] * xyz[0] + m[3 + row] * xyz[1] + m[6 + row] * xyz[2];
    convertXYZ2CIELab(&out[0], &out[1], &out[2], moved[0], moved[1], moved[2],
                      kD50[0], kD50[1], kD50[2]);
    // Back to the stored scale; nothing holds the result inside 0 to 1.
    return ColorMath::CIELabColorWithL(out[0] / 100, (out[1] + 128) / 255, (out[2] + 128) / 255);
}

} // namespace
