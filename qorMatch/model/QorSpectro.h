// QorSpectro.h (qormatch_model)
// The instrument base class: the measuring settings every instrument shares, kept in the user
// defaults, and the connect sequence. Drivers post their readings as "spectroMeasureFinished"
// on the main thread. Operations only some drivers have answer zero or nothing here.

#pragma once

#include "Observable.h"

#include <cstddef>
#include <string>
#include <vector>

class QorSpectro : public Observable
{
public:
    static constexpr int kMaxPatches = 256;
    static constexpr int kMaxAverage = 3;
    static constexpr size_t kColorFloats = 4;
    static constexpr size_t kSpectrumFloats = 81;

    QorSpectro() = default;
    ~QorSpectro() override = default;
    QorSpectro(const QorSpectro&) = delete;
    QorSpectro& operator=(const QorSpectro&) = delete;

    virtual bool setup();
    virtual std::string spectroName() const { return mName; }
    virtual void setIlluminant(const std::string& illuminant);
    virtual void setObserver(int observer);
    virtual void setMode(const std::string& mode);
    virtual std::string getIlluminant() const { return mIlluminant; }
    int getObserver() const { return mObserver; }
    const std::string& getMode() const { return mMode; }
    void setWhiteRef(int value) { mWhiteRef = value; }
    int getWhiteRef() const { return mWhiteRef; }
    virtual bool isCalibrated() { return mCalibrated; }
    int getScanCount() const { return mScanCount; }
    // Kept within 1 to 256 patches.
    virtual void setScanCount(int count);
    virtual void setAverage(int value) { mAverage = value; }
    int getAverage() const { return mAverage; }
    virtual void setMaxAverage(int value) { mMaxAverage = value; }
    int getMaxAverage() const { return mMaxAverage; }
    virtual std::string getStrError() { return mStringErr; }
    void setConnected(bool value) { mConnected = value; }
    virtual bool isConnected() { return mConnected; }
    virtual void disconnect() { mConnected = false; }
    virtual bool willConnect() { return true; }
    bool connect();
    virtual bool didConnect() { return setup(); }
    // Kept within 1 to 3 readings.
    void setMaxAverageMeasurement(int value);
    int getMaxAverageMeasurement() const { return mMaxAverageMeasurement; }
    void setNumberOfMeasurement(int value) { mNumberOfMeasurement = value; }
    int getNumberOfMeasurement() const { return mNumberOfMeasurement; }
    virtual std::vector<std::string> getModeList() { return {""}; }
    virtual std::vector<std::string> getObserverList() { return {""}; }
    virtual std::vector<std::string> getIlluminantList() { return {""}; }
    virtual int getMaxScanCount() { return 0; }
    virtual void setIlluminantList(const std::vector<std::string>&) {}
    virtual void setColorSpaceMask(int) {}
    virtual int getColorSpaceMask() { return 0; }
    virtual int calibrate();

    const std::string& name() const { return mName; }
    void setName(const std::string& name) { mName = name; }
    const std::string& illuminant() const { return mIlluminant; }
    const std::string& stringErr() const { return mStringErr; }
    void setStringErr(const std::string& text) { mStringErr = text; }

    // ---- Operations of some drivers; harmless on the others ----
    virtual int measure() { return 0; }
    virtual int calibrateCheckingWhite(bool) { return 0; }
    virtual bool hasZebraRulerSensor() { return false; }
    virtual bool isZebraRulerSelected() { return false; }
    virtual void setZebraRulerSelected(bool) {}
    virtual std::string calibrationMessage() { return {}; }
    virtual int patchSize() const { return 0; }
    virtual void setPatchSize(int) {}
    virtual int stripSize() const { return 0; }
    virtual void setStripSize(int) {}
    virtual bool UVFilterSelected() { return false; }
    virtual void prepareForMeasure() {}
    virtual void closeConnection() {}

    // "spectroMeasureFinished" on the default centre with self as sender; the buffers are
    // cut at 256 patches (logged).
    void postMeasureFinished(const float* colors, size_t colorPatches, const float* spectra,
                             size_t spectrumPatches);

protected:
    // Writes a setting and synchronises the defaults.
    static void persist(const std::string& key, const std::string& value);
    static void persist(const std::string& key, int64_t value);

    std::string mIlluminant;
    std::string mMode;
    int mObserver = 0;
    int mWhiteRef = 0;
    int mScanCount = 0;
    int mAverage = 0;
    int mMaxAverage = 0;
    bool mConnected = false;
    bool mCalibrated = false;
    std::string mStringErr;
    int mNumberOfMeasurement = 0;
    int mMaxAverageMeasurement = 0;
    std::string mName;
};

// The names of the measuring modes.
bool isScanMode(const std::string& mode);
bool isUVMode(const std::string& mode);
