// UXclColoration.cpp (qorOlderLayer)

#include "UXclColoration.h"

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorations.h"
#include "CColorationsEXT.h"
#include "CDummyBuffer.h"
#include "CDummyStreamBuffer.h"
#include "CNewDataController.h"
#include "UDataFork.h"
#include "UFillColorationEXT.h"

#include <cstring>
#include <map>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const unsigned int kXCL = 0x58434C20;       // 'XCL '
// Colorations and extended records use parallel chunk types: list data, a count, then one chunk an
// item. The reader acts on the list and item types and passes over the counts, taking the number
// of items from the chunks themselves.
const unsigned int kColo = 0x436F6C6F;
const unsigned int kCCnt = 0x43436E74;
const unsigned int kClrt = 0x436C7274;
const unsigned int kXolo = 0x586F6C6F;
const unsigned int kXCnt = 0x58436E74;
const unsigned int kXlrt = 0x586C7274;
const int kFormatVersion = 0x00010000;
const unsigned int kAll = 0xFFFFFFFF;

// The count with its bytes reversed, so that the big-endian chunk holds it little-endian.
int littleEndian(unsigned int n)
{
    // A count of 3 becomes 0x03000000, which a big-endian write stores as 03 00 00 00.
    return static_cast<int>(((n & 0xFF) << 24) | ((n & 0xFF00) << 8) | ((n >> 8) & 0xFF00)
                            | (n >> 24));
}

// The colorations and records read, by their chunk number.
struct ReadChunks
{
    // Both maps only borrow their pointers: the items belong to the two lists they were made in,
    // so the maps must not be used after those lists are gone.
    std::map<unsigned int, CColoration*> colorations;
    std::map<unsigned int, CColorationEXT*> records;
};

// Chunks of the buffer, dispatched by type; a chunk too short for its record takes back what
// was appended for it.
void readChunks(CColorations* list, CColorationsEXT* records, CDummyBuffer* buffer,
                const std::string& loadPath, unsigned int index, ReadChunks& read)
{
    CDummyStreamBuffer in(buffer);
    // These count item chunks met, whether loaded, skipped by the index or rejected. That keeps
    // coloration n and record n on the same number even when one of them fails to load.
    unsigned int colorations = 0, extended = 0;
    unsigned int size, type;
    while (char* data = in.ReadPtr(&size, &type)) {
        if (type == kColo) {
            // Within this branch this int hides the map parameter of the same name; its value is
            // not used after the call.
            int read = 0;
            list->LoadFromStreamOffset(data, static_cast<long>(size), &read);
        } else if (type == kClrt) {
            if (index == kAll || index == colorations) {
                // The item is created in the list first and filled in place, so a failed load has
                // to dispose of it again.
                CColoration* coloration = list->NewItem(0, nullptr);
                if (coloration) {
                    if (coloration->LoadFromStream(data, static_cast<long>(size)) == 0) {
                        coloration->SetLoadPath(loadPath);
                        // Entered only after a successful load, so the map never holds a disposed
                        // coloration.
                        read.colorations[colorations] = coloration;
                    } else
                        list->DisposeItem(coloration);
                }
            }
            ++colorations;
        } else if (type == kXolo) {
            int read = 0;
            records->LoadFromStreamOffset(data, static_cast<long>(size), &read);
        } else if (type == kXlrt) {
            if (index == kAll || index == extended) {
                CColorationEXT* record = records->NewItem(0, nullptr);
                // A record that fails to load leaves its number without an entry, and its
                // coloration then falls back to the search by name.
                if (record && record->LoadFromStream(data, static_cast<long>(size)) != 0)
                    records->DisposeItem(record);
                else if (record)
                    read.records[extended] = record;
            }
            ++extended;
        }
    }
}

// A chunk's data, zero-filled: stream sizes are upper bounds and the writers leave the rest.
char* reserve(CDummyStreamBuffer& out, long size, unsigned int type)
{
    // A null result is passed on, and writeChunks turns it into -108.
    char* at = out.WritePtr(static_cast<unsigned int>(size), type);
    if (at)
        std::memset(at, 0, static_cast<size_t>(size));
    return at;
}

short writeChunks(CColorations* list, CColorationsEXT* records, CDummyStreamBuffer& out)
{
    // The version chunk goes first because LoadColorations looks for "XCL " in the first four
    // bytes of the file.
    short result = out.Write(kFormatVersion, 4, kXCL);
    if (result != 0)
        return result;
    // The chunks written from here on must stay in step with the sizes added up in
    // SaveColorationsToBuffer, which gives the buffer its length before anything is written.
    char* at = reserve(out, list->GetStreamSize(), kColo);
    if (!at)
        return -108;
    if ((result = list->SaveToStream(at)) != 0)
        return result;
    if ((result = out.Write(littleEndian(static_cast<unsigned int>(list->CountItems())), 4,
                            kCCnt)) != 0)
        return result;
    for (int i = 0; i < list->CountItems(); ++i) {
        CColoration* coloration = list->ItemAt(i);
        at = reserve(out, coloration->GetStreamSize(), kClrt);
        if (!at)
            return -108;
        if ((result = coloration->SaveToStream(at)) != 0)
            return result;
    }
    // The records follow in the order of their own list; readChunks numbers them by that position
    // when it pairs them with colorations.
    at = reserve(out, CColorationsEXT::kStreamSize, kXolo);
    if (!at)
        return -108;
    if ((result = records->SaveToStream(at)) != 0)
        return result;
    if ((result = out.Write(littleEndian(static_cast<unsigned int>(records->CountItems())), 4,
                            kXCnt)) != 0)
        return result;
    for (int i = 0; i < records->CountItems(); ++i) {
        CColorationEXT* record = records->ItemAt(i);
        at = reserve(out, record->GetStreamSize(), kXlrt);
        if (!at)
            return -108;
        if ((result = record->SaveToStream(at)) != 0)
            return result;
    }
    return 0;
}

} // namespace

int UXclColoration::LoadColorations(CColorations* list, std::string path, unsigned int index)
{
    if (!list)
        return -50;
    // The trial open tells a missing or unreadable file (-43) apart from a failure while reading
    // its bytes (-36).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -43;
    ::close(fd);
    long size = 0;
    if (UDataFork::GetEOFFile(&size, path) != 0)
        return -43;
    // The limit makes the narrowing to unsigned int for SetSize exact.
    if (size < 0 || size > 0x7fffffff)
        return -36;
    CDummyBuffer buffer;
    if (size > 0 && buffer.SetSize(static_cast<unsigned int>(size)) != 0)
        return -108;
    if (size > 0 && UDataFork::LoadFromFile(buffer.GetPtr(), size, path) != 0)
        return -36;
    // The size is tested first, so an empty file, for which no buffer was set up, gives -19
    // without its pointer being used.
    if (size < 4 || std::memcmp(buffer.GetPtr(), "XCL ", 4) != 0)
        return -19;
    // The list has not been touched before this call, which is why each earlier return leaves it
    // unchanged.
    LoadColorationsFromBuffer(list, &buffer, path, index);
    return 0;
}

int UXclColoration::LoadColorationsFromBuffer(CColorations* list, CDummyBuffer* buffer,
                                              std::string loadPath, unsigned int index)
{
    if (!list || !buffer)
        return 0;
    // The records are temporary and carry settings over to the colorations. The controller is
    // declared first so that it outlives the list built on it.
    CNewDataController controller;
    CColorationsEXT records(&controller, nullptr);
    ReadChunks read;
    readChunks(list, &records, buffer, loadPath, index, read);
    // A coloration read here takes the record written beside it (same chunk number) when the
    // names agree, so colorations sharing a name keep their own settings; any other coloration
    // takes the first record of its name.
    std::map<CColoration*, CColorationEXT*> paired;
    for (const auto& entry : read.colorations) {
        auto record = read.records.find(entry.first);
        if (record == read.records.end())
            continue;
        unsigned char name[33] = {}, recordName[33] = {};
        entry.second->GetName(name);
        record->second->GetName(recordName);
        // The comparison covers the length byte and the name's bytes, so "Ab" and "Abc" differ at
        // once.
        if (std::memcmp(name, recordName, name[0] + 1u) == 0)
            paired[entry.second] = record->second;
    }
    // This walks the whole list, so colorations present before the call are matched by name too.
    for (int i = 0; i < list->CountItems(); ++i) {
        CColoration* coloration = list->ItemAt(i);
        auto own = paired.find(coloration);
        CColorationEXT* record = nullptr;
        if (own != paired.end()) {
            record = own->second;
        } else {
            unsigned char name[33] = {};
            coloration->GetName(name);
            record = records.SearchItem(name, nullptr);
        }
        if (record)
            UFillColorationEXT::FillColorationFromColorationEXT(coloration, record);
    }
    return 0;
}

int UXclColoration::SaveColorationsToBuffer(CColorations* list, CDummyBuffer* buffer)
{
    if (!list || !buffer)
        return -50;
    CNewDataController controller;
    CColorationsEXT records(&controller, nullptr);
    // The records are made afresh from the colorations, so the list alone decides what is saved.
    UFillColorationEXT::UpdateColorationsEXTFromColorations(&records, list);
    // The three 4-byte chunks are the version and the two counts.
    unsigned long total = 3 * CDummyStreamBuffer::CalculateFieldSize(4);
    total += CDummyStreamBuffer::CalculateFieldSize(
        static_cast<unsigned int>(list->GetStreamSize()));
    for (int i = 0; i < list->CountItems(); ++i)
        total += CDummyStreamBuffer::CalculateFieldSize(
            static_cast<unsigned int>(list->ItemAt(i)->GetStreamSize()));
    total += CDummyStreamBuffer::CalculateFieldSize(
        static_cast<unsigned int>(CColorationsEXT::kStreamSize));
    for (int i = 0; i < records.CountItems(); ++i)
        total += CDummyStreamBuffer::CalculateFieldSize(
            static_cast<unsigned int>(records.ItemAt(i)->GetStreamSize()));
    // The sum is kept in an unsigned long and checked before it is narrowed to the buffer's
    // unsigned int size.
    if (total > 0x7fffffffUL)
        return -108;
    if (buffer->SetSize(static_cast<unsigned int>(total)) != 0)
        return -108;
    CDummyStreamBuffer out(buffer);
    return writeChunks(list, &records, out);
}

int UXclColoration::SaveColorations(CColorations* list, std::string path)
{
    CDummyBuffer buffer;
    const int result = SaveColorationsToBuffer(list, &buffer);
    // The chunks are built completely in memory first, so a failure there leaves the file on disk
    // alone.
    if (result != 0)
        return result;
    return UDataFork::SaveToFile(buffer.GetPtr(), static_cast<long>(buffer.GetSize()), path,
                                 0x4B766174 /* 'Kvat' */, kXCL, 0);
}
