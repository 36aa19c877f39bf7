// qorutilities.cpp (qorUtilities)
// The plain-function interface over the library's classes.

#include "qorutilities.h"

#include "NErrorHandler.h"
#include "NEvent.h"
#include "NException.h"
#include "NFile.h"
#include "NHotfolder.h"
#include "NLog.h"
#include "NLogMessage.h"
#include "NNamedEvent.h"
#include "NPath.h"
#include "NSharedMemory.h"
#include "NString.h"
#include "NThread.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the body and returns its result; an exception is passed to NErrorHandler and `failure` is
// returned instead. Callers that fail with nullptr name Result themselves, since it would
// otherwise be deduced as the type of nullptr and not as the pointer type.
template <class Result, class Body>
Result guarded(Result failure, Body body)         // no exception crosses the boundary
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
        NErrorHandler::handle();
    }
    return failure;
}

// The body's result is replaced by a dummy 0, because guarded needs a value to return. A `return`
// inside the body leaves only the body.
template <class Body>
void guardedVoid(Body body)
{
    guarded(0, [&] {
        body();
        return 0;
    });
}

// The 32-bit sum is read as signed and then widened, so sums with the top bit set come out
// negative: 0xCBF43926 is stored as -873187034. Callers comparing with an unsigned CRC must narrow
// the value to 32 bits first.
void storeCrc(uLong crc, int64_t* result)
{
    *result = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(crc)));
}

// The level is the index into the table, so the order of the names matters and the bound 8 must
// follow its length. Levels 0 and 7 both give INFO; -1 or 9 gives ERROR.
const char* logLevel(int level)
{
    static const char* const levels[] = {"INFO",     "DEBUG",  "WARNING", "FATAL", "ERROR",
                                         "CRITICAL", "NOTICE", "INFO",    "TRACE"};
    return level >= 0 && level <= 8 ? levels[level] : "ERROR";
}

const int kCrcChunk = 65536;

}   // namespace

// An exception during the check also gives false, so false does not prove that the file is
// missing.
bool qorUT_IsFileAvailable(const char* path)
{
    if (path == nullptr)
        return false;
    return guarded(false, [&] { return NFile(path).IsAvailable(true, true); });
}

bool qorUT_IsFile(const char* path)
{
    if (path == nullptr)
        return false;
    return guarded(false, [&] { return NFile(path).IsFile(); });
}

// The text belongs to this function, one copy per thread. The caller must not free it, and must
// copy it if it is needed after the next call on the same thread.
const char* qorUT_Path_CStr(const char* path)
{
    static thread_local std::string text;
    if (path == nullptr)
        return nullptr;
    return guarded<const char*>(nullptr, [&] {
        text = NPath(path).Data();
        return text.c_str();
    });
}

// The result is set to 0 first and replaced only after a complete read, so a null path, an
// unavailable file and a read error all leave 0. An empty file gives 0 as well, which is the
// CRC-32 of no bytes.
void qorUT_GetFileInfo(const char* path, int64_t* crc)
{
    if (crc == nullptr)
        return;
    *crc = 0;
    if (path == nullptr)
        return;
    guardedVoid([&] {
        const NFile file(path);
        if (!file.IsAvailable(false, false))
            return;
        const int fd = ::open(file.Path().Data(4).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::vector<unsigned char> buffer(kCrcChunk);
        uLong sum = crc32(0L, Z_NULL, 0);
        bool any = false;
        bool failed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            // An error and the end of the file both leave the loop; the flag tells them apart, so
            // the sum of a partly read file is not stored.
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            any = true;
            sum = crc32(sum, buffer.data(), static_cast<uInt>(n));
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
        if (any && !failed)
            storeCrc(sum, crc);
    });
}

// Sums the bytes before the terminating zero. A null argument leaves `crc` untouched, unlike
// qorUT_GetFileInfo, which sets it to 0 for a null path.
void qorUT_GetCRC(const char* text, int64_t* crc)
{
    if (text == nullptr || crc == nullptr)
        return;
    qorUT_GetCRCEx(text, static_cast<uint32_t>(std::strlen(text)), crc);
}

// Null bytes are accepted with length 0, which stores 0.
void qorUT_GetCRCEx(const void* bytes, uint32_t length, int64_t* crc)
{
    if (crc == nullptr || (bytes == nullptr && length != 0))
        return;
    uLong sum = crc32(0L, Z_NULL, 0);
    const Bytef* data = static_cast<const Bytef*>(bytes);
    for (uint32_t done = 0; done < length;) {
        // The running sum is carried from part to part, so splitting does not change the result. A
        // length of 2500000000 is summed as two parts of 1073741824 and one of 352516352.
        const uInt part = static_cast<uInt>(std::min<uint32_t>(length - done, 1u << 30));
        sum = crc32(sum, data + done, part);
        done += part;
    }
    storeCrc(sum, crc);
}

// The caller owns the handle and gives it back to qorUT_EventDestroy. Handles are untyped and cast
// back without a check, so one may only go to functions for the same kind of object.
void* qorUT_EventCreate(void)
{
    return guarded<void*>(nullptr, [] { return new NEvent(false, false); });
}

// A null event returns at once, and so does a wait that throws; returning is therefore no proof
// that the event was set.
void qorUT_EventWait(void* event)
{
    if (event != nullptr)
        guardedVoid([&] { static_cast<NEvent*>(event)->Wait(); });
}

void qorUT_EventSet(void* event)
{
    if (event != nullptr)
        guardedVoid([&] { static_cast<NEvent*>(event)->Set(); });
}

void qorUT_EventReset(void* event)
{
    if (event != nullptr)
        guardedVoid([&] { static_cast<NEvent*>(event)->Reset(); });
}

// The cast back to the class is what makes the destructor run. Null is accepted, as delete ignores
// it.
void qorUT_EventDestroy(void* event)
{
    guardedVoid([&] { delete static_cast<NEvent*>(event); });
}

// The thread object is only constructed here; qorUT_ThreadStart hands it the function to run.
void* qorUT_ThreadCreate(void)
{
    return guarded<void*>(nullptr, [] { return new NThread; });
}

void qorUT_ThreadSetData(void* thread, void* data)
{
    if (thread != nullptr)
        static_cast<NThread*>(thread)->SetData(data);
}

void* qorUT_ThreadGetData(void* thread)
{
    return thread != nullptr ? static_cast<NThread*>(thread)->GetData() : nullptr;
}

void qorUT_ThreadStart(void* thread, qorUT_ThreadFunction function)
{
    if (thread != nullptr)
        guardedVoid([&] { static_cast<NThread*>(thread)->Start(function); });
}

void qorUT_ThreadDestroy(void* thread)
{
    guardedVoid([&] { delete static_cast<NThread*>(thread); });
}

// Makes an NNamedEvent, which is not interchangeable with the NEvent of qorUT_EventCreate. The
// name is converted with Data(4), as file paths are elsewhere.
void* qorUT_NamedEventCreate(const char* name)
{
    if (name == nullptr)
        return nullptr;
    return guarded<void*>(nullptr, [&] { return new NNamedEvent(NString(name).Data(4)); });
}

void qorUT_NamedEventSet(void* event)
{
    if (event != nullptr)
        guardedVoid([&] { static_cast<NNamedEvent*>(event)->Set(); });
}

void qorUT_NamedEventWait(void* event)
{
    if (event != nullptr)
        guardedVoid([&] { static_cast<NNamedEvent*>(event)->Wait(); });
}

void qorUT_NamedEventDestroy(void* event)
{
    guardedVoid([&] { delete static_cast<NNamedEvent*>(event); });
}

// A constructor that throws shows up as a null handle, which the other shared memory functions
// accept.
void* qorUT_SharedMemoryCreate(const char* name, int32_t size)
{
    if (name == nullptr)
        return nullptr;
    return guarded<void*>(nullptr, [&] { return new NSharedMemory(name, size); });
}

char* qorUT_SharedMemoryBeginData(void* memory)
{
    if (memory == nullptr)
        return nullptr;
    return guarded<char*>(nullptr, [&] { return static_cast<NSharedMemory*>(memory)->Begin(); });
}

char* qorUT_SharedMemoryEndData(void* memory)
{
    if (memory == nullptr)
        return nullptr;
    return guarded<char*>(nullptr, [&] { return static_cast<NSharedMemory*>(memory)->End(); });
}

void qorUT_SharedMemoryDestroy(void* memory)
{
    guardedVoid([&] { delete static_cast<NSharedMemory*>(memory); });
}

// A null folder is taken as an empty path. With `start` at 0 the object is returned without being
// started, for qorUT_ActivateHotFolder to start later.
void* qorUT_CreateHotFolder(const char* folder, long milliseconds, int start, int recursive,
                            qorUT_HotFolderCallback callback, void* data)
{
    return guarded<void*>(nullptr, [&] {
        NHotfolder* hotfolder =
            new NHotfolder(NPath(folder != nullptr ? folder : ""), milliseconds, callback, data);
        // Set before Start, so the watch begins with the right setting.
        hotfolder->SetRecursive(recursive != 0);
        if (start != 0)
            hotfolder->Start();
        return hotfolder;
    });
}

// Stopping does not delete the object; the handle stays valid until qorUT_DisposeHotFolder.
void qorUT_ActivateHotFolder(void* hotfolder, int start)
{
    if (hotfolder == nullptr)
        return;
    guardedVoid([&] {
        NHotfolder* watched = static_cast<NHotfolder*>(hotfolder);
        if (start != 0)
            watched->Start();
        else
            watched->Stop();
    });
}

void qorUT_DeleteFileFromHotFolder(void* hotfolder, const char* path, int keep)
{
    if (hotfolder == nullptr || path == nullptr)
        return;
    guardedVoid([&] {
        NString text(path);
        text.Convert(4);
        static_cast<NHotfolder*>(hotfolder)->Remove(NFile(text), keep != 0);
    });
}

void qorUT_DisposeHotFolder(void* hotfolder)
{
    guardedVoid([&] { delete static_cast<NHotfolder*>(hotfolder); });
}

// Settings out of range are replaced, not refused, and all of them are made before the log starts.
// A null name or folder leaves what NLog has by itself.
void* qorUT_CreateLogEx(const char* name, const char* folder, int32_t priority,
                        int32_t rotationValue, int32_t rotationUnit, int32_t nameCreation,
                        int32_t purgeValue, int32_t purgeUnit, int32_t makeDefault)
{
    return guarded<void*>(nullptr, [&] {
        NLog* log = new NLog;
        if (name != nullptr)
            log->SetName(NString(name));
        if (folder != nullptr)
            log->SetPath(NPath(folder));
        // Priorities 1 to 8 are kept; 0 or 9 becomes 3.
        log->SetPriority(priority >= 1 && priority <= 8 ? priority : 3);
        if (rotationUnit < -1 || rotationUnit > 9)
            rotationValue = -1;
        log->SetRotation(rotationValue <= 0 ? 1 : rotationValue, rotationUnit);
        log->SetNameCreation(nameCreation == 0 || nameCreation == 1 ? nameCreation : 0);
        // Purge units 0 and 1 are kept; any other value, such as 5, becomes 2.
        log->SetPurgeData(purgeValue, purgeUnit == 0 || purgeUnit == 1 ? purgeUnit : 2);
        log->Start();
        if (makeDefault != 0)
            NLog::set(log);
        return log;
    });
}

// Passes 1 for makeDefault, so each log created here also becomes the default one.
void* qorUT_CreateLog(const char* name, const char* folder, int32_t priority,
                      int32_t rotationValue, int32_t rotationUnit, int32_t nameCreation,
                      int32_t purgeValue, int32_t purgeUnit)
{
    return qorUT_CreateLogEx(name, folder, priority, rotationValue, rotationUnit, nameCreation,
                             purgeValue, purgeUnit, 1);
}

// Only a null log gives -1. A null text and an exception while saving both give 0, so 0 does not
// prove that the message was written.
int qorUT_LogMessage(void* log, int level, const char* text)
{
    if (log == nullptr)
        return -1;
    if (text == nullptr)
        return 0;
    return guarded(0, [&] {
        NLogMessage message("qorutilities", __LINE__, "qorUT_LogMessage", logLevel(level));
        // The text is passed as an argument and not as the format, so a percent sign in it is kept
        // as it is.
        message.messageSave("%s", text);
        return 0;
    });
}

// Takes the address of the handle so that it can be cleared; a second call with the same variable
// then does nothing.
void qorUT_DeleteLog(void** log)
{
    if (log == nullptr || *log == nullptr)
        return;
    guardedVoid([&] { delete static_cast<NLog*>(*log); });
    *log = nullptr;
}

int qorUT_NotifyFn(const char*, void*)
{
    return 0;
}

// The output must have room for the converted bytes and a terminating zero, as no size is passed.
// If the conversion throws, nothing has been copied yet.
void qorUT_ToUTF8(wchar_t* text, char* output, int withBOM)
{
    if (text == nullptr || output == nullptr)
        return;
    guardedVoid([&] {
        // The braces matter: with parentheses this line would declare a function.
        NString wide{std::wstring(text)};
        const std::string bytes = withBOM != 0 ? wide.DataBOM(4) : wide.Data(4);
        std::memcpy(output, bytes.c_str(), bytes.size() + 1);
    });
}

// The flag works the other way round from qorUT_ToUTF8: 0 asks for the mark here and leaves it out
// there.
void qorUT_ToUTF16(char* text, wchar_t* output, int withoutBOM)
{
    if (text == nullptr || output == nullptr)
        return;
    guardedVoid([&] {
        const NString string(text);
        const std::wstring wide = withoutBOM != 0 ? string.WData() : string.WDataBOM();
        // The count is in wchar_t units, not bytes: three characters and the terminator are 4
        // units, which is 16 bytes on Linux.
        std::wmemcpy(output, wide.c_str(), wide.size() + 1);
    });
}
