// NRipScope.cpp (qorRipEngine)

#include "NRipScope.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSources.h"
#include "NRipVariables.h"

#include <iterator>
#include <memory>
#include <sstream>

std::string NRipScope::SaveText(NDataContainer& data)
{
    std::ostringstream stream;
    if (!data.SaveToStream(stream, 0xFFFFFFFF))
        throw QorRuntimeException("Exception saving XML document", 0);
    return stream.str();
}

void NRipScope::LoadText(NDataContainer& data, const std::string& text)
{
    std::unique_ptr<NBaseObject> made(data.GetRuntimeClass()->CreateObject());
    auto* parsed = dynamic_cast<NDataContainer*>(made.get());
    if (!parsed)
        throw QorBadCastException(data.GetRuntimeClass()->name);
    std::istringstream stream(text);
    parsed->LoadFromStream(stream);
    data.Clone(*parsed);
}

int NRipScope::ReplaceWorkingCopy(NRipBaseObject& element, NRipBasePtrArray* scope)
{
    if (!scope)
        return 0;
    NDataContainer* working = element._getById(1);
    if (!working)
        return -1;
    try {
        std::string text = SaveText(*working);
        if (!NRipBaseObject::NeedStringReplace(&text))
            return 0;
        for (auto holder = scope->begin(); holder != scope->end(); ++holder) {
            NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
            if (!object || !(object->IsKindOf(NRipVariables::GetThisClass()) ||
                             object->IsKindOf(NRipSources::GetThisClass())))
                continue;
            const unsigned long flags = std::next(holder) == scope->end() ? 2 : 0;
            static_cast<NRipBaseObject*>(object)->ReplaceStringVariables(&text, -1, flags);
        }
        LoadText(*working, text);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
