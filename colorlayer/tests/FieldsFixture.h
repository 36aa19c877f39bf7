// FieldsFixture.h (qorOlderLayer tests)
// What the data-field tests share: libvips images with a repeat record, colorations with
// named items, Pascal texts and a data container that fails on request.

#pragma once

#include "CColoration.h"
#include "CColorationItem.h"
#include "CDataContainer.h"
#include "CountingController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _VipsImage VipsImage;

namespace fields
{

std::string text(const unsigned char* pascal);
// A Pascal string in a buffer of 256 bytes.
struct Pascal
{
    explicit Pascal(const std::string& s);
    unsigned char bytes[256] = {};
    operator unsigned char*() { return bytes; }
};

// An image of width × height at ppi, optionally with a "VRap" record whose tile is the whole
// image (so its values are not scaled); owns its reference.
struct Image
{
    Image(int width, int height, double ppi);
    Image(int width, int height, double ppi, uint8_t direction, int32_t drop, int32_t divisor);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    VipsImage* im = nullptr;
};

// An RGB coloration of n items: item i is channel i named "Ch<i>", colour (20i, 100, 200).
std::unique_ptr<CColoration> coloration(CMemoryController* controller, int items);

// Answers every named lookup with the given code.
class FailingContainer : public CDataContainer
{
public:
    FailingContainer(CMemoryController* controller, short code)
        : CDataContainer(controller), mCode(code)
    {
    }
    using CDataContainer::GetItemNamed;
    short GetItemNamed(unsigned int, short, unsigned char const*, char*, unsigned int*) override
    {
        ++calls;
        return mCode;
    }
    int calls = 0;

private:
    short mCode;
};

// The Pascal data of the element tag/id/name, or "<missing>".
std::string stored(CDataContainer& data, uint32_t tag, const std::string& name);

} // namespace fields
