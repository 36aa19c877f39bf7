// CVntChannel.h (vantelCMM)
// One channel of a workflow colour space: its id in the working pixel and its names.

#pragma once

#include <cstdint>

// Size of the working pixel: one int per channel id.
constexpr int kVntPixelChannels = 39;
// Internal scale of every channel value.
constexpr int kVntMaxValue = 8191;

class CVntChannel
{
public:
    CVntChannel();
    explicit CVntChannel(int id);
    virtual ~CVntChannel() = default;
    CVntChannel(const CVntChannel&) = default;
    CVntChannel& operator=(const CVntChannel&) = default;

    bool operator==(const CVntChannel& other) const;
    bool operator!=(const CVntChannel& other) const { return !(*this == other); }

    static CVntChannel parseChannelByChars(const char* text);

    int id;
    char longName[256];
    char shortName[16];
    int32_t key2;
    uint64_t key3;

private:
    void _setNames(const char* longText, const char* shortText);
};
