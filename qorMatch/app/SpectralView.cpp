// SpectralView.cpp (qormatch_app)

#include "SpectralView.h"

#include "SpectroOptionViews.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// Draws two spectra as line graphs with a picture of the visible spectrum along the bottom. The
// setters fill mColorSpectrum and mOldSpectrum, either by moving the current values to the old or
// from a record's measured and reference spectra. paintEvent() turns the y axis upwards and
// drawGraphInRect() does the drawing. Both curves share mNumberOfBands, and the strip image is
// loaded once, on first use.
const QImage& spectrumStrip()
{
    static const QImage image(qormatchResourcePath("Spectrum380-730.png"));
    return image;
}

// Each band is bw wide and its line runs from its own value to the next one. The last band has no
// successor and stays level: values 0.2 and 0.6 with bw 10 rise from x = 0 to 10, then run flat to
// 20.
void drawCurve(QPainter& painter, const QRectF& r, const float* values, int n, double bw,
               const QColor& colour)
{
    painter.setPen(QPen(colour, 2));
    for (int i = 0; i < n; ++i) {
        const double x = r.x() + i * bw;
        const double next = i + 1 < n ? values[i + 1] : values[i];
        painter.drawLine(QPointF(x, r.y() + r.height() * values[i]),
                         QPointF(x + bw, r.y() + r.height() * next));
    }
}

} // namespace

SpectralView::SpectralView(QWidget* parent) : QWidget(parent) {}

void SpectralView::setColorSpectrum(const float* values, int size)
{
    // A negative size counts as 0, and then nothing is read from values.
    mNumberOfBands = std::clamp(size, 0, kBands);
    // The copy must come before the fill, or the old curve would be lost.
    mOldSpectrum = mColorSpectrum;
    mColorSpectrum.fill(0.0f);
    std::copy(values, values + mNumberOfBands, mColorSpectrum.begin());
    update();
}

void SpectralView::setDeltaColor(const DeltaColorRef& record)
{
    mDeltaColor = record;
    mColorSpectrum.fill(0.0f);
    mOldSpectrum.fill(0.0f);
    if (record) {
        const std::vector<float> measured = record->measuredSpectrum().value_or(
            std::vector<float>());
        const std::vector<float> reference = record->refSpectrum().value_or(std::vector<float>());
        const size_t m = std::min<size_t>(measured.size(), kBands);
        const size_t n = std::min<size_t>(reference.size(), kBands);
        std::copy(measured.begin(), measured.begin() + long(m), mColorSpectrum.begin());
        std::copy(reference.begin(), reference.begin() + long(n), mOldSpectrum.begin());
        // The reference sets the number of bands for both curves: a longer measured spectrum is
        // cut when drawn, and without a reference no curve appears.
        mNumberOfBands = int(n);
    }
    update();
}

// Only the first record is shown; an empty list leaves the present one in place.
void SpectralView::setMultipleSelection(const DeltaColorList& list)
{
    if (!list.empty())
        setDeltaColor(list.front());
}

DeltaColorList SpectralView::multipleSelection() const
{
    return mDeltaColor ? DeltaColorList{mDeltaColor} : DeltaColorList();
}

void SpectralView::drawGraphInRect(QPainter& painter, const QRectF& r) const
{
    const double w = r.width(), h = r.height();
    painter.fillRect(r, QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3));
    const QRectF strip(r.x(), r.y(), w, 16);
    if (!spectrumStrip().isNull())
        painter.drawImage(strip, spectrumStrip());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(strip);
    // Both are divisors below.
    if (mNumberOfBands <= 0 || h <= 0)
        return;
    const double bw = w / mNumberOfBands;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Heights v land at (v + 16) × (h − 16) / h: the curves sit above the strip.
    painter.scale(1, (h - 16) / h);
    // Qt applies the latest transformation first, so heights are raised by 16 and then scaled. In
    // a rectangle 160 high at y = 0, a value of 1 lands at 176 × 0.9 = 158.4.
    painter.translate(0, 16);
    // The black curve is drawn second and covers the white one where they meet.
    drawCurve(painter, r, mColorSpectrum.data(), mNumberOfBands, bw, Qt::white);
    drawCurve(painter, r, mOldSpectrum.data(), mNumberOfBands, bw, Qt::black);
    painter.restore();
}

void SpectralView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The origin moves to the bottom edge before the flip; the flip alone would draw everything
    // above the widget.
    painter.translate(0, height());
    painter.scale(1, -1);
    drawGraphInRect(painter, QRectF(0, 0, width(), height()));
}
