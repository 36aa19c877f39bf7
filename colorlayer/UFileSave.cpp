// UFileSave.cpp (qorOlderLayer)

#include "UFileSave.h"

#include "NFile.h"
#include "NFileStream.h"
#include "NPath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

int streamWrite(NFileStream& stream, char* src, int n)
{
    return stream.Write(src, n);
}

// Mode a new file gets: 0666 less the process's umask (read without changing it).
mode_t newFileMode()
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

void removeQuietly(const std::string& path)
{
    std::remove(path.c_str());
}

} // namespace

int (*UFileSave::sWrite)(NFileStream&, char*, int) = streamWrite;

bool UFileSave::Write(NFileStream& stream, const char* src, long n)
{
    const long chunk = 1L << 30;
    for (long done = 0; done < n;) {
        const int part = static_cast<int>(std::min(chunk, n - done));
        if (sWrite(stream, const_cast<char*>(src + done), part) != part)
            return false;
        done += part;
    }
    return true;
}

short UFileSave::SaveReplacing(const std::string& path,
                               const std::function<short(NFileStream&)>& write)
{
    std::string temporary;
    try {
        temporary = NFile::TempFile(NPath(path).Parent()).Data(4);
    }
    catch (...) {
        return -1;
    }
    NFileStream stream;
    if (stream.Open(NFile(temporary), NFileStream::kWrite) != 0) {
        removeQuietly(temporary);
        return -1;
    }
    const short result = write(stream);
    stream.Close();
    if (result != 0) {
        removeQuietly(temporary);
        return result;
    }
    struct stat old;
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    ::chmod(temporary.c_str(), mode);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        removeQuietly(temporary);
        return -1;
    }
    return 0;
}
