// i1.cpp (qormatch_model)

#include "i1.h"

#include "AlertPresenter.h"
#include "Logger.h"
#include "MainThreadDispatcher.h"
#include "NotificationCenter.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include <algorithm>
#include <vector>

namespace {

// Drives an i1 device through calls that name mode, illuminant, observer and colour space by
// number. Device events arrive in a static callback, move to the main thread and there open, close
// or announce the device. calibrate() records its mode in mCalibrated, which hasDirection() reads
// to decide whether a strip takes two passes. scan() then tells the first pass from the second by
// mDirection, which setDirection() turns between them. Colours and spectra go into the caller's
// buffers, while notifications report device events and option changes. Modes run from 1 to 5, so
// slot 0 of this table is null.
const char* const kModeNames[] = {nullptr, "EmissionSpot", "ReflectanceSpot", "ReflectanceScan",
                                  "DualReflectanceSpot", "DualReflectanceScan"};

const char* illuminantName(int index)
{
    static const char* const names[] = {"A", "B", "C", "D50", "D55", "D65", "D75"};
    // Index 3 and everything outside 0 to 6 take the literal: 5 gives "D65", while 7 and -1 both
    // give "D50".
    return index >= 0 && index <= 6 && index != 3 ? names[index] : "D50";
}

std::string handleText(I1_DeviceHandle handle)
{
    // Notification values are strings, so the handle travels as a decimal number.
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

i1::i1()
{
    // Called for its side effect: a device that is already attached gets opened and set up here,
    // without waiting for an event.
    isDeviceConnected();
    mCalibrated = 0;
    mDirection = 1;
    I1_RegisterDeviceEventHandler(&i1::_eventCallback, this);
}

i1::~i1()
{
    // Unregistered before the device is closed, so that closing it cannot bring a new event to an
    // object that is going away.
    I1_RegisterDeviceEventHandler(nullptr, this);
    if (mDevHndl)
        I1_CloseDevice(mDevHndl);
}

void i1::_eventCallback(I1_DeviceHandle handle, I1_DeviceEvent event, void* context)
{
    auto* self = static_cast<i1*>(context);
    // The posted lambda may run after this object is gone. It holds only a weak reference to
    // mAlive, which expires with the object, so a late event is dropped instead of reaching a
    // destroyed i1.
    std::weak_ptr<char> alive = self->mAlive;
    MainThreadDispatcher::shared().post([self, alive, event, handle] {
        if (!alive.expired())
            self->handleEvent(event, handle);
    });
}

void i1::handleEvent(int32_t code, I1_DeviceHandle handle)
{
    // Code 67 looks for a device, 12 closes the one named by the handle, and 1 only announces the
    // button; no measurement starts here. Other codes are ignored.
    if (code == 67) {
        isDeviceConnected();
    }
    else if (code == 12) {
        deviceDisconnect(handle, code);
    }
    else if (code == 1) {
        NotificationCenter::defaultCenter().post(
            {kButtonPressed, this,
             {{"I1DeviceEventKey", std::to_string(code)},
              {"I1DeviceHandleKey", handleText(handle)}}});
    }
}

void i1::deviceDisconnect(I1_DeviceHandle handle, int32_t code)
{
    // The handle from the event is closed whichever device it names, but the member is cleared and
    // kDisconnect posted only when it is the one in use.
    I1_CloseDevice(handle);
    if (handle != mDevHndl)
        return;
    // Cleared before posting, so an observer that calls back into this object does not meet the
    // closed handle.
    mDevHndl = nullptr;
    NotificationCenter::defaultCenter().post(
        {kDisconnect, this,
         {{"I1DeviceEventKey", std::to_string(code)},
          {"I1DeviceHandleKey", handleText(handle)}}});
}

// Reads the library's global options, which take no device handle, so the text can be fetched when
// opening a device has failed. An option that cannot be read becomes an empty string, and the
// surrounding "Error" frame stays.
std::string i1::getStrError()
{
    auto global = [](const char* key) {
        char buffer[512] = {};
        uint32_t size = sizeof buffer;
        if (I1_GetGlobalOption(key, buffer, &size) != 0)
            return std::string();
        buffer[sizeof buffer - 1] = '\0';
        return std::string(buffer);
    };
    return global("LastErrorText") + "\nError " + global("LastError") + " ("
           + global("LastErrorNumber") + ")";
}

// More than a query: a handle that is no longer connected is closed, and the first device listed
// is opened and set up in its place. While the current device is still connected, nothing is
// changed.
bool i1::isDeviceConnected()
{
    if (mDevHndl) {
        if (I1_GetConnectionStatus(mDevHndl) == I1_CONNECTED)
            return true;
        I1_CloseDevice(mDevHndl);
    }
    I1_DeviceHandle* list = nullptr;
    int32_t count = 0;
    I1_GetDevices(&list, &count);
    if (count > 0 && list) {
        // Stored before opening, so a failed open leaves the handle set. The result therefore
        // rests on the connection status and not on the handle alone.
        mDevHndl = list[0];
        if (I1_OpenDevice(mDevHndl) != 0)
            NotificationCenter::defaultCenter().post(
                {kAttached, this, {{"I1DeviceErrorKey", getStrError()}}});
        else
            setupNewDevice();
    }
    else {
        mDevHndl = nullptr;
    }
    return mDevHndl && I1_GetConnectionStatus(mDevHndl) == I1_CONNECTED;
}

void i1::setupNewDevice()
{
    const std::string modes = _read("AvailableMeasurementModes", 256);
    std::vector<std::string> list;
    // Splits at ';' and drops empty pieces, so "A;;B" gives "A" and "B". At the last piece find()
    // returns npos, min() turns that into the text's length, and start then passes the end and
    // stops the loop.
    for (size_t start = 0; start <= modes.size();) {
        const size_t end = std::min(modes.find(';', start), modes.size());
        if (end > start)
            list.push_back(modes.substr(start, end - start));
        start = end + 1;
    }
    // Reflectance spot is preferred, then the first mode reported. With an empty list the device
    // keeps its current mode.
    if (std::find(list.begin(), list.end(), "ReflectanceSpot") != list.end())
        _set("MeasurementMode", "ReflectanceSpot");
    else if (!list.empty())
        _set("MeasurementMode", list.front());
    NotificationCenter::defaultCenter().post({kOptionChanged, this, {}});
}

bool i1::keyPressed()
{
    return I1_GetButtonStatusD(mDevHndl) == I1_BUTTON_PRESSED;
}

bool i1::hasZebraRulerSensor()
{
    return _read("HasZebraRulerSensor", 16) == "1";
}

void i1::setDirection(int direction)
{
    // Stored before the check, so the direction is remembered in every mode, while the device and
    // the observers hear of it only in mode 5.
    mDirection = direction;
    if (!hasDirection())
        return;
    _set("ScanDirectionKey", direction == 1 ? "1" : "2");
    _set("IndicatorLedKey",
         direction == 1 ? "IndicatorLedWait4RightScan" : "IndicatorLedWait4LeftScan");
    NotificationCenter::defaultCenter().post({kOptionChanged, this, {}});
}

bool i1::isCalibrated()
{
    const long seconds = TextFormat::leadingInteger(_read("TimeUntilCalibrationExpire", 256));
    Logger::shared().log(stringWithFormat("Calibration will expire in %ld seconds", seconds));
    // The last minute counts as expired already: 61 seconds left gives true, 60 gives false.
    return seconds > 60;
}

bool i1::isCalibrated(int mode) const
{
    // Compares with the mode calibrate() recorded and does not ask the device. The range check
    // keeps 0, the value for no mode, from matching.
    return mode >= 1 && mode <= 5 && mCalibrated == mode;
}

I1_ResultType i1::_set(const char* key, const std::string& value)
{
    return I1_SetOption(mDevHndl, key, value.c_str());
}

// capacity must be at least 1, since the last byte is forced to zero to end the text. An option
// that cannot be read looks the same to the caller as an empty one.
std::string i1::_read(const char* key, uint32_t capacity)
{
    std::vector<char> buffer(capacity, '\0');
    uint32_t size = capacity;
    if (I1_GetOption(mDevHndl, key, buffer.data(), &size) != 0)
        return {};
    buffer.back() = '\0';
    return buffer.data();
}

// Switches the mode, then takes one of three paths. Scan modes 3 and 5 calibrate whatever whiteRef
// says; spot modes with whiteRef 2 measure a patch and make its spectrum the substrate; with
// whiteRef 1 they calibrate the device. Any other whiteRef returns -1, with the mode already
// switched.
int i1::calibrate(int mode, int whiteRef, int colorCount, bool zebraRulerSensor)
{
    _set("OnMeasurementSuccessNoLedIndication", "1");
    if (mode < 1 || mode > 5) {
        mCalibrated = 0;
        return -1;
    }
    if (const I1_ResultType status = _set("MeasurementMode", kModeNames[mode]))
        return status;
    // Must come before setDirection(1) below, which reaches the device only if hasDirection()
    // finds 5 here.
    mCalibrated = mode;
    const std::string patches = std::to_string(colorCount);
    if (mode == 3 || mode == 5) {
        if (const I1_ResultType status = I1_Calibrate(mDevHndl))
            return status;
        _set("Colorimetric.WhiteBase", "Absolute");
        _set("ResultIndexKey", mode == 3 ? "M0" : "M2");
        // Mode 5 recognises patches by position even without the ruler flag; mode 3 does so only
        // with it.
        _set("RecognitionKey", mode == 5 || zebraRulerSensor ? "RecognitionPosition"
                                                             : "RecognitionBasic");
        _set("PatchesPerLine", patches);
        if (mode == 5)
            setDirection(1);
        return 0;
    }
    if (whiteRef == 2) {
        float spectrum[I1_SPECTRUM_SIZE] = {};
        if (const I1_ResultType status = I1_TriggerMeasurement(mDevHndl))
            return status;
        if (const I1_ResultType status = I1_GetSpectrum(mDevHndl, spectrum, 0))
            return status;
        _set("Colorimetric.WhiteBase", "Paper");
        _set("RecognitionKey", "RecognitionDisabled");
        I1_SetSubstrate(mDevHndl, spectrum);
        return 0;
    }
    if (whiteRef == 1) {
        const I1_ResultType status = I1_Calibrate(mDevHndl);
        if (status == 0) {
            _set("Colorimetric.WhiteBase", "Absolute");
            _set("RecognitionKey", "RecognitionDisabled");
        }
        return status;
    }
    return -1;
}

// Codes below 6 give Lab and 6 gives XYZ. Above 6 nothing is set and *reported keeps the caller's
// value, which _convert() then goes by.
I1_ResultType i1::_setColorSpace(int code, int16_t* reported)
{
    if (code < 6) {
        *reported = 3;
        return _set("ColorSpaceDescription.Type", "CIELab");
    }
    if (code == 6) {
        *reported = 6;
        return _set("ColorSpaceDescription.Type", "CIEXYZ");
    }
    return 0;
}

I1_ResultType i1::_setIlluminantAndObserver(int luminance, int observer)
{
    if (const I1_ResultType status = _set("Colorimetric.Illumination", illuminantName(luminance)))
        return status;
    // observer is a code, not an angle: 1 means ten degrees and everything else two, so passing 10
    // selects "TwoDegree".
    return _set("Colorimetric.Observer", observer == 1 ? "TenDegree" : "TwoDegree");
}

// Scales to the 0 to 1 range. Lab 50, 0, 0 becomes 0.5, 0.502, 0.502, and in other spaces 255
// becomes 1. Only three of the four floats per colour are written.
void i1::_convert(const float* values, int16_t space, float* out)
{
    if (space == 3) {
        out[0] = values[0] / 100;
        out[1] = (values[1] + 128) / 255;
        out[2] = (values[2] + 128) / 255;
    }
    else {
        for (int k = 0; k < 3; ++k)
            out[k] = values[k] / 255;
    }
}

int i1::measure(int mode, int luminance, int observer, int colorSpace, float* outColor,
                int16_t* outColorSpace, float* spectrumValue)
{
    // Each step runs only while status is 0, so the first failure skips the rest and is what the
    // caller gets. spectrumValue is filled only on success, but outColor may already be written
    // when reading the spectrum fails.
    I1_ResultType status = 0;
    if (mode == 1) {
        status = _set("MeasurementMode", "EmissionSpot");
        if (status == 0)
            status = _set("ResultIndexKey", "M0");
        if (status == 0)
            status = _set("ColorSpaceDescription.Type", "RGB");
        *outColorSpace = 0;
    }
    else if (mode == 2 || mode == 4) {
        status = _set("MeasurementMode", mode == 2 ? "ReflectanceSpot" : "DualReflectanceSpot");
        if (status == 0 && mode == 4)
            status = _set("ResultIndexKey", "M2");
        if (status == 0)
            status = _setColorSpace(colorSpace, outColorSpace);
    }
    else {
        _set("IndicatorLedKey", "IndicatorLedFailed");
        return -1;
    }
    if (status == 0)
        status = _setIlluminantAndObserver(luminance, observer);
    if (status == 0)
        status = I1_TriggerMeasurement(mDevHndl);
    float values[3] = {0, 0, 0};
    if (status == 0)
        status = I1_GetTriStimulus(mDevHndl, values, 0);
    if (status == 0)
        _convert(values, *outColorSpace, outColor);
    float bands[I1_SPECTRUM_SIZE] = {};
    if (status == 0)
        status = I1_GetSpectrum(mDevHndl, bands, 0);
    // A reflectance spot of nothing but zeros is no measurement.
    if (status == 0 && (mode == 2 || mode == 4) && _holdsNoValue(values, bands))
        status = kNoValue;
    if (status != 0) {
        _set("IndicatorLedKey", "IndicatorLedFailed");
        return status;
    }
    for (int j = 0; j < I1_SPECTRUM_SIZE; ++j) {
        spectrumValue[j] = bands[j];
        Logger::shared().log(stringWithFormat("Spectrum %i %f", j, bands[j]));
    }
    _set("IndicatorLedKey", "IndicatorLedSucceeded");
    return 0;
}

// With a direction, a strip takes two calls: the first returns kSecondPass and the sample count
// without any colours, and the second reads the patches. Otherwise one call does it all.
int i1::scan(int mode, int luminance, int observer, int colorSpace, int colorCount,
             float* outColors, int* outColorCount, int16_t* outColorSpace, float* spectrumValue,
             int capacity)
{
    *outColorCount = 0;
    // Options are sent on the first pass only; the second runs with what the first one set.
    if (mDirection == 1) {
        I1_ResultType status = -1;
        if (mode == 3) {
            status = _set("MeasurementMode", "ReflectanceScan");
            if (status == 0)
                status = _set("ResultIndexKey", "M0");
            if (status == 0)
                status = _setColorSpace(colorSpace, outColorSpace);
        }
        else if (mode == 5) {
            status = _set("MeasurementMode", "DualReflectanceScan");
            if (status == 0)
                status = _set("ResultIndexKey", "M2");
            if (status == 0)
                status = _set("RecognitionKey", "RecognitionPosition");
            if (status == 0)
                status = _set("PatchesPerLine", std::to_string(colorCount));
            if (status == 0)
                status = _set("OnMeasurementSuccessNoLedIndication", "1");
            if (status == 0)
                status = _setColorSpace(colorSpace, outColorSpace);
        }
        if (status == 0)
            _setIlluminantAndObserver(luminance, observer);
    }
    AlertPresenter::shared().beep();
    const I1_ResultType status = I1_TriggerMeasurement(mDevHndl);
    const int samples = I1_GetNumberOfAvailableSamples(mDevHndl);
    Logger::shared().log(stringWithFormat("Number of patches %d", samples));
    if (hasDirection()) {
        if (mDirection == 1) {
            setDirection(2);
            *outColorCount = samples;
            return kSecondPass;
        }
        // Turned back before the status check, so after a failed second pass the strip starts
        // again from its first.
        setDirection(1);
    }
    if (status != 0) {
        Logger::shared().log(stringWithFormat("Error %ld", long(status)));
        return status;
    }
    if (samples <= 0 || colorCount <= 0)
        return 0;
    if (colorCount > capacity || samples > capacity)
        Logger::shared().log(stringWithFormat("Scan cut to %d patches", capacity));
    // A patch whose spectrum could not be read, or that holds nothing but zeros, fails the
    // scan: its result is the first such failure.
    I1_ResultType failed = 0;
    // A failing patch does not stop the loop. Slots follow the patch index, so patch 2 starts at
    // float 8 of outColors and float 162 of spectrumValue, while *outColorCount counts the colours
    // read.
    for (int i = 0; i < colorCount && i < samples && i < capacity; ++i) {
        float values[3] = {0, 0, 0};
        const bool colour = I1_GetTriStimulus(mDevHndl, values, i) == 0;
        if (colour) {
            _convert(values, *outColorSpace, outColors + size_t(i) * 4);
            ++*outColorCount;
        }
        float bands[I1_SPECTRUM_SIZE] = {};
        const I1_ResultType status = I1_GetSpectrum(mDevHndl, bands, i);
        if (status == 0)
            std::copy(bands, bands + I1_SPECTRUM_SIZE, spectrumValue + size_t(i) * 81);
        if (failed == 0 && status != 0)
            failed = status;
        else if (failed == 0 && colour && _holdsNoValue(values, bands))
            failed = kNoValue;
    }
    return failed;
}

bool i1::_holdsNoValue(const float* values, const float* bands)
{
    // Colour and spectrum must both be zero, so a patch with a single non-zero band still counts
    // as a measurement.
    return std::all_of(values, values + 3, [](float v) { return v == 0; })
           && std::all_of(bands, bands + I1_SPECTRUM_SIZE, [](float v) { return v == 0; });
}
