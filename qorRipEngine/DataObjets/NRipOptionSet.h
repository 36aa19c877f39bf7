// NRipOptionSet.h (qorRipEngine)
// The options of a settings element: names compared without case, in their order of arrival,
// each with its text. Every change of any option set moves one count of the process, so that an
// answer kept from option sets can tell whether it still holds.

#pragma once

#include "NDictionary.h"
#include "NString.h"

#include <cstdint>
#include <string>

class NRipOptionSet
{
public:
    NRipOptionSet() = default;
    NRipOptionSet(const NRipOptionSet& source) = default;
    NRipOptionSet& operator=(const NRipOptionSet& source);
    NRipOptionSet& operator=(const NDictionary<NString>& source);

    bool ObjectForKey(const std::string& key, NString& value) const
    {
        return entries.ObjectForKey(key, value);
    }
    bool ObjectForIndex(int index, std::string& key, NString& value) const
    {
        return entries.ObjectForIndex(index, key, value);
    }
    int Size() const { return entries.Size(); }
    const NDictionary<NString>& Entries() const { return entries; }

    // Replaces the option's text, or appends the option. Always true.
    bool SetObjectForKey(const std::string& key, const NString& value);
    void Clear();

    // How many changes the option sets of the process have seen so far.
    static uint64_t Changes();

private:
    static void _changed();

    NDictionary<NString> entries;
};
