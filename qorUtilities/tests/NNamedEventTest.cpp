// NNamedEventTest.cpp (qorUtilities tests)

#include "NNamedEvent.h"

#include "NNamedSemaphore.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class NNamedEventTest : public testing::Test
{
protected:
    void TearDown() override { sem_unlink(NNamedSemaphore::SystemName(name, ".event").c_str()); }
    std::string name = "qorUT-test-event-" + std::to_string(getpid());
};

}  // namespace

TEST_F(NNamedEventTest, CountsAcrossFork)
{
    NNamedEvent event(name);
    struct stat info{};
    const std::string systemName = NNamedSemaphore::SystemName(name, ".event");
    ASSERT_EQ(stat(("/dev/shm/sem." + systemName.substr(1)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The child sets the event three times through its own object of the same name.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NNamedEvent own(name);
        own.Set();
        own.Set();
        own.Set();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    // Three sets let exactly three waits return.
    event.Wait();
    event.Wait();
    event.Wait();
    sem_t* raw = sem_open(systemName.c_str(), 0);
    ASSERT_NE(raw, SEM_FAILED);
    int value = -1;
    sem_getvalue(raw, &value);
    EXPECT_EQ(value, 0);
    sem_close(raw);
}
