// eXactSpectro.h (qormatch_model)
// The eXact family's driver: loads the eXact library at run time (Spectro), selects the USB
// connection, and once connected polls the instrument every 0.2 seconds on the main thread for
// finished spot readings and strip scans, posted as "spectroMeasureFinished".

#pragma once

#include "QorSpectro.h"
#include "Timer.h"

#include <memory>

class eXactSpectro : public QorSpectro
{
public:
    static constexpr double kPollInterval = 0.2;

    eXactSpectro();
    ~eXactSpectro() override;

    std::string spectroName() const override { return "eXact"; }
    bool isConnected() override { return mConnected; }
    void disconnect() override;
    bool willConnect() override;
    bool setup() override;
    bool isCalibrated() override;
    std::vector<std::string> getIlluminantList() override;
    std::vector<std::string> getObserverList() override { return {"2", "10"}; }
    std::vector<std::string> getModeList() override;
    static int getIlluminantCMMvalue(const std::string& illuminant);
    void setMode(const std::string& mode) override;
    void setScanCount(int count) override;
    int calibrate() override;
    void setPatchSize(int mm) override;
    int getPatchSize() const { return mPatchSize; }
    int patchSize() const override { return mPatchSize; }
    void setStripSize(int mm) override;
    int getStripSize() const { return mStripSize; }
    int stripSize() const override { return mStripSize; }
    std::string UpdateStatus();
    void timerMethod();
    void GetSpotData();
    void GetScanData();
    bool UVFilterSelected() override;
    std::string getStrError() override;

private:
    int _spectralSet();
    bool _patchSizeRefused();
    void _post(const float* colors, const float* spectra, size_t patches, bool withScanCount);
    // A spot whose spectrum could not be read: logged and shown, nothing posted.
    void _spotNotRead(const std::string& reason);
    // A strip with a patch that could not be read: logged and shown, nothing posted.
    void _stripNotRead(int patch, const std::string& reason);

    int mPatchSize = 0;
    int mStripSize = 0;
    std::unique_ptr<Timer> mTimer;
};
