// GenerationSheet.h (qormatch_app)
// The settings sheets of the three colour generation commands: the colour world, the chromatic
// adaptation of the references and the variations of the selected colour. Each edits the
// document's fields of its command and acts when it ends with OK; Cancel changes nothing.

#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class ReferencesController;
class qorMatchDocument;

class GenerationSheet : public QDialog
{
public:
    enum class Kind { ColorWorld, ChromaticAdaptation, Variations };
    // Makes a new untitled document with its window and gives its references controller.
    using NewDocument = std::function<ReferencesController*()>;

    // Each opens its sheet on the window and returns it (it deletes itself when it ends), or
    // returns null when the command refuses to start.
    // Without a printing profile: the "Profile Missing" alert; otherwise steps 20, 10, 10.
    static GenerationSheet* generateColorWorld(QWidget* window, qorMatchDocument& document);
    // The whites 94.75, -2, 2.17 and 91, 0, 0.
    static GenerationSheet* chromaticAdaptationColors(QWidget* window, qorMatchDocument& document);
    // Range 2 and 64 samples; only with a selected colour.
    static GenerationSheet* addVariationsOfSelectedColor(QWidget* window,
                                                         ReferencesController& references,
                                                         NewDocument newDocument);

    ~GenerationSheet() override;

    Kind kind() const { return mKind; }
    // The field editing a document setting ("gStepsBetweenColors", "whiteCIEL", ...).
    QLineEdit* field(const std::string& setting) const;
    QPushButton& okButton() { return *mOk; }
    QPushButton& cancelButton() { return *mCancel; }
    // Lets go of the document before it closes: the sheet ends as cancelled and writes
    // nothing more.
    void detach();

private:
    struct Field
    {
        std::string setting;
        QLineEdit* edit;
    };

    GenerationSheet(Kind kind, QWidget* window, qorMatchDocument& document);
    void _addField(const char* setting, const char* label);
    void _showFields();
    void _commitFields();
    void _didEnd(int returnCode);
    void _colorWorldDidEnd();
    void _chromaticAdaptationDidEnd();
    void _variationsDidEnd();

    Kind mKind;
    qorMatchDocument* mDocument;
    ReferencesController* mReferences = nullptr;
    NewDocument mNewDocument;
    std::vector<Field> mFields;
    QPushButton* mOk;
    QPushButton* mCancel;
};
