// NRipUtilsResources.cpp (qorRipUtils)
// Image resources and metadata of an image or an image file, and its repeat record.

#include "NRipUtils.h"

#include "QorLayerServices.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace
{

// These are names of metadata items on the image itself, read through libvips and not through the
// resource reader. The first two hold blobs and the checksum holds an int, so an item attached
// under the same name with another type is treated as absent.
const char* const kChannelMapItem = "photoshop-channel-map";
const char* const kVantelPositionItem = "photoshop-vantel-position";
const char* const kChecksumItem = "qor-icc-checksum";

// The stored header is six 32-bit fields followed by two 16-bit ones: 6 * 4 + 2 * 2 = 28 bytes.
const unsigned long kThumbnailHeader = 28;
// The record handed to the caller repeats those 28 bytes, adds 4 zero bytes so that the pointer
// starts on a multiple of 8, and ends with an 8-byte pointer: 28 + 4 + 8 = 40.
const unsigned long kThumbnailRecord = 40;
const unsigned long kRapportRecord = sizeof(qorTypes::TVRapportInfo);

// A reader over an image's resource block for the length of one call.
class ReaderScope
{
public:
    explicit ReaderScope(VipsImage* image)
        : _fns(qor_layer_services().rsrcReader)
    {
        // The reader is opened only when it can also be disposed of. After any failed condition
        // _reader stays null, and get() then returns null, so users of the scope test one pointer
        // instead of the image, the table and the function one by one.
        if (image && _fns && _fns->init && _fns->dispose)
            _reader = _fns->init(image);
    }
    ~ReaderScope()
    {
        // A non-null _reader implies that _fns and its dispose function were present at
        // construction, so neither is tested again.
        if (_reader)
            _fns->dispose(_reader);
    }
    // A copy would dispose of the same reader a second time.
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

    // The reader's function, or null when there is no reader or no such function.
    template <class Fn>
    Fn get(Fn QorRsrcReader::*member) const
    {
        // The table pointer is followed only when a reader exists, because _fns itself may be
        // null. The result may still be null when the table leaves that entry empty.
        return _reader ? _fns->*member : nullptr;
    }
    void* reader() const { return _reader; }

private:
    const QorRsrcReader* _fns;
    void* _reader = nullptr;
};

using BlockFn = int (*)(void*, unsigned long*, void*);

// A payload of the resource block in a block of the caller's: the size first, then the bytes.
long readBlock(VipsImage* image, BlockFn QorRsrcReader::*member, unsigned long* size,
               void** data)
{
    if (!image || !size || !data)
        return -1;
    // The reader is disposed of on return, so what the caller receives has to be a block of its
    // own and not memory of the reader's.
    ReaderScope scope(image);
    const BlockFn read = scope.get(member);
    if (!read)
        return -1;
    // The first call passes no buffer and asks just for the size; the second one, further down,
    // fills a block of that size.
    unsigned long needed = 0;
    if (read(scope.reader(), &needed, nullptr) != 0)
        return -1;
    // An empty payload still gets a one-byte block, so success comes with a non-null pointer that
    // the caller frees in the same way as any other.
    void* block = std::calloc(needed ? needed : 1, 1);
    if (!block)
        return -1;
    // The caller's size always tells the block it was given, even when the reader disagrees.
    unsigned long filled = needed;
    // From here on the block belongs to the caller even if this read fails: size and data are set
    // before the result is judged. A caller that sees -1 must still free a non-null data pointer,
    // which is what Owned does for the callers in this toolbox.
    const int result = read(scope.reader(), &filled, block);
    *size = needed;
    *data = block;
    return result == 0 && filled <= needed ? 0 : -1;
}

// A copy of a blob of the image's metadata.
long copyItem(VipsImage* image, const char* item, unsigned long* size, void** data)
{
    if (!image || !size || !data)
        return -1;
    // The blob stays the property of the image, which may be a transient one opened by onFile, so
    // its bytes are copied out. Unlike readBlock, a failure here leaves size and data untouched.
    const void* blob = nullptr;
    size_t length = 0;
    // Asking for the type first keeps a merely absent item from leaving a message in the libvips
    // error buffer.
    if (!vips_image_get_typeof(image, item) || vips_image_get_blob(image, item, &blob, &length))
        return -1;
    void* block = std::malloc(length ? length : 1);
    if (!block)
        return -1;
    // An empty blob may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length)
        std::memcpy(block, blob, length);
    *size = length;
    *data = block;
    return 0;
}

// A payload the toolbox reads for itself: the bytes, or nothing.
struct Owned
{
    // The getters allocate with malloc or calloc, so free is the matching release; it accepts the
    // null of a getter that failed before allocating. The struct has no copy guard and must not be
    // copied, or the block would be freed twice.
    ~Owned() { std::free(data); }
    void* data = nullptr;
    unsigned long size = 0;
};

// The set name of an image's colorations: its file's base name, UTF-8 with its mark.
std::string setNameOf(const QorVImage& image)
{
    const char* file = image.filename();
    return NPath(file ? file : "", 4).GetBaseName().DataBOM(4);
}

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. For example, 3000000000.0 gives 2147483647.
int32_t clamp32(double value)
{
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

int32_t clamp32(long long value)
{
    // Going through double loses nothing that matters: every 32-bit value is exact in a double,
    // and larger values end at a limit anyway. The explicit cast also selects the other overload;
    // without it the function would call itself.
    return clamp32(double(value));
}

// Half away from zero, kept within 32 bits.
int32_t round32(double value)
{
    // Shifting by half and cutting towards the larger magnitude treats both signs alike: 2.5
    // becomes floor(3.0) = 3, -2.5 becomes ceil(-3.0) = -3, and 2.4 becomes floor(2.9) = 2.
    return clamp32(value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5));
}

// The stored 520-byte record, native order.
bool readRapport(VipsImage* image, qorTypes::TVRapportInfo& record)
{
    ReaderScope scope(image);
    const auto read = scope.get(&QorRsrcReader::getVRapResource);
    unsigned long size = 0;
    // The size must match exactly before the second call may write into the record. A longer
    // payload would run past the structure, and a shorter one would leave fields unset, since the
    // record is not cleared here.
    if (!read || read(scope.reader(), &size, nullptr) != 0 || size != kRapportRecord)
        return false;
    return read(scope.reader(), &size, &record) == 0;
}

uint32_t bigEndian32(const uint8_t* p)
{
    // The bytes are widened to unsigned before the shift; a promoted int would overflow for a top
    // byte of 0x80 or more. The bytes 00 00 01 2C give 300.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t bigEndian16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// The 40-byte native thumbnail record from the stored resource (28-byte big-endian header, then
// the compressed data), with the compressed data in a block of the caller's.
bool fillThumbnail(const Owned& stored, uint8_t* record)
{
    const auto* bytes = static_cast<const uint8_t*>(stored.data);
    // The compressed size is the sixth 32-bit field, at offset 5 * 4 = 20. It is trusted here as
    // the length to copy, so thumbnailComplete must have accepted the resource first.
    const uint32_t compressed = bigEndian32(bytes + 20);
    // The block is allocated before the record is touched, so a failed allocation leaves the
    // caller's record as it was. On success the pointer in the record is the caller's to free,
    // apart from the record itself.
    void* copy = std::malloc(compressed ? compressed : 1);
    if (!copy)
        return false;
    std::memcpy(copy, bytes + kThumbnailHeader, compressed);
    for (int field = 0; field < 6; ++field) {
        const uint32_t value = bigEndian32(bytes + 4 * field);
        // The fields are stored with memcpy because the caller's area is a plain byte pointer with
        // no promised alignment.
        std::memcpy(record + 4 * field, &value, 4);
    }
    const uint16_t bits = bigEndian16(bytes + 24);
    const uint16_t planes = bigEndian16(bytes + 26);
    std::memcpy(record + 24, &bits, 2);
    std::memcpy(record + 26, &planes, 2);
    std::memset(record + 28, 0, 4);
    std::memcpy(record + 32, &copy, sizeof copy);
    return true;
}

// A stored thumbnail holds its header and the compressed size it announces.
bool thumbnailComplete(const Owned& stored)
{
    // The header test has to come first: it makes the compressed size readable and keeps the
    // unsigned subtraction below from wrapping around to a huge number.
    if (!stored.data || stored.size < kThumbnailHeader)
        return false;
    const uint32_t compressed = bigEndian32(static_cast<const uint8_t*>(stored.data) + 20);
    // Extra bytes after the compressed data are accepted. With 1028 bytes stored, an announced
    // size of 1000 passes and 1001 does not.
    return compressed <= stored.size - kThumbnailHeader;
}

// Kind 2: the profile the colour-management module holds under the image's checksum.
long profileData(VipsImage* image, unsigned long* size, void** data)
{
    // The incoming size is the capacity of the caller's buffer. It is saved and then cleared, so
    // that each failure below reports a size of 0.
    const unsigned long capacity = *size;
    *size = 0;
    int checksum = 0;
    if (!image || !vips_image_get_typeof(image, kChecksumItem) ||
        vips_image_get_int(image, kChecksumItem, &checksum))
        return -1;
    // The item is a signed int while the cache is keyed by an unsigned value; the cast keeps the
    // bit pattern, so a stored -1 looks up 4294967295.
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile)
        return -1;
    int64_t length = 0;
    const void* bytes = nullptr;
    long result = -1;
    // Query 2 delivers the length and query 3 a pointer to the bytes. The copy is made while the
    // profile is still open.
    if (qorCMM_GetProfileInformation(profile, 2, &length, sizeof length) == 0 &&
        qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) == 0 && length >= 0) {
        // With a null or too small buffer nothing is copied, yet the needed size is reported with
        // result 0. A caller can thus ask for the size, allocate and call again.
        if (*data && bytes && (unsigned long)length <= capacity)
            std::memcpy(*data, bytes, size_t(length));
        *size = (unsigned long)length;
        result = 0;
    }
    // The profile is closed whether or not the queries succeeded.
    qorCMM_CloseProfile(&profile);
    return result;
}

// Kind 6: the fields of the scaled record, into a 520-byte area of the caller's.
void copyRapportFields(const qorTypes::TVRapportInfo& record, uint8_t* out)
{
    // The copy goes by byte offset and leaves gaps: bytes 1 to 3, 14 and 15, and those from 64
    // onwards keep whatever the caller's area held. The area must therefore be cleared by the
    // caller if it is to be read as a whole record.
    const auto* in = reinterpret_cast<const uint8_t*>(&record);
    out[0] = in[0];
    std::memcpy(out + 4, in + 4, 8);
    out[12] = in[12];
    out[13] = in[13];
    std::memcpy(out + 16, in + 16, 48);
}

// Runs an image form on a transient image opened from the file.
template <class Body>
long onFile(const NPath& file, Body body)
{
    // The image lives until the body returns, so the body must not hand out pointers into it. A
    // file that cannot be opened and an exception from the body both end as -1, and the libvips
    // error text is dropped so that it does not turn up in a later, unrelated message.
    try {
        QorVImage image(file.Data(4).c_str(), "r");
        return body(image);
    }
    catch (...) {
        vips_error_clear();
        return -1;
    }
}

} // namespace

// ---- Repeat scaling -----------------------------------------------------------------------------

void updateRapport(qorTypes::TVRapportInfo* record, unsigned long width, unsigned long height)
{
    if (record == nullptr)
        return;
    const qorTypes::VRect& tile = record->tileRect;
    // The difference is taken in 64 bits, since two 32-bit edges can lie further apart than 32
    // bits can hold.
    const long long tileWidth = (long long)tile.right - tile.left;
    const long long tileHeight = (long long)tile.bottom - tile.top;
    // An empty tile gives no scale and would divide by zero, so the record is left as it is.
    if (tileWidth == 0 || tileHeight == 0)
        return;
    // The scale is the new size over the tile size the record was made for. For a tile of 1000 by
    // 500 and an image of 2000 by 1500, sx is 2 and sy is 3, so offsets of 30 and 30 become 60 and
    // 90.
    const double sx = double(width) / double(tileWidth);
    const double sy = double(height) / double(tileHeight);
    // With a zero low part, the high part is a length in pixels and follows the image's scale,
    // along x when direction is set and along y otherwise. With a non-zero low part the two form a
    // ratio, which does not depend on the size.
    if (record->fractionLow == 0)
        record->fractionHigh = round32(record->fractionHigh * (record->direction ? sx : sy));
    record->offsetX = round32(record->offsetX * sx);
    record->offsetY = round32(record->offsetY * sy);
    // The tile is replaced last, because the scales are derived from it. Afterwards it matches the
    // image, so a second call with the same size has factors of 1 and changes nothing. The order
    // within the rectangle is top, left, bottom, right.
    record->tileRect = {0, 0, clamp32((long long)height), clamp32((long long)width)};
}

// ---- Shared helpers -----------------------------------------------------------------------------

// libvips shares images between pipelines through its operation cache: metadata is changed on a
// copy that takes the place of the handle's image.
VipsImage* NRipUtils::_detach(const QorVImage& image)
{
    if (!image.image())
        return nullptr;
    try {
        // The handle is changed through a const reference, so the object behind it must not itself
        // be declared const. A raw image pointer taken from the handle beforehand must not be used
        // afterwards, as the handle no longer keeps that image alive.
        QorVImage& handle = const_cast<QorVImage&>(image);
        handle = handle.copy();
        return handle.image();
    }
    catch (...) {
        vips_error_clear();
        return nullptr;
    }
}

bool NRipUtils::_readChannelMap(VipsImage* image, qorTypes::TChannelMap& map)
{
    // Clearing first gives a defined map in every outcome: it is all zero when the function
    // returns false, and a blob shorter than the map leaves the remaining entries zero. A longer
    // blob is cut at the size of the map.
    std::memset(&map, 0, sizeof map);
    const void* blob = nullptr;
    size_t length = 0;
    if (!image || !vips_image_get_typeof(image, kChannelMapItem) ||
        vips_image_get_blob(image, kChannelMapItem, &blob, &length) || !blob)
        return false;
    std::memcpy(&map, blob, length < sizeof map ? length : sizeof map);
    return true;
}

// ---- Resource block getters ---------------------------------------------------------------------

long NRipUtils::_getRsrcColorations(const QorVImage& image, int which, short index,
                                    unsigned long* size, void** data)
{
    if (!image.image() || !size || !data || (which != 0 && which != 1))
        return -1;
    Owned map;
    Owned names;
    // The channel map and names are optional inputs. An image without them still has its
    // colorations read, with null and size 0 in their place.
    if (_getRsrcChannelMap(image, &map.size, &map.data) != 0)
        map.size = 0;
    // The reset matters because readBlock can fail after setting a size; without it a partly read
    // block would be passed on. Owned frees that block all the same.
    if (_getRsrcChannelNames(image, &names.size, &names.data) != 0)
        names.size = 0;
    const void* mapData = map.size ? map.data : nullptr;
    const void* namesData = names.size ? names.data : nullptr;
    const std::string name = setNameOf(image);
    // For which 0 the caller's index is ignored and -1 is passed; for which 1 the index selects
    // the position.
    const short position = which == 0 ? short(-1) : index;

    ReaderScope scope(image.image());
    const auto read = scope.get(&QorRsrcReader::getColorations);
    unsigned long needed = 0;
    // The sizing call gets the same position, map, names and set name as the filling call below,
    // so that both describe the same payload.
    if (!read || read(scope.reader(), position, &needed, nullptr, mapData, map.size, namesData,
                      names.size, name.c_str()) != 0)
        return -1;
    void* block = std::calloc(needed ? needed : 1, 1);
    if (!block)
        return -1;
    *size = needed;
    *data = block;
    return read(scope.reader(), position, size, block, mapData, map.size, namesData, names.size,
                name.c_str()) == 0 ? 0 : -1;
}

long NRipUtils::_getRsrcColorationsHndl(const QorVImage& image, void** handle, int flag)
{
    if (!image.image() || !handle)
        return -1;
    ReaderScope scope(image.image());
    const auto read = scope.get(&QorRsrcReader::getColorationsHndl);
    if (!read)
        return -1;
    // The temporary string from setNameOf lives until the end of this full expression, hence until
    // the call has returned.
    return read(scope.reader(), -1, handle, setNameOf(image).c_str(), flag);
}

long NRipUtils::_getRsrcColorationsInfo(const QorVImage& image, unsigned long* size,
                                        void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getColorationsInfo, size, data);
}

long NRipUtils::_getRsrcChannelMap(const QorVImage& image, unsigned long* size, void** data)
{
    return copyItem(image.image(), kChannelMapItem, size, data);
}

long NRipUtils::_getRsrcChannelNames(const QorVImage& image, unsigned long* size, void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getChannelNames, size, data);
}

long NRipUtils::_getRsrcChannelColors(const QorVImage& image, unsigned long* size, void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getChannelColors, size, data);
}

long NRipUtils::_getRsrcChannelVantelPos(const QorVImage& image, unsigned long* size,
                                         void** data)
{
    return copyItem(image.image(), kVantelPositionItem, size, data);
}

long NRipUtils::_getRsrcVirtualVision(const QorVImage& image, unsigned long* size, void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getVirtualVision, size, data);
}

long NRipUtils::_getRsrcVirtualVisionHndl(const QorVImage& image, void** handle)
{
    if (!image.image() || !handle)
        return -1;
    ReaderScope scope(image.image());
    const auto read = scope.get(&QorRsrcReader::getVirtualVisionHndl);
    // The reader's function also delivers a kind, which is received here and not passed on.
    int kind = 0;
    return read ? read(scope.reader(), handle, &kind) : -1;
}

long NRipUtils::_getRsrcVirtualVisionInfo(const QorVImage& image, unsigned long* size,
                                          void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getVirtualPanelInfo, size, data);
}

long NRipUtils::_getRsrcCalculateVirtualTexturePt(const QorVImage& image, int panel, long x,
                                                  long y, long* tx, long* ty)
{
    if (!image.image() || !tx || !ty)
        return -1;
    ReaderScope scope(image.image());
    const auto map = scope.get(&QorRsrcReader::calculateVirtualTexturePt);
    return map ? map(scope.reader(), panel, x, y, tx, ty, 0.0) : -1;
}

long NRipUtils::_getRsrcThumbnail(const QorVImage& image, unsigned long* size, void** data)
{
    return readBlock(image.image(), &QorRsrcReader::getThumbnail, size, data);
}

// ---- Dispatcher and update ----------------------------------------------------------------------

long NRipUtils::_getRsrcResourceData(const QorVImage& image, int kind, short index,
                                     unsigned long* size, void** data)
{
    if (!size || !data)
        return -1;
    // Here size and data work differently from the single getters: data must come in as null or as
    // the caller's own buffer, and size as its capacity. For the known kinds a successful call
    // returns the needed size, and the buffer is filled only when it is large enough.
    switch (kind) {
    case 0: case 1: case 4: case 5: case 7: {
        Owned payload;
        long result = -1;
        if (kind == 0 || kind == 1)
            result = _getRsrcColorations(image, kind, index, &payload.size, &payload.data);
        else if (kind == 4)
            result = _getRsrcChannelNames(image, &payload.size, &payload.data);
        else if (kind == 5)
            result = _getRsrcChannelColors(image, &payload.size, &payload.data);
        else
            result = _getRsrcVirtualVision(image, &payload.size, &payload.data);
        // The getter allocated its own block, so the payload is copied into the caller's buffer
        // and Owned frees the block. With a payload of 600 bytes and a capacity of 512 nothing is
        // copied, size becomes 600 and the result is 0.
        if (result == 0 && *data && payload.size <= *size)
            std::memcpy(*data, payload.data, payload.size);
        *size = payload.size;
        return result;
    }
    case 2:
        return profileData(image.image(), size, data);
    case 3: {
        Owned stored;
        const long result = _getRsrcThumbnail(image, &stored.size, &stored.data);
        if (result != 0)
            return result;
        // The announced size is checked even for a pure size query, so a truncated thumbnail
        // already fails there and not first on the second call.
        if (!thumbnailComplete(stored))
            return -1;
        // The capacity needed is that of the 40-byte record alone; the compressed data goes into a
        // separate block whose pointer is inside the record. No block is allocated for a size
        // query.
        if (*data && *size >= kThumbnailRecord &&
            !fillThumbnail(stored, static_cast<uint8_t*>(*data)))
            return -1;
        *size = kThumbnailRecord;
        return 0;
    }
    case 6: {
        qorTypes::TVRapportInfo record;
        std::memset(&record, 0, sizeof record);
        // Without a stored record the result is -1, but the fields then carry the defaults and are
        // still copied out, with the size set as usual.
        const long result = _getRsrcRapportInfo(image, record);
        if (*data && *size >= kRapportRecord)
            copyRapportFields(record, static_cast<uint8_t*>(*data));
        *size = kRapportRecord;
        return result;
    }
    default:
        return -1;
    }
}

long NRipUtils::_updateRsrcResourceData(const QorVImage& image, int kind, short index,
                                        bool* changed)
{
    return kind == 7 ? _updateRsrcVirtualVisionInfo(image, changed) : -1;
}

long NRipUtils::_updateRsrcVirtualVisionInfo(const QorVImage& image, bool* changed)
{
    if (!image.image())
        return -1;
    const QorRsrcReader* fns = qor_layer_services().rsrcReader;
    if (!fns || !fns->updateVirtualPanelInfo)
        return -1;
    // libvips keeps resolution in pixels per millimetre, so 25.4 converts it to pixels per inch.
    // The pass through float drops digits beyond single precision: 11.811024 * 25.4 is about
    // 300.00001 and becomes exactly 300.
    const double resolution = double(float(image.Xres() * 25.4));
    // A null copy needs no test of its own: the scope then has no reader, update is null and the
    // function returns -1.
    VipsImage* copy = _detach(image);
    ReaderScope scope(copy);
    const auto update = scope.get(&QorRsrcReader::updateVirtualPanelInfo);
    int updated = 0;
    if (!update || update(scope.reader(), image.Xsize(), image.Ysize(), resolution, &updated))
        return -1;
    // The flag is raised but not cleared here, so the caller sets it to false beforehand and can
    // collect the outcome of several calls in it.
    if (updated && changed)
        *changed = true;
    return 0;
}

// ---- Channels -----------------------------------------------------------------------------------

int NRipUtils::_getTransparencyIndex(const QorVImage& image)
{
    qorTypes::TChannelMap map;
    // _readChannelMap also rejects a null image, so the interpretation below is read from a real
    // one.
    if (!_readChannelMap(image.image(), map) ||
        map.groups[qorTypes::TChannelMap::kTransparency] == 0)
        return -1;
    // The transparency band follows the colour bands, and counting starts at 0, so its index
    // equals the number of colour bands: 3 for RGB, 1 for grey, 4 for CMYK.
    switch (vips_image_get_interpretation(image.image())) {
    case VIPS_INTERPRETATION_LAB: case VIPS_INTERPRETATION_RGB: case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_sRGB: case VIPS_INTERPRETATION_RGB16:
        return 3;
    case VIPS_INTERPRETATION_B_W: case VIPS_INTERPRETATION_GREY16:
        return 1;
    case VIPS_INTERPRETATION_CMYK: case VIPS_INTERPRETATION_LABQ:
        return 4;
    default:
        return -1;
    }
}

int NRipUtils::_getBandsBySpace(const QorVImage& image)
{
    VipsImage* im = image.image();
    if (!im)
        return 0;
    switch (vips_image_get_interpretation(im)) {
    case VIPS_INTERPRETATION_MULTIBAND:
        // Multiband has no fixed number of colour bands, so the image's own count is taken, extra
        // bands included.
        return im->Bands;
    case VIPS_INTERPRETATION_B_W: case VIPS_INTERPRETATION_GREY16:
        return 1;
    case VIPS_INTERPRETATION_XYZ: case VIPS_INTERPRETATION_RGB: case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_LABS: case VIPS_INTERPRETATION_sRGB: case VIPS_INTERPRETATION_RGB16:
        return 3;
    case VIPS_INTERPRETATION_LAB:
        // In the packed LABQ coding, the three Lab values are spread over four bytes, which
        // libvips counts as four bands.
        return im->Coding == VIPS_CODING_LABQ ? 4 : 3;
    case VIPS_INTERPRETATION_CMYK: case VIPS_INTERPRETATION_LABQ:
        return 4;
    default:
        return 0;
    }
}

// ---- Repeat records -----------------------------------------------------------------------------

long NRipUtils::_getRsrcRapportInfo(const QorVImage& image, long& direction, long& fractionHigh,
                                    long& fractionLow, long& offsetX, long& offsetY, long& width,
                                    long& height)
{
    // The defaults are set before anything can fail, so these five outputs are defined even when
    // the result is -1. Width and height are not: they are written only on success, and callers
    // initialise them.
    direction = 1;
    fractionHigh = 1;
    fractionLow = 1;
    offsetX = 0;
    offsetY = 0;
    VipsImage* im = image.image();
    qorTypes::TVRapportInfo record;
    if (!im || !readRapport(im, record))
        return -1;
    // The record may have been stored when the image had another size. It is fitted to the present
    // one in this local copy, and the image's resource block stays unchanged.
    updateRapport(&record, (unsigned long)im->Xsize, (unsigned long)im->Ysize);
    direction = record.direction;
    fractionHigh = record.fractionHigh;
    fractionLow = record.fractionLow;
    offsetX = record.offsetX;
    offsetY = record.offsetY;
    // The absolute value gives a positive size even when the stored edges are in reversed order.
    width = std::labs((long)record.areaRect.right - record.areaRect.left);
    height = std::labs((long)record.areaRect.bottom - record.areaRect.top);
    return 0;
}

long NRipUtils::_getRsrcRapportInfo(const QorVImage& image, qorTypes::TVRapportInfo& record)
{
    // Width and height start at 0 because the other form leaves them alone on failure; 0 then
    // means that the area below is not touched.
    long direction, fractionHigh, fractionLow, offsetX, offsetY, width = 0, height = 0;
    const long result = _getRsrcRapportInfo(image, direction, fractionHigh, fractionLow, offsetX,
                                            offsetY, width, height);
    record.direction = uint8_t(direction);
    // The casts to long long are needed: a plain long converts equally well to either clamp32
    // parameter, and the call would be ambiguous.
    record.fractionHigh = clamp32((long long)fractionHigh);
    record.fractionLow = clamp32((long long)fractionLow);
    record.offsetX = clamp32((long long)offsetX);
    record.offsetY = clamp32((long long)offsetY);
    if (width != 0) {
        record.areaRect.left = 0;
        record.areaRect.right = clamp32((long long)width);
    }
    if (height != 0) {
        record.areaRect.top = 0;
        record.areaRect.bottom = clamp32((long long)height);
    }
    return result;
}

long NRipUtils::_setRsrcRapportInfo(const QorVImage& image, long direction, long fractionHigh,
                                    long fractionLow, long offsetX, long offsetY, long width,
                                    long height)
{
    VipsImage* im = image.image();
    if (!im)
        return -1;
    qorTypes::TVRapportInfo record;
    std::memset(&record, 0, sizeof record);
    // Any non-zero direction is stored as 1.
    record.direction = direction != 0 ? 1 : 0;
    record.fractionHigh = int32_t(fractionHigh);
    record.fractionLow = int32_t(fractionLow);
    record.offsetX = int32_t(offsetX);
    record.offsetY = int32_t(offsetY);
    // The tile is the image's present size. updateRapport later divides by it, which is how a
    // record follows an image that has been resized since.
    record.tileRect = {0, 0, im->Ysize, im->Xsize};
    record.count1 = 3;
    record.count2 = 3;
    // 32-bit arithmetic, as stored.
    const uint32_t areaWidth = width != 0 ? uint32_t(width) : 3u * uint32_t(im->Xsize);
    // A height of 0 asks for the default of three image heights, as with the width above: an image
    // 1000 pixels high gives 3000. Unsigned arithmetic wraps on overflow, where signed would be
    // undefined.
    const uint32_t areaHeight = height != 0 ? uint32_t(height) : 3u * uint32_t(im->Ysize);
    record.areaRect = {0, 0, int32_t(areaHeight), int32_t(areaWidth)};

    const QorRsrcReader* fns = qor_layer_services().rsrcReader;
    // This is tested before _detach so that the handle's image is not replaced when there is
    // nothing to store with.
    if (!fns || !fns->setVRapResource)
        return 0;
    // The pointer im belongs to the image before detaching and is not used from here on.
    ReaderScope scope(_detach(image));
    if (const auto store = scope.get(&QorRsrcReader::setVRapResource))
        store(scope.reader(), kRapportRecord, &record);
    return 0;
}

namespace
{

// One value of the stored repeat record, or -1 without an image.
long rapportField(const QorVImage& image, int field)
{
    if (!image.image())
        return -1;
    long values[5];
    long w = 0, h = 0;
    // The result is ignored on purpose of the defaults: an image without a stored record yields 1,
    // 1, 1, 0, 0 for fields 0 to 4. The order of the arguments fixes what each field number means
    // to the accessors below.
    NRipUtils::_getRsrcRapportInfo(image, values[0], values[1], values[2], values[3], values[4],
                                   w, h);
    return values[field];
}

} // namespace

long NRipUtils::_getRsrcRapportDirection(const QorVImage& image)
{
    return rapportField(image, 0);
}

long NRipUtils::_getRsrcRapportFractionHigh(const QorVImage& image)
{
    return rapportField(image, 1);
}

long NRipUtils::_getRsrcRapportFractionLow(const QorVImage& image)
{
    return rapportField(image, 2);
}

long NRipUtils::_getRsrcRapportOffsetX(const QorVImage& image)
{
    return rapportField(image, 3);
}

long NRipUtils::_getRsrcRapportOffsetY(const QorVImage& image)
{
    return rapportField(image, 4);
}

// ---- File forms ---------------------------------------------------------------------------------

long NRipUtils::_getColorations(const NPath& file, int which, short index, unsigned long* size,
                                void** data)
{
    // The block placed in data is the caller's own copy, so it outlives the transient image that
    // onFile closes.
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcColorations(image, which, index, size, data);
    });
}

long NRipUtils::_getColorationsHndl(const NPath& file, void** handle, int flag)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcColorationsHndl(image, handle, flag);
    });
}

long NRipUtils::_getColorationsInfo(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcColorationsInfo(image, size, data);
    });
}

long NRipUtils::_getChannelMap(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcChannelMap(image, size, data);
    });
}

long NRipUtils::_getChannelNames(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcChannelNames(image, size, data);
    });
}

long NRipUtils::_getChannelColors(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcChannelColors(image, size, data);
    });
}

long NRipUtils::_getChannelVantelPos(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcChannelVantelPos(image, size, data);
    });
}

long NRipUtils::_getVirtualVision(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcVirtualVision(image, size, data);
    });
}

long NRipUtils::_getVirtualVisionHndl(const NPath& file, void** handle)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcVirtualVisionHndl(image, handle);
    });
}

long NRipUtils::_getVirtualVisionInfo(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcVirtualVisionInfo(image, size, data);
    });
}

long NRipUtils::_getCalculateVirtualTexturePt(const NPath& file, int panel, long x, long y,
                                              long* tx, long* ty)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcCalculateVirtualTexturePt(image, panel, x, y, tx, ty);
    });
}

long NRipUtils::_getThumbnail(const NPath& file, unsigned long* size, void** data)
{
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcThumbnail(image, size, data);
    });
}

long NRipUtils::_getResourceData(const NPath& file, int kind, short index, unsigned long* size,
                                 void** data)
{
    // The in-and-out meaning of size and data is that of the image form: data must be initialised
    // to null or to a buffer of size bytes before the call. If the file cannot be opened, both
    // stay as they were.
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcResourceData(image, kind, index, size, data);
    });
}

long NRipUtils::_updateResourceData(const NPath& file, int kind, short index, bool* changed)
{
    return onFile(file, [&](const QorVImage& image) {
        return _updateRsrcResourceData(image, kind, index, changed);
    });
}

long NRipUtils::_updateVirtualVisionInfo(const NPath& file, bool* changed)
{
    return onFile(file, [&](const QorVImage& image) {
        return _updateRsrcVirtualVisionInfo(image, changed);
    });
}

int NRipUtils::_getTransparencyIndex(const NPath& file)
{
    // A file that cannot be opened gives -1, the same value as an image without transparency.
    return int(onFile(file, [&](const QorVImage& image) {
        return long(_getTransparencyIndex(image));
    }));
}

long NRipUtils::_getRapportInfo(const NPath& file, long& direction, long& fractionHigh,
                                long& fractionLow, long& offsetX, long& offsetY, long& width,
                                long& height)
{
    // The defaults are repeated here because the image form, which also sets them, is not reached
    // when the file fails to open. Width and height remain the caller's to initialise.
    direction = 1;
    fractionHigh = 1;
    fractionLow = 1;
    offsetX = 0;
    offsetY = 0;
    return onFile(file, [&](const QorVImage& image) {
        return _getRsrcRapportInfo(image, direction, fractionHigh, fractionLow, offsetX, offsetY,
                                   width, height);
    });
}
