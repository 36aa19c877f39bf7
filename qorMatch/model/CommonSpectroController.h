// CommonSpectroController.h (qormatch_model)
// What the device window decides without a display: which option view a driver gets, the
// picture of the no-instrument view, and the actions of the option views on the selected
// driver (patch and strip sizes, the size type, calibration and its alerts).

#pragma once

#include <optional>
#include <string>

class QorSpectro;

class CommonSpectroController
{
public:
    enum ViewKind { kI1Pro = 0, kEXact = 1, kFake = 2, kNoSpectro = 3, kSpectropad = 4 };

    // The kind for a driver, or nothing when it is not the selected one (by name) or its name
    // is unknown. A driver that is not connected gets the no-instrument view.
    static std::optional<int> viewKindForSpectro(QorSpectro* driver, QorSpectro* selected);
    // The no-instrument picture for a driver name; empty keeps the one shown before.
    static std::string imageForSpectroName(const std::string& name);

    // ---- eXact and Spectropad option views ----
    // "sizeType" is "StripSize" (true) or anything else (patch size).
    static bool stripSizeSelected();
    // Item 0 patch size, 1 strip size; persisted at once.
    static void changeSizeType(int tag);
    // The strip field's value: the driver's strip size, then the patch size it gives, which the
    // patch field shows (nothing with a scan count of 0).
    static std::optional<int> changeStripSizeValue(QorSpectro& driver, const std::string& value);
    // The patch field's value; returns the strip size the strip field shows.
    static int changePatchSizeValue(QorSpectro& driver, const std::string& value);
    // The eXact view's calibration with its alerts; the driver's result.
    static int calibrateEXact(QorSpectro& driver);

    // ---- i1 Pro option view ----
    // Calibrates (checking the white tile when asked) and shows the outcome.
    static int calibrateI1(QorSpectro& driver, bool checkWhite);
};
