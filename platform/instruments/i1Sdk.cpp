// i1Sdk.cpp (instruments)
// The I1_ calls: answered by the simulator when it is chosen, else by "none" (no device).

#include "i1Sdk.h"

#include "BackendChoice.h"
#include "I1Simulator.h"

#include <atomic>

namespace {

// Passes the I1_ calls to the shared I1Simulator while this flag is set, and otherwise answers as
// a system with no device connected. selectI1Backend hands the flag to chooseBackend, and the
// calls ask for it anew through simulator(), so a change takes effect with the next call. Handler
// registration is the exception and ignores the flag.
std::atomic<bool> _gSimulated{false};
// The answer of calls that need a device; missing arguments give 1 instead.
constexpr I1_ResultType kNoDevice = 2;

// Null means "none". Callers keep the result in a local and test that, so a switch by another
// thread during a call cannot turn a tested pointer into null.
I1Simulator* simulator()
{
    return _gSimulated ? &I1Simulator::shared() : nullptr;
}

} // namespace

namespace instruments
{

bool selectI1Backend(const std::string& name)
{
    return chooseBackend(name, _gSimulated);
}

std::string i1BackendName()
{
    return backendName(_gSimulated);
}

} // namespace instruments

extern "C" {

I1_ResultType I1_RegisterDeviceEventHandler(I1_DeviceEventHandler handler, void* context)
{
    // Registrations go to the simulator even under "none", so that choosing it later keeps them.
    return I1Simulator::shared().registerHandler(handler, context);
}

I1_ResultType I1_GetDevices(I1_DeviceHandle** devices, int32_t* count)
{
    if (I1Simulator* s = simulator())
        return s->getDevices(devices, count);
    if (!devices || !count)
        return 1;
    *devices = nullptr;
    *count = 0;
    // Having no devices is a success with an empty list, so a caller looking for instruments sees
    // none rather than an error.
    return 0;
}

I1_ResultType I1_OpenDevice(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->openDevice(device) : kNoDevice;
}

I1_ResultType I1_CloseDevice(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->closeDevice(device) : kNoDevice;
}

I1_ConnectionStatus I1_GetConnectionStatus(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    // This returns a status, not a result code, so kNoDevice would be out of place here; the same
    // goes for the sample count and the button status.
    return s ? s->connectionStatus(device) : 0;
}

I1_ResultType I1_SetOption(I1_DeviceHandle device, const char* key, const char* value)
{
    I1Simulator* s = simulator();
    return s ? s->setDeviceOption(device, key, value) : kNoDevice;
}

I1_ResultType I1_GetOption(I1_DeviceHandle device, const char* key, char* buffer, uint32_t* size)
{
    if (I1Simulator* s = simulator())
        return s->getDeviceOption(device, key, buffer, size);
    // The text is emptied as well, so a caller that reads the buffer despite the result finds no
    // stale content. This needs room for the terminator.
    if (buffer && size && *size > 0) {
        buffer[0] = '\0';
        *size = 0;
    }
    return kNoDevice;
}

I1_ResultType I1_GetGlobalOption(const char* key, char* buffer, uint32_t* size)
{
    if (I1Simulator* s = simulator())
        return s->getGlobalOption(key, buffer, size);
    if (!buffer || !size || *size == 0)
        return 1;
    // A global option belongs to no device, so "none" answers with an empty text and success.
    buffer[0] = '\0';
    *size = 0;
    return 0;
}

I1_ResultType I1_Calibrate(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->calibrate(device) : kNoDevice;
}

I1_ResultType I1_TriggerMeasurement(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->trigger(device) : kNoDevice;
}

int32_t I1_GetNumberOfAvailableSamples(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->sampleCount(device) : 0;
}

I1_ResultType I1_GetTriStimulus(I1_DeviceHandle device, float* values, int32_t index)
{
    I1Simulator* s = simulator();
    return s ? s->triStimulus(device, values, index) : kNoDevice;
}

I1_ResultType I1_GetSpectrum(I1_DeviceHandle device, float* spectrum, int32_t index)
{
    I1Simulator* s = simulator();
    return s ? s->spectrum(device, spectrum, index) : kNoDevice;
}

I1_ResultType I1_SetSubstrate(I1_DeviceHandle device, const float* spectrum)
{
    I1Simulator* s = simulator();
    return s ? s->setSubstrate(device, spectrum) : kNoDevice;
}

int32_t I1_GetButtonStatusD(I1_DeviceHandle device)
{
    I1Simulator* s = simulator();
    return s ? s->buttonStatus(device) : 0;
}

} // extern "C"
