// UColorationsXCL.cpp (qorColor)
// XCL coloration files: a walk over tagged chunks that hands each record to its reader.

#include "UColorationReaders.h"

#include "NColoration.h"
#include "NColorations.h"
#include "NFile.h"
#include "NFileStream.h"
#include "NPath.h"
#include "URecordCursor.h"

#include <cstdint>
#include <vector>

namespace {

// Loads coloration files made of a flat run of chunks, each a four-byte tag, a four-byte length
// and that many payload bytes. The file loader reads the whole file into memory and passes it to
// the stream loader, which walks the chunks and hands each one to the record reader its tag
// selects. One walk object, shared by the helpers, carries the target set, the caller's choice of
// coloration and the running counts.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<unsigned char>(code[3]);
}

struct XCLWalk
{
    NColorations* set;
    int colorationIndex;
    NameResolver resolver;
    void* context;
    int engine;
    // Both counters include skipped chunks, and they are separate because extension n belongs to
    // coloration n.
    int colorations = 0;
    int extensions = 0;
    bool marked = false;
};

void readColoration(XCLWalk& walk, const char* payload, size_t length)
{
    // Counted before the filter so that skipped records keep their number: with colorationIndex 2,
    // chunks 0 and 1 return below and chunk 2 is read.
    const int k = walk.colorations++;
    if (walk.colorationIndex != -1 && walk.colorationIndex != k)
        return;
    NColoration coloration(walk.engine);
    size_t used = 0;
    // An item of an unknown colour space ends the record; the coloration is kept as read.
    UColorationData::LoadFromStream(payload, length, &coloration, &used, walk.engine);
    walk.set->PushBack(&coloration);
}

void readExtension(XCLWalk& walk, const char* payload, size_t length)
{
    const int k = walk.extensions++;
    unsigned target = 0;
    // With -1, extension k goes to set item k, which relies on the set being empty at the start.
    // With colorationIndex 2, only extension 2 passes, and it goes to item 0.
    if (walk.colorationIndex == -1)
        target = static_cast<unsigned>(k);
    else if (walk.colorationIndex != k)
        return;
    // An extension beyond the set's colorations has nothing to extend.
    if (target >= walk.set->Size())
        return;
    size_t used = 0;
    UColorationEXTData::LoadFromStream(payload, length, walk.set->GetAt(target), &used,
                                       walk.resolver, walk.context, walk.engine);
}

void readChunk(XCLWalk& walk, uint32_t tag, const char* payload, size_t length)
{
    size_t used = 0;
    // fourCC puts the first character in the top byte, so "XCL " is 0x58434C20, matching the
    // cursor's big-endian read.
    switch (tag) {
    case fourCC("XCL "):
        walk.marked = true;
        break;
    case fourCC("Colo"):
        UColorationsData::LoadFromStream(payload, length, walk.set, &used);
        break;
    case fourCC("Xolo"):
        UColorationsEXTData::LoadFromStream(payload, length, walk.set, &used);
        break;
    case fourCC("Clrt"):
        readColoration(walk, payload, length);
        break;
    case fourCC("Xlrt"):
        readExtension(walk, payload, length);
        break;
    default:    // 'CCnt', 'XCnt' and unknown chunks
        break;
    }
}

}   // namespace

int UColorationsXCL::LoadFromFile(NPath file, NColorations* set, int colorationIndex,
                                  NameResolver resolver, void* context, int engine)
{
    try {
        NFileStream stream;
        const int opened = stream.Open(NFile(file), NFileStream::kBinaryRead);
        if (opened != 0)
            return opened;
        const int length = stream.GetEof();
        std::vector<char> bytes(length > 0 ? static_cast<size_t>(length) : 0);
        if (length > 0 && stream.Read(bytes.data(), length) != length)
            return -39;
        size_t consumed = 0;
        return LoadFromStream(bytes.data(), bytes.size(), set, &consumed, file, colorationIndex,
                              resolver, context, engine);
    }
    catch (...) {
        return -36;
    }
}

int UColorationsXCL::LoadFromStream(const char* data, size_t length, NColorations* set,
                                    size_t* consumed, NPath, int colorationIndex,
                                    NameResolver resolver, void* context, int engine)
{
    XCLWalk walk{set, colorationIndex, resolver, context, engine};
    try {
        URecordCursor cursor(data, length);
        while (cursor.Left() > 0) {
            const uint32_t tag = static_cast<uint32_t>(cursor.Int("chunk tag"));
            // Unsigned, so a length with its top bit set becomes a huge count that Need refuses,
            // not a negative one.
            const uint32_t chunkLength = static_cast<uint32_t>(cursor.Int("chunk length"));
            cursor.Need(chunkLength, "chunk");
            readChunk(walk, tag, cursor.Here(), chunkLength);
            // Moves by the stated chunk length, whatever the reader used, so the next tag is found
            // even after a skipped or unknown chunk.
            cursor.Skip(chunkLength, "chunk");
        }
        if (consumed != nullptr)
            *consumed = cursor.Used();
        // The marker chunk may stand anywhere; without it the result is -1, yet records already
        // read stay in the set.
        return walk.marked ? 0 : -1;
    }
    catch (...) {
        if (consumed != nullptr)
            *consumed = 0;
        // Nothing is rolled back: chunks handled before the exception have already changed the
        // set.
        return -1;
    }
}

int UColorationsCCL::LoadFromFile(NPath, NColorations*, int)
{
    return 0;
}

int UColorationsCCL::LoadFromStream(const char*, size_t, NColorations*, size_t*, NPath, int)
{
    return 0;
}
