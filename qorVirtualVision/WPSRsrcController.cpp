// WPSRsrcController.cpp (qorVirtualVision)

#include "WPSRsrcController.h"

#include "QorPackage.h"
#include "psdResources.h"

#include <vips/vips.h>

namespace
{

// _read, _updateImage's store and its removal must all use this one name, or a changed block would
// not be found again.
const char kResourceItem[] = "photoshop-resources-data";

// A working copy of a block in the block library's memory; false when it cannot be made.
bool copyBlock(const void* block, unsigned long size, void** copy)
{
    *copy = nullptr;
    // An empty block counts as a successful copy with a null result, so AddResource can start a
    // block on an image that has none.
    if (!block || size == 0)
        return true;
    if (!_psdMalloc(copy, int64_t(size)) || !*copy)
        return false;
    _psdMemcpy(*copy, block, int64_t(size));
    return true;
}

} // namespace

WPSRsrcController::WPSRsrcController(VipsImage* image) : image(image)
{
    _read();
}

void WPSRsrcController::_read()
{
    block = nullptr;
    blockSize = 0;
    if (!image)
        return;
    const void* data = nullptr;
    size_t length = 0;
    // Success is judged by data and length, which start out empty, so an image without the item
    // leaves the block null.
    qor_meta_get_blob(image, kResourceItem, &data, &length);
    if (data && length) {
        block = data;
        blockSize = static_cast<unsigned long>(length);
    }
}

int WPSRsrcController::GetResource(long type, short id, unsigned long* size, void** data)
{
    if (!block)
        return 1;
    void* payload = nullptr;
    int64_t length = 0;
    const int result = _psdGetFromRsrcPtr(block, int64_t(blockSize), uint32_t(type),
                                          uint16_t(id), &payload, &length);
    // The outputs are written only on success, and either pointer may be null.
    if (result != 0)
        return result;
    // The payload lies inside the block, so its address must be fetched again after an add or
    // delete replaces that block.
    if (size)
        *size = static_cast<unsigned long>(length);
    if (data)
        *data = payload;
    return 0;
}

int WPSRsrcController::CountResources(long type)
{
    if (!block)
        return 0;
    return _psdCountInRsrcPtr(block, int64_t(blockSize), uint32_t(type));
}

int WPSRsrcController::AddResource(long type, short id, unsigned long size, const void* data)
{
    void* copy = nullptr;
    if (!copyBlock(block, blockSize, &copy))
        return -1;
    int64_t length = copy ? int64_t(blockSize) : 0;
    // The edit runs on the copy because the block belongs to the image. Copy and length go in by
    // address and are read again afterwards.
    int result = _psdAddToRsrcPtr(&copy, &length, uint32_t(type), uint16_t(id), data,
                                  int64_t(size));
    result = result == 0 ? _updateImage(copy, static_cast<unsigned long>(length)) : -1;
    if (copy)
        _psdFree(copy);
    return result;
}

int WPSRsrcController::DeleteResource(long type, short id)
{
    if (!block)
        return 0;
    void* copy = nullptr;
    if (!copyBlock(block, blockSize, &copy))
        return -1;
    int64_t length = int64_t(blockSize);
    int result = 0;
    // A failed delete leaves both result 0 and the image untouched. When the last resource goes
    // and length drops to 0, the null block removes the whole item.
    if (_psdDeleteFromRsrcPtr(&copy, &length, uint32_t(type), uint16_t(id)) == 0)
        result = _updateImage(length > 0 ? copy : nullptr, static_cast<unsigned long>(length));
    if (copy)
        _psdFree(copy);
    return result;
}

int WPSRsrcController::_updateImage(void* newBlock, unsigned long size)
{
    if (!image)
        return -1;
    if (!newBlock || size == 0) {
        vips_image_remove(image, kResourceItem);
        block = nullptr;
        blockSize = 0;
        return 0;
    }
    vips_image_set_blob_copy(image, kResourceItem, newBlock, size);
    // The image now holds its own copy of the bytes, so the block pointer must be taken anew; the
    // caller still frees its buffer.
    _read();
    return block ? 0 : -1;
}
