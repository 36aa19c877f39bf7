// CDummyStreamBuffer.h (qorOlderLayer)
// Chunk stream over a CDummyBuffer: big-endian type, size, then the data. Writers size the
// buffer first; readers check every chunk against the bytes remaining.

#pragma once

class CDummyBuffer;
class CSerializer;

class CDummyStreamBuffer
{
public:
    explicit CDummyStreamBuffer(CDummyBuffer* buffer);
    CDummyStreamBuffer(const CDummyStreamBuffer&) = delete;
    CDummyStreamBuffer& operator=(const CDummyStreamBuffer&) = delete;
    ~CDummyStreamBuffer();

    static unsigned int CalculateFieldSize(unsigned int n);

    virtual short Write(int value, unsigned int size, unsigned int type);
    virtual short Write(char* src, unsigned int size, unsigned int type);
    virtual char* WritePtr(unsigned int size, unsigned int type);
    // The reads fail with -108 (null for ReadPtr) and remaining 0 on a short buffer.
    virtual short Read(int* value, unsigned int* size, unsigned int* type);
    virtual short Read(char* dst, unsigned int* size, unsigned int* type);
    virtual char* ReadPtr(unsigned int* size, unsigned int* type);

    unsigned int Remaining() const { return mRemaining; }

private:
    bool _readHeader(unsigned int* size, unsigned int* type, unsigned long long dataBytes);

    CDummyBuffer* mBuffer;
    char* mCursor;
    unsigned int mRemaining;
    CSerializer* mSerializer;
};
