// qorutilitiesTest.cpp (qorUtilities tests)
// The plain-function interface, loaded from the shared library as its callers load it.

#include "qorutilities.h"

#include "NFile.h"
#include "NLog.h"
#include "ExportedNames.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

using namespace services_test;

namespace {

// Checks the shared library through its exported names: the tests open it with dlopen, look
// functions up by name and call them through pointers typed from the header. library() holds the
// one handle, bind() turns a name into a typed pointer, and QOR_BIND ends the test if the name is
// missing. The fixture adds a temporary folder and a recording error handler to this, so an
// unexpected report fails the test too. The objects behind the void* handles are created, used and
// destroyed in that order, and many calls are repeated with null. The list below is the complete
// set of names the library may export.
const char* const kExports[] = {
    "qorUT_IsFileAvailable", "qorUT_IsFile", "qorUT_Path_CStr", "qorUT_GetFileInfo",
    "qorUT_GetCRC", "qorUT_GetCRCEx", "qorUT_EventCreate", "qorUT_EventWait", "qorUT_EventSet",
    "qorUT_EventReset", "qorUT_EventDestroy", "qorUT_ThreadCreate", "qorUT_ThreadSetData",
    "qorUT_ThreadGetData", "qorUT_ThreadStart", "qorUT_ThreadDestroy",
    "qorUT_NamedEventCreate", "qorUT_NamedEventSet", "qorUT_NamedEventWait",
    "qorUT_NamedEventDestroy", "qorUT_SharedMemoryCreate", "qorUT_SharedMemoryBeginData",
    "qorUT_SharedMemoryEndData", "qorUT_SharedMemoryDestroy", "qorUT_CreateHotFolder",
    "qorUT_ActivateHotFolder", "qorUT_DeleteFileFromHotFolder", "qorUT_DisposeHotFolder",
    "qorUT_CreateLogEx", "qorUT_CreateLog", "qorUT_LogMessage", "qorUT_DeleteLog",
    "_Z14qorUT_NotifyFnPKcPv", "_Z12qorUT_ToUTF8PwPci", "_Z13qorUT_ToUTF16PcPwi",
};

// The names the PDF library binds.
const char* const kBoundByPdf[] = {
    "qorUT_IsFileAvailable", "qorUT_IsFile", "qorUT_Path_CStr", "qorUT_EventCreate",
    "qorUT_EventWait", "qorUT_EventSet", "qorUT_EventReset", "qorUT_EventDestroy",
    "qorUT_ThreadCreate", "qorUT_ThreadDestroy", "qorUT_ThreadSetData", "qorUT_ThreadGetData",
    "qorUT_ThreadStart",
};

// The library, opened once for the process.
void* library()
{
    // The static is initialised once even with several threads calling, which matters because
    // signalEvent also comes here from its own thread. RTLD_NOW makes unresolved functions fail at
    // this point instead of at a later call, and a failed open stays null for the whole run.
    static void* handle = ::dlopen(QOR_UTILITIES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class Function>
Function bind(const char* name)
{
    // Without the null check, dlsym could take a null handle as the default search scope and find
    // the name somewhere other than in this library.
    void* symbol = library() != nullptr ? ::dlsym(library(), name) : nullptr;
    return reinterpret_cast<Function>(symbol);
}

// The local variable takes the function's own name, so the calls below it read like direct ones.
// ::name reaches the header's declaration, and only its type is used. ASSERT_NE returns from the
// enclosing function, so the macro fits only functions returning void.
#define QOR_BIND(name) auto name = bind<decltype(&::name)>(#name); ASSERT_NE(name, nullptr)

class QorUtilitiesTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        ASSERT_NE(library(), nullptr) << ::dlerror();
    }
};

}   // namespace

TEST_F(QorUtilitiesTest, ExportsExactlyTheInterface)
{
    // Comparing whole sets makes an extra export fail as well as a missing one; order does not
    // matter.
    const std::set<std::string> names = exportedNames(QOR_UTILITIES_LIBRARY);
    EXPECT_EQ(names, std::set<std::string>(std::begin(kExports), std::end(kExports)));
    for (const char* name : kBoundByPdf)
        EXPECT_NE(::dlsym(library(), name), nullptr) << name;
}

TEST_F(QorUtilitiesTest, Checksums)
{
    QOR_BIND(qorUT_GetCRC);
    QOR_BIND(qorUT_GetCRCEx);
    QOR_BIND(qorUT_GetFileInfo);
    // Starts at a value that no check expects, so a call that wrote nothing would fail.
    int64_t crc = 1;
    qorUT_GetCRC("123456789", &crc);
    // The CRC-32 of these nine digits is 0xCBF43926. Its top bit is set, so as a signed 32-bit
    // number it is 3421780262 - 4294967296 = -873187034, and the 64-bit result keeps that sign.
    // The value for "abc" has the top bit clear and stays positive.
    EXPECT_EQ(crc, -873187034);
    qorUT_GetCRCEx("abc", 3, &crc);
    EXPECT_EQ(crc, 0x352441C2);
    qorUT_GetCRC("abc", &crc);
    EXPECT_EQ(crc, 0x352441C2);

    writeFile(tmp / "nine", "123456789");
    writeFile(tmp / "empty", "");
    qorUT_GetFileInfo((tmp / "nine").c_str(), &crc);
    EXPECT_EQ(crc, -873187034);
    qorUT_GetFileInfo((tmp / "empty").c_str(), &crc);
    EXPECT_EQ(crc, 0);
    // The empty file has just left 0 here, so 5 proves that the call for the missing file writes
    // the 0 itself.
    crc = 5;
    qorUT_GetFileInfo((tmp / "missing").c_str(), &crc);
    EXPECT_EQ(crc, 0);
}

TEST_F(QorUtilitiesTest, FilesAndPaths)
{
    QOR_BIND(qorUT_IsFileAvailable);
    QOR_BIND(qorUT_IsFile);
    QOR_BIND(qorUT_Path_CStr);
    writeFile(tmp / "data", "x");
    writeFile(tmp / "empty", "");
    EXPECT_TRUE(qorUT_IsFileAvailable((tmp / "data").c_str()));
    // An empty file is not available, yet it is a file for qorUT_IsFile below; a folder is not.
    EXPECT_FALSE(qorUT_IsFileAvailable((tmp / "empty").c_str()));
    EXPECT_FALSE(qorUT_IsFileAvailable((tmp / "missing").c_str()));
    EXPECT_FALSE(qorUT_IsFileAvailable(nullptr));
    EXPECT_TRUE(qorUT_IsFile((tmp / "empty").c_str()));
    EXPECT_FALSE(qorUT_IsFile(tmp.path.c_str()));
    // The three leading bytes are the UTF-8 byte order mark. Only they may be stripped; the two
    // bytes of the accented letter must survive.
    const std::string marked = "\xEF\xBB\xBF" + (tmp / "caf\xC3\xA9.tif");
    EXPECT_STREQ(qorUT_Path_CStr(marked.c_str()), (tmp / "caf\xC3\xA9.tif").c_str());
}

namespace {

// Runs on the started thread with the thread's data as its argument. It binds the function itself
// because the test's local pointers are out of its reach.
int32_t signalEvent(void* event)
{
    auto set = bind<decltype(&::qorUT_EventSet)>("qorUT_EventSet");
    set(event);
    return 0;
}

}   // namespace

TEST_F(QorUtilitiesTest, EventsThreadsAndNullHandles)
{
    QOR_BIND(qorUT_EventCreate);
    QOR_BIND(qorUT_EventWait);
    QOR_BIND(qorUT_EventSet);
    QOR_BIND(qorUT_EventReset);
    QOR_BIND(qorUT_EventDestroy);
    QOR_BIND(qorUT_ThreadCreate);
    QOR_BIND(qorUT_ThreadSetData);
    QOR_BIND(qorUT_ThreadGetData);
    QOR_BIND(qorUT_ThreadStart);
    QOR_BIND(qorUT_ThreadDestroy);
    QOR_BIND(qorUT_NamedEventSet);
    QOR_BIND(qorUT_SharedMemoryCreate);
    QOR_BIND(qorUT_SharedMemoryBeginData);
    QOR_BIND(qorUT_SharedMemoryEndData);
    QOR_BIND(qorUT_SharedMemoryDestroy);

    void* event = qorUT_EventCreate();
    void* thread = qorUT_ThreadCreate();
    ASSERT_NE(event, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(qorUT_ThreadGetData(thread), nullptr);
    // The data must be set before the start, since signalEvent receives it as the event to set.
    qorUT_ThreadSetData(thread, event);
    EXPECT_EQ(qorUT_ThreadGetData(thread), event);
    qorUT_ThreadStart(thread, signalEvent);
    // Returns only once the other thread has set the event.
    qorUT_EventWait(event);
    qorUT_EventWait(event);     // manual reset: still set
    qorUT_EventReset(event);
    // After the reset the event has to be set again, or the next wait would block.
    qorUT_EventSet(event);
    qorUT_EventWait(event);
    ::usleep(50000);
    // The thread goes first because its function uses the event.
    qorUT_ThreadDestroy(thread);
    qorUT_EventDestroy(event);

    qorUT_EventSet(nullptr);
    qorUT_EventWait(nullptr);
    qorUT_NamedEventSet(nullptr);
    qorUT_ThreadStart(nullptr, signalEvent);
    EXPECT_EQ(qorUT_ThreadGetData(nullptr), nullptr);
    EXPECT_EQ(qorUT_SharedMemoryBeginData(nullptr), nullptr);

    // A block that cannot be opened answers null instead of throwing.
    void* broken = qorUT_SharedMemoryCreate("bad/name", 64);
    // Creation may answer null or a handle for this name; with a handle, both ends of the block
    // must be null.
    if (broken != nullptr) {
        EXPECT_EQ(qorUT_SharedMemoryBeginData(broken), nullptr);
        EXPECT_EQ(qorUT_SharedMemoryEndData(broken), nullptr);
        qorUT_SharedMemoryDestroy(broken);
    }
    // Shared memory names are visible across processes, so the process id keeps parallel runs
    // apart.
    const std::string name = "qorsvc-" + std::to_string(::getpid());
    void* memory = qorUT_SharedMemoryCreate(name.c_str(), 64);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(qorUT_SharedMemoryEndData(memory) - qorUT_SharedMemoryBeginData(memory), 64);
    qorUT_SharedMemoryDestroy(memory);
}

TEST_F(QorUtilitiesTest, LogsClampTheirSettings)
{
    QOR_BIND(qorUT_CreateLogEx);
    QOR_BIND(qorUT_LogMessage);
    QOR_BIND(qorUT_DeleteLog);
    const std::string name = "svc-api-" + std::to_string(::getpid());
    void* log = qorUT_CreateLogEx(name.c_str(), (tmp.path + "/").c_str(), 0, 5, 12, 7, 30, 5, 1);
    ASSERT_NE(log, nullptr);
    // The cast is valid only because the handle is the address of an NLog. Its getters show the
    // settings actually in force: the priority reads 3 although no 3 was passed.
    const NLog* view = static_cast<const NLog*>(log);
    EXPECT_EQ(view->Priority(), 3);
    EXPECT_EQ(view->Rotation().Data(), "1 days");
    EXPECT_EQ(view->Archive().Data(), "number");
    EXPECT_EQ(view->PurgeAge().Data(), "30 days");
    EXPECT_TRUE(view->IsStarted());

    // The percent sign must reach the file unchanged, so the text may not be used as a format.
    EXPECT_EQ(qorUT_LogMessage(log, 42, "100% sure"), 0);
    // A dropped message also answers 0; only the null log below gives -1.
    EXPECT_EQ(qorUT_LogMessage(log, 0, "information is dropped at priority 3"), 0);
    EXPECT_EQ(qorUT_LogMessage(log, 3, nullptr), 0);
    EXPECT_EQ(qorUT_LogMessage(nullptr, 3, "x"), -1);
    EXPECT_EQ(qorUT_LogMessage(log, 3, "last"), 0);
    const std::string file = tmp / (name + ".log");
    // The file is polled because the text may arrive after the call returns. "last" was logged
    // last, so its arrival also makes the later check for the dropped message meaningful.
    EXPECT_TRUE(eventually([&] { return readFile(file).find("last") != std::string::npos; }));
    const std::string text = readFile(file);
    EXPECT_NE(text.find("ERROR [File: qorutilities Line: "), std::string::npos);
    EXPECT_NE(text.find("\t\"100% sure\"\n"), std::string::npos);
    EXPECT_NE(text.find("FATAL [File: qorutilities at: qorUT_LogMessage Line: "),
              std::string::npos);
    EXPECT_EQ(text.find("information is dropped"), std::string::npos);

    // Takes the address of the handle and sets the handle to null, so a repeated call finds
    // nothing to delete.
    qorUT_DeleteLog(&log);
    EXPECT_EQ(log, nullptr);
    qorUT_DeleteLog(&log);
    qorUT_DeleteLog(nullptr);
    // The deleted log was the current one: writing now goes nowhere.
    void* other = qorUT_CreateLogEx(nullptr, nullptr, 8, 10, 9, 1, 2, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(qorUT_LogMessage(other, 3, "after delete"), 0);
    qorUT_DeleteLog(&other);
}

TEST_F(QorUtilitiesTest, TextConversion)
{
    // These three are found by their C++ names.
    auto qorUT_ToUTF8 = bind<decltype(&::qorUT_ToUTF8)>("_Z12qorUT_ToUTF8PwPci");
    // The mangled name encodes the parameter types: PcPwi is char*, wchar_t*, int. Changing a
    // parameter changes the name, and the lookup then gives null.
    auto qorUT_ToUTF16 = bind<decltype(&::qorUT_ToUTF16)>("_Z13qorUT_ToUTF16PcPwi");
    auto qorUT_NotifyFn = bind<decltype(&::qorUT_NotifyFn)>("_Z14qorUT_NotifyFnPKcPv");
    ASSERT_NE(qorUT_ToUTF8, nullptr);
    ASSERT_NE(qorUT_ToUTF16, nullptr);
    ASSERT_NE(qorUT_NotifyFn, nullptr);
    wchar_t wide[] = L"caf\u00e9";
    char bytes[32];
    qorUT_ToUTF8(wide, bytes, 1);
    // The literal is split because c, a and f are hex digits and would otherwise be read as part
    // of the \xBF escape.
    EXPECT_STREQ(bytes, "\xEF\xBB\xBF" "caf\xC3\xA9");
    qorUT_ToUTF8(wide, bytes, 0);
    EXPECT_STREQ(bytes, "caf\xC3\xA9");
    char text[] = "\xEF\xBB\xBF" "caf\xC3\xA9";
    wchar_t out[32];
    qorUT_ToUTF16(text, out, 1);
    EXPECT_EQ(std::wstring(out), L"caf\u00e9");
    qorUT_ToUTF16(text, out, 0);
    // With flag 0 the mark is kept as the first wide character, so the comparison starts at the
    // second.
    EXPECT_EQ(std::wstring(out).substr(1), L"caf\u00e9");
    EXPECT_EQ(qorUT_NotifyFn("x", nullptr), 0);
}

namespace {

// Shared between the callback, which appends, and the test, which polls meanwhile; paths is
// touched only under the mutex.
struct Seen
{
    std::mutex mutex;
    std::vector<std::string> paths;
};

int seenFile(const char* path, int length, void* data)
{
    Seen* seen = static_cast<Seen*>(data);
    std::lock_guard<std::mutex> lock(seen->mutex);
    // The text is taken by the given length, not by searching for a terminator.
    seen->paths.emplace_back(path, static_cast<size_t>(length));
    return 0;
}

}   // namespace

TEST_F(QorUtilitiesTest, HotFolders)
{
    QOR_BIND(qorUT_CreateHotFolder);
    QOR_BIND(qorUT_ActivateHotFolder);
    QOR_BIND(qorUT_DeleteFileFromHotFolder);
    QOR_BIND(qorUT_DisposeHotFolder);
    Seen seen;
    auto count = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.paths.size();
    };
    writeFile(tmp / "job.tif", "data");
    void* hot = qorUT_CreateHotFolder((tmp.path + "/").c_str(), 100, 0, 0, seenFile, &seen);
    ASSERT_NE(hot, nullptr);
    ::usleep(1500000);
    // The file was there before the folder was created, yet nothing is reported until the folder
    // is activated.
    EXPECT_EQ(count(), 0u);
    qorUT_ActivateHotFolder(hot, 1);
    // Must be an ASSERT, since paths[0] is read below.
    ASSERT_TRUE(eventually([&] { return count() == 1; }, 15));
    qorUT_ActivateHotFolder(hot, 0);
    std::string reported;
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        reported = seen.paths[0];
    }
    EXPECT_EQ(reported, "\xEF\xBB\xBF" + (tmp / "job.tif"));
    // The path goes back exactly as reported, mark included, and must still name the file on disk.
    qorUT_DeleteFileFromHotFolder(hot, reported.c_str(), 0);
    EXPECT_FALSE(NFile(tmp / "job.tif").Exists());
    // The hot folder holds the address of seen, so it is disposed of while seen still exists.
    qorUT_DisposeHotFolder(hot);
    qorUT_DisposeHotFolder(nullptr);
    qorUT_ActivateHotFolder(nullptr, 1);
}
