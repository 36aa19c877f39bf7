// PSDFile.h (qorVips psd)
// The composite image of Photoshop files (PSD version 1, PSB version 2): header, colour-mode
// data, image resources, the first layer record's channels and the image data, raw or PackBits,
// read and written one row of one channel at a time.
//
// Results: 0 success, 1 failure (input/output, bad file, not found), -50 bad parameter,
// -108 out of memory or no resource section, -1 a resource the getter needs is missing.
//
// Reading: PSDReadPrepare, PSDReadStart, PSDReadRow in any order (getters allowed), then
// PSDReadFinish. Writing: PSDWritePrepare; fill channels, rows, columns, depth, mode code,
// resolutions (pixels per inch), palette, resources (the record takes them over) and
// compression; PSDWriteStart; PSDWriteRow for every row of channel 0, then channel 1, ...;
// PSDWriteFinish. A record belongs to one caller; its calls must not overlap.

#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
namespace qorTypes { struct TVRapportInfo; }
typedef qorTypes::TVRapportInfo PSDRapportInfo;
extern "C" {
#else
typedef struct TVRapportInfo PSDRapportInfo;
#endif

// Colour mode codes: file mode and depth joined.
enum
{
    kPSDBitmap = 0, kPSDGray = 1, kPSDIndexed = 2, kPSDRGB = 3, kPSDCMYK = 4, kPSDHSL = 5,
    kPSDHSB = 6, kPSDMultichannel = 7, kPSDDuotone = 8, kPSDLab = 9, kPSDGray16 = 10,
    kPSDRGB16 = 11, kPSDLab16 = 12, kPSDCMYK16 = 13, kPSDMultichannel16 = 14,
    kPSDDuotone16 = 15, kPSDRGB32 = 16, kPSDGray32 = 17
};

// Bit n of a mask stands for the n-th channel of its group: mask 0 colour, mask 1
// transparency, mask 5 extra (spot and alpha) channels.
typedef struct PSDChannelInfo
{
    int32_t colorChannels;
    int32_t alphaChannels;
    int16_t field;
    uint32_t masks[23];
} PSDChannelInfo;

typedef struct PSDFileInfo
{
    FILE* file;
    int16_t version;
    int16_t channels;
    int32_t rows;
    int32_t columns;
    int16_t depth;
    int16_t mode;
    double hRes;
    double vRes;
    int32_t rowBytes;
    uint8_t palette[768];
    int64_t rsrcLength;
    void* rsrc;
    PSDChannelInfo channelInfo;
    uint32_t byteCountSize;
    void* byteCounts;
    int16_t compression;
    int64_t imageDataPos;
    int64_t pixelPos;
    uint32_t packCapacity;
    uint8_t* packBuffer;
    int64_t* rowOffsets;
    // Reading: the file's size, bounding every length read from it. Writing: set once a write
    // failed, so the rest are skipped.
    int64_t fileSize;
    int writeFailed;
} PSDFileInfo;

typedef struct PSDThumbnailInfo
{
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t widthBytes;
    int32_t totalSize;
    int32_t compressedSize;
    int16_t bitsPerPixel;
    int16_t planes;
    void* data;
} PSDThumbnailInfo;

// 1 when the file opens and begins with "8BPS", else 0.
int PSDIsValid(const char* path);

// Clears the record and opens the file; 0 open, 1 not. Bit 0 of flags keeps the file cache.
int PSDReadPrepare(PSDFileInfo* info, const char* path);
int PSDReadPrepareEx(PSDFileInfo* info, const char* path, int32_t flags);
// Reads everything before the rows; 0, 1 or -108.
int PSDReadStart(PSDFileInfo* info);
// A null buffer stores row bytes in *length. Otherwise reads the row (unpacked) into buffer,
// which *length says holds at least row bytes; 1 when it does not or the read fails, -50 for
// a row or channel outside the image.
int PSDReadRow(PSDFileInfo* info, uint32_t row, int16_t channel, void* buffer, int64_t* length);
// Frees what the record holds and closes the file: the close's result, 0 when none was open.
int PSDReadFinish(PSDFileInfo* info);

int PSDWritePrepare(PSDFileInfo* info, const char* path);
int PSDWriteStart(PSDFileInfo* info);
// length must be at least row bytes (else -50); 0, or 1 when the write fails.
int PSDWriteRow(PSDFileInfo* info, int32_t row, int16_t channel, const void* buffer,
                int64_t length);
int PSDWriteFinish(PSDFileInfo* info);

// Resources 8BIM 1039, 1007 and 1006: -50 for a null length, -108 without resources, 1 when
// missing; a null buffer stores the size, else copies at most *length bytes; 0.
int PSDGetEmbeddedProfile(PSDFileInfo* info, int64_t* length, void* buffer);
int PSDGetDiplayInfo(PSDFileInfo* info, int64_t* length, void* buffer);
int PSDGetChannelNames(PSDFileInfo* info, int64_t* length, void* buffer);
// Resource 8BIM 1036: -108 without resources, -1 when missing, 1 when damaged; 0.
int PSDGetThumbnailImage(PSDFileInfo* info, PSDThumbnailInfo* thumbnail);
// The private repeat record ("VRap", else the older "Rapp") rescaled to the image; -108
// without resources, -1 when neither is stored; 0.
int PSDGetRapportInfo(PSDFileInfo* info, PSDRapportInfo* record);

// One row packed; the bytes written. The destination holds at least
// length + (2 * length + 126) / 127 bytes.
int32_t _psdPackBitsEncode(const void* source, void* destination, int32_t length);
// Unpacks at most wanted bytes from at most packed bytes; the bytes produced.
int32_t _psdPackBitsDecode(const void* source, void* destination, int32_t packed,
                           int32_t wanted);

double _psdFix2X(int32_t value);
int32_t _psdX2Fix(double value);

FILE* _psdOpen(const char* path, const char* mode, int32_t flag);
int _psdSeek(FILE* stream, int64_t position);

#ifdef __cplusplus
}
#endif
