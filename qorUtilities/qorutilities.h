/* qorutilities.h (qorUtilities)
 * The plain-function interface of the base utility library: file tests and path text, events
 * and threads, hot folders, checksums, logs, text conversion, named events and shared memory.
 * Objects travel as opaque handles; each is made by one function and destroyed by another.
 * No function throws; a null handle is accepted everywhere and does nothing. */

#pragma once

#include "qorExport.h"

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

typedef int32_t (*qorUT_ThreadFunction)(void* data);
/* Told about each new ready file: UTF-8 path with its byte-order mark, its length in bytes
 * (mark included), the user data. */
typedef int (*qorUT_HotFolderCallback)(const char* path, int length, void* data);

/* Files and paths. Path texts beginning with EF BB BF are UTF-8. */
QOR_API bool qorUT_IsFileAvailable(const char* path);
QOR_API bool qorUT_IsFile(const char* path);
/* Valid until the next call on the same thread; never freed by the caller. */
QOR_API const char* qorUT_Path_CStr(const char* path);
QOR_API void qorUT_GetFileInfo(const char* path, int64_t* crc);
QOR_API void qorUT_GetCRC(const char* text, int64_t* crc);
QOR_API void qorUT_GetCRCEx(const void* bytes, uint32_t length, int64_t* crc);

/* Events (manual reset) and threads. Destroy a thread only after its function returned. */
QOR_API void* qorUT_EventCreate(void);
QOR_API void qorUT_EventWait(void* event);
QOR_API void qorUT_EventSet(void* event);
QOR_API void qorUT_EventReset(void* event);
QOR_API void qorUT_EventDestroy(void* event);
QOR_API void* qorUT_ThreadCreate(void);
QOR_API void qorUT_ThreadSetData(void* thread, void* data);
QOR_API void* qorUT_ThreadGetData(void* thread);
QOR_API void qorUT_ThreadStart(void* thread, qorUT_ThreadFunction function);
QOR_API void qorUT_ThreadDestroy(void* thread);
QOR_API void* qorUT_NamedEventCreate(const char* name);
QOR_API void qorUT_NamedEventSet(void* event);
QOR_API void qorUT_NamedEventWait(void* event);
QOR_API void qorUT_NamedEventDestroy(void* event);
QOR_API void* qorUT_SharedMemoryCreate(const char* name, int32_t size);
/* Null for a null handle or a block that could not be opened. */
QOR_API char* qorUT_SharedMemoryBeginData(void* memory);
QOR_API char* qorUT_SharedMemoryEndData(void* memory);
QOR_API void qorUT_SharedMemoryDestroy(void* memory);

/* Hot folders. */
QOR_API void* qorUT_CreateHotFolder(const char* folder, long milliseconds, int start,
                                    int recursive, qorUT_HotFolderCallback callback,
                                    void* data);
QOR_API void qorUT_ActivateHotFolder(void* hotfolder, int start);
QOR_API void qorUT_DeleteFileFromHotFolder(void* hotfolder, const char* path, int keep);
QOR_API void qorUT_DisposeHotFolder(void* hotfolder);

/* Logs. Levels: 0 and 7 INFO, 1 DEBUG, 2 WARNING, 3 FATAL, 5 CRITICAL, 6 NOTICE, 8 TRACE,
 * 4 and anything else ERROR. */
QOR_API void* qorUT_CreateLogEx(const char* name, const char* folder, int32_t priority,
                                int32_t rotationValue, int32_t rotationUnit,
                                int32_t nameCreation, int32_t purgeValue, int32_t purgeUnit,
                                int32_t makeDefault);
QOR_API void* qorUT_CreateLog(const char* name, const char* folder, int32_t priority,
                              int32_t rotationValue, int32_t rotationUnit, int32_t nameCreation,
                              int32_t purgeValue, int32_t purgeUnit);
QOR_API int qorUT_LogMessage(void* log, int level, const char* text);
QOR_API void qorUT_DeleteLog(void** log);

#ifdef __cplusplus
/* These three keep C++ linkage: their exported names carry their argument types. */
QOR_EXPORT int qorUT_NotifyFn(const char* name, void* data);
/* The memory given must hold the result. */
QOR_EXPORT void qorUT_ToUTF8(wchar_t* text, char* output, int withBOM);
QOR_EXPORT void qorUT_ToUTF16(char* text, wchar_t* output, int withoutBOM);
#endif
