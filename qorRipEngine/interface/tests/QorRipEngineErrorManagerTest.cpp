// QorRipEngineErrorManagerTest.cpp (qorRipEngine interface tests)
// The registry of error handlers: first record of a key, removal keeping the order, the most
// recently used key, and handlers that outlive their record while held.

#include "QorRipEngineErrorManager.h"

#include "QorRipEngineErrorHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int managerNote(int code, const char*, void* user)
{
    static_cast<std::vector<int>*>(user)->push_back(code);
    return 0;
}

}  // namespace

TEST(QorRipEngineErrorManager, LookupTakesTheFirstRecordOfAKey)
{
    QorRipEngineErrorManager manager;
    int keyA = 0, keyB = 0;
    std::vector<int> first, second, other;
    ASSERT_EQ(manager.CreateHandler(&managerNote, &keyA, &first, false), 0);
    ASSERT_EQ(manager.CreateHandler(&managerNote, &keyB, &other, false), 0);
    ASSERT_EQ(manager.CreateHandler(&managerNote, &keyA, &second, false), 0);

    manager.Find(&keyA)->exception();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());

    // Removing takes the first record only; the next of that key answers then.
    EXPECT_EQ(manager.RemoveHandler(&keyA), 0);
    manager.Find(&keyA)->exception();
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(manager.RemoveHandler(&keyA), 0);
    EXPECT_EQ(manager.Find(&keyA), nullptr);
    EXPECT_EQ(manager.RemoveHandler(&keyA), -1);
    EXPECT_NE(manager.Find(&keyB), nullptr);
}

TEST(QorRipEngineErrorManager, AHeldHandlerOutlivesItsRecordAndTheRegistry)
{
    std::vector<int> codes;
    int key = 0;
    std::shared_ptr<QorRipEngineErrorHandler> held;
    {
        QorRipEngineErrorManager manager;
        manager.CreateHandler(&managerNote, &key, &codes, false);
        held = manager.Find(&key);
        manager.RemoveHandler(&key);
    }
    held->exception();
    EXPECT_EQ(codes, std::vector<int>{-1});
}

TEST(QorRipEngineErrorManager, LastUsedFollowsUseAndRemoval)
{
    QorRipEngineErrorManager manager;
    int a = 0, b = 0;
    manager.CreateHandler(nullptr, &a, nullptr, false);
    manager.CreateHandler(nullptr, &b, nullptr, false);
    EXPECT_EQ(manager.LastUsed(), nullptr);

    manager.Use(&a);
    manager.Use(&b);
    EXPECT_EQ(manager.LastUsed(), manager.Find(&b));
    manager.Use(&a);
    EXPECT_EQ(manager.LastUsed(), manager.Find(&a));
    manager.RemoveHandler(&a);
    EXPECT_EQ(manager.LastUsed(), manager.Find(&b));
    manager.RemoveHandler(&b);
    EXPECT_EQ(manager.LastUsed(), nullptr);
    // A key without a record is not noted.
    manager.Use(&a);
    EXPECT_EQ(manager.LastUsed(), nullptr);
}
