// i1Spectro.cpp (qormatch_model)

#include "i1Spectro.h"

#include "AlertPresenter.h"
#include "ColorMath.h"
#include "CommonFunctions.h"
#include "Logger.h"
#include "MainThreadDispatcher.h"
#include "NotificationCenter.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Turns the application's mode, illuminant and observer names into device options, and a triggered
// measurement into a posted reading or an alert. Device events reach handleEvent() on the main
// thread, where code 1 starts measure(), which goes on to _readPatches() or _readingFailed().
// setMode() and setScanCount() call each other to keep the mode and the number of patches in
// agreement. UV scans take two passes, and the direction read back from the device tells measure()
// which one it is in. Each ModeRow holds what setMode() sends for one mode name.
struct ModeRow
{
    const char* mode;
    const char* measurementMode;     // null: unchanged
    const char* resultIndex;         // null: unchanged
    bool spot;                       // sets the scan count to 1
    const char* colorSpace;
    int recognition;                 // 0 disabled, 1 by ruler
};

const ModeRow kModes[] = {
    {"Emission", "EmissionSpot", "M0", false, "RGB", 0},
    {"Reflectance Spot", "ReflectanceSpot", nullptr, true, "CIELab", 0},
    {"Reflectance Scan", "ReflectanceScan", "M0", false, "CIELab", 1},
    {"UV Reflectance Spot", "DualReflectanceSpot", nullptr, true, "CIELab", 0},
    {"UV Reflectance Scan", "DualReflectanceScan", "M2", false, "CIELab", 1},
};
// Stands in for a name that has no row: measurement mode and result index stay as they are, while
// Lab and disabled recognition are still sent.
const ModeRow kOtherMode = {"", nullptr, nullptr, false, "CIELab", 0};

// Pairs the device's mode names with the application's. A mode that the device reports but that
// has no pair here is left out of getModeList().
const std::pair<const char*, const char*> kSdkModeNames[] = {
    {"EmissionSpot", "Emission"},
    {"ReflectanceSpot", "Reflectance Spot"},
    {"ReflectanceScan", "Reflectance Scan"},
    {"DualReflectanceSpot", "UV Reflectance Spot"},
    {"DualReflectanceScan", "UV Reflectance Scan"},
};

// These names go to the device unchanged as option values, so their spelling matters.
const char* const kIlluminants[] = {"A", "B", "C", "D50", "D55", "D65", "D75"};

// The alert for one trigger status. A null text makes _readingFailed() build a sentence with patch
// counts instead, and logsError adds the device's own error text to the log.
struct StatusAlert
{
    I1_ResultType status;
    const char* title;
    const char* text;
    const char* button;
    bool logsError;
};

// A status without a row, such as 55, is still logged and returned by _readingFailed(), but shows
// no alert.
const StatusAlert kStatusAlerts[] = {
    {13, "i1 Error", "Device not calibrated.\nPlease, calibrate the i1 and try again.", "Ok",
     false},
    {51, "i1 handling error", "The device is already in use by another application.",
     "Try Again", true},
    {52, "i1 handling error",
     "A USB communication error occurred, try to disconnect and reconnect the device",
     "Try Again", true},
    {53, "i1 handling error",
     "A USB power problem was detected. If you run the instrument on a self-powered USB hub, "
     "check the hub's power supply. If you run the instrument on a bus-powered USB hub, reduce "
     "the number of devices on the hub or switch to a self-powered USB hub",
     "Try Again", true},
    {54, "i1 handling error",
     "calibration failed because the device might not be on its white tile or the protective "
     "white tile slider is closed.",
     "Try Again", true},
    {60, "i1 Error", "Scan recognition is enabled and failed.\nPlease try again.", "Ok", false},
    {63, "i1 Scan read error",
     "Distance of movement exceeds licensed i1Pro2 ruler length. Print shorter patch lines.",
     "Try Again", true},
    {64, "i1 Scan read error",
     "Missed patches at the beginning of a scan. The user must wait at least 500 milliseconds "
     "between pressing the button and starting to move the device.",
     "Try Again", true},
    {66, "i1 Scan read error", nullptr, "Try Again", true},
};

// Keeps empty pieces: "a;;b" gives three parts and an empty text gives one empty part. At the last
// part end is npos, and substr() cuts the oversized length to what is left.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// No device is opened here, only the event handler is registered; willConnect() does the opening.
i1Spectro::i1Spectro()
{
    mCalibrated = false;
    I1_RegisterDeviceEventHandler(&i1Spectro::_eventCallback, this);
}

i1Spectro::~i1Spectro()
{
    I1_RegisterDeviceEventHandler(nullptr, this);
    if (mDevHndl)
        I1_CloseDevice(mDevHndl);
}

void i1Spectro::_eventCallback(I1_DeviceHandle handle, I1_DeviceEvent event, void* context)
{
    // Layer thread: only hand the event on. The registration is removed before the driver
    // goes, so context is alive here; the main thread checks again before running.
    auto* self = static_cast<i1Spectro*>(context);
    std::weak_ptr<char> alive = self->mAlive;
    MainThreadDispatcher::shared().post([self, alive, event, handle] {
        if (!alive.expired())
            self->handleEvent(event, handle);
    });
}

// Codes 12 and 18 disconnect and 17 connects, each followed by changePopupAction. Code 67 only
// refreshes mConnected, and code 2 is just logged.
void i1Spectro::handleEvent(int32_t code, I1_DeviceHandle)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    switch (code) {
    case 1:
        measure();
        break;
    case 2:
        Logger::shared().log("Scan Ready to Move");
        break;
    case 3:
        warningLampRestore();
        break;
    case 12:
    case 18:
        // The state changes before the notification goes out, so observers that ask for it see the
        // new one.
        disconnect();
        center.post({"changePopupAction", this, {}});
        break;
    case 17:
        connect();
        center.post({"changePopupAction", this, {}});
        break;
    case 67:
        isConnected();
        break;
    default:
        break;
    }
}

bool i1Spectro::isConnected()
{
    // Refreshes the stored flag from the device on each call. Without a handle the result is false
    // and the device is not asked.
    mConnected = mDevHndl && I1_GetConnectionStatus(mDevHndl) == I1_CONNECTED;
    return mConnected;
}

void i1Spectro::disconnect()
{
    mConnected = false;
    if (mDevHndl)
        I1_CloseDevice(mDevHndl);
    QorSpectro::disconnect();
    announce("calibrationMessage");
}

// Opens the first device listed, giving up the handle held before, and returns whether that
// worked. With no device attached it returns false without logging an error.
bool i1Spectro::willConnect()
{
    I1_DeviceHandle* list = nullptr;
    int32_t count = 0;
    I1_GetDevices(&list, &count);
    if (mDevHndl)
        I1_CloseDevice(mDevHndl);
    bool opened = false;
    if (count > 0 && list) {
        mDevHndl = list[0];
        if (I1_OpenDevice(mDevHndl) != 0) {
            // The error text has to be read before the close, because getStrError() asks for it
            // through mDevHndl.
            Logger::shared().log("i1 Error: " + getStrError());
            I1_CloseDevice(mDevHndl);
        }
        else {
            opened = true;
        }
    }
    announce("calibrationMessage");
    return opened;
}

bool i1Spectro::setup()
{
    mHasZebraRuler = hasZebraRulerSensor();
    const std::string zebra =
        CommonFunctions::sharedManager().defaultValueForKey("zebraRulerSelected");
    // Loaded before QorSpectro::setup(), because setMode() picks the recognition option from this
    // flag. The stored value is the 1 or 0 that setZebraRulerSelected() persists.
    mZebraRulerSelected = TextFormat::leadingInteger(zebra) != 0;
    QorSpectro::setup();
    NotificationCenter::defaultCenter().post({"updateHasZebraRuler", nullptr, {}});
    NotificationCenter::defaultCenter().post({"updateStatusZebraRuler", nullptr, {}});
    return true;
}

I1_ResultType i1Spectro::_set(const char* key, const std::string& value)
{
    return I1_SetOption(mDevHndl, key, value.c_str());
}

std::string i1Spectro::_read(const char* key, uint32_t capacity)
{
    std::vector<char> buffer(capacity, '\0');
    uint32_t size = capacity;
    if (I1_GetOption(mDevHndl, key, buffer.data(), &size) != 0)
        return {};
    buffer.back() = '\0';
    return buffer.data();
}

// The choice reaches the device at once, is kept for later setMode() calls, and is persisted for
// the next setup().
void i1Spectro::setZebraRulerSelected(bool flag)
{
    mZebraRulerSelected = flag;
    _set("Colorimetric.WhiteBase", "Absolute");
    _set("RecognitionKey", flag ? "RecognitionPosition" : "RecognitionBasic");
    persist("zebraRulerSelected", int64_t(flag ? 1 : 0));
}

bool i1Spectro::hasZebraRulerSensor()
{
    return _read("HasZebraRulerSensor", 16) == "1";
}

long i1Spectro::timeUntilCalibrationExpires()
{
    const long seconds = TextFormat::leadingInteger(_read("TimeUntilCalibrationExpire", 256));
    Logger::shared().log(stringWithFormat(
        "Calibration will expire in %ld seconds, about %ld minutes", seconds, seconds / 60));
    return seconds;
}

std::string i1Spectro::calibrationMessage()
{
    const long seconds = timeUntilCalibrationExpires();
    // The same limit as isCalibrated(), which wants more than 60 seconds. At 61 seconds the
    // message says 1 minute, and at 119 it still does, since the division drops the remainder.
    if (seconds < 61)
        return "Warning: The device needs to be calibrated.";
    return stringWithFormat("Calibration will expire in %ld minutes", seconds / 60);
}

bool i1Spectro::isCalibrated()
{
    const bool calibrated = timeUntilCalibrationExpires() > 60;
    // Each check also announces the message, so that the displayed time follows the value just
    // read.
    announce("calibrationMessage");
    return calibrated;
}

std::vector<std::string> i1Spectro::getIlluminantList()
{
    return std::vector<std::string>(std::begin(kIlluminants), std::end(kIlluminants));
}

// The order is the device's, not that of the table. When the option cannot be read, split() yields
// one empty name, which matches nothing, and the list is empty.
std::vector<std::string> i1Spectro::getModeList()
{
    std::vector<std::string> modes;
    for (const std::string& sdkName : split(_read("AvailableMeasurementModes", 256), ';'))
        for (const auto& entry : kSdkModeNames)
            if (sdkName == entry.first)
                modes.push_back(entry.second);
    return modes;
}

void i1Spectro::_optionFailed()
{
    runAlert(AlertStyle::Critical, "i1 Error",
             "i1 reported one error Calibrating device\n " + getStrError()
                 + "\nDisconnect the i1 and try again.",
             {"Ok"});
}

void i1Spectro::setIlluminant(const std::string& name)
{
    QorSpectro::setIlluminant(name);
    // The base gets every name, but only those in the list are sent to the device, and only a
    // refused one brings the alert.
    if (std::find(std::begin(kIlluminants), std::end(kIlluminants), name) != std::end(kIlluminants)
        && _set("Colorimetric.Illumination", name) != 0)
        _optionFailed();
    announce("isCalibrated");
}

void i1Spectro::setObserver(int observer)
{
    QorSpectro::setObserver(observer);
    I1_ResultType status = 0;
    // Here the observer is given in degrees. A value other than 2 or 10 goes to the base without
    // an option being sent.
    if (observer == 10)
        status = _set("Colorimetric.Observer", "TenDegree");
    else if (observer == 2)
        status = _set("Colorimetric.Observer", "TwoDegree");
    if (status != 0)
        _optionFailed();
    announce("isCalibrated");
}

// Looks up the row for the name and sends its options one after another. The order counts in
// several places, because setScanCount(), hasDirection() and getScanCount() depend on what was set
// before them.
void i1Spectro::setMode(const std::string& name)
{
    // Comes first because setScanCount() and hasDirection() further down decide from mMode.
    QorSpectro::setMode(name);
    const ModeRow* row = &kOtherMode;
    for (const ModeRow& candidate : kModes)
        if (name == candidate.mode)
            row = &candidate;
    if (row->measurementMode)
        _set("MeasurementMode", row->measurementMode);
    if (row->resultIndex)
        _set("ResultIndexKey", row->resultIndex);
    // A spot reads one patch. Since a spot mode is already in place, setScanCount(1) finds no scan
    // mode to leave and does not call back into setMode().
    if (row->spot)
        setScanCount(1);
    // The status is kept until the end, so the remaining options are sent before any alert
    // interrupts.
    const I1_ResultType spaceStatus = _set("ColorSpaceDescription.Type", row->colorSpace);
    _set("Colorimetric.WhiteBase", "Absolute");
    _set("RecognitionKey", row->recognition == 0 ? "RecognitionDisabled"
                           : mZebraRulerSelected  ? "RecognitionPosition"
                                                  : "RecognitionBasic");
    // Sent after the scan count may have been reset, so a spot mode tells the device 1 patch and
    // not the length of the previous strip.
    _set("PatchesPerLine", std::to_string(getScanCount()));
    // Choosing a UV scan starts it at the first pass, even if the previous strip stopped between
    // its two passes.
    if (hasDirection())
        setDirection(1);
    if (spaceStatus != 0)
        _optionFailed();
    announce("isCalibrated");
}

// Keeps the mode in step with the count: more than one patch needs a scan mode, one or fewer a
// spot mode. In "UV Reflectance Spot", a count of 10 moves to "UV Reflectance Scan", and a count
// of 1 later moves back.
void i1Spectro::setScanCount(int count)
{
    // Stored before any mode change, because setMode() sends getScanCount() as the patches per
    // line.
    QorSpectro::setScanCount(count);
    if (count > 1) {
        if (!isScanMode(mMode))
            setMode(isUVMode(mMode) ? "UV Reflectance Scan" : "Reflectance Scan");
        _set("Colorimetric.WhiteBase", "Absolute");
        _set("PatchesPerLine", std::to_string(getScanCount()));
    }
    else if (isScanMode(mMode)) {
        setMode(isUVMode(mMode) ? "UV Reflectance Spot" : "Reflectance Spot");
    }
}

// Only informs the user; nothing is sent to the device here.
void i1Spectro::warningLampRestore()
{
    runAlert(AlertStyle::Informational, "Poor lamp condition",
             "Calibration detected a nonstandard lamp condition. Restoring the standard lamp "
             "condition adds around 120 seconds to the calibration process.",
             {"Ok"});
}

std::string i1Spectro::getOption(const std::string& key)
{
    // The buffer holds 16 bytes and the last one is forced to zero, so at most 15 characters come
    // back.
    return _read(key.c_str(), 16);
}

// An option that cannot be read leaves its label with nothing after it, so the line keeps its
// form.
std::string i1Spectro::deviceInformation()
{
    return "HW:" + getOption("HWRevision") + " Max:" + getOption("MaxRulerLength")
           + " Wave:" + getOption("HasWavelengthLed") + " SN:" + getOption("SerialNumber")
           + " WH:" + getOption("Colorimetric.WhiteBase") + " PC:"
           + getOption("PrecisionCalibration");
}

// Opens the device afresh, calibrates it and, with checkWhite, takes ten readings of the white
// tile and judges how far they lie apart. A failed calibration returns its status at once, before
// the flag is set or anything announced. A failed tile test returns -1 and leaves its text in
// mStringErr.
int i1Spectro::calibrateCheckingWhite(bool checkWhite)
{
    if (mDevHndl) {
        I1_CloseDevice(mDevHndl);
        I1_DeviceHandle* list = nullptr;
        int32_t count = 0;
        I1_GetDevices(&list, &count);
        if (count > 0 && list) {
            mDevHndl = list[0];
            if (I1_OpenDevice(mDevHndl) == 0) {
                // Mode and illuminant are sent again because the device has just been closed and
                // reopened.
                setMode(mMode);
                setIlluminant(mIlluminant);
            }
        }
    }
    // Set before I1_Calibrate(), so that the calibration runs with it.
    _set("PrecisionCalibration", "1");
    const I1_ResultType status = I1_Calibrate(mDevHndl);
    if (status != 0)
        return status;
    mCalibrated = true;
    int result = 0;
    if (checkWhite) {
        // Saved because the switch to "Reflectance Spot" changes the mode and sets the scan count
        // to 1.
        const std::string mode = mMode;
        const int scanCount = mScanCount;
        setMode("Reflectance Spot");
        I1_Calibrate(mDevHndl);
        double readings[10][3] = {};
        bool valid[10] = {};
        double largest = 0;
        I1_ResultType last = 0;
        for (int i = 0; i < 10; ++i) {
            I1_TriggerMeasurement(mDevHndl);
            float lab[3] = {0, 0, 0};
            last = I1_GetTriStimulus(mDevHndl, lab, 0);
            // A reading that fails leaves valid[i] false and takes no part in the later
            // comparisons.
            if (last != 0)
                continue;
            for (int k = 0; k < 3; ++k)
                readings[i][k] = lab[k];
            valid[i] = true;
            // Compares this reading with all valid earlier ones, so over the loop each pair is
            // covered once: 45 pairs when all ten succeed.
            const double delta = deltaOfMultipleMeasurements(readings, valid, i);
            largest = std::max(largest, delta);
            Logger::shared().log(stringWithFormat("White Color %f %f %f delta %f", readings[i][0],
                                                  readings[i][1], readings[i][2], delta));
        }
        // Mode first, then count: setMode() sets the count to 1 for a spot mode, so in the other
        // order a saved count could be lost.
        setMode(mode);
        setScanCount(scanCount);
        Logger::shared().log(stringWithFormat("Max DeltaE for White Tiles %f", largest));
        // The readings are single precision: so are the limits.
        if (float(largest) > 0.15f) {
            mStringErr = stringWithFormat(
                "White Tile test failed with a delta of %.3f (Max. 0.15)", largest);
            result = -1;
        }
        else {
            // mStringErr carries the message on success too. A delta of 0.08 reports a correct
            // calibration, 0.12 passes with the weaker wording, and 0.16 has already failed above.
            mStringErr = stringWithFormat(
                float(largest) > 0.1f
                    ? "i1 is calibrated, with not soo much quality. White Tile verified with a "
                      "maximum delta of %.3f (Max. 0.15)"
                    : "i1 has been correctly calibrated. White Tile verified with a maximum "
                      "delta of %.3f (Max. 0.15)",
                largest);
            result = last;
        }
    }
    announce("isCalibrated");
    announce("calibrationMessage");
    return result;
}

// Returns the largest colour difference between reading number count and the valid ones before it.
// count is therefore an index as well: that row must be filled, and the arrays need count + 1
// entries. The first reading has nothing to compare with and gives 0.
double i1Spectro::deltaOfMultipleMeasurements(const double (*readings)[3], const bool* valid,
                                              int count)
{
    if (count < 1)
        return 0;
    double largest = 0;
    for (int i = 0; i < count; ++i)
        if (valid[i])
            largest = std::max(largest, ColorMath::deltaE_Cie1994_GraphicArts(
                                            readings[count][0], readings[count][1],
                                            readings[count][2], readings[i][0], readings[i][1],
                                            readings[i][2]));
    return largest;
}

// Triggers one measurement and posts it through _readPatches(). A UV scan needs two calls: the
// first ends with -1 and posts nothing, the second delivers the strip.
int i1Spectro::measure()
{
    announce("calibrationMessage");
    AlertPresenter::shared().beep();
    const I1_ResultType status = I1_TriggerMeasurement(mDevHndl);
    Logger::shared().log(
        stringWithFormat("Number of patches %d", I1_GetNumberOfAvailableSamples(mDevHndl)));
    if (hasDirection()) {
        // direction() asks the device rather than mDirection, so the pass follows what the device
        // is set to.
        if (direction() == 1) {
            setDirection(2);
            Logger::shared().log(stringWithFormat("Number of patches %d",
                                                  I1_GetNumberOfAvailableSamples(mDevHndl)));
            return -1;
        }
        // Turned back before the status is looked at, so a failed second pass makes the user start
        // the strip again from the first.
        setDirection(1);
    }
    if (status != 0)
        return _readingFailed(status);
    return _readPatches(status);
}

int i1Spectro::_readingFailed(I1_ResultType status)
{
    Logger::shared().log(stringWithFormat("Error %ld", long(status)));
    for (const StatusAlert& row : kStatusAlerts) {
        if (row.status != status)
            continue;
        if (row.logsError)
            Logger::shared().log("Error " + getStrError());
        const std::string text =
            row.text ? std::string(row.text)
                     : stringWithFormat("i1 scanned %d but %d patches were expected.", 0,
                                        getScanCount());
        runAlert(AlertStyle::Critical, row.title, text, {row.button});
        break;
    }
    return status;
}

// All or nothing: the reading is posted only when each expected patch was read. One bad patch ends
// it through _patchNotRead(), and too few samples end in the alert at the bottom.
int i1Spectro::_readPatches(I1_ResultType status)
{
    // Sized for kMaxPatches and filled with zeros, because the full buffers are posted; slots
    // beyond the patches read stay 0.
    std::vector<float> colors(size_t(kMaxPatches) * kColorFloats, 0.0f);
    std::vector<float> spectra(size_t(kMaxPatches) * kSpectrumFloats, 0.0f);
    const int samples = I1_GetNumberOfAvailableSamples(mDevHndl);
    const int expected = getScanCount();
    int read = 0;
    // Stops at the smallest of the three limits. With 12 samples for 15 expected patches read ends
    // at 12 and the strip is refused; with 18 samples the last three are ignored.
    for (; read < samples && read < expected && read < kMaxPatches; ++read) {
        // A patch whose values the device could not give, or gave as nothing but zeros, is
        // no measurement: the reading is refused whole.
        float lab[3] = {0, 0, 0};
        if (const I1_ResultType failed = I1_GetTriStimulus(mDevHndl, lab, read))
            return _patchNotRead(read, stringWithFormat("error %ld reading its colour",
                                                        long(failed)), failed);
        float bands[I1_SPECTRUM_SIZE] = {};
        status = I1_GetSpectrum(mDevHndl, bands, read);
        if (status != 0)
            return _patchNotRead(read, stringWithFormat("error %ld reading its spectrum",
                                                        long(status)), status);
        if (std::all_of(std::begin(lab), std::end(lab), [](float v) { return v == 0; })
            && std::all_of(std::begin(bands), std::end(bands), [](float v) { return v == 0; }))
            return _patchNotRead(read, "it holds no value", -1);
        float* color = &colors[size_t(read) * kColorFloats];
        // Brings Lab into the 0 to 1 range: 50, 0, -28 becomes 0.5, 0.502, 0.392.
        color[0] = lab[0] / 100;
        color[1] = (lab[1] + 128) / 255;
        color[2] = (lab[2] + 128) / 255;
        Logger::shared().log(stringWithFormat("outColors %f %f %f", color[0], color[1],
                                              color[2]));
        float* spectrum = &spectra[size_t(read) * kSpectrumFloats];
        for (int j = 0; j < I1_SPECTRUM_SIZE; ++j) {
            spectrum[j] = bands[j];
            Logger::shared().log(stringWithFormat("Spectrum %i %f", j, bands[j]));
        }
    }
    if (read == expected) {
        postMeasureFinished(colors.data(), size_t(kMaxPatches), spectra.data(),
                            size_t(kMaxPatches));
        return status;
    }
    Logger::shared().log("Error " + getStrError());
    runAlert(AlertStyle::Critical, "i1 Scan read error",
             stringWithFormat("i1 scanned %d but %d patches were expected.", read, expected),
             {"Try Again"});
    return -1;
}

// patch counts from 0 but is shown from 1, so index 4 reads "patch 5"; for a single spot the
// number is left out. The status comes back unchanged, so that _readPatches() can return it
// directly.
int i1Spectro::_patchNotRead(int patch, const std::string& reason, int status)
{
    const std::string text =
        (getScanCount() > 1 ? stringWithFormat("i1 could not read patch %d: ", patch + 1)
                            : std::string("i1 could not read the patch: "))
        + reason + ".";
    Logger::shared().log(text);
    const std::string error = getStrError();
    // Empty when the device reports no error, as can happen for a patch refused because it holds
    // only zeros.
    if (!error.empty())
        Logger::shared().log("Error " + error);
    runAlert(AlertStyle::Critical, "i1 Error", text, {"Ok"});
    return status;
}

// Reads the error from the device's own options, so it needs a usable mDevHndl. A "0" means no
// error and gives an empty string, which _patchNotRead() tests for.
std::string i1Spectro::getStrError()
{
    const std::string error = _read("LastError", 512);
    if (error == "0")
        return {};
    return _read("LastErrorText", 512) + "\nError " + error + " (" + _read("LastErrorNumber", 512)
           + ")";
}

void i1Spectro::setDirection(int direction)
{
    // Stored in every mode, but the device, its indicator light and the observers are only
    // involved in a UV scan.
    mDirection = direction;
    if (!hasDirection())
        return;
    _set("ScanDirectionKey", direction == 1 ? "1" : "2");
    _set("IndicatorLedKey",
         direction == 1 ? "IndicatorLedWait4RightScan" : "IndicatorLedWait4LeftScan");
    NotificationCenter::defaultCenter().post({"I1OptionChangedNotification", this, {}});
}

// Decides from the mode name, ignoring case: it must contain both "scan" and "uv". Of the names in
// kModes only "UV Reflectance Scan" does.
bool i1Spectro::hasDirection() const
{
    const std::string mode = lower(mMode);
    return mode.find("scan") != std::string::npos && mode.find("uv") != std::string::npos;
}

int i1Spectro::direction()
{
    if (!hasDirection())
        return -1;
    const std::string text = _read("ScanDirectionKey", 16);
    // An unreadable option arrives as empty text and gives -1, the same answer as for a mode
    // without direction.
    return text.empty() ? -1 : TextFormat::leadingInteger(text);
}
