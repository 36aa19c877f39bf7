// FakeSpectro.cpp (qormatch_model)

#include "FakeSpectro.h"

#include "AlertPresenter.h"
#include "Logger.h"
#include "StringWithFormat.h"

// Stands in for a real instrument by passing settings to QorSpectro and writing them to the shared
// log. Calibrating and measuring just log a line and return 0, which the view controller takes as
// success. The scan count and the mode are tied together, so setting the count may also set the
// mode. The view controller works through the base class and so takes other drivers too.
void FakeSpectro::disconnect()
{
    mConnected = false;
    QorSpectro::disconnect();
}

bool FakeSpectro::setup()
{
    QorSpectro::setup();
    mHasZebraRuler = hasZebraRulerSensor();
    return true;
}

std::vector<std::string> FakeSpectro::getIlluminantList()
{
    return {"A", "B", "C", "D50", "D55", "D65", "D75", "F2", "F7", "F11"};
}

std::vector<std::string> FakeSpectro::getModeList()
{
    return {"Emission", "Reflectance Spot", "Reflectance Scan", "UV Reflectance Spot",
            "UV Reflectance Scan"};
}

void FakeSpectro::setIlluminant(const std::string& illuminant)
{
    QorSpectro::setIlluminant(illuminant);
    Logger::shared().log("Set Illuminant to: " + illuminant);
}

void FakeSpectro::setObserver(int observer)
{
    QorSpectro::setObserver(observer);
    Logger::shared().log(stringWithFormat("Set Observer to: %d", observer));
}

void FakeSpectro::setMode(const std::string& mode)
{
    QorSpectro::setMode(mode);
    Logger::shared().log("Set Mode to: " + mode);
}

void FakeSpectro::setScanCount(int count)
{
    QorSpectro::setScanCount(count);
    // Fewer than two scans call for a spot mode, two or more for a scan mode, and the UV variant
    // is kept: a count of 3 in "UV Reflectance Spot" selects "UV Reflectance Scan". A mode that
    // already fits is not set again, which avoids a needless log line.
    if (count < 2 && isScanMode(mMode))
        setMode(isUVMode(mMode) ? "UV Reflectance Spot" : "Reflectance Spot");
    else if (count >= 2 && !isScanMode(mMode))
        setMode(isUVMode(mMode) ? "UV Reflectance Scan" : "Reflectance Scan");
    // Logs the count read back from the base class, which is the value in force, rather than the
    // argument.
    Logger::shared().log(stringWithFormat("Set Scan Count to: %d", getScanCount()));
}

void FakeSpectro::setMaxAverage(int value)
{
    QorSpectro::setMaxAverage(value);
    Logger::shared().log(stringWithFormat("Set Max Average to: %d", value));
}

void FakeSpectro::setAverage(int value)
{
    QorSpectro::setAverage(value);
    Logger::shared().log(stringWithFormat("Set Average to: %d", value));
}

int FakeSpectro::calibrate()
{
    Logger::shared().log("Calibrated!!!");
    return 0;
}

int FakeSpectro::measure()
{
    Logger::shared().log("Mesure!!!");
    return 0;
}

void FakeSpectroViewController::calibrate(QorSpectro* selected)
{
    if (!selected)
        return;
    // Zero means success; another value leads to the critical alert with the driver's own error
    // text.
    const int result = selected->calibrate();
    Logger& log = Logger::shared();
    log.log(stringWithFormat("EyeOne calibrate %d", result));
    if (result != 0)
        runAlert(AlertStyle::Critical, "i1 Error",
                 "i1 reported one error Calibrating device \n " + selected->getStrError()
                     + "\nDisconnect the i1 and try again.",
                 {"Ok"});
    else
        runAlert(AlertStyle::Informational, "i1 Calibrated", "i1 has been correctly calibrated.",
                 {"Ok"});
    log.log("Device selected: " + selected->spectroName());
    log.log("Illuminant selected: " + selected->getIlluminant());
    log.log(stringWithFormat("Observer selected: %d", selected->getObserver()));
    log.log("Mode selected: " + selected->getMode());
    log.log("Calibrated");
}
