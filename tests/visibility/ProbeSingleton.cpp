// ProbeSingleton.cpp (visibility tests)

#include "ProbeSingleton.h"

#include <vector>

// Function-local statics, built on first use, keep one instance and one growing history per linked
// copy.
ProbeSingleton& ProbeSingleton::instance()
{
    static ProbeSingleton single;
    return single;
}

int probeHistory(int value)
{
    static std::vector<int> history;
    history.push_back(value);
    return static_cast<int>(history.size());
}
