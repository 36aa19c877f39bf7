// NRipSystem.cpp (qorRipEngine)

#include "NRipSystem.h"

#include "NDateTime.h"
#include "NDateTimeFormatter.h"
#include "NException.h"
#include "NRipSettingsElement.h"

#include <cstring>

// Answers variable lookups with the current date or time. ReplaceValue splits the key twice, first
// into head and rest, then the rest into word and option, takes the format from a small table or
// from the option, and formats one clock reading. The clock is a single static pointer, so
// SetClock changes it for all instances at once, and it does so without a lock.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSystem, NRipBaseObject)

namespace {

NDateTime localNow()
{
    return NDateTime();
}

NRipSystem::Clock _gClock = &localNow;

struct Word
{
    const char* name;
    const char* format;
};

const Word kWords[] = {
    {"Date", "%d-%m-%y"},
    {"Time", "%H:%M"},
};

} // namespace

NRipSystem::NRipSystem() : NRipBaseObject("System", nullptr)
{
}

NRipSystem::~NRipSystem() = default;

void NRipSystem::Clone(NRipBaseObject& source)
{
    NRipBaseObject::Clone(source);
}

NRipSystem& NRipSystem::operator=(const NRipSystem& source)
{
    NRipBaseObject::_copy(source);
    // The stored result goes along with the base data, so the copy starts from the same Refactor
    // state as the source.
    refactorResult = source.refactorResult;
    return *this;
}

int NRipSystem::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipBaseObject::Refactor(flags, scope);
    });
}

void NRipSystem::SetClock(Clock clock)
{
    _gClock = clock ? clock : &localNow;
}

int NRipSystem::ReplaceValue(NString& name, NString& value, int, unsigned long flags)
{
    const std::string whole = name.Data(4);
    NString key(whole, 4);
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(key, head, rest, nullptr);
    if (head.CompareNoCase("System") != 0)
        return -1;

    NString word(std::string(), 4);
    NString option(std::string(), 4);
    DecomposeKey(rest, word, option, nullptr);
    for (const Word& w : kWords) {
        if (word.CompareNoCase(w.name) != 0)
            continue;
        std::string format = w.format;
        const std::string& text = option.Data();
        const size_t hash = text.find('#');
        // The option replaces the table's format only when it holds both "formater" and a '#'. The
        // text after the first '#' is then taken whole: "formater#%Y" gives "%Y". An option that
        // lacks either part is ignored and the default format stays.
        if (!text.empty() && text.find("formater") != std::string::npos &&
            hash != std::string::npos)
            format = text.substr(hash + 1);
        value.Assign(NDateTimeFormatter::Format(_gClock(), format, NDateTimeFormatter::UTC), 4);
        return 0;
    }
    if ((flags ? flags : static_cast<unsigned long>(ReplaceMode())) & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    throw QorRuntimeException("NRipSystem::_provider of var '" + whole + "' not found", 0);
}
