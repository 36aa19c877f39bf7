// CLayoutContainer.cpp (qorOlderLayer)

#include "CLayoutContainer.h"

#include "CLayoutFieldItem.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CLayoutImageItem.h"
#include "CLayoutItem.h"
#include "CLayoutRepeat.h"
#include "CLayoutTextItem.h"
#include "CList.h"
#include "CScopeSearch.h"
#include "UWordSearch.h"

#include "NDrawer.h"
#include "NErrorHandler.h"
#include "NException.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using ElementFactory = CLayoutElement* (*)(CMemoryController*, CLayoutContainer*, std::string*);

// Ties a tag keyword to the function that builds its element. The lambdas in the table capture
// nothing, so they fit a plain function pointer, and each receives the folder even where its
// element has no use for it.
struct TagKind
{
    // Matched byte for byte, in upper case, and also inside a longer word or a value. A REPEAT tag
    // whose content includes an ITEM tag is still a repeat, because REPEAT is tested first; moving
    // an entry can change what existing layouts load as.
    const char* keyword;
    ElementFactory make;        // null: the tag is recognised and skipped
};

// Kinds of the tags nested in a container, tested in this order; the first keyword found
// anywhere in a tag's content decides.
const TagKind kNestedKinds_g[] = {
    {"REPEAT", [](CMemoryController* mc, CLayoutContainer* super, std::string*)
                   -> CLayoutElement* { return new CLayoutRepeat(mc, super); }},
    {"ITEM", [](CMemoryController* mc, CLayoutContainer* super, std::string*)
                 -> CLayoutElement* { return new CLayoutItem(mc, super); }},
    {"TEXT", [](CMemoryController* mc, CLayoutContainer* super, std::string*)
                 -> CLayoutElement* { return new CLayoutTextItem(mc, super); }},
    {"FIELD", [](CMemoryController* mc, CLayoutContainer* super, std::string*)
                  -> CLayoutElement* { return new CLayoutFieldItem(mc, super); }},
    {"FILTERCOLOR",
     [](CMemoryController* mc, CLayoutContainer* super, std::string* folder) -> CLayoutElement* {
         // This kind takes the folder in its constructor, as IMAGE does; the other kinds first
         // meet it when their options are loaded.
         return new CLayoutFilterColorItem(mc, super, folder);
     }},
    {"GRADIENT", [](CMemoryController* mc, CLayoutContainer* super, std::string*)
                     -> CLayoutElement* { return new CLayoutGradientItem(mc, super); }},
    {"IMAGE", [](CMemoryController* mc, CLayoutContainer* super, std::string* folder)
                  -> CLayoutElement* { return new CLayoutImageItem(mc, super, folder); }},
};

// Containers whose nested tags are being read on this thread.
thread_local int tNesting = 0;

// Declared ahead because the thread-local pointer needs the type, while the constructor and
// destructor of the struct need the pointer.
struct TagText;
// The text the outermost container on this thread is reading.
thread_local TagText* tTagText = nullptr;

// Layout text indexed once, so that each container reads only its own bytes: the ">" closing
// each "<", and where each keyword of the nested kinds occurs. Contents read are blanked when
// the outermost container is done, each byte once.
struct TagText
{
    static constexpr size_t kKinds = std::size(kNestedKinds_g);

    // Pairs the brackets with a stack in one pass, then lists the keyword positions. For "<a<b>>"
    // the ">" at 4 closes the "<" at 2 and the ">" at 5 closes the "<" at 0, so close[2] is 4 and
    // close[0] is 5. The text is not copied, so it has to outlive this object.
    TagText(char* text, int length) : base(text), size(length), close(length, -1), outer(tTagText)
    {
        std::vector<int> open;
        for (int i = 0; i < length; ++i) {
            if (text[i] == '<')
                open.push_back(i);
            else if (text[i] == '>' && !open.empty()) {
                // The most recent open "<" takes the ">". A ">" with nothing open leaves no trace
                // here; NextTag deals with it when it meets one.
                close[open.back()] = i;
                open.pop_back();
            }
        }
        for (size_t k = 0; k < kKinds; ++k) {
            const char* word = kNestedKinds_g[k].keyword;
            const size_t n = std::strlen(word);
            // Moving on by one byte after a match keeps the positions in ascending order, which
            // the binary search in Holds depends on. The pointer cannot pass the end of the text,
            // so the remaining size never wraps round.
            for (const char* at = text; (at = static_cast<const char*>(
                     memmem(at, static_cast<size_t>(text + length - at), word, n)));
                 ++at)
                found[k].push_back(static_cast<int>(at - text));
        }
        // Published last: if an allocation above throws, the thread still points to the previous
        // index.
        tTagText = this;
    }
    // Indexes form a stack on the thread. Leaving one brings back the one that was active before
    // it, or null for the outermost.
    ~TagText() { tTagText = outer; }
    TagText(const TagText&) = delete;
    TagText& operator=(const TagText&) = delete;

    bool Holds(const char* text, int length) const
    {
        // std::less gives an order even for pointers into different buffers. Checking length
        // against size first keeps the subtraction that follows from going negative.
        return !std::less<const char*>()(text, base) && length <= size
               && text - base <= size - length;
    }
    // Whether keyword k occurs whole inside [from, to).
    bool Holds(size_t k, int from, int to) const
    {
        const std::vector<int>& at = found[k];
        // The first occurrence at or after from is enough: any later one of the same keyword ends
        // later, so if this one runs past to, the others do too.
        auto it = std::lower_bound(at.begin(), at.end(), from);
        return it != at.end()
               && static_cast<size_t>(*it) + std::strlen(kNestedKinds_g[k].keyword)
                      <= static_cast<size_t>(to);
    }
    // The next tag of [from, to), as a scope search from `from` finds it: the first "<" and
    // the ">" that brings the count of ">" up to that of "<".
    bool NextTag(int from, int to, int* first, int* last) const
    {
        for (int i = from; i < to; ++i) {
            if (base[i] == '<') {
                // A "<" with no partner, or with one beyond the range, ends the search altogether.
                // The caller then treats the rest of the range as plain option text.
                if (close[i] < 0 || close[i] >= to)
                    return false;
                *first = i;
                *last = close[i];
                return true;
            }
            if (base[i] == '>') {
                // A ">" before any "<" shifts the count: searched as it is.
                CScopeSearch tags;
                // The buffer starts at base rather than at the range, so that the positions found
                // are offsets of the same kind as those in close.
                tags.SetBuffer(base, to);
                tags.SetScopeChars('<', '>');
                tags.SetMarker(i);
                return tags.SearchFromMarker(first, last);
            }
        }
        return false;
    }
    // Blanks the contents read; nested ones lie inside their container's.
    void Blank()
    {
        // Sorted by start, an outer range comes before those nested in it, and done marks how far
        // the text is already blank. With 5-20, 8-12 and 25-30, the first and last are written and
        // the middle one is skipped.
        std::sort(blanks.begin(), blanks.end());
        int done = 0;
        for (const auto& [from, to] : blanks) {
            const int start = std::max(from, done);
            if (start < to)
                std::memset(base + start, ' ', static_cast<size_t>(to - start));
            done = std::max(done, to);
        }
        blanks.clear();
    }

    // Not owned. Blank writes spaces into it, so the caller's buffer has to be writable.
    char* base;
    int size;
    // One entry per byte of text: the offset of the matching ">" at a "<" that has one, and -1
    // everywhere else.
    std::vector<int> close;
    // Offsets from base in ascending order, one list for each entry of kNestedKinds_g and under
    // the same index.
    std::vector<int> found[kKinds];
    // Half-open ranges, from just after a "<" up to its ">", so the brackets themselves survive
    // blanking. Nested containers add theirs to the same list.
    std::vector<std::pair<int, int>> blanks;
    TagText* outer;
};

bool isTextItem(uint32_t id)
{
    return id == kLayoutTextItemID || id == kLayoutFieldItemID;
}

// Position of word (a Pascal string) in data[0, n); an empty word is found at 0.
bool findChars(const unsigned char* word, char* data, long n, long* at)
{
    // Tested before the length, so that an empty begin or end string still matches when no bytes
    // are left.
    if (word[0] == 0) {
        *at = 0;
        return true;
    }
    int position = 0;
    if (n <= 0 || !UWordSearch::SearchWord(const_cast<unsigned char*>(word), data,
                                           static_cast<int>(n), &position))
        return false;
    *at = position;
    return true;
}

} // namespace

// Sorts field types by the kind of value they carry, which decides the setter or getter used for
// an item. Types outside the listed ones carry none, and _valueItem then returns null for them.
LayoutValueGroup LayoutValueGroupOf(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 12: case 13: case 16: case 17:
    case 19: case 125:
        return kLayoutValueText;
    case 130:
        return kLayoutValuePath;
    default:
        break;
    }
    // Both this range and the next span seven types. _setSwatchValue subtracts the lower bound,
    // 100 or 107, to get a kind from 0 to 6, so the bounds here and there have to change together.
    if (type >= 100 && type <= 106)
        return kLayoutValueColor;
    if (type >= 107 && type <= 113)
        return kLayoutValueGradient;
    return kLayoutValueNone;
}

CLayoutContainer::CLayoutContainer(CMemoryController* controller, CLayoutElement* super)
    : CLayoutElement(controller, super)
{
    InitLayoutContainer();
}

// The defaults are set up first because copying adds to mItems, which has to exist by then. The
// items are cloned, so the two containers share no elements.
CLayoutContainer::CLayoutContainer(CLayoutContainer& other, CLayoutElement* super)
    : CLayoutElement(other.GetMemoryController(), super)
{
    InitLayoutContainer();
    CopyLayoutContainer(other);
}

CLayoutContainer::~CLayoutContainer()
{
    DisposeLayoutContainer();
}

void CLayoutContainer::InitLayoutContainer()
{
    // The list stores bare pointers and knows nothing of what they point to; deleting the elements
    // is left to _deleteElements.
    mItems = new CList(mController, sizeof(CLayoutElement*));
    for (const char* name : {"BEGINCHAR=", "ENDCHAR=", "SEPARATORCHAR="})
        _registerOption(name);
    // Qualified, so that no override in a derived class runs: while the constructor is at work,
    // the derived members do not exist yet.
    CLayoutContainer::Reset();
}

// May be called twice, since the null pointer makes the second call do nothing. The elements go
// before the list, which holds the only pointers to them.
void CLayoutContainer::DisposeLayoutContainer()
{
    if (!mItems)
        return;
    Empty();
    delete mItems;
    mItems = nullptr;
}

void CLayoutContainer::Reset()
{
    CLayoutElement::Reset();
    Empty();
    // Until one of the stream strings is set here, those of a parent container of the same family
    // are used in place of the defaults below.
    mInheritChars = 1;
    // Pascal strings: a length byte, then the characters. With these defaults, two texts a and b
    // are written as "a", line feed, "b", line feed.
    const unsigned char quote[] = {1, '"'};
    const unsigned char lineFeed[] = {1, 10};
    _setChars(mBeginChars, quote);
    _setChars(mEndChars, quote);
    _setChars(mSeparatorChars, lineFeed);
    mCurrOffsetH = 0.0;
    mCurrOffsetV = 0.0;
}

CLayoutElement* CLayoutContainer::Clone(CLayoutElement* super)
{
    // The copy knows super as its parent but is not in its list yet. Whoever asked for the clone
    // has to add it or delete it, as CopyLayoutContainer does.
    auto* copy = new CLayoutContainer(mController, super);
    *copy = *this;
    return copy;
}

CLayoutElement& CLayoutContainer::operator=(CLayoutElement& other)
{
    // The class ID is checked before the cast, because only a container has items and stream
    // strings to copy. From any other element just the common part is taken, and the items here
    // stay.
    if (IsLayoutContainerID(other.GetClassID()))
        return operator=(static_cast<CLayoutContainer&>(other));
    return CLayoutElement::operator=(other);
}

CLayoutContainer& CLayoutContainer::operator=(CLayoutContainer& other)
{
    if (&other != this)
        CopyLayoutContainer(other);
    return *this;
}

void CLayoutContainer::CopyLayoutContainer(CLayoutContainer& other)
{
    // Without this test, copying a container onto itself would delete its items before they could
    // be cloned.
    if (&other == this)
        return;
    CopyLayoutElement(other, 1);
    mInheritChars = other.mInheritChars;
    std::memcpy(mBeginChars, other.mBeginChars, kStreamCharsSize);
    std::memcpy(mEndChars, other.mEndChars, kStreamCharsSize);
    std::memcpy(mSeparatorChars, other.mSeparatorChars, kStreamCharsSize);
    Empty();
    const int count = other.CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* item = other.GetItem(i);
        // Clone is virtual, so each item keeps its own class, and the copy gets this container as
        // its parent. Null entries are left out, which can make the copied list shorter than the
        // source.
        CLayoutElement* copy = item ? item->Clone(this) : nullptr;
        if (!copy)
            continue;
        // A list that cannot grow keeps nothing; the copy is not left behind.
        const int before = CountItems();
        // AddItem returns nothing, so comparing the counts is the way to learn whether the list
        // took the pointer.
        AddItem(copy);
        if (CountItems() == before)
            delete copy;
    }
}

void CLayoutContainer::_deleteElements(CList* list)
{
    const int count = list->CountItems();
    for (int i = 0; i < count; ++i) {
        // Starts null so that an entry the list fails to deliver is not deleted through a stray
        // pointer. Emptying the list afterwards removes the pointers that now dangle.
        CLayoutElement* element = nullptr;
        if (list->GetItem(i, reinterpret_cast<char*>(&element)))
            delete element;
    }
    list->Empty();
}

void CLayoutContainer::Empty()
{
    if (mItems)
        _deleteElements(mItems);
}

int CLayoutContainer::CountItems()
{
    return mItems ? mItems->CountItems() : 0;
}

// The element still belongs to the container, so the caller must not delete it. An index out of
// range gives null, as does an empty entry, which is why the loops here test what they get.
CLayoutElement* CLayoutContainer::GetItem(int index)
{
    CLayoutElement* element = nullptr;
    if (index < 0 || index >= CountItems())
        return nullptr;
    mItems->GetItem(index, reinterpret_cast<char*>(&element));
    return element;
}

// From here on the list owns the element: Empty, Reset, a copy onto this container and the
// destructor all delete it. Null is ignored.
void CLayoutContainer::AddItem(CLayoutElement* element)
{
    if (element)
        mItems->AddItems(reinterpret_cast<char*>(&element), 1);
}

double CLayoutContainer::GetCurrOffsetHPt(double s)
{
    return mCurrOffsetH.GetValue(s);
}

void CLayoutContainer::SetCurrOffsetHPt(double v, double s)
{
    mCurrOffsetH.SetValue(v, s);
}

double CLayoutContainer::GetCurrOffsetVPt(double s)
{
    return mCurrOffsetV.GetValue(s);
}

void CLayoutContainer::SetCurrOffsetVPt(double v, double s)
{
    mCurrOffsetV.SetValue(v, s);
}

void CLayoutContainer::DrawSelf(void* drawer, double s)
{
    auto* d = static_cast<NDrawer*>(drawer);
    const double top = GetTopPt(s);
    const double left = GetLeftPt(s);
    // Each edge is truncated after the sum, not the size on its own. A top of 10.6 with a height
    // of 20.6 gives 10 and 31, a height of 21 rather than 20.
    NRect<long> rect{TruncToLong(top), TruncToLong(left), TruncToLong(top + GetHeightPt(s)),
                     TruncToLong(left + GetWidthPt(s))};
    // A rectangle with no area is skipped before the drawer is touched, so there is nothing to
    // restore on this path.
    if (!d || rect.top >= rect.bottom || rect.left >= rect.right)
        return;
    NRect<long> clip{};
    NPoint<long> origin{};
    // Kept so that whatever is drawn after this container finds the drawer's clip and origin as
    // they were.
    d->GetClipRect(clip);
    d->GetOrigin(origin);
    d->SetClipRect(rect);
    // Items are placed relative to this container, itself placed in the parent's frame.
    d->SetOrigin(NPoint<long>{origin.v + rect.top, origin.h + rect.left});
    // The running offsets start from zero on every pass, in FilterSelf as well, so that nothing
    // carries over from an earlier one.
    mCurrOffsetH = 0.0;
    mCurrOffsetV = 0.0;
    const int count = CountItems();
    // List order is paint order: where items overlap, the later one is drawn over the earlier.
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* item = GetItem(i))
            item->DrawSelf(drawer, s);
    }
    d->SetClipRect(clip);
    d->SetOrigin(origin);
}

// Hands the same arguments to the items in list order and stops at the first result other than 0,
// which it returns; the items after it are not run. An invisible container, or one without items,
// gives 0.
short CLayoutContainer::FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band,
                                   int format, int code, double s, char* profile,
                                   unsigned char sameSpace, int intent, char blackPoint)
{
    if (!IsVisible())
        return 0;
    mCurrOffsetH = 0.0;
    mCurrOffsetV = 0.0;
    const int count = CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* item = GetItem(i);
        const short result = item ? item->FilterSelf(region, band, format, code, s, profile,
                                                     sameSpace, intent, blackPoint)
                                  : 0;
        if (result != 0)
            return result;
    }
    return 0;
}

// An automatic width is worked out from the items on each call: the furthest right edge plus twice
// the left of the first item. With items at 5, 40 wide, and at 50, 30 wide, the edge is 80 and the
// width 90. Since the first item sets the margin, the order of the list matters.
double CLayoutContainer::GetWidthPt(double s)
{
    if (!IsAutoWidth())
        return CLayoutElement::GetWidthPt(s);
    const int count = CountItems();
    if (count == 0)
        return 0.0;
    double largest = 0.0;
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* item = GetItem(i))
            largest = std::max(largest, item->GetLeftPt(s) + item->GetWidthPt(s));
    }
    CLayoutElement* first = GetItem(0);
    return largest + 2.0 * (first ? first->GetLeftPt(s) : 0.0);
}

// Works as the width does, with tops and heights. Nested automatic containers are measured
// recursively, so one call can walk the whole tree below.
double CLayoutContainer::GetHeightPt(double s)
{
    if (!IsAutoHeight())
        return CLayoutElement::GetHeightPt(s);
    const int count = CountItems();
    if (count == 0)
        return 0.0;
    double largest = 0.0;
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* item = GetItem(i))
            largest = std::max(largest, item->GetTopPt(s) + item->GetHeightPt(s));
    }
    CLayoutElement* first = GetItem(0);
    return largest + 2.0 * (first ? first->GetTopPt(s) : 0.0);
}

// Items keep positions and sizes of their own, relative to this container, so scaling the
// container alone would leave its content at the old size.
void CLayoutContainer::Scale(double x)
{
    const int count = CountItems();
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* item = GetItem(i))
            item->Scale(x);
    }
    CLayoutElement::Scale(x);
}

// Here each record keeps its own place. CLayoutBody overrides this and holds an order table.
int CLayoutContainer::GetIndexOrder(int index)
{
    return index;
}

// ---- Hit tests and values ---------------------------------------------------------------------

int CLayoutContainer::GetItemInfoByPosition(qorTypes::Point point, TLayoutItemInfo* info)
{
    const int count = CountItems();
    // Searched from the front of the list, so where items overlap the one with the lowest index is
    // reported.
    for (int i = 0; i < count; ++i) {
        CLayoutElement* item = GetItem(i);
        if (!item)
            continue;
        const double left = TruncToShort(item->GetLeftPt(1.0));
        const double top = TruncToShort(item->GetTopPt(1.0));
        // Built on the left edge already truncated: a left of 10.6 and a width of 20.6 give 10 and
        // 30.
        const double right = TruncToShort(left + item->GetWidthPt(1.0));
        const double bottom = TruncToShort(top + item->GetHeightPt(1.0));
        // The right and bottom edges are excluded, so a point on the border between two touching
        // items belongs to just one of them.
        if (left <= point.h && point.h < right && top <= point.v && point.v < bottom) {
            GetItemInfoByIndex(i, info, &point);
            return i;
        }
    }
    return -1;
}

void CLayoutContainer::GetItemInfoByIndex(int index, TLayoutItemInfo* info,
                                          qorTypes::Point* point)
{
    CLayoutElement* item = GetItem(index);
    // With no item or no info nothing is written, so callers should clear the structure
    // beforehand, as those below do.
    if (!item || !info)
        return;
    const double top = item->GetTopPt(1.0);
    const double left = item->GetLeftPt(1.0);
    info->index = index;
    info->classID = item->GetClassID();
    info->bounds.top = TruncToShort(top);
    info->bounds.left = TruncToShort(left);
    info->bounds.bottom = TruncToShort(top + item->GetHeightPt(1.0));
    info->bounds.right = TruncToShort(left + item->GetWidthPt(1.0));
    // Cleared first, so that items of other classes report type 0, which LayoutValueGroupOf maps
    // to no value.
    info->fieldType = 0;
    info->fieldName[0] = 0;
    info->part = 0;
    info->partName[0] = 0;
    const uint32_t id = info->classID;
    if (id != kLayoutFieldItemID && id != kLayoutFilterColorItemID
        && id != kLayoutGradientItemID)
        return;
    // Reached only for the three classes tested above, which all share the field interface. A
    // plain text item is not among them and has returned already.
    auto* field = static_cast<CLayoutFieldItem*>(item);
    field->GetFieldName(info->fieldName);
    info->fieldType = field->GetFieldType();
    // The area of a captioned field begins after its caption, so the left edge moves right by the
    // caption's width.
    if (id == kLayoutFieldItemID && field->HaveCaption())
        info->bounds.left = TruncToShort(static_cast<double>(info->bounds.left)
                                         + static_cast<double>(field->DefaultCaptionWidth(1.0)));
    // Without a point no column can be chosen, and part stays 0. Setting and getting a value by
    // index both pass null.
    if (id == kLayoutGradientItemID && point)
        _gradientPart(item, info, *point);
}

// The tone and label of the gradient column under the point; a column width of 0 or a column
// outside the table gives part 0 and no name.
void CLayoutContainer::_gradientPart(CLayoutElement* item, TLayoutItemInfo* info,
                                     qorTypes::Point point)
{
    auto* gradient = static_cast<CLayoutGradientItem*>(item);
    const double width = gradient->GetColumWidth(1.0);
    if (!(width != 0.0))
        return;
    // With the item at 100 and columns 12.5 wide, a point at 140 gives 40 / 12.5 = 3.2 and so
    // column 3.
    const double column = std::trunc((point.h - info->bounds.left) / width);
    // Written as a negated test so that a column that is not a number is turned away too, before
    // it becomes an index. The upper bound matches the 256 entries of the table.
    if (!(column >= 0.0 && column <= 255.0))
        return;
    unsigned char table[256];
    gradient->GetVisblePercentages(table);
    info->part = table[static_cast<int>(column)];
    gradient->GetVisblePart(info->partName, info->part);
}

// Common entry for the methods that work on a value by index: it fills info and group, and returns
// the item only if it carries a value. The group is written only once an item is found, so callers
// start it at kLayoutValueNone; info must not be null.
CLayoutFieldItem* CLayoutContainer::_valueItem(int index, TLayoutItemInfo* info,
                                               qorTypes::Point* point, LayoutValueGroup* group)
{
    CLayoutElement* item = GetItem(index);
    if (!item)
        return nullptr;
    GetItemInfoByIndex(index, info, point);
    *group = LayoutValueGroupOf(info->fieldType);
    const uint32_t id = info->classID;
    if (*group == kLayoutValueNone
        || (id != kLayoutFieldItemID && id != kLayoutFilterColorItemID
            && id != kLayoutGradientItemID))
        return nullptr;
    return static_cast<CLayoutFieldItem*>(item);
}

void CLayoutContainer::SetItemValueByIndex(int index, TLayoutItemValue* value)
{
    TLayoutItemInfo info{};
    LayoutValueGroup group = kLayoutValueNone;
    CLayoutFieldItem* field = _valueItem(index, &info, nullptr, &group);
    if (!field || !value)
        return;
    // The type of the field, not that of the caller's data, picks which part of value is read. A
    // combination that fits no branch leaves the item unchanged.
    if (group == kLayoutValueText)
        field->SetField(value->text);
    else if (group == kLayoutValuePath)
        field->SetFieldAsPath(value->text);
    else if (_isSwatch(info, group))
        _setSwatchValue(field, info.fieldType, group, value);
}

// Colour values go only to swatch items, gradients only to gradient items.
bool CLayoutContainer::_isSwatch(const TLayoutItemInfo& info, LayoutValueGroup group)
{
    // Guards the casts in the two swatch methods. A plain field item with type 103 falls in the
    // colour group but is not a swatch, so it is refused here and nothing is read or written.
    if (group == kLayoutValueGradient)
        return info.classID == kLayoutGradientItemID;
    return group == kLayoutValueColor
           && (info.classID == kLayoutFilterColorItemID || info.classID == kLayoutGradientItemID);
}

void CLayoutContainer::_setSwatchValue(CLayoutFieldItem* field, uint8_t type,
                                       LayoutValueGroup group, TLayoutItemValue* value)
{
    // Valid only after _isSwatch has accepted the item. A gradient item passes as well, because
    // its class derives from the swatch class.
    auto* swatch = static_cast<CLayoutFilterColorItem*>(field);
    // One byte longer than the source and zeroed, so a name that fills its whole field still ends
    // in a null.
    char name[sizeof(value->name) + 1] = {};
    std::memcpy(name, value->name, sizeof(value->name));
    // The kind is the offset within the group's range: colour type 103 gives 3, gradient type 109
    // gives 2.
    if (group == kLayoutValueColor)
        swatch->SetFieldAsFilterColor(value->colour, static_cast<unsigned char>(type - 100), name,
                                      nullptr, nullptr);
    else
        static_cast<CLayoutGradientItem*>(swatch)->SetFieldAsGradient(
            &value->gradient, static_cast<unsigned char>(type - 107), name, nullptr, nullptr);
    // Values that come without ink data leave the ink settings of the item as they were.
    if (value->inkPresent == 0)
        return;
    swatch->SetInkEnable(value->inkEnabled != 0);
    swatch->SetInkLevels(&value->inkLevels);
    swatch->SetInkColors(&value->inkColours);
    char base[sizeof(value->baseConfiguration) + 1] = {};
    char extra[sizeof(value->extraParameters) + 1] = {};
    std::memcpy(base, value->baseConfiguration, sizeof(value->baseConfiguration));
    std::memcpy(extra, value->extraParameters, sizeof(value->extraParameters));
    swatch->SetVantelConfig(value->engineVersion, value->engineSpace, base, extra);
}

void CLayoutContainer::GetItemValueByIndex(int index, TLayoutItemValue* value)
{
    TLayoutItemInfo info{};
    LayoutValueGroup group = kLayoutValueNone;
    CLayoutFieldItem* field = _valueItem(index, &info, nullptr, &group);
    if (!field || !value)
        return;
    if (group == kLayoutValueText)
        field->GetString(value->text);
    else if (group == kLayoutValuePath)
        field->GetFieldAsPath(value->text);
    else if (_isSwatch(info, group))
        _getSwatchValue(field, group, value);
}

void CLayoutContainer::_getSwatchValue(CLayoutFieldItem* field, LayoutValueGroup group,
                                       TLayoutItemValue* value)
{
    auto* swatch = static_cast<CLayoutFilterColorItem*>(field);
    // Needed by the getters but not passed on: TLayoutItemValue is filled without it, and callers
    // learn the type from GetItemInfoByIndex.
    unsigned char kind = 0;
    const int size = static_cast<int>(sizeof(value->name));
    if (group == kLayoutValueColor)
        swatch->GetFieldAsFilterColor(value->colour, &kind, value->name, size);
    else
        static_cast<CLayoutGradientItem*>(swatch)->GetFieldAsGradient(&value->gradient, &kind,
                                                                      value->name, size);
    // Without ink support only the flag is written. The other ink and engine members keep what the
    // caller had in them and must not be read.
    if (!swatch->IsInkSupported()) {
        value->inkPresent = 0;
        return;
    }
    value->inkPresent = 1;
    value->inkEnabled = swatch->IsInkEnable() ? 1 : 0;
    swatch->GetInkLevels(&value->inkLevels);
    swatch->GetInkColors(&value->inkColours);
    value->engineVersion = swatch->GetVantelVersion();
    value->engineSpace = swatch->GetVantelSpace();
    // Cuts a longer string to fit and always ends it with a null. The "%s" keeps percent signs in
    // the text from being taken as formats.
    std::snprintf(value->baseConfiguration, sizeof(value->baseConfiguration), "%s",
                  swatch->GetVantelBaseConfigAddr());
    std::snprintf(value->extraParameters, sizeof(value->extraParameters), "%s",
                  swatch->GetVantelExtraParamsAddr());
}

short CLayoutContainer::AddFlavorsByIndex(int index, CDataContainer* container,
                                          qorTypes::Point point)
{
    TLayoutItemInfo info{};
    LayoutValueGroup group = kLayoutValueNone;
    // The point goes along so that info is filled for the spot that was hit. An item that carries
    // no value yields 0 here, and false or 0 in the two methods below.
    CLayoutFieldItem* field = _valueItem(index, &info, &point, &group);
    return field ? field->AddFlavors(container, point) : 0;
}

bool CLayoutContainer::IsAvailableFlavorByIndex(int index, CDataContainer* container,
                                                unsigned short flavor, qorTypes::Point point)
{
    TLayoutItemInfo info{};
    LayoutValueGroup group = kLayoutValueNone;
    CLayoutFieldItem* field = _valueItem(index, &info, &point, &group);
    return field ? field->IsAvailableFlavor(container, flavor, point) : false;
}

short CLayoutContainer::ReciveFlavorsByIndex(int index, CDataContainer* container,
                                             unsigned short flavor, qorTypes::Point point,
                                             int n)
{
    TLayoutItemInfo info{};
    LayoutValueGroup group = kLayoutValueNone;
    CLayoutFieldItem* field = _valueItem(index, &info, &point, &group);
    return field ? field->ReciveFlavors(container, flavor, point, n) : 0;
}

// ---- Stream characters ------------------------------------------------------------------------

void CLayoutContainer::_setChars(unsigned char* field, const unsigned char* text)
{
    // Longer strings are cut to fit behind the length byte, and null gives an empty string.
    // Clearing the whole field first leaves no remains of a longer earlier value.
    const int n = text ? std::min<int>(text[0], kStreamCharsSize - 1) : 0;
    std::memset(field, 0, kStreamCharsSize);
    field[0] = static_cast<unsigned char>(n);
    if (n > 0)
        std::memcpy(field + 1, text + 1, static_cast<size_t>(n));
}

bool CLayoutContainer::_inherits()
{
    // The upper 16 bits of the class ID have to agree, which is what allows the getters to cast
    // the parent to a container. The lower 16 bits may differ.
    return mInheritChars && mSuper
           && (mSuper->GetClassID() >> 16) == (GetClassID() >> 16);
}

void CLayoutContainer::GetBeginChar(unsigned char* buffer)
{
    // Climbs from parent to parent until a container has strings of its own or its parent is not
    // of the same family. The buffer needs room for kStreamCharsSize bytes.
    if (_inherits())
        static_cast<CLayoutContainer*>(mSuper)->GetBeginChar(buffer);
    else
        std::memcpy(buffer, mBeginChars, static_cast<size_t>(mBeginChars[0]) + 1);
}

void CLayoutContainer::SetBeginChar(unsigned char* text)
{
    _setChars(mBeginChars, text);
    // One flag serves all three strings. Setting the begin string also ends inheritance for the
    // end and separator strings, which then come from this container's own fields, still at their
    // defaults if nobody has set them.
    mInheritChars = 0;
}

void CLayoutContainer::GetEndChar(unsigned char* buffer)
{
    if (_inherits())
        static_cast<CLayoutContainer*>(mSuper)->GetEndChar(buffer);
    else
        std::memcpy(buffer, mEndChars, static_cast<size_t>(mEndChars[0]) + 1);
}

void CLayoutContainer::SetEndChar(unsigned char* text)
{
    _setChars(mEndChars, text);
    mInheritChars = 0;
}

void CLayoutContainer::GetSeparatorChar(unsigned char* buffer)
{
    if (_inherits())
        static_cast<CLayoutContainer*>(mSuper)->GetSeparatorChar(buffer);
    else
        std::memcpy(buffer, mSeparatorChars, static_cast<size_t>(mSeparatorChars[0]) + 1);
}

void CLayoutContainer::SetSeparatorChar(unsigned char* text)
{
    _setChars(mSeparatorChars, text);
    mInheritChars = 0;
}

// ---- Character stream -------------------------------------------------------------------------

long CLayoutContainer::GetStreamSizeASCII()
{
    unsigned char b[kStreamCharsSize];
    unsigned char e[kStreamCharsSize];
    unsigned char sep[kStreamCharsSize];
    GetBeginChar(b);
    GetEndChar(e);
    GetSeparatorChar(sep);
    long size = 0;
    const int count = CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* item = GetItem(i);
        if (!item)
            continue;
        if (isTextItem(item->GetClassID())) {
            // Room for the longest Pascal string, 255 characters, and its length byte.
            unsigned char text[256];
            static_cast<CLayoutTextItem*>(item)->GetStringFilled(text);
            size += b[0] + e[0] + sep[0] + text[0];
        }
        else if (item->GetClassID() == kLayoutRepeatID) {
            // A repeat counts itself with its own stream strings, which may differ from those
            // here. Items of other kinds add nothing to the stream.
            size += static_cast<CLayoutContainer*>(item)->GetStreamSizeASCII();
        }
    }
    return size;
}

// The buffer must hold at least GetStreamSizeASCII bytes; nothing here checks its size, and no
// null is added at the end.
short CLayoutContainer::SaveToStreamASCII(char* buffer)
{
    unsigned char b[kStreamCharsSize];
    unsigned char e[kStreamCharsSize];
    unsigned char sep[kStreamCharsSize];
    GetBeginChar(b);
    GetEndChar(e);
    GetSeparatorChar(sep);
    short result = 0;
    char* at = buffer;
    // Writes the characters without their length byte and moves the write position past them.
    auto put = [&at](const unsigned char* pascal) {
        std::memcpy(at, pascal + 1, pascal[0]);
        at += pascal[0];
    };
    const int count = CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* item = GetItem(i);
        if (!item)
            continue;
        if (isTextItem(item->GetClassID())) {
            unsigned char text[256];
            static_cast<CLayoutTextItem*>(item)->GetStringFilled(text);
            put(b);
            put(text);
            put(e);
            put(sep);
        }
        else if (item->GetClassID() == kLayoutRepeatID) {
            auto* repeat = static_cast<CLayoutContainer*>(item);
            result = repeat->SaveToStreamASCII(at);
            // The nested save returns a code and not a length, so its size is asked for
            // separately.
            at += repeat->GetStreamSizeASCII();
        }
    }
    return result;
}

short CLayoutContainer::LoadFromStreamASCII(char* buffer, long length)
{
    unsigned char b[kStreamCharsSize];
    unsigned char e[kStreamCharsSize];
    unsigned char sep[kStreamCharsSize];
    GetBeginChar(b);
    GetEndChar(e);
    GetSeparatorChar(sep);
    short result = 0;
    long position = 0;
    const int count = CountItems();
    // When the data runs out, the remaining items keep the strings they have.
    for (int i = 0; i < count && position < length; ++i) {
        CLayoutElement* item = GetItem(i);
        if (!item)
            continue;
        if (isTextItem(item->GetClassID())) {
            // A string may begin at any of the next 256 bytes.
            long found = 0;
            if (!findChars(b, buffer + position,
                           std::min<long>(kStreamSearchWindow + b[0] - 1, length - position),
                           &found))
                continue;
            // If no begin string is found, the item is passed over and the next one searches from
            // the same position; a found one puts start on the first byte of the text.
            const long start = position + found + b[0];
            long end = 0;
            if (!findChars(e, buffer + start,
                           std::min<long>(kStreamSearchWindow + e[0] - 1, length - start), &end))
                return result;
            unsigned char text[256];
            text[0] = static_cast<unsigned char>(end & 0xFF);
            std::memcpy(text + 1, buffer + start, text[0]);
            static_cast<CLayoutTextItem*>(item)->SetStringUnfilled(text);
            // The separator is skipped by length and not compared. For "abc" in quotes at position
            // 0, start is 1 and end is 3, so the next position is 1 + 3 + 1 + 1 = 6. The minimum
            // covers a last item with no separator behind it.
            position = std::min(length, start + end + e[0] + sep[0]);
        }
        else if (item->GetClassID() == kLayoutRepeatID) {
            auto* repeat = static_cast<CLayoutContainer*>(item);
            result = repeat->LoadFromStreamASCII(buffer + position, length - position);
            // Asked for after the load, so that it is measured from the items as they stand by
            // then.
            position = std::min(length, position + repeat->GetStreamSizeASCII());
        }
    }
    return result;
}

// ---- Layout text ------------------------------------------------------------------------------

void CLayoutContainer::_adoptLoaded(CLayoutElement* element)
{
    // Takes over an element whose own options have loaded without error; until then the loader
    // deletes it on failure.
    AddItem(element);
}

// Changes the text: the outermost call leaves the contents of the nested tags it read as spaces,
// so the same buffer cannot be loaded twice with the same outcome.
short CLayoutContainer::LoadOptionsFromStream(char* text, int length, std::string* folder)
{
    return _loadNestedAndOptions(text, length, folder);
}

// Stops as soon as the limit is passed, so the result is at most one above it: three nested tags
// with a limit of 1 give 2. A ">" with nothing open is ignored.
int CLayoutContainer::TagNesting(const char* text, int length, int limit)
{
    int open = 0;
    int deepest = 0;
    for (int i = 0; i < length && deepest <= limit; ++i) {
        if (text[i] == '<')
            deepest = std::max(deepest, ++open);
        else if (text[i] == '>' && open > 0)
            --open;
    }
    return deepest;
}

short CLayoutContainer::_loadNestedAndOptions(char* text, int length, std::string* folder)
{
    if (!text || length <= 0)
        return 0;
    // Containers read their nested tags by recursion: its depth stays bounded.
    struct Level
    {
        // Counted by an object so that every way out of the method, an exception included, brings
        // the depth down again.
        Level() { ++tNesting; }
        ~Level() { --tNesting; }
    } level;
    if (tNesting > kMaxTagNesting) {
        const std::string reason =
            "its tags nest more than " + std::to_string(kMaxTagNesting) + " deep";
        // During a budgeted read the reason is left with the budget; otherwise it goes to the
        // error handler. The return code is the same in both cases.
        if (CLayoutRepeat::ReadBudget* budget = CLayoutRepeat::ReadBudget::Active())
            budget->Refuse(reason);
        else
            NErrorHandler::handle(QorRuntimeException("Layout text: " + reason, 0));
        return -108;
    }
    // The outermost container indexes the text once for all the containers inside it.
    std::optional<TagText> own;
    TagText* tags = tTagText;
    // A nested container is handed a piece of the text already indexed and reuses that index. Text
    // from any other buffer gets one of its own, which steps aside again when this call ends.
    if (!tags || !tags->Holds(text, length)) {
        own.emplace(text, length);
        tags = &*own;
    }
    // From here on positions are offsets from the start of the indexed text, not from this
    // container's own piece.
    const int begin = static_cast<int>(text - tags->base);
    const int end = begin + length;
    // This container's own text: its content with each nested tag's content shortened to
    // spaces that keep the first 255 bytes and the low 8 bits of the length of any value
    // that runs across it, as the options read them.
    std::string options;
    int position = begin;
    int first = 0;
    int last = 0;
    short result = 0;
    // Goes from one tag directly inside this container to the next. Deeper tags are left to the
    // element built for the tag around them, which reads them before anything is blanked.
    while (result == 0 && tags->NextTag(position, end, &first, &last)) {
        char* content = tags->base + first + 1;
        const int size = last - first - 1;
        for (size_t k = 0; k < std::size(kNestedKinds_g); ++k) {
            if (!tags->Holds(k, first + 1, last))
                continue;
            const TagKind& kind = kNestedKinds_g[k];
            if (kind.make) {
                CLayoutElement* element = kind.make(mController, this, folder);
                // Loaded before it is added, so a failed element never enters the list and can be
                // deleted here. Elements added earlier stay.
                result = element->LoadOptionsFromStream(content, size, folder);
                if (result != 0) {
                    delete element;
                    break;
                }
                _adoptLoaded(element);
                // A read past its bound of repeated elements stops here.
                const CLayoutRepeat::ReadBudget* budget = CLayoutRepeat::ReadBudget::Active();
                // The element that passed the bound has been added already and stays in the list;
                // only the reading of further tags ends.
                if (budget && budget->Exceeded())
                    result = -108;
            }
            // The first kind found settles the matter. A tag that holds no known keyword makes no
            // element, but its content is blanked just the same.
            break;
        }
        if (result != 0)
            break;
        // Blanked, so that this container's own options are not found inside its elements.
        tags->blanks.emplace_back(first + 1, last);
        // Takes the text up to and including the "<"; the spaces and the ">" then complete the
        // shortened tag.
        options.append(tags->base + position, static_cast<size_t>(first + 1 - position));
        // Contents of 200 bytes stay at 200. For 1000, 1000 % 256 is 232 and 488 spaces are
        // written: over 255, and with the same low 8 bits, since 488 - 256 = 232.
        options.append(static_cast<size_t>(size < 256 ? size : 256 + size % 256), ' ');
        options.push_back('>');
        position = last + 1;
    }
    // Done before the result is looked at, so the ranges recorded so far are blanked after a
    // failure too. Nested containers leave this to the owner of the index.
    if (own)
        own->Blank();
    if (result != 0)
        return result;
    // Each nested tag adds at least its two brackets, so an empty string means there were none,
    // and the text can be read where it lies without a copy.
    if (options.empty())
        return CLayoutElement::LoadOptionsFromStream(text, length, folder);
    // Adds what follows the last nested tag, so that options placed after the elements are read as
    // well.
    options.append(tags->base + position, static_cast<size_t>(end - position));
    return CLayoutElement::LoadOptionsFromStream(options.data(), static_cast<int>(options.size()),
                                                 folder);
}
