// qorNet.h (qornet)
// The network and registration library: describes the application as a device, links it to a
// catalogue server from a link text, logs in and out, and sends action requests with named
// parameters. Plain C functions on opaque handles, over libcurl.

#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qorExport.h"

/*
 * Handles
 * -------
 * Every handle a Create call gives back is the caller's: delete it once with its Delete call,
 * which takes the address of the caller's variable and sets it to null. Null handles make every
 * call fail with its failure value; no exception leaves the library.
 *
 * Protocol
 * --------
 *   link text        https://<host>[:port]/ra/DeviceLink.json?code=<one-time code>
 *   CreateConnection GET <link>&appName=…&appVersion=…&deviceID=…&userID=…
 *                    → {"token", "url", "userID", "applicationDescription", "publicKey"}
 *   Login            GET <url>/ra/Login.json?token=…&deviceID=… → {"token"}
 *   ActionRequest    POST <url>/ra/<name>, the parameters and "token" form-encoded
 *                    → a JSON object whose values (as text) replace the parameter list
 * Server URLs must be https; http is accepted for loopback hosts only. TLS verification is
 * always on, only http and https are spoken (redirects included), loopback bypasses proxies.
 * Query and form values are percent-encoded. Every request times out after 60 seconds.
 *
 * Errors
 * ------
 * An error object carries "code" (int32_t) and "message" (text). Codes: -1001 timed out,
 * -1002 URL refused (not https, or not http(s) at all), -1003 host not found, -1004 cannot
 * connect, -1005 connection lost, -1009 network unreachable, an HTTP status for an answer other
 * than 200, -1 for any other failure. The message is the server's "message" when it sent one,
 * else the transfer's own text. Messages are at most 511 bytes.
 *
 * Texts and buffers
 * -----------------
 * Texts are UTF-8 and NUL-terminated. A value that does not fit the caller's buffer (with its
 * NUL) is an error (-2): nothing is cut. Parameter names and values added to a list must fit
 * 512 bytes likewise.
 */

typedef struct qorNetManager* qorNetManagerRef;
typedef struct qorNetDevice* qorNetDeviceRef;
typedef struct qorNetConnection* qorNetConnectionRef;
typedef struct qorNetConnectionParameters* qorNetConnectionParametersRef;
typedef struct qorNetError* qorNetErrorRef;
typedef struct qorNetParameters* qorNetParametersRef;
typedef struct qorNetData* qorNetDataRef;

// Kinds of qorNet_GetConnectionInfo.
enum { qorNetInfoConnected = 0, qorNetInfoParameters = 1 };
// Parameter type of a text value.
enum { qorNetParameterText = 8 };

QOR_API qorNetManagerRef qorNet_CreateConnectionManager(void);
QOR_API void qorNet_DeleteConnectionManager(qorNetManagerRef* manager);

QOR_API qorNetErrorRef qorNet_CreateError(void);
QOR_API void qorNet_DeleteError(qorNetErrorRef* error);
// what "code": out is an int32_t (size 4). what "message": out is a text buffer of size bytes.
// 0 on success, -1 unknown item or null handle, -2 buffer too small.
QOR_API int qorNet_GetErrorInfo(qorNetErrorRef error, const char* what, void* out, size_t size);

// userID may be null or empty. Null with the error filled when a text is missing.
QOR_API qorNetDeviceRef qorNet_CreateDevice(const char* appName, const char* appVersion,
                                            int flags, const char* userID,
                                            const char* deviceID, qorNetErrorRef error);
QOR_API void qorNet_DeleteDevice(qorNetDeviceRef* device);

// Sends the link to its server; the connection then holds the server's parameters and token.
QOR_API qorNetConnectionRef qorNet_CreateConnection(qorNetManagerRef manager, const char* link,
                                                    qorNetDeviceRef device,
                                                    qorNetErrorRef error);
// A connection from stored parameters; makes no request.
QOR_API qorNetConnectionRef qorNet_CreateConnectionWithParameters(
    qorNetManagerRef manager, const char* serverURL, qorNetDeviceRef device, const char* token,
    const char* publicKey, qorNetErrorRef error);
QOR_API void qorNet_DeleteConnection(qorNetConnectionRef* connection);

// Exchanges the token for a fresh one. 0 on success, negative on failure.
QOR_API int qorNet_Login(qorNetConnectionRef connection, qorNetErrorRef error);
// Drops the token; no request.
QOR_API void qorNet_Logout(qorNetConnectionRef connection);

// qorNetInfoConnected: one byte, 1 while the connection holds a token (size 1).
// qorNetInfoParameters: a qorNetConnectionParametersRef owned by the connection (size 8).
// 0 on success, -1 otherwise.
QOR_API int qorNet_GetConnectionInfo(qorNetConnectionRef connection, int kind, void* out,
                                     size_t size);
// name: "token", "url", "userID", "applicationDescription" or "publicKey". 0 on success, -1 for
// an unknown name, -2 buffer too small.
QOR_API int qorNet_GetConnectionParameters(qorNetConnectionParametersRef parameters,
                                           const char* name, char* buffer, size_t size);

QOR_API qorNetParametersRef qorNet_CreateActionRequestParameters(void);
// 0 on success, -1 for a null handle or text, -2 for a name or value of 512 bytes or more.
QOR_API int qorNet_AddActionRequestParameter(qorNetParametersRef parameters, const char* name,
                                             const char* value, int type);
// The name and type of entry index: 0 while the entry exists, -1 beyond, -2 buffer too small.
QOR_API int qorNet_GetActionRequestParametersByIndex(qorNetParametersRef parameters, int index,
                                                     char* name, size_t size, int* type);
// The value of the first entry of that name: 0, -1 when there is none, -2 buffer too small.
QOR_API int qorNet_GetActionRequestParameters(qorNetParametersRef parameters, const char* name,
                                              char* value, size_t size);
QOR_API void qorNet_DeleteActionRequestParameters(qorNetParametersRef* parameters);

// The raw body of an action request's answer.
QOR_API qorNetDataRef qorNet_CreateData(void);
QOR_API size_t qorNet_GetDataLength(qorNetDataRef data);
QOR_API const void* qorNet_GetDataBytes(qorNetDataRef data);
QOR_API void qorNet_DisposeData(qorNetDataRef* data);

// kind 1 posts the parameters to <url>/ra/<name>; on success the answer's values replace them.
// name is one path segment (letters, digits, '.', '_', '-'). 0 on success, negative on failure.
QOR_API int qorNET_ActionRequest(qorNetConnectionRef connection, int kind, const char* name,
                                 qorNetParametersRef parameters, qorNetDataRef data,
                                 qorNetErrorRef error);
