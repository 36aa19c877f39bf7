// eXactSimulator.cpp (libeXact_sim)
// A scripted eXact instrument behind the entry points of eXactSdk.h, for the tests and
// `qorMatch --simulate-instruments`. It keeps state only; it knows nothing of the driver.

#include "eXactSdk.h"

#include "ScenarioReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <iomanip>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Every instrument call takes the one mutex, goes through enter, which counts it, logs it and
// looks up a scripted failure, and then answers from the single State record. Tests fill that
// record either directly with the eXactSim_ calls or from JSON, which eXactSim_LoadScenario parses
// and eXactSim_RunScenario turns into a queue of readings with due times. No thread delivers those
// readings: the polls IsDataReady and ScanGetStatus take the front one once it is due. The
// instrument must be attached before Connect succeeds, and Measure and ScanStart need both.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

// The error code of a spectral value the scenario makes fail.
constexpr int kSpectralDataError = 21;

// A reading of a scenario: a spot (one patch) or a scan (its patches), each patch the values
// of its spectral sets by set index. It waits for eXactSim_RunScenario, then for its delay.
struct Scripted
{
    // Seconds from eXactSim_RunScenario, not from the reading before: delays of 1 and 3 come due 1
    // s and 3 s after the run starts.
    double delay = 0;
    bool scan = false;
    std::vector<std::map<int, std::vector<float>>> patches;
    // Set by eXactSim_RunScenario; a steady clock, so that setting the system time does not shift
    // a reading.
    Clock::time_point due;
};

// The member defaults are the reset state, because eXactSim_Reset just assigns a new State. A new
// member therefore needs a default that suits a fresh instrument.
struct State
{
    // connected implies attached: Connect refuses a detached instrument, and detaching clears
    // both.
    bool attached = false;
    bool connected = false;
    // The position of a name is its set index, the key used in spot and scanData.
    std::vector<std::string> sets{"M0"};
    int firstNm = 400;
    int stepNm = 10;
    // With the defaults the last wavelength is 400 + 30 * 10 = 700 nm.
    int wavelengths = 31;
    // Percent values by set index. They stay readable after IsDataReady has announced them, until
    // a later reading replaces them.
    std::map<int, std::vector<float>> spot;
    // Raised by Measure, eXactSim_SpotReady or a due scripted spot; lowered by IsDataReady.
    bool dataReady = false;
    // 0 is idle, 1 armed and waiting for a strip, 3 finished with data to read.
    int scanStatus = 0;
    int scanCount = 0;
    // Keyed by patch, then set index; the values are already in the text form that ScanGetData
    // returns.
    std::map<std::pair<int, int>, std::string> scanData;
    std::map<std::string, std::string> options{{"Reading_Mode", "Reflectance"},
                                               {"Measurement_Area", "6mm"},
                                               {"NetProfiler", "Off"}};
    std::map<std::string, bool> failing;
    std::string error = "No error";
    int errorCode = 0;          // of the last spectral value asked for
    std::map<std::string, int> counts;
    std::string log;
    std::string reply;      // the text last handed out
    std::vector<Scripted> scenario;         // loaded, not yet run
    std::deque<Scripted> readings;          // run: handed out in order once due
};

// Locked by the exported functions only. The helpers below expect it to be held and must not lock
// it, as a std::mutex cannot be taken twice by one thread.
std::mutex _gMutex;
State _gState;

// Counts and logs a call; true when it is scripted to fail.
bool enter(const std::string& name, const std::string& arguments = {})
{
    // Counted and logged before the failure is looked up, so a call scripted to fail still shows
    // in both.
    ++_gState.counts[name];
    // One line per call, for example "Connect" or "GetSpectralData 0 3".
    _gState.log += arguments.empty() ? name + "\n" : name + " " + arguments + "\n";
    auto found = _gState.failing.find(name);
    // An entry can be present and false, after eXactSim_SetFailing was called with 0, so finding
    // it is not enough.
    return found != _gState.failing.end() && found->second;
}

// The caller gets a bare pointer, so the text must outlive the call; it is kept in the state for
// that. The next text handed out overwrites it, so a caller has to copy one before asking for
// another.
const char* text(const std::string& value)
{
    _gState.reply = value;
    return _gState.reply.c_str();
}

bool live()
{
    return _gState.attached && _gState.connected;
}

// The next scripted reading of that kind when its time has come; it leaves the queue.
std::optional<Scripted> dueReading(bool scan)
{
    // Only the front is looked at, which keeps the scripted order: a scan at the front holds back
    // a spot behind it, even one already due, until the scan has been taken.
    if (_gState.readings.empty() || _gState.readings.front().scan != scan
        || Clock::now() < _gState.readings.front().due)
        return std::nullopt;
    // Moved out first, since pop_front destroys the element.
    Scripted reading = std::move(_gState.readings.front());
    _gState.readings.pop_front();
    return reading;
}

std::string valuesText(const std::vector<float>& values)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(9);
    for (size_t i = 0; i < values.size(); ++i)
        text << (i ? " " : "") << values[i];
    return text.str();
}

// A scripted spot becomes the instrument's reading, as after a press of its button.
void takeSpot()
{
    // While an earlier reading is still unannounced, the next one stays in the queue, so two due
    // spots take two polls instead of the second overwriting the first.
    if (_gState.dataReady || !live())
        return;
    if (std::optional<Scripted> spot = dueReading(false)) {
        // The whole map is replaced, so sets missing from this reading do not keep values of the
        // last one.
        _gState.spot = spot->patches.empty() ? std::map<int, std::vector<float>>()
                                             : spot->patches.front();
        _gState.dataReady = true;
    }
}

// A scripted scan finishes the armed scan.
void takeScan()
{
    // Only an armed scan takes a reading. A scan that comes due before ScanStart is kept in the
    // queue until then.
    if (_gState.scanStatus != 1 || !live())
        return;
    if (std::optional<Scripted> scan = dueReading(true)) {
        // Without this, a strip of 10 patches after one of 20 would leave patches 10 to 19 of the
        // old strip readable.
        _gState.scanData.clear();
        for (size_t p = 0; p < scan->patches.size(); ++p)
            for (const auto& set : scan->patches[p])
                _gState.scanData[{int(p), set.first}] = valuesText(set.second);
        // Counts patches, not stored texts, so a patch without any set still counts.
        _gState.scanCount = int(scan->patches.size());
        _gState.scanStatus = 3;
    }
}

} // namespace

// ---- Entry points ----

SIM_EXPORT int Connect(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // enter stands first in the condition here and in the calls below, so that the call is
    // recorded even when the instrument is absent.
    if (enter("Connect") || !_gState.attached)
        return 0;
    _gState.connected = true;
    return 1;
}

SIM_EXPORT int Disconnect(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("Disconnect");
    _gState.connected = false;
    return 1;
}

SIM_EXPORT int IsConnected(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("IsConnected") && live();
}

SIM_EXPORT int GetSpectralSetCount(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetSpectralSetCount");
    return int(_gState.sets.size());
}

SIM_EXPORT int GetWavelengthCount(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetWavelengthCount");
    return _gState.wavelengths;
}

SIM_EXPORT const char* GetSpectralSetName(int set)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetSpectralSetName", std::to_string(set));
    // The sign is tested before the cast, because a negative int would turn into a huge size_t. An
    // index outside the list gives an empty text.
    return text(set >= 0 && size_t(set) < _gState.sets.size() ? _gState.sets[size_t(set)] : "");
}

SIM_EXPORT int GetWavelengthValue(int index)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetWavelengthValue", std::to_string(index));
    // Indexes count from 0: with the defaults, 0 gives 400 and 30 gives 700.
    return _gState.firstNm + index * _gState.stepNm;
}

SIM_EXPORT const char* GetCalibrationStandard(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetCalibrationStandard");
    return text("XRGA");
}

SIM_EXPORT int Measure(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    if (enter("Measure") || !live())
        return 0;
    // Takes no scripted reading: the values are those already in spot. As the flag is now up, the
    // next IsDataReady announces them and leaves the queue alone.
    _gState.dataReady = true;
    return 1;
}

SIM_EXPORT float GetSpectralData(int set, int index)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // A failing read gives 0 and leaves its error for GetLastErrorCode, as the library does.
    if (enter("GetSpectralData", std::to_string(set) + " " + std::to_string(index))) {
        _gState.errorCode = kSpectralDataError;
        return 0;
    }
    // Each read sets the code anew, so a caller that wants to tell a failed 0 from a measured 0
    // must ask GetLastErrorCode before reading the next value.
    _gState.errorCode = 0;
    auto found = _gState.spot.find(set);
    // With 31 values, indexes 0 to 30 are answered from the reading; others give 0, as does a set
    // the reading lacks.
    if (found == _gState.spot.end() || index < 0 || size_t(index) >= found->second.size())
        return 0;
    return found->second[size_t(index)];
}

SIM_EXPORT int IsDataReady(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("IsDataReady");
    // Done before the flag is read, so that a spot which has just come due is announced by this
    // very poll.
    takeSpot();
    // A reading is handed out once.
    const bool ready = live() && _gState.dataReady;
    _gState.dataReady = false;
    return ready;
}

SIM_EXPORT const char* GetSerialNum(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetSerialNum");
    return text("SIM-0001");
}

SIM_EXPORT int GetCalStatus(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetCalStatus");
    return 0;
}

SIM_EXPORT const char* GetCalSteps(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetCalSteps");
    return text("Auto");
}

SIM_EXPORT const char* GetCalMode(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetCalMode");
    return text("Auto");
}

SIM_EXPORT int CalibrateStep(const char* step)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("CalibrateStep", step ? step : "") && live();
}

SIM_EXPORT int GetCalProgress(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetCalProgress");
    // Calibration takes no time and keeps no state: the answer is the same before and after
    // CalibrateStep.
    return 100;
}

SIM_EXPORT int AbortCalibration(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("AbortCalibration");
}

SIM_EXPORT int ClearSamples(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("ClearSamples");
}

// No samples are stored: the count stays 0, ClearSamples and SetCurrentSample only record the
// call, and GetSampleData gives 0 for any index.
SIM_EXPORT int GetSampleCount(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetSampleCount");
    return 0;
}

SIM_EXPORT int SetCurrentSample(int sample)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("SetCurrentSample", std::to_string(sample));
}

SIM_EXPORT float GetSampleData(int set, int index)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetSampleData", std::to_string(set) + " " + std::to_string(index));
    return 0;
}

SIM_EXPORT const char* GetAvailableSettings(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetAvailableSettings");
    return text("Connection_Method Reading_Mode Measurement_Area NetProfiler");
}

SIM_EXPORT const char* GetSettingOptions(const char* setting)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    const std::string name = setting ? setting : "";
    if (enter("GetSettingOptions", name))
        return text("");
    return text(name == "Connection_Method" ? "USB Bluetooth" : "");
}

SIM_EXPORT const char* GetOption(const char* setting)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    const std::string name = setting ? setting : "";
    if (enter("GetOption", name))
        return text("");
    auto found = _gState.options.find(name);
    // Connection_Method has no default entry, so it reads as empty until SetOption has stored one.
    return text(found == _gState.options.end() ? "" : found->second);
}

SIM_EXPORT int SetOption(const char* setting, const char* value)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    const std::string name = setting ? setting : "";
    const std::string v = value ? value : "";
    // Logged in the form "SetOption Reading_Mode=Reflectance", with an empty text for a null
    // pointer.
    if (enter("SetOption", name + "=" + v))
        return 0;
    // Stored without checking against the available settings or their options; an unknown name
    // simply gets a new entry.
    _gState.options[name] = v;
    return 1;
}

SIM_EXPORT int GetLastErrorCode(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetLastErrorCode");
    return _gState.errorCode;
}

SIM_EXPORT const char* GetLastErrorString(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetLastErrorString");
    return text(_gState.error);
}

#ifndef EXACT_SIM_WITHOUT_EXECUTE
// Defining EXACT_SIM_WITHOUT_EXECUTE leaves the symbol out of the library, so looking it up by
// name finds nothing. The command is logged but not interpreted: any text gets the same reply.
SIM_EXPORT const char* Execute(const char* command)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    if (enter("Execute", command ? command : "") || !live())
        return text("");
    return text("<OK>");
}
#endif

SIM_EXPORT const char* GetInterfaceVersion(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("GetInterfaceVersion");
    return text("1.0");
}

SIM_EXPORT int ScanIsSupported(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    return !enter("ScanIsSupported");
}

SIM_EXPORT int ScanConfig(int patchCount, float patchWidthMm)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    std::ostringstream arguments;
    // The arguments end up in the log only; how many patches a scan returns is decided by the
    // scenario or eXactSim_FinishScan. A call with 24 and 8.5 logs "ScanConfig 24 8.5".
    arguments << patchCount << " " << patchWidthMm;
    return !enter("ScanConfig", arguments.str()) && live();
}

SIM_EXPORT int ScanStart(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    if (enter("ScanStart") || !live())
        return 0;
    // Only arms the scan. Count and data of the previous strip stay readable until a new one
    // replaces them.
    _gState.scanStatus = 1;
    return 1;
}

SIM_EXPORT void ScanAbort(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("ScanAbort");
    // Queued scans are kept; the next one due is taken after another ScanStart.
    _gState.scanStatus = 0;
}

SIM_EXPORT int ScanGetStatus(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("ScanGetStatus");
    // Must run before the status is read, so that a due scan reports 3 in the same poll.
    takeScan();
    return live() ? _gState.scanStatus : 0;
}

SIM_EXPORT int ScanGetCount(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("ScanGetCount");
    // Reading the finished scan arms the instrument for the next strip.
    if (_gState.scanStatus == 3)
        _gState.scanStatus = 1;
    // Count and data survive the re-arming, so the patches can be read after this call. They
    // should be read before ScanGetStatus is polled again, because that poll may take the next
    // scripted scan and replace them.
    return _gState.scanCount;
}

SIM_EXPORT const char* ScanGetData(int patch, int set)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    if (enter("ScanGetData", std::to_string(patch) + " " + std::to_string(set)))
        return text("");
    auto found = _gState.scanData.find({patch, set});
    // A patch or set without data gives an empty text, not an error.
    return text(found == _gState.scanData.end() ? "" : found->second);
}

SIM_EXPORT int ExecuteBinary(const char* command, unsigned char*, int)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    enter("ExecuteBinary", command ? command : "");
    // Gives -1 whatever the command, and leaves the caller's buffer untouched.
    return -1;
}

// ---- Control ----

SIM_EXPORT void eXactSim_Reset(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Also drops the loaded scenario, the queued readings and the reply text, so pointers handed
    // out earlier must not be used any more.
    _gState = State();
}

SIM_EXPORT void eXactSim_SetAttached(int attached)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    _gState.attached = attached != 0;
    // Ends the connection and any scan, as pulling the cable would. Attaching again does not
    // restore them: Connect and ScanStart have to be called anew. Queued readings stay.
    if (!attached) {
        _gState.connected = false;
        _gState.scanStatus = 0;
    }
}

SIM_EXPORT void eXactSim_SetSpectralSets(const char* names)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // The new list replaces the old one, and its order gives the set indexes. Spot and scan values
    // already stored keep their numbers and are not matched to the new names.
    _gState.sets.clear();
    std::istringstream in(names ? names : "");
    for (std::string name; in >> name;)
        _gState.sets.push_back(name);
}

SIM_EXPORT void eXactSim_SetWavelengths(int first, int step, int count)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    _gState.firstNm = first;
    _gState.stepNm = step;
    _gState.wavelengths = count;
}

SIM_EXPORT void eXactSim_SetSpotData(int set, const float* values, int count)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Replaces this set only and announces nothing; eXactSim_SpotReady or Measure does that. A
    // negative count is taken as 0 and leaves the set without values.
    _gState.spot[set].assign(values, values + (count > 0 ? count : 0));
}

SIM_EXPORT void eXactSim_SpotReady(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    _gState.dataReady = true;
}

SIM_EXPORT void eXactSim_SetScanData(int patch, int set, const char* data)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Kept as given and returned unchanged by ScanGetData, so a test decides on the format itself.
    _gState.scanData[{patch, set}] = data ? data : "";
}

SIM_EXPORT void eXactSim_FinishScan(int count)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Unlike a scripted scan this needs no armed scan and does not clear the patch texts, so
    // eXactSim_SetScanData can be called first. The count is taken as given, not derived from the
    // stored patches.
    _gState.scanCount = count;
    _gState.scanStatus = 3;
}

SIM_EXPORT void eXactSim_SetFailing(const char* name, int failing)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // The name must be spelled as the entry point passes it to enter, for example "Measure".
    _gState.failing[name ? name : ""] = failing != 0;
}

SIM_EXPORT void eXactSim_SetErrorString(const char* error)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    _gState.error = error ? error : "";
}

SIM_EXPORT int eXactSim_CallCount(const char* name)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    auto found = _gState.counts.find(name ? name : "");
    // Looked up with find, as operator[] would add an entry for each name asked about. The
    // eXactSim_ calls do not go through enter, so they count 0.
    return found == _gState.counts.end() ? 0 : found->second;
}

SIM_EXPORT const char* eXactSim_Calls(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Hands out a copy of the log, so later calls that append to it do not disturb the pointer;
    // the next returned text does.
    return text(_gState.log);
}

SIM_EXPORT void eXactSim_ClearCalls(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    _gState.log.clear();
    _gState.counts.clear();
}

// ---- Scenario ----

namespace {

using namespace scenario;

// The sets of one patch: {"M0": [percent, ...], ...}, each name one of the instrument's sets.
std::map<int, std::vector<float>> patchFromJson(const Object& object, const std::string& name,
                                                const std::vector<std::string>& sets)
{
    std::map<int, std::vector<float>> patch;
    for (const auto& entry : object) {
        const std::string key = name + "." + entry.first;
        const auto found = std::find(sets.begin(), sets.end(), entry.first);
        // The code below relies on refuse not returning, since the end iterator would otherwise be
        // turned into an index one past the last set.
        if (found == sets.end())
            refuse(key, "is not a spectral set of the instrument");
        Array::Ptr values = arrayAt(object, entry.first, key);
        // The key is the position in the list: with sets "M0" and "M2", "M2" is stored under 1.
        // The entry is created even when the array is empty.
        std::vector<float>& out = patch[int(found - sets.begin())];
        for (size_t i = 0; i < values->size(); ++i)
            out.push_back(floatNumber(values->get(unsigned(i)), indexed(key, i)));
    }
    return patch;
}

double delayOf(const Object& object, const std::string& name)
{
    Var value;
    const Var* given = valueAt(object, "delay", value);
    // Without a delay the reading is due as soon as the scenario runs.
    return given ? delay(*given, name + ".delay") : 0.0;
}

// What a scenario sets; the parts it leaves out stay as they are.
struct Loaded
{
    // Optional, because absent and false differ: false detaches the instrument, absent leaves it
    // as it is.
    std::optional<bool> attached;
    std::optional<std::vector<std::string>> sets;
    std::optional<std::array<int, 3>> wavelengths;
    std::optional<std::string> error;
    std::vector<std::string> failing;
    std::vector<Scripted> readings;
};

void readWavelengths(const Object& own, const std::string& part, Loaded& loaded)
{
    const std::string name = part + ".wavelengths";
    Object::Ptr entry = objectAt(own, "wavelengths", name);
    // Starts from the present values, so that giving only a step of 20 keeps the first wavelength
    // at 400 and the count at 31.
    std::array<int, 3> values{_gState.firstNm, _gState.stepNm, _gState.wavelengths};
    const char* const kKeys[3] = {"first", "step", "count"};
    // Limits in the order of kKeys. At the upper ones the last wavelength is 10000 + 999 * 1000 =
    // 1009000, far inside the range of int.
    const int kLow[3] = {1, 1, 1};
    const int kHigh[3] = {10000, 1000, 1000};
    Var value;
    for (size_t i = 0; i < 3; ++i)
        if (const Var* given = valueAt(*entry, kKeys[i], value))
            values[i] = int(wholeNumber(*given, name + "." + kKeys[i], kLow[i], kHigh[i]));
    loaded.wavelengths = values;
}

void readReadings(const Object& own, const std::string& part, bool scan, Loaded& loaded)
{
    const std::string list = part + (scan ? ".scans" : ".spots");
    // Names are checked against the sets this same scenario brings, if any, since those will be in
    // force once it is applied.
    const std::vector<std::string>& sets = loaded.sets ? *loaded.sets : _gState.sets;
    Array::Ptr entries = arrayAt(own, scan ? "scans" : "spots", list);
    for (size_t i = 0; i < entries->size(); ++i) {
        const std::string name = indexed(list, i);
        Object::Ptr entry = objectAt(*entries, i, name);
        Scripted reading;
        reading.scan = scan;
        reading.delay = delayOf(*entry, name);
        if (scan) {
            Array::Ptr patches = arrayAt(*entry, "patches", name + ".patches");
            for (size_t p = 0; p < patches->size(); ++p) {
                const std::string patch = indexed(name + ".patches", p);
                reading.patches.push_back(
                    patchFromJson(*objectAt(*patches, p, patch), patch, sets));
            }
        }
        else {
            reading.patches.push_back(
                patchFromJson(*objectAt(*entry, "sets", name + ".sets"), name + ".sets", sets));
        }
        loaded.readings.push_back(std::move(reading));
    }
}

// Writes to loaded alone and only reads the state, so a scenario refused halfway has changed
// nothing.
void readScenario(const Object& root, Loaded& loaded)
{
    const std::string part = "eXact";
    if (!root.has(part))
        return;
    Object::Ptr own = objectAt(root, part, part);
    Var value;
    if (const Var* given = valueAt(*own, "attached", value))
        loaded.attached = boolean(*given, part + ".attached");
    // Must come before the spots and scans, which look their set names up in this list.
    if (own->has("spectralSets")) {
        Array::Ptr names = arrayAt(*own, "spectralSets", part + ".spectralSets");
        std::vector<std::string> sets;
        // The qualified scenario::text reads a JSON value; the plain text of this file hands a
        // reply to the caller.
        for (size_t i = 0; i < names->size(); ++i)
            sets.push_back(
                scenario::text(names->get(unsigned(i)), indexed(part + ".spectralSets", i)));
        loaded.sets = sets;
    }
    if (own->has("wavelengths"))
        readWavelengths(*own, part, loaded);
    if (const Var* given = valueAt(*own, "errorString", value))
        loaded.error = scenario::text(*given, part + ".errorString");
    if (own->has("failing")) {
        Array::Ptr names = arrayAt(*own, "failing", part + ".failing");
        for (size_t i = 0; i < names->size(); ++i)
            loaded.failing.push_back(
                scenario::text(names->get(unsigned(i)), indexed(part + ".failing", i)));
    }
    // Spots are read before scans whatever their order in the JSON, and the queue keeps that
    // order. Within one scenario, then, the first scan can be taken only after its spots have all
    // been announced.
    if (own->has("spots"))
        readReadings(*own, part, false, loaded);
    if (own->has("scans"))
        readReadings(*own, part, true, loaded);
}

} // namespace

SIM_EXPORT int eXactSim_LoadScenario(const char* json, char* error, int size)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    Loaded loaded;
    std::string message;
    if (!guarded(message, [&] { readScenario(*parseRoot(json ? json : ""), loaded); })) {
        if (error && size > 0) {
            // Leaves room for the terminator: a size of 8 takes at most 7 characters of the
            // message.
            const size_t n = std::min(message.size(), size_t(size) - 1);
            std::memcpy(error, message.data(), n);
            error[n] = '\0';
        }
        return 0;
    }
    if (loaded.attached) {
        _gState.attached = *loaded.attached;
        // The same steps as in eXactSim_SetAttached, to keep connected from outliving attached.
        if (!_gState.attached) {
            _gState.connected = false;
            _gState.scanStatus = 0;
        }
    }
    if (loaded.sets)
        _gState.sets = *loaded.sets;
    if (loaded.wavelengths) {
        _gState.firstNm = (*loaded.wavelengths)[0];
        _gState.stepNm = (*loaded.wavelengths)[1];
        _gState.wavelengths = (*loaded.wavelengths)[2];
    }
    if (loaded.error)
        _gState.error = *loaded.error;
    // Only adds failures; lifting one takes eXactSim_SetFailing with 0 or a reset.
    for (const std::string& name : loaded.failing)
        _gState.failing[name] = true;
    // The settings above are in force at once, while readings wait for the run. They are appended,
    // so scenarios loaded one after another run together.
    for (Scripted& reading : loaded.readings)
        _gState.scenario.push_back(std::move(reading));
    return 1;
}

SIM_EXPORT void eXactSim_RunScenario(void)
{
    std::lock_guard<std::mutex> lock(_gMutex);
    // Taken once, so that all delays count from the same instant.
    const Clock::time_point now = Clock::now();
    for (Scripted& reading : _gState.scenario) {
        // The cast is needed because a duration in double does not convert to the clock's whole
        // ticks by itself. With nanosecond ticks, 0.25 s becomes 250000000.
        reading.due = now + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(reading.delay));
        // Goes behind readings of an earlier run that have not been taken yet.
        _gState.readings.push_back(std::move(reading));
    }
    // The elements have been moved from; left here, a second run would queue them again without
    // their patches.
    _gState.scenario.clear();
}
