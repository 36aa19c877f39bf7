// PreviewSheet.cpp (qormatch_app)

#include "PreviewSheet.h"

#include "AlertPresenter.h"
#include "ChartDrawing.h"
#include "ChartLayout.h"
#include "ChartPainter.h"
#include "ChartPrinter.h"
#include "ColorFileExport.h"
#include "ColorGeneration.h"
#include "DecimalText.h"
#include "FilePanel.h"
#include "Logger.h"
#include "StringWithFormat.h"
#include "qorMatchDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
// The chart settings whose change draws the preview again.
const char* const kChartSettings[] = {"dpi", "numberOfColumns", "numberOfRows", "sizeOfSamples",
                                      "showNames", "stripLineKind", "showLabFormula"};
} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The codes are not positions in the table; they travel through the sheet to the
// drawing and the printing.
const std::vector<PreviewSheet::ExportAction>& PreviewSheet::exportActions()
{
    static const std::vector<ExportAction> actions = {
        {"exportImprovedAsTIFF", 1},   {"exportMegaImprovedAsTIFF", 3},
        {"exportReferencesAsTIFF", 20}, {"exportBestAsTIFF", 11},
        {"exportMeasurementsAsTIFF", 30}};
    return actions;
}

// The profile is checked before anything is calculated or created, so a refusal leaves no sheet
// behind. The returned pointer is valid only until the sheet ends, and the caller must not delete
// it.
PreviewSheet* PreviewSheet::exportAsTIFF(QWidget* window, qorMatchDocument& document,
                                         FilePanel& panel, int code)
{
    if (!document.profileURL()) {
        runAlert(AlertStyle::Warning, "Profile Missing",
                 "In order to export one image, you must assign before one profile to the match.",
                 {"Ok"});
        return nullptr;
    }
    document.calculateMeasurements();
    auto* sheet = new PreviewSheet(window, document, panel, code);
    // The constructor only fills the fields. The chart is drawn here, before the sheet opens, so
    // that it appears with its image.
    sheet->makePreview();
    sheet->open();
    return sheet;
}

PreviewSheet::PreviewSheet(QWidget* window, qorMatchDocument& document, FilePanel& panel,
                           int code)
    : QDialog(window), mDocument(document), mPanel(panel), mCode(code)
{
    setObjectName("showPreview");
    setWindowTitle("Preview");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    mView = new QLabel(this);
    mView->setObjectName("previewView");
    mView->setAlignment(Qt::AlignCenter);
    mView->setMinimumSize(320, 320);
    // With its size ignored by the layout, the label does not ask for room for its pixmap.
    // Otherwise each scaled image could push the sheet to a new size, which would scale the image
    // again.
    mView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    mCancel = new QPushButton("Cancel", this);
    mCancel->setObjectName("closeShowPreview");
    mExport = new QPushButton("Export", this);
    mExport->setObjectName("exportShowPreview");
    mExport->setDefault(true);
    connect(mCancel, &QPushButton::clicked, this, [this] { done(-1); });
    connect(mExport, &QPushButton::clicked, this, [this] { done(0); });
    connect(this, &QDialog::finished, this, [this](int code) { _didEnd(code); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mCancel);
    buttons->addWidget(mExport);
    auto* body = new QHBoxLayout;
    body->addWidget(mView, 1);
    body->addWidget(_buildSettings());
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(900, 640);

    _showSettings();
    // The ids are kept so that _didEnd can remove the observers. The CIELab and CTI3 options are
    // not in the list: changing them draws nothing again.
    for (const char* name : kChartSettings)
        mObservers.push_back(mDocument.observe(name, [this, alive = mAlive](const std::string&) {
            // The shared flag is captured by value, so it can still be read after the sheet is
            // destroyed. It must be tested before any member is touched.
            if (!*alive)
                return;
            _showSettings();
            makePreview();
        }));
}

// A sheet deleted with its window may outlive its document: it leaves its observers inert
// instead of reaching into the document.
PreviewSheet::~PreviewSheet()
{
    *mAlive = false;
}

// Builds the column of controls and connects each one to the document. Values flow one way in each
// direction: the slots here write to the document, and _showSettings copies the document back into
// the controls.
QWidget* PreviewSheet::_buildSettings()
{
    auto* box = new QWidget(this);
    auto* form = new QFormLayout(box);
    mColumns = new QSpinBox(box);
    mColumns->setObjectName("numberOfColumns");
    mColumns->setRange(0, 10000);
    mRows = new QSpinBox(box);
    mRows->setObjectName("numberOfRows");
    // The range starts at -1 so that a row count of -1 in the document is shown as it is and not
    // clamped to 0.
    mRows->setRange(-1, 100000);
    mSize = new QLineEdit(box);
    mSize->setObjectName("sizeOfSamples");
    mDpi = new QLineEdit(box);
    mDpi->setObjectName("dpi");
    mStripKind = new QComboBox(box);
    mStripKind->setObjectName("stripLineKind");
    mStripKind->addItems({"Thin White and Black", "White", "White and Black"});
    mShowNames = new QCheckBox("Show Names", box);
    mShowNames->setObjectName("showNames");
    mShowLab = new QCheckBox("Show Lab", box);
    mShowLab->setObjectName("showLabFormula");
    mLabJob = new QCheckBox("Export CIELab Image", box);
    mLabJob->setObjectName("exportInLabFormat");
    mCti3 = new QCheckBox("Export CTI3", box);
    mCti3->setObjectName("exportInCIT3Format");
    form->addRow("Columns", mColumns);
    form->addRow("Rows per Page", mRows);
    form->addRow("Sample Size (cm)", mSize);
    form->addRow("Resolution (dpi)", mDpi);
    form->addRow("Strips", mStripKind);
    form->addRow(mShowNames);
    form->addRow(mShowLab);
    form->addRow(mLabJob);
    form->addRow(mCti3);

    // Each control writes its setting through the document, which draws the preview again.
    connect(mColumns, &QSpinBox::editingFinished, this, [this] {
        // Leaving the field without a change also ends the editing; the comparison keeps that from
        // setting the same value again.
        if (mColumns->value() != mDocument.numberOfColumns())
            mDocument.setNumberOfColumns(mColumns->value());
    });
    connect(mRows, &QSpinBox::editingFinished, this, [this] {
        if (mRows->value() != mDocument.numberOfRows())
            mDocument.setNumberOfRows(mRows->value());
    });
    connect(mSize, &QLineEdit::editingFinished, this, [this] {
        // The fields are filled again even when the text was not accepted, so the field ends up
        // showing the size the document really holds.
        ChartLayout::setSizeOfSamplesAsString(mDocument, mSize->text().toStdString());
        _showSettings();
    });
    connect(mDpi, &QLineEdit::editingFinished, this, [this] {
        const double dpi = decimalText(mDpi->text());
        // The finite test rejects infinity, and the comparison rejects zero and negative numbers.
        // After an entry of -300 the document keeps its resolution and the field returns to it.
        if (std::isfinite(dpi) && dpi > 0)
            mDocument.setDpi(dpi);
        _showSettings();
    });
    // activated and clicked fire for the user's action only, so the values set in _showSettings
    // are not written back to the document.
    connect(mStripKind, QOverload<int>::of(&QComboBox::activated), this,
            [this](int kind) { mDocument.setStripLineKind(kind); });
    connect(mShowNames, &QCheckBox::clicked, this,
            [this](bool on) { mDocument.setShowNames(on); });
    connect(mShowLab, &QCheckBox::clicked, this,
            [this](bool on) { mDocument.setShowLabFormula(on); });
    connect(mLabJob, &QCheckBox::clicked, this,
            [this](bool on) { mDocument.setExportInLabFormat(on); });
    connect(mCti3, &QCheckBox::clicked, this,
            [this](bool on) { mDocument.setExportInCIT3Format(on); });
    return box;
}

void PreviewSheet::_showSettings()
{
    // The blockers silence these three controls until the method returns. The others need none:
    // setText does not emit editingFinished, and setChecked does not emit clicked.
    const QSignalBlocker b1(mColumns), b2(mRows), b3(mStripKind);
    mColumns->setValue(mDocument.numberOfColumns());
    mRows->setValue(mDocument.numberOfRows());
    mSize->setText(QString::fromStdString(ChartLayout::sizeOfSamplesAsString(mDocument)));
    // Up to six significant digits without trailing zeros: 300 shows as "300", 72.5 as "72.5", and
    // 1234.5678 as "1234.57".
    mDpi->setText(QString::number(mDocument.dpi(), 'g', 6));
    // A kind outside the three entries shows the nearest one, so 5 selects "White and Black". The
    // document's value is left alone.
    mStripKind->setCurrentIndex(std::clamp(mDocument.stripLineKind(), 0, 2));
    mShowNames->setChecked(mDocument.showNames());
    mShowLab->setChecked(mDocument.showLabFormula());
    mLabJob->setChecked(mDocument.exportInLabFormat());
    mCti3->setChecked(mDocument.exportInCIT3Format());
}

void PreviewSheet::makePreview()
{
    // Drawing lowers the rows per page, which the document announces: no second drawing.
    if (mDrawing)
        return;
    mDrawing = true;
    // The old image is dropped first. If the settings do not pass the check, the image stays null
    // and _showImage empties the view instead of leaving an outdated chart.
    mImage = QImage();
    if (ChartLayout::checkSettings(mDocument)) {
        DeltaColorList list = mDocument.views().arrangedReferences(mDocument.references());
        // Code 3 replaces the arranged references by a list generated from them. The other codes
        // draw the references as arranged, and the builder receives the code as well.
        if (mCode == 3)
            list = ColorGeneration::megaReferencesForDeltaColors(list);
        const ChartDrawing drawing = ChartDrawingBuilder::patchesForDeltaColors(
            mDocument, list, mCode, mDocument.numberOfColumns(), mDocument.dpi(), 1);
        mImage = ChartPainter::paint(drawing);
        // The alert takes the size from the drawing's geometry, because a null image reports 0 by
        // 0. The log line below shows those zeros.
        if (mImage.isNull())
            runAlert(AlertStyle::Warning, "Preview Failed",
                     stringWithFormat("A chart of %ld by %ld pixels cannot be drawn.",
                                      drawing.geometry.width, drawing.geometry.height),
                     {"Ok"});
    }
    Logger::shared().log(stringWithFormat("Image created %zux%zu previewView %s",
                                          size_t(mImage.width()), size_t(mImage.height()),
                                          mView->objectName().toStdString().c_str()));
    _showImage();
    mDrawing = false;
}

void PreviewSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Scaling starts from the full image each time, so repeated resizing neither draws the chart
    // again nor wears down its quality.
    _showImage();
}

void PreviewSheet::_showImage()
{
    if (mImage.isNull()) {
        mView->clear();
        return;
    }
    // Zoomed to fit the view, never enlarged past the view.
    const QSize room = mView->size().boundedTo(mImage.size()).expandedTo(QSize(1, 1));
    // A 1000 by 500 image in a 400 by 400 view is shown at 400 by 200, while a 200 by 100 image
    // keeps its own size. The lower bound of 1 by 1 avoids scaling to an empty size when the view
    // has none.
    mView->setPixmap(QPixmap::fromImage(
        mImage.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// The fields are disconnected before the sheet ends, because hiding it can take the focus from a
// field, whose editingFinished would then write into the closing document. A sheet that is no
// longer visible is not ended again.
void PreviewSheet::detach()
{
    for (QObject* field : std::initializer_list<QObject*>{mColumns, mRows, mSize, mDpi, mStripKind,
                                                         mShowNames, mShowLab, mLabJob, mCti3})
        field->disconnect(this);
    if (isVisible())
        done(-1);
}

void PreviewSheet::_didEnd(int returnCode)
{
    // The ended sheet is deleted later, perhaps after its document: it stops listening now.
    for (int id : mObservers)
        mDocument.removeObserver(id);
    mObservers.clear();
    // This is the code of the Cancel button and of detach. The observers are already removed by
    // then, whichever way the sheet ended.
    if (returnCode == -1)
        return;
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::Save;
    request.extensions = {"tif"};
    request.proposedName =
        ColorFileExport::proposedName(mDocument, "Delta Cheker", "_print", "tif");
    // The sheet is gone when the panel ends: the completion holds what it needs.
    qorMatchDocument* document = &mDocument;
    // The code is copied, but the document is held by pointer, so it must live until the panel has
    // ended.
    const int code = mCode;
    mPanel.begin(request, [document, code](int panelCode, const std::string& path) {
        if (panelCode != 1 || path.empty())
            return;
        // The chart list is built anew when the panel is accepted, so the print follows the
        // document's state at that moment. The preview image is not reused.
        ChartPrinter::printMeasurement(*document, ChartPrinter::chartList(*document, code), code,
                                       path, ChartPainter::writePage);
    });
}
