// PSDFile.cpp (qorVips psd)

#include "PSDFile.h"

#include "psdResources.h"
#include "qorRapport.h"
#include "qorTypes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const int kFailure = 1;
const int kBadParameter = -50;
// The getters also return this when the record holds no resource block at all.
const int kNoMemory = -108;
const int kMissing = -1;
// Longest side written as version 1. A side of 30001 makes PSDWriteStart choose version 2.
const int32_t kPsdLimit = 30000;
// How much of the layer section is examined. Channel entries of the first record that lie beyond
// it are ignored.
const int64_t kLayerScratch = 1024;
const uint16_t kResolutionId = 1005;
const uint16_t kDisplayInfoId = 1007;
const uint16_t kChannelNamesId = 1006;
const uint16_t kThumbnailId = 1036;
const uint16_t kProfileId = 1039;
// Six 4-byte fields and two 2-byte fields precede the thumbnail's data: 24 + 4 = 28.
const int64_t kThumbnailHeader = 28;
const int64_t kStoredVRapport = 520;
const int64_t kStoredRapport = 32;

typedef unsigned char byte;

uint16_t _big16(const byte* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t _big32(const byte* p)
{
    // Each byte is widened to unsigned before shifting, because a byte of 0x80 or more shifted by
    // 24 would not fit in a signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t _big64(const byte* p)
{
    return uint64_t(_big32(p)) << 32 | _big32(p + 4);
}

void _putBig16(byte* p, uint16_t v)
{
    p[0] = byte(v >> 8);
    p[1] = byte(v);
}

void _putBig32(byte* p, uint32_t v)
{
    p[0] = byte(v >> 24);
    p[1] = byte(v >> 16);
    p[2] = byte(v >> 8);
    p[3] = byte(v);
}

// Version 2 widens the layer section length from 4 to 8 bytes and each row byte count from 2 to 4.
bool _isPsb(const PSDFileInfo* info)
{
    return info->version == 2;
}

int64_t _tell(FILE* file)
{
    return int64_t(ftello(file));
}

bool _read(FILE* file, void* buffer, int64_t size)
{
    // A read of no bytes succeeds without touching the buffer or the stream.
    return size == 0 || std::fread(buffer, 1, size_t(size), file) == size_t(size);
}

// Bytes left in the file from the current position; -1 when the position is unknown.
int64_t _remaining(const PSDFileInfo* info)
{
    const int64_t here = _tell(info->file);
    return here < 0 ? -1 : info->fileSize - here;
}

// ---- mode codes ----------------------------------------------------------------------------

// File mode of a code, and the family of a mode field that holds a code.
const int16_t kFileMode[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 3, 9, 4, 7, 8, 3, 1};

struct ModeRow
{
    int16_t mode;
    int16_t depth;
    int16_t code;
};

const ModeRow kModeCodes[] = {
    {0, 1, kPSDBitmap},
    {1, 8, kPSDGray},          {1, 16, kPSDGray16},         {1, 32, kPSDGray32},
    {3, 8, kPSDRGB},           {3, 16, kPSDRGB16},          {3, 32, kPSDRGB32},
    {4, 8, kPSDCMYK},          {4, 16, kPSDCMYK16},
    {7, 8, kPSDMultichannel},  {7, 16, kPSDMultichannel16},
    {8, 8, kPSDDuotone},       {8, 16, kPSDDuotone16},
    {9, 8, kPSDLab},           {9, 16, kPSDLab16},
};

// Modes 10 to 17 are first reduced to their family, then matched together with the depth. Mode 13
// at depth 16 becomes family 4 and yields kPSDCMYK16. A pair that is not in the table keeps its
// mode as the code.
int16_t _modeCode(int16_t mode, int16_t depth)
{
    const int16_t family = mode >= 10 && mode <= 17 ? kFileMode[mode] : mode;
    for (const ModeRow& row : kModeCodes)
        if (row.mode == family && row.depth == depth)
            return row.code;
    return mode;
}

// Codes 7, 8, 14 and 15 count no colour channels, so _readLayers treats their channels as extra
// ones. A code outside 0 to 17 leaves the current count unchanged.
int32_t _colorChannels(int16_t code, int32_t current)
{
    switch (code) {
    case 0: case 1: case 2: case 10: case 17:
        return 1;
    case 4: case 13:
        return 4;
    case 7: case 8: case 14: case 15:
        return 0;
    }
    return code >= 0 && code <= 17 ? 3 : current;
}

uint32_t _lowBits(int32_t n)
{
    // Three gives binary 111. Counts of 32 and more are handled apart because shifting a 32-bit
    // value by 32 is undefined.
    return n <= 0 ? 0 : n >= 32 ? ~uint32_t(0) : (uint32_t(1) << n) - 1;
}

// ---- record --------------------------------------------------------------------------------

void _clear(PSDFileInfo* info, double resolution)
{
    // Overwrites pointers without freeing them, so a record in use must first go through
    // PSDReadFinish or PSDWriteFinish.
    std::memset(info, 0, sizeof *info);
    info->hRes = resolution;
    info->vRes = resolution;
    info->channelInfo.field = -1;
}

void _release(PSDFileInfo* info)
{
    _psdFree(info->rowOffsets);
    _psdFree(info->rsrc);
    _psdFree(info->byteCounts);
    _psdFree(info->packBuffer);
    info->rowOffsets = nullptr;
    info->rsrc = nullptr;
    info->rsrcLength = 0;
    info->byteCounts = nullptr;
    info->byteCountSize = 0;
    info->packBuffer = nullptr;
    info->packCapacity = 0;
}

int _close(PSDFileInfo* info)
{
    // A record whose file is already closed counts as closed successfully.
    if (!info->file)
        return 0;
    // fclose flushes buffered output, so a write error may first appear here.
    const int result = std::fclose(info->file) == 0 ? 0 : -1;
    info->file = nullptr;
    return result;
}

// The buffer only grows. The record is changed only after the reallocation succeeds, and the limit
// keeps the size within the 32-bit capacity field.
bool _growPack(PSDFileInfo* info, int64_t size)
{
    if (size <= int64_t(info->packCapacity))
        return true;
    if (size > int64_t(UINT32_MAX))
        return false;
    void* grown = nullptr;
    if (!_psdRealloc(&grown, info->packBuffer, size))
        return false;
    info->packBuffer = static_cast<uint8_t*>(grown);
    info->packCapacity = uint32_t(size);
    return true;
}

// rows * channels, or -1.
int64_t _rowCount(const PSDFileInfo* info)
{
    if (info->rows < 0 || info->channels < 0)
        return -1;
    return int64_t(info->rows) * info->channels;
}

int64_t _countWidth(const PSDFileInfo* info)
{
    return _isPsb(info) ? 4 : 2;
}

// Expects the table in the machine's byte order, as _readByteCounts leaves it and PSDWriteRow
// fills it.
uint32_t _byteCount(const PSDFileInfo* info, int64_t index)
{
    return _isPsb(info) ? static_cast<const uint32_t*>(info->byteCounts)[index]
                        : static_cast<const uint16_t*>(info->byteCounts)[index];
}

// ---- reading -------------------------------------------------------------------------------

int _readHeader(PSDFileInfo* info)
{
    byte header[26];
    if (_psdSeek(info->file, 0) != 0)
        return kFailure;
    if (!_read(info->file, header, 12) || !_read(info->file, header + 12, 2) ||
        !_read(info->file, header + 14, 12))
        return kFailure;
    if (std::memcmp(header, "8BPS", 4) != 0)
        return kFailure;
    info->version = int16_t(_big16(header + 4));
    if (info->version != 1 && info->version != 2)
        return kFailure;
    info->channels = int16_t(_big16(header + 12));
    const uint32_t rows = _big32(header + 14);
    const uint32_t columns = _big32(header + 18);
    // Sides are tested while still unsigned, since narrowing first could turn a large value
    // negative. A channel count of 0x8000 or more has already become negative and is refused here.
    if (info->channels < 0 || rows > uint32_t(INT32_MAX) || columns > uint32_t(INT32_MAX))
        return kFailure;
    info->rows = int32_t(rows);
    info->columns = int32_t(columns);
    info->depth = int16_t(_big16(header + 22));
    // The depth must be read before this, because the code depends on both values.
    info->mode = _modeCode(int16_t(_big16(header + 24)), info->depth);
    // A picture of no pixels, or of a depth no reader takes, has no rows worth reading.
    const bool knownDepth =
        info->depth == 1 || info->depth == 8 || info->depth == 16 || info->depth == 32;
    if (!knownDepth || info->rows < 1 || info->columns < 1 || info->channels < 1)
        return kFailure;
    // Rounds a row up to whole bytes: 10 columns at depth 1 give 17 / 8 = 2. The product is taken
    // in 64 bits, as 32 bits could overflow.
    const int64_t rowBytes = (int64_t(info->columns) * info->depth + 7) / 8;
    if (rowBytes > INT32_MAX)
        return kFailure;
    info->rowBytes = int32_t(rowBytes);
    return 0;
}

// A 4-byte length (8 in PSB when wide) that must fit in what is left of the file.
bool _readLength(PSDFileInfo* info, bool wide, int64_t& length)
{
    byte bytes[8];
    const int64_t width = wide ? 8 : 4;
    if (!_read(info->file, bytes, width))
        return false;
    const uint64_t value = wide ? _big64(bytes) : _big32(bytes);
    // Measured after the length field, so only bytes that follow it count. The comparison is
    // unsigned, so an 8-byte length with its top bit set is refused instead of turning negative.
    const int64_t left = _remaining(info);
    if (left < 0 || value > uint64_t(left))
        return false;
    length = int64_t(value);
    return true;
}

int _readColorModeData(PSDFileInfo* info)
{
    int64_t length = 0;
    if (!_readLength(info, false, length))
        return kFailure;
    const int64_t start = _tell(info->file);
    // The palette is read only for an indexed image whose section is long enough to hold it.
    // Otherwise it keeps the zeros from _clear.
    if (info->mode == kPSDIndexed && length >= int64_t(sizeof info->palette) &&
        !_read(info->file, info->palette, sizeof info->palette))
        return kFailure;
    // Seeks from the section's start, so the next section is found whether or not the palette was
    // read.
    return _psdSeek(info->file, start + length) == 0 ? 0 : kFailure;
}

// A missing or short resource is no error: the 72 set by PSDReadPrepareEx remains.
void _readResolution(PSDFileInfo* info)
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(info->rsrc, info->rsrcLength, PSD_RSRC_8BIM, kResolutionId, &data,
                           &size) != 0 || size < 16)
        return;
    const byte* p = static_cast<const byte*>(data);
    info->hRes = _psdFix2X(int32_t(_big32(p)));
    // The vertical value starts at byte 8, after the 4-byte horizontal value and two 2-byte unit
    // fields.
    info->vRes = _psdFix2X(int32_t(_big32(p + 8)));
}

int _readResources(PSDFileInfo* info)
{
    int64_t length = 0;
    if (!_readLength(info, false, length))
        return kFailure;
    if (length == 0)
        return 0;
    // _readLength has limited the length to the rest of the file, which bounds this allocation. If
    // the read below fails, the block stays in the record until PSDReadFinish.
    if (!_psdMalloc(&info->rsrc, length))
        return kNoMemory;
    info->rsrcLength = length;
    if (!_read(info->file, info->rsrc, length))
        return kFailure;
    _readResolution(info);
    return 0;
}

void _resetChannels(PSDFileInfo* info)
{
    PSDChannelInfo& c = info->channelInfo;
    c.field = -1;
    std::memset(c.masks, 0, sizeof c.masks);
}

// The channels of the first layer record: which are colour, transparency or user masks.
void _readLayerChannels(PSDFileInfo* info, const byte* bytes, int64_t size)
{
    const bool psb = _isPsb(info);
    const int64_t lengthWidth = psb ? 8 : 4;
    const int64_t entryWidth = psb ? 10 : 6;
    const int16_t layerCount = int16_t(_big16(bytes + lengthWidth));
    // Skips the section length, the layer count and a 16-byte rectangle: 4 + 2 + 16 = 22, or 26 in
    // version 2. The entries start 2 bytes further on, each an id followed by a length.
    const int64_t countAt = lengthWidth + 2 + 16;
    const int16_t channels = int16_t(_big16(bytes + countAt));
    PSDChannelInfo& c = info->channelInfo;
    // Drops the default masks set by _readLayers, because the entries below rebuild them.
    _resetChannels(info);
    int bits[6] = {0, 0, 0, 0, 0, 0};
    // A mask has 32 bits, so no more than 32 entries are taken.
    for (int i = 0; i < channels && i < 32; ++i) {
        const int64_t at = countAt + 2 + i * entryWidth;
        // Stops at the end of the bytes read, which may come before the end of the record.
        if (at + 2 > size)
            break;
        const int16_t id = int16_t(_big16(bytes + at));
        const int mask = id == -2 ? 5 : id == -1 ? 1 : 0;
        // An id of -1 counts as transparency only when the layer count is negative.
        if (id == -1 && layerCount >= 0)
            continue;
        // Each mask fills from its own lowest bit, in order of appearance. With a negative layer
        // count, ids -1, 0, 1, 2 give masks[1] = 1 and masks[0] = 7, so a bit is not the entry's
        // position in the record.
        c.masks[mask] |= uint32_t(1) << bits[mask]++;
    }
    if (c.masks[1] != 0)
        c.alphaChannels = 1;
}

int _readLayers(PSDFileInfo* info, int64_t& dataPosition)
{
    const bool psb = _isPsb(info);
    int64_t length = 0;
    if (!_readLength(info, psb, length))
        return kFailure;
    const int64_t start = _tell(info->file);
    if (start < 0)
        return kFailure;
    // The image data starts here however little of the layer section is examined.
    dataPosition = start + length;
    PSDChannelInfo& c = info->channelInfo;
    c.colorChannels = _colorChannels(info->mode, c.colorChannels);
    _resetChannels(info);
    // The default for a file without a usable layer record: three colour channels give 7.
    c.masks[0] = _lowBits(c.colorChannels);
    if (length > 0) {
        byte scratch[kLayerScratch];
        const int64_t size = std::min(length, kLayerScratch);
        if (!_read(info->file, scratch, size))
            return kFailure;
        // The least length also guarantees that the layer count and channel count, which end at
        // byte 24 or 28, lie inside the bytes read.
        if (length >= (psb ? 41 : 33))
            _readLayerChannels(info, scratch, size);
    }
    // Channels beyond colour and transparency are added to masks[5]. Five channels with three of
    // colour and one of transparency leave 5 - 3 - 1 = 1. A negative remainder adds no bits.
    const int32_t extra = int32_t(info->channels) - c.colorChannels - c.alphaChannels;
    c.masks[5] |= _lowBits(extra);
    return 0;
}

int _readByteCounts(PSDFileInfo* info)
{
    const int64_t entries = _rowCount(info);
    const int64_t size = entries * _countWidth(info);
    const int64_t left = _remaining(info);
    // The table must fit in the rest of the file before memory is taken for it.
    if (left < 0 || size > left || size > int64_t(UINT32_MAX))
        return kFailure;
    if (!_psdMalloc(&info->byteCounts, std::max<int64_t>(size, 1)))
        return kNoMemory;
    info->byteCountSize = uint32_t(size);
    byte* table = static_cast<byte*>(info->byteCounts);
    if (!_read(info->file, table, size))
        return kFailure;
    // Converts each entry in place. The value is read completely before it is stored over the same
    // bytes.
    for (int64_t i = 0; i < entries; ++i) {
        if (_isPsb(info))
            static_cast<uint32_t*>(info->byteCounts)[i] = _big32(table + 4 * i);
        else
            static_cast<uint16_t*>(info->byteCounts)[i] = _big16(table + 2 * i);
    }
    if (!_psdMalloc(reinterpret_cast<void**>(&info->rowOffsets),
                    std::max<int64_t>(entries, 1) * int64_t(sizeof(int64_t))))
        return kNoMemory;
    // -1 marks an offset not yet worked out. _readPackedRow has it filled in when a row is first
    // needed.
    std::fill(info->rowOffsets, info->rowOffsets + entries, int64_t(-1));
    return 0;
}

int _readImageData(PSDFileInfo* info, int64_t dataPosition)
{
    if (_psdSeek(info->file, dataPosition) != 0)
        return kFailure;
    // When reading, this is the position of the compression word. When writing, _startImageData
    // stores the position of the byte count table that follows it.
    info->imageDataPos = dataPosition;
    byte compression[2];
    if (!_read(info->file, compression, 2))
        return kFailure;
    info->compression = int16_t(_big16(compression));
    int result = 0;
    if (info->compression == 1)
        result = _readByteCounts(info);
    else if (info->compression == 0) {
        const int64_t left = _remaining(info);
        const int64_t rows = _rowCount(info);
        // Dividing avoids an overflow that multiplying rows by row bytes could cause. With 2999
        // bytes left and rows of 100, only 29 whole rows fit, so an image needing 30 is refused.
        if (left < 0 || (info->rowBytes > 0 && rows > left / info->rowBytes))
            return kFailure;
    }
    else
        return kFailure;
    if (result)
        return result;
    // Taken after the compression word and any count table. Row offsets are relative to this
    // point.
    info->pixelPos = _tell(info->file);
    if (info->pixelPos < 0)
        return kFailure;
    // No packed row is longer than what is left of the file.
    const int64_t capacity = std::min(2 * int64_t(info->rowBytes), info->fileSize - info->pixelPos);
    // Only a starting size: _readPackedRow enlarges the buffer for a longer packed row.
    return _growPack(info, capacity) ? 0 : kNoMemory;
}

// Offsets of every packed row of channels 0 to channel, in file order.
void _fillOffsets(PSDFileInfo* info, int16_t channel)
{
    // Packed rows have no fixed size, so an offset is the sum of the counts before it. Counts 5, 7
    // and 4 give offsets 0, 5 and 12. A later channel starts again from the first row and extends
    // the filled part.
    const int64_t end = (int64_t(channel) + 1) * info->rows;
    int64_t offset = 0;
    for (int64_t i = 0; i < end; ++i) {
        info->rowOffsets[i] = offset;
        offset += _byteCount(info, i);
    }
}

int _readPackedRow(PSDFileInfo* info, int64_t index, int16_t channel, byte* buffer)
{
    if (info->rowOffsets[index] < 0)
        _fillOffsets(info, channel);
    const int64_t count = _byteCount(info, index);
    const int64_t position = info->pixelPos + info->rowOffsets[index];
    // A row that reaches past the end of the file fails alone, and rows that lie within it can
    // still be read.
    if (position + count > info->fileSize)
        return kFailure;
    if (!_growPack(info, count))
        return kNoMemory;
    if (_psdSeek(info->file, position) != 0 || !_read(info->file, info->packBuffer, count))
        return kFailure;
    const int32_t produced =
        _psdPackBitsDecode(info->packBuffer, buffer, int32_t(count), info->rowBytes);
    // A short packed row reads as zeros past its end.
    std::memset(buffer + produced, 0, size_t(info->rowBytes - produced));
    return 0;
}

// ---- writing -------------------------------------------------------------------------------

void _write(PSDFileInfo* info, const void* bytes, int64_t size)
{
    // The first failed write stops later ones, so callers can issue several writes and test the
    // flag once at the end.
    if (info->writeFailed || size == 0)
        return;
    if (std::fwrite(bytes, 1, size_t(size), info->file) != size_t(size))
        info->writeFailed = 1;
}

int16_t _fileMode(int16_t code)
{
    // Several codes share a file mode: 3, 11 and 16 are all written as 3. The depth is written
    // from its own field, so the caller must set it to suit the code.
    return code >= 0 && code <= 17 ? kFileMode[code] : code;
}

int _writeResolution(PSDFileInfo* info)
{
    byte data[16];
    // Stored as 16.16 fixed point, so 72 becomes 0x00480000.
    _putBig32(data, uint32_t(_psdX2Fix(info->hRes)));
    _putBig16(data + 4, 1);                 // pixels per inch
    _putBig16(data + 6, 1);                 // width shown in inches
    _putBig32(data + 8, uint32_t(_psdX2Fix(info->vRes)));
    _putBig16(data + 12, 1);
    _putBig16(data + 14, 1);
    // An entry already in the block is removed first, so that the new one replaces it.
    _psdDeleteFromRsrcPtr(&info->rsrc, &info->rsrcLength, PSD_RSRC_8BIM, kResolutionId);
    return _psdAddToRsrcPtr(&info->rsrc, &info->rsrcLength, PSD_RSRC_8BIM, kResolutionId, data,
                            sizeof data);
}

int _writeHeader(PSDFileInfo* info)
{
    // The bytes not set here, among them 6 to 11, are zero through the initialiser.
    byte header[26] = {'8', 'B', 'P', 'S'};
    _putBig16(header + 4, uint16_t(info->version));
    _putBig16(header + 12, uint16_t(info->channels));
    _putBig32(header + 14, uint32_t(info->rows));
    _putBig32(header + 18, uint32_t(info->columns));
    _putBig16(header + 22, uint16_t(info->depth));
    _putBig16(header + 24, uint16_t(_fileMode(info->mode)));
    _write(info, header, sizeof header);
    // The palette of an indexed image travels as its colour-mode data.
    const bool palette = info->mode == kPSDIndexed;
    byte length[4];
    _putBig32(length, palette ? sizeof info->palette : 0);
    _write(info, length, 4);
    if (palette)
        _write(info, info->palette, sizeof info->palette);
    return info->writeFailed ? kFailure : 0;
}

int _startImageData(PSDFileInfo* info)
{
    byte compression[2];
    _putBig16(compression, uint16_t(info->compression));
    _write(info, compression, 2);
    // Uncompressed rows follow the compression word directly, with no table.
    if (info->compression != 1)
        return 0;
    const int64_t size = _rowCount(info) * _countWidth(info);
    if (size < 0 || size > int64_t(UINT32_MAX))
        return kBadParameter;
    if (!_psdMalloc(&info->byteCounts, std::max<int64_t>(size, 1)))
        return kNoMemory;
    // The counts are not known yet, so a table of zeros reserves the space. PSDWriteRow fills the
    // copy in memory and PSDWriteFinish writes it over this one.
    std::memset(info->byteCounts, 0, size_t(size));
    info->byteCountSize = uint32_t(size);
    info->imageDataPos = _tell(info->file);
    if (info->imageDataPos < 0)
        return kFailure;
    _write(info, info->byteCounts, size);
    // Packing can lengthen a row, so room is added for header bytes and the total is made even. A
    // row of 300 bytes gives 300 + 5 = 305, rounded up to 306.
    int64_t capacity = info->rowBytes + (2 * int64_t(info->rowBytes) + 126) / 127;
    capacity += capacity & 1;
    return _growPack(info, std::max<int64_t>(capacity, 2)) ? 0 : kNoMemory;
}

// ---- resource getters ----------------------------------------------------------------------

int _getResource(PSDFileInfo* info, uint16_t id, int64_t* length, void* buffer)
{
    // Used in two calls: without a buffer it reports the size, and with one it copies at most
    // *length bytes. The second call leaves *length unchanged even when the resource is shorter.
    if (!length)
        return kBadParameter;
    if (!info->rsrc)
        return kNoMemory;
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(info->rsrc, info->rsrcLength, PSD_RSRC_8BIM, id, &data, &size) != 0)
        return kFailure;
    if (!buffer) {
        *length = size;
        return 0;
    }
    std::memcpy(buffer, data, size_t(std::max<int64_t>(0, std::min(*length, size))));
    return 0;
}

// Half away from zero, clamped to 32 bits.
int32_t _round(double value)
{
    const double rounded = value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    // Written as a negation so that a NaN, for which each ordered comparison is false, enters this
    // branch and becomes 0.
    if (!(rounded >= double(INT32_MIN)))
        return rounded != rounded ? 0 : INT32_MIN;
    return rounded > double(INT32_MAX) ? INT32_MAX : int32_t(rounded);
}

double _scale(int64_t side, int32_t size)
{
    // An empty or inverted side gives no usable ratio, so the values stay unscaled.
    if (side == size || side <= 0)
        return 1.0;
    return double(size) / double(side);
}

bool _storedVRapport(const PSDFileInfo* info, qorTypes::TVRapportInfo& record)
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(info->rsrc, info->rsrcLength, PSD_RSRC_VRAP, 1, &data, &size) != 0 ||
        size < kStoredVRapport)
        return false;
    qorTypes::TVRapportInfo stored;
    // Works on a local copy, so the conversion below leaves the resource block as stored. The
    // record is filled only after the size check, so a failed lookup leaves it untouched for
    // _storedRapport.
    std::memcpy(&stored, data, sizeof stored);
    qorRapp_EndianVRapport(&stored);
    record.direction = stored.direction != 0;
    record.option1 = stored.option1 != 0;
    record.option2 = stored.option2 != 0;
    record.fractionHigh = stored.fractionHigh;
    record.fractionLow = stored.fractionLow;
    record.tileRect = stored.tileRect;
    record.count1 = stored.count1;
    record.count2 = stored.count2;
    record.areaRect = stored.areaRect;
    record.offsetY = stored.offsetY;
    record.offsetX = stored.offsetX;
    return true;
}

qorTypes::VRect _widen(const qorTypes::Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// The fallback when _storedVRapport finds nothing. It fills the same fields, passing both
// rectangles through _widen.
bool _storedRapport(const PSDFileInfo* info, qorTypes::TVRapportInfo& record)
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(info->rsrc, info->rsrcLength, PSD_RSRC_RAPP, 1, &data, &size) != 0 ||
        size < kStoredRapport)
        return false;
    qorTypes::TRapportInfo stored;
    std::memcpy(&stored, data, sizeof stored);
    qorRapp_EndianRapport(&stored);
    record.direction = stored.direction != 0;
    record.option1 = stored.option1 != 0;
    record.option2 = stored.option2 != 0;
    record.fractionHigh = stored.fractionHigh;
    record.fractionLow = stored.fractionLow;
    record.tileRect = _widen(stored.tileRect);
    record.count1 = stored.count1;
    record.count2 = stored.count2;
    record.areaRect = _widen(stored.areaRect);
    record.offsetY = stored.offsetY;
    record.offsetX = stored.offsetX;
    return true;
}

void _rescale(qorTypes::TVRapportInfo& r, int32_t width, int32_t height)
{
    // The ratios compare the stored tile with the image, so they must be taken before tileRect is
    // replaced below. A stored width of 200 in an image 400 wide gives 2, and an offsetX of 30
    // becomes 60.
    const double sx = _scale(int64_t(r.tileRect.right) - r.tileRect.left, width);
    const double sy = _scale(int64_t(r.tileRect.bottom) - r.tileRect.top, height);
    // fractionHigh is scaled as a length only when fractionLow is zero, with the direction
    // choosing the axis. Otherwise both numbers stay as stored.
    if (r.fractionLow == 0)
        r.fractionHigh = _round(r.fractionHigh * (r.direction ? sx : sy));
    r.offsetX = _round(r.offsetX * sx);
    r.areaRect.right = _round(r.areaRect.right * sx);
    r.offsetY = _round(r.offsetY * sy);
    r.areaRect.bottom = _round(r.areaRect.bottom * sy);
    r.tileRect = {0, 0, height, width};
    r.areaRect.top = 0;
    r.areaRect.left = 0;
}

} // namespace

// ---- plain functions -----------------------------------------------------------------------

FILE* _psdOpen(const char* path, const char* mode, int32_t flag)
{
    if (!path || !mode)
        return nullptr;
    FILE* file = std::fopen(path, mode);
    if (!file)
        return nullptr;
    // Read once in large sequential pieces; the cache bypass (flag 0) has no stand-in here.
    (void)flag;
    // Only a hint to the system. Its result is ignored because reading works without it.
    posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

int _psdSeek(FILE* stream, int64_t position)
{
    const int64_t here = int64_t(ftello(stream));
    // Consecutive rows need no seek, so data already buffered by the stream can be used.
    if (here == position)
        return 0;
    if (here >= 0 && position > here)
        return fseeko(stream, off_t(position - here), SEEK_CUR);
    // Also taken when the current position is unknown, since a relative step would then have no
    // base.
    return fseeko(stream, off_t(position), SEEK_SET);
}

double _psdFix2X(int32_t value)
{
    return double(value) / 65536.0;
}

int32_t _psdX2Fix(double value)
{
    // Cuts towards zero, then the checks below clamp to 32 bits and turn a NaN into 0.
    const double scaled = std::trunc(value * 65536.0);
    if (!(scaled >= double(INT32_MIN)))
        return scaled != scaled ? 0 : INT32_MIN;
    return scaled > double(INT32_MAX) ? INT32_MAX : int32_t(scaled);
}

// Packs one row and returns its packed size. AA AA AA 01 02 becomes FE AA for the run, then 01 01
// 02 for the two literal bytes. The destination is not bounds-checked, so it needs the room
// computed in _startImageData.
int32_t _psdPackBitsEncode(const void* source, void* destination, int32_t length)
{
    const byte* in = static_cast<const byte*>(source);
    byte* out = static_cast<byte*>(destination);
    byte* start = out;
    auto literal = [&](int32_t from, int32_t to) {
        // One header covers at most 128 literal bytes, so longer stretches are split.
        while (to - from > 128) {
            *out++ = 0x7F;
            std::memcpy(out, in + from, 128);
            out += 128;
            from += 128;
        }
        if (to > from) {
            *out++ = byte(to - from - 1);
            std::memcpy(out, in + from, size_t(to - from));
            out += to - from;
        }
    };
    int32_t pending = 0;
    int32_t i = 0;
    // Stopping two bytes early keeps in[i + 2] inside the row. Bytes not yet written at that point
    // go out as literals after the loop.
    while (i < length - 2) {
        // A pair starts a run only when no literal bytes are waiting. Inside a literal stretch
        // three equal bytes are needed, since breaking it for a pair saves nothing.
        if (in[i] == in[i + 1] && (i == pending || in[i] == in[i + 2])) {
            literal(pending, i);
            int32_t end = i + 1;
            while (end < length && in[end] == in[i])
                ++end;
            int32_t count = end - i;
            // A run header covers at most 128 bytes. A run of 300 gives two full pieces and a rest
            // of 44, whose header is 1 - 44 = -43, stored as 0xD5.
            while (count > 128) {
                *out++ = 0x81;
                *out++ = in[i];
                count -= 128;
            }
            // A single byte can be left over, as from a run of 129. It is not written as a run but
            // becomes the start of the next literal stretch.
            if (count >= 2) {
                *out++ = byte(1 - count);
                *out++ = in[i];
                pending = end;
            }
            else
                pending = end - count;
            i = end;
        }
        else
            ++i;
    }
    literal(pending, length);
    return int32_t(out - start);
}

int32_t _psdPackBitsDecode(const void* source, void* destination, int32_t packed,
                           int32_t wanted)
{
    const byte* in = static_cast<const byte*>(source);
    byte* out = static_cast<byte*>(destination);
    int32_t read = 0, produced = 0;
    // Stops at the end of either buffer and returns the bytes produced, which may be fewer than
    // wanted. _readPackedRow zeroes the rest. A header of 128 matches neither branch and is
    // skipped.
    while (read < packed && produced < wanted) {
        const int header = in[read++];
        if (header < 128) {
            // Clipped to the input left and the room left, so a damaged count cannot run past
            // either buffer.
            const int32_t n = std::min({header + 1, packed - read, wanted - produced});
            std::memcpy(out + produced, in + read, size_t(n));
            read += header + 1;
            produced += n;
        }
        else if (header > 128) {
            if (read >= packed)
                break;
            // A header of 0xFE is 254 and repeats the next byte 257 - 254 = 3 times.
            const int32_t n = std::min(257 - header, wanted - produced);
            std::memset(out + produced, in[read++], size_t(n));
            produced += n;
        }
    }
    return produced;
}

int PSDIsValid(const char* path)
{
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    char signature[4];
    // Only the signature is tested, so PSDReadStart may still refuse a file that passes here.
    const bool valid = std::fread(signature, 1, 4, file) == 4 &&
        std::memcmp(signature, "8BPS", 4) == 0;
    std::fclose(file);
    return valid ? 1 : 0;
}

int PSDReadPrepare(PSDFileInfo* info, const char* path)
{
    return PSDReadPrepareEx(info, path, 0);
}

int PSDReadPrepareEx(PSDFileInfo* info, const char* path, int32_t flags)
{
    if (!info)
        return kBadParameter;
    // Cleared before opening, so the record is in a known state even when the open fails.
    _clear(info, 72.0);
    info->file = _psdOpen(path, "rb", flags & 1);
    return info->file ? 0 : kFailure;
}

int PSDReadStart(PSDFileInfo* info)
{
    if (!info || !info->file)
        return kBadParameter;
    struct stat status;
    if (fstat(fileno(info->file), &status) != 0)
        return kFailure;
    // Must be set before the sections are read, because their lengths are checked against it.
    info->fileSize = int64_t(status.st_size);
    int64_t dataPosition = 0;
    // Each step leaves the stream where the next section begins, so the order is fixed. After a
    // failure the buffers already taken stay in the record, and PSDReadFinish frees them.
    int result = _readHeader(info);
    if (!result)
        result = _readColorModeData(info);
    if (!result)
        result = _readResources(info);
    if (!result)
        result = _readLayers(info, dataPosition);
    if (!result)
        result = _readImageData(info, dataPosition);
    return result;
}

int PSDReadRow(PSDFileInfo* info, uint32_t row, int16_t channel, void* buffer, int64_t* length)
{
    if (!info || !length)
        return kBadParameter;
    // Without a buffer the call only reports how many bytes one row needs.
    if (!buffer) {
        *length = info->rowBytes;
        return 0;
    }
    if (*length < info->rowBytes)
        return kFailure;
    if (!info->file || row >= uint32_t(info->rows) || channel < 0 || channel >= info->channels)
        return kBadParameter;
    // Channels are stored one after another, each with all its rows. With 40 rows, row 5 of
    // channel 2 has index 2 * 40 + 5 = 85.
    const int64_t index = int64_t(channel) * info->rows + row;
    if (info->compression == 1)
        return _readPackedRow(info, index, channel, static_cast<byte*>(buffer));
    if (_psdSeek(info->file, info->pixelPos + index * info->rowBytes) != 0 ||
        !_read(info->file, buffer, info->rowBytes))
        return kFailure;
    return 0;
}

int PSDReadFinish(PSDFileInfo* info)
{
    if (!info)
        return kBadParameter;
    _release(info);
    return _close(info);
}

int PSDWritePrepare(PSDFileInfo* info, const char* path)
{
    if (!info)
        return kBadParameter;
    // The caller fills in size, depth, mode, channels, resolution and compression between this
    // call and PSDWriteStart. The resolution starts at 0 here, not at 72 as for reading.
    _clear(info, 0.0);
    info->file = _psdOpen(path, "wb", 0);
    return info->file ? 0 : kFailure;
}

int PSDWriteStart(PSDFileInfo* info)
{
    if (!info || !info->file)
        return kBadParameter;
    if (info->rows < 0 || info->columns < 0 || info->channels < 0 || info->depth < 0)
        return kBadParameter;
    if (_psdSeek(info->file, 0) != 0)
        return kFailure;
    // The version must be settled before anything is written, because it decides the width of
    // later fields.
    info->version = info->rows > kPsdLimit || info->columns > kPsdLimit ? 2 : 1;
    const int64_t rowBytes = (int64_t(info->columns) * info->depth + 7) / 8;
    if (rowBytes > INT32_MAX)
        return kBadParameter;
    info->rowBytes = int32_t(rowBytes);
    if (_writeHeader(info))
        return kFailure;
    // Changes the length of the resource block, so it must come before that length is written
    // below.
    const int added = _writeResolution(info);
    if (added)
        return added;
    if (!info->rsrc && info->rsrcLength != 0)
        return kNoMemory;
    if (info->rsrcLength < 0 || info->rsrcLength > int64_t(UINT32_MAX))
        return kBadParameter;
    byte length[8];
    _putBig32(length, uint32_t(info->rsrcLength));
    _write(info, length, 4);
    _write(info, info->rsrc, info->rsrcLength);
    // An empty layer and mask section.
    std::memset(length, 0, sizeof length);
    _write(info, length, _isPsb(info) ? 8 : 4);
    const int result = _startImageData(info);
    if (result)
        return result;
    return info->writeFailed ? kFailure : 0;
}

int PSDWriteRow(PSDFileInfo* info, int32_t row, int16_t channel, const void* buffer,
                int64_t length)
{
    if (!info || !info->file || !buffer || length < info->rowBytes || row < 0 ||
        row >= info->rows || channel < 0 || channel >= info->channels)
        return kBadParameter;
    if (info->compression != 1) {
        // Rows are appended in call order, not placed by index. The caller must write all rows of
        // channel 0 from the top, then those of channel 1, to match what PSDReadRow expects.
        _write(info, buffer, info->rowBytes);
        return info->writeFailed ? kFailure : 0;
    }
    const int32_t packed = _psdPackBitsEncode(buffer, info->packBuffer, info->rowBytes);
    // The count is filed by channel and row, while the packed bytes go to the current end of the
    // file.
    const int64_t index = int64_t(channel) * info->rows + row;
    if (_isPsb(info))
        static_cast<uint32_t*>(info->byteCounts)[index] = uint32_t(packed);
    else
        static_cast<uint16_t*>(info->byteCounts)[index] = uint16_t(packed);
    _write(info, info->packBuffer, packed);
    return info->writeFailed ? kFailure : 0;
}

namespace
{

// Writes the row byte counts of a compressed image into the table left before its data.
int _writeByteCounts(PSDFileInfo* info)
{
    if (_psdSeek(info->file, info->imageDataPos) != 0)
        return kFailure;
    const int64_t entries = _rowCount(info);
    byte* table = static_cast<byte*>(info->byteCounts);
    // Converts the counts to file order in place, after which _byteCount can no longer read them.
    // PSDWriteFinish releases the table straight afterwards.
    for (int64_t i = 0; i < entries; ++i) {
        if (_isPsb(info))
            _putBig32(table + 4 * i, static_cast<uint32_t*>(info->byteCounts)[i]);
        else
            _putBig16(table + 2 * i, static_cast<uint16_t*>(info->byteCounts)[i]);
    }
    _write(info, table, info->byteCountSize);
    return info->writeFailed ? kFailure : 0;
}

} // namespace

int PSDWriteFinish(PSDFileInfo* info)
{
    if (!info)
        return kBadParameter;
    int result = 0;
    // Without this step the table in the file would keep the zeros from _startImageData. It is
    // skipped when writing stopped before the table was allocated.
    if (info->file && info->compression == 1 && info->byteCounts)
        result = _writeByteCounts(info);
    // The record is freed and the file closed even when the table could not be written.
    _release(info);
    const int closed = _close(info);
    // An error from the table takes precedence over one from closing.
    return result ? result : closed;
}

int PSDGetEmbeddedProfile(PSDFileInfo* info, int64_t* length, void* buffer)
{
    return info ? _getResource(info, kProfileId, length, buffer) : kBadParameter;
}

int PSDGetDiplayInfo(PSDFileInfo* info, int64_t* length, void* buffer)
{
    return info ? _getResource(info, kDisplayInfoId, length, buffer) : kBadParameter;
}

int PSDGetChannelNames(PSDFileInfo* info, int64_t* length, void* buffer)
{
    return info ? _getResource(info, kChannelNamesId, length, buffer) : kBadParameter;
}

int PSDGetThumbnailImage(PSDFileInfo* info, PSDThumbnailInfo* thumbnail)
{
    if (!info || !thumbnail)
        return kBadParameter;
    if (!info->rsrc)
        return kNoMemory;
    void* data = nullptr;
    int64_t size = 0;
    // An absent thumbnail gives kMissing, whereas the getters built on _getResource give kFailure
    // for an absent resource.
    if (_psdGetFromRsrcPtr(info->rsrc, info->rsrcLength, PSD_RSRC_8BIM, kThumbnailId, &data,
                           &size) != 0)
        return kMissing;
    if (size < kThumbnailHeader)
        return kFailure;
    const byte* p = static_cast<const byte*>(data);
    const int32_t compressed = int32_t(_big32(p + 20));
    // Checked before any field is filled in, so a failed call leaves the thumbnail record
    // untouched.
    if (compressed < 0 || compressed > size - kThumbnailHeader)
        return kFailure;
    thumbnail->format = int32_t(_big32(p));
    thumbnail->width = int32_t(_big32(p + 4));
    thumbnail->height = int32_t(_big32(p + 8));
    thumbnail->widthBytes = int32_t(_big32(p + 12));
    thumbnail->totalSize = int32_t(_big32(p + 16));
    thumbnail->compressedSize = compressed;
    thumbnail->bitsPerPixel = int16_t(_big16(p + 24));
    thumbnail->planes = int16_t(_big16(p + 26));
    // A first call with data null reports compressedSize. The caller can then supply a buffer of
    // at least that many bytes and call again.
    if (thumbnail->data)
        std::memcpy(thumbnail->data, p + kThumbnailHeader, size_t(compressed));
    return 0;
}

int PSDGetRapportInfo(PSDFileInfo* info, PSDRapportInfo* record)
{
    if (!info || !record)
        return kBadParameter;
    if (!info->rsrc)
        return kNoMemory;
    // The wider record is preferred, and the smaller one is tried only when the first is absent or
    // too short.
    if (!_storedVRapport(info, *record) && !_storedRapport(info, *record))
        return kMissing;
    // Fits the stored values to the present image size, so the caller gets a tileRect that starts
    // at 0, 0 and covers the whole image.
    _rescale(*record, info->columns, info->rows);
    return 0;
}
