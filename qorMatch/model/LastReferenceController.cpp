// LastReferenceController.cpp (qormatch_model)

#include "LastReferenceController.h"

#include "ColorMath.h"
#include "Logger.h"
#include "ReferencesController.h"
#include "StringWithFormat.h"
#include "TextFormat.h"

#include <pugixml.hpp>

#include <fstream>
#include <iterator>

// Steps through the patches of a chart described in an XML file, keeping the window's tiles and
// the document's selected row in line with the current patch. Starting a reading parses the file,
// sets page 1 and index 0, fills the tiles and takes the first step. The look-ups build XPath
// queries from a page and an index, both counted from 1, so mPage and mIndex must be set before
// tiles or counts are asked for. Index 0 stands for the state before the first patch. Without a
// parsed document the counts are 0, which also blocks stepping.
struct LastReferenceController::Xml
{
    pugi::xml_document document;
};

namespace
{
// Stands in for a patch whose colour can't be read from the document.
Color red() { return Color(Color::Space::sRGB, 1, 0, 0, 1); }
Color black() { return Color(Color::Space::sRGB, 0, 0, 0, 1); }

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The arguments come index first, but the path needs the page first: index 5 on page 2 gives
// "//References/Page[2]/Reference[5]". XPath positions start at 1.
std::string referencePath(long index, long page)
{
    return stringWithFormat("//References/Page[%li]/Reference[%li]", page, index);
}
} // namespace

LastReferenceController::LastReferenceController() : mWindow(&mNoWindow) {}
// Defined here because destroying the unique_ptr needs the complete Xml type, which the header
// only declares.
LastReferenceController::~LastReferenceController() = default;

void LastReferenceController::setWindow(LastReferenceWindow* window)
{
    // Null falls back to the do-nothing window, so mWindow can be called without a check. The
    // window is not owned.
    mWindow = window ? window : &mNoWindow;
}

void LastReferenceController::startReadingLastReference(ReferencesController& references)
{
    if (mMeasuring) {
        stopReadingLastReference();
        return;
    }
    // Kept as a plain pointer and not cleared on stopping, so the controller must outlive later
    // steps.
    mReferences = &references;
    mLastReference = references.document().lastReference();
    if (!mLastReference)
        return;
    mWindow->setTitle(lastComponent(*mLastReference));

    std::ifstream in(*mLastReference, std::ios::binary);
    if (!in)
        return;
    // load_buffer works on its own copy, so this string may go away when the function ends.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Only the predefined entities and character references are decoded: no DTD is read.
    auto xml = std::make_unique<Xml>();
    if (!xml->document.load_buffer(text.data(), text.size(),
                                   pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
        return;
    // Replaced only after a successful parse. The early returns above leave mMeasuring false. The
    // row and column queries below already need it.
    mXml = std::move(xml);

    Logger::shared().log("Showing Window");
    mWindow->showWithGrid(int(lastReferenceNumberOfRows()), int(lastReferenceNumberOfColumns()));

    mMeasuring = true;
    mPage = 1;
    // Index 0 lets nextReference make the first step like any other: it moves to patch 1 and
    // selects tile 0. The previous name recorded on that step is "None" and the colour black.
    mIndex = 0;
    Logger::shared().log(stringWithFormat("Count %ld", lastReferenceCount()));
    Logger::shared().log("Filling array");
    fillLastReferenceAsArray();
    Logger::shared().log("Done");
    nextReference();
    announce("lastReferenceCount");
    announce("currentReferenceName");
    announce("lastReferencePages");
    Logger::shared().log("Finish " + *mLastReference + " Reference");
}

void LastReferenceController::stopReadingLastReference()
{
    mWindow->orderOut();
    mMeasuring = false;
    mIndex = 1;
    mLastReference.reset();
    // Dropping the document makes the page and patch counts 0, so neither stepping forward nor
    // turning to a next page is possible until the next start.
    mXml.reset();
}

// ---- Look-ups -----------------------------------------------------------------------------

long LastReferenceController::_integer(const std::string& query)
{
    if (!mXml)
        return 0;
    const pugi::xpath_node node = mXml->document.select_node(query.c_str());
    if (!node)
        return 0;
    // The query may match an attribute or an element; an element gives its text. No match gives 0,
    // the same as no document.
    return TextFormat::leadingInteger(node.attribute() ? node.attribute().value()
                                                       : node.node().child_value());
}

long LastReferenceController::lastReferencePages() { return _integer("//References/@pages"); }
long LastReferenceController::lastReferenceNumberOfRows()
{
    return _integer("//References/@numberOfRows");
}
long LastReferenceController::lastReferenceNumberOfColumns()
{
    return _integer("//References/@numberOfColumns");
}

long LastReferenceController::_countOnPage(long page)
{
    const long count = _integer(stringWithFormat("//References/Page[%li]/@count", page));
    if (!mXml || count <= 0)
        return 0;
    const auto elements =
        mXml->document.select_nodes(stringWithFormat("//References/Page[%li]/Reference", page).c_str());
    // The declared count is capped by the elements present: a count of 30 with 24 Reference
    // elements gives 24, so stepping never runs past the last element.
    return std::min(count, long(elements.size()));
}

long LastReferenceController::lastReferenceCount() { return _countOnPage(mPage); }

std::string LastReferenceController::referenceNameForIndex(long index, long page)
{
    if (index < 1)
        return "None";
    if (!mXml)
        return "Unknown";
    const pugi::xpath_node node =
        mXml->document.select_node((referencePath(index, page) + "/@name").c_str());
    return node ? node.attribute().value() : "Unknown";
}

long LastReferenceController::referenceOrderForIndex(long index, long page)
{
    // -1 means no row. nextReference relies on it when it asks for the patch before the first one.
    if (index < 1 || !mXml)
        return -1;
    const pugi::xpath_node node =
        mXml->document.select_node((referencePath(index, page) + "/@order").c_str());
    return node ? TextFormat::leadingInteger(node.attribute().value()) : -1;
}

Color LastReferenceController::referenceColorForIndex(long index, long page)
{
    if (!mXml)
        return red();
    const pugi::xpath_node_set nodes = mXml->document.select_nodes(referencePath(index, page).c_str());
    // The path can match nothing, or more than one node if several References elements exist.
    // Either way there is no single patch to read, so red is returned.
    if (nodes.size() != 1)
        return red();
    const pugi::xml_node element = nodes.first().node();
    const pugi::xml_attribute L = element.attribute("L"), a = element.attribute("a"),
                              b = element.attribute("b");
    if (!L || !a || !b)
        return red();
    return ColorMath::RGBColorWithL(TextFormat::leadingNumber(L.value()),
                                    TextFormat::leadingNumber(a.value()),
                                    TextFormat::leadingNumber(b.value()));
}

std::string LastReferenceController::currentReferenceName()
{
    return referenceNameForIndex(mIndex, mPage);
}

Color LastReferenceController::currentReferenceColor()
{
    return mIndex < 1 ? black() : referenceColorForIndex(mIndex, mPage);
}

// Reads the same attributes as referenceColorForIndex, but gives nullopt where that gives red, so
// a caller can tell a missing value from a real colour.
std::optional<std::array<float, 3>> LastReferenceController::currentReferenceLab()
{
    if (!mXml || mIndex < 1)
        return std::nullopt;
    const pugi::xpath_node_set nodes =
        mXml->document.select_nodes(referencePath(mIndex, mPage).c_str());
    if (nodes.size() != 1)
        return std::nullopt;
    const pugi::xml_node element = nodes.first().node();
    const pugi::xml_attribute L = element.attribute("L"), a = element.attribute("a"),
                              b = element.attribute("b");
    if (!L || !a || !b)
        return std::nullopt;
    return std::array<float, 3>{float(TextFormat::leadingNumber(L.value())),
                                float(TextFormat::leadingNumber(a.value())),
                                float(TextFormat::leadingNumber(b.value()))};
}

void LastReferenceController::fillLastReferenceAsArray()
{
    std::vector<ReferenceTile> tiles;
    const long count = lastReferenceCount();
    // Patch i lands in tile i - 1, which is why selectTile is given mIndex - 1.
    for (long i = 1; i <= count; ++i)
        tiles.push_back({referenceNameForIndex(i, mPage), referenceColorForIndex(i, mPage)});
    mTiles = std::move(tiles);
    mWindow->reloadTiles();
}

// ---- Stepping -----------------------------------------------------------------------------

bool LastReferenceController::canSelectNextReference() { return mIndex < lastReferenceCount(); }
bool LastReferenceController::canSelectNextPage() { return mPage < lastReferencePages(); }
bool LastReferenceController::canSelectPreviousPage() { return mPage > 1; }

bool LastReferenceController::_advance()
{
    if (canSelectNextReference()) {
        // Taken before the increment, so these hold the patch being left while mIndex moves to the
        // next one.
        mLastReferenceName = currentReferenceName();
        mLastReferenceColor = currentReferenceColor();
        ++mIndex;
    } else if (canSelectNextPage()) {
        // Past the last patch of a page the step goes to patch 1 of the next page. On the last
        // page nothing moves and the same tile is selected again.
        nextPage();
    }
    mWindow->selectTile(mIndex - 1);
    return true;
}

void LastReferenceController::nextReference()
{
    _advance();
    // The step has already been made, so mIndex - 1 is the patch just left, and its row gets
    // selected. Going from patch 3 to 4 selects the row of patch 3. After a page turn the index is
    // 0 and the selection stays.
    const long order = referenceOrderForIndex(mIndex - 1, mPage);
    // An order outside the arranged list names no row of this document.
    if (order >= 0 && mReferences &&
        size_t(order) < mReferences->document().views().arrangedReferences(
                            mReferences->document().references()).size()) {
        mReferences->setSelectionIndex(size_t(order));
        mReferences->scrollRowToVisible(size_t(order));
    }
    announce("currentReferenceName");
    announce("currentReferenceColor");
}

void LastReferenceController::nextReferenceWithoutUpdatingGUI() { _advance(); }

void LastReferenceController::previousReference()
{
    // At the first patch this goes to the end of the previous page; on page 1 it stays put.
    if (mIndex > 1)
        --mIndex;
    else if (canSelectPreviousPage())
        previousPage();
    mWindow->selectTile(mIndex - 1);
    if (mReferences) {
        qorMatchDocument& document = mReferences->document();
        // Unlike nextReference, this looks up the current patch by name and selects its own row,
        // found by searching the arranged list. A name missing from the document leaves the
        // selection alone.
        if (const DeltaColorRef found = document.referenceWithName(currentReferenceName())) {
            setCurrentReferenceColor(found->refColorAsRGB());
            const DeltaColorList arranged = document.views().arrangedReferences(document.references());
            for (size_t row = 0; row < arranged.size(); ++row)
                if (arranged[row] == found) {
                    mReferences->setSelectionIndex(row);
                    mReferences->scrollRowToVisible(row);
                    break;
                }
        }
    }
    announce("currentReferenceName");
    announce("currentReferenceColor");
}

void LastReferenceController::nextPage()
{
    if (!canSelectNextPage())
        return;
    // The page must change before the tiles are filled, since the fill reads mPage.
    ++mPage;
    mIndex = 1;
    mTiles.clear();
    fillLastReferenceAsArray();
    announce("lastReferenceCount");
}

void LastReferenceController::previousPage()
{
    if (!canSelectPreviousPage())
        return;
    --mPage;
    // Counted after the page changes, so it is the last patch of the page being entered: going
    // back to a page of 24 gives index 24.
    mIndex = lastReferenceCount();
    mTiles.clear();
    fillLastReferenceAsArray();
    announce("lastReferenceCount");
}
