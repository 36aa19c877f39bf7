// qorColorInterface.h (qorColor)
// What the qorColor_ units share: the catch at the boundary, the caller-buffer convention for
// texts, and the delete functions.

#pragma once

#include <string>

namespace qorcolor {

// No exception leaves an exported function; the functions report nothing themselves.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
        return failure;
    }
}

// The save and update functions pass a thrown integer on and give -999 for anything else.
template <class Body>
int guardedCode(Body body)
{
    try {
        return body();
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -999;
    }
}

// Hands out a UTF-8 text as Mac OS Roman under the length convention: a null buffer stores
// length + 1 and answers 0; a text that does not fit answers tooSmall and changes nothing; a
// null capacity answers -1.
int putText(const std::string& utf8, char* buffer, unsigned long* capacity, int tooSmall = -4);

// Destroys the object behind *handle and clears it; a destructor that throws leaves it.
template <class T>
void deleteHandle(void** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return;
    try {
        delete static_cast<T*>(*handle);
        *handle = nullptr;
    }
    catch (...) {
    }
}

}   // namespace qorcolor
