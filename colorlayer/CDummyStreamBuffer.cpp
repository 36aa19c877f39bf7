// CDummyStreamBuffer.cpp (qorOlderLayer)

#include "CDummyStreamBuffer.h"

#include "CDummyBuffer.h"
#include "CSerializer.h"

#include <algorithm>

// Reads and writes chunks through one cursor shared with the serializer, so moving mCursor by hand
// also moves the next serialized field. Cursor and remaining count are taken from the buffer once,
// here; it must be sized beforehand, stay alive and not grow during use. Each read passes through
// _readHeader, which leaves mRemaining unchanged on success for the caller to reduce.
CDummyStreamBuffer::CDummyStreamBuffer(CDummyBuffer* buffer)
    : mBuffer(buffer),
      mCursor(buffer->GetPtr()),
      mRemaining(buffer->GetSize()),
      mSerializer(new CSerializer(&mCursor))
{
}

CDummyStreamBuffer::~CDummyStreamBuffer()
{
    delete mSerializer;
}

unsigned int CDummyStreamBuffer::CalculateFieldSize(unsigned int n)
{
    return n + 8;
}

short CDummyStreamBuffer::Write(int value, unsigned int size, unsigned int type)
{
    mRemaining -= size + 8;
    *mSerializer << type << size << value;
    return 0;
}

short CDummyStreamBuffer::Write(char* src, unsigned int size, unsigned int type)
{
    mRemaining -= size + 8;
    *mSerializer << type << size;
    mSerializer->Write(src, static_cast<int>(size));
    return 0;
}

char* CDummyStreamBuffer::WritePtr(unsigned int size, unsigned int type)
{
    mRemaining -= size + 8;
    *mSerializer << type << size;
    char* data = mCursor;
    // Reserves the space without filling it; the caller writes the data through the returned
    // pointer.
    mCursor += size;
    return data;
}

// Reads type and size; fails (remaining 0) unless 8 + dataBytes lie within the remaining bytes.
bool CDummyStreamBuffer::_readHeader(unsigned int* size, unsigned int* type,
                                     unsigned long long dataBytes)
{
    if (mRemaining >= 4) {
        *mSerializer >> *type;
        if (mRemaining >= 8) {
            *mSerializer >> *size;
            // Summed in 64 bits, because in 32 bits a size of 4294967295 plus 8 would wrap to 7
            // and pass.
            if (8ull + std::max<unsigned long long>(*size, dataBytes) <= mRemaining)
                return true;
        }
    }
    mRemaining = 0;
    return false;
}

short CDummyStreamBuffer::Read(int* value, unsigned int* size, unsigned int* type)
{
    // The value is 4 bytes whatever size says; the remaining count never runs ahead of the
    // cursor.
    if (!_readHeader(size, type, 4))
        return -108;
    mRemaining -= 8 + std::max(*size, 4u);
    *mSerializer >> *value;
    return 0;
}

short CDummyStreamBuffer::Read(char* dst, unsigned int* size, unsigned int* type)
{
    if (!_readHeader(size, type, 0))
        return -108;
    mSerializer->Read(dst, static_cast<int>(*size));
    mRemaining -= 8 + *size;
    return 0;
}

char* CDummyStreamBuffer::ReadPtr(unsigned int* size, unsigned int* type)
{
    if (!_readHeader(size, type, 0))
        return nullptr;
    // Points into the buffer itself, so nothing is copied and the caller must not free it.
    char* data = mCursor;
    mCursor += *size;
    mRemaining -= 8 + *size;
    return data;
}
