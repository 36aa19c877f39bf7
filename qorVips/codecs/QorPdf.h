// QorPdf.h (qorVips codecs)
// PDF, PostScript, EPS and AI files through the PDF library, found and bound at run time: the
// binding, its loader class "qorpdfload" and the plain functions behind it.

#pragma once

#include <glib-object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _VipsImage VipsImage;
typedef struct qorPDF_RENDERER qorPDF_RENDERER;

extern "C" {
GType vips_foreign_load_qor_pdf_get_type(void);
}

// The library's functions the loader uses. Null entries are functions the library does not
// export (the colorant and progress functions never are).
struct QorPdfFunctions
{
    int (*isValid)(const char* path) = nullptr;
    int (*getPages)(const char* path) = nullptr;
    int (*getBoundingBox)(const char* path, double box[4], int page) = nullptr;
    int (*getColorants)(qorPDF_RENDERER* renderer, void* list) = nullptr;
    long (*getOutputProfile)(qorPDF_RENDERER* renderer, void** profile) = nullptr;
    int (*getRect)(qorPDF_RENDERER* renderer, int x, int y, int width, int height,
                   void* dst) = nullptr;
    int (*getSizes)(qorPDF_RENDERER* renderer, int* model, int* channels, int* bits,
                    float* resX, float* resY, int* width, int* height,
                    size_t* rowBytes) = nullptr;
    int (*closeRenderer)(qorPDF_RENDERER** renderer) = nullptr;
    int (*setProgressCB)(qorPDF_RENDERER* renderer, void* callback, void* user) = nullptr;
    qorPDF_RENDERER* (*createRenderer)(const char* path, const char* settings,
                                       int page) = nullptr;
    int (*cancelConversions)(int cancel) = nullptr;
    const char* (*lastFailure)() = nullptr;
    int (*isDeferred)(qorPDF_RENDERER* renderer) = nullptr;
};

// The bound library, binding it first when needed; null while it cannot be found or lacks a
// function the loader calls (a later call tries again). Thread-safe.
const QorPdfFunctions* qor_pdf_library();
// Binds the library; true once bound (the image layer's bindPdfLibrary entry).
bool qor_pdf_bind();
// The folders searched for "libqorPDF.so", in order. Empty (the default) means the folder of
// the main executable, then the folder of the object holding the loader.
void qor_pdf_set_library_folders(const std::vector<std::string>& folders);
// With true, stops the PostScript conversions of the bound library and fails new ones until
// as many calls with false follow; nothing to do while the library is not bound.
void qor_pdf_cancel_conversions(bool cancel);
// Test seam: the bound table itself, to wrap its entries; null while unbound.
QorPdfFunctions* qor_pdf_bound_functions();

// 1 when the library is bound and accepts the file, else 0.
int qorvips__ispdf(const char* filename);
// 1 when the file's bytes are PDF ("%PDF" in its first 1,024 bytes) or PostScript (Ctrl-D "%!"
// or the DOS EPS header at its start, or "%!" after blank lines and a printer-job header),
// whether or not the library takes it; 0 for a file that begins with another image format's
// signature.
int qorvips__ispdfbytes(const char* filename);
// The page count when the file is accepted, else 0.
int qorvips__getPagesPdf(const char* filename);
// The header of the page into out; 0 or -1 with the message in libvips' error buffer.
int qorvips__pdf_read_header(const char* filename, VipsImage* out, int page,
                             const char* settings);
// The header and the pixels, in 16-row strips behind a tile cache. The page's renderer and
// strips are held while the page is read; once nothing reads it, they are let go when the pages
// read after it fill 1/128 of the memory budget (the page read last is always kept), and made
// again when the page is read again.
int qorvips__pdf_read(const char* filename, VipsImage* out, int page, const char* settings);
// The pages whose renderer and strips are held, and what they may hold in bytes: all of them,
// and those that nothing reads.
struct QorPdfHeld
{
    int pages;
    int64_t bytes;
    int idlePages;
    int64_t idleBytes;
};
QorPdfHeld qor_pdf_held();
// Strips the tile cache holds for that page (bytes per pixel), strip buffer and memory budget
// in bytes (at least 1): the whole page when the budget holds it, else what the budget holds
// but no more than window strips (when window is positive).
int qor_pdf_cache_tiles(int width, int height, int pixelBytes, int64_t stripBytes,
                        int64_t budget, int window);
