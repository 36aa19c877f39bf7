// MeasurementsTableModel.h (qormatch_app)
// The measurements table of a document window: the improvements of the selected reference.

#pragma once

#include "DeltaColor.h"

#include <QAbstractTableModel>

// Declares a read-only table model that draws its rows from a ReferencesController and resets
// itself when the controller reports changes.
class ReferencesController;

class MeasurementsTableModel : public QAbstractTableModel
{
public:
    explicit MeasurementsTableModel(ReferencesController& controller, QObject* parent = nullptr);
    ~MeasurementsTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void reload();

private:
    DeltaColorList _rows() const;

    // Not owned; it must outlive the model, whose destructor still calls it.
    ReferencesController& mController;
    // The ids returned by observe(), kept so that the destructor can remove each observer.
    std::vector<int> mObservers;
};
