// NOffscreen.cpp (qorOffscreen)

#include "NOffscreen.h"

#include "NDrawer.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

constexpr long kMaxSide = 32767;    // the renderer's limit for one side

// Paints the source's image onto a fresh bitmap, scaled to the bitmap's size.
void paintScaled(NOffscreen* source, NOffscreen* target)
{
    cairo_surface_t* from = source->_surface();
    cairo_surface_t* to = target->_surface();
    // Bitmaps of mode 2 or without area have no surface. Leaving here also keeps zero sizes out of
    // the divisions below.
    if (!from || !to)
        return;
    // Puts the pixels in the renderer's byte order even while the caller has an access window open
    // on the source; the matching ends restore it.
    source->_beginNative();
    target->_beginNative();
    cairo_t* cr = cairo_create(to);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(from);
    cairo_matrix_t matrix;
    // The matrix maps target to source positions, hence source over target: shrinking 200 pixels
    // to 100 gives a factor of 2.
    cairo_matrix_init_scale(&matrix, double(source->GetWidth()) / target->GetWidth(),
                            double(source->GetHeight()) / target->GetHeight());
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outward, so filtering at the border does not mix in transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    target->_endNative();
    source->_endNative();
}

#if defined(__x86_64__)
// Reverses the bytes of every 32-bit word of whole 32-byte blocks; the bytes done.
__attribute__((target("avx2"))) size_t swapWordsAVX2(uint8_t* p, size_t bytes)
{
    // The shuffle works within each 16-byte half, so the same 16 indices appear twice.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_shuffle_epi8(v, order));
    }
    return i;
}
#endif

NOffscreen* checked(NOffscreen* source)
{
    if (!source)
        throw -1;
    return source;
}

} // namespace

NOffscreen::NOffscreen(long width, long height, long mode)
{
    _create(width, height, mode);
}

// The copy is made in mode 0 whatever the source's mode; a source without a surface leaves it
// transparent black.
NOffscreen::NOffscreen(NOffscreen* source)
{
    checked(source);
    _create(source->GetWidth(), source->GetHeight(), 0);
    paintScaled(source, this);
}

NOffscreen::NOffscreen(NOffscreen* source, long width, long height)
{
    checked(source);
    _create(width, height, 0);
    paintScaled(source, this);
}

// The pixels come from calloc, so free must release them, not delete.
void NOffscreen::FreePixels::operator()(uint8_t* p) const
{
    std::free(p);
}

NOffscreen::~NOffscreen()
{
    // The drawer goes first because it was made on this bitmap. The surface goes before the pixels
    // it draws into, which are released after this body.
    delete mDrawer;
    if (mSurface)
        cairo_surface_destroy(mSurface);
}

void NOffscreen::_create(long width, long height, long mode)
{
    if ((mode != 0 && mode != 2) || width < 0 || height < 0 || width > kMaxSide
        || height > kMaxSide)
        throw -1;
    // Rows have no padding: a width of 5 gives 20 bytes in mode 0 and 15 in mode 2.
    const long bytesPerPixel = mode == 0 ? 4 : 3;
    mMode = mode;
    mWidth = width;
    mHeight = height;
    mByteWidth = width * bytesPerPixel;
    mBitsPerPixel = bytesPerPixel * 8;
    // Such a bitmap reports its sizes but has neither pixels nor surface, which is why other
    // methods test for them.
    if (mode != 0 || width == 0 || height == 0)
        return;
    // The largest size, 32767 * 4 * 32767, is about 4.29 billion and overflows a signed 32-bit
    // number.
    const size_t size = size_t(mByteWidth) * size_t(height);
    // Zeroed by the allocator: large blocks come as fresh zero pages.
    mPixels.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (!mPixels)
        throw -1;
    // Rows bottom-up: the renderer's row y is memory row height - 1 - y.
    mSurface = cairo_image_surface_create_for_data(mPixels.get() + size - mByteWidth,
                                                   CAIRO_FORMAT_ARGB32, int(width), int(height),
                                                   -int(mByteWidth));
    // Cairo reports failure through an error surface, not null. It is released here because the
    // destructor does not run when a constructor throws.
    if (cairo_surface_status(mSurface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mSurface);
        mSurface = nullptr;
        throw -1;
    }
}

long NOffscreen::GetWidth() const
{
    return mWidth;
}

long NOffscreen::GetHeight() const
{
    return mHeight;
}

long NOffscreen::GetByteWidth() const
{
    return mByteWidth;
}

long NOffscreen::GetBitsPerPixel() const
{
    return mBitsPerPixel;
}

long NOffscreen::GetMode() const
{
    return mMode;
}

// The renderer keeps native 32-bit words (B, G, R, A in memory here); an access window shows
// A, R, G, B: one byte reversal per pixel either way.
void NOffscreen::_swapBytes()
{
    if (!mPixels)
        return;
    uint8_t* p = mPixels.get();
    const size_t bytes = size_t(mWidth) * size_t(mHeight) * 4;
    size_t i = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // The AVX2 function is built for that instruction set regardless of the rest, so calling it on
    // a processor without it would crash.
    if (avx2)
        i = swapWordsAVX2(p, bytes);
#endif
#if defined(__SSE2__)
    // Swap the bytes of each 16-bit half, then the halves of each 32-bit word.
    for (; i + 16 <= bytes; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Bytes B G R A become G B A R here, and swapping the halves makes them A R G B.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
#endif
    // Finishes the words the vector loops left over, or does all of them where neither loop
    // exists.
    for (; i < bytes; i += 4) {
        uint32_t v;
        std::memcpy(&v, p + i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p + i, &v, 4);
    }
}

void* NOffscreen::BeginBaseAddressAccess()
{
    // Only the outermost window reverses the bytes. During native drawing the reversal waits for
    // _endNative. The flush completes pending drawing before memory is changed directly.
    if (mAccessCount++ == 0 && mNativeCount == 0 && mSurface) {
        cairo_surface_flush(mSurface);
        _swapBytes();
    }
    return mPixels.get();
}

void NOffscreen::EndBaseAddressAccess()
{
    if (mAccessCount == 0)
        return;
    if (--mAccessCount == 0 && mNativeCount == 0 && mSurface) {
        _swapBytes();
        // Tells cairo that memory changed behind its back, so it drops anything cached from the
        // old pixels.
        cairo_surface_mark_dirty(mSurface);
    }
}

// The rule of both counters: the bytes are in access order exactly when a window is open and no
// native section is. Native sections nest, and the first one suspends an open window.
void NOffscreen::_beginNative()
{
    if (mNativeCount++ == 0 && mAccessCount > 0 && mSurface) {
        _swapBytes();
        cairo_surface_mark_dirty(mSurface);
    }
}

void NOffscreen::_endNative()
{
    if (mNativeCount == 0)
        return;
    if (--mNativeCount == 0 && mAccessCount > 0 && mSurface) {
        // Drawing must reach memory before the bytes are turned, or late pixels would land in the
        // wrong order.
        cairo_surface_flush(mSurface);
        _swapBytes();
    }
}

// Nested calls share one drawer, so an inner user sees the colour, clip and origin set by the
// outer one. Each call needs its own EndDrawer.
NDrawer* NOffscreen::BeginDrawer()
{
    if (mDrawerCount++ == 0)
        mDrawer = new NDrawer(this);
    return mDrawer;
}

void NOffscreen::EndDrawer(NDrawer* drawer)
{
    if (!drawer || drawer != mDrawer || mDrawerCount == 0)
        return;
    if (--mDrawerCount == 0) {
        // Cleared so that neither the destructor nor a later EndDrawer touches the deleted drawer.
        mDrawer = nullptr;
        delete drawer;
    }
}
