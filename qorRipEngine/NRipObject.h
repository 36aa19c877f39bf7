// NRipObject.h (qorRipEngine)
// The placed object ("Object"): the image of one job source, or a blank of the output space,
// put on a page at a box, with an inside box of the source, a repeat description and its own
// transform chain.

#pragma once

#include "NRipTransformable.h"

#include "NPath.h"
#include "NRImageCallback.h"
#include "NRipRapportInfo.h"
#include "NRipSourceOffset.h"
#include "NRipSourceSize.h"
#include "NString.h"
#include "NXML.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NRipLocator;
class NRipTransform;
class QorVImage;

// Contract:
// - The three sub-elements ("SourceSize", "SourceOffset", "RapportInfo") are owned by the
//   object and have it as parent; container 0 never holds them nor "Transformations" once
//   loaded: they live in the sub-elements and in manager 0 and are written back by GetData.
// - The accessors read container 1 (the working copy): before a refactor they answer their
//   defaults.
// - The three notification registrations live from construction to destruction. A tree whose
//   notification centre goes first must be told RemoveObservers() before: the destructor then
//   leaves the centre alone.
class NRipObject : public NRipTransformable
{
    QOR_DECLARE_CREATABLE_CLASS(NRipObject)
public:
    NRipObject();
    explicit NRipObject(NBaseObject* parent);
    // An element of another name (a derived kind's).
    NRipObject(const std::string& name, NBaseObject* parent);
    // Loads `data`; the load's result is not reported (see Validate).
    NRipObject(NDataContainer* data, NBaseObject* parent);
    NRipObject(const NRipObject& source, NBaseObject* parent);
    NRipObject(const NRipObject&) = delete;
    NRipObject& operator=(const NRipObject&) = delete;
    ~NRipObject() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipTransformable::CreateImage;
    using NRipTransformable::Validate;

    // _copy(source); every exception is dropped.
    void Clone(NRipBaseObject& source) override;
    // _load(data).
    int SetData(NDataContainer* data) override;
    // Container `which` with the transforms and the sub-elements written back; the caller owns
    // it; null on failure.
    NDataContainer* GetData(int which) override;
    // "a.b": the sub-element named "a" answers "b"; "b": the first sub-element that has "b".
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    void AddObservers() override;
    void RemoveObservers() override;
    // The object itself for its own name; the main transforms of manager `which` for
    // "Transformations" (the first non-zero callback result ends the walk); else 0.
    int IterateObjects(const std::string& name, IterateCallback callback, int which,
                       void* userData) override;
    // Drops the working copy and those of the sub-elements, then unrefactors the parent.
    void Unrefactor(unsigned long flags) override;
    // --- refactor ---
    // 0 at once when already refactored; else a fresh working copy and _refactor. A failed
    // pass drops the object's own working copy (the parent is not told), so the next call
    // runs it again.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Resolves the working copy: variables, usable source, inside box, transform lists, box in
    // points, then _refactorOutput. 0 for a hidden object, else the first failure or
    // Validate(1).
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    // The job's automatic output transforms, the placement matrix, the locator exchange (when
    // `locator` is given) and Validate(1). Throws on failure; runs inside _refactor.
    int _refactorOutput(unsigned long flags, NRipBasePtrArray* scope, NRipLocator* locator);
    // Steps of _refactor; failures are thrown.
    void _refactorInsideFromSubElements();
    void _refactorTransformLists(unsigned long flags, NRipBasePtrArray* scope);
    void _refactorBox(const QorVImage& source, double resX, double resY);
    void _refactorInsideBox(const QorVImage& source);
    void _automaticSize(double& width, double& height, double naturalWidth,
                        double naturalHeight, int rotation);
    // Whether manager 1 holds a kind that makes its own image (the colour-layout kinds).
    bool _holdsLayoutImageKind();
    // The object's image through its chain with identity local and global matrices, which
    // are put back afterwards: what the placement is measured on.
    QorVImage _unplacedImage();
    // --- end refactor ---
    // The schema of "Object" over container `which`: the first failure, else 0.
    virtual int Validate(int which);

    // Copies without parent; the Addr forms give the embedded elements.
    NRipSourceSize SourceSize();
    NRipSourceOffset SourceOffset();
    NRipRapportInfo RapportInfo();
    NRipSourceSize* SourceSizeAddr() { return &sourceSize; }
    NRipSourceOffset* SourceOffsetAddr() { return &sourceOffset; }
    NRipRapportInfo* RapportInfoAddr() { return &rapportInfo; }
    void SetSourceSize(const NRipSourceSize& value);
    void SetSourceOffset(const NRipSourceOffset& value);
    void SetRapportInfo(const NRipRapportInfo& value);

    // The main transforms of manager `which`: 0, or -1 when they cannot be listed.
    int TransformsAddr(std::vector<NRipTransform*>* list, int which);
    // The main transform at `index` of manager `which`, or null.
    NRipTransform* TransformAddr(int index, int which);

    // The source of the object's own "SourceID", when it is a PDF or PostScript document, is
    // that document rendered with the object's page and settings; any other as the job has it.
    bool SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope) override;
    NRObject* GetSourceObjectByID(const NString& id) override;

    // "Id" and "SourceID", empty when absent.
    NString GetId();
    NString GetSourceId();
    // The file of the object's cached image source; empty for no job, no source or another
    // kind of source.
    NPath GetSourceUrl();
    // The provider of the object's cached host-delivered image source, or null.
    NRImageProviderFn GetSourceProvider();
    // "SetID" of the job's refactored source whose "Id" is the object's "SourceID"; empty for
    // no job, no Id, no such source or no "SetID".
    NString GetSourceSetId();
    // "iccID": the file of that source (empty without a job); otherwise the parent's answer.
    NString OutputProfileFilename() override;
    // False only for an "enable" that is a false word.
    bool IsEnabled();
    // The inside box in points, 0 when absent.
    double GetInsideTop();
    double GetInsideLeft();
    double GetInsideWidth();
    double GetInsideHeight();
    // 1 when "repeat" is "rapport", else 0.
    int GetRepeatMode();
    // "scale": "after" 1, "before" 0, "clip" 2, anything else or absent -1.
    int GetScaleMode();
    // "interpolationMethod": default 0, nearest 1, bilinear 2, bicubic 3; 0 when unknown.
    int GetInterpolationMethod();
    static int InterpolationMethod(NString& name);
    // "rotation" in whole degrees, 0 when absent.
    int GetRotation();
    bool GetAspectRatio();
    bool GetFullRapport();
    // 1 for "multiply", else 0 ("screen" included).
    int GetBlendMode();
    // "alpha" in whole percent, 100 when absent.
    double GetAlpha();
    // The repeat description's texts (absent ones left as they are); false when it is marked
    // as the default one.
    bool GetRapportInfo(NString& direction, NString& fractionHigh, NString& fractionLow);

    // The box of container `which` in points; pixel, repeat and percent lengths are resolved
    // against the source image when it can be had.
    void GetBounds(double* top, double* left, double* width, double* height, int which);
    // The same in whole pixels at the given resolutions (pixels per inch).
    void GetBounds(int* top, int* left, int* width, int* height, double resX, double resY,
                   int which);

    // `width` and `height` times the scale of the global matrix along each axis (a zero scale
    // counts as 1); unchanged while the matrix is the identity.
    void ScaleByGlobalMatrix(double& width, double& height) const;
    // The local placement, then the page view's zoom about pixel centres, as a thumbnail of
    // the page reduces it; a zoom of 1 at four decimals is left out.
    QorVTransform ZoomedPlacement();
    // `matrix`, then the page view's zoom about pixel centres, moved by what the page loses
    // when it puts the zoomed object at a whole pixel; `factorX` and `factorY` scale the image
    // before `matrix` in the same resampling step. Given the source area `matrix` places
    // (left, top, width, height), the part of a pixel by which the page at full size puts that
    // area's first pixel off its corner is kept too.
    QorVTransform Zoomed(QorVTransform matrix, double factorX = 1, double factorY = 1,
                         const int* area = nullptr);

    // The placement matrix for `image`, or for the object's own image when null. Throws
    // QorInvalidJobException when the image is not valid.
    QorVTransform ComputeMatrix(QorVImage* image);

    // --- image ---
    // The object's image through its working transform chain over its cached source, or over a
    // one-pixel blank of the output space without "SourceID"; `transform`, when given, replaces
    // the placement matrix. Replaces the cached image; an empty image on failure, the cached
    // image then left as it was.
    QorVImage CreateImage(QorVTransform* transform) override;
    // What the object's image is made of: its source, its working copy (its place and Id
    // aside) and its placement; objects of one key show the same image. Empty for an object
    // whose image may depend on its place: without a source, under a page view's zoom, or
    // drawing marks over its box.
    std::string ImageKey();
    // Takes `image`, made by an object of the same key, as its own image.
    void ShareImage(const QorVImage& image);
    // --- end image ---

    // A new blank object of that box (lengths in points, "Id" 999, no source), owned by the
    // caller; null on failure.
    static NRipObject* WhiteObject(double left, double top, double width, double height);

    // Notification handlers; the observer is the object, the data a QorVTransform*.
    static int32_t OnGlobalMatrixChanged(void* observer, void* matrix);
    static int32_t OnLocalMatrixChanged(void* observer, void* data);
    static int32_t OnRestoreDefaultMatrix(void* observer, void* data);

    int _load(NDataContainer* data);
    // _load taking ownership of `data`, which becomes container 0 instead of a copy of it.
    int _adopt(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    // What GetData(which) is made of, for a parent that writes it straight into its own
    // document (see NXML::InsertComposedIntoKey): container `which`, the "Transformations" list
    // (held in `owned`; absent when manager `which` has no transforms) and the non-empty
    // sub-elements' containers, all borrowed. 0, or -1 when GetData would give null.
    int _saveParts(int which, NXML::Composition& parts, std::unique_ptr<NDataContainer>& owned);
    // Appends to the element at `key` of `out` what GetData(which) gives for each of `children`
    // in order, skipping those that give null; with `wrapper`, an element of that name stands
    // for its children. Plain objects are written straight into `out`, without a document of
    // their own. False when the elements could not all be added.
    static bool _saveChildrenInto(NDataContainer& out, const std::string& key,
                                  const std::vector<NRipBaseObject*>& children, int which,
                                  const char* wrapper);
    void _copy(const NRipObject& source);
    void _clear();
    void _dispose();
    void _addObservers();
    void _removeObservers();

    // --- nested job ---
    // Registers `file` as a new temporary nested-job source of the job above the object: a
    // "Source" with the next free Id (also stored into *id) and an NRJob in the job's cache.
    // 0, or -1 without a job or on failure.
    int _createLyt2Job(NString* id, NPath& file);
    // --- end nested job ---

protected:
    NRipSourceSize sourceSize;
    NRipSourceOffset sourceOffset;
    NRipRapportInfo rapportInfo;

private:
    // The box in points as last read from container 0 or 1 in absolute units, and the state of
    // the container then.
    struct KeptBounds
    {
        const void* container = nullptr;
        uint64_t generation = 0;
        double points[4] = {0, 0, 0, 0};
    };

    void _init();
    int _loadFrom(NDataContainer& data, std::unique_ptr<NDataContainer> owned);
    // With `taking`, `data` is container 0, which loses its taken children after the load:
    // the sub-elements are moved out of it instead of copied.
    void _loadParts(NDataContainer& data, const std::string& root, bool taking);
    NString _text(const char* key);
    NRObject* _cachedSource();
    // The render of the object's own PDF or PostScript source with its page and settings;
    // null for any other Id or kind of source.
    NRObject* _ownPdfSource(const NString& id);
    double _insideLength(const char* key);
    // Tells the job's host that the object is left out of its page because its source (null
    // when the job has none of that Id) gives no image, and why.
    void _warnSkipped(const NString& sourceId, NRObject* source);
    // Throws when the source is a file that no image loader reads: such a source fails the
    // render, naming the file and why, rather than leaving the object out.
    void _refuseUnreadable(const NString& sourceId, NRObject* source);

    std::mutex boundsLock;
    KeptBounds keptBounds[2];
};
