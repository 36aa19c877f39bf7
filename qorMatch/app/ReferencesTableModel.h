// ReferencesTableModel.h (qormatch_app)
// The references table of a document window: a thin view of its references controller, which
// keeps the order and the selection.

#pragma once

#include <QAbstractTableModel>

class ReferencesController;

class ReferencesTableModel : public QAbstractTableModel
{
public:
    explicit ReferencesTableModel(ReferencesController& controller, QObject* parent = nullptr);
    ~ReferencesTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void reload();

private:
    ReferencesController& mController;
    int mReloadObserver = 0;
};
