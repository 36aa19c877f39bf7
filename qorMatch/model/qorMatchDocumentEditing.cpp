// qorMatchDocumentEditing.cpp (qormatch_model)
// The document window's editing commands: removals with undo, empty entries, the built-in
// reference sets, paste, the two mode switches, the catalogue library choice and file drops.

#include "qorMatchDocument.h"

#include "ChartJob.h"
#include "ColorFileImport.h"
#include "CommonFunctions.h"
#include "Logger.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

// Row 0 is the heading and must stay first, because defaultMeasurements() starts reading at row 1.
// The other eleven rows are greys whose L falls from 100 to 0 in steps of ten, with a and b at 0.
const char* const kGreyScale[] = {
    "ORDER;NAME;L;a;b;L*;a*;b*\n",
    "0;0;100.0;0;0;0;0;0\n",
    "1;1;90.0;0;0;0;0;0\n",
    "2;2;80.0;0;0;0;0;0\n",
    "3;3;70.0;0;0;0;0;0\n",
    "4;4;60.0;0;0;0;0;0\n",
    "5;5;50.0;0;0;0;0;0\n",
    "6;6;40.0;0;0;0;0;0\n",
    "7;7;30.0;0;0;0;0;0\n",
    "8;8;20.0;0;0;0;0;0\n",
    "9;9;10.0;0;0;0;0;0\n",
    "10;10;0.0;0;0;0;0;0",
};

// A list as the log shows it: one record per line inside parentheses.
std::string listDescription(const DeltaColorList& list)
{
    // An empty list gives just the two parentheses on separate lines. The separator goes before
    // every record but the first, so none trails the last one.
    std::string text = "(";
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? ",\n    " : "\n    ") + list[i]->deltaColorAsString();
    return text + "\n)";
}

// Returns the pieces between separators, keeping empty ones: "a;b;" cut at ";" gives "a", "b" and
// "". The result has at least one piece, even for an empty text. The separator must not be empty,
// or the search would stop advancing.
std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The leading number of a text, 0 when it has none (as a text's float value reads).
float leadingFloat(const std::string& text)
{
    size_t at = text.find_first_not_of(" \t\n\r");
    if (at == std::string::npos)
        return 0.0f;
    // std::from_chars accepts a minus sign but neither a plus sign nor leading blanks, so both are
    // stepped over first.
    if (text[at] == '+')
        ++at;
    float value = 0.0f;
    // Parsing ignores the locale and stops at the first character that doesn't fit: "12.5abc"
    // gives 12.5 and "12,5" gives 12. A text without a number, or one out of float range, ends as
    // 0.
    const std::from_chars_result r =
        std::from_chars(text.data() + at, text.data() + text.size(), value);
    return r.ec == std::errc() ? value : 0.0f;
}

} // namespace

// ---- Removals --------------------------------------------------------------------------------

void qorMatchDocument::removeAll()
{
    // The list is copied before it is emptied, and the undo action owns that copy, so the former
    // references stay available for as long as the action exists.
    const DeltaColorList former = mReferences;
    mUndoManager.registerUndo([this, former] { setReferences(former); });
    mUndoManager.setActionName("Remove All References");
    setReferences(DeltaColorList());
    calculateMeasurements();
}

// Takes one improvement, the latest, from each reference that has any. Calling it again peels off
// the next one.
void qorMatchDocument::removeAllLastMeasurements()
{
    for (const DeltaColorRef& reference : mReferences) {
        if (!reference->improvements() || reference->improvements()->empty())
            continue;
        // The handle is taken before the removal below, since the undo action needs the record
        // after it has left the list.
        const DeltaColorRef last = reference->improvements()->back();
        mUndoManager.registerUndo([reference, last] { reference->addImprovement(last); });
        mUndoManager.setActionName("Remove All Last Measurement");
        reference->removeObjectFromImprovementsAtIndex(reference->improvements()->size() - 1);
    }
    mViews->reloadReferencesTable();
    calculateMeasurements();
}

// Empties each reference's improvements, registering one undo action per improvement, and sets the
// printed values back to the reference values.
void qorMatchDocument::removeAllMeasurements()
{
    for (const DeltaColorRef& reference : mReferences) {
        if (reference->improvements() && !reference->improvements()->empty()) {
            // This must be a copy, because the record's own list is replaced below while the undo
            // actions are built from these entries.
            const DeltaColorList improvements = *reference->improvements();
            // Undo runs these in reverse, so the improvements come back in their order.
            for (size_t i = improvements.size(); i-- > 0;) {
                // With three improvements the actions are registered for indexes 2, 1, 0 and so
                // undone as 0, 1, 2. The loop condition compares before it decrements, so the
                // unsigned index ends the loop at 0 without being used after wrapping.
                const DeltaColorRef improvement = improvements[i];
                mUndoManager.registerUndo(
                    [reference, improvement] { reference->addImprovement(improvement); });
                mUndoManager.setActionName("Remove All Last Measurement");
            }
            reference->setImprovements(DeltaColorList());
        }
        // Runs for references without improvements too, so every reference ends with printed equal
        // to reference and no measured spectrum.
        reference->setPrintedL(reference->refL());
        reference->setPrintedA(reference->refA());
        reference->setPrintedB(reference->refB());
        reference->setMeasuredSpectrum(std::vector<float>());
    }
    mViews->reloadReferencesTable();
    calculateMeasurements();
}

void qorMatchDocument::removeMeasurement()
{
    const std::vector<size_t> selected = mViews->selectedReferenceRows();
    // Selected rows count in the table's current order, which sorting can make different from
    // mReferences, so the row has to be looked up in the arranged list.
    const DeltaColorList arranged = mViews->arrangedReferences(mReferences);
    if (selected.empty() || selected.front() >= arranged.size())
        return;
    const DeltaColorRef reference = arranged[selected.front()];
    const std::optional<size_t> row = mViews->selectedMeasurementRow();
    const std::optional<DeltaColorList>& improvements = reference->improvements();
    if (row && improvements && *row < improvements->size()) {
        // improvements refers to the record's own list, so the entry's handle is copied out before
        // the removal changes that list.
        const DeltaColorRef improvement = (*improvements)[*row];
        mUndoManager.registerUndo(
            [reference, improvement] { reference->addImprovement(improvement); });
        mUndoManager.setActionName("Remove Measurement");
        reference->removeObjectFromImprovementsAtIndex(*row);
    }
    // Reached without a selected measurement row as well; then the improvements stay as they are
    // and only the spectrum is cleared.
    reference->setMeasuredSpectrum(std::vector<float>());
    mViews->reloadReferencesTable();
    calculateMeasurements();
}

// ---- Empty entries ---------------------------------------------------------------------------

void qorMatchDocument::addEmptyReference()
{
    const DeltaColorRef record = DeltaColor::create();
    // The order is the count before adding, so it starts from zero: with five references present
    // the new one gets 5.
    record->setOrder(double(mReferences.size()));
    // Taking the name also moves the name counters on, so this should run once per added
    // reference.
    record->setName(newNameAndNextCount());
    record->setRefL(1.0f);
    // 128/255 is about 0.502, a byte value of 128 scaled to the range 0 to 1.
    record->setRefA(float(128.0 / 255.0));
    record->setRefB(float(128.0 / 255.0));
    // The record is added to a copy that goes through setReferences(), as in the other commands
    // that replace the list, and the table is reloaded only after that.
    DeltaColorList list = mReferences;
    list.push_back(record);
    setReferences(std::move(list));
    mViews->reloadReferencesTable();
    calculateMeasurements();
    mViews->showDefaultSpectrum();
}

void qorMatchDocument::addEmptyMeasurement()
{
    const std::vector<size_t> selected = mViews->selectedReferenceRows();
    const DeltaColorList arranged = mViews->arrangedReferences(mReferences);
    if (selected.empty() || selected.front() >= arranged.size())
        return;
    const DeltaColorRef reference = arranged[selected.front()];
    // The new measurement starts as a copy of the reference, so it carries the reference's values
    // while the measured ones set below leave the reference itself alone.
    const DeltaColorRef record = reference->copy();
    const size_t count = reference->improvements() ? reference->improvements()->size() : 0;
    // Measurements are numbered from 1: a reference with two improvements gets number 3, and one
    // without a list gets 1.
    record->setMeasurement(int64_t(count) + 1);
    record->setMeasuredL(1.0f);
    record->setMeasuredA(0.0f);
    record->setMeasuredB(0.0f);
    reference->addImprovement(record);
}

// ---- Built-in reference sets -----------------------------------------------------------------

void qorMatchDocument::defaultMeasurements()
{
    DeltaColorList list;
    for (size_t i = 1; i < std::size(kGreyScale); ++i)
        list.push_back(DeltaColor::createWithString(kGreyScale[i]));
    // Replaces all current references. The list is passed by copy because the log line below still
    // needs it.
    setReferences(list);
    Logger::shared().log("loadReferences " + listDescription(list));
}

// Returns the first candidate that can be read. When none can, it still returns a path, the one in
// the first folder, so the caller finds out by failing to open it.
std::string qorMatchDocument::colorCheckerCalculatorPath()
{
    // The bundle's folder as the chart job finds it, else beside the program (build tree),
    // else the installation's share/qormatch.
    const std::string icon = ChartJob::iconPath();
    // Cutting just after the last slash keeps the slash, so file names can be appended directly.
    // Without any slash, npos + 1 wraps to 0 and the folder is empty, meaning the working
    // directory.
    std::vector<std::string> folders{icon.substr(0, icon.find_last_of('/') + 1)};
    char buffer[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length. On
    // failure that is -1 and the two folders relative to the program are left out.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) {
        const std::string program(buffer, size_t(length));
        const std::string folder = program.substr(0, program.find_last_of('/') + 1);
        folders.push_back(folder + "resources/");
        folders.push_back(folder + "../share/qormatch/");
    }
    for (const std::string& folder : folders)
        if (access((folder + "ColorCheckerCalculator.csv").c_str(), R_OK) == 0)
            return folder + "ColorCheckerCalculator.csv";
    return folders.front() + "ColorCheckerCalculator.csv";
}

// Loads the bundled chart as the new references. If the file can't be opened, the list stays empty
// and the references are still replaced by it.
void qorMatchDocument::colorCheckerCalculatorMeasurements()
{
    DeltaColorList list;
    std::ifstream in(colorCheckerCalculatorPath(), std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Lines are cut at carriage returns. In a file with CR LF endings, each later piece
        // therefore begins with a line feed, and the piece after the final ending is a lone "\n",
        // which the loop skips along with empty pieces. Index 0 is the heading.
        const std::vector<std::string> lines = split(text, "\r");
        for (size_t i = 1; i < lines.size(); ++i)
            if (!lines[i].empty() && lines[i] != "\n")
                list.push_back(DeltaColor::createWithString(lines[i]));
    }
    setReferences(list);
    Logger::shared().log("loadReferences " + listDescription(list));
}

// ---- Paste -----------------------------------------------------------------------------------

void qorMatchDocument::paste(const std::optional<std::string>& text)
{
    if (!text)
        return;
    Logger::shared().log("PASTED STRING " + *text);
    std::vector<std::string> parts = split(*text, std::string("\x02\t"));
    // Only a text with exactly two separators, hence three components, is accepted; anything else
    // leaves the document unchanged.
    if (parts.size() != 3)
        return;
    // Drops the last two characters of the third component, so "-3.5xy" becomes "-3.5". The
    // minimum keeps the position from underflowing when the component is shorter than two
    // characters.
    parts[2].erase(parts[2].size() - std::min<size_t>(2, parts[2].size()));
    Logger::shared().log("PASTED components (" + parts[0] + ", " + parts[1] + ", " + parts[2] +
                         ")");
    const float values[3] = {leadingFloat(parts[0]), leadingFloat(parts[1]),
                             leadingFloat(parts[2])};
    // The list is a copy but its entries are shared handles: an appended record reaches the
    // document only by the assignment at the end, while edits to an existing entry act on it at
    // once.
    DeltaColorList list = mMeasurements.value_or(DeltaColorList());
    const std::optional<size_t> row = mViews->selectedMeasurementRow();
    if (!row || *row == 0) {
        Logger::shared().log("Insert & Paste Reference");
        const DeltaColorRef record = DeltaColor::create();
        record->setOrder(double(list.size()));
        record->setRefL(values[0]);
        record->setRefA(values[1]);
        record->setRefB(values[2]);
        record->setMeasuredL(0.0f);
        record->setMeasuredA(0.0f);
        record->setMeasuredB(0.0f);
        list.push_back(record);
    } else {
        if (*row >= list.size())
            return;
        const DeltaColorRef entry = list[*row];
        // Decides which half of the entry is filled. Equal L and a with b zero or absent counts as
        // a reference not yet set, so 0, 0, 0 receives the pasted reference, while 50, 0, 0 keeps
        // its reference and receives the measured values.
        if (entry->refL() == entry->refA() && entry->refB().value_or(0.0f) == 0.0f) {
            entry->setRefL(values[0]);
            entry->setRefA(values[1]);
            entry->setRefB(values[2]);
        } else {
            entry->setMeasuredL(values[0]);
            entry->setMeasuredA(values[1]);
            entry->setMeasuredB(values[2]);
        }
    }
    mMeasurements = std::move(list);
    // Announced after the list is stored, so that observers reading measurements() see the pasted
    // values.
    announce("measurements");
}

// ---- Modes -----------------------------------------------------------------------------------

qorMatchDocument::OverwriteTitle qorMatchDocument::overwriteTitle() const
{
    return mOverwriteReferences ? OverwriteTitle{"Overwrite", true}
                                : OverwriteTitle{"Insert", false};
}

// Returns the new state, not the former one, so the caller can update the toolbar item from the
// result.
bool qorMatchDocument::togleImportOnlyTheBest()
{
    setImportOnlyTheBest(!mImportOnlyTheBest);
    return mImportOnlyTheBest;
}

std::string qorMatchDocument::importMode() const
{
    return mImportOnlyTheBest ? "Improve Mode" : "Ovewrite Mode";
}

void qorMatchDocument::selectColorLibrary(int tag)
{
    // The tag is passed as decimal text, so tag 3 asks for library "3".
    CommonFunctions::sharedManager().importColorsFromLibrary(std::to_string(tag));
}

// ---- Drops -----------------------------------------------------------------------------------

bool qorMatchDocument::prepareForDragOperation(const std::vector<std::string>& paths)
{
    std::string names = "(";
    for (size_t i = 0; i < paths.size(); ++i)
        names += (i ? ", " : "") + paths[i];
    Logger::shared().log("dropped is " + names + ")");
    for (const std::string& path : paths) {
        Logger::shared().log("Path is " + path);
        ColorFileImport::importMeasurementsWithURL(*this, path, false);
    }
    // The result doesn't depend on the imports: it is true for an empty list of paths too.
    return true;
}
