// NRJob.h (qorRipEngine)
// A nested-job source: another job description used as an image. The source loads it as a job
// of its own under the outer job's cache, hands it the outer output, flags, variables and
// callbacks, refactors it and stacks the images of its pages top to bottom into one image.

#pragma once

#include "NRImage.h"
#include "NRipBasePtrArray.h"

#include "NString.h"

#include <string>
#include <vector>

class NDataContainer;
class NRipJob;
class NRipBaseObject;
class NRipBasePtr;

// Contract:
// - The nested job is owned by the source and has the outer job's cache as parent; it is kept
//   after a failure and by Close(), which only drops the stacked image.
// - The checksum comes from the source's own address: no two nested-job sources are shared.
// - A description whose canonical path is already being loaded by a job above the source is
//   refused (QorLoadException), so that a job cannot include itself.
class NRJob : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRJob)
public:
    // Bit 24 of the flags: the nested job keeps its own output settings.
    static const unsigned long kKeepOutput = 0x1000000;

    NRJob();
    // Releases the arguments and deletes the nested job.
    ~NRJob() override;

    using NRImage::operator=;
    using NRImage::Clone;

    // CRC-32 of the decimal text of the source's address.
    void UpdateChecksum() override;
    // The nested job moves along: its observers leave the old parent's centre first, so that a
    // source the cache center keeps after its cache has gone never reaches that cache.
    void SetParent(NBaseObject* object) override;
    // Loads and refactors the nested job: 0, or -1 (engine failures reported).
    int Load(NRipBasePtrArray* scope) override;
    // The nested job's pages stacked top to bottom, made once and kept; loads the job first
    // when needed. On a failure the image made so far (possibly null) is kept and returned.
    QorVImage* GetImage(NRipBasePtrArray* scope) override;
    // Resizes every page of the nested job (loaded first when needed).
    void Resize(NString const& key, NString const& value, unsigned long flags) override;
    // Exports the nested job; the outer variables sets take back their nested set only when
    // the export succeeds. 0, or -1.
    int Export(NPath& folder, NString& name, unsigned long flags,
               NRipBasePtrArray* scope) override;

    // The nested job saved into a new container (the caller deletes it); null when none is
    // loaded.
    virtual NDataContainer* GetData();
    // The nested job, null before loading.
    virtual NRipJob* GetJob();
    // Takes the arguments the nested job's refactor will see: a variables set is copied
    // reduced to its nested set `setId`, any other holder is copied as a holder.
    virtual void SetArguments(NString& setId, unsigned long flags, NRipBasePtrArray* list);
    // Copy nothing: every nested-job source loads its own job.
    virtual NRJob& operator=(NRJob& source);
    virtual void Clone(NRJob& source);

    unsigned long GetFlags() const { return flags; }
    const NString& GetSetId() const { return setId; }
    const NRipBasePtrArray& Arguments() const { return arguments; }

protected:
    // The job above the source's parent, or null.
    NRipJob* _outerJob() const;
    // Throws QorLoadException when a job above the source was loaded from `path`.
    void _refuseAncestor(const std::string& path) const;
    // Step of Load: the outer output and flags handed to the nested job.
    void _inheritOutput(NRipJob* outer);
    // The "Page" elements of the nested job's layout, in order; false on an iteration error
    // or without pages.
    bool _pages(std::vector<NRipBaseObject*>& pages);
    // Stacks the pages' images into the kept image; throws on failure.
    void _stackPages(const std::vector<NRipBaseObject*>& pages);
    // A holder of the same kind as `holder` referring to the same object, or null.
    static NRipBasePtr* _copyHolder(NRipBasePtr* holder);

    NRipJob* job = nullptr;
    unsigned long flags = 0;
    NRipBasePtrArray arguments;
    NString setId;
};
