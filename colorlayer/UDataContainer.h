// UDataContainer.h (qorOlderLayer)
// Files of a CDataContainer: the stream form, nothing else.

#pragma once

#include <string>

class CDataContainer;

class UDataContainer
{
public:
    // The two codes are passed along by callers and not recorded. A failed save leaves the
    // old file as it was.
    static short SaveToFile(CDataContainer* container, std::string path, unsigned int,
                            unsigned int);
    // -1 when the file cannot be opened; an empty file leaves the container and gives 0.
    static short LoadFromFile(CDataContainer* container, std::string path);
};
