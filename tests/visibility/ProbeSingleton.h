// ProbeSingleton.h (visibility tests)
// Process-wide objects in the two shapes the libraries use: an out-of-line instance and a
// function-local static of an inline function.

#pragma once

class ProbeSingleton
{
public:
    static ProbeSingleton& instance();
    int value = 0;
};

inline int& probeInlineCounter()
{
    static int counter = 0;
    return counter;
}

// Touches standard templates whose instantiations have default visibility.
int probeHistory(int value);
