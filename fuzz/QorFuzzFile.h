// QorFuzzFile.h (fuzz)
// A fuzz input handed to a reader of files: the bytes in a memory-backed file, named by path.

#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

// Writes the bytes to an anonymous memory file named after the program and runs body on its
// /proc path; nothing runs when the file cannot be made or written.
inline void withFile(const char* program, const uint8_t* data, size_t size,
                     const std::function<void(const std::string&)>& body)
{
    const int fd = memfd_create(program, 0);
    if (fd < 0)
        return;
    if (write(fd, data, size) == ssize_t(size))
        body("/proc/self/fd/" + std::to_string(fd));
    close(fd);
}
