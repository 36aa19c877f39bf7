// ColorMath.h (qormatch_model)
// All colour arithmetic of the application: Lab colour values, the cached colour-module
// transforms, conversions, colour differences, the improvement step and white-point
// adaptation. The process-wide state is made at first use, once, under a lock.

#pragma once

#include "CMMHandles.h"
#include "Color.h"

#include <memory>
#include <optional>
#include <string>

// Lab (decoded, L 0..100) to XYZ and back against the reference white given.
void convertCIELab2XYZ(double* X, double* Y, double* Z, double L, double a, double b,
                       double Xw, double Yw, double Zw);
void convertXYZ2CIELab(double* L, double* a, double* b, double X, double Y, double Z,
                       double Xw, double Yw, double Zw);
// Bradford matrix carrying XYZ under the first white to XYZ under the second, stored column
// by column: X' = m[0] X + m[3] Y + m[6] Z.
void computeChromaticAdaption(double* m, double X1, double Y1, double Z1,
                              double X2, double Y2, double Z2);

class ColorMath
{
public:
    // ---- Construction and access ----
    static Color CIELabColorWithL(double L, double a, double b);
    static Color labColorWithCIEL(double L, double a, double b);
    static Color RGBColorWithL(double L, double a, double b);
    static Color qorCMMsRGBColor(const Color& lab);
    static Color CIELabColor(const Color& color);
    // L, a, b decoded and alpha.
    static void getCIELabComponents(const Color& color, double* components);
    static void convertCIELabComponentsToLab(double* components);
    static void convertCGFloat(const double* in, float* out);
    static void convertFloat(const float* in, double* out);
    static std::shared_ptr<const ColorSpace> sharedCMYKColorSpace();

    // ---- Cached transforms (owned by the process; never close them) ----
    static qorCMMTransform lab2sRGBTransform();
    static qorCMMTransform lab2sRGBTransformWithRenderIntent(int intent);
    static qorCMMTransform sRGB2LabTransform();
    static qorCMMTransform sRGB2LabTransformWithRenderIntent(int intent);
    static qorCMMTransform CMYK2LabTransform();
    static qorCMMTransform CMYK2LabTransformWithRenderIntent(int intent);
    static qorCMMTransform CIELab_To_UPLabTransform();
    static qorCMMTransform UPLab_To_CIELabTransform();
    static qorCMMProfile UPLabProfile();

    // ---- Transforms made anew (released with their holder) ----
    static OwnedTransform lab2ProfileTransform(const std::string& path);
    static OwnedTransform lab2ProfileTransform(const std::string& path, int intent);
    static OwnedTransform profile2LabTransform(const std::string& path);
    static OwnedTransform profile2LabTransform(const std::string& path, int intent);
    static OwnedTransform profile2LabTransformForName(const std::string& name);
    static OwnedTransform profile2LabTransformForName(const std::string& name, int intent);
    static OwnedTransform proofingTransformForName(const std::string& name);
    static OwnedTransform proofingTransformForName(const std::string& name, int intent);
    static OwnedTransform sRGB2ProfileTransform(const std::string& path);
    static OwnedTransform sRGB2ProfileTransform(const std::string& path, int intent);
    static OwnedTransform sRGB2Profile2LabTransform(const std::string& path);
    static OwnedTransform sRGB2Profile2LabTransform(const std::string& path, int intent);
    static OwnedTransform lab2ProfileRelativeTransform(const std::string& path);

    // ---- Profiles ----
    static OwnedProfile profileWithName(const char* name);
    static OwnedProfile profileWithInternalName(const char* name);
    static std::shared_ptr<const ColorSpace> colorSpaceForProfileNamed(const char* name);
    static std::optional<std::string> pathForProfileNamed(const char* name);
    static std::optional<std::string> pathForProfileWithInternalName(const char* name);
    static int nComponentsForProfileNamed(const char* name);
    static int qorCMMSelectedEngineAsInteger();
    static std::string humanRenderMethod();

    // ---- Conversions of one colour ----
    static Color convertLab2sRGBWithTransform(const Color& lab, qorCMMTransform transform);
    static Color convertLab2RGBWithTransform(const Color& lab, qorCMMTransform transform,
                                             const std::shared_ptr<const ColorSpace>& space);
    static Color proofLabWithTransform(const Color& lab, qorCMMTransform transform);
    static Color convertRGB2LabWithTransform(const Color& rgb, qorCMMTransform transform);
    static Color convertRGB2RGBWithTransform(const Color& rgb, qorCMMTransform transform);
    static Color convertCMYK2LabWithTransform(const Color& cmyk, qorCMMTransform transform);
    static Color convertCIELab2UPLab(const Color& lab);
    static Color convertUPLab2CIELab(const Color& upLab);

    // ---- Colour differences (decoded Lab, the reference first) ----
    static double deltaE_Cie1976(double L1, double a1, double b1, double L2, double a2, double b2);
    static double deltaE_Cie1994_GraphicArts(double L1, double a1, double b1,
                                             double L2, double a2, double b2);
    static double deltaE_Cie1994_Textile(double L1, double a1, double b1,
                                         double L2, double a2, double b2);
    static double deltaE_Cie2000(double L1, double a1, double b1, double L2, double a2, double b2);
    static double deltaE_Cie1976_embeded(double L1, double a1, double b1,
                                         double L2, double a2, double b2);
    static double deltaE_Cie1994_Textile_embeded(double L1, double a1, double b1,
                                                 double L2, double a2, double b2);
    static double quickRGBDeltaE(const Color& first, const Color& second);
    static double deltaEWithColor(const Color& color, const Color& other, int type);
    // With the type of the user default "deltaEType".
    static double deltaEWithColor(const Color& color, const Color& other);

    // ---- Improvement and adaptation ----
    static Color improveCIELabToMatchCIELabReference(const Color& printed, const Color& reference,
                                                     const Color& measurement);
    static Color chromaticAdaptation(const Color& color, const Color& firstWhite,
                                     const Color& secondWhite);
    static Color chromaticAdaptation(const Color& color, const Color& white);
};
