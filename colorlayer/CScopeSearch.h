// CScopeSearch.h (qorOlderLayer)
// Finds the next scope between an opening and a closing character (nested scopes counted),
// or between two occurrences of one character.

#pragma once

class CScopeSearch
{
public:
    CScopeSearch();
    virtual ~CScopeSearch();

    virtual void SetBuffer(char* buffer, int length);
    virtual void SetScopeChars(char opening, char closing);
    virtual void SetMarker(int offset);
    virtual bool SearchFromMarker(int* first, int* last);
    virtual void InitScopeSearch();
    virtual bool SearchEqualChars(int* first, int* second);
    virtual bool SearchDifferentChars(int* first, int* last);

    int GetMarker() const { return mMarker; }

private:
    char* mBuffer;
    int mLength;
    int mMarker;
    unsigned char mOpening;
    unsigned char mClosing;
};
