// QorStartedFile.h (qorVips codecs)
// The file a saver created, held open by a descriptor of its own, so that a failed save
// removes that file and nothing else.

#pragma once

#include <string>
#include <utility>

class QorStartedFile
{
public:
    explicit QorStartedFile(std::string path) : _path(std::move(path)) {}
    ~QorStartedFile();
    QorStartedFile(const QorStartedFile&) = delete;
    QorStartedFile& operator=(const QorStartedFile&) = delete;

    // Records the file open on fd when it is a regular file.
    void Opened(int fd);
    // Removes the path when it still names the recorded file; a device, a pipe or a file
    // put there since is left alone.
    void Remove();

private:
    std::string _path;
    int _fd = -1;       // keeps the inode from being reused while the save runs
};
