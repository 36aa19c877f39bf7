// qorMatchChartBench.cpp (bench)
// A 1,000-patch chart at 300 dpi drawn from its draw list and written as TIFF, against a plain
// QPainter fill of the same rectangles into the same QImage plus the same libtiff write.
// "ratio" is ours over the baseline (aim: at most 1.5).

#include "ChartDrawing.h"
#include "ChartPainter.h"
#include "Logger.h"
#include "qorMatchDocument.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

// Creates the application object once, however often it is called, since Qt needs one before it
// can draw text. The platform variable has to be set before construction, and the final 0 leaves a
// value already in the environment untouched.
void ensureApplication()
{
    // QGuiApplication keeps references to argc and argv, so they are static and last as long as
    // the application does.
    static int argc = 1;
    static char name[] = "qorMatchChartBench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(argc, argv);
}

DeltaColorList chartColours(size_t count)
{
    // The three components stay within 0 and 1, with cycles of 100, 37 and 53 so that neighbouring
    // patches differ. Patch 140 gets 0.40, 29/37 = 0.78 and 34/53 = 0.64.
    DeltaColorList list;
    for (size_t i = 0; i < count; ++i) {
        DeltaColorRef c = DeltaColor::create();
        c->setName("C" + std::to_string(i));
        c->setOrder(double(i));
        c->setRefL(float(i % 100) / 100.0f);
        c->setRefA(float(i % 37) / 37.0f);
        c->setRefB(float(i % 53) / 53.0f);
        list.push_back(c);
    }
    return list;
}

bool plainTiff(const QImage& image, const std::string& path)
{
    // This format stores the bytes as R, G, B, A with colour already multiplied by alpha. It has
    // to agree with the associated-alpha tag below, which tells readers of the file the same
    // thing.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, rgba.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rgba.height());
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    // Four samples against the three of RGB leave one extra, so the count is 1 and the array has
    // one entry.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    bool ok = true;
    // Writing stops at the first failed row, but the file is still closed below. The cast is there
    // because libtiff takes a non-const buffer even for writing.
    for (int y = 0; ok && y < rgba.height(); ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uchar*>(rgba.constScanLine(y)), uint32_t(y), 0) == 1;
    TIFFClose(tiff);
    return ok;
}

void BM_ChartAgainstPlainFill(benchmark::State& state)
{
    ensureApplication();
    QuietLogger quiet;
    Logger::setShared(&quiet);
    qorMatchDocument document;
    document.setSizeOfSamples(1);
    document.setDpi(300);
    document.setNumberOfColumns(25);
    document.setNumberOfRows(0);
    document.setShowNames(true);
    const DeltaColorList list = chartColours(1000);
    // mkdtemp replaces the X characters in place, so this must be a writable array, and afterwards
    // it holds the real path.
    char folder[] = "/tmp/qormatch-chart-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string ours = std::string(folder) + "/ours.tif";
    const std::string plain = std::string(folder) + "/plain.tif";
    // Built once outside the timing, so the baseline gets its rectangles for nothing. The 25 and
    // 300 repeat the document's columns and dpi, and the 20 and 1 repeat the writePage arguments;
    // if they drift apart, the two sides draw different pages.
    const ChartDrawing drawing =
        ChartDrawingBuilder::patchesForDeltaColors(document, list, 20, 25, 300, 1);

    double oursSeconds = 0, plainSeconds = 0;
    // Both sides run in every iteration, so the benchmark's own time covers the two together. Only
    // the separate sums tell them apart.
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(ChartPainter::writePage(document, list, 20, 1, ours));
        oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        QImage image(int(drawing.geometry.width), int(drawing.geometry.height),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is read for writing.
            QPainter painter(&image);
            // Only fills are drawn, so other kinds of item cost the baseline nothing. Items
            // measure y from the bottom and QImage from the top: in an image 1,000 high, y 10 with
            // height 50 is drawn from row 940.
            for (const ChartDrawItem& item : drawing.items)
                if (item.kind == ChartDrawItem::Kind::Fill)
                    painter.fillRect(QRectF(item.x, image.height() - item.y - item.height,
                                            item.width, item.height),
                                     QColor::fromRgbF(float(item.rgb[0]), float(item.rgb[1]),
                                                      float(item.rgb[2])));
        }
        benchmark::DoNotOptimize(plainTiff(image, plain));
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["ratio"] = plainSeconds > 0 ? oursSeconds / plainSeconds : 0;
    ::unlink(ours.c_str());
    ::unlink(plain.c_str());
    ::rmdir(folder);
    Logger::setShared(nullptr);
}
BENCHMARK(BM_ChartAgainstPlainFill)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
