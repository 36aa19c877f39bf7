// ReferencesTableModel.cpp (qormatch_app)

#include "ReferencesTableModel.h"

#include "Profile.h"
#include "ReferencesController.h"
#include "SwatchCell.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

namespace {

// Presents the controller's arranged records as a read-only table with one row per record. It
// stores no rows: data() looks up the record on each call, and a "reload" notice resets the model
// so that views read everything again. The enum gives the column order, and its last value is the
// number of columns.
enum Column { kOrder, kName, kL, kA, kB, kDeltaE, kReference, kProofed, kMeasured, kColumns };
// The titles follow the order of Column; a column added to one must be added to the other at the
// same place.
const char* const kTitles[] = {"Order", "Name", "L", "a", "b", "ΔE",
                               "Reference", "Proofed", "Measured"};

} // namespace

ReferencesTableModel::ReferencesTableModel(ReferencesController& controller, QObject* parent)
    : QAbstractTableModel(parent),
      mController(controller)
{
    mReloadObserver = mController.observe("reload", [this](const std::string&) { reload(); });
}

ReferencesTableModel::~ReferencesTableModel()
{
    // The observer captures this, so it must not outlast the model.
    mController.removeObserver(mReloadObserver);
}

// Nothing changes between the two calls because the rows live in the controller; the pair makes
// views drop their indexes and ask again.
void ReferencesTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int ReferencesTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(mController.arrangedObjects().size());
}

int ReferencesTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ReferencesTableModel::data(const QModelIndex& index, int role) const
{
    const auto& list = mController.arrangedObjects();
    // The list can shrink before a view has been reset, so an old index may point past its end.
    if (!index.isValid() || size_t(index.row()) >= list.size())
        return {};
    const DeltaColor& record = *list[size_t(index.row())];
    // The swatch columns come before the role test because SwatchCell answers for the other roles
    // as well as the text.
    switch (index.column()) {
    case kReference:
        return SwatchCell::data(record.refString(), role);
    case kProofed: {
        // Proofed through the document's printing profile; empty without one.
        const std::shared_ptr<Profile>& profile = mController.document().profile();
        return profile ? SwatchCell::data(record.referenceProofedString(*profile), role)
                       : QVariant();
    }
    case kMeasured:
        return SwatchCell::data(record.measuredString(), role);
    default:
        break;
    }
    // From here on the columns are plain text, and other roles fall back to the view's defaults.
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case kOrder:
        return QString::fromStdString(TextFormat::object(record.order()));
    case kName:
        return QString::fromStdString(record.name().value_or(std::string()));
    case kL:
        return QString::fromStdString(TextFormat::fixed(record.refLAsFloat(), 2));
    case kA:
        return QString::fromStdString(TextFormat::fixed(record.refAAsFloat(), 2));
    case kB:
        return QString::fromStdString(TextFormat::fixed(record.refBAsFloat(), 2));
    case kDeltaE:
        return QString::fromStdString(TextFormat::fixed(record.delta(), 2));
    default:
        return {};
    }
}

QVariant ReferencesTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0
        || section >= kColumns)
        return {};
    // The titles hold a character outside ASCII, so they are decoded as UTF-8.
    return QString::fromUtf8(kTitles[section]);
}
