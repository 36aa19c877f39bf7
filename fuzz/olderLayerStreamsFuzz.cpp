// olderLayerStreamsFuzz.cpp (fuzz)
// Outside bytes into the older layer's stream readers: lists, FIFOs, data containers, curve
// maps, chunk streams and field streams. The first byte picks the reader. Whatever loads is
// saved, loaded again and must compare equal.

#include "CArbitraryMap.h"
#include "CDataContainer.h"
#include "CDummyBuffer.h"
#include "CDummyStreamBuffer.h"
#include "CFIFO.h"
#include "CList.h"
#include "CNewDataController.h"
#include "CStreamData.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Picks a reader by the first byte modulo 6 and gives it the remaining bytes. Lists, containers
// and curve maps share one template, which loads, saves, reloads and compares objects. Chunk and
// field streams have no such object, so they are parsed into plain tuples, written out again from
// those tuples and parsed a second time. Input that fails to load is dropped, but anything the
// code has written itself must load.
CNewDataController gController;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The size is asked for first, as SaveToStream receives no length and relies on the buffer being
// large enough.
template <class T>
std::vector<char> saved(T& object)
{
    std::vector<char> stream(static_cast<size_t>(object.GetStreamSize()));
    require(object.SaveToStream(stream.data()) == 0);
    return stream;
}

// T needs a constructor taking the controller, the stream methods and an equality operator. The
// reload goes into a fresh object, so nothing from the first load can mask a loss.
template <class T>
void roundTrip(char* data, long size)
{
    T loaded(&gController);
    if (loaded.LoadFromStream(data, size) != 0)
        return;
    std::vector<char> stream = saved(loaded);
    T again(&gController);
    require(again.LoadFromStream(stream.data(), static_cast<long>(stream.size())) == 0);
    require(again == loaded);
}

void fifo(char* data, long size)
{
    CFIFO loaded(&gController);
    if (loaded.LoadFromStream(data, size) != 0)
        return;
    std::vector<char> stream = saved(loaded);
    CFIFO again(&gController);
    require(again.LoadFromStream(stream.data(), static_cast<long>(stream.size())) == 0);
    // The item limit is checked by itself, so the test does not depend on equality covering it.
    require(again == loaded && again.GetMaxItems() == loaded.GetMaxItems());
}

using Chunk = std::tuple<unsigned int, std::string>;

// Reads until ReadPtr returns null. Each chunk is copied into a string, so the result stays valid
// after the buffer is gone.
std::vector<Chunk> readChunks(CDummyBuffer& buffer)
{
    std::vector<Chunk> chunks;
    CDummyStreamBuffer in(&buffer);
    unsigned int size, type;
    for (char* at = in.ReadPtr(&size, &type); at != nullptr; at = in.ReadPtr(&size, &type))
        chunks.emplace_back(type, std::string(at, size));
    return chunks;
}

void chunks(char* data, long size)
{
    CDummyBuffer buffer;
    require(buffer.SetSize(static_cast<unsigned int>(size)) == 0);
    if (size > 0)
        std::memcpy(buffer.GetPtr(), data, static_cast<size_t>(size));
    {
        // This pass reads the chunks as integers and drops the values; it only has to end without
        // a crash. It has its own reader, so the pass below starts again at the first chunk.
        CDummyStreamBuffer integers(&buffer);
        int value;
        unsigned int chunkSize, type;
        while (integers.Read(&value, &chunkSize, &type) == 0) {
        }
    }
    const std::vector<Chunk> read = readChunks(buffer);

    unsigned int total = 0;
    for (const Chunk& c : read)
        total += CDummyStreamBuffer::CalculateFieldSize(
            static_cast<unsigned int>(std::get<1>(c).size()));
    CDummyBuffer written;
    // The whole size must be set before writing. The writes' results are not checked one by one: a
    // lost or altered chunk shows up in the comparison at the end.
    require(written.SetSize(total) == 0);
    {
        CDummyStreamBuffer out(&written);
        for (const Chunk& c : read)
            out.Write(const_cast<char*>(std::get<1>(c).data()),
                      static_cast<unsigned int>(std::get<1>(c).size()), std::get<0>(c));
    }
    require(readChunks(written) == read);
}

using Field = std::tuple<unsigned char, std::string, std::string>;

// Names carry their length in the first byte, so 256 bytes hold the longest, 255 characters.
// Reading stops at the end of the stream or at the first field that cannot be read, keeping the
// fields found so far.
std::vector<Field> readFields(char* stream, long length)
{
    std::vector<Field> fields;
    CStreamData in(length);
    unsigned char type, name[256];
    unsigned int m;
    while (!in.AtEnd()) {
        char* at = in.ReadFieldFromStream(&type, name, &m, stream);
        if (at == nullptr)
            break;
        fields.emplace_back(type, std::string(reinterpret_cast<char*>(name + 1), name[0]),
                            std::string(at, m));
    }
    return fields;
}

void fields(char* data, long size)
{
    const std::vector<Field> read = readFields(data, size);
    // Counting and reading must stop at the same field, even in a damaged stream.
    require(CStreamData::CountFields(size, data) == static_cast<long>(read.size()));
    CStreamData probe;
    long total = probe.GetHeaderStreamSize();
    std::vector<std::vector<unsigned char>> names;
    for (const Field& f : read) {
        const std::string& name = std::get<1>(f);
        // Rebuilds the length-prefixed form: "gain" becomes 4, g, a, i, n. The length fits one
        // byte because it came from one. The names are kept for the write loop, so sizing and
        // writing use the same bytes.
        std::vector<unsigned char> pascal(name.size() + 1);
        pascal[0] = static_cast<unsigned char>(name.size());
        std::memcpy(pascal.data() + 1, name.data(), name.size());
        total += probe.GetFieldStreamSize(pascal.data(), static_cast<long>(std::get<2>(f).size()));
        names.push_back(pascal);
    }
    std::vector<char> stream(static_cast<size_t>(total));
    CStreamData out(total);
    for (size_t i = 0; i < read.size(); ++i) {
        const std::string& value = std::get<2>(read[i]);
        // Writes the type, name and length and returns where the value belongs; the caller copies
        // the value there. The pointer must be non-null even for an empty value.
        char* at = out.WriteFieldToStream(std::get<0>(read[i]), names[i].data(),
                                          static_cast<unsigned int>(value.size()), stream.data());
        require(at != nullptr);
        if (!value.empty())
            std::memcpy(at, value.data(), value.size());
    }
    require(readFields(stream.data(), total) == read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    // The readers get a copy of exactly the bytes given, so any overread is caught.
    std::vector<char> copy(bytes + 1, bytes + size);
    // An empty vector may give a null pointer, so a one-byte buffer stands in while the length
    // stays 0. It is declared at function level to outlive the reader.
    char* data = copy.empty() ? nullptr : copy.data();
    const long length = static_cast<long>(copy.size());
    std::vector<char> empty(1);
    if (data == nullptr)
        data = empty.data();
    switch (bytes[0] % 6) {
    case 0: roundTrip<CList>(data, length); break;
    case 1: fifo(data, length); break;
    case 2: roundTrip<CDataContainer>(data, length); break;
    case 3: roundTrip<CArbitraryMap>(data, length); break;
    case 4: chunks(data, length); break;
    default: fields(data, length); break;
    }
    return 0;
}
