// ProbeLinkForwarderTest.cpp (qormatch_app tests)
// The forwarding socket of a running instance: its mode, and peers that send garbage or a
// line without end before a real second start forwards its link.

#include "LinkForwarder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Gives every test a temporary folder of its own and points XDG_RUNTIME_DIR at a "run" folder
// inside it, which is where the server and the forwarding call then look for the socket. The
// folder "run" is not made here: some tests make it first with mode 0700, others leave that to the
// server.
class ProbeLinkForwarderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qormatch-link-XXXXXX").string();
        // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
        // writable string and dir is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The value is copied before setenv, since the pointer from getenv may not outlive a
        // change to the variable. An empty saved stands for an unset variable, which TearDown then
        // removes again.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            saved = old;
        ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    }
    void TearDown() override
    {
        if (saved.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        // With an error_code, remove_all reports a failure through it instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs the event loop until the condition holds or the time is up.
    template <class F>
    static bool pump(F done, int ms = 5000)
    {
        // The server lives on the test's thread, so its sockets and handler only run while events
        // are processed here. A condition that stays false turns this into a plain wait of ms
        // milliseconds. The last call of done() counts a condition met in the final pass.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // Connects as a raw peer, sends the bytes, and closes.
    static void rawPeer(const std::string& path, const std::string& bytes)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for sun_path and still ends it with a zero.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                // send may take only part of the bytes, so the loop goes on from sent.
                // MSG_NOSIGNAL makes a connection closed by the server an error return, where
                // SIGPIPE would end the whole test program.
                const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
        }
        ::close(fd);
    }

    std::string dir, saved;
};
} // namespace

TEST_F(ProbeLinkForwarderTest, SocketIsTheUsersOwn)
{
    std::vector<QString> links;
    LinkForwarder server([&](const QString& link) { links.push_back(link); });
    ASSERT_TRUE(server.isListening()) << LinkForwarder::socketPath().toStdString();
    const std::string path = LinkForwarder::socketPath().toStdString();
    // Two steps up from the socket must be the test's folder itself, so the socket lies in a
    // folder directly below it, whatever that folder is called.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), fs::path(dir + "/run").parent_path());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 0077 keeps the bits of group and others: 0600 gives 0, while 0640 would give 0040
    // and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777);
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u) << std::oct << (folder.st_mode & 0777);
}

TEST_F(ProbeLinkForwarderTest, GarbageAndHugeLinesDoNotReachTheHandlerNorStopTheServer)
{
    fs::create_directories(dir + "/run");
    fs::permissions(dir + "/run", fs::perms::owner_all);
    std::vector<QString> links;
    LinkForwarder server([&](const QString& link) { links.push_back(link); });
    ASSERT_TRUE(server.isListening()) << LinkForwarder::socketPath().toStdString();
    const std::string path = LinkForwarder::socketPath().toStdString();

    std::atomic<int> peersDone{0};
    std::thread peers([&] {
        // The length is given because a plain C string would end at the zero byte, after two
        // characters. The 12 bytes include the literal's own closing zero, which is sent after the
        // newline.
        rawPeer(path, std::string("\xff\xfe\x00garbage\n", 12));
        rawPeer(path, "not a link at all\n");
        rawPeer(path, std::string(8 * 1024 * 1024, 'A'));      // a line that never ends
        ++peersDone;
    });
    pump([&] { return peersDone.load() == 1; }, 20000);
    peers.join();
    // The peers are done sending, but what they sent may still be waiting; this gives the server
    // time to read it before the links are checked.
    pump([] { return false; }, 300);
    for (const QString& l : links)
        EXPECT_TRUE(l.startsWith("qormatch://")) << l.left(60).toStdString();
    for (const QString& l : links)
        EXPECT_LT(l.size(), 1024 * 1024);

    // A real second start still gets through afterwards.
    std::atomic<int> forwarded{-1};
    // The second start runs on its own thread while this one keeps the server's event loop going.
    // forwarded stays -1 until the call has returned, then holds 1 or 0.
    std::thread second([&] {
        forwarded = LinkForwarder::forward({"qorMatch", "qormatch://registerDevice=abc"}) ? 1 : 0;
    });
    pump([&] { return forwarded.load() != -1; }, 20000);
    second.join();
    EXPECT_EQ(forwarded.load(), 1);
    // A successful return in the other thread does not mean the handler has run here yet, so the
    // loop goes on until the link shows up.
    ASSERT_TRUE(pump([&] {
        for (const QString& l : links)
            if (l == "qormatch://registerDevice=abc")
                return true;
        return false;
    }));
}

TEST_F(ProbeLinkForwarderTest, NoInstanceMeansNoForward)
{
    // Without XDG_RUNTIME_DIR the socket still lies in a folder of the user's own, made in the
    // temporary folder: this test's, so that the folder goes with it.
    ::unsetenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // hadTmp tells an unset TMPDIR from one set to an empty text, so each is put back as it was.
    const bool hadTmp = tmp != nullptr;
    const std::string savedTmp = hadTmp ? tmp : "";
    ::setenv("TMPDIR", dir.c_str(), 1);
    {
        // The inner block ends the server before the environment is put back, so no instance is
        // listening when forward is tried below.
        LinkForwarder server([](const QString&) {});
        const std::string path = LinkForwarder::socketPath().toStdString();
        EXPECT_TRUE(server.isListening()) << path;
        struct stat folder {};
        if (::stat(fs::path(path).parent_path().c_str(), &folder) == 0) {
            EXPECT_EQ(folder.st_uid, ::getuid()) << path;
            EXPECT_EQ(folder.st_mode & 0077, 0u) << path;
        }
    }
    if (hadTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    EXPECT_FALSE(LinkForwarder::forward({"qorMatch", "qormatch://registerDevice=abc"}));
    EXPECT_FALSE(LinkForwarder::forward({"qorMatch"}));
}

TEST_F(ProbeLinkForwarderTest, ASilentPeerDoesNotBlockTheNextStart)
{
    fs::create_directories(dir + "/run");
    fs::permissions(dir + "/run", fs::perms::owner_all);
    std::vector<QString> links;
    LinkForwarder server([&](const QString& link) { links.push_back(link); });
    ASSERT_TRUE(server.isListening());
    const std::string path = LinkForwarder::socketPath().toStdString();
    // A peer connects and sends half a link, then stays silent.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, "qormatch://half", 15, MSG_NOSIGNAL), 15);
    pump([] { return false; }, 200);

    std::atomic<int> forwarded{-1};
    std::thread second([&] {
        forwarded = LinkForwarder::forward({"qorMatch", "qormatch://registerDevice=xyz"}) ? 1 : 0;
    });
    pump([&] { return forwarded.load() != -1; }, 20000);
    second.join();
    EXPECT_EQ(forwarded.load(), 1);
    EXPECT_TRUE(pump([&] {
        for (const QString& l : links)
            if (l == "qormatch://registerDevice=xyz")
                return true;
        return false;
    }));
    ::close(fd);
    // Closing the connection ends the unfinished line. The server gets time to notice, and the
    // half link must still not be handed on as if it were complete.
    pump([] { return false; }, 200);
    for (const QString& l : links)
        EXPECT_NE(l, "qormatch://half");
}
