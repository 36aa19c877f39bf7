// UDataFork.cpp (qorOlderLayer)

#include "UDataFork.h"

#include "UFileSave.h"

#include "NFile.h"
#include "NFileStream.h"

#include <algorithm>

short UDataFork::SaveToFile(char* data, long size, std::string path, unsigned int, unsigned int,
                            unsigned char replace)
{
    // A negative size is refused before the file is touched.
    if (size < 0)
        return -1;
    NFile file(path);
    if (file.Exists() && replace != 0)
        file.Remove(false);
    if (!file.Exists())
        file.CreateFiles();
    NFileStream stream;
    if (stream.Open(file, NFileStream::kWrite) != 0)
        return -1;
    const bool written = UFileSave::Write(stream, data, size);
    stream.Close();
    if (!written)
        return -1;
    file.SetSize(static_cast<unsigned long long>(size));
    return 0;
}

short UDataFork::LoadFromFile(char* data, long size, std::string path)
{
    NFileStream stream;
    if (stream.Open(NFile(path), NFileStream::kRead) != 0)
        return -1;
    for (long done = 0; done < size;) {
        const int part = static_cast<int>(std::min(size - done, 1L << 30));
        const int read = stream.Read(data + done, part);
        if (read <= 0)
            break;
        done += read;
    }
    return 0;
}

short UDataFork::GetEOFFile(long* size, std::string path)
{
    NFileStream stream;
    if (stream.Open(NFile(path), NFileStream::kRead) != 0)
        return -1;
    *size = stream.GetEof();
    return 0;
}
