// Spectropad.cpp (qormatch_model)

#include "Spectropad.h"

#include "AlertPresenter.h"
#include "CommonFunctions.h"
#include "Logger.h"
#include "MainThreadDispatcher.h"
#include "NotificationCenter.h"
#include "SerialQueue.h"
#include "Spectro.h"
#include "SpectropadSdk.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives a measuring instrument through the Spectropad library and delivers its readings as
// "spectroMeasureFinished" notifications. prepareForMeasure copies the settings and queues a loop
// on the worker thread: GetSpotData for a scan count below 2, otherwise GetLineData. A loop
// configures the instrument, measures, rejects failed or empty readings and posts the rest to the
// main thread. Stopping it takes two flags in a fixed order, first the operation's own and then
// the library's. Work posted to the main thread checks mAlive first, because the driver may be
// gone by then.
const char* const kChartName = "RGBReprofileChart750_v3_SpectroPAD.tdef";
// The limit includes the terminating zero: 2047 characters pass, 2048 are refused.
constexpr size_t kMaxChartPath = 2048;
// The library's record; only the queue's worker touches it.
SpectroTarget _gTarget;
// Guards the path, which may be set on one thread while the worker reads it through
// configureSpectroPad.
std::mutex _gChartMutex;
std::string _gChartPath;

void log(const std::string& line)
{
    Logger::shared().log(line);
}

// The largest patch whose strip of 256 patches still fits the strip size.
constexpr int kMaxPatchSize = INT_MAX / QorSpectro::kMaxPatches;

// Shows the alert refusing a patch width; false when it is acceptable.
bool refusePatchSize(int mm)
{
    std::string fault;
    if (mm <= 11)
        fault = "PatchWidth must be 12 mm or bigger.";
    else if (mm > kMaxPatchSize)
        fault = stringWithFormat("PatchWidth must be %d mm or smaller.", kMaxPatchSize);
    else
        return false;
    runAlert(AlertStyle::Critical, "Spectropad Error", fault, {"Ok"});
    return true;
}

int errorCallback(const char* message)
{
    log("** ERROR **");
    // The message is passed as an argument and not as the format, so a percent sign in it does no
    // harm.
    log(stringWithFormat("%s", message ? message : ""));
    return 1;
}

void clearHandlers()
{
    Spectro_SetDoEventsHandler(nullptr);
    Spectro_SetErrorHandler(nullptr);
    Spectro_SetProgressor(nullptr);
}

bool isCancelled(const std::atomic<bool>& cancelled)
{
    // Either flag ends a loop. The first belongs to one operation; the second is shared by
    // whatever uses the library and is cleared by startLoop.
    return cancelled || Spectro_Get_s_bCancel();
}

// Clears the library's flag for a loop that starts; false when the loop was cancelled
// meanwhile (the canceller marks the loop before it sets the flag).
bool startLoop(const std::atomic<bool>& cancelled)
{
    // Clearing must come before the read. A cancel that came earlier has already marked the loop,
    // and one that comes later leaves the library's flag raised for the next check.
    Spectro_Set_s_bCancel(0);
    return !cancelled;
}

std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    // Empty parts are kept, so "a  b" split at one space gives "a", "" and "b"; _parseSpot relies
    // on this when it counts parts. The separator must not be empty, since start would then never
    // advance.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

// Creates each missing folder of path (ending in "/"), the last one with mode 0700, and checks
// that the last one is a folder of ours that no one else can enter.
bool makePrivateFolder(const std::string& path)
{
    // The search starts at 1 to skip the root. "/a/b/" is handled as "/a" and then "/a/b"; without
    // the closing slash the last folder would be left out.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat existing;
        if (stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
            continue;
        // EEXIST is no failure yet, as another process may have made the folder since the stat;
        // the check after the loop decides about the last one.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    // The slash is cut off because lstat would otherwise follow a symbolic link; without it a link
    // in place of the folder is refused.
    const std::string folder = path.substr(0, path.size() - 1);
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return false;
    // An existing folder of ours that group or others can access is narrowed to 0700, and refused
    // if that fails.
    if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

Spectropad::Spectropad()
{
    CommonFunctions& common = CommonFunctions::sharedManager();
    // The stored width is taken unchecked here; setScanCount checks it before computing with it.
    mPatchSize = TextFormat::leadingInteger(common.defaultValueForKey("patchSize"));
    mStripSize = TextFormat::leadingInteger(common.defaultValueForKey("stripSize"));
    mConnected = false;
}

Spectropad::~Spectropad()
{
    // The observer's callback holds this, so it must go before the object does.
    if (mCloseObserver)
        NotificationCenter::defaultCenter().removeObserver(mCloseObserver);
    if (mSyncQueue) {
        // The order matters: the operation is marked, the library's flag wakes a blocked call, and
        // the reset joins the worker. After that no loop can touch this object.
        mSyncQueue->cancelAllOperations();
        Spectro_Set_s_bCancel(1);
        mSyncQueue.reset();
    }
}

std::string Spectropad::workingFolder()
{
    std::string base;
    // The first variable holding an absolute path decides, and a failure there does not move on to
    // the next one. HOME=/home/u gives "/home/u/.cache/qormatch/tmp/". The result is empty when
    // there is no usable folder, which willConnect treats as not connected.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        base = std::string(runtime) + "/qormatch/";
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        base = std::string(cache) + "/qormatch/tmp/";
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache/qormatch/tmp/";
    else
        return {};
    return makePrivateFolder(base) ? base : std::string();
}

std::string Spectropad::chartPath()
{
    {
        std::lock_guard<std::mutex> lock(_gChartMutex);
        // A path that was set wins and is returned without a look at the file.
        if (!_gChartPath.empty())
            return _gChartPath;
    }
    const std::string folder = Spectro::executableFolder();
    const std::string built = folder + "/resources/" + kChartName;
    // Resources beside the executable come before the shared folder. The fallback is not checked
    // here; a missing chart shows up when configureSpectroPad fails to parse it.
    if (access(built.c_str(), R_OK) == 0)
        return built;
    return folder + "/../share/qormatch/" + kChartName;
}

void Spectropad::setChartPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_gChartMutex);
    _gChartPath = path;
}

void Spectropad::disconnect()
{
    mConnected = false;
    // Marks the operation before raising the library's flag, as startLoop needs. The worker is not
    // waited for, so it may still be finishing when this returns.
    if (mSyncQueue)
        mSyncQueue->cancelAllOperations();
    Spectro_Set_s_bCancel(1);
    mNumberOfMeasurement = 0;
    QorSpectro::disconnect();
}

bool Spectropad::willConnect()
{
    // Ends an earlier session before a new one is opened.
    Spectro_Close();
    const std::string folder = workingFolder();
    if (folder.empty()) {
        log("No private working folder for the Spectropad");
        mConnected = false;
        return false;
    }
    Spectro_Set_s_pSpectroPath(folder.c_str());
    // Installed before Spectro_Init, so that errors during the start reach the log too.
    Spectro_SetErrorHandler(errorCallback);
    mConnected = Spectro_Init(0, 0) != 0;
    log(stringWithFormat("spectroPath: %s", Spectro_Get_s_pSpectroPath()));
    if (mConnected) {
        log(stringWithFormat("Instrument connected! Model: %s", Spectro_Get_s_pModel()));
        Spectro_SendCommand("SCREEN_HOME\r");
    }
    else {
        log("No Instrument connected!");
    }
    return mConnected;
}

bool Spectropad::setup()
{
    QorSpectro::setup();
    // setup may run again; without the removal one "closeConnection" would be handled twice.
    if (mCloseObserver)
        NotificationCenter::defaultCenter().removeObserver(mCloseObserver);
    mCloseObserver = NotificationCenter::defaultCenter().addObserver(
        "closeConnection", nullptr, [this](const Notification&) { closeConnection(); });
    prepareForMeasure();
    return true;
}

bool Spectropad::isCalibrated()
{
    log(stringWithFormat("Spectropad Calibrated: %s", mCalibrated ? "Yes" : "No"));
    return mCalibrated;
}

std::vector<std::string> Spectropad::getIlluminantList()
{
    return {"A", "C", "D50", "D55", "D65"};
}

std::vector<std::string> Spectropad::getModeList()
{
    return {"Reflectance Spot", "Reflectance Scan", "UV Reflectance Spot", "UV Reflectance Scan"};
}

int Spectropad::getIlluminantCMMvalue(const std::string& illuminant)
{
    // These codes differ from those of illuminantCode: D65 is 5 here and 2 there, so the two must
    // not be swapped. An unknown name gives 0, the same as "A".
    static const std::pair<const char*, int> codes[] = {
        {"A", 0}, {"C", 2}, {"D50", 3}, {"D55", 4}, {"D65", 5}};
    for (const auto& entry : codes)
        if (illuminant == entry.first)
            return entry.second;
    return 0;
}

int Spectropad::illuminantCode(const std::string& illuminant)
{
    // The numbering sent to the instrument as V17 and written to the chart record. An unknown name
    // gives 0, the same as "A".
    static const std::pair<const char*, int> codes[] = {
        {"A", 0}, {"C", 1}, {"D65", 2}, {"D50", 3}, {"D55", 4}};
    for (const auto& entry : codes)
        if (illuminant == entry.first)
            return entry.second;
    return 0;
}

int Spectropad::observerFlag(int observer)
{
    return observer == 10 ? 1 : 0;
}

void Spectropad::setMode(const std::string& mode)
{
    QorSpectro::setMode(mode);
    // A spot mode forces the count to 1. If the patch width is refused, setScanCount returns early
    // and the mode stays changed.
    if (mode == "Reflectance Spot" || mode == "UV Reflectance Spot")
        setScanCount(1);
}

void Spectropad::setScanCount(int count)
{
    if (refusePatchSize(mPatchSize))
        return;
    QorSpectro::setScanCount(count);
    // The strip length follows from the count: 20 patches of 12 mm make 240 mm.
    mStripSize = mScanCount * mPatchSize;
    // Read before the mode changes below, so that the UV choice survives the switch.
    const bool uv = isUVMode(mMode);
    // Keeps mode and count in step: a count of 1 under "UV Reflectance Scan" gives "UV Reflectance
    // Spot", and 5 under a spot mode gives the matching scan. The base setMode is called because
    // this class's own would call back into setScanCount.
    if (mScanCount < 2 && isScanMode(mMode))
        QorSpectro::setMode(uv ? "UV Reflectance Spot" : "Reflectance Spot");
    else if (mScanCount >= 2 && !isScanMode(mMode))
        QorSpectro::setMode(uv ? "UV Reflectance Scan" : "Reflectance Scan");
    NotificationCenter::defaultCenter().post({"updateStripPatchSize", nullptr, {}});
}

Spectropad::MeasureSettings Spectropad::currentSettings() const
{
    // A copy for the worker, which must not read fields that the main thread may change during a
    // loop.
    MeasureSettings settings;
    settings.illuminant = mIlluminant;
    settings.observer = mObserver;
    settings.mode = mMode;
    settings.uvFilter = isUVMode(mMode);
    settings.scanCount = mScanCount;
    settings.patchSize = mPatchSize;
    settings.stripSize = mStripSize;
    return settings;
}

void Spectropad::prepareForMeasure()
{
    // The running loop is marked before the library's flag wakes it (see startLoop).
    if (mSyncQueue)
        mSyncQueue->cancelAllOperations();
    else
        mSyncQueue = std::make_unique<SerialQueue>();
    Spectro_Set_s_bCancel(1);
    mNumberOfMeasurement = 0;
    const MeasureSettings settings = currentSettings();
    // The new operation has its own cancel flag, so the cancel above does not reach it, and its
    // startLoop clears the library's flag raised just before. Settings changed later take effect
    // with the next call.
    mSyncQueue->addOperation([this, settings](const std::atomic<bool>& cancelled) {
        if (settings.scanCount < 2)
            GetSpotData(settings, cancelled);
        else
            GetLineData(settings, cancelled);
    });
}

int Spectropad::measure()
{
    // Runs the loop on the calling thread and blocks until it ends. This flag never changes, so a
    // cancel can come through the library's flag alone.
    const std::atomic<bool> never{false};
    const MeasureSettings settings = currentSettings();
    return settings.scanCount < 2 ? GetSpotData(settings, never) : GetLineData(settings, never);
}

int Spectropad::_calibrateInstrument()
{
    const int r = Spectro_Calibrate();
    // The posted work may run after the driver is destroyed; the weak pointer tells it so before
    // this is used.
    std::weak_ptr<char> alive = mAlive;
    // The driver's fields belong to the main thread.
    MainThreadDispatcher::shared().post([this, alive, r] {
        if (!alive.lock())
            return;
        mNumberOfMeasurement = 0;
        mCalibrated = r != 0;
    });
    if (r != 0)
        return 0;
    const int code = Spectro_ErrorGetLast();
    log(stringWithFormat("Calibrating Error Code: %d", code));
    return code;
}

int Spectropad::calibrate()
{
    QorSpectro::calibrate();
    const int r = Spectro_Calibrate();
    // Written directly instead of being posted as in _calibrateInstrument, so this belongs on the
    // main thread.
    mCalibrated = r != 0;
    if (r != 0)
        return 0;
    const int code = Spectro_ErrorGetLast();
    log(stringWithFormat("Calibrating Error Code: %d", code));
    return code;
}

void Spectropad::setPatchSize(int mm)
{
    if (refusePatchSize(mm))
        return;
    mPatchSize = mm;
    persist("patchSize", int64_t(mm));
    // Recomputes the strip length for the new width and announces it. A refused width has returned
    // above and changes nothing.
    setScanCount(mScanCount);
}

void Spectropad::setStripSize(int mm)
{
    mStripSize = mm;
    persist("stripSize", int64_t(mm));
}

int Spectropad::configureSpectroPad(int line, const MeasureSettings& settings)
{
    const int v17 = illuminantCode(settings.illuminant);
    const int v18 = observerFlag(settings.observer);
    if (line == 1) {
        const std::string chart = chartPath();
        if (chart.size() >= kMaxChartPath) {
            log("The chart definition path is too long");
        }
        // The length test comes first, so an overlong path never reaches the library.
        if (chart.size() >= kMaxChartPath || Spectro_ParseFile(&_gTarget, chart.c_str()) != 1) {
            Spectro_SendCommand("SCREEN_HOME\r");
            clearHandlers();
            return -1;
        }
        // Written after the parse, so that the settings win over the chart file: one row of
        // scanCount patches in a single strip.
        _gTarget.filter = settings.uvFilter ? 2 : 0;
        _gTarget.illuminant = v17;
        _gTarget.observer = v18;
        _gTarget.patchCount = settings.scanCount;
        _gTarget.rowCount = 1;
        _gTarget.columnCount = settings.scanCount;
        _gTarget.stripCount = 1;
        _gTarget.lineState = 1;
        _gTarget.stripLength = double(settings.stripSize);
        return 0;
    }
    // Asks for the reply form that _parseSpot takes apart at the word "SPECTRAL".
    Spectro_SendCommand("AUTOPRINT=LAB,SPECTRAL\r");
    Spectro_SendCommand(stringWithFormat("V17=%i\r", v17).c_str());
    Spectro_SendCommand(stringWithFormat("V18=%i\r", v18).c_str());
    Spectro_SendCommand(settings.uvFilter ? "SPOTMODE=M2\r" : "SPOTMODE=M0\r");
    return _calibrateInstrument();
}

void Spectropad::_endLoop()
{
    // The command needs the open session, so the close comes last.
    Spectro_SendCommand("SCREEN_HOME\r");
    clearHandlers();
    Spectro_Close();
}

void Spectropad::_post(const float* colors, const float* spectra, size_t patches, int scanCount)
{
    Notification notification{"spectroMeasureFinished", this, {}};
    // The floats travel as raw bytes in a string, so a receiver must read them back as floats of
    // the same layout. The copy also lets the caller's buffers go before the main thread gets to
    // the notification.
    notification.userInfo["outColors"].assign(reinterpret_cast<const char*>(colors),
                                              patches * kColorFloats * sizeof(float));
    notification.userInfo["outSpectrum"].assign(reinterpret_cast<const char*>(spectra),
                                                patches * kSpectrumFloats * sizeof(float));
    notification.userInfo["scanCount"] = std::to_string(scanCount);
    std::weak_ptr<char> alive = mAlive;
    MainThreadDispatcher::shared().post([alive, notification] {
        // The notification carries the driver as its sender and must not go out once the driver is
        // gone.
        if (alive.lock())
            NotificationCenter::defaultCenter().post(notification);
    });
}

int Spectropad::GetLineData(const MeasureSettings& settings, const std::atomic<bool>& cancelled)
{
    if (!startLoop(cancelled))
        return -1;
    int r = configureSpectroPad(1, settings);
    bool toldEmpty = false;
    while (r >= 0) {
        _gTarget.lineState = 1;
        Spectro_MeasureLine(&_gTarget, nullptr);
        // A cancelled loop frees its record but skips _endLoop: after prepareForMeasure the next
        // loop continues on the same session, which a close here would end.
        if (isCancelled(cancelled)) {
            Spectro_FreeTarget(&_gTarget);
            return -1;
        }
        // A line the library reports as failed is no reading, whatever it left in the record.
        const int failure = Spectro_ErrorGetLast();
        int count = _gTarget.patchCount;
        // The buffers below have kMaxPatches slots, so more patches would be written past their
        // end.
        if (count > kMaxPatches) {
            log(stringWithFormat("The strip holds %d patches; %d are read", count, kMaxPatches));
            count = kMaxPatches;
        }
        if (!_gTarget.patches)
            count = 0;
        // A line the library gave back without values (none measured, as when the instrument
        // is unplugged, or a patch left out) is no reading: nothing is posted. A line with no
        // value at all is told once until a line is read, and the loop pauses before it arms
        // again, so that an instrument that answers at once does not make it a busy loop.
        int emptyPatch = -1;
        bool anyValue = false;
        // Remembers the first patch without values. If the third of five is empty, emptyPatch is 2
        // and the alert names patch 3.
        for (int i = 0; i < count; ++i) {
            if (_patchHoldsValues(_gTarget.patches[i]))
                anyValue = true;
            else if (emptyPatch < 0)
                emptyPatch = i;
        }
        if (failure != 0 || !anyValue || emptyPatch >= 0) {
            const bool nothing = failure != 0 || !anyValue;
            // A strip with a gap is told each time, because it was read and can be repeated. A
            // failed or wholly empty one is told once, until a strip is read in full.
            if (!nothing)
                _stripNotRead(stringWithFormat("patch %d of the strip", emptyPatch + 1));
            else if (!toldEmpty && failure != 0)
                _spotNotRead("the strip", _failureReason(failure));
            else if (!toldEmpty)
                _stripNotRead("the strip");
            toldEmpty = toldEmpty || nothing;
            Spectro_FreeTarget(&_gTarget);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!startLoop(cancelled))
                return -1;
            // The record was freed, so the chart is parsed again before the next line.
            r = configureSpectroPad(1, settings);
            continue;
        }
        toldEmpty = false;
        // The size is fixed whatever the strip holds; slots beyond count stay zero, and scanCount
        // in the notification tells how many patches were asked for.
        std::vector<float> colors(size_t(kMaxPatches) * kColorFloats, 0.0f);
        std::vector<float> spectra(size_t(kMaxPatches) * kSpectrumFloats, 0.0f);
        for (int i = 0; i < count; ++i) {
            const SpectroPatchResult& result = _gTarget.patches[i];
            float* color = &colors[size_t(i) * kColorFloats];
            // Scales the values to 0..1: L 50 becomes 0.5, a of -128 becomes 0 and a of 127
            // becomes 1. _parseSpot does the same, so both loops post alike.
            color[0] = float(result.L / 100);
            color[1] = float((result.a + 128) / 255);
            color[2] = float((result.b + 128) / 255);
            log(stringWithFormat("outColors %f %f %f", double(color[0]), double(color[1]),
                                 double(color[2])));
            float* spectrum = &spectra[size_t(i) * kSpectrumFloats];
            for (int j = 0; j < 38; ++j) {
                // Takes the 38 values that start at index 38, the same ones _patchHoldsValues
                // tests.
                spectrum[j] = float(result.spectrum[38 + j]);
                log(stringWithFormat("fOutSpectrum: %f", double(spectrum[j])));
            }
        }
        _post(colors.data(), spectra.data(), size_t(kMaxPatches), settings.scanCount);
        Spectro_FreeTarget(&_gTarget);
        if (!startLoop(cancelled))
            return -1;
        r = configureSpectroPad(1, settings);
    }
    // Reached when the configuration fails; cancelled loops have returned before.
    _endLoop();
    return r;
}

int Spectropad::_readReply(std::string& reply, const std::atomic<bool>& cancelled, int& failure)
{
    reply.clear();
    failure = 0;
    // Collects characters up to a carriage return, which stays in the reply. The result is 0 for a
    // full reply, 1 for a library error with its code in failure, and -1 when cancelled or too
    // long.
    while (reply.size() < kMaxReply) {
        if (isCancelled(cancelled))
            return -1;
        char c = 0;
        int remaining = 0;
        if (!Spectro_GetChar(&c, &remaining)) {
            failure = Spectro_ErrorGetLast();
            if (failure != 0)
                return 1;
            // No character and no error means the reply is still coming, so it waits briefly and
            // asks again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        reply += c;
        if (c == '\r')
            return 0;
    }
    log(stringWithFormat("Reply longer than %zu characters", kMaxReply));
    return -1;
}

int Spectropad::_parseSpot(const std::string& reply, float* color, float* spectrum)
{
    const std::vector<std::string> parts = split(reply, "SPECTRAL");
    // The word must occur exactly once, leaving the colour part before it and the spectrum after
    // it.
    if (parts.size() != 2)
        return -1;
    const std::vector<std::string> lab = split(parts[0], " ");
    // "LAB 50 1 2 " splits into "LAB", "50", "1", "2" and an empty part after the last space,
    // which makes 5; the values are at 1 to 3.
    if (lab.size() != 5)
        return -1;
    const double L = TextFormat::leadingNumber(lab[1]);
    const double a = TextFormat::leadingNumber(lab[2]);
    const double b = TextFormat::leadingNumber(lab[3]);
    color[0] = float(L / 100);
    color[1] = float((a + 128) / 255);
    color[2] = float((b + 128) / 255);
    log(stringWithFormat("outColors %f %f %f", double(color[0]), double(color[1]),
                         double(color[2])));
    const std::vector<std::string> values = split(parts[1], " ");
    // The part starts with a space, so index 0 is empty, 1 to 38 are the values and the carriage
    // return after a last space is the 40th. On failure color is already filled, so the caller
    // must drop both arrays.
    if (values.size() < 40)
        return -1;
    for (size_t j = 1; j <= 38; ++j) {
        spectrum[j - 1] = float(TextFormat::leadingNumber(values[j]));
        log(stringWithFormat("fOutSpectrum: %f", double(spectrum[j - 1])));
    }
    return 0;
}

int Spectropad::GetSpotData(const MeasureSettings& settings, const std::atomic<bool>& cancelled)
{
    if (!startLoop(cancelled))
        return 1;
    // Configuration and calibration happen once per loop here, while the strip loop prepares its
    // record anew for each line.
    const int r = configureSpectroPad(0, settings);
    if (r < 0) {
        _endLoop();
        return r;
    }
    // A measurement or reply the library reports as failed is no reading; it is told once until
    // a spot is read, and the loop waits for the next spot.
    bool toldFailure = false;
    for (;;) {
        const int m = Spectro_Measure(1);
        // As in GetLineData, a cancel returns without closing the session.
        if (isCancelled(cancelled))
            return 1;
        if (m != 1) {
            if (const int failure = Spectro_ErrorGetLast()) {
                if (!toldFailure)
                    _spotNotRead("the spot", _failureReason(failure));
                toldFailure = true;
            }
            // An instrument that answers at once must not make this a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::string reply;
        int failure = 0;
        const int read = _readReply(reply, cancelled, failure);
        // A library error leads to another try. A negative result, from a cancel or an overlong
        // reply, ends the loop.
        if (read > 0) {
            if (!toldFailure)
                _spotNotRead("the spot", _failureReason(failure));
            toldFailure = true;
            continue;
        }
        if (read != 0)
            return -1;
        // A complete reply arrived, so the next failure is told again.
        toldFailure = false;
        log("sData " + reply);
        float color[kColorFloats] = {0, 0, 0, 0};
        float spectrum[kSpectrumFloats] = {};
        // A reply of another form ends the loop, and nothing is posted.
        if (_parseSpot(reply, color, spectrum) != 0)
            return -1;
        // A reply of nothing but zeros is no measurement; the loop waits for the next spot.
        if (_isEmptyReading(reply)) {
            _spotNotRead("the spot", "its reply holds no value");
            continue;
        }
        _post(color, spectrum, 1, settings.scanCount);
    }
}

std::string Spectropad::_failureReason(int code)
{
    return stringWithFormat("the instrument reported error %d", code);
}

bool Spectropad::_isEmptyReading(const std::string& reply)
{
    for (const std::string& part : split(reply, " ")) {
        // Skips the words and the terminator, leaving the numbers: "LAB 0 0 0 SPECTRAL 0 \r" is
        // empty, and a single 0.01 in it makes it a reading.
        if (part.empty() || part == "LAB" || part == "SPECTRAL" || part == "\r")
            continue;
        if (TextFormat::leadingNumber(part) != 0)
            return false;
    }
    return true;
}

void Spectropad::_spotNotRead(const std::string& what, const std::string& reason)
{
    const std::string text = "Spectropad could not read " + what + ": " + reason + ".";
    log(text);
    // Called on the worker, so the alert is posted; it is dropped if the driver is gone by then.
    std::weak_ptr<char> alive = mAlive;
    // Alerts belong to the main thread.
    MainThreadDispatcher::shared().post([alive, text] {
        if (alive.lock())
            runAlert(AlertStyle::Critical, "Spectropad Error", text, {"Ok"});
    });
}

bool Spectropad::_patchHoldsValues(const SpectroPatchResult& result)
{
    // Exact comparison with zero is meant here: one value other than zero, in colour or spectrum,
    // makes the patch count as read.
    if (result.L != 0 || result.a != 0 || result.b != 0)
        return true;
    for (int j = 0; j < 38; ++j)
        if (result.spectrum[38 + j] != 0)
            return true;
    return false;
}

void Spectropad::_stripNotRead(const std::string& what)
{
    _spotNotRead(what, "it holds no value");
}

bool Spectropad::UVFilterSelected()
{
    return isUVMode(mMode);
}

void Spectropad::closeConnection()
{
    Spectro_SendCommand("SCREEN_HOME\r");
    clearHandlers();
    // With a log line on either side, a close that does not return shows as the first line without
    // the second.
    log("Spectro_Close called");
    Spectro_Close();
    log("Spectro_Close executed");
}
