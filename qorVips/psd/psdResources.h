// psdResources.h (qorVips psd)
// The Photoshop image-resource section held in one memory block: count, find, add and delete
// its blocks, with the memory and byte-order helpers of the PSD library.
//
// Results: 0 success, 1 not found or nothing to do, -50 bad parameter, -108 out of memory.

#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Four-character type codes, as their big-endian bytes spell them.
#define PSD_RSRC_8BIM 0x3842494DU
#define PSD_RSRC_VRAP 0x56526170U
#define PSD_RSRC_RAPP 0x52617070U

typedef void* (*PSDAllocFn)(void** block, int64_t size);
typedef void (*PSDFreeFn)(void* block);

void* _psdMalloc(void** block, int64_t size);
void _psdFree(void* block);
void* _psdRealloc(void** block, void* old, int64_t size);
void _psdMemcpy(void* destination, const void* source, int64_t length);

int16_t _psdEndianOrderShort(int16_t value);
int32_t _psdEndianOrderLong(int32_t value);
int64_t _psdEndianOrderLongLong(int64_t value);
void _psdEndianOrderShortPtr(void* values, int32_t count);
void _psdEndianOrderLongPtr(void* values, int32_t count);

// Appends a block. For "8BIM" the id is given; any other type is stored as an "8BIM" block
// whose data begins with the type code, under id 4000 + the number of blocks present.
int _psdAddToRsrcPtr(void** section, int64_t* length, uint32_t type, uint16_t id,
                     const void* data, int64_t size);
int _psdAddToRsrcPtrEx(void** section, int64_t* length, uint32_t type, uint16_t id,
                       const void* data, int64_t size, PSDAllocFn allocate, PSDFreeFn release);

// "8BIM": standard blocks (id below 4000 as a signed 16-bit number); 0: every block; any
// other type: the blocks whose data begins with it.
int32_t _psdCountInRsrcPtr(const void* section, int64_t length, uint32_t type);

// "8BIM" finds the id; any other type the id-th block of that type, counting from 1. The data
// points into the section (after the type code of a private block).
int _psdGetFromRsrcPtr(const void* section, int64_t length, uint32_t type, uint16_t id,
                       void** data, int64_t* size);

int _psdDeleteFromRsrcPtr(void** section, int64_t* length, uint32_t type, uint16_t id);
int _psdDeleteStdFromRsrcPtr(void** section, int64_t* length);
int _psdConvertRsrcV30ToV40(void** section, int64_t* length);

// The length of the well-formed blocks at the start of the memory, at most limit bytes.
int64_t _psdGetRsrcSize(const void* section, int32_t limit);

#ifdef __cplusplus
}
#endif
