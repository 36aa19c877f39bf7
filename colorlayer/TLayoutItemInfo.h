// TLayoutItemInfo.h (qorOlderLayer)
// What a layout container reports about one item, and the field value it exchanges with one.

#pragma once

#include "qorTypes.h"

#include <cstdint>

struct TLayoutItemInfo
{
    int32_t index;
    uint32_t classID;
    qorTypes::Rect bounds;          // points at scale 1
    uint8_t fieldType;
    unsigned char fieldName[256];   // Pascal string
    int32_t part;
    unsigned char partName[16];     // Pascal string
};

struct TLayoutItemValue
{
    unsigned char text[256];        // Pascal string
    uint8_t colour[4];
    qorTypes::TGradient gradient;
    char name[64];
    uint8_t inkPresent;
    uint8_t inkEnabled;
    qorTypes::TRipInkLevels inkLevels;
    qorTypes::TRipInkColors inkColours;
    int32_t engineVersion;
    int16_t engineSpace;
    char baseConfiguration[256];
    char extraParameters[256];
};
