// i1Spectro.h (qormatch_model)
// The i1 Pro driver: opens the first attached device, passes the settings to it as named
// options, calibrates (with an optional repeatability check on the white tile) and reads a
// spot or a strip when the device's button is pressed. Device events arrive on the layer's
// thread and are handed to the main thread.

#pragma once

#include "QorSpectro.h"

#include "i1Sdk.h"

#include <map>
#include <memory>
#include <string>

class i1Spectro : public QorSpectro
{
public:
    static constexpr const char* kEventKey = "I1SpectroEventKey";
    static constexpr const char* kHandleKey = "I1SpectroHandleKey";

    i1Spectro();
    ~i1Spectro() override;

    void handleEvent(int32_t code, I1_DeviceHandle handle);
    std::string spectroName() const override { return "i1 Pro"; }
    bool isConnected() override;
    void disconnect() override;
    bool willConnect() override;
    bool setup() override;
    void setZebraRulerSelected(bool flag) override;
    bool isZebraRulerSelected() override { return mZebraRulerSelected; }
    bool hasZebraRulerSensor() override;
    long timeUntilCalibrationExpires();
    std::string calibrationMessage() override;
    bool isCalibrated() override;
    std::vector<std::string> getIlluminantList() override;
    std::vector<std::string> getObserverList() override { return {"2", "10"}; }
    std::vector<std::string> getModeList() override;
    void setIlluminant(const std::string& name) override;
    void setObserver(int observer) override;
    void setMode(const std::string& name) override;
    void setScanCount(int count) override;
    void warningLampRestore();
    std::string getOption(const std::string& key);
    std::string deviceInformation();
    int calibrate() override { return calibrateCheckingWhite(false); }
    int calibrateCheckingWhite(bool checkWhite) override;
    // The largest 1994 graphic-arts difference of reading count against readings 0 to
    // count - 1; readings without a value (failed) are left out.
    static double deltaOfMultipleMeasurements(const double (*readings)[3], const bool* valid,
                                              int count);
    int measure() override;
    std::string getStrError() override;
    void setDirection(int direction);
    bool hasDirection() const;
    int direction();

private:
    static void _eventCallback(I1_DeviceHandle handle, I1_DeviceEvent event, void* context);
    I1_ResultType _set(const char* key, const std::string& value);
    std::string _read(const char* key, uint32_t capacity);
    void _optionFailed();
    int _readingFailed(I1_ResultType status);
    int _readPatches(I1_ResultType status);
    // A patch the device could not read: logged and shown, nothing posted; gives status.
    int _patchNotRead(int patch, const std::string& reason, int status);

    I1_DeviceHandle mDevHndl = nullptr;
    bool mHasZebraRuler = false;
    bool mZebraRulerSelected = false;
    int mDirection = 1;
    // Expires with the driver: work already handed to the main thread checks it.
    std::shared_ptr<char> mAlive = std::make_shared<char>(0);
};
