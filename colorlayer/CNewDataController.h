// CNewDataController.h (qorOlderLayer)
// The heap memory controller: a block is one array of a 32-bit size word and the bytes; the
// reference points at the size word, the bytes follow it aligned as the heap aligns.
// Blocks never change size in place (SetSize fails with -111).

#pragma once

#include "CMemoryController.h"

class CNewDataController : public CMemoryController
{
public:
    CNewDataController() = default;
    ~CNewDataController() override;

    // Heap exhaustion throws std::bad_alloc; a negative size gives null and -108.
    char* Alloc(int size) override;
    void Release(char* block) override;
    char* Lock(char* block, unsigned char flag) override;
    void Unlock(char* block) override;
    int GetSize(char* block) override;
    bool SetSize(char* block, int size) override;
    long long FreeSpace() override;
};
