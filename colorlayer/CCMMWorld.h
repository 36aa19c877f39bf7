// CCMMWorld.h (qorOlderLayer)
// One set of conversion settings: the profiles opened once, the chain of module transforms
// built on first use (one or two stages) and the work buffers of band conversions.

#pragma once

#include "qorTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Results of the conversions: 0 success, 6 failure (no chain, a module error, no stage).
// The world's lock is held across each conversion. A profile whose colour space the module
// cannot report, or which is no grey, RGB, Lab or CMYK space, keeps the space -1 and the chain
// is not built.
class CCMMWorld
{
public:
    struct Stage
    {
        void* transform = nullptr;
        int32_t inputSpace = -1;
        int32_t outputSpace = -1;
        uint8_t* buffer = nullptr;
        int64_t bufferSize = 0;
    };

    // Builds the module transforms; tests put a recorder in front of the module's call.
    using CreateTransformFn = void* (*)(const void* const* profiles, const int* intents,
                                        int count, unsigned long flags, int engine, void* cache);
    static CreateTransformFn sCreateTransform;

    CCMMWorld(char* src, char* dst, char* proof, short intent, bool bpc, bool whitePaper,
              bool blackInk, bool softProof, bool gamutCheck, unsigned char* gamutColor,
              void* cache);
    virtual ~CCMMWorld();

    virtual void* GetSourceProfile();
    virtual void* GetProofProfile();
    virtual void* GetDestinationProfile();
    virtual long GetRenderingIntent();
    virtual long GetFlags();
    virtual long GetCRC32();
    // One colour of four components in place; *space holds the layer space of the colour on
    // entry and of the result on return.
    virtual short MatchFilterColors(unsigned char* color, long* space);
    virtual short MatchFilterColors(float* color, long* space);
    virtual short MatchTImageRect(qorTypes::TImageRect* band);

    static int GetCurrentEngine();
    static void SetCurrentEngine(int engine);
    static long CreateCRC32(char* src, char* dst, char* proof, short intent, bool bpc,
                            bool whitePaper, bool blackInk, bool softProof, bool gamutCheck,
                            unsigned char* gamutColor, int engine);

    // Module colour-space codes: 0 RGB, 1 grey, 2 Lab, 3 other three-channel, 4 CMYK.
    static int CMMSpaceChannels(int space);
    static int CMM2PSColorSpace(int space);
    static int CMMSpace2Format(int space, int bits);
    static int PS2CMMColorSpace(int space);
    static int CMMStandardName2Index(const char* name);

    static std::atomic<int> sEngine;

protected:
    bool _buildChain();
    void _releaseStages();
    short _run(const void* input, bool floats, void* output);

    void* mCache = nullptr;
    void* mSource = nullptr;
    void* mProof = nullptr;
    void* mDestination = nullptr;
    void* mLab = nullptr;
    int32_t mSourceSpace = -1, mProofSpace = -1, mDestinationSpace = -1, mLabSpace = -1;
    char mSourceName[256] = {}, mProofName[256] = {}, mDestinationName[256] = {},
         mLabName[256] = {};
    bool mReady = false;
    Stage mStages[2];
    uint8_t* mInput = nullptr;
    int64_t mInputSize = 0;
    int64_t mIntent = 2;
    int64_t mFlags = 0;
    bool mSoftProof = false;
    bool mGamutCheck = false;
    unsigned char mGamutColor[4] = {255, 0, 0, 0};
    int64_t mKey = 0;
    int mEngine = 0;
    std::mutex mLock;
};
