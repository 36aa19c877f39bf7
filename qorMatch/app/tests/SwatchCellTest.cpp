// SwatchCellTest.cpp (qormatch_app tests)
// The swatch columns of the document's tables offscreen: the record's colours as cell
// backgrounds, the warning marks read from the bundle's pictures and drawn in front of them,
// and the reference proofed through the document's printing profile.

#include "AppController.h"
#include "ChartJob.h"
#include "ChartPainter.h"
#include "Defaults.h"
#include "DocumentWindow.h"
#include "MeasurementsTableModel.h"
#include "Profile.h"
#include "ReferencesController.h"
#include "ReferencesTableModel.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both tests judge marks against a maximum ΔE of 4, and the pictures come from the source
// resources. The fixture puts these two process-wide settings in place and takes them back.
class SwatchCellTest : public testing::Test
{
protected:
    // The resource folder is set before the application starts, so that it is in place for
    // whatever reads pictures. The threshold is written out as 4.0 because the cases in the tests
    // are chosen around it.
    void SetUp() override
    {
        ChartJob::setResourceFolder(QORMATCH_RESOURCES);
        QString error;
        app = AppController::start({}, error);
        ASSERT_TRUE(app) << error.toStdString();
        document = app->documents().documents().front();
        window = app->window(document);
        ASSERT_TRUE(window);
        Defaults::standard().setObject("maximumDeltaE", 4.0);
    }
    // The folder is cleared last, once the application that reads from it is gone.
    void TearDown() override
    {
        Defaults::standard().removeObject("maximumDeltaE");
        Defaults::standard().synchronize();
        app->terminate();
        app.reset();
        ChartJob::setResourceFolder("");
    }

    std::unique_ptr<AppController> app;
    qorMatchDocument* document = nullptr;
    DocumentWindow* window = nullptr;
};

// A reference at L 50, a 60, b 30, measured ΔE 1976 delta away along L (unmeasured for 0).
DeltaColorRef swatchRecord(double delta)
{
    DeltaColorRef r = DeltaColor::create();
    // The a and b axes are stored as (value + 128) / 255, so a 60 gives 188 / 255 and b 30 gives
    // 158 / 255.
    r->setRefL(0.5f), r->setRefA(float(188.0 / 255)), r->setRefB(float(158.0 / 255));
    // The measurement copies the reference's a and b, which leaves L as the only difference: delta
    // 6 stores 0.56 against 0.5, a ΔE 1976 of 6. For 0 the measured values stay unset.
    if (delta > 0)
        r->setMeasuredL(float((50 + delta) / 100)), r->setMeasuredA(*r->refA()),
            r->setMeasuredB(*r->refB());
    return r;
}

// Finding columns by title keeps the tests independent of their order. A missing title gives -1,
// which callers must check before using it as an index.
int columnTitled(const QAbstractItemModel& model, const QString& title)
{
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.headerData(c, Qt::Horizontal).toString() == title)
            return c;
    return -1;
}

// Comparisons go through rgb(), which has 8 bits a channel, so tiny float differences do not
// count.
QColor rgb(const Color& color)
{
    return QColor::fromRgbF(float(color.component(0)), float(color.component(1)),
                            float(color.component(2)));
}

QImage bundleMark(const char* name)
{
    // Size and smoothing have to match the model's decoration exactly, because the images are
    // compared pixel by pixel.
    return ChartPainter::bundlePicture(std::string(QORMATCH_RESOURCES) + "/" + name)
        .scaled(12, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Pixels of the cell's inner rectangle, left of x + width, that differ from its background.
int marked(const QImage& shot, const QRect& cell, int width, const QColor& background)
{
    int count = 0;
    // The margins keep grid lines and cell edges out of the count. With a width of 18 the columns
    // left + 1 to left + 17 are looked at.
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
        for (int x = cell.left() + 1; x < cell.left() + width; ++x)
            count += shot.pixelColor(x, y).rgb() != background.rgb();
    return count;
}

} // namespace

TEST_F(SwatchCellTest, ColoursAndMarksInBothTables)
{
    // The warning belongs to the reference cell and the caution to the measured one. Below the
    // maximum of 4 a difference of 3 already brings the caution; 6 brings both, while 0 and 1.5
    // bring none.
    struct Case { double delta; bool warning; bool caution; };
    const Case cases[] = {
        {0, false, false}, {1.5, false, false}, {3, false, true}, {6, true, true}};
    DeltaColorList list;
    for (const Case& c : cases)
        list.push_back(swatchRecord(c.delta));
    document->setReferences(list);
    ReferencesTableModel& model = window->referencesModel();
    ASSERT_EQ(model.rowCount(), 4);
    const int reference = columnTitled(model, "Reference");
    const int measured = columnTitled(model, "Measured");
    ASSERT_GE(reference, 0);
    ASSERT_GE(measured, 0);
    const QImage warning = bundleMark("WarningIcon.tiff"), caution = bundleMark("caution.tif");
    ASSERT_FALSE(warning.isNull());
    ASSERT_FALSE(caution.isNull());
    // If the two pictures were equal, the test could not notice them being swapped.
    EXPECT_NE(warning, caution);

    // Drawn in a view of the swatch columns alone, wide enough for their 47 spaces.
    QTableView view;
    view.setModel(&model);
    for (int c = 0; c < model.columnCount(); ++c)
        view.setColumnHidden(c, c != reference && c != measured);
    view.resize(900, 300);
    view.resizeColumnsToContents();
    view.show();
    // Lets the pending layout and paint events run before the view is photographed.
    QApplication::processEvents();
    // The viewport is grabbed and not the whole view, since visualRect() gives viewport
    // coordinates; headers in the picture would shift every cell.
    const QImage shot = view.viewport()->grab().toImage();

    for (int row = 0; row < 4; ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(testing::Message() << "ΔE " << c.delta);
        const DeltaColor& record = *list[size_t(row)];
        struct Cell { int column; QColor colour; bool mark; const QImage* image; };
        const Cell cells[] = {{reference, rgb(record.refColorAsRGB()), c.warning, &warning},
                              {measured, rgb(record.measuredColor()), c.caution, &caution}};
        for (const Cell& cell : cells) {
            const QModelIndex index = model.index(row, cell.column);
            EXPECT_EQ(model.data(index).toString(), QString(47, ' '));
            EXPECT_EQ(model.data(index, Qt::BackgroundRole).value<QColor>().rgb(),
                      cell.colour.rgb());
            const QVariant decoration = model.data(index, Qt::DecorationRole);
            EXPECT_EQ(decoration.isValid(), cell.mark);
            if (cell.mark)
                EXPECT_EQ(decoration.value<QImage>(), *cell.image);
            // The mark sits in front of the spaces; the rest of the cell is the colour.
            const QRect rect = view.visualRect(index);
            // Guards the sample point below: it lies 40 pixels right of the centre, so a cell
            // wider than 100 still contains it, well clear of the mark on the left.
            ASSERT_GT(rect.width(), 100);
            // The mark covers 12 by 12, at most 144 pixels. More than 20 changed ones are enough
            // to count as drawn, which leaves room for transparent parts and stray pixels.
            EXPECT_EQ(marked(shot, rect, 18, cell.colour) > 20, cell.mark);
            EXPECT_EQ(shot.pixelColor(rect.center() + QPoint(40, 0)).rgb(), cell.colour.rgb());
        }
    }

    // The measurements table shows each measurement's own swatch and caution mark.
    const DeltaColorRef chain = swatchRecord(0);
    // The improvements lie on either side of the maximum of 4, so only the second, with 5, may
    // carry the mark.
    chain->addImprovement(swatchRecord(1));
    chain->addImprovement(swatchRecord(5));
    document->setReferences({chain});
    // The measurements table shows the improvements of the selected reference, so it needs a
    // selection before it has rows.
    app->documents().referencesController(document)->setSelectionIndex(0);
    MeasurementsTableModel& measurements = window->measurementsModel();
    ASSERT_EQ(measurements.rowCount(), 2);
    const int column = columnTitled(measurements, "Measured");
    ASSERT_GE(column, 0);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = measurements.index(row, column);
        const DeltaColor& improvement = *(*chain->improvements())[size_t(row)];
        EXPECT_EQ(measurements.data(index, Qt::BackgroundRole).value<QColor>().rgb(),
                  rgb(improvement.measuredColor()).rgb());
        EXPECT_EQ(measurements.data(index, Qt::DecorationRole).isValid(), row == 1);
    }
}

TEST_F(SwatchCellTest, ProofedColumnFollowsThePrintingProfile)
{
    // Row 0 is out of tolerance and row 1 within it; the last check relies on this order.
    document->setReferences({swatchRecord(6), swatchRecord(1)});
    ReferencesTableModel& model = window->referencesModel();
    const int proofed = columnTitled(model, "Proofed");
    ASSERT_GE(proofed, 0);
    // Without a printing profile the column is empty.
    for (int role : {Qt::DisplayRole, Qt::BackgroundRole, Qt::DecorationRole})
        EXPECT_FALSE(model.data(model.index(0, proofed), role).isValid());

    // The document takes its profile by path, so the bytes go to a real file first. It is closed
    // before use to get them all on disk, and the folder deletes itself at the end of the test.
    QTemporaryDir folder;
    const QString path = folder.filePath("linear.icc");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::vector<uint8_t>& bytes = Profile::linearRGBProfileBytes();
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    file.close();
    document->setProfileURL(path.toStdString());
    ASSERT_TRUE(document->profile());
    for (int row = 0; row < 2; ++row) {
        const DeltaColor& record = *document->references()[size_t(row)];
        const QModelIndex index = model.index(row, proofed);
        // The expected colour is computed with the profile the document itself loaded, so this
        // checks that the column uses that profile, not the colour conversion.
        const QColor expected = rgb(record.referenceColorProofed(*document->profile()));
        EXPECT_EQ(model.data(index).toString(), QString(47, ' '));
        EXPECT_EQ(model.data(index, Qt::BackgroundRole).value<QColor>().rgb(), expected.rgb());
        // Out of tolerance it carries the reference's warning mark.
        EXPECT_EQ(model.data(index, Qt::DecorationRole).isValid(), row == 0);
    }
}
