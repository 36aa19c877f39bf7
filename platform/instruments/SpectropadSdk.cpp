// SpectropadSdk.cpp (instruments)
// The Spectro_ calls: answered by the simulator when it is chosen, else by "none" (no
// instrument). The cancel flag and the handlers are the layer's own under both.

#include "SpectropadSdk.h"

#include "BackendChoice.h"
#include "SpectropadSimulator.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

// False at start, so "none" answers until a backend is selected. Atomic because the choice can be
// read and changed from different threads without a lock.
std::atomic<bool> _gSimulated{false};
// Kept outside the simulator, whose wait loop reads it through Spectro_Get_s_bCancel. Neither a
// measurement nor the simulator's reset clears it: while it stays non-zero, the next measurement
// returns at once.
std::atomic<int> _gCancel{0};
std::mutex _gPathMutex;
std::string _gPath;

// Callers ask once and keep the pointer, so the test and the use agree even if the backend changes
// in between.
SpectropadSimulator* simulator()
{
    return _gSimulated ? &SpectropadSimulator::shared() : nullptr;
}

// Records just whether a handler was given or cleared, e.g. "Spectro_SetProgressor set"; the
// pointer itself is not stored.
void logHandler(const char* call, bool set)
{
    if (SpectropadSimulator* s = simulator())
        s->logCall(std::string(call) + (set ? " set" : " cleared"));
}

} // namespace

namespace instruments
{

bool selectSpectropadBackend(const std::string& name)
{
    return chooseBackend(name, _gSimulated);
}

std::string spectropadBackendName()
{
    return backendName(_gSimulated);
}

} // namespace instruments

extern "C" {

int Spectro_Init(int, int)
{
    SpectropadSimulator* s = simulator();
    return s ? s->init() : 0;
}

void Spectro_Close(void)
{
    if (SpectropadSimulator* s = simulator())
        s->close();
}

void Spectro_Set_s_pSpectroPath(const char* folder)
{
    {
        // The inner scope releases the path lock before the simulator takes its own mutex, so the
        // two are not held together.
        std::lock_guard<std::mutex> lock(_gPathMutex);
        _gPath = folder ? folder : "";
    }
    if (SpectropadSimulator* s = simulator())
        s->setPath(folder);
}

const char* Spectro_Get_s_pSpectroPath(void)
{
    std::lock_guard<std::mutex> lock(_gPathMutex);
    return _gPath.c_str();
}

const char* Spectro_Get_s_pModel(void)
{
    return simulator() ? "Spectropad (simulated)" : "";
}

void Spectro_SetErrorHandler(Spectro_ErrorHandler handler)
{
    logHandler("Spectro_SetErrorHandler", handler != nullptr);
}

void Spectro_SetDoEventsHandler(Spectro_DoEventsHandler handler)
{
    logHandler("Spectro_SetDoEventsHandler", handler != nullptr);
}

void Spectro_SetProgressor(Spectro_Progressor progressor)
{
    logHandler("Spectro_SetProgressor", progressor != nullptr);
}

void Spectro_SendCommand(const char* command)
{
    if (SpectropadSimulator* s = simulator())
        s->sendCommand(command);
}

int Spectro_Calibrate(void)
{
    SpectropadSimulator* s = simulator();
    return s ? s->calibrate() : 0;
}

int Spectro_ErrorGetLast(void)
{
    SpectropadSimulator* s = simulator();
    return s ? s->errorGetLast() : 0;
}

void Spectro_Set_s_bCancel(int cancel)
{
    // The flag must be stored before the wake: a woken measurement tests it again and would go
    // back to sleep on the old value.
    _gCancel = cancel;
    if (SpectropadSimulator* s = simulator())
        s->wake();
}

int Spectro_Get_s_bCancel(void)
{
    return _gCancel;
}

int Spectro_ParseFile(SpectroTarget* target, const char* path)
{
    SpectropadSimulator* s = simulator();
    return s ? s->parseFile(target, path) : 0;
}

void Spectro_MeasureLine(SpectroTarget* target, void*)
{
    if (SpectropadSimulator* s = simulator())
        s->measureLine(target);
}

void Spectro_FreeTarget(SpectroTarget* target)
{
    // Whatever parsing allocated is released, whichever backend answers now.
    SpectropadSimulator::shared().freeTarget(target);
}

int Spectro_Measure(int)
{
    SpectropadSimulator* s = simulator();
    return s ? s->measure() : 0;
}

int Spectro_GetChar(char* c, int* count)
{
    SpectropadSimulator* s = simulator();
    if (!s) {
        // Zeroed as well as answering 0, so a caller that reads until the count runs out stops
        // without an instrument.
        if (count)
            *count = 0;
        return 0;
    }
    return s->getChar(c, count);
}

} // extern "C"
