// FillersFixture.h (qorOlderLayer tests)
// What the layout-filler tests share: a coloration of eight items with an ink set the test
// gives, a body that the test fills with plain fields, swatches and gradients, and readers of
// their values.

#pragma once

#include "CColoration.h"
#include "CColorationItem.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutGradientItem.h"
#include "CountingController.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace fillers
{

using Bytes4 = std::array<unsigned char, 4>;

// A Pascal string in a buffer of 256 bytes.
struct Pascal
{
    explicit Pascal(const std::string& text)
    {
        bytes[0] = static_cast<unsigned char>(text.size());
        std::memcpy(bytes + 1, text.data(), text.size());
    }
    unsigned char bytes[256] = {};
    operator unsigned char*() { return bytes; }
};

inline std::string textOf(CLayoutFieldItem* field)
{
    unsigned char buffer[256] = {};
    field->GetFieldAsString(buffer);
    return std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]);
}

inline Bytes4 swatchColour(CLayoutFilterColorItem* swatch, unsigned char* kind = nullptr)
{
    Bytes4 c{};
    unsigned char k = 0;
    swatch->GetFieldAsFilterColor(c.data(), &k, nullptr, 0);
    if (kind)
        *kind = k;
    return c;
}

// A coloration whose ink set is given by the test; the print-scheme list is not needed.
class InkedColoration : public CColoration
{
public:
    using CColoration::CColoration;
    qorTypes::TRipInkColors* GetInkColorsAddr() override { return inks; }
    qorTypes::TRipInkColors* inks = nullptr;
};

// Item i of the coloration is channel 100 + i with colour (20i, 100, 200); the body starts
// empty.
class FillersTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        coloration = std::make_unique<InkedColoration>(&controller, nullptr, 0, nullptr,
                                                       nullptr);
        for (int i = 0; i < 8; ++i) {
            CColorationItem* it = coloration->NewItem(nullptr);
            it->SetChannelNo(static_cast<short>(100 + i));
            unsigned char colour[4] = {static_cast<unsigned char>(20 * i), 100, 200, 0};
            it->SetChannelColor(colour, 0, nullptr, 0);
        }
        body = std::make_unique<CLayoutBody>(&controller, nullptr);
    }
    void TearDown() override
    {
        body.reset();
        coloration.reset();
        OlderLayerTest::TearDown();
    }

    CColorationItem* item(int i) { return coloration->ItemAt(i); }

    template <class T>
    T* named(T* f, const std::string& name, unsigned char type)
    {
        f->SetFieldName(Pascal(name));
        f->SetFieldType(type);
        body->AddItem(f);
        return f;
    }
    CLayoutFieldItem* field(const std::string& name, unsigned char type)
    {
        return named(new CLayoutFieldItem(&controller, body.get()), name, type);
    }
    CLayoutFilterColorItem* swatch(const std::string& name, unsigned char type = 100)
    {
        return named(new CLayoutFilterColorItem(&controller, body.get(), nullptr), name, type);
    }
    CLayoutGradientItem* gradient(const std::string& name, unsigned char type = 107)
    {
        return named(new CLayoutGradientItem(&controller, body.get()), name, type);
    }

    std::unique_ptr<InkedColoration> coloration;
    std::unique_ptr<CLayoutBody> body;
};

} // namespace fillers
