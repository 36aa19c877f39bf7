// NThread.cpp (qorUtilities)

#include "NThread.h"

#ifndef QOR_UT_COLOR_BUILD

#include "NWorker.h"

#include <Poco/Thread.h>

// Runs a plain function on a Poco::Thread by way of an NWorker, which is given the function and
// its data pointer before the launch; waiting and state queries go straight to the thread.
NThread::NThread() : _thread(new Poco::Thread), _worker(new NWorker)
{
}

NThread::~NThread()
{
    delete _thread;
    delete _worker;
}

void NThread::SetData(void* data)
{
    _data = data;
    if (_worker)
        _worker->SetData(data);
}

void NThread::Start(Function function)
{
    if (!_thread || !_worker)
        throw -1;
    // Data and function must be in place before the start, as the new thread may run the worker at
    // once.
    _worker->SetData(_data);
    _worker->SetFunction(function);
    _thread->start(*_worker);
}

void NThread::Wait()
{
    if (!_thread)
        throw -1;
    _thread->join();
}

void NThread::Wait(long milliseconds)
{
    if (!_thread)
        throw -1;
    _thread->join(milliseconds);
}

bool NThread::TryWait(long milliseconds)
{
    if (!_thread)
        throw -1;
    return _thread->tryJoin(milliseconds);
}

bool NThread::IsRunning() const
{
    if (!_thread)
        throw -1;
    return _thread->isRunning();
}

void NThread::Sleep(long milliseconds)
{
    Poco::Thread::sleep(milliseconds);
}

void NThread::YieldCpu()
{
    Poco::Thread::yield();
}

#endif
