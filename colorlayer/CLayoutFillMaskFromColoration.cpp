// CLayoutFillMaskFromColoration.cpp (qorOlderLayer)

#include "CLayoutFillMaskFromColoration.h"

#include "CColoration.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFillFromColoration.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "UColorGradient.h"

#include <cstring>

namespace
{

// Puts fixed grey values into the colour and gradient fields of a layout in place of the
// coloration's own colours. The constructors prepare the values through InitFiller; FillElement
// then looks the channel up through CLayoutFillRecord and picks the plain colour or the ramp by
// channel type. Without a coloration the lookup finds nothing and the fill fails.
const unsigned char kGreySpace = 4;
const short kMethodTexture = 6;
const char* const kColorNames[] = {"FullColor", "Color", "FullGradient", "Gradient"};

}

CLayoutFillMaskFromColoration::CLayoutFillMaskFromColoration()
{
    InitFiller();
}

CLayoutFillMaskFromColoration::CLayoutFillMaskFromColoration(CColoration* coloration)
    : mColoration(coloration)
{
    InitFiller();
}

CLayoutFillMaskFromColoration::~CLayoutFillMaskFromColoration() = default;

void CLayoutFillMaskFromColoration::SetDataContainer(void* source)
{
    mColoration = static_cast<CColoration*>(source);
}

void CLayoutFillMaskFromColoration::InitFiller()
{
    std::memset(mMaskColor, 0, sizeof mMaskColor);
    std::memset(mMaskGradient.colors, 0, sizeof mMaskGradient.colors);
    // Entry 0 stays 0 and entry 255 becomes 0xFF; both ends are set before UpdateGradient gets the
    // 256 entries.
    mMaskGradient.colors[255][0] = 0xFF;
    UColorGradient::DefaultGradientType(mMaskGradient.marks, 256);
    UColorGradient::UpdateGradient(mMaskGradient.colors, mMaskGradient.marks, 256, kGreySpace);
}

bool CLayoutFillMaskFromColoration::FillElement(int index, CLayoutElement* element,
                                                int direction, int)
{
    CLayoutFillRecord record(mColoration, index, element);
    if (!record.Found())
        return false;
    CLayoutFieldItem* field = record.Field();
    // Texture channels, the opposite direction and elements that are no data field are accepted
    // but left as they are.
    if (!field || direction != 0 || record.Method() == kMethodTexture)
        return true;
    bool named = false;
    for (const char* name : kColorNames)
        named = named || record.IsNamed(name);
    if (!named)
        return true;
    const uint8_t type = record.Type();
    const uint32_t id = field->GetClassID();
    // A ramp goes only into a gradient item, while a plain colour goes into both item classes.
    // Type 109 on a filter colour item matches neither branch, so that field keeps its value.
    if (type >= 107 && type <= 113 && id == kLayoutGradientItemID) {
        static_cast<CLayoutGradientItem*>(field)->SetFieldAsGradient(&mMaskGradient, kGreySpace,
                                                                     nullptr, nullptr, nullptr);
    } else if (type >= 100 && type <= 106
               && (id == kLayoutFilterColorItemID || id == kLayoutGradientItemID)) {
        static_cast<CLayoutFilterColorItem*>(field)->SetFieldAsFilterColor(
            mMaskColor, kGreySpace, nullptr, nullptr, nullptr);
    }
    return true;
}
