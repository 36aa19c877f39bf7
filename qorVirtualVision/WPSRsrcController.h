// WPSRsrcController.h (qorVirtualVision)
// The image-resource block of one libvips image ("photoshop-resources-data"): find, count,
// add and delete resources, and write a changed block back into the image.

#pragma once

#include <cstdint>

typedef struct _VipsImage VipsImage;

// Types are four-character codes, the first character in the highest byte; ids are "8BIM"
// resource ids, or the position (from 1) among the resources of any other type. The block is
// the image's own (not a copy): a change made here changes the image it was made for, so
// callers that change resources pass an image of their own.
class WPSRsrcController
{
public:
    static constexpr uint32_t k8BIM = 0x3842494D;
    static constexpr uint32_t kVRap = 0x56526170;
    static constexpr uint32_t kRapp = 0x52617070;
    static constexpr uint32_t kCols = 0x436F6C73;
    static constexpr uint32_t kClxs = 0x436C7873;
    static constexpr uint32_t kColo = 0x436F6C6F;
    static constexpr uint32_t kClxo = 0x436C786F;
    static constexpr uint32_t kXVM = 0x58564D20;
    static constexpr uint32_t kISPn = 0x4953506E;

    explicit WPSRsrcController(VipsImage* image);
    virtual ~WPSRsrcController() = default;
    WPSRsrcController(const WPSRsrcController&) = delete;
    WPSRsrcController& operator=(const WPSRsrcController&) = delete;

    virtual const void* GetRsrcDataAddr() const { return block; }
    virtual unsigned long GetRsrcDataSize() const { return blockSize; }
    // 0 on success; -1 when the block cannot be copied or the resource is refused.
    virtual int AddResource(long type, short id, unsigned long size, const void* data);
    // 0, also when the resource is not there; -1 when the block cannot be copied.
    virtual int DeleteResource(long type, short id);
    // 0 with the payload's size and address inside the block; non-zero when not found.
    virtual int GetResource(long type, short id, unsigned long* size, void** data);
    virtual int CountResources(long type);

protected:
    // Sets a copy of the block as the image's item (a null block removes it): 0, or -1.
    virtual int _updateImage(void* newBlock, unsigned long size);

private:
    void _read();

    VipsImage* image;
    const void* block = nullptr;
    unsigned long blockSize = 0;
};
