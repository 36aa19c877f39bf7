// SpectropadSimulator.cpp (instruments)

#include "SpectropadSimulator.h"

#include "ScenarioReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

namespace {

// Both the size parseFile allocates and the bound measureLine writes within; the two must stay
// equal, or a long strip would run past the array.
constexpr int kTargetPatches = 256;
// 380 nm to 750 nm in 10 nm steps: (750 - 380) / 10 + 1 = 38.
constexpr size_t kPrintedBands = 38;

} // namespace

SpectropadSimulator& SpectropadSimulator::shared()
{
    static SpectropadSimulator instance;
    return instance;
}

// Puts the state back and ends measurements in progress: with mOpen false, a woken waiter leaves
// its loop. mWaiting is deliberately not zeroed, since each waiter still subtracts itself on the
// way out and the count would go negative.
void SpectropadSimulator::reset()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached = false;
    mOpen = false;
    mReplies.clear();
    mLines.clear();
    mScenario.clear();
    mReply.clear();
    mReplyPos = 0;
    mCalibrationOk = true;
    mErrorCode = 0;
    mMeasuring = 0;
    mParses = 0;
    mCommands.clear();
    mCalls.clear();
    mTarget.clear();
    mPath.clear();
    mFailing.clear();
    mChanged.notify_all();
}

// Attaching does not open the instrument; init has to follow before a measurement can wait.
void SpectropadSimulator::attach()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached = true;
}

void SpectropadSimulator::detach()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached = false;
    mOpen = false;
    // Wakes a waiting measurement, which finds the instrument closed and ends without a reading.
    mChanged.notify_all();
}

void SpectropadSimulator::queueReply(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The earliest time there is counts as already due, so the reply is available at once. It
    // still queues behind earlier entries, including a scripted one whose delay is running.
    mReplies.push_back({Clock::time_point::min(), text});
    mChanged.notify_all();
}

void SpectropadSimulator::queueLine(std::vector<SpectropadPatch> patches)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back({Clock::time_point::min(), std::move(patches)});
    mChanged.notify_all();
}

void SpectropadSimulator::setCalibration(bool succeeded, int code)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalibrationOk = succeeded;
    mErrorCode = code;
}

void SpectropadSimulator::setFailing(const std::string& call, bool failing)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (failing)
        mFailing.insert(call);
    else
        mFailing.erase(call);
}

// Must be called with mMutex held, since it touches mFailing and mErrorCode without locking. The
// name stays in the set, so the call keeps failing until setFailing or reset removes it.
bool SpectropadSimulator::_fails(const std::string& call)
{
    if (mFailing.count(call) == 0)
        return false;
    mErrorCode = kFailedCallError;
    return true;
}

bool SpectropadSimulator::waitUntilMeasuring(double seconds)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Shares mChanged with the measurements, which notify it when they start to wait. Because
    // tests and measurements sleep on the same condition, notifications go to all waiters; waking
    // one could pick the wrong one. A measurement already waiting satisfies the test immediately.
    return mChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return mWaiting > 0; });
}

int SpectropadSimulator::measuringCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMeasuring;
}

int SpectropadSimulator::parseCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mParses;
}

bool SpectropadSimulator::isOpen() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
}

std::vector<std::string> SpectropadSimulator::commands() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands;
}

std::vector<std::string> SpectropadSimulator::calls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

void SpectropadSimulator::clearLogs()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.clear();
    mCalls.clear();
}

std::vector<unsigned char> SpectropadSimulator::targetBytes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mTarget;
}

std::string SpectropadSimulator::spectroPath() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPath;
}

int SpectropadSimulator::init()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Logged before the failure check, so a call made to fail still shows up in calls().
    mCalls.push_back("Spectro_Init");
    if (_fails("Spectro_Init"))
        return 0;
    // Opens only an attached instrument. A scripted failure has returned above and leaves mOpen as
    // it was.
    mOpen = mAttached;
    return mOpen ? 1 : 0;
}

void SpectropadSimulator::close()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back("Spectro_Close");
    mOpen = false;
}

void SpectropadSimulator::setPath(const char* folder)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPath = folder ? folder : "";
}

void SpectropadSimulator::sendCommand(const char* command)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(command ? command : "");
}

int SpectropadSimulator::calibrate()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back("Spectro_Calibrate");
    if (_fails("Spectro_Calibrate"))
        return 0;
    // A refusal here keeps the code given to setCalibration; only a scripted failure replaces it
    // with kFailedCallError.
    return mOpen && mCalibrationOk ? 1 : 0;
}

int SpectropadSimulator::errorGetLast()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrorCode;
}

// Checks that the chart file can be opened but reads nothing from it, so the counts in the target
// come out zero and are left to the caller. Attempts that fail are counted in mParses too.
int SpectropadSimulator::parseFile(SpectroTarget* target, const char* path)
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mParses;
    if (_fails("Spectro_ParseFile") || !target || !path)
        return 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return 0;
    std::fclose(file);
    // Drops any patches pointer the target held, so a target parsed before has to go through
    // freeTarget first.
    std::memset(target, 0, sizeof *target);
    // Zeroed room for 256 results of 7,872 bytes, 2,015,232 bytes in all. It comes from calloc
    // because freeTarget releases it with free.
    target->patches = static_cast<SpectroPatchResult*>(
        std::calloc(kTargetPatches, sizeof(SpectroPatchResult)));
    return target->patches ? 1 : 0;
}

// Looks at the front entry alone, so readings leave in queue order: with delays of 5 s and then 1
// s, the second waits behind the first. The pointer refers into the queue, so mMutex must be held.
const SpectropadSimulator::Clock::time_point* SpectropadSimulator::_nextDue(bool line) const
{
    if (line)
        return mLines.empty() ? nullptr : &mLines.front().due;
    return mReplies.empty() ? nullptr : &mReplies.front().due;
}

// Blocks until a reading of the wanted kind is due, the cancel flag is set or the instrument is no
// longer open. The caller holds the lock, which is released while sleeping and held again on
// return. A due reading stays at the front for the caller to take.
bool SpectropadSimulator::_waitForReading(std::unique_lock<std::mutex>& lock, bool line)
{
    ++mWaiting;
    // Counts calls that return at once as well, such as one on a closed instrument.
    ++mMeasuring;
    mChanged.notify_all();
    while (!Spectro_Get_s_bCancel() && mOpen) {
        // Looked up again on each turn, because the queue may have been filled or cleared while
        // the lock was released.
        const Clock::time_point* due = _nextDue(line);
        if (due && Clock::now() >= *due)
            break;
        // With a delayed reading queued, sleep no longer than its due time; with an empty queue,
        // only a notification can end the sleep.
        if (due)
            mChanged.wait_until(lock, *due);
        else
            mChanged.wait(lock);
    }
    --mWaiting;
    // Tested again after the loop, so a cancel that coincides with a due reading wins and the
    // reading stays queued for the next measurement.
    return !Spectro_Get_s_bCancel() && mOpen;
}

void SpectropadSimulator::measureLine(SpectroTarget* target)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Copied before the wait, so targetBytes shows the record as the caller passed it even when
    // the measurement is cancelled.
    if (target) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(target);
        mTarget.assign(bytes, bytes + sizeof *target);
    }
    if (!_waitForReading(lock, true))
        return;
    // Taken off the queue before the failure check, so a call made to fail uses up its reading and
    // the next call gets the following one.
    std::vector<SpectropadPatch> patches = std::move(mLines.front().value);
    mLines.pop_front();
    if (_fails("Spectro_MeasureLine"))
        return;
    mErrorCode = 0;
    if (!target || !target->patches)
        return;
    // Bounded by the strip queued and the allocated room; the target's own patchCount is not
    // consulted. Results past the queued patches keep their earlier values.
    for (size_t i = 0; i < patches.size() && i < size_t(kTargetPatches); ++i) {
        SpectroPatchResult& result = target->patches[i];
        result.L = patches[i].L;
        result.a = patches[i].a;
        result.b = patches[i].b;
        // The record's spectrum is indexed by wavelength / 10 and the queued one starts at 380 nm,
        // hence the offset: band 0 goes to index 38, band 3 (410 nm) to 41. Index 99 is the last,
        // so bands from the 63rd on are dropped.
        for (size_t j = 0; j < patches[i].spectrum.size() && 38 + j < 100; ++j)
            result.spectrum[38 + j] = patches[i].spectrum[j];
    }
}

// Takes no lock, as it touches the caller's record alone. Clearing the pointer makes a second call
// on the same target harmless.
void SpectropadSimulator::freeTarget(SpectroTarget* target)
{
    if (!target)
        return;
    std::free(target->patches);
    target->patches = nullptr;
}

int SpectropadSimulator::measure()
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!_waitForReading(lock, false))
        return 0;
    std::string reply = std::move(mReplies.front().value);
    mReplies.pop_front();
    // A scripted failure loses the reading just taken but leaves mReply and its position alone, so
    // an earlier reply can still be read on.
    if (_fails("Spectro_Measure"))
        return 0;
    mErrorCode = 0;
    mReply = std::move(reply);
    mReplyPos = 0;
    return 1;
}

int SpectropadSimulator::getChar(char* c, int* count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A scripted failure does not move the position, so reading resumes at the same character once
    // it is cleared.
    if (_fails("Spectro_GetChar") || mReplyPos >= mReply.size()) {
        if (count)
            *count = 0;
        return 0;
    }
    if (c)
        *c = mReply[mReplyPos];
    ++mReplyPos;
    // Counts what is left after this character. For "AB\r" the calls give 'A' with 2, 'B' with 1
    // and '\r' with 0, each answering 1; the fourth call answers 0.
    if (count)
        *count = int(mReply.size() - mReplyPos);
    return 1;
}

void SpectropadSimulator::logCall(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(call);
}

void SpectropadSimulator::wake()
{
    // The cancel flag is not guarded by mMutex, so the lock matters here: without it the
    // notification could fall between a waiter's test of the flag and its sleep, and be lost.
    std::lock_guard<std::mutex> lock(mMutex);
    mChanged.notify_all();
}

// ---- Scenario ----

std::string SpectropadSimulator::spotReply(const SpectropadPatch& patch)
{
    std::ostringstream text;
    // Keeps the decimal point a "." whatever the global locale, so the printed numbers do not
    // change with the user's settings.
    text.imbue(std::locale::classic());
    text << std::setprecision(9) << "LAB " << patch.L << " " << patch.a << " " << patch.b
         << " SPECTRAL";
    for (size_t i = 0; i < kPrintedBands; ++i)
        text << " " << (i < patch.spectrum.size() ? patch.spectrum[i] : 0.0);
    // A patch of L 50.5, a 1, b -2 without a spectrum prints "LAB 50.5 1 -2 SPECTRAL", then 38
    // times " 0", then " \r"; the last value is thus closed by a space too.
    text << " \r";
    return text.str();
}

namespace {

using namespace scenario;

// Components left out stay 0. The name is the path of the patch within the scenario and goes into
// error messages. Bands past the 38th are ignored without being checked.
SpectropadPatch patchFromJson(const Object& object, const std::string& name)
{
    SpectropadPatch patch;
    Var value;
    const std::pair<const char*, double*> kComponents[] = {
        {"L", &patch.L}, {"a", &patch.a}, {"b", &patch.b}};
    for (const auto& component : kComponents)
        if (const Var* given = valueAt(object, component.first, value))
            *component.second = number(*given, name + "." + component.first);
    if (object.has("spectrum")) {
        Array::Ptr bands = arrayAt(object, "spectrum", name + ".spectrum");
        for (size_t i = 0; i < bands->size() && i < kPrintedBands; ++i)
            patch.spectrum.push_back(
                number(bands->get(unsigned(i)), indexed(name + ".spectrum", i)));
    }
    return patch;
}

double delayOf(const Object& object, const std::string& name)
{
    Var value;
    const Var* given = valueAt(object, "delay", value);
    return given ? delay(*given, name + ".delay") : 0.0;
}

} // namespace

bool SpectropadSimulator::loadScenario(const std::string& json, std::string& error)
{
    const std::string part = "spectropad";
    // Everything is first read into locals, and the simulator is changed only after the whole text
    // has been accepted; an error in the last strip therefore leaves even "attached" unapplied.
    // The optionals tell a key that is absent from one that is false.
    std::optional<bool> attached;
    std::optional<std::pair<bool, int>> calibration;
    std::vector<std::string> failing;
    std::vector<Scripted> scripted;
    const bool read = guarded(error, [&] {
        Object::Ptr root = parseRoot(json);
        if (!root->has(part))
            return;
        Object::Ptr own = objectAt(*root, part, part);
        Var value;
        if (const Var* given = valueAt(*own, "attached", value))
            attached = boolean(*given, part + ".attached");
        if (own->has("calibration")) {
            const std::string name = part + ".calibration";
            Object::Ptr entry = objectAt(*own, "calibration", name);
            // An empty "calibration" object therefore means success with code 0, not "leave as it
            // is".
            std::pair<bool, int> result{true, 0};
            if (const Var* given = valueAt(*entry, "succeeded", value))
                result.first = boolean(*given, name + ".succeeded");
            if (const Var* given = valueAt(*entry, "code", value))
                result.second = int32Number(*given, name + ".code");
            calibration = result;
        }
        if (own->has("failing")) {
            Array::Ptr names = arrayAt(*own, "failing", part + ".failing");
            for (size_t i = 0; i < names->size(); ++i)
                failing.push_back(text(names->get(unsigned(i)), indexed(part + ".failing", i)));
        }
        if (own->has("spots")) {
            Array::Ptr list = arrayAt(*own, "spots", part + ".spots");
            for (size_t i = 0; i < list->size(); ++i) {
                const std::string name = indexed(part + ".spots", i);
                Object::Ptr entry = objectAt(*list, i, name);
                Scripted spot;
                spot.delay = delayOf(*entry, name);
                const Var* reply = valueAt(*entry, "reply", value);
                // A given "reply" wins, and the patch keys beside it are then not read.
                spot.reply = reply ? text(*reply, name + ".reply")
                                   : spotReply(patchFromJson(*entry, name));
                scripted.push_back(std::move(spot));
            }
        }
        if (own->has("strips")) {
            Array::Ptr list = arrayAt(*own, "strips", part + ".strips");
            for (size_t i = 0; i < list->size(); ++i) {
                const std::string name = indexed(part + ".strips", i);
                Object::Ptr entry = objectAt(*list, i, name);
                Scripted strip;
                strip.line = true;
                strip.delay = delayOf(*entry, name);
                Array::Ptr patches = arrayAt(*entry, "patches", name + ".patches");
                for (size_t j = 0; j < patches->size(); ++j) {
                    const std::string patch = indexed(name + ".patches", j);
                    strip.patches.push_back(patchFromJson(*objectAt(*patches, j, patch), patch));
                }
                scripted.push_back(std::move(strip));
            }
        }
    });
    if (!read)
        return false;
    std::lock_guard<std::mutex> lock(mMutex);
    if (attached) {
        mAttached = *attached;
        // Detaching closes an open instrument, while attaching never opens one.
        mOpen = mOpen && mAttached;
    }
    if (calibration) {
        mCalibrationOk = calibration->first;
        mErrorCode = calibration->second;
    }
    // Names are added to those already failing; a scenario cannot clear one.
    mFailing.insert(failing.begin(), failing.end());
    for (Scripted& entry : scripted)
        mScenario.push_back(std::move(entry));
    mChanged.notify_all();
    return true;
}

void SpectropadSimulator::runScenario()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // One start time for the whole scenario, so delays do not add up: spots with delays 2 and 3
    // are due 2 s and 3 s after this call, not 2 s and 5 s.
    const Clock::time_point now = Clock::now();
    for (Scripted& entry : mScenario) {
        const auto due = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(entry.delay));
        if (entry.line)
            mLines.push_back({due, std::move(entry.patches)});
        else
            mReplies.push_back({due, std::move(entry.reply)});
    }
    // The entries have been moved out, so a second run must not queue them again.
    mScenario.clear();
    mChanged.notify_all();
}
