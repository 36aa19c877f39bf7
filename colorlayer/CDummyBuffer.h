// CDummyBuffer.h (qorOlderLayer)
// A byte buffer that only grows; growing drops the old contents.

#pragma once

class CDummyBuffer
{
public:
    CDummyBuffer() = default;
    CDummyBuffer(const CDummyBuffer&) = delete;
    CDummyBuffer& operator=(const CDummyBuffer&) = delete;
    virtual ~CDummyBuffer();

    virtual unsigned int GetSize();
    virtual char* GetPtr();
    // 0, or -108 when no array could be had (the buffer is then empty).
    virtual short SetSize(unsigned int n);

private:
    unsigned int mSize = 0;
    char* mBytes = nullptr;
};
