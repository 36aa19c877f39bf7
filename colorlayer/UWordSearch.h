// UWordSearch.h (qorOlderLayer)
// Finding a word in a byte buffer and cutting out the next word between separators.

#pragma once

class UWordSearch
{
public:
    // word is a Pascal string; *position unchanged when not found.
    static bool SearchWord(unsigned char* word, char* data, int n, int* position);
    // word is a C string of fewer than 256 bytes.
    static bool SearchWord(char* word, char* data, int n, int* position);
    // Skips leading separators; [*first, *last] is the word that follows. False (both n, or
    // both 0 for n <= 0) when there is none.
    static bool GetWord(char* data, int n, int* first, int* last, char* separators, long count);
    // From the first byte: bytes before the first separator, and bytes examined.
    static bool GetWord(char* data, int n, int* first, int* length, int* scanned,
                        char* separators, long count);
};
