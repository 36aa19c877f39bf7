// UXcmColorationLayout.cpp (qorOlderLayer)
// XCM image data exchanged through the data fields of a layout file: groups read into the
// fields of the layout's body and stored from there, or the fields filled and written as groups.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFillFromIData.h"
#include "CNewDataController.h"
#include "NXML.h"
#include "ULayoutFile.h"
#include "UXcmValues.h"

#include <cstdio>
#include <memory>

using namespace xcm;

namespace
{

// The store and fill directions of the image-data filler.
const int kFill = 0;
const int kStore = 1;

std::string pascalText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

bool isDataField(CLayoutElement* element)
{
    if (!element)
        return false;
    const uint32_t id = element->GetClassID();
    return id == kLayoutFieldItemID || id == kLayoutFilterColorItemID
           || id == kLayoutGradientItemID;
}

// A layout read from the file on the plain heap; throws the reader's code.
struct FileLayout
{
    explicit FileLayout(const std::string& path)
    {
        if (short r = ULayoutFile::ReadFile(&controller, &layout, path))
            fail(r);
    }
    CNewDataController controller;
    CLayout layout{&controller, nullptr};
};

// The first data field of the body named exactly name, or null.
CLayoutFieldItem* fieldNamed(CLayoutBody* body, const std::string& name)
{
    const int count = body ? body->CountItems() : 0;
    for (int i = 0; i < count; ++i) {
        CLayoutElement* element = body->GetItem(i);
        if (!isDataField(element))
            continue;
        auto* field = static_cast<CLayoutFieldItem*>(element);
        unsigned char fieldName[256];
        field->GetFieldName(fieldName);
        if (pascalText(fieldName) == name)
            return field;
    }
    return nullptr;
}

// The value by the field's own type: numbers parse whole (else -36), texts and paths as they
// are, other types take nothing.
void setByFieldType(CLayoutFieldItem* field, const std::string& value)
{
    unsigned char text[256];
    switch (field->GetFieldType()) {
    case 2: field->SetFieldAsBoolean(static_cast<unsigned char>(parseInt(value) != 0)); break;
    case 3: field->SetFieldAsByte(static_cast<unsigned char>(parseInt(value))); break;
    case 4: field->SetFieldAsShort(static_cast<short>(parseInt(value))); break;
    case 5: field->SetFieldAsUShort(static_cast<unsigned short>(parseInt(value))); break;
    case 8: field->SetFieldAsLong(parseInt(value)); break;
    case 9: field->SetFieldAsULong(static_cast<uint32_t>(parseInt(value))); break;
    case 12: field->SetFieldAsFloat(static_cast<float>(parseDouble(value))); break;
    case 13: field->SetFieldAsDouble(parseDouble(value)); break;
    case 19: case 125: case 130:
        pascal(value, text, sizeof text);
        field->SetField(text);
        break;
    default: break;
    }
}

std::string twoDecimals(double value)
{
    NString text;
    text.InitWithDouble(value, 2);
    return text.Data();
}

// The field's value text by its type; empty for a type that has none.
std::string valueText(CLayoutFieldItem* field)
{
    unsigned char text[256] = {};
    switch (field->GetFieldType()) {
    case 2: return std::to_string(field->GetFieldAsBoolean() ? 1 : 0);
    case 3: return std::to_string(field->GetFieldAsByte());
    case 4: return std::to_string(field->GetFieldAsShort());
    case 5: return std::to_string(field->GetFieldAsUShort());
    case 8: return std::to_string(static_cast<int32_t>(field->GetFieldAsLong()));
    case 9: return std::to_string(field->GetFieldAsULong());
    case 12: return twoDecimals(field->GetFieldAsFloat());
    case 13: return twoDecimals(field->GetFieldAsDouble());
    case 19: case 125: case 130:
        field->GetFieldAsString(text);
        return pascalText(text);
    default: return std::string();
    }
}

} // namespace

int UXcmColoration::LoadIData(CColoration* coloration, NXML& element, std::string layoutFile)
{
    return guarded([&] {
        if (!coloration || !isNamed(element, "IData"))
            return -36;
        const std::string text = toMacRoman(element.GetMainValue());
        if (text.empty())
            return 0;
        FileLayout file(layoutFile);
        CLayoutBody* body = file.layout.GetBody();
        forEachGroup(text, [&](const Group& g) {
            if (CLayoutFieldItem* field = fieldNamed(body, g.name))
                setByFieldType(field, g.value);
        });
        CLayoutFillFromIData filler;
        filler.SetDataContainer(coloration);
        filler.FillData(0, body, kStore);
        return 0;
    });
}

int UXcmColoration::SaveIData(CColoration* coloration, NXML& element, std::string layoutFile)
{
    return guarded([&] {
        if (!coloration)
            return -36;
        if (element.Create("IData", element.Pool()) != 0)
            return -36;
        FileLayout file(layoutFile);
        CLayoutBody* body = file.layout.GetBody();
        CLayoutFillFromIData filler;
        filler.SetDataContainer(coloration);
        // Fields of a refused fill hold no data of the coloration: nothing is written.
        if (!filler.FillData(0, body, kFill) && filler.FillRefusal() != 0)
            return int(filler.FillRefusal());
        std::string text;
        const int count = body ? body->CountItems() : 0;
        for (int i = 0; i < count; ++i) {
            CLayoutElement* item = body->GetItem(i);
            if (!isDataField(item))
                continue;
            auto* field = static_cast<CLayoutFieldItem*>(item);
            const std::string value = valueText(field);
            if (value.empty())
                continue;
            unsigned char name[256];
            field->GetFieldName(name);
            text += "[" + toUTF8(pascalText(name)) + "|" + std::to_string(field->GetFieldType())
                    + "|" + toUTF8(value) + "]";
        }
        if (!text.empty() && !element.SetValueForKey(element.GetMainKey(), text))
            return -36;
        return 0;
    });
}
