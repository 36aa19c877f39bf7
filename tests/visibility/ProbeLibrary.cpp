// ProbeLibrary.cpp (visibility tests)
// The plain-function interface of one probe library; PROBE_PREFIX names it.

#include "ProbeSingleton.h"

#include "qorExport.h"

#include <string>
#include <vector>

#define PROBE_JOIN2(a, b) a##b
#define PROBE_JOIN(a, b) PROBE_JOIN2(a, b)
#define PROBE_NAME(suffix) PROBE_JOIN(PROBE_PREFIX, suffix)

QOR_API void PROBE_NAME(_SetValue)(int value)
{
    ProbeSingleton::instance().value = value;
    probeInlineCounter() = value;
    probeHistory(value);
}

// Standard templates instantiated here have default visibility: only the export list hides them.
QOR_API int PROBE_NAME(_Names)()
{
    static std::vector<std::string> names;
    names.emplace_back("probe");
    return static_cast<int>(names.size());
}

QOR_API int PROBE_NAME(_Value)()
{
    return ProbeSingleton::instance().value;
}

QOR_API int PROBE_NAME(_InlineValue)()
{
    return probeInlineCounter();
}
