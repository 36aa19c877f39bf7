// qorGE.h (qorGeometric)
// The engine's plain functions over curve sets: create or load a set from a curve file or a
// curve XML text, count, read and edit point lists, write one curve as XML, rasterise a curve
// into a caller table, read identifiers and the kind, delete. Built into the engine only.
//
// - A handle is a curve set made by qorGE_CreateCurveMap or one of the two loaders; the caller
//   owns it until qorGE_DeleteCurveMap. Arrays, tables and buffers belong to the caller.
// - Points cross as two parallel arrays, inputs (x) and outputs (y); going in each value is cut
//   to 16 bits, coming out it is sign-extended.
// - Results: 0 success; -1 null handle (and, for the path functions, a missing file or any
//   failure); -109 a failure inside, a null out-argument or a set without a curve map; -2 and
//   -3 passed on from saving (no curve map; wrong kind or bad index).
// - Paths are byte strings as the path class takes them (a UTF-8 byte-order mark, else Mac OS
//   Roman), except in qorGE_CurvesCount, which takes UTF-8.
// - Nothing locks: a handle is used by one thread at a time.

#pragma once

#include <cstddef>

// A new set holding an empty Photoshop-curve map; null on failure.
void* qorGE_CreateCurveMap();
// A set loaded by the file's extension; null when the file does not exist. A load that fails
// still gives a set (without a map, or empty: count 0).
void* qorGE_LoadCurveMapFromFile(const char* path);
// A set read from curve XML text (failures are logged by the reader); null on an exception.
void* qorGE_LoadCurveMapFromXML(const char* text);
int qorGE_SaveCurveMapToFile(void* handle, const char* path);
// The number of curves; -1 for a null handle, 0 when counting fails.
int qorGE_CountCurves(void* handle);
// With both arrays, *count is their capacity (-109 when below the curve's points; unchanged on
// success); with either array null, *count receives the number of points.
int qorGE_GetPointsCurve(void* handle, int index, int* xs, int* ys, size_t* count);
int qorGE_SetPointsCurve(void* handle, int index, const int* xs, const int* ys, int n);
int qorGE_PushBackCurve(void* handle, const int* xs, const int* ys, int n);
// Curve index as a "Curve" document; with a buffer *length is its capacity (at least the
// text's length + 1), without one *length receives that size.
int qorGE_GetXMLCurve(void* handle, int index, char* buffer, size_t* length);
// depth 8 or 16: *size receives 256 or 65536; with a table (of *size entries) the curve is
// rasterised into it. Without a table the call is a size query.
int qorGE_RasterCurve(void* handle, int index, int depth, int* table, size_t* size);
// Deletes *handle and sets it to null.
void qorGE_DeleteCurveMap(void** handle);
// The integer value of each curve identifier into ids[0..capacity-1]; later ones are dropped.
void qorGE_GetCurvesID(void* handle, int* ids, int capacity);
// 0 Photoshop curves, 1 ink LUT, -1 other, a null handle or a set without a map.
int qorGE_GetCurveType(void* handle);
// Rasterises curve index of the file in 16 bits into table (65536 entries): 0, or -1 when the
// file is missing or the raster fails.
int qorGE_ReadCurve(const char* path, int index, int* table);
// The number of curves of the file at the UTF-8 path; -1 when it does not exist or on failure.
int qorGE_CurvesCount(const char* path);
