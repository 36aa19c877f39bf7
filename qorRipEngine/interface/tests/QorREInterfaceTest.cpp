// QorREInterfaceTest.cpp (qorRipEngine interface tests)
// The call bracket as a host sees it through the shared library: null handles, the cancelled
// state, a failed refactor retried by the next call, two handles on two threads each reporting
// to its own callback, and an abort in the middle of a read.

#include "qorRipEngine.h"

#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What one handle's error callback received, with the user data of each call.
struct Reports
{
    static int note(int code, const char* text, void* user)
    {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->list.push_back({code, text});
        return 0;
    }
    std::vector<lifetest::Report> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(list, {});
    }
    std::mutex lock;
    std::vector<lifetest::Report> list;
};

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

class QorREInterface : public testing::Test
{
protected:
    void TearDown() override
    {
        for (CRipEngineData*& handle : handles)
            qorRE_CloseJob(&handle);
    }

    // A job at 72 dpi with one page of width x height showing the image file.
    CRipEngineData* open(const std::string& image, int width, int height, Reports* reports)
    {
        const std::string w = std::to_string(width);
        const std::string h = std::to_string(height);
        const std::string text =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + image +
            "\"/></Sources><Layout><Page Id=\"1\" width=\"" + w + "\" height=\"" + h +
            "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" + w +
            "\" height=\"" + h + "\"/></Objects></Page></Layout></Job>";
        CRipEngineData* handle = qorRE_CreateJob(text.c_str(), nullptr, nullptr, 0,
                                                 &Reports::note, nullptr, nullptr, reports);
        EXPECT_NE(handle, nullptr);
        handles.push_back(handle);
        return handle;
    }

    // Measures the whole page: 0 and its size, or -1.
    static int measure(CRipEngineData* handle, long* size = nullptr)
    {
        const re_RECT whole = {-1, -1, -1, -1};
        long bytes = 0;
        int width = 0, height = 0;
        int result = qorRE_GetRect(handle, &whole, nullptr, &bytes, &width, &height, 0);
        if (size)
            *size = bytes;
        return result;
    }

    lifetest::TempFolder folder;
    std::vector<CRipEngineData*> handles;
};

}  // namespace

TEST_F(QorREInterface, NullHandlesFailQuietlyAndAbortOfNullSucceeds)
{
    Reports reports;
    CRipEngineData* handle = open(folder.tiff("a.tif", 30, 20), 30, 20, &reports);
    EXPECT_EQ(measure(nullptr), -1);
    EXPECT_EQ(qorRE_Abort(nullptr), 0);
    EXPECT_TRUE(reports.take().empty());
    long size = 0;
    EXPECT_EQ(measure(handle, &size), 0);
    EXPECT_EQ(size, 30 * 20 * 3);
}

TEST_F(QorREInterface, AfterAbortEveryCallFailsWithTheCancelReport)
{
    Reports reports;
    CRipEngineData* handle = open(folder.tiff("a.tif", 30, 20), 30, 20, &reports);
    ASSERT_EQ(measure(handle), 0);
    EXPECT_EQ(qorRE_Abort(handle), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(measure(handle), -1);
        std::vector<lifetest::Report> got = reports.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 103);
        EXPECT_EQ(got[0].text, "Cancel exception: Process cancelled\n");
    }
}

TEST_F(QorREInterface, AFailedRefactorIsTriedAgainByTheNextCall)
{
    Reports reports;
    const std::string image = folder.file("late.tif");
    CRipEngineData* handle = open(image, 30, 20, &reports);
    EXPECT_EQ(measure(handle), -1);
    EXPECT_FALSE(reports.take().empty());
    // The source appears: the next call refactors again and succeeds.
    folder.tiff("late.tif", 30, 20);
    EXPECT_EQ(measure(handle), 0);
    EXPECT_TRUE(reports.take().empty());
}

TEST_F(QorREInterface, TwoHandlesOnTwoThreadsReportToTheirOwnCallbacks)
{
    Reports reportsA, reportsB, replaced;
    CRipEngineData* a = open(folder.tiff("a.tif", 30, 20), 30, 20, &reportsA);
    CRipEngineData* b = open(folder.tiff("b.tif", 40, 10), 40, 10, &reportsB);
    // A buffer one byte short fails with 127 and names the size that page needs.
    auto shortRead = [](CRipEngineData* handle, int times) {
        const re_RECT whole = {-1, -1, -1, -1};
        std::vector<unsigned char> buffer(8192);
        for (int i = 0; i < times; ++i) {
            long size = 0;
            int width = 0, height = 0;
            qorRE_GetRect(handle, &whole, nullptr, &size, &width, &height, 0);
            size -= 1;
            EXPECT_EQ(qorRE_GetRect(handle, &whole, buffer.data(), &size, &width, &height, 0), -1);
        }
    };
    std::thread threadA(shortRead, a, 40);
    std::thread threadB(shortRead, b, 40);
    threadA.join();
    threadB.join();
    auto texts = [](std::vector<lifetest::Report> list) {
        std::vector<std::string> out;
        for (const lifetest::Report& r : list)
            out.push_back(std::to_string(r.code) + " " + r.text);
        return out;
    };
    EXPECT_EQ(texts(reportsA.take()),
              std::vector<std::string>(40, "127 Invalid buffer: Should be 1800 bytes long\n"));
    EXPECT_EQ(texts(reportsB.take()),
              std::vector<std::string>(40, "127 Invalid buffer: Should be 1200 bytes long\n"));

    // Closing A leaves B reporting; a replaced callback takes B's next failure.
    qorRE_CloseJob(&handles[0]);
    shortRead(b, 1);
    EXPECT_EQ(reportsB.take().size(), 1u);
    EXPECT_EQ(qorRE_SetErrorHandlerCB(b, &Reports::note, &replaced), 0);
    shortRead(b, 1);
    EXPECT_TRUE(reportsB.take().empty());
    EXPECT_EQ(replaced.take().size(), 1u);
    EXPECT_TRUE(reportsA.take().empty());
}

TEST_F(QorREInterface, AbortInTheMiddleOfAReadEndsItAndLaterCallsFail)
{
    Reports reports;
    const int side = 3000;
    CRipEngineData* handle = open(folder.tiff("big.tif", side, side), side, side, &reports);
    ASSERT_EQ(measure(handle), 0);

    std::atomic<bool> reading{false};
    std::atomic<int> readResult{1};
    std::thread reader([&] {
        const re_RECT whole = {-1, -1, -1, -1};
        std::vector<unsigned char> buffer(size_t(side) * side * 3);
        long size = long(buffer.size());
        int width = 0, height = 0;
        reading = true;
        readResult = qorRE_GetRect(handle, &whole, buffer.data(), &size, &width, &height, 0);
    });
    while (!reading.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 0 once the read has left; -1 when it kept running for about 3 s, which a loaded machine
    // can make happen: either way the read ends and later calls fail.
    const int aborted = qorRE_Abort(handle);
    EXPECT_TRUE(aborted == 0 || aborted == -1) << aborted;
    reader.join();
    EXPECT_NE(readResult.load(), 1);
    reports.take();

    EXPECT_EQ(measure(handle), -1);
    std::vector<lifetest::Report> got = reports.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 103);
}
