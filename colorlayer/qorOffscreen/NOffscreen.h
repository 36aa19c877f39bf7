// NOffscreen.h (qorOffscreen)
// An RGB bitmap in memory that a drawer paints on: rows bottom-up, pixels alpha, red, green,
// blue, premultiplied, 8 bits each.

#pragma once

#include <cstdint>
#include <memory>

class NDrawer;
typedef struct _cairo_surface cairo_surface_t;

// Mode 0: 32 bits a pixel, alpha first, premultiplied. Mode 2: 24 bits a pixel without alpha;
// it has no pixel memory and drawing on it does nothing. Any other mode, a negative size or a
// side above 32767 throws the int -1. A width or height of 0 gives a bitmap without memory.
//
// Logical row y is memory row height - 1 - y. Between BeginBaseAddressAccess and the last
// EndBaseAddressAccess the memory holds the bytes A, R, G, B of every pixel; outside such a
// window the bytes are in the order the renderer keeps, so read pixels only inside one.
class NOffscreen
{
public:
    NOffscreen(long width, long height, long mode);
    // A mode-0 bitmap of the source's size holding a copy of its image.
    explicit NOffscreen(NOffscreen* source);
    // A mode-0 bitmap of the given size holding the source's image scaled to fill it.
    NOffscreen(NOffscreen* source, long width, long height);
    NOffscreen(const NOffscreen&) = delete;
    NOffscreen& operator=(const NOffscreen&) = delete;
    virtual ~NOffscreen();

    virtual long GetWidth() const;
    virtual long GetHeight() const;
    virtual long GetByteWidth() const;
    virtual long GetBitsPerPixel() const;
    virtual long GetMode() const;

    // The pixel memory (null without one); every call counts one access.
    virtual void* BeginBaseAddressAccess();
    virtual void EndBaseAddressAccess();

    // The first of nested requests makes the drawer; later ones return it. The matching last
    // EndDrawer deletes it; a drawer that is not this bitmap's current one is ignored.
    virtual NDrawer* BeginDrawer();
    virtual void EndDrawer(NDrawer* drawer);

    // The renderer's surface, or null. Between _beginNative and _endNative the memory is in
    // the renderer's byte order even inside an access window.
    cairo_surface_t* _surface() const { return mSurface; }
    void _beginNative();
    void _endNative();

private:
    void _create(long width, long height, long mode);
    void _swapBytes();

    long mMode = 0;
    long mWidth = 0;
    long mHeight = 0;
    long mByteWidth = 0;
    long mBitsPerPixel = 0;
    struct FreePixels
    {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreePixels> mPixels;
    cairo_surface_t* mSurface = nullptr;
    int mAccessCount = 0;
    int mNativeCount = 0;
    int mDrawerCount = 0;
    NDrawer* mDrawer = nullptr;
};
