// QorSpectro.cpp (qormatch_model)

#include "QorSpectro.h"

#include "CommonFunctions.h"
#include "Defaults.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include <algorithm>

// Keeps an instrument's measuring settings in step with the user defaults and sends out its
// readings. connect() runs willConnect and then didConnect, which by default calls setup();
// setup() reads the stored settings and passes them through the setters, which write them back,
// limited where a range applies. Finished readings leave through postMeasureFinished as a
// notification. The mode tests look for a case-sensitive part of the name, so one mode can be both
// scan and UV.
bool isScanMode(const std::string& mode)
{
    return mode.find("Scan") != std::string::npos;
}

bool isUVMode(const std::string& mode)
{
    return mode.find("UV") != std::string::npos;
}

void QorSpectro::persist(const std::string& key, const std::string& value)
{
    Defaults::standard().setObject(key, value);
    Defaults::standard().synchronize();
}

void QorSpectro::persist(const std::string& key, int64_t value)
{
    Defaults::standard().setObject(key, value);
    Defaults::standard().synchronize();
}

bool QorSpectro::setup()
{
    CommonFunctions& common = CommonFunctions::sharedManager();
    setIlluminant(common.defaultValueForKey("illuminant"));
    setObserver(TextFormat::leadingInteger(common.defaultValueForKey("observer")));
    setMode(common.defaultValueForKey("mode"));
    setScanCount(TextFormat::leadingInteger(common.defaultValueForKey("scanCount")));
    setAverage(1);
    setMaxAverage(3);
    setWhiteRef(1);
    setMaxAverageMeasurement(
        TextFormat::leadingInteger(common.defaultValueForKey("maxAverageMeasurement")));
    setNumberOfMeasurement(0);
    return true;
}

void QorSpectro::setIlluminant(const std::string& illuminant)
{
    mIlluminant = illuminant;
    persist("illuminant", illuminant);
}

void QorSpectro::setObserver(int observer)
{
    mObserver = observer;
    persist("observer", int64_t(observer));
}

void QorSpectro::setMode(const std::string& mode)
{
    mMode = mode;
    persist("mode", mode);
}

void QorSpectro::setScanCount(int count)
{
    // A count of 0 becomes 1 and 300 becomes 256; the limited value, not the one passed in, is
    // what gets stored.
    mScanCount = std::clamp(count, 1, kMaxPatches);
    persist("scanCount", int64_t(mScanCount));
}

bool QorSpectro::connect()
{
    // Cleared first, so a refusal by willConnect leaves the instrument marked as not connected.
    mConnected = false;
    if (!willConnect())
        return false;
    mConnected = didConnect();
    return mConnected;
}

void QorSpectro::setMaxAverageMeasurement(int value)
{
    mMaxAverageMeasurement = std::clamp(value, 1, kMaxAverage);
    persist("maxAverageMeasurement", int64_t(mMaxAverageMeasurement));
}

int QorSpectro::calibrate()
{
    mNumberOfMeasurement = 0;
    return 0;
}

void QorSpectro::postMeasureFinished(const float* colors, size_t colorPatches,
                                     const float* spectra, size_t spectrumPatches)
{
    const size_t limit = size_t(kMaxPatches);
    if (colorPatches > limit || spectrumPatches > limit)
        Logger::shared().log(stringWithFormat("Reading cut to %zu patches", limit));
    // Each count is cut on its own: 300 colour patches become 256, sent as 256 × 4 × 4 = 4096
    // bytes with 4-byte floats. A receiver can work the patch count back from the length.
    colorPatches = std::min(colorPatches, limit);
    spectrumPatches = std::min(spectrumPatches, limit);
    Notification notification{"spectroMeasureFinished", this, {}};
    notification.userInfo["outColors"].assign(reinterpret_cast<const char*>(colors),
                                              colorPatches * kColorFloats * sizeof(float));
    notification.userInfo["outSpectrum"].assign(reinterpret_cast<const char*>(spectra),
                                                spectrumPatches * kSpectrumFloats * sizeof(float));
    NotificationCenter::defaultCenter().post(notification);
}
