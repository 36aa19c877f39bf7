// CommonSpectroController.cpp (qormatch_model)

#include "CommonSpectroController.h"

#include "AlertPresenter.h"
#include "CommonFunctions.h"
#include "Defaults.h"
#include "Logger.h"
#include "QorSpectro.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

namespace {

// Picks the option view and picture for a measuring device and carries out the option views'
// actions on it. Two name tables drive the choices. The size type is kept in the shared defaults,
// while strip and patch sizes live in the driver. A new value for either size goes to the driver
// first, and the other size is then derived from what the driver reports and its scan count. Both
// calibrations run the driver, log its result code, show one alert and hand the code back, with 0
// as success.
const std::pair<const char*, int> kKinds[] = {
    {"i1 Pro", CommonSpectroController::kI1Pro},
    {"eXact", CommonSpectroController::kEXact},
    {"Fake", CommonSpectroController::kFake},
    {"Spectropad", CommonSpectroController::kSpectropad},
};

const std::pair<const char*, const char*> kImages[] = {
    {"i1 Pro", "i1-Pro.png"},
    {"eXact", "exact-family.png"},
    {"Spectropad", "spectropad.png"},
};

void logFieldChange(const std::string& value)
{
    Logger::shared().log("controlTextDidChange: stringValue == " + value);
}

} // namespace

std::optional<int> CommonSpectroController::viewKindForSpectro(QorSpectro* driver,
                                                               QorSpectro* selected)
{
    // The null tests stand first so that || stops before either name is read.
    if (!driver || !selected || driver->spectroName() != selected->spectroName())
        return std::nullopt;
    for (const auto& entry : kKinds) {
        if (driver->spectroName() == entry.first)
            return driver->isConnected() ? entry.second : int(kNoSpectro);
    }
    return std::nullopt;
}

std::string CommonSpectroController::imageForSpectroName(const std::string& name)
{
    // "Fake" has a view kind but no row in kImages, so it gets the empty result just as an unknown
    // name does.
    for (const auto& entry : kImages)
        if (name == entry.first)
            return entry.second;
    return {};
}

bool CommonSpectroController::stripSizeSelected()
{
    return CommonFunctions::sharedManager().defaultValueForKey("sizeType") == "StripSize";
}

void CommonSpectroController::changeSizeType(int tag)
{
    // Any tag other than 1 means patch size. The explicit std::string makes sure the text
    // alternative of DefaultValue is picked, since a bare const char* can also convert to bool.
    Defaults::standard().setObject("sizeType", std::string(tag == 1 ? "StripSize" : "PatchSize"));
    Defaults::standard().synchronize();
}

std::optional<int> CommonSpectroController::changeStripSizeValue(QorSpectro& driver,
                                                                 const std::string& value)
{
    logFieldChange(value);
    driver.setStripSize(TextFormat::leadingInteger(value));
    const int scanCount = driver.getScanCount();
    // Guards the division below. The new strip size is already in the driver at this point; this
    // method then leaves the patch size alone.
    if (scanCount == 0)
        return std::nullopt;
    // The quotient is cut to a whole number: a strip of 100 with 30 scans gives a patch of 3.
    const int patch = driver.stripSize() / scanCount;
    driver.setPatchSize(patch);
    return patch;
}

int CommonSpectroController::changePatchSizeValue(QorSpectro& driver, const std::string& value)
{
    logFieldChange(value);
    driver.setPatchSize(TextFormat::leadingInteger(value));
    // The reverse needs no guard, as a scan count of 0 simply gives a strip of 0. A patch of 3
    // with 30 scans gives 90.
    const int strip = driver.patchSize() * driver.getScanCount();
    driver.setStripSize(strip);
    return strip;
}

int CommonSpectroController::calibrateEXact(QorSpectro& driver)
{
    const int result = driver.calibrate();
    Logger::shared().log(stringWithFormat("eXact calibrate %d", result));
    if (result != 0)
        runAlert(AlertStyle::Critical, "eXact Error",
                 driver.getStrError() + "\nDisconnect the eXact and try again.", {"Ok"});
    else
        runAlert(AlertStyle::Informational, "eXact Calibrated",
                 "eXact has been correctly calibrated.", {"Ok"});
    Logger::shared().log("Calibrated");
    return result;
}

int CommonSpectroController::calibrateI1(QorSpectro& driver, bool checkWhite)
{
    const int result = driver.calibrateCheckingWhite(checkWhite);
    Logger::shared().log(stringWithFormat("EyeOne calibrate %d", result));
    if (result != 0) {
        const std::string error = driver.getStrError();
        // An empty driver error gives no cause, so the alert names likely ones instead.
        const std::string text =
            error.empty() ? "Calibration failed because the device might not be on its white "
                            "tile or the protective white tile slider is closed."
                          : error + "\nDisconnect the i1 and try again.";
        runAlert(AlertStyle::Critical, "i1 Error", text, {"Ok"});
        return result;
    }
    const std::string text =
        checkWhite ? driver.stringErr() : std::string("i1 has been correctly calibrated.");
    runAlert(AlertStyle::Informational, "i1 Calibrated", text, {"Ok"});
    Logger::shared().log("Calibrated");
    return result;
}
