// NWorker.cpp (qorUtilities)

#include "NWorker.h"

#ifndef QOR_UT_COLOR_BUILD

NWorker::~NWorker() = default;

void NWorker::run()
{
    // The owner may delete this worker once the function has signalled its end, so read the
    // members first and touch none after the call.
    Function function = _function;
    void* data = _data;
    if (function)
        function(data);
}

#endif
