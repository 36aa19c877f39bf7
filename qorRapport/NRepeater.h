// NRepeater.h (qorRapport)
// The lattice of a repeat: tile size, origin, step vectors, cycles, limits and start corner.

#pragma once

#include "qorTypes.h"

// Holds the numbers that place the tiles of a repeat on a plane; it computes no positions itself.
// SetRapport derives them from a record and a gap and stores them through InitRepeater, while the
// setters change single values without checking them. NRepeaterIterator copies the values, scaled,
// when a walk starts, so a later change shows only in the next walk. It keeps a pointer to the
// repeater, which must therefore outlive it.
class NRepeater
{
public:
    NRepeater();
    NRepeater(int width, int height);
    NRepeater(qorTypes::TVRapportInfo* record, qorTypes::Point* gap);
    NRepeater(const NRepeater&) = default;
    NRepeater& operator=(const NRepeater&) = default;
    virtual ~NRepeater();

    // Both pointers are dereferenced without a null test and are not kept after the call.
    virtual void SetRapport(qorTypes::TVRapportInfo* record, qorTypes::Point* gap);
    virtual void SetSizeH(int size, unsigned char rescale);
    virtual int GetSizeH() { return SizeH; }
    virtual void SetSizeV(int size, unsigned char rescale);
    virtual int GetSizeV() { return SizeV; }
    virtual void SetOriginH(int value) { OriginH = value; }
    virtual int GetOriginH() { return OriginH; }
    virtual void SetOriginV(int value) { OriginV = value; }
    virtual int GetOriginV() { return OriginV; }
    // A limit of -1 means none; otherwise the left count is negated into the lowest column. Left 2
    // and right 3 allow columns -2 to 3.
    virtual void SetNRepeatsLeft(int value) { NRepeatsLeft = value; }
    virtual int GetNRepeatsLeft() { return NRepeatsLeft; }
    virtual void SetNRepeatsTop(int value) { NRepeatsTop = value; }
    virtual int GetNRepeatsTop() { return NRepeatsTop; }
    virtual void SetNRepeatsRight(int value) { NRepeatsRight = value; }
    virtual int GetNRepeatsRight() { return NRepeatsRight; }
    virtual void SetNRepeatsBot(int value) { NRepeatsBot = value; }
    virtual int GetNRepeatsBot() { return NRepeatsBot; }
    virtual void SetNRepeatsHMod(int value) { NRepeatsHMod = value; }
    virtual int GetNRepeatsHMod() { return NRepeatsHMod; }
    virtual void SetNRepeatsVMod(int value) { NRepeatsVMod = value; }
    virtual int GetNRepeatsVMod() { return NRepeatsVMod; }
    virtual void SetHOffsetH(int value) { HOffsetH = value; }
    virtual int GetHOffsetH() { return HOffsetH; }
    virtual void SetHOffsetV(int value) { HOffsetV = value; }
    virtual int GetHOffsetV() { return HOffsetV; }
    virtual void SetHOffsetVMod(int value) { HOffsetVMod = value; }
    virtual int GetHOffsetVMod() { return HOffsetVMod; }
    virtual void SetVOffsetH(int value) { VOffsetH = value; }
    virtual int GetVOffsetH() { return VOffsetH; }
    virtual void SetVOffsetV(int value) { VOffsetV = value; }
    virtual int GetVOffsetV() { return VOffsetV; }
    virtual void SetVOffsetHMod(int value) { VOffsetHMod = value; }
    virtual int GetVOffsetHMod() { return VOffsetHMod; }
    // For the walk, 1 and 3 take rows from the highest index down, 2 and 3 do so for columns, and
    // a value outside 0 to 3 counts as 0.
    virtual void SetDirection(int value) { Direction = value; }
    virtual int GetDirection() { return Direction; }
    virtual void InitRepeater(int sizeH, int sizeV, int originH, int originV, int hOffsetH,
                              int hOffsetV, int hOffsetVMod, int vOffsetH, int vOffsetV,
                              int vOffsetHMod, int nRepeatsLeft, int nRepeatsTop,
                              int nRepeatsRight, int nRepeatsBot, int nRepeatsHMod,
                              int nTilesHMod, int nRepeatsVMod, int nTilesVMod, int direction);

private:
    void _setDegenerate(int width, int height, int originH, int originV);

protected:
    // The iterator reads the cycle lengths, which have no accessors.
    friend class NRepeaterIterator;

    int SizeH, SizeV;
    int OriginH, OriginV;
    // Without a cycle, tile (i, j) lies at OriginH + i * HOffsetH + j * VOffsetH, and vertically
    // at OriginV + i * HOffsetV + j * VOffsetV.
    int HOffsetH, HOffsetV;
    // The iterator only tests this for zero; if it is set, the closing step is computed anew from
    // the scaled steps.
    int HOffsetVMod;
    int VOffsetH, VOffsetV;
    int VOffsetHMod;
    int Direction;
    int NRepeatsLeft, NRepeatsTop, NRepeatsRight, NRepeatsBot;
    // Columns per cycle, 0 for none. If NRepeatsVMod is nonzero too, the row cycle is used and
    // this one is ignored.
    int NRepeatsHMod;
    int NRepeatsVMod;
    // Whole vertical steps spanned by one column cycle; a walk closes it with NTilesHMod *
    // VOffsetV - (NRepeatsHMod - 1) * HOffsetV.
    int NTilesHMod;
    int NTilesVMod;
};
