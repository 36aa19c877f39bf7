// NProcess.h (qorUtilities)
// The identifiers of the running process and of the calling thread.

#pragma once

class NProcess
{
public:
    static int Id();
    // The calling thread's identifier, pointer-sized and opaque.
    static void* ThreadId();
};
