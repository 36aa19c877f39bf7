// ULayoutFillerIData.cpp (qorOlderLayer)

#include "ULayoutFillerIData.h"

#include "CDataContainer.h"
#include "CLayoutFieldItem.h"

#include <cstring>
#include <string>

namespace
{

const char kUserColoration[] = "__USR_CLR_";

std::string textOf(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

void toPascal(const std::string& text, unsigned char* out)
{
    const size_t n = std::min<size_t>(text.size(), 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text.data(), n);
}

short storeUserColoration(CLayoutFieldItem* field, const std::string& name,
                          CDataContainer* imageData)
{
    const unsigned int tag = ULayoutFillerIData::kUserColorationTag;
    unsigned char plain[256], prefixed[256], value[256] = {};
    toPascal(name, plain);
    toPascal(kUserColoration + name, prefixed);
    field->GetFieldAsString(value);
    const unsigned int m = value[0] + 1u;
    for (const unsigned char* name : {plain, prefixed}) {
        char* at = nullptr;
        unsigned int size = 0;
        if (imageData->GetItemPtrNamed(tag, 1, name, &at, &size) == 0) {
            const int index = imageData->GetItemIndexByName(tag, 1, name);
            return imageData->ReplaceItem(tag, 1, plain, reinterpret_cast<char*>(value), m,
                                          index);
        }
    }
    int added = 0;
    return imageData->AddItem(tag, 1, plain, reinterpret_cast<char*>(value), m, &added);
}

}

short ULayoutFillerIData::FillDataItem(CLayoutFieldItem* field, char*, CDataContainer*,
                                       CDataContainer* imageData, CDataContainer*)
{
    if (!field)
        return -109;
    unsigned char buffer[256] = {};
    field->GetFieldName(buffer);
    const std::string name = textOf(buffer);
    const size_t prefix = sizeof kUserColoration - 1;
    if (name.compare(0, prefix, kUserColoration) == 0)
        return imageData ? storeUserColoration(field, name.substr(prefix), imageData) : 0;
    return 0;
}
