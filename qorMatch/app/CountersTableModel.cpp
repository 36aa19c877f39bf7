// CountersTableModel.cpp (qormatch_app)

#include "CountersTableModel.h"

#include "qorMatchDocument.h"

#include <cmath>

namespace {

// Shows a document's name counters as an editable table and writes edits back. No values are
// cached: rowCount and data read the document's list on every call, and setData stores a changed
// copy of the whole list. An observer resets the views when the list changes elsewhere, with
// mWriting marking the model's own changes. After detach the model is empty. The enum's order must
// match kTitles, and kColumns, being last, is the number of columns.
enum Column { kCounter, kIncrement, kReset, kOffset, kColumns };
const char* const kTitles[] = {"Counter", "Increment", "Reset", "Offset"};

int64_t field(const NameCounter& counter, int column)
{
    switch (column) {
    case kCounter: return counter.counter();
    case kIncrement: return counter.increment();
    case kReset: return counter.reset();
    default: return counter.offset();
    }
}

void setField(NameCounter& counter, int column, int64_t value)
{
    switch (column) {
    case kCounter: counter.setCounter(value); break;
    case kIncrement: counter.setIncrement(value); break;
    case kReset: counter.setReset(value); break;
    default: counter.setOffset(value); break;
    }
}

} // namespace

CountersTableModel::CountersTableModel(qorMatchDocument& document, QObject* parent)
    : QAbstractTableModel(parent),
      mDocument(&document)
{
    mObserver = document.observe("newNameCounters", [this](const std::string&) {
        // setData announces its one cell itself; a full reset here would cost the views their
        // selection and open editors.
        if (mWriting)
            return;
        beginResetModel();
        endResetModel();
    });
}

CountersTableModel::~CountersTableModel()
{
    detach();
}

void CountersTableModel::detach()
{
    if (!mDocument)
        return;
    // The document is dropped inside the reset, so the views find zero rows afterwards. The
    // destructor comes here too, and a second call stops at the null test.
    beginResetModel();
    mDocument->removeObserver(mObserver);
    mDocument = nullptr;
    endResetModel();
}

int CountersTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !mDocument || !mDocument->newNameCounters())
        return 0;
    return int(mDocument->newNameCounters()->size());
}

int CountersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CountersTableModel::data(const QModelIndex& index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid()
        || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    return qlonglong(field((*mDocument->newNameCounters())[size_t(index.row())], index.column()));
}

bool CountersTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()
        || index.column() >= kColumns)
        return false;
    // A real that is not finite or lies outside 64 bits would convert to a wrapped value.
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double real = value.toDouble();
        // A double holds 2^63 exactly, and it is the first value too large for qlonglong. The
        // upper test is therefore >=, while -2^63 itself still fits.
        const double limit = std::ldexp(1.0, 63);
        if (!std::isfinite(real) || real < -limit || real >= limit)
            return false;
    }
    // Text that is not a whole number, such as "abc", fails here and leaves the counter unchanged.
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok)
        return false;
    std::vector<NameCounter> counters = *mDocument->newNameCounters();
    setField(counters[size_t(index.row())], index.column(), number);
    mWriting = true;
    mDocument->setNewNameCounters(std::move(counters));
    mWriting = false;
    dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags CountersTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

QVariant CountersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0
        || section >= kColumns)
        return {};
    return QString::fromUtf8(kTitles[section]);
}
