// NColorIndexed.h (qorColor)
// A colour standing at a step of a gradient: the stop of a gradient.

#pragma once

#include "NColor.h"

class NColorIndexed : public NColor
{
    QOR_DECLARE_CREATABLE_CLASS(NColorIndexed)
public:
    NColorIndexed() = default;
    NColorIndexed(const NColor& color, int index) : NColor(color), mIndex(index) {}
    NColorIndexed(const NColorIndexed& other) = default;
    NColorIndexed& operator=(const NColorIndexed& other);

    int Index() const { return mIndex; }
    void SetIndex(int index) { mIndex = index; }

private:
    int mIndex = 0;
};
