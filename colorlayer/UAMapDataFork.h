// UAMapDataFork.h (qorOlderLayer)
// Curve files: the curves' bytes, 256 a curve, nothing else.

#pragma once

#include <string>

class CArbitraryMap;
class NFileStream;

class UAMapDataFork
{
public:
    // The two codes are passed along by callers and not recorded. A failed save leaves the
    // old file as it was; -1 when the file cannot be opened or written.
    static short SaveToFile(CArbitraryMap* map, std::string path, unsigned int, unsigned int);
    static short SaveToDataFork(CArbitraryMap* map, NFileStream* stream);
    static short LoadFromFile(CArbitraryMap* map, std::string path);
    // Reads length / 256 curves; a trailing part of less than 256 bytes is not read.
    static short LoadFromDataFork(CArbitraryMap* map, NFileStream* stream, long length);

    static short SaveToFile(CArbitraryMap* map, short i, std::string path, unsigned int,
                            unsigned int);
    static short SaveToDataFork(CArbitraryMap* map, short i, NFileStream* stream);
    static short LoadFromFile(CArbitraryMap* map, short i, std::string path);
    static short LoadFromDataFork(CArbitraryMap* map, short i, NFileStream* stream);
};
