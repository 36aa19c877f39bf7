// PreviewSheet.h (qormatch_app)
// The preview sheet that every chart export shows first: the chart image drawn for the export
// code, zoomed to fit, with the chart settings beside it. "Export" goes on to the save panel
// and prints the chart; "Cancel" ends the export with nothing written.

#pragma once

#include <QDialog>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

class FilePanel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class qorMatchDocument;

class PreviewSheet : public QDialog
{
public:
    // The five export actions of the document and the codes they open the sheet with.
    struct ExportAction
    {
        const char* action;
        int code;
    };
    static const std::vector<ExportAction>& exportActions();

    // Opens the sheet on the window for the export code; without a profile location the
    // "Profile Missing" alert is shown instead and null is returned. The sheet deletes itself
    // when it ends.
    static PreviewSheet* exportAsTIFF(QWidget* window, qorMatchDocument& document,
                                      FilePanel& panel, int code);

    ~PreviewSheet() override;

    int exportFormat() const { return mCode; }
    // Draws the chart again with the document's settings.
    void makePreview();
    // Ends the sheet as cancelled when its document closes: a field that loses the focus
    // later reaches nothing.
    void detach();
    const QImage& image() const { return mImage; }

    QLabel& previewView() { return *mView; }
    QLineEdit& sizeOfSamplesField() { return *mSize; }
    QLineEdit& dpiField() { return *mDpi; }
    QSpinBox& columnsField() { return *mColumns; }
    QSpinBox& rowsField() { return *mRows; }
    QCheckBox& showNamesBox() { return *mShowNames; }
    QCheckBox& showLabFormulaBox() { return *mShowLab; }
    QComboBox& stripLineKindBox() { return *mStripKind; }
    QCheckBox& exportInLabFormatBox() { return *mLabJob; }
    QCheckBox& exportInCIT3FormatBox() { return *mCti3; }
    QPushButton& exportButton() { return *mExport; }
    QPushButton& cancelButton() { return *mCancel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PreviewSheet(QWidget* window, qorMatchDocument& document, FilePanel& panel, int code);

    QWidget* _buildSettings();
    void _showSettings();
    void _showImage();
    void _didEnd(int returnCode);

    qorMatchDocument& mDocument;
    FilePanel& mPanel;
    int mCode;
    QImage mImage;
    QLabel* mView;
    QLineEdit* mSize;
    QLineEdit* mDpi;
    QSpinBox* mColumns;
    QSpinBox* mRows;
    QCheckBox* mShowNames;
    QCheckBox* mShowLab;
    QComboBox* mStripKind;
    QCheckBox* mLabJob;
    QCheckBox* mCti3;
    QPushButton* mExport;
    QPushButton* mCancel;
    std::vector<int> mObservers;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    bool mDrawing = false;
};
