// NRipPage.h (qorRipEngine)
// One page of a job's layout ("Page"): its placed content (objects, conditionals, repetitions),
// its repeat description, its transform lists and the view matrix that zoom requests set.

#pragma once

#include "NRipRapportInfo.h"
#include "NRipTransformable.h"
#include "NString.h"
#include "QorVTransform.h"
#include "TProofingInfo.h"

#include <memory>
#include <string>
#include <vector>

class NDataContainer;
class NDataContainerArray;
class NRipObject;

// Contract:
// - The page owns its children and its rapport info and is their parent.
// - Container 0 keeps the page's attributes and the children it does not load ("Objects",
//   "RapportInfo" and "Transformations" are taken out); a save writes them back after it.
// - Observers: "Zoom", "RestoreDefaults", "RestoreDefaultMatrix" and, for a page of a job that
//   is not nested in another job, "ProofingProfile", on the centre found up the parent chain.
//   Registrations are removed from the centre reachable at the time of removal; a tree whose
//   centre goes first must be told RemoveObservers() before, or answer no centre from then on.
class NRipPage : public NRipTransformable
{
    QOR_DECLARE_CREATABLE_CLASS(NRipPage)
public:
    using Children = std::vector<NRipBaseObject*>;

    NRipPage();
    NRipPage(NDataContainer* data, NBaseObject* parent);
    NRipPage(const NRipPage& source, NBaseObject* parent);
    ~NRipPage() override;

    virtual NRipPage& operator=(const NRipPage& source);
    // "Page" schema on container `which`: the first failing entry's result, else 0.
    virtual int Validate(int which);
    // The "title" of the working copy, empty when absent.
    virtual NString GetTitle();

    using NRipTransformable::Validate;
    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    void AddObservers() override;
    void RemoveObservers() override;
    void Clear() override;
    bool Empty(int which) override;
    int IterateObjects(const std::string& name, IterateCallback callback, int which,
                       void* userData) override;

    // 0 at once when refactored; else the working copy, its variables, the rapport info and the
    // children in the page's scope, the size in points, the title as written, the transforms.
    // A failed pass drops the page's own working copy (its parent is not told).
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Nothing without a working copy; else drops it, the rapport info's and, unless bit 1, the
    // children's, then calls the parent with the same flags.
    void Unrefactor(unsigned long flags) override;
    // The page's variables "Page.Id" and "Page.index".
    int ReplaceValue(NString& key, NString& value, int which, unsigned long flags) override;
    // Replaces manager 0's post list with the one of `xml`, then Unrefactor(1).
    void SetPostTransforms(const NString& xml);

    using NRipTransformable::CreateImage;
    // The composed page: a canvas of the output space with every enabled object inserted and
    // the page transforms applied. Replaces the cached image; an empty image on failure.
    QorVImage CreateImage(QorVTransform* transform) override;

    // The page information of the working copy (the caller owns it), or null.
    NDataContainer* GetPageInfo(unsigned long);

    size_t Size() const { return children.size(); }
    NRipBaseObject* operator[](unsigned index) const;
    Children::const_iterator Begin() const { return children.begin(); }
    Children::const_iterator End() const { return children.end(); }
    // Takes ownership and becomes the child's parent.
    void PushBack(NRipBaseObject* child);
    // Every "Object" below the page; 0, or -1 when the walk fails.
    int ObjectsAddr(std::vector<NRipObject*>* out, int which);
    NRipObject* ObjectAddr(int index, int which);

    NRipRapportInfo RapportInfo() const;
    NRipRapportInfo* RapportInfoAddr() { return &rapportInfo; }
    void SetRapportInfo(const NRipRapportInfo& info);
    // Fills the five texts from the rapport info's working copy; true unless its "default"
    // is a true word.
    bool GetRapportInfo(NString& direction, NString& fractionHigh, NString& fractionLow,
                        NString& width, NString& height);

    // Sets the view matrix and posts "PageMatrixChanged" with its address.
    void SetTransformation(const QorVTransform& matrix);
    QorVTransform GetTransformation() const { return pageMatrix; }

    // Notification callbacks; the observer is the page.
    static int32_t OnZoom(void* page, void* factors);
    static int32_t OnRestoreDefaults(void* page, void* data);
    static int32_t OnRestoreDefaultMatrix(void* page, void* data);
    static int32_t OnProofingProfile(void* page, void* info);

    // --- resize ---
    // New page size (texts with units, no repeat units); moves and stretches the objects as
    // loaded by their resize masks and shares, then drops the working copy. A page whose
    // "autoResizeMethod" is "none" is left alone; with rapport info and `flags` 0 only the
    // rapport info's size changes.
    void Resize(const NString& width, const NString& height, unsigned long flags);
    // --- end resize ---

    int _load(NDataContainer* data);
    // _load over a container the caller hands over instead of a copy of it; the page owns it
    // whatever the result.
    int _adopt(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    int _info(NDataContainer** out, int which);
    void _copy(const NRipPage& source);
    void _clear();
    void _dispose();
    void _addObservers();
    void _removeObservers();
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    int _provider(NString& key, NString& value, unsigned long flags);

private:
    int _loadOwned(std::unique_ptr<NDataContainer> data);
    int _loadChildren(NDataContainer& data, const std::vector<std::string>& names);
    int _loadItems(NDataContainerArray& items);
    int _loadMoreTransformations(const std::vector<std::string>& names);
    void _deleteChildren();
    void _takeOutLoaded(const std::vector<std::string>& names);
    void _saveChildren(NDataContainer& out, int which);
    void _saveTransformations(NDataContainer& out, int which);
    void _takeOutRapportInfos(NDataContainer& out, NDataContainerArray& items);
    void _applyProofing(const TProofingInfo& info);
    void _unrefactor(unsigned long flags, bool upwards);
    void _replaceVariables(NRipBasePtrArray& scope);
    void _refactorSize();
    void _refactorTransforms(unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _compose();
    QorVImage _canvas(int width, int height, double resX, double resY);

    Children children;
    QorVTransform pageMatrix;
    NRipRapportInfo rapportInfo;
};
