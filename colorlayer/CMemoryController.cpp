// CMemoryController.cpp (qorOlderLayer)

#include "CMemoryController.h"

// Stands in as an allocator that never hands out a block; derived classes override the calls and
// leave their error code in mLastError.
CMemoryController::~CMemoryController() = default;

char* CMemoryController::Alloc(int) { return nullptr; }
void CMemoryController::Release(char*) {}
char* CMemoryController::Lock(char*, unsigned char) { return nullptr; }
void CMemoryController::Unlock(char*) {}
int CMemoryController::GetSize(char*) { return 0; }
bool CMemoryController::SetSize(char*, int) { return false; }
long long CMemoryController::FreeSpace() { return -1; }

// Reading resets the code: after a failure with -108, a second call gives 0.
short CMemoryController::Error()
{
    const short error = mLastError;
    mLastError = 0;
    return error;
}

CMemoryController* CMemoryController::GetMemoryController()
{
    return this;
}
