// NRipSettingsElement.h (qorRipEngine)
// The steps every settings element shares: children found and removed by name, contributions
// written back, options kept as texts, the refactor that runs once and the parent cascade.

#pragma once

#include "NDictionary.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NRuntimeClass.h"
#include "NString.h"

#include <memory>
#include <string>
#include <vector>

class NDataContainer;
class NDataContainerArray;

class NRipSettingsElement
{
public:
    // Copies of the element children of the root of `data`, in document order; `name` keeps
    // only those named so (without case); null `name` keeps every child.
    static void Children(NDataContainer& data, const char* name, NDataContainerArray& out);
    // Removes the element children of the root at the given positions (among element
    // children).
    static void RemoveChildren(NDataContainer& data, std::vector<int> positions);
    // Appends the roots of `contributions` under the root of `data`, in list order.
    static void AppendChildren(NDataContainer& data, NDataContainerArray& contributions);
    // Sets one attribute of the root of a document being built, whatever the root is called
    // (an element writes its own attributes through NRipBaseObject::SetAttributeAsSpelled).
    static bool SetMainAttribute(NDataContainer& data, const std::string& name,
                                 const std::string& value);

    // Every element child of the root becomes one option (its name, its text as UTF-8), in
    // document order, and is removed from `data`; a child in a namespace stays in `data` as it
    // is (IsForeign).
    static void LoadOptions(NDataContainer& data, NDictionary<NString>& options);
    // One element per option, named by the key and holding the value, appended under the root.
    static void SaveOptions(NDataContainer& data, const NDictionary<NString>& options);
    // Whether a child element is in a namespace: its name has a prefix, it lies in a default
    // namespace, or an attribute of it has a prefix. Such an element belongs to another
    // vocabulary: it is kept whole, never made an option, which would be written without its
    // namespace and its prefixed attributes.
    static bool IsForeign(NDataContainer& child);

    // The refactor that runs once: while `element` holds its working copy, the first result is
    // answered again; otherwise `body` runs and its result is kept in `first`.
    template <class Body>
    static int RefactorOnce(NRipBaseObject& element, int& first, Body body);
    // The parent, when it is an element, unrefactors with `flags`.
    static void UnrefactorParent(NRipBaseObject& element, unsigned long flags);

    // A copy of a child element made through the child's runtime class, under `parent`, with
    // its observers registered.
    template <class T>
    static T* CopyChild(T& source, NRipBaseObject* parent);
    // Deletes the elements of a list and empties it.
    template <class T>
    static void DeleteAll(std::vector<T*>& list);

    // Runs `body`; an NException goes to the error handler and gives `failure`.
    template <class Body>
    static int Guarded(int failure, Body body);
};

template <class Body>
int NRipSettingsElement::Guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
        NErrorHandler::handle();
    }
    return failure;
}

template <class Body>
int NRipSettingsElement::RefactorOnce(NRipBaseObject& element, int& first, Body body)
{
    if (element._getById(1))
        return first;
    first = body();
    return first;
}

template <class T>
T* NRipSettingsElement::CopyChild(T& source, NRipBaseObject* parent)
{
    std::unique_ptr<NBaseObject> made(source.GetRuntimeClass()->CreateObject());
    auto* copy = dynamic_cast<T*>(made.get());
    if (!copy)
        throw QorBadCastException("Can't create an element of class " +
                                  source.GetRuntimeClass()->name);
    copy->Clone(source);
    copy->SetParent(parent);
    copy->AddObservers();
    made.release();
    return copy;
}

template <class T>
void NRipSettingsElement::DeleteAll(std::vector<T*>& list)
{
    for (T* element : list)
        delete element;
    list.clear();
}
