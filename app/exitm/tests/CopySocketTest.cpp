/*
 * Runs the copy socket and the instrument lock against real files and sockets, with objects or
 * threads of one process playing the copies. A request is asked for first and counted later:
 * askRunningCopy returns true while the request still waits at the listener, and the callback
 * raises the counter once serveRequests or listenForCopies gets to it. The last test leaves that
 * to Qt's event loop; the others create no QCoreApplication.
 */
#include "app/exitm/CopySocket.hpp"
#include "app/exitm/InstrumentLock.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class CopySocketFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so the pattern must be a writable string,
    // and dir_ is taken from it afterwards. The folder gets mode 0700.
    std::string pattern = (fs::temp_directory_path() / "copysock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "copy.sock").string();
  }
  void TearDown() override {
    // Gives the owner full access again, whatever mode a test left, because remove_all has to list
    // the folder and delete in it.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  // Connects and sends text as some other program might.
  void sendRaw(const std::string& text) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // With empty text the listener sees a connection that opens and closes without a byte.
    if (!text.empty()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error the check reports, instead of a
      // SIGPIPE that would end the test program.
      ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
  }

  // Leaves a socket file behind as a copy that was killed does.
  void leaveStaleSocket() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // bind makes the file and close does not remove it. Nothing listens behind it, so a later
    // connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(CopySocketFixture, PathRule) {
  const uid_t me = ::getuid();
  const std::string tmp = "/tmp/Velmora-" + std::to_string(me) + ".sock";
  const fs::path open = dir_ / "open";
  const fs::path closed = dir_ / "closed";
  // A socket address holds 108 bytes on Linux. "/tmp/copysock-abcdef/" and the 100 letters make
  // 121 before the file name is added, though the folder itself is valid and private.
  const fs::path deep = dir_ / std::string(100, 'd');
  fs::create_directories(open);
  fs::create_directories(closed);
  fs::create_directories(deep);
  // Mode 0750: group access alone must be enough to reject the folder.
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(deep, fs::perms::owner_all);
  const std::string closedText = closed.string();
  const std::string mine = "/Velmora-" + std::to_string(me) + ".sock";
  struct Row {
    const char* name;
    // False passes a null pointer, which is what getenv gives for an unset variable.
    bool set;
    std::string runtimeDir;
    uid_t uid;
    std::string expected;
  };
  // Each row that expects /tmp spoils one condition and keeps the others. The folder belongs to
  // the user running the test, so asking for uid me + 1 plays another user's folder without a
  // second account.
  const std::vector<Row> rows = {
      {"runtime folder of this user", true, closedText, me, closedText + mine},
      {"trailing slash not doubled", true, closedText + "/", me, closedText + mine},
      {"no runtime folder", false, "", me, tmp},
      {"relative runtime folder", true, "run/user", me, tmp},
      {"runtime folder missing", true, (dir_ / "missing").string(), me, tmp},
      {"runtime folder open to the group", true, open.string(), me, tmp},
      {"runtime folder of another user", true, closedText, me + 1, "/tmp/Velmora-" + std::to_string(me + 1) + ".sock"},
      {"socket name too long for the address", true, deep.string(), me, tmp},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(copySocketPath(row.set ? row.runtimeDir.c_str() : nullptr, row.uid), row.expected);
  }
}

TEST_F(CopySocketFixture, OneSocketPerDisplay) {
  const std::string prefix = (dir_ / ("Velmora-" + std::to_string(::getuid()))).string();
  struct Row {
    const char* display;
    std::string expected;
  };
  // A leading ":" and the screen number after the display number are dropped, so ":0" and ":0.1"
  // share a socket. Other characters outside letters, digits, "-" and "_" become "_": "../x/:3"
  // gives "___x__3", which cannot lead out of the folder. An empty display adds no part at all.
  const std::vector<Row> rows = {
      {":0", prefix + "-0.sock"},
      {":0.1", prefix + "-0.sock"},
      {":12", prefix + "-12.sock"},
      {"localhost:10.0", prefix + "-localhost_10.sock"},
      {"wayland-0", prefix + "-wayland-0.sock"},
      {"../x/:3", prefix + "-___x__3.sock"},
      {"", prefix + ".sock"},
  };
  fs::permissions(dir_, fs::perms::owner_all);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display);
    EXPECT_EQ(copySocketPath(dir_.c_str(), ::getuid(), row.display), row.expected);
  }
}

// Of copies claiming at the same instant, with or without a stale socket
// left by a killed copy, exactly one wins.
TEST_F(CopySocketFixture, SimultaneousClaimsHaveOneWinner) {
  constexpr int kCopies = 6;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Odd rounds start with a dead socket file, so the claimants also race to replace it.
    if (round % 2 == 1) leaveStaleSocket();
    // Declared outside the threads so that the winner goes on listening until the results are
    // counted; a winner that ended early could let a second copy win.
    std::vector<CopyListener> copies(kCopies);
    std::vector<ListenResult> results(kCopies);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopies; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        // Spins until all six threads are running, so that the claims overlap. Each thread then
        // writes only its own element, which needs no lock.
        while (ready.load() < kCopies) {
        }
        results[static_cast<std::size_t>(i)] = copies[static_cast<std::size_t>(i)].claimSocket(path_);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), ListenResult::kListening), 1);
    // One winner and five refusals account for all six results, so no claim may end in any other
    // error.
    EXPECT_EQ(std::count(results.begin(), results.end(), ListenResult::kOtherCopyListening), kCopies - 1);
    // The claim's lock file goes with the last claim that held it.
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
  }
}

// One holder of an instrument at a time; the lock file goes with its holder,
// and racing copies that lock and remove it still end with one holder each
// time.
TEST_F(CopySocketFixture, InstrumentLockIsHeldOnceAndRemovedAtTheEnd) {
  const std::string lockPath = (dir_ / "instrument.lock").string();
  {
    // Held by pointer so that the first holder can end while second lives on.
    auto first = std::make_unique<InstrumentLock>();
    InstrumentLock second;
    EXPECT_EQ(InstrumentLock::holderOf(lockPath), std::nullopt);  // nobody yet
    ASSERT_TRUE(first->take(lockPath, true));
    // Both objects are in one process, so the lock has to conflict between two openings of the
    // file. A plain fcntl record lock belongs to the process and would let second in.
    EXPECT_FALSE(second.take(lockPath));
    // An empty text tells "another copy holds it" from "the file cannot be made"; take returns
    // false for both.
    EXPECT_EQ(second.errorText(), "");
    // The copy that finds it taken learns who holds it.
    const auto holder = InstrumentLock::holderOf(lockPath);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->Pid, static_cast<long>(::getpid()));
    EXPECT_TRUE(holder->Headless);
    first.reset();
    EXPECT_FALSE(fs::exists(lockPath));
    // A refused object may try again, and it makes the file anew after the first holder removed
    // it.
    EXPECT_TRUE(second.take(lockPath));
  }
  EXPECT_FALSE(fs::exists(lockPath));

  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        InstrumentLock lock;
        // Being refused is normal here; the thread goes on to its next try.
        if (!lock.take(lockPath)) continue;
        // fetch_add returns the count before this holder: a sole holder gets 0 + 1 = 1, and a
        // second one at the same time would get 2.
        const int now = holders.fetch_add(1) + 1;
        most.store(std::max(most.load(), now));
        // Must come before the end of the loop body, where lock is released. Otherwise the next
        // holder could count this one too and reach 2 without any overlap.
        holders.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exactly 1 also shows that the lock was taken at least once; with no holder at all it would
  // stay 0.
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(CopySocketFixture, RequestsWaitUntilTheClaimIsServed) {
  int activations = 0;
  CopyListener listener;
  ASSERT_EQ(listener.claimSocket(path_), ListenResult::kListening);
  EXPECT_EQ(askRunningCopy(path_), true);
  // The claim has no callback yet, so this call must leave the waiting request in place and not
  // use it up.
  listener.serveRequests();
  EXPECT_EQ(activations, 0) << "not served before listenForCopies";
  // Takes over the listener's own claim and serves the request that waited, so the count is 1 with
  // no further serveRequests.
  ASSERT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
  EXPECT_EQ(activations, 1);
}

// A peer that connects and says nothing does not hold up the serving: its
// connection is kept, and a request it sends later still counts.
TEST_F(CopySocketFixture, SilentPeerDoesNotHoldUpServing) {
  int activations = 0;
  CopyListener listener;
  ASSERT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  listener.serveRequests();
  // The silent connection has been accepted and is kept as pending, since it has neither sent a
  // request nor closed.
  EXPECT_EQ(listener.pendingCount(), 1u);
  EXPECT_EQ(askRunningCopy(path_), true);
  listener.serveRequests();
  EXPECT_EQ(activations, 1);
  const std::string request = "VELMORA ACTIVATE\n";
  ASSERT_EQ(::send(silent, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  listener.serveRequests();
  EXPECT_EQ(activations, 2);
  // An answered connection leaves the pending list, the late one included.
  EXPECT_EQ(listener.pendingCount(), 0u);
  ::close(silent);
}

TEST_F(CopySocketFixture, AskedCopyIsActivatedAndSocketIsPrivate) {
  int activations = 0;
  CopyListener listener;
  EXPECT_EQ(askRunningCopy(path_), false) << "nobody listens";
  ASSERT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
  // The second call succeeds but does not replace the callback: the count below ends at 2, not in
  // the hundreds.
  EXPECT_EQ(listener.listenForCopies(path_, [&] { activations += 100; }), ListenResult::kListening)
      << "already listening";

  struct stat info {};
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  EXPECT_EQ(S_ISSOCK(info.st_mode), true);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(askRunningCopy(path_), true);
  EXPECT_EQ(askRunningCopy(path_), true);
  // One call serves both waiting requests.
  listener.serveRequests();
  EXPECT_EQ(activations, 2);

  listener.stopServing();
  EXPECT_EQ(fs::exists(fs::symlink_status(path_)), false) << "the socket file goes with the listener";
  EXPECT_EQ(askRunningCopy(path_), false);
}

TEST_F(CopySocketFixture, OnlyTheRequestActivates) {
  struct Row {
    const char* name;
    std::string sent;
  };
  // The last row is a true beginning of the request, so matching a prefix is not enough. One
  // listener takes all the rows, so each must also leave it able to serve the next.
  const std::vector<Row> rows = {
      {"connection without a word", ""},
      {"another program's text", "HELLO\n"},
      {"request cut short", "VELMORA ACTIV"},
  };
  int activations = 0;
  CopyListener listener;
  ASSERT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sendRaw(row.sent);
    listener.serveRequests();
    EXPECT_EQ(activations, 0);
  }
}

TEST_F(CopySocketFixture, ListenOnExistingPaths) {
  // Runs on through the blocks: 1 after the first, 2 after the second, 3 after the newer copy's
  // request. Callbacks that add 100 must not run.
  int activations = 0;
  {
    SCOPED_TRACE("stale socket of an ended copy is replaced");
    leaveStaleSocket();
    EXPECT_EQ(askRunningCopy(path_), false);
    CopyListener listener;
    EXPECT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
    EXPECT_EQ(askRunningCopy(path_), true);
    listener.serveRequests();
    EXPECT_EQ(activations, 1);
  }
  {
    SCOPED_TRACE("a live copy keeps its socket and gets no request");
    CopyListener first;
    CopyListener second;
    ASSERT_EQ(first.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
    EXPECT_EQ(second.listenForCopies(path_, [&] { activations += 100; }), ListenResult::kOtherCopyListening);
    first.serveRequests();
    // Finding out that the first copy is alive must not count as a request, so the count stays at
    // 1.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(askRunningCopy(path_), true);
    first.serveRequests();
    EXPECT_EQ(activations, 2);
  }
  {
    SCOPED_TRACE("a file that is not a socket is left alone");
    { std::ofstream(path_) << "keep me"; }
    CopyListener listener;
    EXPECT_EQ(listener.listenForCopies(path_, [&] { ++activations; }), ListenResult::kPathInUse);
    EXPECT_EQ(askRunningCopy(path_), false);
    std::ifstream in(path_);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    // The next block needs the path free; with this file there its listen would give kPathInUse
    // too.
    fs::remove(path_);
  }
  {
    SCOPED_TRACE("a stopped listener leaves a newer copy's socket in place");
    CopyListener old;
    ASSERT_EQ(old.listenForCopies(path_, [&] { activations += 100; }), ListenResult::kListening);
    // Takes the name away while old still listens, so that newer can bind a socket of its own
    // there. When old stops, it has to notice that the file at the path is no longer its own.
    fs::remove(path_);
    CopyListener newer;
    ASSERT_EQ(newer.listenForCopies(path_, [&] { ++activations; }), ListenResult::kListening);
    old.stopServing();
    EXPECT_EQ(askRunningCopy(path_), true);
    newer.serveRequests();
    EXPECT_EQ(activations, 3);
  }
  {
    SCOPED_TRACE("a path too long for a socket address");
    CopyListener listener;
    EXPECT_EQ(listener.listenForCopies((dir_ / std::string(120, 'p')).string(), [] {}), ListenResult::kSocketFailed);
    EXPECT_EQ(listener.lastError(), ENAMETOOLONG);
  }
}

TEST_F(CopySocketFixture, EventLoopServesRequestsAndCallbackMayStopListening) {
  // QCoreApplication keeps references to argc and argv, so they are locals declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "exitm_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int activations = 0;
  CopyListener listener;
  ASSERT_EQ(listener.listenForCopies(path_,
                                     [&] {
                                       ++activations;
                                       // Stops the listener from inside its own callback, so the
                                       // serving code must not rely on the connection or socket
                                       // still being open once the callback returns.
                                       listener.stopServing();
                                     }),
            ListenResult::kListening);
  EXPECT_EQ(askRunningCopy(path_), true);
  // processEvents returns when nothing is pending, so it gets up to 50 turns and stops at the
  // first activation. serveRequests is not called here: the event loop has to notice the request.
  for (int i = 0; i < 50 && activations == 0; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(listener.isListening(), false);
  EXPECT_EQ(askRunningCopy(path_), false);
}

}  // namespace
