// AtomicFileWriter.h (qormatch_model)
// Writes a whole file or nothing: the bytes go to a temporary file beside the target, which
// replaces the target only once it is complete and closed. A symbolic link at the name is
// written through (the link stays), and a replaced file's mode, owner and group are kept.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace AtomicFileWriter
{
// True on success; otherwise reason holds why (the system's text) and no file is left behind.
bool write(const std::string& path, const std::string& bytes, std::string& reason);
// The writer gets an open descriptor of the temporary file and its path, and returns false (with
// a reason) on failure; it must leave the descriptor open.
bool writeWith(const std::string& path,
               const std::function<bool(int fd, const std::string& temporary,
                                        std::string& reason)>& writer,
               std::string& reason);
// Alerts the user that the file could not be written, naming it and the reason.
void alertWriteFailure(const std::string& path, const std::string& reason);
}
