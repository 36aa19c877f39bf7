// CLayout.cpp (qorOlderLayer)

#include "CLayout.h"

#include "CLayoutBody.h"
#include "CLayoutHeader.h"
#include "CLayoutRepeat.h"
#include "CLayoutRules.h"
#include "CScopeSearch.h"
#include "ULayoutFile.h"
#include "UWordSearch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

// Holds a sheet as three owned containers, header, rules and body, and passes copying, resetting,
// scaling, drawing, filtering and measuring on to them. InitLayout creates them and has to run
// before the other methods use them. LoadFromStream cuts text into tags, and _loadTag sends each
// one to the title or to a container. GetBoundsPt works out the geometry in points, and
// GetBoundsPix converts its results to pixels.
CLayout::CLayout(CMemoryController* controller, CLayoutElement* super)
    : CLayoutElement(controller, super)
{
    InitLayout();
}

CLayout::CLayout(CLayout& other, CLayoutElement* super)
    : CLayoutElement(other.GetMemoryController(), super)
{
    InitLayout();
    CopyLayout(other, 1);
}

CLayout::~CLayout()
{
    DisposeLayout();
}

void CLayout::InitLayout()
{
    mTitle[0] = 0;
    mPath = NPath();
    mHeader = new CLayoutHeader(mController, this);
    mBody = new CLayoutBody(mController, this);
    mRules = new CLayoutRules(mController, this);
    _registerOption("PATH=");
}

void CLayout::DisposeLayout()
{
    delete mHeader;
    mHeader = nullptr;
    delete mBody;
    mBody = nullptr;
    delete mRules;
    mRules = nullptr;
}

CLayoutElement* CLayout::Clone(CLayoutElement* super)
{
    auto* copy = new CLayout(mController, super);
    *copy = *this;
    return copy;
}

CLayout& CLayout::operator=(CLayout& other)
{
    if (&other != this)
        CopyLayout(other, 1);
    return *this;
}

void CLayout::CopyLayout(CLayout& other, unsigned char withData)
{
    // Contents are assigned into the containers this layout already has, so each layout keeps its
    // own and deletes only those. withData reaches just the element part; the containers are
    // copied whatever its value.
    CopyLayoutElement(other, withData);
    std::memcpy(mTitle, other.mTitle, sizeof(mTitle));
    *mHeader = *other.mHeader;
    *mBody = *other.mBody;
    *mRules = *other.mRules;
    mPath = other.mPath;
}

void CLayout::Reset()
{
    CLayoutElement::Reset();
    mPath = NPath();
    // One test covers all three, since InitLayout creates and DisposeLayout deletes them together.
    if (mHeader) {
        mHeader->Reset();
        mBody->Reset();
        mRules->Reset();
    }
}

void CLayout::Empty()
{
    mHeader->Empty();
    mBody->Empty();
    mRules->Empty();
}

void CLayout::ResetForLoad()
{
    // Unlike Reset, this leaves the path and the layout's own element values alone. LoadFromStream
    // does not call it itself.
    Empty();
    mHeader->Reset();
    mBody->Reset();
    mRules->Reset();
}

void CLayout::GetTitle(unsigned char* buffer)
{
    // The title is a Pascal string, so the length byte is copied too: a title of 3 characters
    // takes 4 bytes. The buffer may need the full 256.
    std::memcpy(buffer, mTitle, static_cast<size_t>(mTitle[0]) + 1);
}

void CLayout::SetTitle(unsigned char* text)
{
    // A length byte is at most 255, so text and length byte fit mTitle exactly. memmove allows
    // text to point into mTitle.
    std::memmove(mTitle, text, static_cast<size_t>(text[0]) + 1);
}

CLayoutHeader* CLayout::GetHeader()
{
    return mHeader;
}

CLayoutBody* CLayout::GetBody()
{
    return mBody;
}

CLayoutRules* CLayout::GetRules()
{
    return mRules;
}

bool CLayout::HasHeader()
{
    return mHeader && mHeader->CountItems() > 0;
}

bool CLayout::HasBody()
{
    return mBody && mBody->CountItems() > 0;
}

bool CLayout::HasRules()
{
    return mRules && mRules->CountItems() > 0;
}

void CLayout::Scale(double x)
{
    mHeader->Scale(x);
    mBody->Scale(x);
    mRules->Scale(x);
    CLayoutElement::Scale(x);
}

void CLayout::DrawSelf(void* drawer, double s)
{
    if (!IsVisible())
        return;
    if (HasHeader())
        mHeader->DrawSelf(drawer, s);
    if (HasRules())
        mRules->DrawSelf(drawer, s);
    if (HasBody())
        mBody->DrawSelf(drawer, s);
}

short CLayout::FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format,
                          int code, double s, char* profile, unsigned char sameSpace,
                          int intent, char blackPoint)
{
    if (!IsVisible())
        return 0;
    short result = 0;
    // The containers run in the same order as in DrawSelf, and the first nonzero code keeps the
    // later ones from running.
    for (CLayoutContainer* container :
         {static_cast<CLayoutContainer*>(mHeader), static_cast<CLayoutContainer*>(mRules),
          static_cast<CLayoutContainer*>(mBody)}) {
        if (result == 0 && container->CountItems() > 0)
            result = container->FilterSelf(region, band, format, code, s, profile, sameSpace,
                                           intent, blackPoint);
    }
    return result;
}

short CLayout::LoadFromStream(char* text, unsigned int length, std::string* folder)
{
    if (!text || length == 0)
        return 0;
    // The copies all repeats of this text make share one bound; past it nothing is kept.
    std::optional<CLayoutRepeat::ReadBudget> ownBudget;
    // Only the outermost load creates a budget. One that starts while another is running finds
    // that budget active and counts against it.
    if (!CLayoutRepeat::ReadBudget::Active())
        ownBudget.emplace("Layout text");
    CLayoutRepeat::ReadBudget& budget = *CLayoutRepeat::ReadBudget::Active();
    // The searches take int lengths, so a larger unsigned length is cut to the int maximum.
    const int n = static_cast<int>(std::min<unsigned int>(length, 0x7FFFFFFF));
    // Too deep a text is refused before anything is read.
    const int deepest = CLayoutContainer::kMaxTagNesting;
    if (CLayoutContainer::TagNesting(text, n, deepest) > deepest) {
        budget.Refuse("its tags nest more than " + std::to_string(deepest) + " deep");
        return -108;
    }
    // Tags change this layout as they are read, so the state to go back to has to be copied before
    // the first one. The copy has no parent and stands apart from the tree.
    CLayout before(*this, nullptr);
    CScopeSearch tags;
    tags.SetBuffer(text, n);
    tags.SetScopeChars('<', '>');
    tags.SetMarker(0);
    int first = 0;
    int last = 0;
    short result = 0;
    // first and last are the positions of the brackets, and the content lies between them. For
    // "<BODY X>" they are 0 and 7, so _loadTag gets 6 characters from position 1.
    while (result == 0 && tags.SearchFromMarker(&first, &last))
        result = _loadTag(text + first + 1, last - first - 1, folder);
    // Tested apart from result, because the budget decides on its own whether the old state
    // returns. Other failing codes leave the tags read so far in place.
    if (budget.Exceeded()) {
        CopyLayout(before, 1);
        return -108;
    }
    return result;
}

short CLayout::_loadTag(char* content, int length, std::string* folder)
{
    int at = 0;
    // TITLE is tested before the container words, so a tag in which it is found never reaches a
    // container. Without STRING= or a quoted value the old title stays, and loading goes on.
    if (UWordSearch::SearchWord(const_cast<char*>("TITLE"), content, length, &at)) {
        int option = 0;
        if (!UWordSearch::SearchWord(const_cast<char*>("STRING="), content + at, length - at,
                                     &option))
            return 0;
        CScopeSearch quotes;
        quotes.SetBuffer(content, length);
        quotes.SetScopeChars('"', '"');
        // option counts from content + at, while the quote search counts from content, so the two
        // are added. Quotes in front of STRING= are thereby passed over.
        quotes.SetMarker(at + option);
        int first = 0;
        int last = 0;
        if (quotes.SearchFromMarker(&first, &last)) {
            unsigned char title[256];
            LayoutValueToPascal(content + first + 1, last - first - 1, title);
            SetTitle(title);
        }
        return 0;
    }
    CLayoutContainer* target = nullptr;
    if (UWordSearch::SearchWord(const_cast<char*>("HEADER"), content, length, &at))
        target = mHeader;
    else if (UWordSearch::SearchWord(const_cast<char*>("BODY"), content, length, &at))
        target = mBody;
    else if (UWordSearch::SearchWord(const_cast<char*>("RULES"), content, length, &at))
        target = mRules;
    // A tag that matches none of the words gives 0, so the loop in LoadFromStream skips it and
    // continues.
    return target ? target->LoadOptionsFromStream(content, length, folder) : 0;
}

qorTypes::DRect CLayout::GetBoundsPt(bool withHeader, int rows, int columns, double s,
                                     qorTypes::DRect* headerBounds,
                                     qorTypes::DRect* rulesBounds, qorTypes::DRect* bodyBounds)
{
    // These stay 0 when the header is left out or empty, which moves an automatic body up to the
    // top.
    double hw = 0.0;
    double hh = 0.0;
    if (withHeader && HasHeader()) {
        hw = mHeader->GetWidthPt(s);
        hh = mHeader->GetHeightPt(s);
    }
    const double rh = HasRules() ? mRules->GetHeightPt(s) : 0.0;
    double bl = 0.0;
    double bt = hh;
    double bw = 0.0;
    double bh = 0.0;
    if (HasBody()) {
        // Automatic positions are worked out here instead of by the body's own GetTopPt, which
        // would count the header even without withHeader and would already include the rules
        // height added below.
        bl = mBody->IsAutoLeft() ? 0.0 : mBody->GetLeftPt(s);
        bt = mBody->IsAutoTop() ? hh : mBody->GetTopPt(s);
        bw = mBody->GetWidthPt(s);
        bh = mBody->GetHeightPt(s);
    }
    const double x = bl + columns * bw;
    // The rules sit above the body and share its left and right edges. With a header height of 50,
    // rules of 10, an automatic body of 30 by 20, 3 rows and 4 columns, the rules span 50 to 60,
    // the body 60 to 120, and x is 120.
    const qorTypes::DRect rules{bt, bl, bt + rh, x};
    const qorTypes::DRect body{bt + rh, bl, bt + rh + rows * bh, x};
    const qorTypes::DRect header{0.0, 0.0, hh, hw};
    // The union starts at the origin and only grows, so a body placed at left 20 still gives
    // bounds from 0.
    qorTypes::DRect result{0.0, 0.0, 0.0, 0.0};
    auto include = [&result](const qorTypes::DRect& r) {
        result.top = std::min(result.top, r.top);
        result.left = std::min(result.left, r.left);
        result.bottom = std::max(result.bottom, r.bottom);
        result.right = std::max(result.right, r.right);
    };
    // Parts without area do not widen the result, yet their rectangles are still handed out below.
    if (hw > 0.0 && hh > 0.0)
        include(header);
    if (bl < x && rules.top < rules.bottom)
        include(rules);
    if (bl < x && body.top < body.bottom)
        include(body);
    if (headerBounds)
        *headerBounds = header;
    if (rulesBounds)
        *rulesBounds = rules;
    if (bodyBounds)
        *bodyBounds = body;
    return result;
}

qorTypes::VRect CLayout::GetBoundsPix(bool withHeader, int rows, int columns, double r,
                                      double s, qorTypes::VRect* headerBounds,
                                      qorTypes::VRect* rulesBounds,
                                      qorTypes::VRect* bodyBounds)
{
    qorTypes::DRect header{};
    qorTypes::DRect rules{};
    qorTypes::DRect body{};
    const qorTypes::DRect result = GetBoundsPt(withHeader, rows, columns, s, &header, &rules,
                                               &body);
    // Edges are converted, not widths and heights, so the edge that rules and body share in points
    // lands on the same pixel for both.
    auto toPixels = [r](const qorTypes::DRect& d) {
        return qorTypes::VRect{PointsToPixels(d.top, r), PointsToPixels(d.left, r),
                               PointsToPixels(d.bottom, r), PointsToPixels(d.right, r)};
    };
    if (headerBounds)
        *headerBounds = toPixels(header);
    if (rulesBounds)
        *rulesBounds = toPixels(rules);
    if (bodyBounds)
        *bodyBounds = toPixels(body);
    return toPixels(result);
}

short CLayout::GetPath(std::string* out)
{
    *out = mPath.DataBOM();
    return 0;
}

short CLayout::SetPath(std::string path, unsigned char load)
{
    if (load) {
        // The path is replaced only after a successful read; without load it is stored with no
        // file access.
        const short code = ULayoutFile::ReadFile(mController, this, path);
        if (code != 0)
            return code;
    }
    mPath = NPath(path);
    return 0;
}
