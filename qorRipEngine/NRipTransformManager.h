// NRipTransformManager.h (qorRipEngine)
// The pre, main and post transform lists of a job element: created by element name, ordered by
// fixed rules, and run over an image, with a placed object's placement before or after them.

#pragma once

#include "NBaseObject.h"
#include "NString.h"

#include <string>
#include <vector>

class NDataContainer;
class NPath;
class NRObject;
class NRipBaseObject;
class NRipObject;
class NRipTransform;
class QorVImage;
class QorVTransform;

// Contract:
// - The manager owns the transforms of its lists and is their parent; destroying it or
//   emptying a list deletes them.
// - Loading appends; a child that cannot be created or fails its own SetData stops the load
//   with -1, keeping the transforms appended before it.
// - Apply leaves `out` untouched unless it returns 0.
class NRipTransformManager : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NRipTransformManager)
public:
    using List = std::vector<NRipTransform*>;

    // The number of slots of the name table, the empty last slot included.
    static const int kTableSize = 39;

    NRipTransformManager();
    NRipTransformManager(const NRipTransformManager&) = delete;
    ~NRipTransformManager() override;

    using NBaseObject::Clone;
    using NBaseObject::operator=;
    virtual NRipTransformManager& operator=(NRipTransformManager& source);
    // Appends copies of the source's main, pre and post transforms to the same lists here.
    virtual void Clone(NRipTransformManager& source);
    virtual int SetData(NDataContainer* data);
    // A new "Transformations" container with the loaded copy of every main transform.
    virtual NDataContainer* GetData();
    virtual int SetPreTransformations(NDataContainer* data);
    virtual int SetPostTransformations(NDataContainer* data);

    void SetParent(NRipBaseObject* owner) { parent = owner; }
    NRipBaseObject* GetParent() const { return parent; }
    List* GetTransformationsPtr() { return &main; }
    List* GetPreTransformationsPtr() { return &pre; }
    List* GetPostTransformationsPtr() { return &post; }

    // Position -1 or the list size appends, 0 to the size inserts before that transform, any
    // larger position appends and any other negative one inserts at the front.
    void AddTransform(NRipTransform* transform, int position);
    void AddPreTransform(NRipTransform* transform, int position);
    void AddPostTransform(NRipTransform* transform, int position);
    // The first main transform whose class is exactly `kind`, or null.
    NRipTransform* Find(const NRuntimeClass* kind);
    // Orders the main list by the placement rules; 0, or -1 with the list unchanged.
    int Sort();

    int Apply(const QorVImage& in, QorVImage& out, QorVTransform* matrix);
    // For a placed object: the source's image placed with `matrix` before or after the chain.
    int Apply(const NRObject* source, QorVImage& out, QorVTransform* matrix);

    // The job's source look-ups; without a job above the owner: false, null, -1 or empty.
    bool GetSourceImagebyID(NString id, QorVImage& image);
    NRObject* GetSourceObjectByID(const NString& id);
    bool GetSourceImagebyURL(const NPath& path, QorVImage& image);
    bool GetSourceURLbyID(const NString& id, NPath& path);
    NString GetSourceIDbyURL(const NPath& path);
    const NRuntimeClass* GetSourceTypeById(const NString& id);
    int GetSourceDataById(const NString& id, NString& data);
    NString GetSourceDataEncodingById(const NString& id);

    // The slot of an element name (without regard to case), or -1; the empty last slot never
    // matches.
    static int KindIndex(const std::string& elementName);
    static const char* KindName(int index);
    // The class of a slot, or null when the kind is not part of this build.
    static const NRuntimeClass* KindClass(int index);
    // Test seam: `cls` stands in for the class of slot `index` (null gives the slot back);
    // answers the stand-in it replaces. Stand-ins are made with their own CreateObject.
    static const NRuntimeClass* SetKindClassForTesting(int index, const NRuntimeClass* cls);

protected:
    int _load(NDataContainer* data, List& list);
    int _run(QorVImage& image);
    QorVImage _affine(const QorVImage& image, QorVTransform* matrix);
    // Whether an enabled scale transform of the chain places the owner (see
    // NRipScaleTransform::PlacesObject).
    bool _placedByScale(NRipObject& object);
    // Whether an enabled scale transform stands in the chain.
    bool _scaledInChain();
    // Whether an enabled scale or rotate transform of the chain zooms with the page view.
    // Whether a zoomed object with a flip in its chain is placed after the chain, as its page
    // at full size places it; sx, sy and a are the zoomed placement's.
    bool _mirroredAsPlaced(NRipObject& object, double sx, double sy, double a);
    bool _zoomedInChain();
    // Whether the page view's zoom of `object` is not 1 (at four decimals).
    static bool _zoomed(NRipObject& object);
    // The job above the owner, or null.
    NRipBaseObject* _job() const;

private:
    static void _insert(List& list, NRipTransform* transform, int position);
    static void _clear(List& list);

    List pre;
    List main;
    List post;
    NRipBaseObject* parent = nullptr;
};
