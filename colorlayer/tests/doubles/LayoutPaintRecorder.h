// LayoutPaintRecorder.h (qorOlderLayer tests)
// What the recording swatch painter and shared-image controller were asked to do.

#pragma once

#include "qorTypes.h"

#include <string>
#include <vector>

struct PaintCall
{
    std::string what;               // "color", "filter", "composition", "parts", "ctrlpt", "image"
    void* drawer = nullptr;
    qorTypes::Rect rect{};
    qorTypes::VRect vrect{};
    unsigned char colour[4] = {};
    long kind = 0;
    long gapWidth = 0;
    long gapHeight = 0;
    long gapDelta = 0;
    long originH = 0;
    long originV = 0;
    long format = 0;
    long space = 0;
    long intent = 0;
    long blackPoint = 0;
    long extra = 0;                 // marker; composition space; tone; control mark
    std::string colourProfile;
    std::string profile;
    std::string proofProfile;       // band profile for "filter"
    unsigned char softProof = 0;
    unsigned char sameSpace = 0;
    bool inks = false;
    std::string text;               // separator, label or image path
};

class LayoutPaintRecorder
{
public:
    static std::vector<PaintCall>& Calls();
    static void Clear() { Calls().clear(); }
    // The result of the next controller path settings (0 takes the path).
    static short& PathResult();
};
