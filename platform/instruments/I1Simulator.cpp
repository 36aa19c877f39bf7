// I1Simulator.cpp (instruments)

#include "I1Simulator.h"

#include "ScenarioReader.h"
#include "i1Sdk.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Stands in for the instrument's C interface with a scripted device that lives in memory. One
// mutex guards the device state, options, scripted statuses and readings that both the test
// controls and the simulated calls use. Events go into a queue ordered by due time, and a worker
// thread hands them to the registered handlers without holding that mutex. A scenario is parsed
// from JSON into a separate record, merged into the state by loadScenario, and its events start
// with runScenario. A measurement needs an attached and opened device; trigger then fills the
// samples that the reading calls return by index.
struct I1_Device_
{
    int unused;
};

namespace {

// Only the address matters: it is the handle that getDevices gives out, the calls compare with,
// and handlers receive.
I1_Device_ _gDevice;
I1_DeviceHandle _gDeviceList[1] = {&_gDevice};

// Option values at construction and after a reset. trigger reads MeasurementMode and
// PatchesPerLine from this table, and calibrate overwrites TimeUntilCalibrationExpire.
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

// On entry *size is the buffer's capacity including the terminator; on success it becomes the text
// length without it. Longer text is cut without an error: "ReflectanceSpot" with a size of 4
// yields "Ref" and a size of 3. A null pointer or zero capacity returns 1 and writes nothing.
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

// The worker thread starts last, once the options and the default sample (50, 0, 0) that trigger
// falls back on are in place.
I1Simulator::I1Simulator()
{
    mOptions = defaultOptions();
    mDefaultSample.values[0] = 50;
    mThread = std::thread([this] { _run(); });
}

I1Simulator::~I1Simulator()
{
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing mStop and going to sleep.
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    // Waits for a dispatch under way to return; events still queued are dropped without reaching a
    // handler.
    mThread.join();
}

// Returns to the detached state with default options and no scripted data, but keeps the
// registered handlers. It must not be called from a handler, because it waits for that same
// dispatch to end.
void I1Simulator::reset()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Events not yet handed out go (one may be a day away); a dispatch under way finishes.
    mEvents.clear();
    mIdle.wait(lock, [this] { return !mDispatching; });
    // The wait releases the mutex, so a handler that was still running may have queued new events;
    // this second clear removes them.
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

// The lock ends before _fire, which takes the same non-recursive mutex. The state changes first,
// so a handler for event 17 already finds the device attached.
void I1Simulator::attach(bool withEvent)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAttached = true;
    }
    if (withEvent)
        _fire(17, 0);
}

// Detaching also closes the device, so attaching it again is not enough: openDevice must be called
// before the next measurement.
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

// The press is visible to buttonStatus at once; only event 1 waits for the delay.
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
    // Held to 0 .. kMaxEventDelay (NaN counts as 0), so the conversion to clock ticks and the
    // sum with now() cannot overflow.
    const double seconds = delaySeconds > 0 ? std::min(delaySeconds, kMaxEventDelay) : 0.0;
    const auto due = std::chrono::steady_clock::now()
                     + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // upper_bound places a new event behind those with the same due time, so equal times keep
        // their order of insertion and the front is the next one due.
        auto at = std::upper_bound(mEvents.begin(), mEvents.end(), due,
                                   [](auto t, const Event& e) { return t < e.due; });
        mEvents.insert(at, Event{code, due});
    }
    // The worker may be sleeping until a later event, so it must wake and look at the front of the
    // queue again.
    mWake.notify_all();
}

// Blocks until the queue is empty and the last handler has returned, including events with a long
// delay still ahead. Calling it from a handler would wait for itself.
void I1Simulator::waitForEvents()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mEvents.empty() && !mDispatching; });
}

// Worker loop. It holds mMutex except while it sleeps and while handlers run, and tests everything
// again after each wake-up, so spurious wake-ups and newly inserted earlier events need no special
// case.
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
        // The event has already left the queue, so this flag is what tells waitForEvents and reset
        // that work is still going on.
        mDispatching = true;
        // A copy, because handlers may be added or removed while the mutex is released and would
        // disturb an iteration over the map itself.
        const auto handlers = mHandlers;
        // mDispatch must be taken before mMutex, the order registerHandler uses. Keeping mMutex
        // here while waiting for mDispatch could deadlock the two.
        lock.unlock();
        {
            std::lock_guard<std::mutex> dispatch(mDispatch);
            std::unique_lock<std::mutex> relock(mMutex);
            // A handler removed meanwhile is not called.
            for (const auto& entry : handlers) {
                auto found = mHandlers.find(entry.first);
                // A handler replaced under the same context is skipped as well; its successor
                // first hears the next event.
                if (found == mHandlers.end() || found->second != entry.second)
                    continue;
                // Released during the call so that the handler can use the simulator's own calls,
                // which lock mMutex. mDispatch stays held, so a handler must not call
                // registerHandler.
                relock.unlock();
                entry.second(&_gDevice, event.code, entry.first);
                relock.lock();
            }
        }
        lock.lock();
        mDispatching = false;
        mIdle.notify_all();
    }
}

// Each queued reading serves one trigger, in order, whatever the measurement mode; its length
// becomes the sample count.
void I1Simulator::queueReading(std::vector<I1Sample> samples)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReadings.push_back(std::move(samples));
}

// Queued statuses are used up one per call and come before the fixed one from setStatus. The name
// must match what the call looks up; for options it includes the key, as in "I1_SetOption
// MeasurementMode".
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

// Writes the option directly, without the open device, log entry or scripted status that
// setDeviceOption involves.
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

// Takes effect at the next successful calibrate, which copies the number into the option; the
// option does not count down.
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

using namespace scenario;

// Holds a whole parsed scenario before any of it reaches the simulator. The initial values apply
// to entries the JSON leaves out.
struct Scenario
{
    bool attached = true;
    int64_t calibrationSeconds = 3600;
    std::map<std::string, std::string> options;
    std::deque<std::vector<I1Sample>> readings;
    std::vector<std::pair<std::string, int32_t>> statuses;
    std::vector<std::pair<double, int32_t>> events;
};

// Components left out take their default, so an object with only "a" set to 10 becomes (50, 10,
// 0). Bands beyond I1_SPECTRUM_SIZE are ignored, and a shorter spectrum is kept short, to be
// padded by spectrum().
I1Sample sampleFromJson(const Object& object, const std::string& name)
{
    static const char* const kKeys[3] = {"L", "a", "b"};
    static const float kDefaults[3] = {50, 0, 0};
    I1Sample sample;
    Var value;
    for (size_t i = 0; i < 3; ++i) {
        const Var* given = valueAt(object, kKeys[i], value);
        sample.values[i] = given ? floatNumber(*given, name + "." + kKeys[i]) : kDefaults[i];
    }
    if (object.has("spectrum")) {
        Array::Ptr bands = arrayAt(object, "spectrum", name + ".spectrum");
        for (size_t i = 0; i < bands->size() && i < I1_SPECTRUM_SIZE; ++i)
            sample.spectrum.push_back(
                floatNumber(bands->get(unsigned(i)), indexed(name + ".spectrum", i)));
    }
    return sample;
}

void readOptions(const Object& root, Scenario& scenario)
{
    for (const auto& entry : *objectAt(root, "options", "options")) {
        const Var& value = entry.second;
        if (!value.isString() && !value.isNumeric())
            refuse("options." + entry.first, "is not a text, number or boolean");
        // Options are stored as text, so the number 12 becomes "12", the form trigger later
        // parses.
        scenario.options[entry.first] = value.convert<std::string>();
    }
}

// A list of lists: the outer entries are readings, one per trigger, and the inner ones are the
// patches of that reading.
void readReadings(const Object& root, Scenario& scenario)
{
    Array::Ptr list = arrayAt(root, "readings", "readings");
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string reading = indexed("readings", i);
        Array::Ptr patches = arrayAt(*list, i, reading);
        std::vector<I1Sample> samples;
        for (size_t j = 0; j < patches->size(); ++j) {
            const std::string name = indexed(reading, j);
            samples.push_back(sampleFromJson(*objectAt(*patches, j, name), name));
        }
        scenario.readings.push_back(std::move(samples));
    }
}

void readStatuses(const Object& root, Scenario& scenario)
{
    Array::Ptr list = arrayAt(root, "statuses", "statuses");
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string name = indexed("statuses", i);
        Object::Ptr entry = objectAt(*list, i, name);
        if (!entry->has("call"))
            refuse(name + ".call", "is not a text");
        if (!entry->has("status"))
            refuse(name + ".status", "is missing");
        scenario.statuses.emplace_back(text(entry->get("call"), name + ".call"),
                                       int32Number(entry->get("status"), name + ".status"));
    }
}

void readEvents(const Object& root, Scenario& scenario)
{
    Array::Ptr list = arrayAt(root, "events", "events");
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string name = indexed("events", i);
        Object::Ptr entry = objectAt(*list, i, name);
        if (!entry->has("code"))
            refuse(name + ".code", "is missing");
        const int32_t code = int32Number(entry->get("code"), name + ".code");
        Var value;
        const Var* given = valueAt(*entry, "delay", value);
        // The pair holds the delay first and the code second, the reverse of _fire's parameters;
        // runScenario swaps them back.
        scenario.events.emplace_back(given ? delay(*given, name + ".delay") : 0.0, code);
    }
}

void readRoot(const Object& root, Scenario& scenario)
{
    Var value;
    if (const Var* attached = valueAt(root, "attached", value))
        scenario.attached = boolean(*attached, "attached");
    if (const Var* seconds = valueAt(root, "calibrationSeconds", value))
        scenario.calibrationSeconds =
            wholeNumber(*seconds, "calibrationSeconds", std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
    // Each list or table that is present, with the reader of its entries.
    static const std::pair<const char*, void (*)(const Object&, Scenario&)> kParts[] = {
        {"options", readOptions},
        {"readings", readReadings},
        {"statuses", readStatuses},
        {"events", readEvents},
    };
    for (const auto& part : kParts)
        if (root.has(part.first))
            part.second(root, scenario);
}

} // namespace

// Merges rather than resets: options overwrite by key, while readings and statuses join the ends
// of their queues. The attached state, calibration time and events are replaced, by defaults if
// absent. Attaching this way fires no event.
bool I1Simulator::loadScenario(const std::string& json, std::string& error)
{
    Scenario scenario;
    // Parsing works on the local record only, so a refused document leaves the simulator as it
    // was.
    if (!guarded(error, [&] { readRoot(*parseRoot(json), scenario); }))
        return false;
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached = scenario.attached;
    for (const auto& entry : scenario.options)
        mOptions[entry.first] = entry.second;
    for (auto& reading : scenario.readings)
        mReadings.push_back(std::move(reading));
    for (const auto& entry : scenario.statuses)
        mQueuedStatus[entry.first].push_back(entry.second);
    mCalibrationSeconds = scenario.calibrationSeconds;
    mScenarioEvents = std::move(scenario.events);
    return true;
}

void I1Simulator::runScenario()
{
    std::vector<std::pair<double, int32_t>> events;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The swap empties the stored list, so a second run without a new load fires nothing. It
        // also lets _fire take the mutex itself.
        events.swap(mScenarioEvents);
    }
    for (const auto& event : events) {
        if (event.second == 1) {
            std::lock_guard<std::mutex> lock(mMutex);
            // As in pressButton, the press shows at once even if its event is delayed.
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

// With 5 and 0 queued and 3 fixed, successive calls return 5, 0, 3, 3. A queued 0 thus lets one
// call through despite a fixed failure.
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

// The context is the key: registering again with the same context replaces the handler, and a null
// handler removes it.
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

// The list is static storage that the caller does not own. It is handed out even when detached,
// with a count of 0.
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
    // The scripted status comes before the device check, so it is used up even for a wrong handle,
    // and a non-zero one leaves the device unopened.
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
    // Only the handle is compared, so closing still succeeds after the device has been detached.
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
    // Must precede the log line, which builds a string from both pointers.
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
    // An unknown key is not an error: the caller gets an empty text and status 0.
    return copyText(found == mOptions.end() ? std::string() : found->second, buffer, size);
}

int32_t I1Simulator::getGlobalOption(const char* key, char* buffer, uint32_t* size)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!key)
        return 1;
    // Global options hide device options of the same name; the fallback to the device's table
    // works even with no device open.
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
    // Cleared before any check, so a failed trigger leaves no samples of the previous measurement
    // to be read.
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
    // Without a queued reading, a mode containing "Scan" yields PatchesPerLine default samples and
    // other modes yield one. The count is held to 1..256: "500" gives 256, and text that is no
    // number parses as 0 and gives 1.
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
    // Looked up once per sample read, so queueing 0, 0, 7 makes only the third read fail.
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
    // The caller's buffer must hold I1_SPECTRUM_SIZE floats; bands the sample lacks are written as
    // 0.
    for (size_t i = 0; i < I1_SPECTRUM_SIZE; ++i)
        values[i] = i < bands.size() ? bands[i] : 0.0f;
    return 0;
}

// Checks its arguments and logs the call; the spectrum is not kept and does not alter later
// samples.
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
    // Reading consumes the press, so it is reported once; a query with a wrong handle or while
    // detached discards it too.
    mButton = false;
    return pressed ? I1_BUTTON_PRESSED : 0;
}
