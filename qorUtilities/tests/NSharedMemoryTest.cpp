// NSharedMemoryTest.cpp (qorUtilities tests)

#include "NSharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks that a shared memory block with an unusable name throws an int on access, and that a
// valid name gives separate processes the same bytes. The second test creates the block in the
// parent, forks a child that opens it by name and writes to it, and reads the result after the
// child has ended.
TEST(NSharedMemory, WithoutAValidNameThereIsNoBlock)
{
    NSharedMemory nullName(static_cast<const char*>(nullptr), 64);
    NSharedMemory emptyName("", 64);
    NSharedMemory slashName(std::string("a/b"), 64);
    for (const NSharedMemory* memory : {&nullName, &emptyName, &slashName}) {
        EXPECT_THROW(memory->Begin(), int);
        EXPECT_THROW(memory->End(), int);
    }
    try {
        nullName.Begin();
    }
    catch (int code) {
        EXPECT_EQ(code, -1);
    }
}

TEST(NSharedMemory, TwoProcessesSeeTheSameBytes)
{
    // The process id keeps test runs at the same time from sharing a block.
    const std::string name = "qorUT-test-shm-" + std::to_string(getpid());
    NSharedMemory server(name, 4096);
    ASSERT_EQ(server.End() - server.Begin(), 4096);
    struct stat info{};
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The wide form of the same name opens the same block.
        std::wstring wide(name.begin(), name.end());
        NSharedMemory client(wide.c_str(), 4096);
        std::strcpy(client.Begin(), "written by the child");
        client.End()[-1] = 'z';
        // Leaves at once, so the child neither destroys its copy of server nor goes on running the
        // parent's tests.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child orders its writes before the reads below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_STREQ(server.Begin(), "written by the child");
    EXPECT_EQ(server.End()[-1], 'z');
}
