// UInformationBin.cpp (qorColor)

#include "UInformationBin.h"

#include "DataContainerBin.h"
#include "NInformation.h"
#include "NString.h"

// Turns a binary container into dictionary entries: the loader unpacks the container, steps
// through its elements and stores each value, cut to its element's size by the Pascal string
// helper, under the element's name.
NString UInformationBin::PascalValue(const char* data, int size)
{
    if (data == nullptr || size < 1)
        return NString();
    const unsigned char length = static_cast<unsigned char>(data[0]);
    // The length byte itself takes one of the size bytes: with size 5, a length byte of 9 gives 4
    // characters, and one of 3 gives 3.
    const int count = length < size ? length : size - 1;
    NString value;
    value.Assignn(data + 1, static_cast<unsigned long>(count), 0);
    return value;
}

int UInformationBin::LoadFromStream(const char* data, size_t length, NInformation* info)
{
    if (info == nullptr)
        return -1;
    try {
        DataContainerBin container;
        const int result = container.LoadFromStream(data, length);
        if (result != 0)
            return result;
        char* element = container.GetAddress();
        unsigned char name[256];
        int size = 0;
        char* value = nullptr;
        // The step is the distance to the next element; zero or a negative result ends the loop.
        for (int step; (step = container.GetNextItemPtr(element, nullptr, nullptr, name, &size,
                                                          &value)) > 0;
             element += step) {
            NString text = PascalValue(value, size);
            if (!info->SetValueForKey(NString(name).Data(4), text, 19))
                return -2;
        }
        return 0;
    }
    catch (...) {
        return -1;
    }
}
