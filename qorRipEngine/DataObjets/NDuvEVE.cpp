// NDuvEVE.cpp (qorRipEngine)

#include "NDuvEVE.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipInkset.h"
#include "NRipOutput.h"
#include "NRipScope.h"
#include "NRipSettingsElement.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <atomic>
#include <charconv>
#include <iterator>
#include <memory>
#include <strings.h>
#include <vector>

// Turns a settings element that names an output module into working values on the enclosing
// NRipOutput and a stored list of transformations. Refactor runs _refactor through RefactorOnce
// with refactorResult; _refactor replaces variables in the working data, opens a reader through
// gReaderFactory, writes the reader's answers to the output and stores the list under the main key
// plus ".Transformations". TransformManagerRefactor reads that list back later and fills a manager
// with copies, so it adds nothing until a list has been stored. The reader factory is shared by
// all elements in the process.
QOR_IMPLEMENT_CREATABLE_CLASS(NDuvEVE, NRipBaseObject)

// ---- The element ----------------------------------------------------------------------------

namespace {

const char* const kEngine = "qorvorsa";

// A reader over the loaded module; none while no module is loaded.
NOutputRipNSCmm* openModule(const NPath& module, unsigned long flags)
{
    // Null here becomes the "Can't load" exception in _refactor, so an element for this engine
    // then fails with -1.
    if (!NOutputRipNSCmm::_load())
        return nullptr;
    return new NOutputRipNSCmm(module, flags);
}

// Atomic because SetReaderFactory may swap it while _refactor reads it on another thread.
std::atomic<NDuvEVE::ReaderFactory> gReaderFactory{&openModule};

// Answers for a variable set of the scope (the set keeps the base replacement and answers each
// name) and notes whether a replacement raised: the set, or the guard against a value that
// refers to itself. A name the set does not know only stays in the text; a raise is reported by
// the replacement that caught it and fails the refactor.
class RaiseProbe : public NRipBaseObject
{
public:
    explicit RaiseProbe(NRipBaseObject& set) : NRipBaseObject("Variables", nullptr), set(set) {}
    int ReplaceStringVariables(std::string* text, int index, unsigned long flags) override
    {
        // Runs the base replacement on the probe, not on the set, so each name lookup comes back
        // through ReplaceValue below and is passed on to the set.
        const int result = NRipBaseObject::ReplaceStringVariables(text, index, flags);
        // Accumulated over calls, so a later pass without a raise can't hide an earlier one.
        raised = raised || ReplaceRaised();
        return result;
    }
    int ReplaceValue(NString& name, NString& value, int index, unsigned long flags) override
    {
        return set.ReplaceValue(name, value, index, flags);
    }
    bool Raised() const { return raised; }

private:
    NRipBaseObject& set;
    bool raised = false;
};

// Writes `value` only when the key is found. _refactor relies on this for "curve": it ignores the
// result and tests whether the string stayed empty.
bool attribute(NRipBaseObject& element, const char* key, std::string& value)
{
    NString text(std::string(), 4);
    if (!element.AttributeForKey(key, text, 0))
        return false;
    value = text.Data(4);
    return true;
}

// "%f" under the C locale, whatever the process's locale.
std::string sixDecimals(double value)
{
    // The longest finite double has 309 digits before the point; with sign, point and six decimals
    // that is 317 characters, so the conversion can't run out of room.
    char text[400];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the string is built from the end pointer. 720.5
    // gives "720.500000".
    return std::string(text, written.ptr);
}

// A scale to the module's resolution, which the output's pages end with.
void appendScale(NXML& list, double x, double y)
{
    auto scale = std::make_unique<NXML>();
    scale->Create("scale");
    NRipSettingsElement::SetMainAttribute(*scale, "ResolutionX", sixDecimals(x));
    NRipSettingsElement::SetMainAttribute(*scale, "ResolutionY", sixDecimals(y));
    NRipSettingsElement::SetMainAttribute(*scale, "interpolationMethod", "nearest");
    NDataContainerArray items;
    // Until this release the unique_ptr frees the node if setting an attribute throws.
    items.push_back(scale.release());
    NRipSettingsElement::AppendChildren(list, items);
}

// The curve of the module element, applied before the scale.
void appendCurve(NXML& list, const std::string& curve)
{
    auto lut = std::make_unique<NXML>();
    lut->Create("MapLut");
    NRipSettingsElement::SetMainAttribute(*lut, "Filename", curve);
    NRipSettingsElement::SetMainAttribute(*lut, "channelMap", "-1");
    NDataContainerArray items;
    items.push_back(lut.release());
    NRipSettingsElement::AppendChildren(list, items);
}

} // namespace

NDuvEVE::NDuvEVE() : NRipBaseObject("DuvEVE", nullptr) {}

NDuvEVE::NDuvEVE(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("DuvEVE", parentObject)
{
    // The result is dropped, so the creator isn't told when _load returns nonzero; null data
    // leaves an element with nothing loaded.
    if (data)
        NRipSettingsElement::Guarded(-1, [&] { return _load(data); });
}

NDuvEVE::NDuvEVE(const NDuvEVE& source, NBaseObject* parentObject)
    : NRipBaseObject("DuvEVE", parentObject)
{
    NRipSettingsElement::Guarded(-1, [&] {
        _copy(source);
        return 0;
    });
}

NDuvEVE::~NDuvEVE() = default;

NDuvEVE::ReaderFactory NDuvEVE::SetReaderFactory(ReaderFactory factory)
{
    // Null is swapped for the default before storing, so _refactor can call the loaded pointer
    // without a check. Handing the returned factory back restores it.
    return gReaderFactory.exchange(factory ? factory : &openModule);
}

void NDuvEVE::_copy(const NDuvEVE& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    // The result travels with the copied data, so a copy of a refactored element keeps the answer
    // that belongs to that data.
    refactorResult = source.refactorResult;
}

void NDuvEVE::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NDuvEVE*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NDuvEVE& NDuvEVE::operator=(const NDuvEVE& source)
{
    // Not wrapped in Guarded as in Clone, so an exception from the base copy reaches the caller.
    _copy(source);
    return *this;
}

bool NDuvEVE::Active()
{
    std::string engine, filename, flagsText;
    if (!attribute(*this, "engine", engine) || !attribute(*this, "filename", filename))
        return false;
    if (strcasecmp(engine.c_str(), kEngine) != 0)
        return false;
    if (!attribute(*this, "flags", flagsText))
        return true;
    // Only exactly 1 turns the module off; 3 keeps it on although bit 0 is set.
    return NString(flagsText, 4).UIntValue() != 1;
}

int NDuvEVE::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult,
                                             [&] { return _refactor(flags, scope); });
}

// Replaces variables in the working data as one text: save, replace, load back. The caller must
// pass a scope that isn't null; -1 means some variable set raised.
int NDuvEVE::_replaceVariables(NRipBasePtrArray* scope)
{
    NDataContainer& working = *_getById(1);
    std::string text = NRipScope::SaveText(working);
    if (!NeedStringReplace(&text))
        return 0;
    // The providers hold raw pointers to these probes. Holding each probe by unique_ptr keeps its
    // address fixed while the vector grows, and the vector must outlive the ReplacedText call.
    std::vector<std::unique_ptr<RaiseProbe>> probes;
    std::vector<NRipScope::Provider> providers;
    for (auto holder = scope->begin(); holder != scope->end(); ++holder) {
        NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
        if (!object || !object->IsKindOf(NRipVariables::GetThisClass()))
            continue;
        // Only the last holder of the scope gets 2, and only if it is a variable set. For
        // variables, output, variables the flags are 0 and 2; for variables, output the single
        // provider gets 0.
        const unsigned long flags = std::next(holder) == scope->end() ? 2 : 0;
        probes.push_back(std::make_unique<RaiseProbe>(*static_cast<NRipBaseObject*>(object)));
        providers.push_back({probes.back().get(), flags});
    }
    // Loaded back before the probes are asked, so after a -1 the working data already holds the
    // replaced text.
    NRipScope::LoadText(working, NRipScope::ReplacedText(text, providers));
    for (const auto& probe : probes)
        if (probe->Raised())
            return -1;
    return 0;
}

int NDuvEVE::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Outside the try block, so an exception from the base goes to the caller instead of becoming
    // -1 here.
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    try {
        if (scope && _replaceVariables(scope) != 0)
            return -1;

        std::string engine, filename, flagsText, curve;
        // An element for another engine, or without a file name, is no failure: it returns 0 and
        // stores no list.
        if (!attribute(*this, "engine", engine) || !attribute(*this, "filename", filename) ||
            strcasecmp(engine.c_str(), kEngine) != 0)
            return 0;
        const unsigned long moduleFlags =
            attribute(*this, "flags", flagsText) ? NString(flagsText, 4).UIntValue() : 0;
        attribute(*this, "curve", curve);

        auto* output = static_cast<NRipOutput*>(ParentKindOf(NRipOutput::GetThisClass()));
        if (!output)
            return -1;

        // The module is named by the value as loaded, never by a replaced one.
        std::unique_ptr<NOutputRipNSCmm> reader(
            gReaderFactory.load()(NPath(NString(filename, 4)), moduleFlags));
        if (!reader)
            throw QorRuntimeException("Can't load DuvEVE module", 0);

        // The units are set whatever the flags are. The two resolutions aren't written to the
        // output as values; they go into the scale transformation below.
        NString units("dpi", 4);
        output->SetValueForKey("ResolutionUnits", units, 1);
        const double x = reader->GetOutputResolutionX();
        const double y = reader->GetOutputResolutionY();
        // Bit 0 leaves the output's own space, depth and channel count alone: 0 and 2 write them,
        // 1 and 3 don't.
        if (!(moduleFlags & 1)) {
            // Every code but 6 becomes MULTICHANNEL, including 4 for CMYK and -1 for unknown.
            NString space(reader->GetOutputSpace() == 6 ? "RGB" : "MULTICHANNEL", 4);
            output->SetValueForKey("Space", space, 1);
            NString bits(std::to_string(reader->GetOtputBitsPerComponent()), 4);
            output->SetValueForKey("BitsPerComponent", bits, 1);
            NString channels(std::to_string(reader->GetOutputChannels()), 4);
            output->InksetAddr()->SetAttributeAsSpelled("NumChannels", channels, 1);
        }

        NXML list;
        list.Create("Transformations");
        if (!curve.empty())
            appendCurve(list, curve);
        appendScale(list, x, y);
        NDataContainerArray own;
        // The list order is curve, scale, then the module's own entries. Flags() belongs to this
        // element and is separate from moduleFlags, which came from the "flags" attribute.
        if (!(Flags() & 1) && reader->GetOutputTransformationsXML(own))
            NRipSettingsElement::AppendChildren(list, own);
        // Stored last, so a failure further up stores no new list, though the output may already
        // have taken some of the values.
        if (!_getById(1)->SetObjectForKey(MainKey() + ".Transformations", list))
            throw QorRuntimeException("Can't store the output module's transformations", 0);
        return 0;
    } catch (const NException& e) {
        // An NException is reported; anything else ends in the same -1 without a report.
        NErrorHandler::handle(e);
    } catch (...) {
    }
    return -1;
}

int NDuvEVE::TransformManagerRefactor(NRipTransformManager* manager, unsigned long flags,
                                      NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        NXML stored;
        // Tested before the manager, so a null manager is an error only when there is a list to
        // deliver.
        if (!ObjectForKey(MainKey() + ".Transformations", stored, 1))
            return 0;
        if (!manager)
            return -1;
        // A temporary manager that only parses the stored list; its transformations serve as
        // patterns for the copies.
        NRipTransformManager made;
        made.SetParent(this);
        const int result = made.SetData(&stored);
        if (result != 0)
            return result;
        for (NRipTransform* t : *made.GetTransformationsPtr()) {
            // Created from the runtime class, so each copy has the concrete type of its pattern.
            std::unique_ptr<NBaseObject> object(t->GetRuntimeClass()->CreateObject());
            auto* copy = dynamic_cast<NRipTransform*>(object.get());
            if (!copy)
                throw QorBadCastException(t->GetRuntimeClass()->name);
            copy->Clone(*t);
            // The parent is set before Refactor, so the copy is refactored as a child of the
            // receiving manager.
            copy->SetParent(manager);
            copy->Refactor(flags, scope);
            // Up to here the unique_ptr frees the copy if Clone or Refactor throws; copies added
            // in earlier rounds stay in the manager.
            object.release();
            manager->AddTransform(copy, -1);
        }
        return 0;
    });
}
