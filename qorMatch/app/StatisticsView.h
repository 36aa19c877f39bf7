// StatisticsView.h (qormatch_app)
// The histogram of the references' colour differences in 80 classes of 0.1 ΔE, with green and
// red markers at the "minimumDeltaE" and "maximumDeltaE" thresholds.

#pragma once

#include "StatisticsCounts.h"

#include <QWidget>

class StatisticsView : public QWidget
{
public:
    explicit StatisticsView(QWidget* parent = nullptr);

    // Recounts the classes when the list differs from the kept one.
    void setItems(const DeltaColorList& items);
    const DeltaColorList& items() const { return mItems; }
    const StatisticsCounts::Counts& itemsCount() const { return mItemsCount; }

    // Draws into r of a painter whose y axis points up (the chart's page does the same).
    void drawGraphInRect(QPainter& painter, const QRectF& r) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeltaColorList mItems;
    StatisticsCounts::Counts mItemsCount{};
};
