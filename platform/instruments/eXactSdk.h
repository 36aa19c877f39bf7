/* eXactSdk.h (instruments)
 * The entry points of the eXact driver library, which the driver loads at run time and looks up
 * by name (see Spectro.h). Texts are C texts owned by the library and valid until its next call;
 * truth values are ints, non-zero for true. Spectral values are reflectances in percent.
 *
 * Lookup order: the first EXACT_REQUIRED_ENTRIES names must all exist; the rest are optional. */

#ifndef QOR_EXACTSDK_H
#define QOR_EXACTSDK_H

#ifdef __cplusplus
extern "C" {
#endif

enum { EXACT_ENTRY_COUNT = 38, EXACT_REQUIRED_ENTRIES = 29 };

typedef int (*eXact_Connect)(void);
typedef int (*eXact_Disconnect)(void);
typedef int (*eXact_IsConnected)(void);
typedef int (*eXact_GetSpectralSetCount)(void);
typedef int (*eXact_GetWavelengthCount)(void);
typedef const char* (*eXact_GetSpectralSetName)(int set);
typedef int (*eXact_GetWavelengthValue)(int index);
typedef const char* (*eXact_GetCalibrationStandard)(void);
typedef int (*eXact_Measure)(void);
typedef float (*eXact_GetSpectralData)(int set, int index);
typedef int (*eXact_IsDataReady)(void);
typedef const char* (*eXact_GetSerialNum)(void);
typedef int (*eXact_GetCalStatus)(void);
typedef const char* (*eXact_GetCalSteps)(void);
typedef const char* (*eXact_GetCalMode)(void);
typedef int (*eXact_CalibrateStep)(const char* step);
typedef int (*eXact_GetCalProgress)(void);
typedef int (*eXact_AbortCalibration)(void);
typedef int (*eXact_ClearSamples)(void);
typedef int (*eXact_GetSampleCount)(void);
typedef int (*eXact_SetCurrentSample)(int sample);
typedef float (*eXact_GetSampleData)(int set, int index);
typedef const char* (*eXact_GetAvailableSettings)(void);
typedef const char* (*eXact_GetSettingOptions)(const char* setting);
typedef const char* (*eXact_GetOption)(const char* setting);
typedef int (*eXact_SetOption)(const char* setting, const char* value);
typedef int (*eXact_GetLastErrorCode)(void);
typedef const char* (*eXact_GetLastErrorString)(void);
typedef const char* (*eXact_Execute)(const char* command);
typedef const char* (*eXact_GetInterfaceVersion)(void);
typedef int (*eXact_ScanIsSupported)(void);
typedef int (*eXact_ScanConfig)(int patchCount, float patchWidthMm);
typedef int (*eXact_ScanStart)(void);
typedef void (*eXact_ScanAbort)(void);
/* Non-zero while a scan is armed or running; 3 when a finished scan waits to be read. */
typedef int (*eXact_ScanGetStatus)(void);
typedef int (*eXact_ScanGetCount)(void);
/* The patch's spectral values of one set, separated by single spaces. */
typedef const char* (*eXact_ScanGetData)(int patch, int set);
/* Copies at most size bytes of the reply into buffer; the reply's length, -1 on failure. */
typedef int (*eXact_ExecuteBinary)(const char* command, unsigned char* buffer, int size);

/* One member per entry point, in lookup order; null until looked up. */
typedef struct eXactEntryPoints
{
    eXact_Connect Connect;
    eXact_Disconnect Disconnect;
    eXact_IsConnected IsConnected;
    eXact_GetSpectralSetCount GetSpectralSetCount;
    eXact_GetWavelengthCount GetWavelengthCount;
    eXact_GetSpectralSetName GetSpectralSetName;
    eXact_GetWavelengthValue GetWavelengthValue;
    eXact_GetCalibrationStandard GetCalibrationStandard;
    eXact_Measure Measure;
    eXact_GetSpectralData GetSpectralData;
    eXact_IsDataReady IsDataReady;
    eXact_GetSerialNum GetSerialNum;
    eXact_GetCalStatus GetCalStatus;
    eXact_GetCalSteps GetCalSteps;
    eXact_GetCalMode GetCalMode;
    eXact_CalibrateStep CalibrateStep;
    eXact_GetCalProgress GetCalProgress;
    eXact_AbortCalibration AbortCalibration;
    eXact_ClearSamples ClearSamples;
    eXact_GetSampleCount GetSampleCount;
    eXact_SetCurrentSample SetCurrentSample;
    eXact_GetSampleData GetSampleData;
    eXact_GetAvailableSettings GetAvailableSettings;
    eXact_GetSettingOptions GetSettingOptions;
    eXact_GetOption GetOption;
    eXact_SetOption SetOption;
    eXact_GetLastErrorCode GetLastErrorCode;
    eXact_GetLastErrorString GetLastErrorString;
    eXact_Execute Execute;
    /* optional */
    eXact_GetInterfaceVersion GetInterfaceVersion;
    eXact_ScanIsSupported ScanIsSupported;
    eXact_ScanConfig ScanConfig;
    eXact_ScanStart ScanStart;
    eXact_ScanAbort ScanAbort;
    eXact_ScanGetStatus ScanGetStatus;
    eXact_ScanGetCount ScanGetCount;
    eXact_ScanGetData ScanGetData;
    eXact_ExecuteBinary ExecuteBinary;
} eXactEntryPoints;

#ifdef __cplusplus
}
#endif

#endif
