// NRJob.cpp (qorRipEngine)

#include "NRJob.h"

#include "NDuvEVE.h"
#include "NRipBasePtr.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipOutput.h"
#include "NRipPage.h"
#include "NRipTransformable.h"
#include "NRipVariables.h"
#include "QorRipEngineExceptions.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NLog.h"
#include "NXML.h"
#include "QorVImage.h"
#include "VError.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Turns a job description into one image by running it as a job inside the outer one. Load builds
// the nested job, fills it from the XML document, passes down the outer output and flags, and
// refactors it with the stored arguments. GetImage and Resize call Load only while no job exists,
// whereas Export needs one already loaded. SetArguments has to come before Load, which is where
// the arguments are read. Failures inside Load, GetImage and Export come back as -1, null or a
// partly stacked image, not as exceptions.
QOR_IMPLEMENT_CREATABLE_CLASS(NRJob, NRImage)

namespace
{

const int kUtf8 = 4;

// The canonical form of `path`; empty when it names nothing.
std::string canonical(const std::string& path)
{
    if (path.empty())
        return std::string();
    // With a null buffer realpath allocates the result by malloc, hence std::free as the deleter.
    // It gives null for a path that does not exist.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

NRipVariables* variablesOf(NRipBasePtr* holder)
{
    return holder ? dynamic_cast<NRipVariables*>(holder->Ptr()) : nullptr;
}

} // namespace

NRJob::NRJob()
{
    NRJob::UpdateChecksum();
}

NRJob::~NRJob()
{
    arguments._release();
    delete job;
    job = nullptr;
}

NRJob& NRJob::operator=(NRJob&)
{
    return *this;
}

void NRJob::Clone(NRJob&)
{
}

void NRJob::UpdateChecksum()
{
    NChecksum sum;
    sum.Update(std::to_string(reinterpret_cast<uintptr_t>(this)));
    checksum = sum.Checksum();
}

void NRJob::SetParent(NBaseObject* object)
{
    // The test needs the old parent, so NRImage::SetParent comes last. With a null parent the job
    // is left without observers.
    if (job && object != parent) {
        job->RemoveObservers();
        job->SetParent(object);
        if (object)
            job->AddObservers();
    }
    NRImage::SetParent(object);
}

NRipJob* NRJob::GetJob()
{
    return job;
}

NDataContainer* NRJob::GetData()
{
    return job ? job->GetData(1) : nullptr;
}

NRipBasePtr* NRJob::_copyHolder(NRipBasePtr* holder)
{
    if (!holder)
        return nullptr;
    // The copy gets the runtime class of `holder`, so the holder kind survives. `made` owns it
    // until Clone has returned, so a throwing Clone leaks nothing.
    std::unique_ptr<NBaseObject> made(holder->GetRuntimeClass()->CreateObject());
    auto* copy = dynamic_cast<NRipBasePtr*>(made.get());
    if (!copy)
        return nullptr;
    copy->Clone(holder);
    made.release();
    return copy;
}

void NRJob::SetArguments(NString& id, unsigned long value, NRipBasePtrArray* list)
{
    // Earlier arguments go first: each call replaces the whole set, and a null list just empties
    // it.
    arguments._release();
    if (list)
        for (NRipBasePtr* holder : *list) {
            if (NRipVariables* set = variablesOf(holder)) {
                std::unique_ptr<NRipVariables> reduced(new NRipVariables(*set, id, nullptr));
                arguments.push_back(new NRipBaseSharedPtr(reduced.get()));
                // Ownership is given up only after the shared holder has been stored; until then
                // an exception from creating the holder still frees the set.
                reduced.release();
            } else if (NRipBasePtr* copy = _copyHolder(holder)) {
                arguments.push_back(copy);
            }
        }
    setId = id;
    flags = value;
}

// ---- Loading --------------------------------------------------------------------------------

NRipJob* NRJob::_outerJob() const
{
    auto* element = dynamic_cast<NRipBaseObject*>(parent);
    if (!element)
        return nullptr;
    // The parent may itself be the job; otherwise the nearest job above it is taken.
    if (auto* own = dynamic_cast<NRipJob*>(element))
        return own;
    return dynamic_cast<NRipJob*>(element->ParentKindOf(NRipJob::GetThisClass()));
}

void NRJob::_refuseAncestor(const std::string& path) const
{
    const std::string wanted = canonical(path);
    // A path that cannot be resolved matches no job above and is left for the document load in
    // Load to refuse.
    if (wanted.empty())
        return;
    // Walks up through all enclosing jobs, not just the nearest, so A containing B containing A is
    // caught too. Canonical paths make links and relative spellings of one file compare equal.
    for (NRipJob* up = _outerJob(); up;
         up = dynamic_cast<NRipJob*>(up->ParentKindOf(NRipJob::GetThisClass())))
        if (canonical(up->FileName().Data(kUtf8)) == wanted)
            throw QorLoadException(path, QorLoadException::eCode);
}

void NRJob::_inheritOutput(NRipJob* outer)
{
    std::unique_ptr<NRipOutput> copy(outer->Output());
    NDuvEVE* duvEVE = copy ? copy->DuvEVEAddr() : nullptr;
    // While the outer DuvEVE is active the output is not handed down at all, and the nested job
    // gets only the flags set at the end.
    if (copy && !(duvEVE && duvEVE->Active())) {
        // The nested job renders with the outer output and no colour management of its own.
        if (duvEVE) {
            // Changes the copy only; the outer job's own output stays as it was.
            duvEVE->SetFlags(duvEVE->Flags() | 1);
            duvEVE->Clear();
        }
        if (!(flags & kKeepOutput))
            job->SetOutput(*copy);
    }
    job->SetFlags(outer->Flags());
}

int NRJob::Load(NRipBasePtrArray* array)
{
    try {
        // Checked before the old job is deleted, so an empty file name leaves an already loaded
        // job in place.
        if (fileName.Empty())
            throw QorNotFoundFileException("(Empty)", QorNotFoundFileException::eCode);
        // From here on a failure leaves the new, perhaps unfilled job in `job`, and GetImage will
        // then not call Load again.
        delete job;
        job = nullptr;
        NRipJob* outer = _outerJob();
        NPath folder = parentURL;
        job = new NRipJob(folder, nullptr, outer ? outer->GetSourceHandlerFn() : nullptr,
                          outer ? outer->GetSourceHandlerUserData() : nullptr);
        job->SetColorSustitutionFn(outer ? outer->GetColorSustitutionFn() : nullptr,
                                   outer ? outer->GetColorSustitutionFnUserData() : nullptr);
        job->SetParent(parent);

        const std::string path = fileName.Data(kUtf8);
        // Must run before the document is read and refactored, or a description that includes
        // itself would nest without end.
        _refuseAncestor(path);
        NXML document;
        if (!document.LoadFromFile(path, true))
            throw QorLoadException(path, QorLoadException::eCode);
        // Jobs nested deeper compare their paths with this name in _refuseAncestor, so it has to
        // be set before they load.
        job->SetFileName(fileName);
        // The thrown int reaches the catch-all below, which returns -1 without a report from here.
        if (job->SetData(&document) != 0)
            throw -1;
        if (outer)
            _inheritOutput(outer);

        // The refactor sees the argument objects and the outer objects themselves.
        NRipBasePtrArray list;
        list.CopyFrom(arguments);
        if (array)
            list.CopyFrom(*array);
        if (job->Refactor(0, &list) != 0)
            throw -1;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Image ----------------------------------------------------------------------------------

bool NRJob::_pages(std::vector<NRipBaseObject*>& pages)
{
    pages.clear();
    // The iteration result and the list are both tested: a layout without pages counts as a
    // failure, so _stackPages is not called with an empty list.
    return job->LayoutAddr()->IterateObjects("Page", &NRipBaseObject::_iterateObjects, 1,
                                             &pages) == 0 &&
           !pages.empty();
}

void NRJob::_stackPages(const std::vector<NRipBaseObject*>& pages)
{
    for (size_t i = 0; i < pages.size(); ++i) {
        auto* page = dynamic_cast<NRipTransformable*>(pages[i]);
        if (!page)
            throw -1;
        QorVImage made = page->CreateImage(static_cast<QorVTransform*>(nullptr));
        if (i == 0) {
            // An image without pixels is not kept: the source then has none.
            if (made.image())
                _keepImage(made);
            // Tested after the image is kept, so an invalid first page that has an image still
            // becomes the source's image.
            if (!made.isValid())
                throw -1;
            continue;
        }
        // Each page goes below the pages so far, at the left edge.
        QorVImage stacked = image->qorInsert(made, 0, image->Ysize());
        // The kept image grows page by page, so when the third page fails, GetImage returns the
        // first two.
        _keepImage(stacked);
    }
}

QorVImage* NRJob::GetImage(NRipBasePtrArray* array)
{
    if (!job && Load(array) != 0)
        return nullptr;
    if (image)
        return image;
    try {
        // Refactored again without a list, even right after Load, before the pages are collected.
        if (job->Refactor(0, nullptr) != 0)
            throw -1;
        std::vector<NRipBaseObject*> pages;
        if (!_pages(pages))
            return nullptr;
        _stackPages(pages);
    }
    catch (const vips::VError& e) {
        // libvips gathers error texts in one shared buffer; left there, this text would show up in
        // later, unrelated errors.
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
        NLog::Error(e.what());
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        NLog::Error(e.message());
    }
    catch (...) {
        NLog::Error("Error trying to do pre-process");
    }
    return image;
}

// ---- Resize and export ----------------------------------------------------------------------

void NRJob::Resize(NString const& key, NString const& value, unsigned long resizeFlags)
{
    try {
        if (!job && Load(nullptr) != 0)
            return;
        if (job->Refactor(0, nullptr) != 0)
            return;
        std::vector<NRipBaseObject*> pages;
        if (!_pages(pages))
            return;
        // Elements named "Page" that are not NRipPage objects are passed over.
        for (NRipBaseObject* element : pages)
            if (auto* page = dynamic_cast<NRipPage*>(element))
                page->Resize(key, value, resizeFlags);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
}

int NRJob::Export(NPath& folder, NString& name, unsigned long exportFlags,
                  NRipBasePtrArray* array)
{
    if (!job)
        return -1;
    try {
        // The nested export works on copies of the outer variables sets (held twice: in the
        // export list and here), written back only when it succeeds.
        NRipBasePtrArray list;
        NRipBasePtrArray copies;
        // Filled in step with `copies`: entry n here is the outer set from which copy n was made.
        // The write-back relies on that order.
        std::vector<NRipVariables*> outerSets;
        if (array)
            for (NRipBasePtr* holder : *array) {
                if (NRipVariables* set = variablesOf(holder)) {
                    std::unique_ptr<NRipVariables> copy(new NRipVariables(*set, setId, job));
                    auto* shared = new NRipBaseSharedPtr(copy.release());
                    list.push_back(shared);
                    copies.push_back(new NRipBaseSharedPtr(*shared));
                    outerSets.push_back(set);
                } else if (holder && dynamic_cast<NRipCache*>(holder->Ptr())) {
                    // The outer cache is replaced by the nested job's own, so the nested export
                    // does not work on the outer one.
                    list.push_back(new NRipBaseDirectPtr(job->CacheAddr()));
                } else if (NRipBasePtr* copy = _copyHolder(holder)) {
                    list.push_back(copy);
                }
            }
        // Returning here skips the write-back, which leaves the outer sets unchanged.
        if (job->Export(folder, name, exportFlags, &list) != 0)
            return -1;
        auto copy = copies.begin();
        for (NRipVariables* set : outerSets)
            set->ChangeSet(setId, *static_cast<NRipVariables*>((*copy++)->Ptr()));
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
