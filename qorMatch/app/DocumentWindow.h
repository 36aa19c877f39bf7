// DocumentWindow.h (qormatch_app)
// The window of one document: its toolbar, the references table above the measurements of the
// selected reference, and the spectral, statistics and 3D views that the document feeds. It
// stands as the document's views, takes dropped files and tells the owner when it becomes
// active (the current document) and when the user closes it.

#pragma once

#include "CMMHandles.h"
#include "qorMatchDocument.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

class MeasurementsTableModel;
class NameWindow;
class QLabel;
class OpenGLView;
class QTableView;
class QToolButton;
class ReferencesController;
class ReferencesTableModel;
class SpectralView;
class StatisticsView;

class DocumentWindow : public QMainWindow
{
public:
    DocumentWindow(ReferencesController& controller, std::function<void()> activated,
                   std::function<bool()> closing);
    ~DocumentWindow() override;

    ReferencesTableModel& referencesModel() { return *mReferencesModel; }
    MeasurementsTableModel& measurementsModel() { return *mMeasurementsModel; }
    QTableView& referencesView() { return *mReferencesView; }
    QTableView& measurementsView() { return *mMeasurementsView; }
    SpectralView& spectralView() { return *mSpectralView; }
    StatisticsView& statisticsView() { return *mStatisticsView; }
    QLabel& statisticsSummary() { return *mStatisticsSummary; }
    // Null when the program is built without Qt's OpenGL widgets or the platform has no
    // OpenGL.
    OpenGLView* openGLView() { return mOpenGLView; }
    NameWindow& nameWindow();
    QToolButton& overwriteButton() { return *mOverwriteButton; }
    QAction& improveAction() { return *mImproveAction; }

    // The "3D View" window with its own copy of the 3D view; null without a 3D view.
    QWidget* zoomView();
    // The 81-value sample spectrum shown when an empty reference is added.
    void addEmptySpectral();
    // Imports dropped local files in the order of the list; other URLs are skipped.
    bool dropURLs(const QList<QUrl>& urls);
    // Lets go of the controller before its document closes; the window shows nothing after
    // and calls its owner back no more.
    void detach();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Views;

    QWidget* _buildViews();
    void _buildToolbar();
    void _updateToolbar();
    void _selectRow();
    void _showSelection();
    void _showStatistics();

    ReferencesController& mController;
    qorMatchDocument& mDocument;
    std::function<void()> mActivated;
    std::function<bool()> mClosing;
    std::unique_ptr<Views> mViews;
    ReferencesTableModel* mReferencesModel;
    MeasurementsTableModel* mMeasurementsModel;
    QTableView* mReferencesView;
    QTableView* mMeasurementsView;
    SpectralView* mSpectralView = nullptr;
    StatisticsView* mStatisticsView = nullptr;
    QLabel* mStatisticsSummary = nullptr;
    OpenGLView* mOpenGLView = nullptr;
    QToolButton* mOverwriteButton = nullptr;
    QAction* mImproveAction = nullptr;
    NameWindow* mNameWindow = nullptr;
    // The 3D view's transforms, shared with the zoom windows made from it.
    std::shared_ptr<OwnedTransform> mProfileRGB;
    std::shared_ptr<OwnedTransform> mProfileLab;
    std::vector<int> mObservers;
    std::vector<int> mDocumentObservers;
    bool mSyncing = false;
};
