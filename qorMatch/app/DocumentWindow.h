// DocumentWindow.h (qormatch_app)
// The window of one document: its references table above the measurements of the selected
// reference. Telling the owner when it becomes active (the current document) and when the
// user closes it.

#pragma once

#include <QMainWindow>

#include <functional>
#include <vector>

class MeasurementsTableModel;
class QTableView;
class ReferencesController;
class ReferencesTableModel;

class DocumentWindow : public QMainWindow
{
public:
    DocumentWindow(ReferencesController& controller, std::function<void()> activated,
                   std::function<bool()> closing);
    ~DocumentWindow() override;

    ReferencesTableModel& referencesModel() { return *mReferencesModel; }
    MeasurementsTableModel& measurementsModel() { return *mMeasurementsModel; }
    QTableView& referencesView() { return *mReferencesView; }
    // Lets go of the controller before its document closes; the window shows nothing after.
    void detach();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _selectRow();

    ReferencesController& mController;
    std::function<void()> mActivated;
    std::function<bool()> mClosing;
    ReferencesTableModel* mReferencesModel;
    MeasurementsTableModel* mMeasurementsModel;
    QTableView* mReferencesView;
    QTableView* mMeasurementsView;
    std::vector<int> mObservers;
    bool mSyncing = false;
};
