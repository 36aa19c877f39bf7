// NameWindow.h (qormatch_app)
// The name window of a document: the format of new colour names, the table of its counters
// with buttons to add and remove one, and the name the next colour will get.

#pragma once

#include <QWidget>

#include <optional>
#include <vector>

class CountersTableModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class qorMatchDocument;

class NameWindow : public QWidget
{
public:
    NameWindow(qorMatchDocument& document, QWidget* parent);
    ~NameWindow() override;

    CountersTableModel& countersModel() { return *mModel; }
    QTableView& countersView() { return *mCountersView; }
    QLineEdit& formatterField() { return *mFormatter; }
    QLabel& newNameLabel() { return *mNewName; }
    QPushButton& addButton() { return *mAdd; }
    QPushButton& removeButton() { return *mRemove; }
    std::optional<size_t> selectedCounterRow() const;
    // Stops following the document before it closes.
    void detach();

private:
    void _showNewName();

    qorMatchDocument* mDocument;
    CountersTableModel* mModel;
    QTableView* mCountersView;
    QLineEdit* mFormatter;
    QLabel* mNewName;
    QPushButton* mAdd;
    QPushButton* mRemove;
    std::vector<int> mObservers;
};
