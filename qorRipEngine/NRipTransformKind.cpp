// NRipTransformKind.cpp (qorRipEngine)

#include "NRipTransformKind.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NRipBaseObject.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipScope.h"
#include "NRipSources.h"
#include "NRipVariables.h"
#include "NString.h"
#include "QorRipEngineExceptions.h"
#include "VError.h"

#include <iterator>
#include <strings.h>

namespace
{

// Gives the transform kinds their shared word tests, link error sorting and variable replacement.
// The word tests compare against two fixed lists, and LinkFailed sorts the exception that
// GuardLink caught. VariablePass saves an element's working copy as text, lets the matching
// objects of the scope replace its variables and loads the result back, so the working copy must
// exist beforehand.
const char* const kTrueWords[] = {"yes", "true", "on", "enabled", "1", "Y"};
const char* const kFalseWords[] = {"no", "false", "off", "disabled", "0", "N"};

template <size_t N>
bool isOneOf(const std::string& word, const char* const (&words)[N])
{
    // The array size comes from the template, so these lists need no null end entry. A word in
    // neither list is neither true nor false, so IsFalse is not the opposite of IsTrue.
    for (const char* w : words)
        if (strcasecmp(word.c_str(), w) == 0)
            return true;
    return false;
}

} // namespace

bool NRipTransformKind::IsTrue(const std::string& word)
{
    return isOneOf(word, kTrueWords);
}

bool NRipTransformKind::IsTrue(const NString& word)
{
    return IsTrue(word.Data(4));
}

bool NRipTransformKind::IsFalse(const std::string& word)
{
    return isOneOf(word, kFalseWords);
}

bool NRipTransformKind::IsFalse(const NString& word)
{
    return IsFalse(word.Data(4));
}

void NRipTransformKind::LinkFailed(Others others)
{
    try {
        // Valid only while an exception is being handled; without one the bare throw ends the
        // program.
        throw;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (...) {
        if (others == kRethrowOthers)
            throw;
    }
}

const std::vector<NRipTransformKind::Provider>& NRipTransformKind::DefaultProviders()
{
    // Holds the GetThisClass functions, not their results, so the class is asked for when an
    // object is tested.
    static const std::vector<Provider> providers = {
        {&NRipVariables::GetThisClass, 0},
        {&NRipSources::GetThisClass, 1},
    };
    return providers;
}

int NRipTransformKind::VariablePass(NRipBaseObject& element, NRipBasePtrArray* scope,
                                    const std::vector<Provider>& providers,
                                    unsigned long lastFlags)
{
    NDataContainer* working = element._getById(1);
    if (!scope || !working)
        return 0;
    std::string text;
    try {
        text = NRipScope::SaveText(*working);
    }
    catch (...) {
        return 0;
    }
    if (!NRipBaseObject::NeedStringReplace(&text))
        return 0;
    std::vector<NRipScope::Provider> offered;
    for (auto holder = scope->begin(); holder != scope->end(); ++holder) {
        NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
        if (!object)
            continue;
        // With lastFlags 3, a sources list in last place gets 3 | 1 = 3, and an earlier one 0 | 1
        // = 1.
        const unsigned long turn = std::next(holder) == scope->end() ? lastFlags : 0;
        for (const Provider& p : providers)
            if (object->IsKindOf(p.cls())) {
                offered.push_back({static_cast<NRipBaseObject*>(object), turn | p.addFlags});
                // The first matching class wins, so an object is offered once even if it fits
                // several providers.
                break;
            }
    }
    // Stands outside the try block so that a provider's exception reaches the caller, with the
    // working copy not yet reloaded.
    const std::string replaced = NRipScope::ReplacedText(text, offered);
    try {
        NRipScope::LoadText(*working, replaced);
    }
    catch (...) {
        return -1;
    }
    return 0;
}
