// UXclColoration.h (qorOlderLayer)
// XCL coloration files: a chunk sequence holding a coloration list's stream, every
// coloration's stream and their extended records, read into and written from a CColorations.

#pragma once

#include <string>

class CColorations;
class CDummyBuffer;

// Results are 16-bit codes widened to int. The index selects one coloration (and its record)
// by position in the file; 0xFFFFFFFF loads every one.
class UXclColoration
{
public:
    // -19 when the file does not begin with "XCL ", -43 when it is missing or cannot be opened,
    // -108 without memory, -36 when it cannot be read; nothing is added on failure.
    static int LoadColorations(CColorations* list, std::string path, unsigned int index);
    // Always 0: the caller counts the colorations that appeared.
    static int LoadColorationsFromBuffer(CColorations* list, CDummyBuffer* buffer,
                                         std::string loadPath, unsigned int index);
    // The file ends at its last written byte.
    static int SaveColorations(CColorations* list, std::string path);
    static int SaveColorationsToBuffer(CColorations* list, CDummyBuffer* buffer);
};
