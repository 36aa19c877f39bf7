// NThread.h (qorUtilities)
// A thread that runs a plain function with a user-data pointer.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <cstdint>

namespace Poco { class Thread; }
class NWorker;

class NThread : public NBaseObject
{
public:
    using Function = int32_t (*)(void*);

    NThread();
    NThread(const NThread&) = delete;
    NThread& operator=(const NThread&) = delete;
    // Does not join: destroy a thread only after its function has returned.
    ~NThread() override;

    void SetData(void* data);
    void* GetData() const { return _data; }

    // Runs function(GetData()) on a new thread; its result is ignored.
    void Start(Function function);
    void Wait();
    // Throws Poco::TimeoutException when the thread still runs after the time.
    void Wait(long milliseconds);
    bool TryWait(long milliseconds);
    bool IsRunning() const;

    static void Sleep(long milliseconds);
    static void YieldCpu();

private:
    Poco::Thread* _thread;
    void* _data = nullptr;
    NWorker* _worker;
};

#endif
