// Spectropad.h (qormatch_model)
// The Spectropad driver: keeps the instrument armed on a serial queue of its own. Each re-arm
// starts a measuring loop that waits for the instrument, reads one spot (its printed reply) or
// one strip (the library's target record), hands the reading to the main thread as
// "spectroMeasureFinished" and waits again, until it is cancelled.

#pragma once

#include "QorSpectro.h"

#include <atomic>
#include <memory>
#include <string>

struct SpectroPatchResult;

class SerialQueue;

class Spectropad : public QorSpectro
{
public:
    // The settings a measuring loop works with, copied on the main thread when it is queued.
    struct MeasureSettings
    {
        std::string illuminant;
        int observer = 0;
        std::string mode;
        bool uvFilter = false;
        int scanCount = 1;
        int patchSize = 0;
        int stripSize = 0;
    };

    static constexpr size_t kMaxReply = 2048;

    Spectropad();
    ~Spectropad() override;

    std::string spectroName() const override { return "Spectropad"; }
    bool isConnected() override { return mConnected; }
    void disconnect() override;
    bool willConnect() override;
    bool setup() override;
    bool isCalibrated() override;
    std::vector<std::string> getIlluminantList() override;
    std::vector<std::string> getObserverList() override { return {"2", "10"}; }
    std::vector<std::string> getModeList() override;
    static int getIlluminantCMMvalue(const std::string& illuminant);
    // The instrument's own codes: V17 for the illuminant, V18 for the observer.
    static int illuminantCode(const std::string& illuminant);
    static int observerFlag(int observer);
    void setMode(const std::string& mode) override;
    void setScanCount(int count) override;
    void prepareForMeasure() override;
    // Runs one measuring loop here, with the current settings, until it ends.
    int measure() override;
    int calibrate() override;
    void setPatchSize(int mm) override;
    int getPatchSize() const { return mPatchSize; }
    int patchSize() const override { return mPatchSize; }
    void setStripSize(int mm) override;
    int getStripSize() const { return mStripSize; }
    int stripSize() const override { return mStripSize; }
    int configureSpectroPad(int line, const MeasureSettings& settings);
    int GetLineData(const MeasureSettings& settings, const std::atomic<bool>& cancelled);
    int GetSpotData(const MeasureSettings& settings, const std::atomic<bool>& cancelled);
    bool UVFilterSelected() override;
    void closeConnection() override;
    SerialQueue* syncQueue() const { return mSyncQueue.get(); }
    MeasureSettings currentSettings() const;

    // The private folder the library works in, created with mode 0700, with its trailing "/";
    // empty when it cannot be made.
    static std::string workingFolder();
    // The chart definition file of strip readings; tests set another ("" puts back the
    // application's resource).
    static std::string chartPath();
    static void setChartPath(const std::string& path);

private:
    void _post(const float* colors, const float* spectra, size_t patches, int scanCount);
    void _endLoop();
    int _calibrateInstrument();
    // 0 with the reply up to its "\r"; -1 when cancelled or too long; 1 when the library reports
    // a failed read, its error code in failure.
    int _readReply(std::string& reply, const std::atomic<bool>& cancelled, int& failure);
    int _parseSpot(const std::string& reply, float* color, float* spectrum);
    // True when every value of a spot reply is 0: no measurement.
    static bool _isEmptyReading(const std::string& reply);
    // A spot or strip (what) that is no reading: logged, and shown on the main thread.
    void _spotNotRead(const std::string& what, const std::string& reason);
    // The reason told for a call the library reports as failed with code.
    static std::string _failureReason(int code);
    // A strip (what: "the strip" or one of its patches) that holds no value.
    void _stripNotRead(const std::string& what);
    // False when the library left every value of the patch at 0.
    static bool _patchHoldsValues(const SpectroPatchResult& result);

    int mPatchSize = 0;
    int mStripSize = 0;
    int mCloseObserver = 0;
    std::shared_ptr<char> mAlive = std::make_shared<char>(0);
    std::unique_ptr<SerialQueue> mSyncQueue;
};
