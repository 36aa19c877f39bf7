// MeasurementsTableModel.cpp (qormatch_app)

#include "MeasurementsTableModel.h"

#include "ReferencesController.h"
#include "SwatchCell.h"
#include "TextFormat.h"

namespace {

// Presents the improvements of the controller's selected reference as a read-only table with one
// row per record. Nothing is cached: rowCount() and data() both ask _rows(), which looks up the
// selection anew. Observers on the controller call reload(), which resets the model so that
// attached views read everything again. The enum's order fixes the column positions, and its last
// entry serves as the column count.
enum Column { kMeasurement, kL, kA, kB, kDeltaE, kMeasured, kColumns };
// Indexed by Column, so titles and enum entries must stay in the same order and number.
const char* const kTitles[] = {"#", "L", "a", "b", "ΔE", "Measured"};

} // namespace

MeasurementsTableModel::MeasurementsTableModel(ReferencesController& controller, QObject* parent)
    : QAbstractTableModel(parent),
      mController(controller)
{
    for (const char* name : {"reload", "redraw", "selectionIndexes"})
        mObservers.push_back(mController.observe(name, [this](const std::string&) { reload(); }));
}

// The callbacks capture this, so they are removed before the model goes. The controller must
// therefore outlive the model.
MeasurementsTableModel::~MeasurementsTableModel()
{
    for (int id : mObservers)
        mController.removeObserver(id);
}

// A full reset, since the selection may have changed and with it every row. Views drop their
// selection and current index in this table.
void MeasurementsTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

DeltaColorList MeasurementsTableModel::_rows() const
{
    const std::optional<size_t> row = mController.selectionIndex();
    // The selection can be missing or point past the end of the arranged list; both give an empty
    // table, as does a reference without improvements.
    if (!row || *row >= mController.arrangedObjects().size())
        return {};
    return mController.arrangedObjects()[*row]->improvements().value_or(DeltaColorList());
}

int MeasurementsTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(_rows().size());
}

int MeasurementsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant MeasurementsTableModel::data(const QModelIndex& index, int role) const
{
    const DeltaColorList rows = _rows();
    // The row is checked against the list fetched just now, because a view may still hold an index
    // from a longer list.
    if (!index.isValid() || size_t(index.row()) >= rows.size())
        return {};
    const DeltaColor& record = *rows[size_t(index.row())];
    // This column comes before the role check because SwatchCell is handed the role and decides
    // itself what to return for it. The other columns answer the display role only.
    if (index.column() == kMeasured)
        return SwatchCell::data(record.measuredString(), role);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case kMeasurement:
        return QString::number(qlonglong(record.measurement().value_or(0)));
    case kL:
        return QString::fromStdString(TextFormat::fixed(record.measuredLAsFloat(), 2));
    case kA:
        return QString::fromStdString(TextFormat::fixed(record.measuredAAsFloat(), 2));
    case kB:
        return QString::fromStdString(TextFormat::fixed(record.measuredBAsFloat(), 2));
    case kDeltaE:
        return QString::fromStdString(TextFormat::fixed(record.delta(), 2));
    default:
        return {};
    }
}

QVariant MeasurementsTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0
        || section >= kColumns)
        return {};
    // The titles are decoded as UTF-8 because "ΔE" is not plain ASCII.
    return QString::fromUtf8(kTitles[section]);
}
