// ChartPainter.cpp (qormatch_app)

#include "ChartPainter.h"

#include "AlertPresenter.h"
#include "ChartJob.h"
#include "RGBAImage.h"
#include "qorMatchDocument.h"

#include <QFont>
#include <QPainter>
#include <tiffio.h>

#include <cstring>
#include <vector>

namespace
{
// Turns a chart's draw list into an image and the image into a TIFF file. writePage and
// exportReport let ChartDrawingBuilder make the drawing, then both go through writeDrawing, which
// paints it, converts the pixels and exports them. Painting reports failure as a null image, which
// writeDrawing turns into an alert and false.
QColor color(const std::array<double, 3>& rgb)
{
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

RGBAImage toRGBA(const QImage& image, const std::shared_ptr<const ColorSpace>& space)
{
    // ARGB32 pixels are native 32-bit words whose byte order depends on the machine; RGBA8888
    // fixes the bytes as R, G, B, A, so the rows can be copied as they are.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    RGBAImage out(rgba.width(), rgba.height(), 4);
    out.premultiplied = true;
    out.colorSpace = space;
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out.pixel(0, y), rgba.constScanLine(y), size_t(rgba.width()) * 4);
    return out;
}

} // namespace

QImage ChartPainter::bundlePicture(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return QImage();
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Pictures are icons: anything beyond 4096 on a side is not one of ours.
    QImage image;
    std::vector<uint32_t> raster;
    // Missing size tags leave the zeros set above and fail this test too. At the limit the raster
    // takes 4096 x 4096 x 4 bytes, 64 MiB.
    if (width > 0 && height > 0 && width <= 4096 && height <= 4096) {
        raster.resize(size_t(width) * height);
        // The top-left orientation makes raster row 0 the top row, as in QImage; plain
        // TIFFReadRGBAImage would start with the bottom row.
        if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                      0))
            image = QImage(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    }
    TIFFClose(tiff);
    // A null image has height 0, so after a failure the loop is skipped and the raster is not
    // touched.
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint32_t* from = raster.data() + size_t(y) * width;
        // Only the channel order changes here: libtiff delivers colours already multiplied by
        // alpha, which the premultiplied format expects.
        for (uint32_t x = 0; x < width; ++x)
            line[x] = qRgba(int(TIFFGetR(from[x])), int(TIFFGetG(from[x])),
                            int(TIFFGetB(from[x])), int(TIFFGetA(from[x])));
    }
    return image;
}

QImage ChartPainter::paint(const ChartDrawing& drawing)
{
    if (!ChartLayout::bitmapCanBeAllocated(drawing.geometry))
        return QImage();
    const int width = int(drawing.geometry.width), height = int(drawing.geometry.height);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // The allocation can still fail after the size check above.
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    const QImage icon = bundlePicture(ChartJob::iconPath());
    const QImage warning = bundlePicture(ChartJob::warningIconPath());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font("Helvetica");
    for (const ChartDrawItem& item : drawing.items) {
        // The list has its origin at the bottom left; the bitmap's rows run from the top.
        const QRectF rect(item.x, height - item.y - item.height, item.width, item.height);
        switch (item.kind) {
        case ChartDrawItem::Kind::Fill:
            painter.fillRect(rect, color(item.rgb));
            break;
        case ChartDrawItem::Kind::Picture: {
            const QImage& picture =
                item.picture == ChartDrawItem::Picture::Warning ? warning : icon;
            if (!picture.isNull())      // a missing bundle picture draws nothing
                painter.drawImage(rect, picture);
            break;
        }
        case ChartDrawItem::Kind::Text:
            // Rounds to whole pixels, 11.6 to 12, and keeps at least 1 because Qt refuses a pixel
            // size of zero or less.
            font.setPixelSize(std::max(1, int(item.fontSize + 0.5)));
            painter.setFont(font);
            painter.setPen(color(item.rgb));
            // Text is placed by its baseline, so no height is subtracted: in a bitmap 1000 high, y
            // = 100 puts the baseline at 900, while a rectangle 50 high at that y starts at 850.
            painter.drawText(QPointF(item.x, height - item.y), QString::fromStdString(item.text));
            break;
        }
    }
    return image;
}

namespace
{
bool writeDrawing(const ChartDrawing& drawing, double dpi, const std::string& path)
{
    const QImage image = ChartPainter::paint(drawing);
    if (image.isNull()) {
        runAlert(AlertStyle::Warning, "The chart could not be drawn",
                 "There is not enough memory for a chart of " +
                     std::to_string(drawing.geometry.width) + " by " +
                     std::to_string(drawing.geometry.height) + " pixels.",
                 {"Ok"});
        return false;
    }
    return exportCGImageToFileWithDestination(toRGBA(image, drawing.colorSpace), path,
                                              "public.tiff", float(dpi));
}
} // namespace

bool ChartPainter::exportReport(qorMatchDocument& document, const std::string& path)
{
    if (!ChartLayout::checkSettings(document))
        return false;
    return writeDrawing(ChartDrawingBuilder::reportForBadMeasurements(document), document.dpi(),
                        path);
}

bool ChartPainter::writePage(qorMatchDocument& document, const DeltaColorList& colors, int code,
                             size_t firstRow, const std::string& path)
{
    const ChartDrawing drawing = ChartDrawingBuilder::patchesForDeltaColors(
        document, colors, code, document.numberOfColumns(), document.dpi(), firstRow);
    return writeDrawing(drawing, document.dpi(), path);
}
