// NRipVantelCMMTransform.cpp (qorRipEngine)

#include "NRipVantelCMMTransform.h"

#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

#include <string>

// Sends an image's colour bands through the engine behind qorLibVantelCMM, steered by a settings
// file and a variables file. Refactor comes first: it resolves both file attributes in the working
// copy, turning source identifiers into paths where the path is absent. Link then has _params read
// those paths back and _link choose, by interpretation and band count, what goes through the
// engine. The two stages share only the working copy's attributes, so a link without a working
// copy fails before the engine is reached.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVantelCMMTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipVantelCMMTransformException,
                                  "VantelCMM transformation error")

namespace
{

// Both files carry the same demands, so the two validation rows share this set of flags.
const int kRequiredFile = kValidatorRequired | kValidatorFileExists | kValidatorNotEmpty |
                          kValidatorReserved;

// The interpretations the engine takes, with the number of colour bands that go through it.
const struct
{
    // Compared with the image's Type(); an interpretation with no row here ends in the "Invalid
    // space" exception, except multiband, which _link handles before the search.
    int interpretation;
    int colourBands;
} kSpaces[] = {
    {VIPS_INTERPRETATION_RGB, 3},
    {VIPS_INTERPRETATION_RGB16, 3},
    {VIPS_INTERPRETATION_sRGB, 3},
    {VIPS_INTERPRETATION_CMYK, 4},
};

// The file attribute, or its source identifier's file; `empty` when neither is there.
void resolveFile(NRipBaseObject& element, NRipTransformManager& manager, const char* key,
                 const char* idKey, const char* empty)
{
    // A path already present wins and the identifier is not looked at. Only without one is the
    // identifier read, and a missing or unknown identifier throws, which _refactor turns into -1.
    NString value;
    if (element.AttributeForKey(key, value, 1))
        return;
    NString id;
    if (!element.AttributeForKey(idKey, id, 1))
        throw NRipVantelCMMTransformException(empty, NRipVantelCMMTransformException::eCode);
    NPath path;
    if (!manager.GetSourceURLbyID(id, path))
        throw NRipVantelCMMTransformException(
            NString::StringWithFormat("Invalid ID %s", id.Data(4).c_str()),
            NRipVantelCMMTransformException::eCode);
    // The found path is stored under the plain file key, so _params needs to read only that key,
    // whichever way the file was named.
    element.SetAttributeForKey(key, path.Data(4).c_str(), 1);
}

} // namespace

// The table is handed to the base constructor without a count; the empty row closes it.
NRipValidationManager NRipVantelCMMTransform::validations[] = {
    {"VantelCMM", "VantelCMMSettings", kRequiredFile, NFile(),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"VantelCMM", "VantelCMMVariables", kRequiredFile, NFile(),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipVantelCMMTransform::NRipVantelCMMTransform()
    : NRipTransform("VantelCMM", nullptr, validations)
{
}

NRipVantelCMMTransform::NRipVantelCMMTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipVantelCMMTransform::~NRipVantelCMMTransform() = default;

NRipVantelCMMTransform& NRipVantelCMMTransform::operator=(NRipVantelCMMTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipVantelCMMTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // A working copy that already exists means the element has been refactored; a repeated call
    // succeeds without resolving anything again.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipVantelCMMTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        // Variables are replaced before the lookups, so a path or identifier may itself be written
        // as a variable reference.
        NRipTransformKind::VariablePass(*this, scope);
        NRipTransformManager* manager = _manager();
        // The bare -1 lands in the catch-all below: the method returns -1 without passing anything
        // to the error handler.
        if (!manager)
            throw -1;
        resolveFile(*this, *manager, "VantelCMMSettings", "VantelCMMSettingsID",
                    "Empty settings file");
        resolveFile(*this, *manager, "VantelCMMVariables", "VantelCMMVariablesID",
                    "Empty variables file");
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipVantelCMMTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipVantelCMMParams*>(record);
        NString settings;
        NString variables;
        AttributeForKey("VantelCMMSettings", settings, 1);
        AttributeForKey("VantelCMMVariables", variables, 1);
        params->settings = NPath(settings);
        params->variables = NPath(variables);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipVantelCMMTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipVantelCMMParams params;
    if (_params(&params) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        // The strings are local, writable copies because the engine call takes pointers to their
        // first characters; they must live until the call returns.
        std::string settings = params.settings.CStr(0);
        std::string variables = params.variables.CStr(0);
        if (in.Type() == VIPS_INTERPRETATION_MULTIBAND) {
            result = in;
            return;
        }
        for (const auto& space : kSpaces) {
            if (in.Type() != space.interpretation)
                continue;
            // With no bands beyond the colour ones the whole image goes to the engine and nothing
            // has to be joined afterwards.
            if (in.Bands() <= space.colourBands) {
                result = in.qorLibVantelCMM(&settings[0], &variables[0]);
                return;
            }
            const QorVImage converted = in.extract_bands(0, space.colourBands)
                                            .qorLibVantelCMM(&settings[0], &variables[0]);
            // A six-band CMYK image sends bands 0 to 3 through the engine, then gets bands 4 and 5
            // joined behind the result, untouched.
            result = converted.bandjoin(
                in.extract_bands(space.colourBands, in.Bands() - space.colourBands));
            return;
        }
        throw NRipVantelCMMTransformException("Invalid space",
                                              NRipVantelCMMTransformException::eCode);
    });
    _postLink(result);
    return result;
}

int NRipVantelCMMTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
