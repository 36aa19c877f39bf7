// NRipTransformable.cpp (qorRipEngine)

#include "NRipTransformable.h"

#include <memory>
#include <vector>

#include "NErrorHandler.h"
#include "NRImage.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipScope.h"
#include "NRipSources.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariables.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "VError.h"

// Keeps an element's transform lists in two states and its placement matrices and cached image
// beside them. Manager 0 is the source state. Refactor lets the base class make the working
// container, replaces variables in it, clones manager 0 into manager 1 and refactors each
// transform of that clone, so manager 0 stays reusable. The element owns both managers and the
// image through raw pointers, which the copy, reset and dispose paths delete and set to null.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipTransformable, NRipBaseObject)

namespace
{

// The variables sets and sources lists of a scope, in scope order, each replacing with flags 0.
std::vector<NRipScope::Provider> providersOf(NRipBasePtrArray& scope)
{
    std::vector<NRipScope::Provider> providers;
    for (auto holder = scope.begin(); holder != scope.end(); ++holder) {
        NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
        if (object && (object->IsKindOf(NRipVariables::GetThisClass()) ||
                       object->IsKindOf(NRipSources::GetThisClass())))
            providers.push_back({static_cast<NRipBaseObject*>(object), 0});
    }
    return providers;
}

} // namespace

NRipTransformable::NRipTransformable() : NRipBaseObject()
{
}

NRipTransformable::NRipTransformable(const std::string& name, NBaseObject* parent)
    : NRipBaseObject(name, parent)
{
}

NRipTransformable::NRipTransformable(const std::string& name, NDataContainer* data,
                                     NBaseObject* parent)
    : NRipBaseObject(name, data, parent)
{
}

NRipTransformable::NRipTransformable(const std::string& name, const NRipTransformable& source,
                                     NBaseObject* parent)
    : NRipBaseObject(name, source, parent)
{
    // The members start as null, so the deletes inside _copy have nothing to free on this path.
    _copy(source);
}

NRipTransformable::~NRipTransformable()
{
    _dispose();
}

void NRipTransformable::_cloneManager(NRipTransformManager*& mine, NRipTransformManager* theirs)
{
    // The old manager goes before `theirs` is read, so the two must never be the same object. A
    // null `theirs` leaves `mine` null.
    delete mine;
    mine = nullptr;
    if (!theirs)
        return;
    // Held by unique_ptr until the clone is complete: if Clone throws, the half-filled manager is
    // freed and `mine` stays null.
    auto made = std::make_unique<NRipTransformManager>();
    made->SetParent(this);
    made->Clone(*theirs);
    mine = made.release();
}

void NRipTransformable::_copy(const NRipTransformable& source)
{
    // Without this guard a self-copy would delete each manager and then clone from the deleted
    // one.
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    // The image is not taken over from the source; the next GetImage makes a new one.
    _disposeImage();
    _cloneManager(transformManager0, source.transformManager0);
    _cloneManager(transformManager1, source.transformManager1);
    localMatrix = source.localMatrix;
    originalLocalMatrix = source.originalLocalMatrix;
    globalMatrix = source.globalMatrix;
}

void NRipTransformable::Clone(NRipBaseObject& source)
{
    try {
        // A source of another class gives only its base part; the managers, matrices and image
        // here stay as they were.
        if (auto* element = dynamic_cast<NRipTransformable*>(&source))
            _copy(*element);
        else
            NRipBaseObject::_copy(source);
    }
    catch (...) {
    }
}

void NRipTransformable::SetLocalMatrix(const QorVTransform& matrix)
{
    localMatrix = matrix;
}

void NRipTransformable::SetOriginalLocalMatrix(const QorVTransform& matrix)
{
    originalLocalMatrix = matrix;
}

void NRipTransformable::SetGlobalMatrix(const QorVTransform& matrix)
{
    globalMatrix = matrix;
}

QorVTransform NRipTransformable::GetLocalMatrix() const
{
    return localMatrix;
}

QorVTransform NRipTransformable::GetOriginalLocalMatrix() const
{
    return originalLocalMatrix;
}

QorVTransform NRipTransformable::GetGlobalMatrix() const
{
    return globalMatrix;
}

NRipTransformManager* NRipTransformable::GetTransformationManager(int which)
{
    return which == 0 ? transformManager0 : which == 1 ? transformManager1 : nullptr;
}

NRipTransformManager* NRipTransformable::GetTransformationManager()
{
    return transformManager1 ? transformManager1 : transformManager0;
}

void NRipTransformable::ResetTransformationManager(int which)
{
    // Either reset deletes the old manager, so pointers got earlier from GetTransformationManager
    // become invalid. Any value but 0 and 1 does nothing.
    if (which == 0) {
        delete transformManager0;
        transformManager0 = nullptr;
        auto made = std::make_unique<NRipTransformManager>();
        made->SetParent(this);
        transformManager0 = made.release();
    }
    else if (which == 1) {
        _cloneManager(transformManager1, transformManager0);
    }
}

int NRipTransformable::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The presence of container 1 is the mark of an element already refactored.
    if (_getById(1))
        return 0;
    // Must run before _refactor, which looks up container 1 and, given a scope, fails with -1 when
    // there is none.
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipTransformable::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        // Without a scope no text is replaced, but manager 1 is still rebuilt and its transforms
        // refactored.
        if (scope) {
            NDataContainer* working = _getById(1);
            if (!working)
                return -1;
            const std::string text = NRipScope::SaveText(*working);
            // LoadText leaves the working copy as it was when the text does not parse.
            if (NeedStringReplace(const_cast<std::string*>(&text)))
                NRipScope::LoadText(*working, NRipScope::ReplacedText(text, providersOf(*scope)));
        }
        // Cloned from manager 0, not from the text rewritten above, so each transform gets flags
        // and scope to refactor itself. Without a manager 0 there is no manager 1 and the result
        // is 0.
        ResetTransformationManager(1);
        if (transformManager1) {
            struct Stage
            {
                NRipTransformManager::List* list;
                const char* failure;
            };
            const Stage stages[] = {
                {transformManager1->GetTransformationsPtr(), "Can't refactor transformations"},
                {transformManager1->GetPreTransformationsPtr(),
                 "Can't refactor pre transformations"},
                {transformManager1->GetPostTransformationsPtr(),
                 "Can't refactor post transformations"},
            };
            // The first failing transform ends the whole run with -1; those after it stay as
            // cloned.
            for (const Stage& stage : stages)
                for (NRipTransform* transform : *stage.list)
                    if (transform && transform->Refactor(flags, scope) != 0)
                        throw QorRuntimeException(stage.failure, 0);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipTransformable::CreateImage(QorVTransform*)
{
    try {
        auto* job = static_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
        if (!job)
            throw QorInvalidArgumentException("Parent is not a job", 0);
        const int space = job->OutputSpace();
        const int channels = job->OutputChannels();
        // Resolutions are narrowed to float precision: 300.1 reaches the image as about
        // 300.100006, while 300 is unchanged.
        const double xres = static_cast<float>(job->OutputResolutionX());
        const double yres = static_cast<float>(job->OutputResolutionY());
        const int bits = job->OutputBPC();
        const std::string profile = job->OutputProfileFilename().Data(4);
        NRImage blank(space, 1, 1, channels, xres, yres, bits, profile.c_str());
        QorVImage* made = blank.GetImage(nullptr);
        if (!made)
            return QorVImage();
        // Copied by value because `blank` is a local that ends with this block.
        QorVImage image = *made;
        // The old cached image is dropped only once a new one exists, so an earlier failure leaves
        // the cache as it was.
        _disposeImage();
        cachedImage = new QorVImage(image);
        return image;
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return QorVImage();
}

QorVImage* NRipTransformable::GetImage()
{
    // The typed null selects the matrix overload among those brought in from the base. The result
    // is read from cachedImage, so an override of CreateImage has to fill it. The element keeps
    // ownership of the returned pointer.
    if (!cachedImage)
        CreateImage(static_cast<QorVTransform*>(nullptr));
    return cachedImage;
}

void NRipTransformable::DisposeImage()
{
    _disposeImage();
}

void NRipTransformable::_disposeImage()
{
    delete cachedImage;
    cachedImage = nullptr;
}

int NRipTransformable::Validate()
{
    return 0;
}

void NRipTransformable::_dispose()
{
    NRipBaseObject::_dispose();
    _disposeImage();
    _clear();
}

void NRipTransformable::_clear()
{
    // A manager deletes the transforms in its lists, so pointers to those end here too.
    delete transformManager0;
    transformManager0 = nullptr;
    delete transformManager1;
    transformManager1 = nullptr;
}
