/* i1Sdk.h (instruments)
 * The i1 Pro instrument interface the drivers call: devices are listed, opened and closed;
 * settings are named text options; a measurement is triggered and then read sample by
 * sample. Events (button, arrival, removal) reach a registered handler on a thread of the
 * layer's own.
 *
 * Results: I1_ResultType, 0 on success, otherwise a status code (13 not calibrated, 51 device
 * in use, 52 USB error, 53 USB power, 54 calibration failed, 60 recognition failed, 63 ruler
 * length exceeded, 64 missed patches, 66 wrong patch count, 1 bad argument, 2 no device).
 * Connection status 3 means connected. Event codes: 1 button pressed, 2 scan ready to move,
 * 3 lamp restore, 12 and 18 device gone, 17 device arrived, 67 status refresh.
 * A spectrum holds I1_SPECTRUM_SIZE values, 380 to 730 nm in 10 nm steps; a tristimulus
 * sample three values in the colour space that the options ask for.
 * Which implementation answers (none, or the simulator) is chosen by the C++ side; with none
 * no device is ever listed. */

#ifndef QOR_I1SDK_H
#define QOR_I1SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif



typedef struct I1_Device_* I1_DeviceHandle;
typedef int32_t I1_ResultType;
typedef int32_t I1_DeviceEvent;
typedef int32_t I1_ConnectionStatus;

enum { I1_SPECTRUM_SIZE = 36, I1_CONNECTED = 3, I1_BUTTON_PRESSED = 1000 };

/* Called on a thread of the layer with the device, the event code and the context given at
 * registration. */
typedef void (*I1_DeviceEventHandler)(I1_DeviceHandle device, I1_DeviceEvent event,
                                      void* context);

/* Each context keeps one handler; a null handler removes that context's registration. After
 * the call returns, the removed handler is not running and will not be called again. */
I1_ResultType I1_RegisterDeviceEventHandler(I1_DeviceEventHandler handler,
                                                          void* context);
/* The attached devices; the list stays valid until the next call. */
I1_ResultType I1_GetDevices(I1_DeviceHandle** devices, int32_t* count);
I1_ResultType I1_OpenDevice(I1_DeviceHandle device);
I1_ResultType I1_CloseDevice(I1_DeviceHandle device);
I1_ConnectionStatus I1_GetConnectionStatus(I1_DeviceHandle device);
I1_ResultType I1_SetOption(I1_DeviceHandle device, const char* key,
                                         const char* value);
/* Copies the value with its terminating zero into buffer (size in bytes, in: capacity, out:
 * length written); a value that does not fit is cut at capacity - 1. */
I1_ResultType I1_GetOption(I1_DeviceHandle device, const char* key, char* buffer,
                                         uint32_t* size);
I1_ResultType I1_GetGlobalOption(const char* key, char* buffer, uint32_t* size);
I1_ResultType I1_Calibrate(I1_DeviceHandle device);
I1_ResultType I1_TriggerMeasurement(I1_DeviceHandle device);
int32_t I1_GetNumberOfAvailableSamples(I1_DeviceHandle device);
/* Three values of sample index. */
I1_ResultType I1_GetTriStimulus(I1_DeviceHandle device, float* values,
                                              int32_t index);
/* I1_SPECTRUM_SIZE values of sample index. */
I1_ResultType I1_GetSpectrum(I1_DeviceHandle device, float* spectrum,
                                           int32_t index);
I1_ResultType I1_SetSubstrate(I1_DeviceHandle device, const float* spectrum);
int32_t I1_GetButtonStatusD(I1_DeviceHandle device);

#ifdef __cplusplus
}
#endif

#endif
