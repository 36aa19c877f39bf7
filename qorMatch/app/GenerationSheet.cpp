// GenerationSheet.cpp (qormatch_app)

#include "GenerationSheet.h"

#include "AlertPresenter.h"
#include "ColorGeneration.h"
#include "ColorMath.h"
#include "DecimalText.h"
#include "ReferencesController.h"
#include "qorMatchDocument.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
// One tool setting of the document and the value its field shows when the sheet opens.
struct Setting
{
    const char* name;
    double start;
};

// Writes the start values at every command, replacing what was entered last time: 35 typed for
// gStepsBetweenColors is 20 again at the next opening. It must run before the sheet is
// constructed, because the constructor fills the fields from the document.
void startSettings(qorMatchDocument& document, std::initializer_list<Setting> settings)
{
    for (const Setting& s : settings)
        document.setToolSetting(s.name, s.start);
}
} // namespace

// ---- Commands -----------------------------------------------------------------------------

GenerationSheet* GenerationSheet::generateColorWorld(QWidget* window, qorMatchDocument& document)
{
    // Tested before any setting is written, so a refusal changes nothing. Callers must expect
    // null.
    if (!document.profileURL()) {
        runAlert(AlertStyle::Warning, "Profile Missing",
                 "In order to generate one color world, you must assign before one profile to "
                 "the match.",
                 {"Ok"});
        return nullptr;
    }
    startSettings(document, {{"gStepsBetweenColors", 20},
                             {"gStepsBetweenBlacks", 10},
                             {"gStepsBetweenWhites", 10}});
    auto* sheet = new GenerationSheet(Kind::ColorWorld, window, document);
    // open() returns at once; the work is done later in _didEnd. The sheet deletes itself on
    // closing, so the returned pointer is good only while it is open.
    sheet->open();
    return sheet;
}

GenerationSheet* GenerationSheet::chromaticAdaptationColors(QWidget* window,
                                                            qorMatchDocument& document)
{
    startSettings(document, {{"whiteCIEL", 94.75}, {"whiteCIEa", -2}, {"whiteCIEb", 2.17},
                             {"fromWhiteCIEL", 91}, {"fromWhiteCIEa", 0}, {"fromWhiteCIEb", 0}});
    auto* sheet = new GenerationSheet(Kind::ChromaticAdaptation, window, document);
    sheet->open();
    return sheet;
}

GenerationSheet* GenerationSheet::addVariationsOfSelectedColor(QWidget* window,
                                                               ReferencesController& references,
                                                               NewDocument newDocument)
{
    qorMatchDocument& document = references.document();
    startSettings(document, {{"gVariationsRange", 2}, {"gVariationsSamples", 64}});
    // The start values have been written by now, even when no reference is selected and no sheet
    // appears.
    if (references.selectedReferenceRows().empty())
        return nullptr;
    auto* sheet = new GenerationSheet(Kind::Variations, window, document);
    // _variationsDidEnd uses mReferences without testing it, so it must be set before the sheet
    // can be finished.
    sheet->mReferences = &references;
    sheet->mNewDocument = std::move(newDocument);
    sheet->open();
    return sheet;
}

// ---- The sheet ----------------------------------------------------------------------------

GenerationSheet::GenerationSheet(Kind kind, QWidget* window, qorMatchDocument& document)
    : QDialog(window), mKind(kind), mDocument(&document)
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    switch (kind) {
    case Kind::ColorWorld:
        setObjectName("colorWorldSettings");
        setWindowTitle("Color World");
        _addField("gStepsBetweenColors", "Steps Between Colors");
        _addField("gStepsBetweenBlacks", "Steps Towards Black");
        _addField("gStepsBetweenWhites", "Steps Towards White");
        break;
    case Kind::ChromaticAdaptation:
        setObjectName("chromaticAdaptationWindow");
        setWindowTitle("Chromatic Adaptation");
        _addField("whiteCIEL", "White L");
        _addField("whiteCIEa", "White a");
        _addField("whiteCIEb", "White b");
        _addField("fromWhiteCIEL", "From White L");
        _addField("fromWhiteCIEa", "From White a");
        _addField("fromWhiteCIEb", "From White b");
        break;
    case Kind::Variations:
        setObjectName("variationsSettings");
        setWindowTitle("Variations");
        _addField("gVariationsRange", "Range");
        _addField("gVariationsSamples", "Samples");
        break;
    }
    // The label was stored as the field's accessible name, so one loop builds the rows for every
    // kind.
    for (const Field& f : mFields)
        form->addRow(f.edit->accessibleName(), f.edit);

    mCancel = new QPushButton("Cancel", this);
    mCancel->setObjectName("cancel");
    mOk = new QPushButton("OK", this);
    mOk->setObjectName("ok");
    mOk->setDefault(true);
    // The code tells _didEnd what to do: -1 skips the generation, 0 runs it.
    connect(mCancel, &QPushButton::clicked, this, [this] { done(-1); });
    connect(mOk, &QPushButton::clicked, this, [this] { done(0); });
    connect(this, &QDialog::finished, this, [this](int code) { _didEnd(code); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mCancel);
    buttons->addWidget(mOk);
    layout->addLayout(buttons);
    _showFields();
}

GenerationSheet::~GenerationSheet() = default;

void GenerationSheet::detach()
{
    if (!mDocument)
        return;
    // The pointers are cleared before done(), which emits finished and so runs _didEnd at once;
    // with a null document nothing is stored or generated.
    mDocument = nullptr;
    mReferences = nullptr;
    mNewDocument = nullptr;
    done(-1);
}

void GenerationSheet::_addField(const char* setting, const char* label)
{
    // The setting name doubles as the object name. The lambda below keeps the bare pointer, so the
    // name must outlive the sheet, as a string literal does.
    auto* edit = new QLineEdit(this);
    edit->setObjectName(setting);
    edit->setAccessibleName(label);
    // A field losing the focus may do so after the document has closed.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, setting] {
        // "2,17" is stored as 2.17, and text that is no number as NaN, which the commands have to
        // refuse later.
        if (mDocument)
            mDocument->setToolSetting(setting, decimalText(edit->text()));
    });
    mFields.push_back({setting, edit});
}

QLineEdit* GenerationSheet::field(const std::string& setting) const
{
    for (const Field& f : mFields)
        if (f.setting == setting)
            return f.edit;
    // A setting that this kind of sheet does not show has no field.
    return nullptr;
}

void GenerationSheet::_showFields()
{
    // Up to ten significant digits without trailing zeros: 94.75 appears as "94.75" and 20 as
    // "20".
    for (const Field& f : mFields)
        f.edit->setText(QString::number(mDocument->toolSetting(f.setting), 'g', 10));
}

// A field still being edited counts as entered, as when the sheet takes the focus.
void GenerationSheet::_commitFields()
{
    // Null once the sheet is detached; there is nowhere left to store the values.
    if (!mDocument)
        return;
    for (const Field& f : mFields)
        mDocument->setToolSetting(f.setting, decimalText(f.edit->text()));
}

void GenerationSheet::_didEnd(int returnCode)
{
    // Comes before the test of the code, so the entered values reach the document on Cancel too;
    // only the generation is skipped.
    _commitFields();
    if (returnCode == -1 || !mDocument)
        return;
    switch (mKind) {
    case Kind::ColorWorld: _colorWorldDidEnd(); break;
    case Kind::ChromaticAdaptation: _chromaticAdaptationDidEnd(); break;
    case Kind::Variations: _variationsDidEnd(); break;
    }
}

void GenerationSheet::_colorWorldDidEnd()
{
    // Refuses a step that is negative or not a number with its own alert.
    ColorGeneration::generateColorWorld(*mDocument);
}

void GenerationSheet::_chromaticAdaptationDidEnd()
{
    double w[6];
    const char* names[6] = {"whiteCIEL",     "whiteCIEa",     "whiteCIEb",
                            "fromWhiteCIEL", "fromWhiteCIEa", "fromWhiteCIEb"};
    for (int i = 0; i < 6; ++i) {
        w[i] = mDocument->toolSetting(names[i]);
        // A white that is not a number would turn every reference into one.
        if (!std::isfinite(w[i])) {
            // Stops at the first bad value, before any reference is changed, so there is one alert
            // however many fields are wrong.
            runAlert(AlertStyle::Warning, "Invalid White",
                     "The L, a and b of both whites must be numbers.", {"Ok"});
            return;
        }
    }
    // Scales CIELAB to the range 0 to 1: L by 100, a and b shifted by 128 and divided by 255. The
    // start white 94.75, -2, 2.17 becomes 0.9475, 126 / 255 = 0.494 and 130.17 / 255 = 0.510.
    const Color white = ColorMath::CIELabColorWithL(w[0] / 100, (w[1] + 128) / 255,
                                                    (w[2] + 128) / 255);
    const Color fromWhite = ColorMath::CIELabColorWithL(w[3] / 100, (w[4] + 128) / 255,
                                                        (w[5] + 128) / 255);
    // Comes after the check of the whites, so a bad value is reported even when there are no
    // references to adapt.
    if (mDocument->references().empty())
        return;
    ColorGeneration::chromaticAdaptationColorsWithWhite(*mDocument, white, fromWhite);
}

void GenerationSheet::_variationsDidEnd()
{
    // The selection is read when the sheet ends, not when it was opened, so it may be empty by
    // now. Only the first selected row is varied, and it must lie within the arranged list.
    const std::vector<size_t> rows = mReferences->selectedReferenceRows();
    const DeltaColorList& arranged = mReferences->arrangedObjects();
    if (rows.empty() || rows.front() >= arranged.size())
        return;
    const double range = mDocument->toolSetting("gVariationsRange");
    const double samples = mDocument->toolSetting("gVariationsSamples");
    if (!ColorGeneration::checkVariationSettings(range, samples))
        return;
    // Calculated before the new document is requested, so that opening it cannot affect the color
    // being read.
    const DeltaColorList variations =
        ColorGeneration::variationsForDeltaColor(*arranged[rows.front()], range, samples);
    // Without a callback, or when it yields no document, the variations are dropped and this
    // document stays as it was.
    ReferencesController* target = mNewDocument ? mNewDocument() : nullptr;
    if (!target)
        return;
    // The new document takes over this one's profile before the first color is added.
    target->document().setProfileURL(mDocument->profileURL());
    for (const DeltaColorRef& color : variations)
        target->addObject(color);
    // The new document is left with no row selected.
    target->setSelectionIndex(std::nullopt);
}
