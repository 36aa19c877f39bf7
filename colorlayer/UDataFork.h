// UDataFork.h (qorOlderLayer)
// A byte block as a whole file: save, load, length.

#pragma once

#include <string>

class UDataFork
{
public:
    // replace: an existing file is removed and made anew; otherwise it is written over from
    // its start. Either way the file ends at the last byte written. The two codes are passed
    // along by callers and not recorded. -1 when the file cannot be opened or a write fails.
    static short SaveToFile(char* data, long size, std::string path, unsigned int, unsigned int,
                            unsigned char replace);
    // Reads up to size bytes; -1 when the file cannot be opened.
    static short LoadFromFile(char* data, long size, std::string path);
    // *size unchanged when the file cannot be opened (-1).
    static short GetEOFFile(long* size, std::string path);
};
