// NProcess.cpp (qorUtilities)
// Process and thread identifiers from POCO.

#include "NProcess.h"

#include <Poco/Process.h>
#include <Poco/Thread.h>

int NProcess::Id()
{
    return static_cast<int>(Poco::Process::id());
}

void* NProcess::ThreadId()
{
    return reinterpret_cast<void*>(Poco::Thread::currentTid());
}
