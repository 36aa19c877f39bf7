// UAMapDataFork.h (qorOlderLayer)
// Curve files: the curves' bytes, 256 a curve, nothing else.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CArbitraryMap;
class CMemoryController;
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

    // The curve a coloration or an item holds: its map, its stored bytes and the Pascal name of
    // the file it came from (64 bytes). Without a file the map is read from the stored bytes and
    // the name stays; from a file the name becomes the file's.
    static short ReadHeldCurve(CMemoryController* mc, CArbitraryMap*& curve,
                               std::vector<uint8_t>& stored, unsigned char* fileName,
                               const std::string* file);
    static void DeleteHeldCurve(CArbitraryMap*& curve, std::vector<uint8_t>& stored,
                                unsigned char* fileName);
};
