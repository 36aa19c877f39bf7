// UDataContainer.cpp (qorOlderLayer)

#include "UDataContainer.h"

#include "CDataContainer.h"
#include "UFileSave.h"

#include "NFile.h"
#include "NFileStream.h"

#include <vector>

short UDataContainer::SaveToFile(CDataContainer* container, std::string path, unsigned int,
                                 unsigned int)
{
    std::vector<char> buffer(static_cast<size_t>(container->GetStreamSize()));
    const short saved = container->SaveToStream(buffer.data());
    if (saved != 0)
        return saved;
    return UFileSave::SaveReplacing(path, [&](NFileStream& stream) -> short {
        return UFileSave::Write(stream, buffer.data(), static_cast<long>(buffer.size())) ? 0
                                                                                          : -1;
    });
}

short UDataContainer::LoadFromFile(CDataContainer* container, std::string path)
{
    const NFile file(path);
    NFileStream stream;
    if (stream.Open(file, NFileStream::kRead) != 0)
        return -1;
    // A folder opens but is no file to read.
    if (!file.IsFile())
        return -1;
    const int length = stream.GetEof();
    if (length <= 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(length));
    const int read = stream.Read(buffer.data(), length);
    stream.Close();
    return container->LoadFromStream(buffer.data(), read);
}
