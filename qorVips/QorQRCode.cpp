// QorQRCode.cpp (qorVips)
// A text as a QR code image (black modules on white) centred in a quiet frame.

#include "QorOperations.h"

#include <qrencode.h>

#include <vips/vips7compat.h>

#include <cstring>
#include <vector>

namespace
{

const char* const kDomain = "qor_qrencode";

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// Frees the code and libqrencode's caches.
void _release(QRcode* code)
{
    if (code)
        QRcode_free(code);
    QRcode_clearCache();
}

// The code's modules, `scale` pixels each, written line by line into a memory image.
int _drawModules(VipsImage* qr, const QRcode* code, int scale)
{
    const int w = code->width, side = w * scale;
    qr->Xsize = side;
    qr->Ysize = side;
    qr->Bands = 1;
    qr->BandFmt = VIPS_FORMAT_UCHAR;
    qr->Bbits = 8;
    qr->Coding = VIPS_CODING_NONE;
    qr->Type = VIPS_INTERPRETATION_B_W;
    qr->Xres = 1.0;
    qr->Yres = 1.0;
    if (vips_image_write_prepare(qr))
        return -1;
    std::vector<VipsPel> line(size_t(side), 255);
    for (int y = 0; y < side; ++y) {
        const unsigned char* row = code->data + size_t(y / scale) * size_t(w);
        for (int x = 0; x < w; ++x)
            std::memset(&line[size_t(x) * scale], (row[x] & 1) ? 0 : 255, size_t(scale));
        if (vips_image_write_line(qr, y, line.data()))
            return -1;
    }
    return 0;
}

int _render(VipsImage* out, const QRcode* code, int frame, int size)
{
    // A negative frame would draw the code past the size asked for.
    if (frame < 0)
        return _fail("frame must not be negative");
    const long w = code->width;
    const long total = size ? long(size) : w + 2L * frame;
    if (total < w)
        return _fail("size is smaller than the code");
    const long scale = (total - 2L * frame) / w;
    if (scale < 1)
        return _fail("no room for the modules inside the frame");
    if (total > VIPS_MAX_COORD)
        return _fail("size is too large");

    VipsImage* qr = im_open_local(out, "QR", "t");
    VipsImage* white = im_open_local(out, "qrwhite", "p");
    if (!qr || !white || _drawModules(qr, code, int(scale)))
        return -1;
    if (qor_whiteBW(white, int(total), int(total), 1, qr->Xres, qr->Yres, qr->Bbits))
        return -1;
    const int side = int(w * scale);
    const int at = int(total / 2 - side / 2);
    return qor_insert(white, qr, out, at, at);
}

} // namespace

int qor_qrencode(VipsImage* out, const char* text, int frame, int size)
{
    if (!text)
        return _fail("no text");
    QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!code) {
        _release(nullptr);
        return _fail("text cannot be encoded");
    }
    const int result = _render(out, code, frame, size);
    _release(code);
    return result;
}
