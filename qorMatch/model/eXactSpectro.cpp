// eXactSpectro.cpp (qormatch_model)

#include "eXactSpectro.h"

#include "AlertPresenter.h"
#include "CommonFunctions.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "Spectro.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include "qorCMM.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// Drives the eXact instrument through the function table that Spectro loads. willConnect loads the
// driver and opens the USB link, and setup starts a timer that polls for finished readings and for
// a lost or regained link. A reading is fetched as spectral values, converted to Lab by qorCMM
// with the current illuminant and observer, scaled and posted as "spectroMeasureFinished". Patch
// size, scan count and mode depend on each other: setScanCount brings them into line and puts the
// instrument into spot or scan operation.
const std::pair<const char*, int> kIlluminantCodes[] = {
    {"A", 0}, {"B", 1}, {"C", 2}, {"D50", 3}, {"D55", 4},
    {"D65", 5}, {"D75", 6}, {"F2", 8}, {"F7", 9}, {"F11", 10},
};

// The largest patch whose strip of 256 patches still fits the strip size.
constexpr int kMaxPatchSize = INT_MAX / QorSpectro::kMaxPatches;

// The alert text refusing a patch width, empty when it is acceptable.
std::string patchSizeFault(int mm)
{
    if (mm <= 9)
        return "PatchWidth must be 10 mm or bigger.";
    // With 256 patches the limit is 8388607 mm, and 8388607 × 256 = 2147483392 still fits an int,
    // so the strip size computed in setScanCount does not overflow for counts up to kMaxPatches.
    if (mm > kMaxPatchSize)
        return stringWithFormat("PatchWidth must be %d mm or smaller.", kMaxPatchSize);
    return {};
}

const eXactEntryPoints& ex()
{
    return Spectro::shared().entries();
}

// Null and "" become the same, so callers test a failed library call with empty() alone.
std::string text(const char* value)
{
    return value ? value : "";
}

void log(const std::string& line)
{
    Logger::shared().log(line);
}

std::string lastError()
{
    // The entry is tested because calibrate logs the last error even when no driver is loaded.
    return ex().GetLastErrorString ? text(ex().GetLastErrorString()) : std::string();
}

void abortRunningScan()
{
    // Run before the instrument is reconfigured or sent home; without a running scan it does
    // nothing.
    if (ex().ScanGetStatus && ex().ScanGetStatus() != 0 && ex().ScanAbort)
        ex().ScanAbort();
}

// The spectral values of a patch text, separated by single spaces; at most `limit` are kept.
std::vector<double> splitValues(const std::string& data, size_t limit, bool& cut)
{
    // Each space ends an item, so "12.5 30" gives 12.5 and 30, while an empty text gives a single
    // 0, which GetScanData then refuses as a patch without values.
    std::vector<double> values;
    size_t start = 0;
    cut = false;
    for (;;) {
        const size_t space = data.find(' ', start);
        const std::string item = data.substr(start, space == std::string::npos
                                                         ? std::string::npos : space - start);
        // Checked before storing, so cut is set only when there is an item beyond the limit;
        // exactly `limit` items are not cut.
        if (values.size() == limit) {
            cut = true;
            break;
        }
        values.push_back(TextFormat::leadingNumber(item));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    return values;
}

} // namespace

eXactSpectro::eXactSpectro()
{
    CommonFunctions& common = CommonFunctions::sharedManager();
    // A stored text without a number reads as 0. Such a patch size is refused by setScanCount
    // until setPatchSize stores a valid one.
    mPatchSize = TextFormat::leadingInteger(common.defaultValueForKey("patchSize"));
    mStripSize = TextFormat::leadingInteger(common.defaultValueForKey("stripSize"));
    mConnected = false;
}

eXactSpectro::~eXactSpectro() = default;

void eXactSpectro::disconnect()
{
    mConnected = false;
    if (!Spectro::shared().isLoaded()) {
        QorSpectro::disconnect();
        return;
    }
    abortRunningScan();
    // An empty reply counts as a failure: the error is logged and the base class's disconnect is
    // not run.
    const std::string reply = ex().Execute ? text(ex().Execute("Menu Go Home")) : std::string();
    if (!reply.empty()) {
        UpdateStatus();
        QorSpectro::disconnect();
    }
    else {
        log(lastError());
    }
}

bool eXactSpectro::willConnect()
{
    Spectro& spectro = Spectro::shared();
    // Must come first, since every call below goes through the entries of the loaded driver. The
    // connection method is then set before Connect is called.
    if (!spectro.LoadDriver(Spectro::driverPath())) {
        log("FAILED LoadDriver");
        return false;
    }
    if (text(ex().GetSettingOptions("Connection_Method")).empty()) {
        log("FAILED GetSettingOptions");
        return false;
    }
    if (!ex().SetOption("Connection_Method", "USB")) {
        log(lastError());
        return false;
    }
    if (!ex().Connect())
        return false;
    // Remembers that the link was up, which lets timerMethod tell a lost link from one never made.
    mConnected = true;
    UpdateStatus();
    return true;
}

bool eXactSpectro::setup()
{
    QorSpectro::setup();
    // One timer for the driver's life: reconnections run set-up again.
    if (!mTimer)
        mTimer = Timer::scheduledTimer(kPollInterval, [this] { timerMethod(); });
    return true;
}

bool eXactSpectro::isCalibrated()
{
    mCalibrated = Spectro::shared().isLoaded() && ex().IsDataReady();
    log(stringWithFormat("eXact Calibrated: %s", mCalibrated ? "Yes" : "No"));
    return mCalibrated;
}

std::vector<std::string> eXactSpectro::getIlluminantList()
{
    return {"A", "B", "C", "D50", "D55", "D65", "D75", "F2", "F7", "F11"};
}

std::vector<std::string> eXactSpectro::getModeList()
{
    return {"Reflectance Spot", "Reflectance Scan", "UV Reflectance Spot", "UV Reflectance Scan"};
}

int eXactSpectro::getIlluminantCMMvalue(const std::string& illuminant)
{
    // The code goes to qorCMM_ConvertSpecToLab: "D65" gives 5. An unknown name gives 0, the same
    // as "A".
    for (const auto& entry : kIlluminantCodes)
        if (illuminant == entry.first)
            return entry.second;
    return 0;
}

void eXactSpectro::setMode(const std::string& mode)
{
    QorSpectro::setMode(mode);
    // Spot modes force a single patch; scan modes leave the count as it is.
    if (mode == "Reflectance Spot" || mode == "UV Reflectance Spot")
        setScanCount(1);
}

bool eXactSpectro::_patchSizeRefused()
{
    // Checks the stored size, which may come from the saved settings and not have passed
    // setPatchSize.
    const std::string fault = patchSizeFault(mPatchSize);
    if (fault.empty())
        return false;
    runAlert(AlertStyle::Critical, "eXact Error", fault, {"Ok"});
    return true;
}

void eXactSpectro::setScanCount(int count)
{
    // Refused before anything changes, so count, mode and strip size stay as they were.
    if (_patchSizeRefused())
        return;
    QorSpectro::setScanCount(count);
    // 8 patches of 10 mm make a strip of 80 mm. This replaces a size given through setStripSize.
    mStripSize = mScanCount * mPatchSize;
    const bool uv = isUVMode(mMode);
    const bool loaded = Spectro::shared().isLoaded();
    if (mScanCount < 2) {
        // The base class's setMode is called because this class's own would enter setScanCount
        // again for a spot mode. The UV half of the mode is kept.
        if (isScanMode(mMode))
            QorSpectro::setMode(uv ? "UV Reflectance Spot" : "Reflectance Spot");
        if (loaded) {
            abortRunningScan();
            if (text(ex().Execute("Menu Go SpotOpen")).empty())
                log(lastError());
        }
        NotificationCenter::defaultCenter().post({"updateStripPatchSize", nullptr, {}});
        return;
    }
    if (!isScanMode(mMode))
        QorSpectro::setMode(uv ? "UV Reflectance Scan" : "Reflectance Scan");
    if (!loaded)
        return;
    // The order matters: a running scan is stopped, the new patch count and width are configured,
    // and only then is the scan started.
    abortRunningScan();
    if (!ex().ScanConfig || !ex().ScanConfig(mScanCount, float(mPatchSize))) {
        log(lastError());
        // The count, mode and strip size set above stay in place after this failure; only the scan
        // is not started.
        runAlert(AlertStyle::Critical, "eXact Error",
                 stringWithFormat("eXact reported one error\n%s\n", getStrError().c_str()),
                 {"Ok"});
        return;
    }
    if (!ex().ScanStart || !ex().ScanStart()) {
        log(lastError());
        return;
    }
    NotificationCenter::defaultCenter().post({"updateStripPatchSize", nullptr, {}});
}

// Returns 0 when the library accepts the "Auto" step and -1 when it refuses or no driver is
// loaded.
int eXactSpectro::calibrate()
{
    QorSpectro::calibrate();
    if (Spectro::shared().isLoaded() && ex().CalibrateStep("Auto"))
        return 0;
    log(lastError());
    return -1;
}

void eXactSpectro::setPatchSize(int mm)
{
    const std::string fault = patchSizeFault(mm);
    if (!fault.empty()) {
        runAlert(AlertStyle::Critical, "eXact Error", fault, {"Ok"});
        return;
    }
    // Stored before setScanCount runs, since that recomputes the strip size from it and configures
    // a scan again with the new width. A refused width leaves the old one in use.
    mPatchSize = mm;
    persist("patchSize", int64_t(mm));
    setScanCount(mScanCount);
}

void eXactSpectro::setStripSize(int mm)
{
    // Taken without a check and kept until the next setScanCount overwrites it with count × patch
    // size.
    mStripSize = mm;
    persist("stripSize", int64_t(mm));
}

std::string eXactSpectro::UpdateStatus()
{
    std::string status;
    // The options are read only while connected; otherwise the status is the single line
    // "Disconnected".
    if (Spectro::shared().isLoaded() && ex().IsConnected()) {
        status = "Connected\n";
        status += "Serial Number=" + text(ex().GetSerialNum()) + "\n";
        status += "Reading Mode=" + text(ex().GetOption("Reading_Mode")) + "\n";
        status += "Measurement Area=" + text(ex().GetOption("Measurement_Area")) + "\n";
        status += "NetProfiler=" + text(ex().GetOption("NetProfiler")) + "\n";
    }
    else {
        status = "Disconnected\n";
    }
    log(status);
    return status;
}

// Runs on each tick of the poll timer. With a link it fetches a spot if data is ready, else a
// strip if the scan status is 3. Without one, the first tick disconnects and clears mConnected,
// and later ticks try to connect again. It returns at once while no driver is loaded, so polling
// does not make the first connection.
void eXactSpectro::timerMethod()
{
    if (!Spectro::shared().isLoaded())
        return;
    if (ex().IsConnected()) {
        if (ex().IsDataReady())
            GetSpotData();
        else if (ex().ScanGetStatus && ex().ScanGetStatus() == 3)
            GetScanData();
        return;
    }
    if (mConnected) {
        disconnect();
        NotificationCenter::defaultCenter().post({"changePopupAction", this, {}});
    }
    else if (connect()) {
        NotificationCenter::defaultCenter().post({"changePopupAction", this, {}});
    }
}

int eXactSpectro::_spectralSet()
{
    // The set named "M2" is looked up only in a UV mode; without it, or in other modes, set 0 is
    // read.
    if (!UVFilterSelected())
        return 0;
    const int count = ex().GetSpectralSetCount();
    for (int set = 0; set < count; ++set)
        if (text(ex().GetSpectralSetName(set)) == "M2")
            return set;
    return 0;
}

void eXactSpectro::_post(const float* colors, const float* spectra, size_t patches,
                         bool withScanCount)
{
    Notification notification{"spectroMeasureFinished", this, {}};
    // The floats are copied as raw bytes, so the caller's buffers may go away afterwards. A
    // receiver must read them back as floats, kColorFloats or kSpectrumFloats to a patch.
    notification.userInfo["outColors"].assign(reinterpret_cast<const char*>(colors),
                                              patches * kColorFloats * sizeof(float));
    notification.userInfo["outSpectrum"].assign(reinterpret_cast<const char*>(spectra),
                                                patches * kSpectrumFloats * sizeof(float));
    if (withScanCount)
        notification.userInfo["scanCount"] = std::to_string(mScanCount);
    NotificationCenter::defaultCenter().post(notification);
}

void eXactSpectro::GetSpotData()
{
    const int reported = ex().GetWavelengthCount();
    if (reported < 1) {
        log("eXact reported no wavelengths");
        _spotNotRead("it reported no wavelengths");
        return;
    }
    int n = reported;
    // The arrays below hold kSpectrumFloats values, so a longer spectrum is cut to that many.
    if (n > int(kSpectrumFloats)) {
        log(stringWithFormat("eXact reported %d wavelengths; %zu are read", n, kSpectrumFloats));
        n = int(kSpectrumFloats);
    }
    const int set = _spectralSet();
    double spectrum[kSpectrumFloats] = {};
    float patchSpectrum[kSpectrumFloats] = {};
    std::string raw;
    bool anyValue = false;
    for (int i = 0; i < n; ++i) {
        const float value = ex().GetSpectralData(set, i);
        // A value the library could not give is no part of a reading.
        if (const int code = ex().GetLastErrorCode()) {
            _spotNotRead(stringWithFormat("error %d reading its spectrum: %s", code,
                                          lastError().c_str()));
            return;
        }
        // One value other than 0 is enough; a spectrum of nothing but zeros is refused after the
        // loop.
        anyValue = anyValue || value != 0;
        raw += stringWithFormat(" %1.2f", double(value));
        // The library's values are divided by 100, so 45.5 becomes 0.455; raw keeps the undivided
        // figures for the log.
        spectrum[i] = double(value) / 100;
        patchSpectrum[i] = float(spectrum[i]);
        log(stringWithFormat("Spectrum %i %f", i, spectrum[i]));
    }
    if (!anyValue) {
        _spotNotRead("its spectrum holds no value");
        return;
    }
    const int first = ex().GetWavelengthValue(0);
    // Taken at n - 1, so the range passed on matches the values read even when the spectrum was
    // cut.
    const int last = ex().GetWavelengthValue(n - 1);
    log(stringWithFormat("Spectro %i to %i", first, last));
    double lab[3] = {0, 0, 0};
    if (qorCMM_ConvertSpecToLab(spectrum, n, first, last, getIlluminantCMMvalue(mIlluminant), 0,
                                0, mObserver, lab) != 0) {
        log(stringWithFormat("Spectrum from %i to %i nm could not be converted", first, last));
        _spotNotRead("its spectrum could not be converted to a colour");
        return;
    }
    // L is divided by 100, while a and b are shifted by 128 and divided by 255, which maps -128 to
    // 0 and 127 to 1. A neutral grey with L 50 gives 0.5, 0.502, 0.502.
    const float color[kColorFloats] = {float(lab[0] / 100), float((lab[1] + 128) / 255),
                                       float((lab[2] + 128) / 255), 0};
    log(stringWithFormat("outColors %f %f %f", double(color[0]), double(color[1]),
                         double(color[2])));
    _post(color, patchSpectrum, 1, true);
    log(raw);
}

void eXactSpectro::GetScanData()
{
    const int reported = ex().GetWavelengthCount();
    const int n = std::min(reported, int(kSpectrumFloats));
    const int set = _spectralSet();
    const std::string setName = text(ex().GetSpectralSetName(set));
    int count = ex().ScanGetCount ? ex().ScanGetCount() : 0;
    // Keeps the patch index within the two buffers below, which have room for kMaxPatches.
    if (count > kMaxPatches) {
        log(stringWithFormat("eXact scanned %d patches; %d are read", count, kMaxPatches));
        count = kMaxPatches;
    }
    // Sized for the longest strip and filled with 0, because _post always sends kMaxPatches
    // patches; those beyond the scanned ones stay 0.
    std::vector<float> colors(size_t(kMaxPatches) * kColorFloats, 0.0f);
    std::vector<float> spectra(size_t(kMaxPatches) * kSpectrumFloats, 0.0f);
    // With no wavelengths reported there is no range to ask for; the first patch is then refused
    // by the n < 1 test.
    const int first = n > 0 ? ex().GetWavelengthValue(0) : 0;
    const int last = n > 0 ? ex().GetWavelengthValue(n - 1) : 0;
    int read = 0;
    for (int p = 0; p < count; ++p) {
        const std::string data = ex().ScanGetData ? text(ex().ScanGetData(p, set)) : "";
        bool cut = false;
        const std::vector<double> values = splitValues(data, kSpectrumFloats, cut);
        if (cut)
            log(stringWithFormat("Patch %d holds more than %zu values; the rest are not read", p,
                                 kSpectrumFloats));
        double spectrum[kSpectrumFloats] = {};
        // Rows lie one after another: patch 3 starts at 3 × kSpectrumFloats.
        float* patchSpectrum = &spectra[size_t(p) * kSpectrumFloats];
        bool anyValue = false;
        // splitValues returns at most kSpectrumFloats values, so both arrays are large enough. A
        // shorter patch leaves the rest at 0.
        for (size_t j = 0; j < values.size(); ++j) {
            spectrum[j] = values[j] / 100;
            patchSpectrum[j] = float(spectrum[j]);
            anyValue = anyValue || values[j] != 0;
        }
        log(stringWithFormat("Patch %d:%s %s\n", p, setName.c_str(), data.c_str()));
        // A patch the library gave no values for, or whose values make no colour, is no part
        // of a reading: the strip is refused whole.
        if (!anyValue) {
            _stripNotRead(p, "its spectrum holds no value");
            return;
        }
        double lab[3] = {0, 0, 0};
        if (n < 1
            || qorCMM_ConvertSpecToLab(spectrum, n, first, last,
                                       getIlluminantCMMvalue(mIlluminant), 0, 0, mObserver, lab)
                   != 0) {
            log(stringWithFormat("Patch %d could not be converted", p));
            _stripNotRead(p, "its spectrum could not be converted to a colour");
            return;
        }
        // Scaled as in GetSpotData, so receivers treat spot and strip colours alike; the remaining
        // float stays 0.
        float* color = &colors[size_t(p) * kColorFloats];
        color[0] = float(lab[0] / 100);
        color[1] = float((lab[1] + 128) / 255);
        color[2] = float((lab[2] + 128) / 255);
        log(stringWithFormat("outColors %f %f %f", double(color[0]), double(color[1]),
                             double(color[2])));
        ++read;
    }
    // A patch that fails returns early, so read equals count here. The strip is posted only when
    // it has exactly the expected number of patches: 7 read with 8 expected raises the alert and
    // posts nothing.
    if (read == mScanCount) {
        _post(colors.data(), spectra.data(), size_t(kMaxPatches), false);
        return;
    }
    log("Error " + getStrError());
    runAlert(AlertStyle::Critical, "i1 Scan read error",
             stringWithFormat("eXact scanned %d but %d patches were expected.", read, mScanCount),
             {"Try Again"});
}

void eXactSpectro::_spotNotRead(const std::string& reason)
{
    const std::string text = "eXact could not read the spot: " + reason + ".";
    log(text);
    runAlert(AlertStyle::Critical, "eXact Error", text, {"Ok"});
}

void eXactSpectro::_stripNotRead(int patch, const std::string& reason)
{
    // Patches are counted from 0 in the code and from 1 in this text, so "patch 1" here is "Patch
    // 0" in the lines GetScanData logs.
    const std::string text =
        stringWithFormat("eXact could not read patch %d of the strip: ", patch + 1) + reason + ".";
    log(text);
    runAlert(AlertStyle::Critical, "eXact Error", text, {"Ok"});
}

bool eXactSpectro::UVFilterSelected()
{
    // Derived from the mode, with no flag of its own, so a change of mode also changes the set
    // that _spectralSet picks.
    return isUVMode(mMode);
}

std::string eXactSpectro::getStrError()
{
    return Spectro::shared().isLoaded() ? lastError() : std::string();
}
