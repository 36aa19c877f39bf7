// FakeSpectro.h (qormatch_model)
// An instrument without hardware for trying the settings: connects at once, reports itself
// calibrated and logs what it is asked to do; it produces no readings.

#pragma once

#include "QorSpectro.h"

class FakeSpectro : public QorSpectro
{
public:
    std::string spectroName() const override { return "Fake"; }
    bool isConnected() override { return mConnected; }
    void disconnect() override;
    bool willConnect() override { return true; }
    bool setup() override;
    bool hasZebraRulerSensor() override { return true; }
    bool isCalibrated() override { return true; }
    std::vector<std::string> getIlluminantList() override;
    std::vector<std::string> getObserverList() override { return {"2", "10"}; }
    std::vector<std::string> getModeList() override;
    void setIlluminant(const std::string& illuminant) override;
    void setObserver(int observer) override;
    void setMode(const std::string& mode) override;
    void setScanCount(int count) override;
    void setMaxAverage(int value) override;
    void setAverage(int value) override;
    int calibrate() override;
    int measure() override;
    int patchSize() const override { return mPatchSize; }
    void setPatchSize(int value) override { mPatchSize = value; }

private:
    int mPatchSize = 0;
    bool mHasZebraRuler = false;
};

// The option view's action of the simulated instrument: calibrates the selected driver.
class FakeSpectroViewController
{
public:
    void calibrate(QorSpectro* selected);
};
