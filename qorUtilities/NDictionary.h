// NDictionary.h (qorUtilities)
// An ordered key/value list: keys compared without regard to ASCII case, values of type T.

#pragma once

#include "NBaseObject.h"
#include "NString.h"

#include <Poco/String.h>

#include <string>
#include <vector>

template <class T>
class NDictionary : public NBaseObject
{
public:
    NDictionary() = default;
    NDictionary(const NDictionary& other);
    ~NDictionary() override = default;

    // Both lists become copies of the other's.
    virtual NDictionary& operator=(const NDictionary& other);

    // Copies the value of the first entry whose key equals `key`; false when there is none.
    bool ObjectForKey(const std::string& key, T& value) const;
    // Replaces the value of the entry with that key, keeping its place and its key as first
    // written, or appends a new entry. Always true.
    bool SetObjectForKey(const std::string& key, const T& value);
    // The entry at the 0-based index; false when index is out of range.
    bool ObjectForIndex(int index, std::string& key, T& value) const;

    int Size() const { return static_cast<int>(_keys.size()); }
    void Clear();

private:
    int _find(const std::string& key) const;

    std::vector<NString> _keys;
    std::vector<T> _values;
};

template <class T>
NDictionary<T>::NDictionary(const NDictionary& other)
    : NBaseObject(other), _keys(other._keys), _values(other._values)
{
}

template <class T>
NDictionary<T>& NDictionary<T>::operator=(const NDictionary& other)
{
    if (&other != this) {
        _keys = other._keys;
        _values = other._values;
    }
    return *this;
}

template <class T>
bool NDictionary<T>::ObjectForKey(const std::string& key, T& value) const
{
    const int index = _find(key);
    if (index < 0)
        return false;
    value = _values[index];
    return true;
}

template <class T>
bool NDictionary<T>::SetObjectForKey(const std::string& key, const T& value)
{
    const int index = _find(key);
    if (index >= 0) {
        _values[index] = value;
        return true;
    }
    _keys.push_back(NString(key));
    _values.push_back(value);
    return true;
}

template <class T>
bool NDictionary<T>::ObjectForIndex(int index, std::string& key, T& value) const
{
    if (index < 0 || index >= Size())
        return false;
    key = _keys[index].Data();
    value = _values[index];
    return true;
}

template <class T>
void NDictionary<T>::Clear()
{
    _keys.clear();
    _values.clear();
}

template <class T>
int NDictionary<T>::_find(const std::string& key) const
{
    for (size_t i = 0; i < _keys.size(); ++i) {
        if (Poco::icompare(_keys[i].Data(), key) == 0)
            return static_cast<int>(i);
    }
    return -1;
}
