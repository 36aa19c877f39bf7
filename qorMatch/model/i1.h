// i1.h (qormatch_model)
// The earlier i1 Pro interface used by the application's direct commands: every call names
// mode, illuminant, observer and colour space by number, returns the device's status and fills
// the caller's buffers instead of posting the reading.

#pragma once

#include "i1Sdk.h"

#include <memory>
#include <string>

class i1
{
public:
    static constexpr const char* kButtonPressed = "I1DeviceButtonPressedNotification";
    static constexpr const char* kAttached = "I1DeviceAttachedNotification";
    static constexpr const char* kDisconnect = "I1DeviceDisconnectNotification";
    static constexpr const char* kOptionChanged = "I1OptionChangedNotification";
    static constexpr int kSecondPass = 666;
    // A reflectance patch the device gave back with every value 0: no measurement.
    static constexpr int kNoValue = -2;

    i1();
    ~i1();
    i1(const i1&) = delete;
    i1& operator=(const i1&) = delete;

    void handleEvent(int32_t code, I1_DeviceHandle handle);
    void deviceDisconnect(I1_DeviceHandle handle, int32_t code);
    long getStatus() const { return mStatus; }
    std::string getStrError();
    bool isDeviceConnected();
    void setupNewDevice();
    bool keyPressed();
    bool hasDirection() const { return mCalibrated == 5; }
    bool hasZebraRulerSensor();
    int direction() const { return mDirection; }
    void setDirection(int direction);
    bool isCalibrated();
    bool isCalibrated(int mode) const;
    int calibrate(int mode, int whiteRef, int colorCount, bool zebraRulerSensor);
    // One patch: outColor 4 floats, spectrum 81 floats.
    int measure(int mode, int luminance, int observer, int colorSpace, float* outColor,
                int16_t* outColorSpace, float* spectrumValue);
    // colorCount patches (at most capacity): outColors 4 floats and spectra 81 floats each.
    // The first failure of a patch's spectrum is the result, and kNoValue for a patch of zeros.
    int scan(int mode, int luminance, int observer, int colorSpace, int colorCount,
             float* outColors, int* outColorCount, int16_t* outColorSpace, float* spectrumValue,
             int capacity);

private:
    // True when a patch's colour values and spectrum are all 0.
    static bool _holdsNoValue(const float* values, const float* bands);
    static void _eventCallback(I1_DeviceHandle handle, I1_DeviceEvent event, void* context);
    I1_ResultType _set(const char* key, const std::string& value);
    std::string _read(const char* key, uint32_t capacity);
    I1_ResultType _setColorSpace(int code, int16_t* reported);
    I1_ResultType _setIlluminantAndObserver(int luminance, int observer);
    static void _convert(const float* values, int16_t space, float* out);

    long mStatus = 0;
    long mCalibrated = 0;
    int mDirection = 1;
    I1_DeviceHandle mDevHndl = nullptr;
    std::shared_ptr<char> mAlive = std::make_shared<char>(0);
};
