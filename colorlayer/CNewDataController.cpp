// CNewDataController.cpp (qorOlderLayer)

#include "CNewDataController.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const int kSizeWord = 4;
// The size word sits at the end of a lead as long as the heap's own alignment, so that the
// bytes after it are aligned as the heap aligns: items that hold pointers stay where a leak
// checker (and the processor) expects them.
const int kLead = alignof(std::max_align_t);

} // namespace

CNewDataController::~CNewDataController() = default;

char* CNewDataController::Alloc(int size)
{
    if (size < 0) {
        mLastError = -108;
        return nullptr;
    }
    char* array = new char[static_cast<size_t>(size) + kLead];
    char* block = array + (kLead - kSizeWord);
    const int32_t word = size;
    std::memcpy(block, &word, kSizeWord);
    mLastError = 0;
    return block;
}

void CNewDataController::Release(char* block)
{
    if (block != nullptr)
        delete[](block - (kLead - kSizeWord));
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
