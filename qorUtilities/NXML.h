// NXML.h (qorUtilities)
// The data container over an XML document held as a POCO DOM tree, addressed by dotted keys.

#pragma once

#include "NDataContainer.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace Poco { namespace XML {
class Document;
class Element;
class NamePool;
class Node;
} }

// Key paths: the key is cut at every "." (no escape), each piece is trimmed of ASCII white
// space, empty pieces are skipped by lookups, and the first non-empty piece names the root.
// Element names match without regard to ASCII case. A piece that finds nothing sends the
// lookup back to the document, so "Job.Missing.Job" names the root. There is no index or
// attribute syntax inside a key.
//
// Contracts callers rely on:
// - Count() counts every element of the document, the root included.
// - SetValueForKey and SetObjectForKey add only the key's last element, under a parent that
//   exists; otherwise they answer false and change nothing. SetValueForKey replaces the element
//   at the key by a new one named as the key's last piece is written (its attributes and
//   children are dropped), also for the root. A key whose last piece is empty answers false.
// - GetObjectForKey(key, target, n >= 0) copies the n-th element child of the element at the
//   key, whatever its name; an index past the children answers false and leaves `target`.
// - GetObjectsForKey answers false also when the element has no element children.
// - LoadFromStream, SaveToFile and SaveToStream throw NException subclasses (a parse failure is
//   QorSAXParseException, a missing folder QorPathNotFoundException, a failed write
//   QorWriteFileException); LoadFromFile and SetAsString answer false instead.
// - Every document saved can be loaded again. Element and attribute names must be XML names
//   without a colon, texts and attribute values UTF-8 with only characters XML allows, and no
//   element may lie deeper than 1000 levels (the loader's limit). The setters refuse anything
//   else: Create answers -1, SetValueForKey, SetAttributesForKey, SetAttributeForKey,
//   SetObjectForKey and InsertObjectsIntoKey answer false, and the document stays unchanged.
// - GetMainAttributesPtr is null only without a document; otherwise the list may be empty.
// - Copies share the source's name pool (reference-counted) and outlive the source. Documents
//   sharing a pool may be used on different threads (one thread per document at a time): the
//   pool's count and table are changed only under a lock.
// - The one-argument LoadFromFile keeps the interface default and answers false.
class NXML : public NDataContainer
{
    QOR_DECLARE_CREATABLE_CLASS(NXML)
public:
    NXML();
    NXML(const NXML& source);
    ~NXML() override;

    // Releases the document: the container becomes empty.
    void Init();

    using NDataContainer::Clone;
    using NDataContainer::GetMainAttributeByName;
    using NDataContainer::LoadFromFile;
    using NDataContainer::SetValueForKey;

    // Failures are thrown; the container is left without a document when parsing fails.
    bool LoadFromStream(std::istream& stream) override;
    // A new document whose root is an empty element named `rootName`; 0, or -1 on failure.
    long Create(const std::string& rootName) override;
    // The same, with the names kept in `pool` (shared, as copies of one document share theirs);
    // a new pool when null. Making a pool is costly, so the small documents of one tree share.
    long Create(const std::string& rootName, Poco::XML::NamePool* pool);
    // Writes the declaration and one element per line, tab-indented; false without a document.
    bool SaveToFile(const std::string& path) override;
    // flags: bit 0 indents, bit 1 writes the declaration; other bits are ignored.
    bool SaveToStream(std::ostream& stream, unsigned long flags) override;

    bool GetObjectForKey(const std::string& key, NDataContainer& target, int index) override;
    bool GetObjectsForKey(const std::string& key, NDataContainerArray& target) override;
    bool InsertObjectsIntoKey(const std::string& key, NDataContainerArray& objects) override;
    bool SetObjectForKey(const std::string& key, NDataContainer& object) override;
    bool SetValueForKey(const std::string& key, const std::string& value) override;
    bool SetAttributesForKey(const std::string& key,
                             std::list<NDataContainerAttributes>& attributes) override;
    bool SetAttributeForKey(const std::string& key, const std::string& name,
                            const std::string& value) override;
    bool RemoveAttributeForKey(const std::string& key, const std::string& name) override;
    bool RemoveAttributesForKey(const std::string& key) override;
    // index -1 removes the element itself (never the root); otherwise an element child.
    bool RemoveObjectForKey(const std::string& key, int index) override;
    // Removes every element child whose name equals one of `names` exactly, case included.
    bool RemoveObjectForKey(const std::string& key, std::list<std::string> names) override;
    bool EnumKeys(const std::string& key,
                  int (*callback)(const std::string& name, void* userData),
                  void* userData) override;

    int64_t Count() override;
    void Clone(NDataContainer& source) override;
    bool Empty() override;
    std::string GetMainKey() override;
    // The root's first child when it is a text node, else an empty text.
    std::string GetMainValue() override;
    std::list<NDataContainerAttributes>* GetMainAttributesPtr() override;
    bool GetMainAttributeByName(const std::string& name, std::string& value) override;

    // Loads a file; a failure goes to the error handler unless `quiet`, and the result is false.
    virtual bool LoadFromFile(const std::string& path, bool quiet);
    // Like GetObjectsForKey, keeping the children that carry at least one of the bindings
    // (attribute name without regard to ASCII case, value byte for byte).
    virtual bool GetObjectsForKeyWithBindings(const std::string& key, NDataContainerArray& target,
                                              std::list<NDataContainerAttributes>& bindings);
    virtual bool GetDocumentName(std::string& name);
    virtual NXML& operator=(const NXML& source);
    // The document's name pool, or null without a document.
    virtual Poco::XML::NamePool* Pool();
    // Reads of the element at `key` in place, answering what a copy of it made by
    // GetObjectForKey(key, copy, -1) would, without the copy: false when no element is there.
    // AttributeAtKey gives the copy's GetMainAttributeByName in `found` and `value` (cleared
    // when absent); ValueAtKey gives its GetMainValue.
    bool AttributeAtKey(const std::string& key, const std::string& name, std::string& value,
                        bool& found);
    bool ValueAtKey(const std::string& key, std::string& text);
    // All the attributes of the element at `key`, in order (what AttributeAtKey reads one by
    // one); false when no element is there.
    bool AttributesAtKey(const std::string& key, std::vector<NDataContainerAttributes>& attributes);
    // A number that changes with every change of this container's document (each setter,
    // load, copy or move, whether it succeeds or not), and that no other state of any
    // container has had: what was read while it stays the same still holds.
    uint64_t Generation() const { return mGeneration; }
    // A number that grows with every change of any document of the process.
    static uint64_t Changes();
    // The attributes GetMainAttributeByName reads, in order (the first of a name is the one it
    // answers); false, with the list empty, without a document. Throws where it throws.
    bool MainAttributes(std::vector<NDataContainerAttributes>& attributes);

    // Clone(source) leaving out the root's element children whose names equal one of `names`
    // exactly (what RemoveObjectForKey(root, names) removes), without copying them first.
    void CloneWithout(NXML& source, const std::list<std::string>& names);

    // One element for InsertComposedIntoKey, made of borrowed containers: a copy of `source`'s
    // root in which the first element child named as `replacement`'s root (without regard to
    // ASCII case) gives way to a copy of that root, or which gets one at its end when it has
    // none, followed by copies of the roots of `appended`. A null `replacement`, or one without
    // a document, and members of `appended` without a document add nothing.
    struct Composition
    {
        NDataContainer* source = nullptr;
        NDataContainer* replacement = nullptr;
        std::list<NDataContainer*> appended;
    };
    // Appends the composed elements, in order, to the element at `key`: what a Clone of each
    // source, SetObjectForKey(root + "." + name, replacement) and InsertObjectsIntoKey(root,
    // appended) on that clone, then InsertObjectsIntoKey(key, clones) give, without the
    // documents in between. All or nothing: false, with no element added, when there is no
    // element at `key`, a source has no root, a member is no NXML, a root's name holds a "."
    // (a key cannot name it), or an element would nest deeper than a document may.
    bool InsertComposedIntoKey(const std::string& key, const std::list<Composition>& parts);

    // What GetObjectsForKey(key, target) gives, for the element children whose names equal one
    // of `names` without regard to ASCII case (every element child when `names` is empty),
    // moved out of this document instead of copied: they are no longer children of the
    // element, the other children keep their order, and each new container owns its own
    // document. False, with nothing changed, when the element has no element children.
    bool TakeObjectsForKey(const std::string& key, const std::list<std::string>& names,
                           NDataContainerArray& target);
    // GetObjectForKey(key, target, index) and RemoveObjectForKey(key, index) in one, moving
    // the element into `target`'s new document instead of copying it: false, with nothing
    // changed, where either would answer false (the root is never taken).
    bool TakeObjectForKey(const std::string& key, NDataContainer& target, int index);
    // What InsertObjectsIntoKey(key, objects) gives, taking the members' elements: a member
    // whose document shares this one's name pool gives its root without a copy. Every member
    // but this container itself is left without a document, also on failure.
    bool AdoptObjectsIntoKey(const std::string& key, NDataContainerArray& objects);

private:
    Poco::XML::Element* _root() const;
    // The element whose attributes are the main ones; throws without a root.
    Poco::XML::Node* _mainNode() const;
    // A new generation: called first by everything that may change the document.
    void _changed();
    Poco::XML::Node* _getNodeFromKey(const std::string& key) const;
    Poco::XML::Element* _addItemElement(const std::string& name,
                                        std::list<NDataContainerAttributes>* attributes,
                                        Poco::XML::Node* parent);
    bool _addItemText(const std::string& text, Poco::XML::Node* element);
    // A new document sharing this container's pool, whose root is a deep copy of `element`.
    Poco::XML::Document* _documentFrom(Poco::XML::Node* element);
    // This container's root moved out of its document into `target`'s, held once for the
    // caller, and the container left without it; null, with nothing changed, when the
    // document uses another name pool or is `target` itself.
    Poco::XML::Node* _releaseRoot(Poco::XML::Document* target);
    // The roots InsertObjectsIntoKey copies from `objects` into `node`, up to the first member
    // that cannot give one (`complete` then false); false when one would nest too deep.
    bool _insertSources(Poco::XML::Node* node, NDataContainerArray& objects,
                        std::vector<std::pair<NXML*, Poco::XML::Node*>>& sources,
                        bool& complete);
    void _setDocument(Poco::XML::Document* document);

    std::list<NDataContainerAttributes> mRootAttributes;
    Poco::XML::Document* mDocument = nullptr;
    uint64_t mGeneration = 0;
};
