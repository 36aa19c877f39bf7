// CountersTableModel.h (qormatch_app)
// The counters table of a document's name window: one row per name counter, its counter,
// increment, reset and offset editable. Every edit stores a changed copy of the list, so the
// document announces the new name.

#pragma once

#include <QAbstractTableModel>

class qorMatchDocument;

class CountersTableModel : public QAbstractTableModel
{
public:
    explicit CountersTableModel(qorMatchDocument& document, QObject* parent = nullptr);
    ~CountersTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Stops following the document before it closes.
    void detach();

private:
    qorMatchDocument* mDocument;
    int mObserver = 0;
    bool mWriting = false;
};
