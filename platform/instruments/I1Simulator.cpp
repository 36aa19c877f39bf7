// I1Simulator.cpp (instruments)

#include "I1Simulator.h"

#include "i1Sdk.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cstring>

struct I1_Device_
{
    int unused;
};

namespace {

I1_Device_ _gDevice;
I1_DeviceHandle _gDeviceList[1] = {&_gDevice};

const std::map<std::string, std::string>& defaultOptions()
{
    static const std::map<std::string, std::string> options = {
        {"AvailableMeasurementModes",
         "EmissionSpot;ReflectanceSpot;ReflectanceScan;DualReflectanceSpot;DualReflectanceScan"},
        {"HasZebraRulerSensor", "0"},
        {"TimeUntilCalibrationExpire", "0"},
        {"ScanDirectionKey", "1"},
        {"MeasurementMode", "ReflectanceSpot"},
        {"PatchesPerLine", "1"},
        {"LastError", "0"},
        {"LastErrorText", "No error"},
        {"LastErrorNumber", "0"},
        {"HWRevision", "D"},
        {"MaxRulerLength", "260"},
        {"HasWavelengthLed", "1"},
        {"SerialNumber", "000000"},
    };
    return options;
}

int32_t copyText(const std::string& text, char* buffer, uint32_t* size)
{
    if (!buffer || !size || *size == 0)
        return 1;
    const size_t n = std::min<size_t>(text.size(), *size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    *size = uint32_t(n);
    return 0;
}

} // namespace

I1Simulator& I1Simulator::shared()
{
    static I1Simulator simulator;
    return simulator;
}

I1Simulator::I1Simulator()
{
    mOptions = defaultOptions();
    mDefaultSample.values[0] = 50;
    mThread = std::thread([this] { _run(); });
}

I1Simulator::~I1Simulator()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
}

void I1Simulator::reset()
{
    waitForEvents();
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
    mAttached = mOpen = mButton = false;
    mOptions = defaultOptions();
    mGlobalOptions.clear();
    mQueuedStatus.clear();
    mStatus.clear();
    mReadings.clear();
    mSamples.clear();
    mCalibrationSeconds = 3600;
    mCalls.clear();
    mScenarioEvents.clear();
}

void I1Simulator::attach(bool withEvent)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAttached = true;
    }
    if (withEvent)
        _fire(17, 0);
}

void I1Simulator::detach(bool withEvent)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAttached = false;
        mOpen = false;
    }
    if (withEvent)
        _fire(12, 0);
}

void I1Simulator::pressButton(double delaySeconds)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mButton = true;
    }
    _fire(1, delaySeconds);
}

void I1Simulator::fireEvent(int32_t code, double delaySeconds)
{
    _fire(code, delaySeconds);
}

void I1Simulator::_fire(int32_t code, double delaySeconds)
{
    const auto due = std::chrono::steady_clock::now()
                     + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, delaySeconds)));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto at = std::upper_bound(mEvents.begin(), mEvents.end(), due,
                                   [](auto t, const Event& e) { return t < e.due; });
        mEvents.insert(at, Event{code, due});
    }
    mWake.notify_all();
}

void I1Simulator::waitForEvents()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mEvents.empty() && !mDispatching; });
}

void I1Simulator::_run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
        if (mEvents.empty()) {
            mIdle.notify_all();
            mWake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < mEvents.front().due) {
            mWake.wait_until(lock, mEvents.front().due);
            continue;
        }
        const Event event = mEvents.front();
        mEvents.pop_front();
        mDispatching = true;
        const auto handlers = mHandlers;
        lock.unlock();
        {
            std::lock_guard<std::mutex> dispatch(mDispatch);
            std::unique_lock<std::mutex> relock(mMutex);
            // A handler removed meanwhile is not called.
            for (const auto& entry : handlers) {
                auto found = mHandlers.find(entry.first);
                if (found == mHandlers.end() || found->second != entry.second)
                    continue;
                relock.unlock();
                entry.second(&_gDevice, event.code, entry.first);
                relock.lock();
            }
        }
        lock.lock();
        mDispatching = false;
        if (mEvents.empty())
            mIdle.notify_all();
    }
}

void I1Simulator::queueReading(std::vector<I1Sample> samples)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReadings.push_back(std::move(samples));
}

void I1Simulator::queueStatus(const std::string& call, int32_t status)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mQueuedStatus[call].push_back(status);
}

void I1Simulator::setStatus(const std::string& call, int32_t status)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mStatus[call] = status;
}

void I1Simulator::setOption(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mOptions[key] = value;
}

std::string I1Simulator::option(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mOptions.find(key);
    return found == mOptions.end() ? std::string() : found->second;
}

void I1Simulator::setGlobalOption(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mGlobalOptions[key] = value;
}

void I1Simulator::setCalibrationSeconds(int64_t seconds)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalibrationSeconds = seconds;
}

std::vector<std::string> I1Simulator::calls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

void I1Simulator::clearCalls()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
}

bool I1Simulator::isOpen() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
}

// ---- Scenario ----

namespace {

I1Sample sampleFromJson(const Poco::JSON::Object::Ptr& object)
{
    I1Sample sample;
    sample.values[0] = float(object->optValue<double>("L", 50.0));
    sample.values[1] = float(object->optValue<double>("a", 0.0));
    sample.values[2] = float(object->optValue<double>("b", 0.0));
    if (Poco::JSON::Array::Ptr bands = object->getArray("spectrum"))
        for (size_t i = 0; i < bands->size() && i < I1_SPECTRUM_SIZE; ++i)
            sample.spectrum.push_back(float(bands->get(i).convert<double>()));
    return sample;
}

} // namespace

bool I1Simulator::loadScenario(const std::string& json, std::string& error)
{
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr root = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
        if (!root)
            throw Poco::DataFormatException("the scenario is not an object");
        std::vector<std::pair<double, int32_t>> events;
        std::deque<std::vector<I1Sample>> readings;
        std::vector<std::pair<std::string, int32_t>> statuses;
        std::map<std::string, std::string> options;
        if (Poco::JSON::Object::Ptr opts = root->getObject("options"))
            for (const auto& entry : *opts)
                options[entry.first] = entry.second.convert<std::string>();
        if (Poco::JSON::Array::Ptr list = root->getArray("readings"))
            for (size_t i = 0; i < list->size(); ++i) {
                Poco::JSON::Array::Ptr patches = list->getArray(unsigned(i));
                if (!patches)
                    throw Poco::DataFormatException("a reading is not a list of samples");
                std::vector<I1Sample> samples;
                for (size_t j = 0; j < patches->size(); ++j) {
                    Poco::JSON::Object::Ptr sample = patches->getObject(unsigned(j));
                    if (!sample)
                        throw Poco::DataFormatException("a sample is not an object");
                    samples.push_back(sampleFromJson(sample));
                }
                readings.push_back(std::move(samples));
            }
        if (Poco::JSON::Array::Ptr list = root->getArray("statuses"))
            for (size_t i = 0; i < list->size(); ++i) {
                Poco::JSON::Object::Ptr entry = list->getObject(unsigned(i));
                if (!entry)
                    throw Poco::DataFormatException("a status is not an object");
                statuses.emplace_back(entry->getValue<std::string>("call"),
                                      entry->getValue<int32_t>("status"));
            }
        if (Poco::JSON::Array::Ptr list = root->getArray("events"))
            for (size_t i = 0; i < list->size(); ++i) {
                Poco::JSON::Object::Ptr entry = list->getObject(unsigned(i));
                if (!entry)
                    throw Poco::DataFormatException("an event is not an object");
                events.emplace_back(entry->optValue<double>("delay", 0.0),
                                    entry->getValue<int32_t>("code"));
            }
        const bool attached = root->optValue<bool>("attached", true);
        const int64_t seconds = root->optValue<int64_t>("calibrationSeconds", 3600);

        std::lock_guard<std::mutex> lock(mMutex);
        mAttached = attached;
        for (const auto& entry : options)
            mOptions[entry.first] = entry.second;
        for (auto& reading : readings)
            mReadings.push_back(std::move(reading));
        for (const auto& entry : statuses)
            mQueuedStatus[entry.first].push_back(entry.second);
        mCalibrationSeconds = seconds;
        mScenarioEvents = std::move(events);
        return true;
    }
    catch (const Poco::Exception& e) {
        error = e.displayText();
    }
    catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

void I1Simulator::runScenario()
{
    std::vector<std::pair<double, int32_t>> events;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        events.swap(mScenarioEvents);
    }
    for (const auto& event : events) {
        if (event.second == 1) {
            std::lock_guard<std::mutex> lock(mMutex);
            mButton = true;
        }
        _fire(event.second, event.first);
    }
}

// ---- The I1_ calls ----

void I1Simulator::_log(const std::string& line)
{
    mCalls.push_back(line);
}

int32_t I1Simulator::_scripted(const std::string& call)
{
    auto queued = mQueuedStatus.find(call);
    if (queued != mQueuedStatus.end() && !queued->second.empty()) {
        const int32_t status = queued->second.front();
        queued->second.pop_front();
        return status;
    }
    auto fixed = mStatus.find(call);
    return fixed == mStatus.end() ? 0 : fixed->second;
}

bool I1Simulator::_isOurs(I1_Device_* device) const
{
    return device == &_gDevice && mAttached;
}

int32_t I1Simulator::registerHandler(void (*handler)(I1_Device_*, int32_t, void*), void* context)
{
    // Waits for a running dispatch, so that a removed handler is not running afterwards.
    std::lock_guard<std::mutex> dispatch(mDispatch);
    std::lock_guard<std::mutex> lock(mMutex);
    if (handler)
        mHandlers[context] = handler;
    else
        mHandlers.erase(context);
    return 0;
}

int32_t I1Simulator::getDevices(I1_Device_*** devices, int32_t* count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_GetDevices");
    if (!devices || !count)
        return 1;
    *devices = _gDeviceList;
    *count = mAttached ? 1 : 0;
    return 0;
}

int32_t I1Simulator::openDevice(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_OpenDevice");
    if (const int32_t status = _scripted("I1_OpenDevice"))
        return status;
    if (!_isOurs(device))
        return 2;
    mOpen = true;
    return 0;
}

int32_t I1Simulator::closeDevice(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_CloseDevice");
    if (device != &_gDevice)
        return 2;
    mOpen = false;
    return 0;
}

int32_t I1Simulator::connectionStatus(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return _isOurs(device) && mOpen ? I1_CONNECTED : 0;
}

int32_t I1Simulator::setDeviceOption(I1_Device_* device, const char* key, const char* value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!key || !value)
        return 1;
    _log(std::string("I1_SetOption ") + key + "=" + value);
    if (const int32_t status = _scripted(std::string("I1_SetOption ") + key))
        return status;
    if (!_isOurs(device) || !mOpen)
        return 2;
    mOptions[key] = value;
    return 0;
}

int32_t I1Simulator::getDeviceOption(I1_Device_* device, const char* key, char* buffer,
                                     uint32_t* size)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!key)
        return 1;
    if (!_isOurs(device) || !mOpen)
        return 2;
    auto found = mOptions.find(key);
    return copyText(found == mOptions.end() ? std::string() : found->second, buffer, size);
}

int32_t I1Simulator::getGlobalOption(const char* key, char* buffer, uint32_t* size)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!key)
        return 1;
    auto found = mGlobalOptions.find(key);
    if (found != mGlobalOptions.end())
        return copyText(found->second, buffer, size);
    auto device = mOptions.find(key);
    return copyText(device == mOptions.end() ? std::string() : device->second, buffer, size);
}

int32_t I1Simulator::calibrate(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_Calibrate");
    if (const int32_t status = _scripted("I1_Calibrate"))
        return status;
    if (!_isOurs(device) || !mOpen)
        return 2;
    mOptions["TimeUntilCalibrationExpire"] = std::to_string(mCalibrationSeconds);
    return 0;
}

int32_t I1Simulator::trigger(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_TriggerMeasurement");
    mSamples.clear();
    if (const int32_t status = _scripted("I1_TriggerMeasurement"))
        return status;
    if (!_isOurs(device) || !mOpen)
        return 2;
    if (!mReadings.empty()) {
        mSamples = std::move(mReadings.front());
        mReadings.pop_front();
        return 0;
    }
    const bool scan = mOptions["MeasurementMode"].find("Scan") != std::string::npos;
    const long patches = scan ? std::strtol(mOptions["PatchesPerLine"].c_str(), nullptr, 10) : 1;
    mSamples.assign(size_t(std::clamp<long>(patches, 1, 256)), mDefaultSample);
    return 0;
}

int32_t I1Simulator::sampleCount(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return _isOurs(device) ? int32_t(mSamples.size()) : 0;
}

int32_t I1Simulator::triStimulus(I1_Device_* device, float* values, int32_t index)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (const int32_t status = _scripted("I1_GetTriStimulus"))
        return status;
    if (!values || index < 0 || size_t(index) >= mSamples.size() || !_isOurs(device))
        return 1;
    std::copy(mSamples[size_t(index)].values, mSamples[size_t(index)].values + 3, values);
    return 0;
}

int32_t I1Simulator::spectrum(I1_Device_* device, float* values, int32_t index)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (const int32_t status = _scripted("I1_GetSpectrum"))
        return status;
    if (!values || index < 0 || size_t(index) >= mSamples.size() || !_isOurs(device))
        return 1;
    const std::vector<float>& bands = mSamples[size_t(index)].spectrum;
    for (size_t i = 0; i < I1_SPECTRUM_SIZE; ++i)
        values[i] = i < bands.size() ? bands[i] : 0.0f;
    return 0;
}

int32_t I1Simulator::setSubstrate(I1_Device_* device, const float* spectrum)
{
    std::lock_guard<std::mutex> lock(mMutex);
    _log("I1_SetSubstrate");
    return spectrum && _isOurs(device) ? 0 : 1;
}

int32_t I1Simulator::buttonStatus(I1_Device_* device)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const bool pressed = mButton && _isOurs(device);
    mButton = false;
    return pressed ? I1_BUTTON_PRESSED : 0;
}
