// PdfCallbackRegistry.cpp (qorPDF)

#include "PdfCallbackRegistry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace qorpdf {

namespace {

using Pair = std::pair<qorPDF_ColorCallback, void*>;

// A function-local static is built on first use, and that is thread-safe, so callbacks can be
// registered even while other statics are still being initialised.
std::mutex& lock_g()
{
    static std::mutex m;
    return m;
}

std::vector<Pair>& pairs_g()
{
    static std::vector<Pair> v;
    return v;
}

}  // namespace

void PdfCallbackRegistry::Add(qorPDF_ColorCallback fn, void* user)
{
    std::lock_guard<std::mutex> guard(lock_g());
    // Function and user pointer together form the key: the same function with two user pointers
    // makes two entries, while a repeated pair is stored once.
    if (std::find(pairs_g().begin(), pairs_g().end(), Pair(fn, user)) == pairs_g().end())
        pairs_g().emplace_back(fn, user);
}

void PdfCallbackRegistry::Remove(qorPDF_ColorCallback fn, void* user)
{
    std::lock_guard<std::mutex> guard(lock_g());
    auto& v = pairs_g();
    v.erase(std::remove(v.begin(), v.end(), Pair(fn, user)), v.end());
}

qorPDF_ColorCallback PdfCallbackRegistry::Find(void* fnAddress, void* user)
{
    std::lock_guard<std::mutex> guard(lock_g());
    // The given address is only compared, never called or returned; the result comes from the list
    // itself.
    for (const Pair& p : pairs_g())
        if (reinterpret_cast<void*>(p.first) == fnAddress && p.second == user)
            return p.first;
    return nullptr;
}

}  // namespace qorpdf
