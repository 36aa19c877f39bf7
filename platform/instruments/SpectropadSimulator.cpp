// SpectropadSimulator.cpp (instruments)

#include "SpectropadSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTargetPatches = 256;

} // namespace

SpectropadSimulator& SpectropadSimulator::shared()
{
    static SpectropadSimulator instance;
    return instance;
}

void SpectropadSimulator::reset()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAttached = false;
    mOpen = false;
    mReplies.clear();
    mLines.clear();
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
    mChanged.notify_all();
}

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
    mChanged.notify_all();
}

void SpectropadSimulator::queueReply(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.push_back(text);
    mChanged.notify_all();
}

void SpectropadSimulator::queueLine(std::vector<SpectropadPatch> patches)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::move(patches));
    mChanged.notify_all();
}

void SpectropadSimulator::setCalibration(bool succeeded, int code)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalibrationOk = succeeded;
    mErrorCode = code;
}

bool SpectropadSimulator::waitUntilMeasuring(double seconds)
{
    std::unique_lock<std::mutex> lock(mMutex);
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
    mCalls.push_back("Spectro_Init");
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
    return mOpen && mCalibrationOk ? 1 : 0;
}

int SpectropadSimulator::errorGetLast()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrorCode;
}

int SpectropadSimulator::parseFile(SpectroTarget* target, const char* path)
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mParses;
    if (!target || !path)
        return 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return 0;
    std::fclose(file);
    std::memset(target, 0, sizeof *target);
    target->patches = static_cast<SpectroPatchResult*>(
        std::calloc(kTargetPatches, sizeof(SpectroPatchResult)));
    return target->patches ? 1 : 0;
}

bool SpectropadSimulator::_waitForReading(std::unique_lock<std::mutex>& lock, bool line)
{
    ++mWaiting;
    ++mMeasuring;
    mChanged.notify_all();
    mChanged.wait(lock, [this, line] {
        return Spectro_Get_s_bCancel() || !mOpen || (line ? !mLines.empty() : !mReplies.empty());
    });
    --mWaiting;
    return !Spectro_Get_s_bCancel() && mOpen;
}

void SpectropadSimulator::measureLine(SpectroTarget* target)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (target) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(target);
        mTarget.assign(bytes, bytes + sizeof *target);
    }
    if (!_waitForReading(lock, true))
        return;
    std::vector<SpectropadPatch> patches = std::move(mLines.front());
    mLines.pop_front();
    if (!target || !target->patches)
        return;
    for (size_t i = 0; i < patches.size() && i < size_t(kTargetPatches); ++i) {
        SpectroPatchResult& result = target->patches[i];
        result.L = patches[i].L;
        result.a = patches[i].a;
        result.b = patches[i].b;
        for (size_t j = 0; j < patches[i].spectrum.size() && 38 + j < 100; ++j)
            result.spectrum[38 + j] = patches[i].spectrum[j];
    }
}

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
    mReply = mReplies.front();
    mReplies.pop_front();
    mReplyPos = 0;
    return 1;
}

int SpectropadSimulator::getChar(char* c, int* count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mReplyPos >= mReply.size()) {
        if (count)
            *count = 0;
        return 0;
    }
    if (c)
        *c = mReply[mReplyPos];
    ++mReplyPos;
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
    std::lock_guard<std::mutex> lock(mMutex);
    mChanged.notify_all();
}
