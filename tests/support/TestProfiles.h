// TestProfiles.h (test support)
// ICC profiles made with Little CMS for tests: a wide RGB, a grey of gamma 1.8, sRGB, and
// presses of four to eight inks whose tables come from sRGB and simple inks.

#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace test_profiles
{

inline bool saveProfile(cmsHPROFILE profile, const std::string& path, const char* description)
{
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    const bool saved = cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
    return saved;
}

// Wide primaries under a 2.2 gamma.
inline bool rgbProfile(const std::string& path)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile && saveProfile(profile, path, "test wide RGB");
}

inline bool greyProfile(const std::string& path)
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return profile && saveProfile(profile, path, "test grey 1.8");
}

inline bool srgbProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    return profile && saveProfile(profile, path, "sRGB of Little CMS");
}

// A CMYK press from sRGB and simple inks: C = 1 - R and so on under full black generation.
// `black` is the share of white that full ink still reflects: above 0 the press's black is a
// dark grey, and black point compensation changes much of what it prints.
struct PressCargo
{
    cmsHTRANSFORM toLab;
    cmsHTRANSFORM toRgb;
    double black;
    int inks;
};

inline int pressToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto& press = *static_cast<PressCargo*>(cargo);
    const double k = in[3] / 65535.0;
    cmsUInt16Number rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = cmsUInt16Number(std::lround(
            (press.black + (1 - press.black) * (1 - in[i] / 65535.0) * (1 - k)) * 65535));
    cmsDoTransform(press.toLab, rgb, out, 1);
    return 1;
}

// Inks past the fourth print nothing and are left empty.
inline int labToPress(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto& press = *static_cast<PressCargo*>(cargo);
    cmsUInt16Number encoded[3];
    cmsDoTransform(press.toRgb, in, encoded, 1);
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::clamp((encoded[i] / 65535.0 - press.black) / (1 - press.black), 0.0, 1.0);
    const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
    for (int i = 0; i < 3; ++i)
        out[i] = cmsUInt16Number(k >= 1 ? 0 : std::lround((1 - rgb[i] - k) / (1 - k) * 65535));
    out[3] = cmsUInt16Number(std::lround(k * 65535));
    for (int i = 4; i < press.inks; ++i)
        out[i] = 0;
    return 1;
}

// The tables stand for the perceptual and the relative intents, so that every reader takes
// the same ones. `inks` from 4 to 8: the press's CMYK and empty inks after it, whose coarse
// ink table serves only to find the press's black.
inline bool pressProfile(const std::string& path, double black = 0.0, int inks = 4)
{
    static const cmsColorSpaceSignature kInkSpaces[] = {
        cmsSigCmykData, cmsSig5colorData, cmsSig6colorData, cmsSig7colorData, cmsSig8colorData};
    if (inks < 4 || inks > 8)
        return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    PressCargo cargo{
        cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0),
        cmsCreateTransform(lab, TYPE_Lab_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0),
        black, inks};
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, kInkSpaces[inks - 4]);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    bool made = cargo.toLab && cargo.toRgb;
    const struct
    {
        cmsTagSignature tags[2];
        int in, out, grid;
        cmsSAMPLER16 sampler;
    } tables[] = {{{cmsSigAToB0Tag, cmsSigAToB1Tag}, inks, 3, inks > 4 ? 3 : 9, pressToLab},
                  {{cmsSigBToA0Tag, cmsSigBToA1Tag}, 3, inks, 17, labToPress}};
    for (const auto& t : tables) {
        cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, t.in, t.out);
        cmsStage* table = cmsStageAllocCLut16bit(nullptr, t.grid, t.in, t.out, nullptr);
        made = made && pipeline && table && cmsStageSampleCLut16bit(table, t.sampler, &cargo, 0) &&
               cmsPipelineInsertStage(pipeline, cmsAT_END, table);
        if (!made && table)
            cmsStageFree(table);
        for (const cmsTagSignature tag : t.tags)
            made = made && cmsWriteTag(profile, tag, pipeline);
        if (pipeline)
            cmsPipelineFree(pipeline);
    }
    for (cmsHTRANSFORM t : {cargo.toLab, cargo.toRgb})
        if (t)
            cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return saveProfile(profile, path, "test press") && made;
}

}  // namespace test_profiles
