// SpectralView.h (qormatch_app)
// A reflectance spectrum of up to 36 bands (380 to 730 nm) as a line graph above a strip of
// the visible spectrum: the current spectrum in white over the previous or reference one in
// black.

#pragma once

#include "DeltaColor.h"

#include <QWidget>

#include <array>

class SpectralView : public QWidget
{
public:
    static constexpr int kBands = 36;

    explicit SpectralView(QWidget* parent = nullptr);

    int numberOfBands() const { return mNumberOfBands; }
    const std::array<float, kBands>& colorSpectrum() const { return mColorSpectrum; }
    const std::array<float, kBands>& oldSpectrum() const { return mOldSpectrum; }

    // The current spectrum becomes the old one; a longer spectrum shows its first 36 bands.
    void setColorSpectrum(const float* values, int size);
    void setDeltaColor(const DeltaColorRef& record);
    const DeltaColorRef& deltaColor() const { return mDeltaColor; }
    void setMultipleSelection(const DeltaColorList& list);
    DeltaColorList multipleSelection() const;

    // Draws into r of a painter whose y axis points up (the chart's page does the same).
    void drawGraphInRect(QPainter& painter, const QRectF& r) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int mNumberOfBands = kBands;
    std::array<float, kBands> mColorSpectrum{};
    std::array<float, kBands> mOldSpectrum{};
    DeltaColorRef mDeltaColor;
};
