// NDuvEVEAssignTransform.cpp (qorRipEngine)

#include "NDuvEVEAssignTransform.h"

#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NPath.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

#include <string>

// Work is split in two phases that share the element's working copy. Refactor makes the copy,
// replaces variables and stores the file found for "SourceID" as "Filename"; Link later reads
// "Filename" back through _params and lets qorAssignCMM put that profile on the image. Refactor
// therefore has to run before Link.
QOR_IMPLEMENT_CREATABLE_CLASS(NDuvEVEAssignTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NDuvEVEAssignTransformException,
                                  "CMM assign transformation error")

NRipValidationManager NDuvEVEAssignTransform::validations[] = {
    {"AssignProfile", "SourceID", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NDuvEVEAssignTransform::NDuvEVEAssignTransform()
    : NRipTransform("AssignProfile", nullptr, validations)
{
}

NDuvEVEAssignTransform::NDuvEVEAssignTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NDuvEVEAssignTransform::~NDuvEVEAssignTransform() = default;

NDuvEVEAssignTransform& NDuvEVEAssignTransform::operator=(NDuvEVEAssignTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NDuvEVEAssignTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means an earlier call has been here, so a repeat neither copies nor
    // resolves again.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NDuvEVEAssignTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        if (NRipTransformKind::VariablePass(*this, scope) != 0)
            return -1;
        NRipTransformManager* manager = _manager();
        // The bare -1 ends in the catch-all below, so a missing manager gives -1 without a report,
        // while an unknown id is reported through NErrorHandler.
        if (!manager)
            throw -1;
        NString id;
        NPath path;
        if (AttributeForKey("SourceID", id, 1) && manager->GetSourceURLbyID(id, path)) {
            SetAttributeForKey("Filename", path.Data(4).c_str(), 1);
            return 0;
        }
        throw NDuvEVEAssignTransformException(
            NString::StringWithFormat("Invalid id %s", id.Data(4).c_str()),
            NDuvEVEAssignTransformException::eCode);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NDuvEVEAssignTransform::_params(void* record)
{
    // "Filename" is written by _refactor into the working copy, so without one there is nothing to
    // read.
    if (!_getById(1))
        return -1;
    try {
        NString file;
        AttributeForKey("Filename", file, 1);
        *static_cast<NPath*>(record) = NPath(file.Data(4));
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NDuvEVEAssignTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NPath file;
    // Thrown outside GuardLink, so the guard's handling does not apply to it.
    if (_params(&file) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        // A local copy, because the call takes a pointer to writable characters; &path[0] is valid
        // for an empty name too.
        std::string path = file.Data(4);
        result = in.qorAssignCMM(&path[0], 0);
    });
    _postLink(result);
    return result;
}

int NDuvEVEAssignTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    // Only an invalid image gives 1; an exception from _link passes through to the caller.
    return out.isValid() ? 0 : 1;
}
