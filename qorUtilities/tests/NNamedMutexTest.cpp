// NNamedMutexTest.cpp (qorUtilities tests)

#include "NNamedMutex.h"

#include "NNamedSemaphore.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class NNamedMutexTest : public testing::Test
{
protected:
    // A named semaphore outlives the objects that opened it, so it is unlinked here.
    void TearDown() override { sem_unlink(NNamedSemaphore::SystemName(name, ".mutex").c_str()); }
    std::string name = "qorUT-test/mutex-" + std::to_string(getpid());
};

}  // namespace

TEST_F(NNamedMutexTest, OwnerOnlySemaphoreWithSlashesReplaced)
{
    NNamedMutex mutex(name);
    const std::string systemName = NNamedSemaphore::SystemName(name, ".mutex");
    // The slash inside the name becomes an underscore, since a semaphore name may have just the
    // leading one.
    EXPECT_EQ(systemName, "/qorUT-test_mutex-" + std::to_string(getpid()) + ".mutex");

    struct stat info{};
    // Linux shows the semaphore as a file called "sem." plus the name without its leading slash.
    ASSERT_EQ(stat(("/dev/shm/sem." + systemName.substr(1)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NNamedMutexTest, IsNotRecursiveAndSharedByName)
{
    NNamedMutex first(name);
    NNamedMutex second(name.c_str());
    first.Lock();
    EXPECT_THROW(second.Lock(10), Poco::TimeoutException);
    // Even the holder times out, unlike with NMutex.
    EXPECT_THROW(first.Lock(10), Poco::TimeoutException);
    first.Unlock();
    EXPECT_NO_THROW(second.Lock(10));
    second.Unlock();
}

TEST(NNamedMutex, UnusableNameThrowsSystemException)
{
    // 300 characters exceed the system's limit for a file name.
    EXPECT_THROW(NNamedMutex(std::string(300, 'x')), Poco::SystemException);
}
