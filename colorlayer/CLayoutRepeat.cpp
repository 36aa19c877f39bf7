// CLayoutRepeat.cpp (qorOlderLayer)

#include "CLayoutRepeat.h"

#include "CFStringGetIntValue.h"
#include "CLayoutFieldItem.h"
#include "CList.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// prefix + text, cut to 255 bytes, as a Pascal string.
void joinPascal(const std::string& text, unsigned char* out)
{
    // The length byte can hold no more than 255, so a longer text loses its end. The buffer at out
    // needs up to 256 bytes.
    const size_t n = std::min<size_t>(text.size(), 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text.data(), n);
}

std::string pascalText(const unsigned char* pascal)
{
    // The length byte sets the size, so no terminating zero is needed.
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Each thread has its own pointer, so reads on different threads do not share a bound. Null means
// that no budget is alive on this thread.
thread_local CLayoutRepeat::ReadBudget* tActiveBudget = nullptr;

} // namespace

long CLayoutRepeat::ElementsIn(CLayoutElement* element)
{
    // The element itself counts as one, and so does a null. SetRepeatCount relies on this: its
    // divisor can't be zero once the template has an entry.
    long count = 1;
    if (!element || !IsLayoutContainerID(element->GetClassID()))
        return count;
    auto* container = static_cast<CLayoutContainer*>(element);
    for (int i = 0; i < container->CountItems(); ++i)
        count += ElementsIn(container->GetItem(i));
    // A copy of a repeat carries its template as well as its items. A nested repeat with two plain
    // template elements and three copies counts 1 + 6 + 2 = 9.
    if (element->GetClassID() == kLayoutRepeatID) {
        auto* repeat = static_cast<CLayoutRepeat*>(element);
        for (int i = 0; i < repeat->CountTemplate(); ++i)
            count += ElementsIn(repeat->GetTemplateItem(i));
    }
    return count;
}

CLayoutRepeat::ReadBudget::ReadBudget(std::string source)
    : mSource(std::move(source)), mOuter(tActiveBudget)
{
    // Budgets nest: the newest becomes active and remembers the one before, which the destructor
    // puts back. They must therefore end in reverse order of creation, on the thread that made
    // them.
    tActiveBudget = this;
}

CLayoutRepeat::ReadBudget::~ReadBudget()
{
    tActiveBudget = mOuter;
}

CLayoutRepeat::ReadBudget* CLayoutRepeat::ReadBudget::Active()
{
    return tActiveBudget;
}

bool CLayoutRepeat::ReadBudget::_charge(long elements)
{
    if (mExceeded)
        return false;
    // Comparing with what is left avoids a sum that could overflow. With 15000 used, 5000 more
    // passes and 5001 is refused; a refused charge leaves mUsed unchanged.
    if (elements <= kMaxRepeatElements - mUsed) {
        mUsed += elements;
        return true;
    }
    Refuse("its REPEAT counts make more than " + std::to_string(kMaxRepeatElements)
           + " elements (nested counts multiply)");
    return false;
}

void CLayoutRepeat::ReadBudget::Refuse(const std::string& reason)
{
    if (mExceeded)
        return;
    // Set before the report, so that a further call made while the error is being handled returns
    // at once.
    mExceeded = true;
    NErrorHandler::handle(
        QorRuntimeException(mSource + ": " + reason + "; the layout was not read", 0));
}

CLayoutRepeat::CLayoutRepeat(CMemoryController* controller, CLayoutElement* super)
    : CLayoutContainer(controller, super)
{
    InitLayoutRepeat();
}

CLayoutRepeat::CLayoutRepeat(CLayoutRepeat& other, CLayoutElement* super)
    : CLayoutContainer(other.GetMemoryController(), super)
{
    InitLayoutRepeat();
    CopyLayoutRepeat(other);
}

CLayoutRepeat::~CLayoutRepeat()
{
    DisposeLayoutRepeat();
}

void CLayoutRepeat::InitLayoutRepeat()
{
    // Allocates without looking for an earlier list, so this must run only once per object unless
    // DisposeLayoutRepeat has run in between.
    mTemplate = new CList(mController, sizeof(CLayoutElement*));
    CLayoutRepeat::Reset();
    for (const char* name : {"NAME=", "COUNT=", "ARRANGE="})
        _registerOption(name);
}

void CLayoutRepeat::DisposeLayoutRepeat()
{
    if (!mTemplate)
        return;
    // The list holds only pointers, so the elements have to be deleted before it goes.
    EmptyTemplate();
    delete mTemplate;
    mTemplate = nullptr;
}

void CLayoutRepeat::Reset()
{
    CLayoutContainer::Reset();
    EmptyTemplate();
    mFieldName[0] = 0;
    mArrangement = 2;
}

CLayoutElement* CLayoutRepeat::Clone(CLayoutElement* super)
{
    auto* copy = new CLayoutRepeat(mController, super);
    *copy = *this;
    return copy;
}

CLayoutRepeat& CLayoutRepeat::operator=(CLayoutRepeat& other)
{
    // Copying from itself would empty the template before it could be read.
    if (&other != this)
        CopyLayoutRepeat(other);
    return *this;
}

void CLayoutRepeat::CopyLayoutRepeat(CLayoutRepeat& other)
{
    CopyLayoutContainer(other);
    std::memcpy(mFieldName, other.mFieldName, sizeof(mFieldName));
    mArrangement = other.mArrangement;
    EmptyTemplate();
    const int count = other.CountTemplate();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* element = other.GetTemplateItem(i);
        // Each template element is cloned with this repeat as its parent, so the two repeats own
        // separate elements.
        if (CLayoutElement* copy = element ? element->Clone(this) : nullptr)
            AddTemplateItem(copy);
    }
}

unsigned char CLayoutRepeat::SetOptionValue(char* name, char* value, int length,
                                            std::string* folder)
{
    unsigned char text[256];
    LayoutValueToPascal(value, length, text);
    const std::string option(name);
    // COUNT= builds the copies at once from the template, name and arrangement known so far. NAME=
    // and ARRANGE= only store their value, so they need to come before COUNT= to affect the
    // copies.
    if (option == "NAME=")
        SetFieldName(text);
    else if (option == "COUNT=")
        SetRepeatCount(CFStringGetIntValue(reinterpret_cast<char*>(text + 1), text[0]));
    else if (option == "ARRANGE=") {
        // Only a single capital H or V is taken. Other text keeps the arrangement, yet the option
        // still counts as handled.
        if (text[0] == 1 && text[1] == 'H')
            SetArrangement(1);
        else if (text[0] == 1 && text[1] == 'V')
            SetArrangement(2);
    }
    else
        return CLayoutElement::SetOptionValue(name, value, length, folder);
    return 1;
}

short CLayoutRepeat::LoadOptionsFromStream(char* text, int length, std::string* folder)
{
    return _loadNestedAndOptions(text, length, folder);
}

void CLayoutRepeat::_adoptLoaded(CLayoutElement* element)
{
    // Elements handed over here join the template instead of the items, so they act as patterns
    // and appear only through the clones SetRepeatCount makes.
    AddTemplateItem(element);
}

int CLayoutRepeat::CountTemplate()
{
    return mTemplate ? mTemplate->CountItems() : 0;
}

CLayoutElement* CLayoutRepeat::GetTemplateItem(int index)
{
    CLayoutElement* element = nullptr;
    if (index < 0 || index >= CountTemplate())
        return nullptr;
    mTemplate->GetItem(index, reinterpret_cast<char*>(&element));
    return element;
}

void CLayoutRepeat::AddTemplateItem(CLayoutElement* element)
{
    // The list stores pointers, so it is given the address of the pointer and not the element
    // itself.
    if (element)
        mTemplate->AddItems(reinterpret_cast<char*>(&element), 1);
}

void CLayoutRepeat::EmptyTemplate()
{
    if (mTemplate)
        _deleteElements(mTemplate);
}

double CLayoutRepeat::GetTemplateWidth(double s)
{
    if (!IsAutoWidth())
        return CLayoutElement::GetWidthPt(s);
    // Measures from 0 to the furthest right edge, not from the leftmost element: elements at 10
    // with width 30 and at 50 with width 20 give 70.
    double largest = 0.0;
    const int count = CountTemplate();
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* element = GetTemplateItem(i))
            largest = std::max(largest, element->GetLeftPt(s) + element->GetWidthPt(s));
    }
    return largest;
}

double CLayoutRepeat::GetTemplateHeight(double s)
{
    if (!IsAutoHeight())
        return CLayoutElement::GetHeightPt(s);
    double largest = 0.0;
    const int count = CountTemplate();
    for (int i = 0; i < count; ++i) {
        if (CLayoutElement* element = GetTemplateItem(i))
            largest = std::max(largest, element->GetTopPt(s) + element->GetHeightPt(s));
    }
    return largest;
}

void CLayoutRepeat::GetFieldName(unsigned char* buffer)
{
    // Copies the length byte and the text without a terminator; the caller's buffer should have
    // room for 256 bytes.
    std::memcpy(buffer, mFieldName, static_cast<size_t>(mFieldName[0]) + 1);
}

void CLayoutRepeat::SetFieldName(unsigned char* text)
{
    // memmove allows text to overlap the field itself.
    std::memmove(mFieldName, text, static_cast<size_t>(text[0]) + 1);
}

short CLayoutRepeat::GetArrangement()
{
    return mArrangement;
}

void CLayoutRepeat::SetArrangement(short arrangement)
{
    mArrangement = static_cast<uint8_t>(arrangement);
}

long CLayoutRepeat::GetRepeatCount()
{
    const int n = CountTemplate();
    // Six items from a template of two make three copies; an empty template gives 0 without
    // dividing.
    return n == 0 ? 0 : CountItems() / n;
}

void CLayoutRepeat::SetRepeatCount(long n)
{
    const int perCopy = CountTemplate();
    if (perCopy == 0) {
        Empty();
        return;
    }
    // Copies of a template that holds repeats multiply: the total stays bounded.
    long perCopyElements = 0;
    for (int t = 0; t < perCopy; ++t)
        perCopyElements += ElementsIn(GetTemplateItem(t));
    ReadBudget* budget = ReadBudget::Active();
    n = std::min(n, kMaxRepeatCount);
    // With no budget the count is cut to fit: a template of three elements allows 20000 / 3 = 6666
    // copies. At least one copy is allowed, even if the template alone is over the bound.
    if (!budget)
        n = std::min(n, std::max(1L, kMaxRepeatElements / perCopyElements));
    // An unchanged count keeps the present copies and charges nothing, so a changed template, name
    // or arrangement does not show until the count differs.
    if (CountItems() / perCopy == n)
        return;
    // A layout being read fails as a whole past its bound rather than being cut.
    if (budget && !budget->_charge(std::max(0L, n) * perCopyElements)) {
        Empty();
        return;
    }
    // At most one pitch becomes nonzero. With any arrangement other than 1 or 2 both stay 0, and
    // the copies lie on top of each other.
    double pitchH = 0.0;
    double pitchV = 0.0;
    if (mArrangement == 2)
        pitchV = GetTemplateHeight(1.0);
    else if (mArrangement == 1)
        pitchH = GetTemplateWidth(1.0);
    Empty();
    const std::string prefix = pascalText(mFieldName);
    for (long i = 0; i < n; ++i) {
        for (int t = 0; t < perCopy; ++t) {
            CLayoutElement* element = GetTemplateItem(t);
            CLayoutElement* copy = element ? element->Clone(this) : nullptr;
            if (!copy)
                continue;
            // An automatic position counts as 0, and each copy then gets an explicit one. With a
            // pitch of 20 down and a template top of 5, the copies sit at 5, 25 and 45.
            const double left = copy->IsAutoLeft() ? 0.0 : copy->GetLeftPt(1.0);
            const double top = copy->IsAutoTop() ? 0.0 : copy->GetTopPt(1.0);
            copy->SetLeftPt(left + static_cast<double>(i) * pitchH, 1.0);
            copy->SetTopPt(top + static_cast<double>(i) * pitchV, 1.0);
            const uint32_t id = copy->GetClassID();
            // The cast below is unchecked, so a class ID may be added here only if its class
            // derives from CLayoutFieldItem.
            if (id == kLayoutFieldItemID || id == kLayoutFilterColorItemID
                || id == kLayoutGradientItemID) {
                auto* field = static_cast<CLayoutFieldItem*>(copy);
                unsigned char text[256];
                field->GetFieldName(text);
                // Names count from 0 and captions from 1. With prefix "Ink", a field "L" in the
                // first copy becomes "Ink0_L", and its caption "Tone" becomes "Tone 1".
                joinPascal(prefix + std::to_string(i) + "_" + pascalText(text), text);
                field->SetFieldName(text);
                // The caption text is numbered; whether it is drawn stays as it was.
                const bool captioned = field->HaveCaption();
                field->GetCaption(text);
                joinPascal(pascalText(text) + " " + std::to_string(i + 1), text);
                field->SetCaption(text);
                field->UseCaption(captioned ? 1 : 0);
            }
            AddItem(copy);
        }
    }
}
