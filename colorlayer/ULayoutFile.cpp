// ULayoutFile.cpp (qorOlderLayer)

#include "ULayoutFile.h"

#include "CLayout.h"
#include "CLayoutRepeat.h"
#include "CMemoryController.h"

#include "NPath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace {

// errno of opening or reading a layout file as a result code of the older layer.
short fileError(int error)
{
    // Codes without a case of their own, such as EISDIR for a directory, end as -36.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return -43;
    case EACCES:
    case EPERM:
        return -54;
    default:
        return -36;
    }
}

} // namespace

short ULayoutFile::ReadFile(CMemoryController* controller, CLayout* layout, std::string path)
{
    if (!controller || !layout)
        return -50;
    const NPath file(path);
    std::string folder = file.Parent().DataBOM();
    // A file whose repeats pass their bound leaves the caller's layout as it was.
    CLayoutRepeat::ReadBudget budget("Layout file '" + NString::RemoveBOMEncoding(path) + "'");
    // Has to be copied before ResetForLoad empties the layout, since it is what gets restored when
    // the repeat budget is exceeded.
    CLayout before(*layout, nullptr);
    layout->ResetForLoad();

    const std::string name = NString::RemoveBOMEncoding(path);
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    if (!stream)
        return fileError(errno);
    struct stat info{};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT_MAX) {
        // The error is taken before fclose, which may itself change errno.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        std::fclose(stream);
        return fileError(error);
    }
    const int size = static_cast<int>(info.st_size);
    char* block = controller->Alloc(size);
    if (!block) {
        const short error = controller->Error();
        std::fclose(stream);
        // A failed allocation without a controller code still has to return non-zero, or the
        // caller would take it for success.
        return error != 0 ? error : -108;
    }
    short result = 0;
    char* data = controller->Lock(block, 0);
    const size_t read = data ? std::fread(data, 1, static_cast<size_t>(size), stream) : 0;
    // A short read without a stream error is accepted, for instance when the file shrank after
    // fstat; only the bytes actually read are parsed.
    if (!data || (read != static_cast<size_t>(size) && std::ferror(stream)))
        result = -36;
    if (result == 0)
        result = layout->LoadFromStream(data, static_cast<unsigned int>(read), &folder);
    if (result == 0)
        result = layout->SetPath(path, 0);
    // Parsing is over by now, so the block can be unlocked and then released; a lock that failed
    // is not undone.
    if (data)
        controller->Unlock(block);
    controller->Release(block);
    std::fclose(stream);
    if (budget.Exceeded())
        *layout = before;
    return result;
}
