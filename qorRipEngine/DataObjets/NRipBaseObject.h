// NRipBaseObject.h (qorRipEngine)
// The base of every element of a job description: its XML as loaded and as refactored, keyed
// access to attributes and texts, the settings lookup up the parent chain, variable replacement
// and the passes over the element tree.

#pragma once

#include "NBaseObject.h"
#include "NDataContainer.h"
#include "NPath.h"
#include "NString.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NDataContainer;
class NDataContainerArray;
class NNotificationCenter;
class NRipBasePtrArray;
class NRipCache;
class NRipFonts;
class NRObject;
class NXML;
class QorVImage;

// The display colour of one channel, 14 bytes as stored: colour-space code (0 RGB, 1 HSB,
// 2 CMYK, 7 Lab, 8 grey), four components, opacity in percent, kind, one byte of padding.
#pragma pack(push, 1)
struct _DisplayInfo
{
    int16_t colorSpace;
    uint16_t components[4];
    int16_t opacity;
    uint8_t kind;
    uint8_t padding;
};
#pragma pack(pop)
static_assert(sizeof(_DisplayInfo) == 14, "_DisplayInfo is 14 bytes as stored");

// Contract:
// - Container 0 holds the element as loaded, container 1 the working copy made by Refactor.
//   `which` selects one of them; any other value, or a missing container, answers false, -1,
//   null or empty text without a report.
// - A new element owes container 0: an empty document named after the element, in the name
//   pool its parent's container 0 had when the element was made. It is made on first use
//   (_getById), so that a load that replaces it never pays for it.
// - Every container taken in is a new object of its source's runtime class filled by Clone;
//   containers are never shared.
// - Text crosses the container boundary as UTF-8 (encoding 4).
class NRipBaseObject : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipBaseObject)
public:
    // While one lives on a thread, what ParentValueForKey finds above an element is kept per
    // parent and key, and given again for as long as no document and no option set of the
    // process has changed (the tree itself must not change meanwhile). Scopes nest; the
    // outermost one decides.
    class ParentValuesScope
    {
    public:
        ParentValuesScope();
        ~ParentValuesScope();
        ParentValuesScope(const ParentValuesScope&) = delete;
        ParentValuesScope& operator=(const ParentValuesScope&) = delete;

    private:
        bool outermost;
    };

    using IterateCallback = int (*)(const NBaseObject*, void*);

    NRipBaseObject();
    NRipBaseObject(const std::string& name, NBaseObject* parent);
    NRipBaseObject(const std::string& name, NDataContainer* data, NBaseObject* parent);
    NRipBaseObject(const std::string& name, const NRipBaseObject& source, NBaseObject* parent);
    ~NRipBaseObject() override;

    using NBaseObject::Clone;
    virtual std::string MainKey() const;
    // _copy(source); every exception is dropped.
    virtual void Clone(NRipBaseObject& source);
    virtual int SetData(NDataContainer* data);
    // A new copy of container `which` owned by the caller, or null.
    virtual NDataContainer* GetData(int which);

    virtual bool AttributeForKey(const std::string& key, NString& value, int which);
    virtual bool AttributeForKey(const std::string& key, double* value, int which);
    virtual bool AttributeForKey(const std::string& key, float* value, int which);
    virtual bool AttributeForKey(const std::string& key, int* value, int which);
    virtual bool AttributeForKey(const std::string& key, bool* value, int which);
    virtual bool ParentAttributeForKey(const std::string& key, NString& value, int which);
    virtual bool ParentAttributeForKey(const std::string& key, double* value, int which);
    virtual bool ParentAttributeForKey(const std::string& key, float* value, int which);
    virtual bool ParentAttributeForKey(const std::string& key, int* value, int which);
    virtual bool ParentAttributeForKey(const std::string& key, bool* value, int which);
    virtual bool ChildAttributeForKey(const std::string& key, NString& value, int which);
    virtual bool ChildAttributeForKey(const std::string& key, double* value, int which);
    virtual bool ChildAttributeForKey(const std::string& key, float* value, int which);
    virtual bool ChildAttributeForKey(const std::string& key, int* value, int which);
    virtual bool ChildAttributeForKey(const std::string& key, bool* value, int which);
    virtual bool SetAttributeForKey(const std::string& key, NString& value, int which);
    virtual bool SetAttributeForKey(const std::string& key, const char* value, int which);
    virtual bool SetAttributeForKey(const std::string& key, double value, int which);
    virtual bool SetAttributeForKey(const std::string& key, float value, int which);
    virtual bool SetAttributeForKey(const std::string& key, int value, int which);
    // SetAttributeForKey for an attribute the root may hold under another letter case (reads
    // ignore case, the container writes names as given): that one takes the value. Refactors,
    // unrefactors, merges and exports write through it, so that an element never holds two
    // spellings of one attribute.
    bool SetAttributeAsSpelled(const std::string& key, NString& value, int which);
    bool SetAttributeAsSpelled(const std::string& key, const char* value, int which);
    // Attribute texts are bytes, file names among them, whatever their encoding: a byte that
    // cannot stand in a document (not UTF-8, a control character) is stored as the character
    // U+10FF00 plus the byte, and read back as that byte. Texts that are document text are
    // stored as they are.
    static std::string StorableText(const std::string& bytes);
    static std::string BytesOfText(const std::string& text);
    // The name under which the root of `data` holds attribute `key`, compared without case;
    // `key` itself when it holds none.
    static std::string SpelledAttribute(NDataContainer* data, const std::string& key);
    // A new empty container of `like`'s class, owned by the caller; QorBadCastException when
    // the class makes none.
    static std::unique_ptr<NDataContainer> NewContainerLike(NDataContainer& like);
    // The same holding an empty root element `name`, its names kept where `like` keeps its own;
    // QorRuntimeException when it cannot be made.
    static std::unique_ptr<NDataContainer> NewDocumentLike(NDataContainer& like,
                                                           const std::string& name);
    // A new deep copy of `source`, of its class.
    static std::unique_ptr<NDataContainer> NewCopyOf(NDataContainer& source);
    // The same without the children of the root named exactly as one of `names` (they are never
    // copied when `source` is a plain document).
    static std::unique_ptr<NDataContainer> NewCopyWithout(NDataContainer& source,
                                                          const std::list<std::string>& names);
    // InsertObjectsIntoKey of `items`, which the call consumes: a plain document takes their
    // elements without copying them where it can, and every item is left without its data.
    static bool InsertTaken(NDataContainer& out, const std::string& key,
                            NDataContainerArray& items);
    // GetObjectsForKey for the element children named as one of `names` (without case), which
    // leave `data`: a plain document moves them out without copying them; another container
    // gives copies and then removes them.
    static bool TakeObjectsForKey(NDataContainer& data, const std::string& key,
                                  const std::list<std::string>& names,
                                  NDataContainerArray& items);
    virtual bool ValueForKey(const std::string& key, NString& value, int which);
    virtual bool ValueForKey(const std::string& key, double* value, int which);
    virtual bool ValueForKey(const std::string& key, float* value, int which);
    virtual bool ValueForKey(const std::string& key, int* value, int which);
    virtual bool SetValueForKey(const std::string& key, NString& value, int which);
    virtual bool SetValueForKey(const std::string& key, const char* value, int which);
    virtual bool SetValueForKey(const std::string& key, double value, int which);
    virtual bool SetValueForKey(const std::string& key, float value, int which);
    virtual bool SetValueForKey(const std::string& key, int value, int which);
    virtual bool ParentValueForKey(const std::string& key, NString& value, int which);
    virtual bool ParentValueForKey(const std::string& key, double* value, int which);
    virtual bool ParentValueForKey(const std::string& key, float* value, int which);
    virtual bool ParentValueForKey(const std::string& key, int* value, int which);
    virtual bool ChildValueForKey(const std::string& key, NString& value, int which);
    virtual bool ChildValueForKey(const std::string& key, double* value, int which);
    virtual bool ChildValueForKey(const std::string& key, float* value, int which);
    virtual bool ChildValueForKey(const std::string& key, int* value, int which);
    virtual bool ObjectForKey(const std::string& key, NDataContainer& out, int which);
    virtual bool SetObjectForKey(const std::string& key, NDataContainer& object, int which);

    // The services reached through the parent chain; null without a parent.
    virtual NRipFonts* FontsCenter();
    virtual NRipCache* CacheCenter();
    virtual NPath* TempCenter();
    virtual NNotificationCenter* NotificationCenter();
    virtual void AddObservers();
    virtual void RemoveObservers();

    // The job's output and working settings as found up the parent chain (working copies).
    virtual double OutputResolutionX();
    virtual double OutputResolutionY();
    virtual int OutputSpace();
    virtual int OutputBPC();
    virtual int OutputChannels();
    virtual NString OutputProfileEngine();
    virtual NString OutputProfileFilename();
    virtual NString OutputProfileSpace();
    virtual NString OutputProfileIntent();
    virtual bool OutputProfileBPC();
    virtual bool OutputProfileWPF();
    virtual bool OutputProfileBPF();
    virtual bool OutputProfileHIPC();
    virtual bool OutputProfileLOPC();
    virtual NString OutputProfileQuality();
    virtual bool OutputProfileGamutchk();
    virtual bool OutputInkSet(NDataContainerArray& out);
    virtual bool OutputInkNames(std::list<NString>& out);
    virtual bool OutputInkColors(std::list<_DisplayInfo>& out);
    virtual NString OutputPath();
    virtual NString OutputFileName();
    virtual NString OutputFormat();
    virtual NString OutputCompressionType();
    virtual int OutputCompressionValue();
    virtual int OutputEncodingTileWidth();
    virtual int OutputEncodingTileHeight();
    virtual NString OutputByteOrder();
    virtual bool OutputAntialiasing();
    virtual NString OutputRipEngine();
    virtual NString OutputExtraParams();
    virtual int OutputCopies();
    virtual bool OutputCollateCopies();
    virtual bool OutputSplit();
    virtual NPath OutputDuvEVESchema();
    virtual NPath OutputRipSettingsFolder();
    virtual int WorkingCMM();
    virtual NPath WorkingRGBProfile();
    virtual NPath WorkingCMYKProfile();

    virtual void Clear();
    virtual bool Empty(int which);
    virtual NRipBaseObject& operator=(const NRipBaseObject& source);

    // Variable replacement: 0 on success, -1 on a malformed text or an exception, otherwise
    // the last provider failure.
    virtual int ReplaceContainerVariables(NDataContainer* data, int index, unsigned long flags);
    virtual int ReplaceStringVariables(std::string* text, int index, unsigned long flags);
    // Whether this thread's last outermost ReplaceStringVariables call, or a call nested in it,
    // caught an exception (a reported one or a tripped guard), as an unknown name never does.
    static bool ReplaceRaised();
    // The provider hook: the base knows every name as empty text.
    virtual int ReplaceValue(NString& name, NString& value, int index, unsigned long flags);

    virtual int IterateObjects(const std::string& name, IterateCallback callback, int which,
                               void* userData);
    virtual int Refactor(unsigned long flags, NRipBasePtrArray* scope);
    virtual void Unrefactor(unsigned long flags);
    virtual int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);
    virtual bool SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope);
    virtual NRObject* GetSourceObjectByID(const NString& id);
    virtual QorVImage CreateImage(bool);
    virtual int SendMessage(const char* target, const char* key, const char* value);

    NBaseObject* Parent() const { return parent; }
    void SetParent(NBaseObject* object) { parent = object; }
    NBaseObject* ParentKindOf(const NRuntimeClass* cls) const;
    int ReplaceMode() const { return replaceMode; }
    void SetReplaceMode(int mode) { replaceMode = mode; }
    unsigned long Flags() const { return flags; }
    void SetFlags(unsigned long value) { flags = value; }
    bool Observing() const { return observing; }

    std::string GetAsString(int which, unsigned long options);
    bool SetAsString(int which, const std::string& text);

    static void DecomposeKey(NString& key, NString& head, NString& rest, int* index);
    static bool NeedStringReplace(std::string* text);
    static bool NeedContainerReplace(NDataContainer* data);
    // A callback for IterateObjects that appends the element to a
    // std::vector<NRipBaseObject*> given as user data.
    static int _iterateObjects(const NBaseObject* object, void* vectorOfElements);
    // The yes/no words of the typed attribute read.
    static bool _resolveAttributeBool(NString& text, bool* out);
    // The on-words of the settings getters and the elements' own tests.
    static bool IsOnWord(const NString& text);
    static bool IsOffWord(const NString& text);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    // Container `which`; container 0 is made here when it is still owed.
    NDataContainer* _getById(int which) const;
    void _deleteById(int which);
    void _copy(const NRipBaseObject& source);
    void _clear();
    void _dispose();

protected:
    void _init(const std::string& name, NBaseObject* parentObject);
    // The identity of the present state of container `which`: what is derived from its main
    // attributes alone holds while both stay the same. False when it has none to give.
    bool _attributesState(int which, const void*& container, uint64_t& generation) const;
    // The parent as an element, or null.
    NRipBaseObject* _parentElement() const;
    // `data` (owned from here, may be null) becomes container `which`; the one it replaces is
    // deleted, and container 0 is no longer owed.
    void _setById(int which, NDataContainer* data);

    std::string elementName;
    NBaseObject* parent = nullptr;
    // Read container 0 through _getById: it stays null while it is owed.
    mutable NDataContainer* containers[2] = {nullptr, nullptr};
    int32_t replaceMode = 0;
    bool observing = false;
    uint64_t flags = 0;

private:
    bool _resolveOnWord(const std::string& key, bool missing);
    NString _attributeText(const std::string& key, const char* missing);
    // Container 0 owed as an empty document named `name` in the pool `pool` holds (a new pool
    // when null); whatever container 0 was is deleted.
    void _owe(const std::string& name, std::shared_ptr<NXML> pool);
    void _payOwed() const;
    // Container 0 is no longer owed (the pool holder stays for the children).
    void _dropOwed();
    // A document holding the pool that a child made now shares, or null for a pool of its own.
    std::shared_ptr<NXML> _poolForChild();

    // The main key and attributes of a container as last read, and the container's
    // generation then. Every element keeps them, so the attributes are packed in one text:
    // each is the length of its name and of its value (4 bytes each), then both.
    struct AttributeReads
    {
        const NDataContainer* container = nullptr;
        uint64_t generation = 0;
        std::string mainKey;
        std::string attributes;
    };
    // The kept reads of container `which` (`c`), read again when the container or its document
    // changed; null when `c` keeps none (the caller then asks `c`). Called under readsLock.
    const AttributeReads* _reads(NDataContainer* c, int which) const;

    mutable std::mutex readsLock;
    mutable AttributeReads attributeReads[2];
    mutable std::atomic<bool> owed{false};
    std::string owedName;
    // Keeps the pool of the owed document, or of container 0 for the children, alive.
    mutable std::shared_ptr<NXML> poolHolder;
};

// The markers of a variable reference.
extern const std::string gVarPrefix;
extern const std::string gVarSufix;
