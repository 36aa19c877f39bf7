// CArbitraryMap.h (qorOlderLayer)
// A set of tone curves, 256 bytes each, in one block of a memory controller. With the heap
// controller the block never grows after its first allocation. Stream form: big-endian count,
// then the curves.

#pragma once

#include "CBlockPin.h"

#include <string>

class CMemoryController;

class CArbitraryMap
{
public:
    static const short kLastCurve = 16383;
    static const short kAllCurves = 32767;
    static const long kTrustedLength = 0x7fffffffffffffffL;

    explicit CArbitraryMap(CMemoryController* controller);
    CArbitraryMap(CMemoryController* controller, std::string path);
    CArbitraryMap(CMemoryController* controller, long n);
    CArbitraryMap(CArbitraryMap& other);

    virtual ~CArbitraryMap();
    virtual char* Lock();
    virtual void Unlock();
    virtual bool IsLocked();
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    virtual short LoadFromStream(char* src);
    // Bounded reader: a negative count or curves past the length give -36, map unchanged.
    virtual short LoadFromStream(char* src, long length);

    void InitMap(CMemoryController* controller);
    short AdjustAllocationMap(long n);
    void Reset(short i, short a, short b);
    void CopyMap(CArbitraryMap& other);
    void DisposeMap();
    bool CompMap(CArbitraryMap& other);
    int CountCurves();
    unsigned char* GetCurve(short i);
    short AddCurveAt(short i);
    short RemoveCurve(short i);
    CArbitraryMap& operator=(CArbitraryMap& other);
    bool operator==(CArbitraryMap& other);

private:
    void _fill(unsigned char* curve, short a, short b);

    CMemoryController* mController = nullptr;
    char* mBlock = nullptr;
    CBlockPin mPin;
    long mAllocated = 0;
    int mCount = 0;
};
