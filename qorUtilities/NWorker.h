// NWorker.h (qorUtilities)
// What an NThread runs: a plain function called with its user data.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include <Poco/Runnable.h>

#include <cstdint>

class NWorker : public Poco::Runnable
{
public:
    using Function = int32_t (*)(void*);

    ~NWorker() override;
    void run() override;

    void SetFunction(Function function) { _function = function; }
    void SetData(void* data) { _data = data; }

private:
    Function _function = nullptr;
    void* _data = nullptr;
};

#endif
