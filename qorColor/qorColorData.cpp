// qorColorData.cpp (qorColor)
// Dotted data queries: a key such as "Colorations.Coloration@1.Name" walks from the set to a
// coloration and an item and is answered by an attribute, a count, an index, a sub-object's
// text, an attribute of a sub-object or an image-data value.

#include "qorColor.h"

#include "NString.h"
#include "qorColorInterface.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Answers a dotted key by walking from the set down to a coloration and an item, one step per call
// of resolve. Each step is split off the front of the key, and the remaining text either selects a
// child object or decides which kind of answer is given. Kind travels with the void pointer
// because it is the only record of what the pointer refers to. Objects on the way are borrowed
// through the Addr functions, so nothing is freed here.
enum class Kind { Colorations, Coloration, Item };

struct Step
{
    std::string name;
    int index = -1;
    std::string tail;
};

Step split(const std::string& rest)
{
    Step step;
    // Only the first dot cuts, so later steps stay whole in the tail. "@" is then sought in the
    // head alone, which keeps the index of a later step out of this one.
    const size_t dot = rest.find('.');
    const std::string head = rest.substr(0, dot);
    if (dot != std::string::npos)
        step.tail = rest.substr(dot + 1);
    const size_t at = head.find('@');
    step.name = head.substr(0, at);
    // strtol gives 0 when no digits follow, so "Coloration@" means index 0, while "Coloration"
    // means -1.
    if (at != std::string::npos)
        step.index = static_cast<int>(std::strtol(head.c_str() + at + 1, nullptr, 10));
    return step;
}

bool same(const std::string& a, const char* b)
{
    return NString(a).CompareNoCase(b) == 0;
}

int putNumber(long value, char* buffer, unsigned long* capacity)
{
    // Numbers go out as text under the caller-buffer rules: 12 needs a capacity of at least 3.
    return qorcolor::putText(std::to_string(value), buffer, capacity);
}

// The count words and the coloration query each one asks.
int countQuery(const std::string& word)
{
    static const struct { const char* word; int query; } kWords[] = {
        {"count", 0}, {"countActive", 14}, {"countNoBackg", 15}, {"countActiveNoBackg", 16},
    };
    for (const auto& row : kWords) {
        if (same(word, row.word))
            return row.query;
    }
    // -1 marks a word that is no count word, since 0 is itself a valid query.
    return -1;
}

int answerCount(void* object, Kind kind, int query, char* buffer, unsigned long* capacity)
{
    if (kind == Kind::Item)
        return 0;
    int32_t count = 0;
    // A set is asked query 0 for all four words; a coloration gets the word's own query, such as
    // 14 for "countActive".
    const int result = kind == Kind::Colorations
                           ? qorColor_GetColorationsInformation(object, 0, &count, 4)
                           : qorColor_GetColorationInformation(object, query, &count, 4);
    return result != 0 ? result : putNumber(count, buffer, capacity);
}

int answerLast(void* object, Kind kind, void* parent, const std::string& name, char* buffer,
               unsigned long* capacity)
{
    if (object == nullptr)
        return -1;
    int result = qorColor_GetAttribute(object, name.c_str(), buffer, capacity);
    // Any nonzero result, -4 included, leads on to the sub-object of the same name, whose result
    // then replaces the first.
    if (result != 0 && kind == Kind::Coloration)
        result = qorColor_GetColorationXMLObject(object, nullptr, name.c_str(), buffer, capacity);
    else if (result != 0 && kind == Kind::Item)
        result = qorColor_GetColorationItemXMLObject(object, parent, name.c_str(), buffer,
                                                     capacity);
    return result;
}

int answerSubObject(void* object, Kind kind, void* parent, const Step& step, char* buffer,
                    unsigned long* capacity)
{
    if (kind == Kind::Colorations)
        return 0;
    if (object == nullptr)
        return -1;
    const char* name = step.name.c_str();
    const char* attribute = step.tail.c_str();
    if (kind == Kind::Coloration) {
        const int result = qorColor_GetColorationXMLObjectAttr(object, nullptr, name, attribute,
                                                               buffer, capacity);
        // The image-data key is the whole tail without the step's name: "A.B.C" on a coloration
        // looks up "B.C".
        return result == 0 ? 0 : qorColor_GetColorationIData(object, attribute, buffer, capacity);
    }
    const int result = qorColor_GetColorationItemXMLObjectAttr(object, parent, name, attribute,
                                                               buffer, capacity);
    return result == 0 ? 0 : qorColor_GetColorationItemIData(object, attribute, buffer, capacity);
}

int resolve(const std::string& rest, void* object, Kind kind, void* parent, char* buffer,
            unsigned long* capacity)
{
    const Step step = split(rest);
    // Tested first, so a last word is looked up as a name even if it reads "count" or "index";
    // those words need a step before them, as in "Coloration.count".
    if (step.tail.empty())
        return answerLast(object, kind, parent, step.name, buffer, capacity);
    if (same(step.tail, "index"))
        return putNumber(step.index, buffer, capacity);
    const int query = countQuery(step.tail);
    if (query >= 0) {
        // The count is asked of the object reached so far, not of the step named before the word.
        // That object is null when an earlier index found nothing.
        if (object == nullptr)
            return -5;
        return answerCount(object, kind, query, buffer, capacity);
    }
    const bool coloration = same(step.name, "Coloration");
    const bool item = same(step.name, "ColorationItem");
    // The child becomes the object and the current object its parent. A null child is passed on as
    // well and is caught where the answer is made.
    if (coloration && kind == Kind::Colorations)
        return resolve(step.tail, qorColor_GetColorationAddr(object, step.index),
                       Kind::Coloration, object, buffer, capacity);
    if (item && kind == Kind::Coloration)
        return resolve(step.tail, qorColor_GetColorationItemAddr(object, step.index), Kind::Item,
                       object, buffer, capacity);
    if (coloration || item)
        return -1;
    return answerSubObject(object, kind, parent, step, buffer, capacity);
}

}   // namespace

int qorColor_GetColorationsData(void* set, const char* key, char* buffer,
                                unsigned long* capacity)
{
    if (set == nullptr)
        return -5;
    // Only the capacity address is required; a null buffer is let through because it asks for the
    // size.
    if (key == nullptr || capacity == nullptr)
        return -1;
    return qorcolor::guarded(-1, [&] {
        const std::string text(key);
        const size_t dot = text.find('.');
        if (!same(text.substr(0, dot), "Colorations"))
            return -1;
        const std::string rest = dot == std::string::npos ? "" : text.substr(dot + 1);
        return resolve(rest, set, Kind::Colorations, nullptr, buffer, capacity);
    });
}
