// NRipRepetition.cpp (qorRipEngine)

#include "NRipRepetition.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipLocator.h"
#include "NRipObject.h"
#include "NRipVariable.h"
#include "NRipVariables.h"
#include "NString.h"
#include "NUnitConvert.h"
#include "QorRipEngineExceptions.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <strings.h>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipRepetition, NRipContainer)

namespace {

// The attributes that variables may change, in the order the providers see them.
enum Attribute { kCount, kList, kItem, kDirection, kMaxItems, kMaxSize, kEnable, kAttributeCount };
const char* const kAttributeNames[kAttributeCount] = {"Count",    "List",    "Item",  "direction",
                                                      "MaxItems", "MaxSize", "enable"};

int gMaxCount = 100000;

std::string text(const NString& value)
{
    return value.Data(4);
}

NString utf8(const std::string& value)
{
    return NString(value, 4);
}

// A cell length of container 0 in points; pixels count output pixels. The resolution is asked
// for only then: the settings getters climb the whole parent chain.
double cellLength(NRipBaseObject& element, const char* key, bool across)
{
    NString value(std::string(), 4);
    if (!element.AttributeForKey(key, value, 0))
        return 0;
    double points = NUnitConvert::unit2eps(text(value), kUnitNone);
    if (NUnitConvert::seeUnits(text(value)) == kUnitPixel) {
        const double resolution =
            across ? element.OutputResolutionX() : element.OutputResolutionY();
        points = points / resolution * 72;
    }
    return points;
}

// "Count" as a number: the strict integer rule of NString::IntValue, except that an integer
// beyond the int range keeps its size (up to the 64-bit limits) instead of reading as 0, so
// that it is refused rather than silently making no copies. `written` gets the number as
// written, without the white space in front.
long long countValue(const std::string& count, std::string& written)
{
    const size_t start = count.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos)
        return 0;
    size_t digits = start;
    if (count[digits] == '+' || count[digits] == '-')
        ++digits;
    if (digits == count.size() ||
        count.find_first_not_of("0123456789", digits) != std::string::npos)
        return 0;
    written = count.substr(start);
    return std::strtoll(written.c_str(), nullptr, 10);  // saturates beyond the 64-bit range
}

// A length of a refactored object in points; 0 and false when absent.
bool objectLength(NRipBaseObject& object, const char* key, double& points)
{
    NString value(std::string(), 4);
    points = 0;
    if (!object.AttributeForKey(key, value, 1))
        return false;
    points = NUnitConvert::unit2eps(text(value), kUnitPoint);
    return true;
}

// A set "Variables" without parent holding the one variable name = value. Both are made under
// `poolOwner` so that their documents share its name pool (a pool is costly to make); the set
// is then left without parent.
NRipVariables* oneVariable(const std::string& name, const std::string& value,
                           NBaseObject* poolOwner)
{
    auto set = std::make_unique<NRipVariables>("Variables", poolOwner);
    set->SetParent(nullptr);
    auto variable =
        std::make_unique<NRipVariable>(static_cast<NDataContainer*>(nullptr), set.get());
    variable->SetAttributeForKey("name", name.c_str(), 0);
    variable->SetAttributeForKey("value", value.c_str(), 0);
    set->PushBack(variable.release());
    return set.release();
}

NRipLocator* givenLocator(NRipBasePtrArray* scope)
{
    if (!scope)
        return nullptr;
    for (NRipBasePtr* holder : *scope) {
        NBaseObject* object = holder ? holder->Ptr() : nullptr;
        if (object && object->IsKindOf(NRipLocator::GetThisClass()))
            return dynamic_cast<NRipLocator*>(object);
    }
    return nullptr;
}

// Lends the holders of a given scope to a copy scope: they are moved to its end, and moved
// back when the loan ends. Cloning every holder for every copy instead makes nested
// repetitions quadratic in their depth, since each level adds holders to the scope below it;
// the copy scope holds the same objects in the same order either way.
class ScopeLoan
{
public:
    ScopeLoan(NRipBasePtrArray& borrower, NRipBasePtrArray* lender)
        : borrower(borrower), lender(lender && !lender->empty() ? lender : nullptr)
    {
        if (!this->lender)
            return;
        first = this->lender->begin();
        last = std::prev(this->lender->end());
        borrower.splice(borrower.end(), *this->lender);
    }
    ~ScopeLoan()
    {
        if (lender)
            lender->splice(lender->end(), borrower, first, std::next(last));
    }
    ScopeLoan(const ScopeLoan&) = delete;
    ScopeLoan& operator=(const ScopeLoan&) = delete;

private:
    NRipBasePtrArray& borrower;
    NRipBasePtrArray* lender;
    NRipBasePtrArray::iterator first;
    NRipBasePtrArray::iterator last;
};

void reportSize(NRipLocator* locator, double width, double height)
{
    if (!locator)
        return;
    locator->width = width;
    locator->height = height;
}

// Copies per line: "MaxItems" (at least 1), or what fits into "MaxSize" (at least 1).
int copiesPerLine(const NString& maxItems, const NString& maxSize, double left, double top,
                  double width, double height, bool horizontal)
{
    int perLine = -1;
    if (!maxItems.Data().empty())
        perLine = std::max(maxItems.IntValue(), 1);
    if (!maxSize.Data().empty()) {
        const double size = cut_to_int32(NUnitConvert::unit2eps(text(maxSize), kUnitNone));
        const double line = horizontal ? (size - left) / width : (size - top) / height;
        perLine = std::max(cut_to_int32(line), 1);
    }
    return perLine;
}

} // namespace

// Left, top, right, bottom in points; empty when it encloses nothing.
struct NRipRepetition::Box
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }

    // An empty box becomes `other`; otherwise both are enclosed, even when `other` is empty.
    void add(const Box& other)
    {
        if (empty()) {
            *this = other;
            return;
        }
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
};

// Where the copies go: the first cell, the cell size, the given locator's position.
struct NRipRepetition::Grid
{
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double locatorX = 0;
    double locatorY = 0;
    bool horizontal = true;
    int perLine = -1;           // -1: one unlimited line
};

NRipRepetition::NRipRepetition() : NRipContainer("Repetition", nullptr)
{
}

NRipRepetition::NRipRepetition(NDataContainer* data, NBaseObject* parentObject)
    : NRipContainer("Repetition", data, parentObject)
{
}

NRipRepetition::NRipRepetition(const NRipRepetition& source, NBaseObject* parentObject)
    : NRipContainer("Repetition", source, parentObject)
{
}

NRipRepetition::~NRipRepetition() = default;

// The copies that the repetitions above this one are making at once: the product of their
// counts, or 1 outside any expansion.
long long NRipRepetition::_enclosingCopies() const
{
    for (NBaseObject* up = Parent(); up;) {
        auto* repetition = dynamic_cast<NRipRepetition*>(up);
        if (repetition && repetition->copies)
            return repetition->copies;
        auto* element = dynamic_cast<NRipBaseObject*>(up);
        up = element ? element->Parent() : nullptr;
    }
    return 1;
}

void NRipRepetition::SetMaxCount(int count)
{
    gMaxCount = count;
}

int NRipRepetition::MaxCount()
{
    return gMaxCount;
}

int NRipRepetition::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    if (containers[1])
        return 0;
    const int result = NRipContainer::Refactor(flags, scope);
    if (result != 0)
        return result;
    const int expanded = _refactor(flags, scope);
    // A failed expansion is not a refactor: the next call runs it again.
    if (expanded != 0)
        _dropRefactor();
    return expanded;
}

int NRipRepetition::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        std::vector<NString> values(kAttributeCount, NString(std::string(), 4));
        for (int i = 0; i < kAttributeCount; ++i)
            AttributeForKey(kAttributeNames[i], values[i], 0);
        // An empty "Count" asks the providers for the size of the list, also when nothing in
        // the working copy holds a reference.
        const bool countOfList = values[kCount].Data().empty();
        if (countOfList)
            values[kCount] = utf8(gVarPrefix + text(values[kList]) + ".Count" + gVarSufix);
        NRipLocator* locator = givenLocator(scope);
        _replaceAttributes(scope, kAttributeNames, values, countOfList);

        const bool disabled = _disabled(values[kEnable]);
        _emptyList(1);
        if (disabled) {
            reportSize(locator, 0, 0);
            return 0;
        }

        const Grid grid = _grid(values, locator);
        std::string written;
        const long long count = countValue(text(values[kCount]), written);
        if (count <= 0) {
            reportSize(locator, 0, 0);
            return 0;
        }
        // Nested counts multiply: the limit holds for the copies made at once.
        const long long enclosing = _enclosingCopies();
        if (count > gMaxCount || count * enclosing > gMaxCount)
            throw QorOutOfRangeException(
                "Repetition count " + written +
                    (enclosing > 1 ? " times " + std::to_string(enclosing) + " enclosing copies"
                                   : std::string()) +
                    " is above " + NString::StringWithInt(gMaxCount),
                QorOutOfRangeException::eCode);
        struct Expanding
        {
            long long& copies;
            ~Expanding() { copies = 0; }
        } expanding{copies};
        copies = count * enclosing;
        Box total;
        const int result = _makeCopies(flags, scope, grid, static_cast<int>(count),
                                       text(values[kList]), text(values[kItem]), total);
        if (result != 0)
            return result;
        reportSize(locator, total.right - total.left, total.bottom - total.top);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// A false "enable" in the working copy, or as the variables left it.
bool NRipRepetition::_disabled(const NString& enable)
{
    NString working(std::string(), 4);
    return (AttributeForKey("enable", working, 1) && IsOffWord(working)) ||
           (!enable.Data().empty() && IsOffWord(enable));
}

// The first cell and the cell size from container 0 (never variable-replaced), the direction
// and the copies per line.
NRipRepetition::Grid NRipRepetition::_grid(const std::vector<NString>& values,
                                           NRipLocator* locator)
{
    Grid grid;
    grid.left = cellLength(*this, "left", true);
    grid.top = cellLength(*this, "top", false);
    grid.width = cellLength(*this, "width", true);
    grid.height = cellLength(*this, "height", false);
    grid.locatorX = locator ? locator->x : 0;
    grid.locatorY = locator ? locator->y : 0;
    grid.horizontal = strcasecmp(text(values[kDirection]).c_str(), "v") != 0;
    grid.perLine = copiesPerLine(values[kMaxItems], values[kMaxSize], grid.left, grid.top,
                                 grid.width, grid.height, grid.horizontal);
    return grid;
}

// Copy after copy, cell after cell; a copy that placed nothing leaves no gap.
int NRipRepetition::_makeCopies(unsigned long flags, NRipBasePtrArray* scope, const Grid& grid,
                                int count, const std::string& list, const std::string& item,
                                Box& total)
{
    int cell = 0;
    Box previous;
    for (int i = 0; i < count; ++i) {
        int column = 0;
        int row = 0;
        if (grid.perLine == -1)
            (grid.horizontal ? column : row) = cell;
        else if (grid.horizontal)
            row = cell / grid.perLine, column = cell % grid.perLine;
        else
            column = cell / grid.perLine, row = cell % grid.perLine;

        Box copy;
        if (!_template().empty()) {
            Copy place;
            place.dx = grid.width != 0 ? grid.width * column
                                       : (previous.right - previous.left) * column;
            place.dy = grid.height != 0 ? grid.height * row
                                        : (previous.bottom - previous.top) * row;
            place.order = NString::StringWithInt(cell);
            place.item = list + "@" + NString::StringWithInt(i);
            for (NRipBaseObject* child : _template()) {
                const int result = _placeChild(*child, flags, scope, grid, place, item, copy);
                if (result != 0)
                    return result;
            }
        }
        if (!copy.empty())
            ++cell;
        total.add(copy);
        previous = copy;
    }
    return 0;
}

// One child of one copy: refactored with the copy's own scope, its box added to the copy's,
// and the copy's white cell made before the first child that gives the copy a size.
int NRipRepetition::_placeChild(NRipBaseObject& child, unsigned long flags,
                                NRipBasePtrArray* scope, const Grid& grid, Copy& place,
                                const std::string& item, Box& copy)
{
    NRipBasePtrArray copyScope;
    auto* locator = new NRipLocator;
    copyScope.push_back(new NRipBaseSharedPtr(oneVariable("order", place.order, this)));
    copyScope.push_back(new NRipBaseSharedPtr(oneVariable(item, place.item, this)));
    copyScope.push_back(new NRipBaseSharedPtr(locator));
    locator->x = grid.left + grid.locatorX + place.dx;
    locator->y = grid.top + grid.locatorY + place.dy;
    const ScopeLoan loan(copyScope, scope);

    std::unique_ptr<NRipBaseObject> clone;
    const int result = _refactorClone(child, flags, &copyScope, clone);
    if (result != 0)
        return result;

    Box box;
    if (clone->IsKindOf(NRipObject::GetThisClass())) {
        double width = 0;
        double height = 0;
        objectLength(*clone, "left", box.left);
        objectLength(*clone, "top", box.top);
        if (objectLength(*clone, "width", width))
            box.right = box.left + width;
        if (objectLength(*clone, "height", height))
            box.bottom = box.top + height;
    } else {
        // The locator's x and y already hold the cell's position, which stored layouts count
        // twice here.
        box.left = locator->x + grid.locatorX + grid.left + place.dx;
        box.top = locator->y + grid.locatorY + grid.top + place.dy;
        box.right = box.left + locator->width;
        box.bottom = box.top + locator->height;
    }
    copy.add(box);

    if (!place.whiteDone && !copy.empty()) {
        place.whiteDone = true;
        const int white = _addWhiteCell(flags, copyScope, grid, copy);
        if (white != 0)
            return white;
    }
    expanded.push_back(clone.get());
    clone.release();
    return 0;
}

// A blank object of the cell's size at the copy's position, when the grid has cells.
int NRipRepetition::_addWhiteCell(unsigned long flags, NRipBasePtrArray& copyScope,
                                  const Grid& grid, Box& copy)
{
    double width = grid.width;
    double height = grid.height;
    if ((width == 0) != (height == 0))
        (width == 0 ? width : height) = 1;
    if (width == 0 || height == 0)
        return 0;
    std::unique_ptr<NRipObject> white(NRipObject::WhiteObject(0, 0, width, height));
    if (!white)
        return -1;
    white->SetParent(this);
    const int result = white->Refactor(flags, &copyScope);
    if (result != 0)
        return result;
    expanded.push_back(white.get());
    white.release();
    copy.left = std::min(copy.left, 0.0);
    copy.top = std::min(copy.top, 0.0);
    copy.right = std::max(copy.right, width);
    copy.bottom = std::max(copy.bottom, height);
    return 0;
}
