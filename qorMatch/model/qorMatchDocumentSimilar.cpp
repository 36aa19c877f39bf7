// qorMatchDocumentSimilar.cpp (qormatch_model)
// The search of qorMatchDocument for the colour measured in the other open documents that
// comes closest to one of its references.

#include "qorMatchDocument.h"

#include "AlertPresenter.h"
#include "ColorMath.h"
#include "Logger.h"
#include "TextFormat.h"

namespace {

// Start value of both minimum searches. Their comparisons are strict, so a candidate at 9999 or
// more is not taken.
constexpr double kNoDistance = 9999;

double distance(const DeltaColor& target, double L, double a, double b)
{
    return ColorMath::deltaE_Cie2000(target.refLAsFloat(), target.refAAsFloat(),
                                     target.refBAsFloat(), L, a, b);
}

// "<the target's name before the first '>'>" + ">" + the found colour's name.
std::string joinedName(const DeltaColor& target, const DeltaColor& found)
{
    // Without a '>' find returns npos, and substr keeps the whole name. Target "Red>Blue" with
    // found "Green" gives "Red>Green", so a repeated search replaces the last find and the name
    // does not grow. A '>' in the found name is kept.
    const std::string own = target.name().value_or("(null)");
    return own.substr(0, own.find('>')) + ">" + found.name().value_or("(null)");
}

std::string printedText(const DeltaColor& record)
{
    // An absent printed value counts as a stored 0, which shows as L 0 but as -128 for a or b.
    const float L = record.printedL().value_or(0.0f);
    const float a = record.printedA().value_or(0.0f);
    const float b = record.printedB().value_or(0.0f);
    // Stored L is a fraction of 100, while a and b are stored as (value + 128) / 255: a stored 0.5
    // shows as L 50 but as a -0.5.
    return TextFormat::fixed(double(L) * 100, 6) + " " + TextFormat::fixed(double(a) * 255 - 128, 6)
           + " " + TextFormat::fixed(double(b) * 255 - 128, 6);
}

} // namespace

// Finds the nearest candidate within each document first, then keeps the nearest of those. Returns
// null if no document offers one, which both callers check. The result is a new record that the
// caller can attach to its own reference.
DeltaColorRef qorMatchDocument::searchSimilarDeltaColor(
    const DeltaColor& target, const std::vector<qorMatchDocument*>& openDocuments)
{
    DeltaColorRef best;
    double bestDistance = kNoDistance;
    for (qorMatchDocument* document : openDocuments) {
        if (!document || document == this)
            continue;
        DeltaColorRef documentBest;
        double documentDistance = kNoDistance;
        const auto consider = [&](const DeltaColorRef& candidate, double d) {
            // Strict, so the first of several equal candidates stays. A NaN distance compares
            // false and is passed over.
            if (d < documentDistance) {
                documentDistance = d;
                documentBest = candidate;
            }
        };
        for (const DeltaColorRef& record :
             document->mViews->arrangedReferences(document->mReferences)) {
            const std::optional<DeltaColorList>& improvements = record->improvements();
            // A record with improvements competes through their measured values and not through
            // itself; one without takes part with its own reference values.
            if (improvements && !improvements->empty()) {
                for (const DeltaColorRef& m : *improvements)
                    consider(m, distance(target, m->measuredLAsFloat(), m->measuredAAsFloat(),
                                         m->measuredBAsFloat()));
            } else {
                consider(record, distance(target, record->refLAsFloat(), record->refAAsFloat(),
                                          record->refBAsFloat()));
            }
        }
        if (documentBest && bestDistance > documentDistance) {
            best = documentBest;
            bestDistance = documentDistance;
        }
    }
    if (!best)
        return nullptr;
    Logger::shared().log(target.name().value_or("(null)") + " best color is "
                         + best->name().value_or("(null)") + " : " + printedText(*best)
                         + " with deltaE " + TextFormat::fixed(bestDistance, 6));
    // A copy: the other document's record stays as it is.
    DeltaColorRef found = best->copy();
    // The copy takes over the target's reference, so its measured values are held against the
    // colour searched for and not against the reference they had in the other document.
    found->setRefL(target.refL());
    found->setRefA(target.refA());
    found->setRefB(target.refB());
    return found;
}

void qorMatchDocument::searchSimilarColor(const std::vector<qorMatchDocument*>& openDocuments)
{
    const DeltaColorList arranged = mViews->arrangedReferences(mReferences);
    const std::vector<size_t> selected = mViews->selectedReferenceRows();
    DeltaColorRef target;
    // The first selected row decides. Its number is checked against the arranged list, so a row
    // past the end falls through to the last record. An empty list leaves the target null.
    if (!selected.empty() && selected.front() < arranged.size())
        target = arranged[selected.front()];
    else if (!arranged.empty())
        target = arranged.back();
    if (!target)
        return;
    const int answer = runAlert(AlertStyle::Informational, "Search Best Measurements",
                                "Do you want to search for the most similar color of '"
                                    + target->name().value_or("(null)")
                                    + "' measured in all open documents?",
                                {"No", "Search"});
    if (answer != 1)
        return;
    const DeltaColorRef found = searchSimilarDeltaColor(*target, openDocuments);
    if (!found)
        return;
    target->addImprovement(found);
    target->fixPrinted();
    target->setName(joinedName(*target, *found));
}

void qorMatchDocument::searchAllSimilarColor(const std::vector<qorMatchDocument*>& openDocuments)
{
    const int answer = runAlert(AlertStyle::Informational, "Search All Measurements",
                                "Do you want to search for the most similar color measured in "
                                "all open documents?",
                                {"No", "Search All"});
    if (answer != 1)
        return;
    // The references lists keep no filter here: every record of the others takes part.
    for (const DeltaColorRef& reference : mViews->arrangedReferences(mReferences)) {
        const DeltaColorRef found = searchSimilarDeltaColor(*reference, openDocuments);
        if (!found)
            continue;
        // This document is skipped as a source, so an improvement added here is no candidate for
        // the references that follow.
        reference->addImprovement(found);
        reference->setName(joinedName(*reference, *found));
    }
}
