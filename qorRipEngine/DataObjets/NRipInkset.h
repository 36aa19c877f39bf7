// NRipInkset.h (qorRipEngine)
// The output's ink set ("InkSet"): the number of output channels ("NumChannels") and one ink
// per ink of the printer, in document order.

#pragma once

#include "NRipBaseObject.h"

#include <string>
#include <vector>

class NRipInk;

// Contract: the set remembers its inks and "NumChannels" as the last load gave them.
// Unrefactor puts those back (and drops what a refactor or an assignment brought in); copies
// made by the copy constructor take that memory along, assignment keeps the target's own.
class NRipInkset : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipInkset)
public:
    using iterator = std::vector<NRipInk*>::iterator;

    NRipInkset();
    NRipInkset(NDataContainer* data, NBaseObject* parent);
    NRipInkset(const NRipInkset& source, NBaseObject* parent);
    NRipInkset(const NRipInkset&) = delete;
    ~NRipInkset() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    virtual NRipInkset& operator=(const NRipInkset& source);

    unsigned int Size() const { return static_cast<unsigned int>(inks.size()); }
    iterator Begin() { return inks.begin(); }
    iterator End() { return inks.end(); }
    // The ink at `index`, or null.
    NRipInk* operator[](unsigned int index);
    // Appends the ink; the set becomes its parent and owner.
    void PushBack(NRipInk* ink);
    // Ink sets take nothing from each other.
    void Merge(NRipInkset&) {}

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipInkset& source);

private:
    void _copyInks(const std::vector<NRipInk*>& from, std::vector<NRipInk*>& to);
    void _restoreLoaded();

    std::vector<NRipInk*> inks;
    // As the last load gave them.
    std::vector<NRipInk*> loadedInks;
    bool loadedHasChannels = false;
    std::string loadedChannels;
    int refactorResult = 0;
};
