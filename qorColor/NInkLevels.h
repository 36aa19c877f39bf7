// NInkLevels.h (qorColor)
// The ink levels of an item (element "InkLevels"): one head per ink, in order, written with
// "Num", the number of heads; a one-colour ramp in the multichannel space of ink schemes.

#pragma once

#include "NColorBaseXML.h"
#include "NGradient.h"
#include "NInkHead.h"

#include <vector>

class NInkScheme;

class NInkLevels : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInkLevels)
public:
    using Heads = std::vector<NInkHead>;

    NInkLevels();
    explicit NInkLevels(NXML& element);
    NInkLevels(const char* text, unsigned length);
    // One head per ink of the scheme: the ink's "ID", level 0.
    explicit NInkLevels(NInkScheme& scheme);
    NInkLevels(const NInkLevels& other);
    NInkLevels& operator=(const NInkLevels& other);
    ~NInkLevels() override;

    std::string MainKey() override;
    // No root without heads; otherwise the data document with the heads appended and "Num".
    NXML* Data() override;
    // Appends the "Head" children as heads; 0, or -1 on an exception.
    int SetData(NXML& element) override;
    bool Empty() override;
    void UpdateChecksum(NChecksum* checksum) override;

    size_t Size() const { return mHeads.size(); }
    Heads::const_iterator Begin() const { return mHeads.begin(); }
    Heads::const_iterator End() const { return mHeads.end(); }
    // A copy of the head; past the end a default head.
    NInkHead operator[](unsigned index) const;
    void PushBack(NInkHead* head);
    void Clear();
    // A 256-step ramp to the colour of components Level x (255 - transparency) / 65025 (at
    // most 16), transparency on the 0..255 scale.
    NGradient Gradient(double transparency);

private:
    void _readHeads();

    Heads mHeads;
};
