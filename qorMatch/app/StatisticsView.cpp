// StatisticsView.cpp (qormatch_app)

#include "StatisticsView.h"

#include "Defaults.h"

#include <QPainter>
#include <QPainterPath>

// Holds a list of colour differences with its class counts and paints them as a filled outline.
// setItems counts and asks for a repaint; the paint event later draws from the stored counts and
// reads the two threshold settings afresh, so a changed threshold shows at the next repaint.
StatisticsView::StatisticsView(QWidget* parent) : QWidget(parent) {}

void StatisticsView::setItems(const DeltaColorList& items)
{
    if (items != mItems)
        mItems = items;
    mItemsCount = StatisticsCounts::count(mItems);
    update();
}

void StatisticsView::drawGraphInRect(QPainter& painter, const QRectF& r) const
{
    const float m1 = Defaults::standard().floatForKey("minimumDeltaE");
    const float m2 = Defaults::standard().floatForKey("maximumDeltaE");
    painter.fillRect(r, Qt::black);
    const auto points = StatisticsCounts::outline(mItemsCount, r.x(), r.y(), r.width(),
                                                  r.height());
    QPainterPath path(QPointF(points[0].first, points[0].second));
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].first, points[i].second);
    path.closeSubpath();
    // The markers go in before the path, so the histogram covers them where they overlap, and red
    // covers green when both fall in one class. Class 20 of 80 in a rectangle 800 wide starts 200
    // from its left.
    for (int k = 0; k < StatisticsCounts::kClasses; ++k) {
        const double px = r.x() + k * r.width() / StatisticsCounts::kClasses;
        if (k == StatisticsCounts::markerClass(m1))
            painter.fillRect(QRectF(px, r.y(), 2, r.height()), QColor(0, 255, 0));
        if (k == StatisticsCounts::markerClass(m2))
            painter.fillRect(QRectF(px, r.y(), 2, r.height()), QColor(255, 0, 0));
    }
    painter.fillPath(path, QColor::fromRgbF(0.5, 0, 0.5));
}

void StatisticsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Widget y grows downwards; with the origin at the bottom edge and y negated, drawGraphInRect
    // gets its upward axis.
    painter.translate(0, height());
    painter.scale(1, -1);
    drawGraphInRect(painter, QRectF(0, 0, width(), height()));
}
