// CNewDataController.cpp (qorOlderLayer)

#include "CNewDataController.h"

#include <cstdint>
#include <cstring>

namespace {

const int kSizeWord = 4;

} // namespace

CNewDataController::~CNewDataController() = default;

char* CNewDataController::Alloc(int size)
{
    if (size < 0) {
        mLastError = -108;
        return nullptr;
    }
    char* block = new char[static_cast<size_t>(size) + kSizeWord];
    const int32_t word = size;
    std::memcpy(block, &word, kSizeWord);
    mLastError = 0;
    return block;
}

void CNewDataController::Release(char* block)
{
    delete[] block;
    mLastError = 0;
}

char* CNewDataController::Lock(char* block, unsigned char)
{
    return block == nullptr ? nullptr : block + kSizeWord;
}

void CNewDataController::Unlock(char*) {}

int CNewDataController::GetSize(char* block)
{
    mLastError = 0;
    if (block == nullptr)
        return 0;
    int32_t word;
    std::memcpy(&word, block, kSizeWord);
    return word;
}

bool CNewDataController::SetSize(char*, int)
{
    mLastError = -111;
    return false;
}

long long CNewDataController::FreeSpace()
{
    return 0;
}
