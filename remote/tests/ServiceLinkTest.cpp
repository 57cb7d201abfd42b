// Both ends of a window on a service over a real local socket: the service's
// server on a thread of its own (as it runs in another process), the
// window's client on the test's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/ServiceClient.hpp"
#include "remote/ServiceServer.hpp"
#include "remote/tests/FakeCommands.hpp"

using namespace velmora;
using namespace velmora::service;
namespace fs = std::filesystem;

namespace {

// Answers the log's start with an error for a path under /nonexistent.
class ServiceFake : public scpi::FakeCommands {
 public:
  // An empty result means the log started, any other text is the error. The call is recorded
  // before the outcome is chosen, so a refused path shows up in calls too.
  std::string startLog(const std::string& path) override {
    calls.push_back("log " + path);
    return path.starts_with("/nonexistent/") ? "cannot open " + path : "";
  }
  std::string startRemoteControl() override {
    calls.push_back("remote");
    return "port 5025 in use";
  }
};

// Runs the test thread's event loop in short turns, so that what reaches client_ is handled while
// the test waits. The condition is tested before the clock, so one that already holds returns true
// at once; past the time limit the result is false rather than a hang.
bool until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A raw connection, as any program of this user might make one.
int rawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each recv to five seconds, so a server that keeps the connection open makes
  // closedByPeer return false instead of blocking the test for good.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Reads until the peer closes; false when it did not within the receive timeout.
bool closedByPeer(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    // A peer that closes with data still unread can show up as a reset rather than an end of
    // stream, so that counts as closed. A timeout gives another errno and so false.
    if (n < 0) return errno == ECONNRESET;
  }
}

// The value also goes into the texts, so 0.25 gives the caption "0.250000". A Gain reading gets no
// channel model.
Reading reading(Panel panel, double value) {
  Reading r = scpi::service(panel, value, 1);
  auto model = std::make_shared<ChannelPanelModel>();
  model->Readout.Caption = std::to_string(value);
  if (panel != Panel::Gain) r.Channel = model;
  r.Readout = std::to_string(value);
  return r;
}

}  // namespace

// After setup starts the thread, the service half is touched only through onServer, while client_
// stays on the test's thread; the two meet at the socket path_.
class ServiceLinkTest : public testing::Test {
 protected:
  // QCoreApplication keeps references to argc and argv, so they are static and outlive this
  // function. An instance that already exists is reused, as a process may have only one.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "remote_service_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "service-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the string must be writable and is read only
    // after the call. Each test gets its own directory, so socket names cannot clash.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "s.sock").string();
    thread_.start();
    context_.moveToThread(&thread_);
    std::string error;
    onServer([&] {
      server_ = std::make_unique<ServiceServer>(fake_, readings_, states_);
      error = server_->start(path_);
    });
    ASSERT_EQ(error, "");
  }
  // The order matters: the server is destroyed on its own thread while that thread's event loop
  // still runs, because a blocking call made after the loop has ended would wait for ever. The
  // directory goes last, once nothing uses the socket in it.
  void TearDown() override {
    client_.close();
    onServer([&] { server_.reset(); });
    thread_.quit();
    thread_.wait();
    fs::remove_all(dir_);
  }

  // Runs call on the service's thread and waits for it.
  void onServer(const std::function<void()>& call) {
    // The caller sleeps until call has returned, so lambdas may capture locals by reference and
    // their results can be read straight afterwards. Calling this from thread_ itself would
    // deadlock.
    QMetaObject::invokeMethod(&context_, call, Qt::BlockingQueuedConnection);
  }
  std::vector<std::string> calls() {
    // Copied on the service's thread, since fake_ is changed there and reading it from the test's
    // thread would be a data race.
    std::vector<std::string> copy;
    onServer([&] { copy = fake_.calls; });
    return copy;
  }

  fs::path dir_;
  std::string path_;
  QThread thread_;
  QObject context_;
  ServiceFake fake_;  // these four on the service's thread
  ReadingsFeed readings_;
  StateFeed states_;
  std::unique_ptr<ServiceServer> server_;
  ServiceClient client_;
};

TEST_F(ServiceLinkTest, TheWindowGetsTheStateAndLatestReadingsThenEveryNewOne) {
  InstrumentState state;
  state.Serial = "SIM00001";
  state.CurrentRangeChoice = 2;
  state.DeviceReading = true;
  // Published before any window is connected, so the window can get these only from what the
  // service kept.
  onServer([&] {
    states_.publish(state);
    readings_.publish(reading(Panel::Current, 0.25));
    readings_.publish(reading(Panel::Peak, 1.5));
  });
  ASSERT_EQ(client_.connect(path_), "");
  EXPECT_EQ(client_.servicePid(), static_cast<long>(::getpid()));
  std::vector<double> seen;
  client_.readings().subscribe([&](const Reading& r) { seen.push_back(r.Value); });
  client_.watch();
  ASSERT_TRUE(until([&] { return seen.size() == 2; }));
  EXPECT_EQ(client_.status(), state);
  EXPECT_EQ(seen, (std::vector<double>{0.25, 1.5}));
  ASSERT_TRUE(client_.readings().latest(Panel::Current));
  ASSERT_TRUE(client_.readings().latest(Panel::Current)->Channel);
  EXPECT_EQ(client_.readings().latest(Panel::Current)->Channel->Readout.Caption, std::to_string(0.25));

  state.Logging = true;
  onServer([&] {
    // The reading is published ahead of the state, so once logging() turns true the reading must
    // already have come: order is kept across the socket.
    readings_.publish(reading(Panel::Current, 0.5));
    states_.publish(state);
  });
  ASSERT_TRUE(until([&] { return client_.logging(); }));
  EXPECT_EQ(seen.back(), 0.5);
}

TEST_F(ServiceLinkTest, TheWindowsCommandsAreTheServicesCalls) {
  ASSERT_EQ(client_.connect(path_), "");
  client_.watch();
  client_.chooseCurrentRange(1);
  client_.choosePeakRange(Commands::kAutoRange);
  client_.pickGainPreset(3);
  client_.setGainFactor(50);
  client_.stepGainUp();
  client_.setFastMode(true);
  client_.toggleKeepOnTop();
  client_.chooseCurrentRange(9);  // no range: never sent
  const std::vector<std::string> expected{"current 1", "peak 5", "preset 3", "gain 50", "up", "fast", "top"};
  ASSERT_TRUE(until([&] { return calls().size() >= expected.size(); })) << calls().size();
  EXPECT_EQ(calls(), expected);
}

TEST_F(ServiceLinkTest, StartingTheLogWaitsForTheServicesAnswer) {
  ASSERT_EQ(client_.connect(path_), "");
  client_.watch();
  EXPECT_EQ(client_.startLog("/nonexistent/r.csv"), "cannot open /nonexistent/r.csv");
  EXPECT_EQ(client_.startLog((dir_ / "r.csv").string()), "");
  // A relative name is the window's, made absolute here.
  EXPECT_EQ(client_.startLog("r.csv"), "");
  EXPECT_EQ(client_.startRemoteControl(), "port 5025 in use");
  const std::vector<std::string> got = calls();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "log " + fs::current_path().string() + "/r.csv");
  EXPECT_EQ(got[3], "remote");
}

TEST_F(ServiceLinkTest, APeerOfAnotherUserIsRefusedAndClosed) {
  // Moving the expected owner one uid away makes the test's own process the stranger, so no second
  // account is needed.
  onServer([&] { server_->setOwner(::getuid() + 1); });
  EXPECT_EQ(client_.connect(path_), "the service refused the connection");
  EXPECT_FALSE(client_.connected());
  std::uint64_t refused = 0;
  onServer([&] { refused = server_->refusedCount(); });
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ServiceLinkTest, AMalformedFrameClosesThatConnectionAndTheServiceGoesOn) {
  const int fd = rawConnect(path_);
  ASSERT_GE(fd, 0);
  // A valid greeting goes first, so that the close is caused by the frame after it and not by a
  // missing Hello.
  const std::string hello = encodeFrame(Hello{});
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  // The first four bytes are the big-endian length 2, covering the type 4 and the id 0x63. The
  // size 6 is given because the literal starts with a NUL and would otherwise make an empty
  // string.
  const std::string bad("\x00\x00\x00\x02\x04\x63", 6);  // a command whose id is 99
  ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  std::uint64_t malformed = 0;
  onServer([&] { malformed = server_->malformedCount(); });
  EXPECT_EQ(malformed, 1u);
  ASSERT_EQ(client_.connect(path_), "");
  client_.watch();
  client_.stepGainDown();
  EXPECT_TRUE(until([&] { return calls() == std::vector<std::string>{"down"}; }));
}

TEST_F(ServiceLinkTest, AnOversizedFrameClosesTheConnection) {
  const int fd = rawConnect(path_);
  ASSERT_GE(fd, 0);
  const std::string hello = encodeFrame(Hello{});
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  // No body follows the length, so the server has to refuse on the announced size alone.
  const std::string huge("\x00\x10\x00\x00", 4);  // 1 MiB announced
  ASSERT_EQ(::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL), 4);
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
}

TEST_F(ServiceLinkTest, AWindowOfAnotherVersionIsClosed) {
  const int fd = rawConnect(path_);
  ASSERT_GE(fd, 0);
  const std::string hello = encodeFrame(Hello{kWireVersion + 1, 1});
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
}

TEST_F(ServiceLinkTest, TheSocketIsTheUsersAloneAndGoesWithTheService) {
  struct stat info {};
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::getuid());
  onServer([&] { server_->stop(); });
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_NE(client_.connect(path_), "");
}

TEST_F(ServiceLinkTest, AStaleSocketIsReplacedAndSomethingElseIsLeftAlone) {
  std::string error;
  onServer([&] {
    // stop() takes the socket file away. The bare bind below makes it anew, and close() does not
    // remove the name, which leaves a socket file that nobody listens on.
    server_->stop();
    // As a service killed with -9 leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::close(fd);
    error = server_->start(path_);
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(client_.connect(path_), "");
  client_.close();
  const std::string file = (dir_ / "plain").string();
  { std::ofstream(file) << "x"; }
  // An ordinary file at the path must make start() fail and must still be there afterwards.
  onServer([&] { error = server_->start(file); });
  EXPECT_NE(error, "");
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(ServiceLinkTest, TheWindowHearsTheServiceEnd) {
  ASSERT_EQ(client_.connect(path_), "");
  bool closed = false;
  client_.setOnClosed([&] { closed = true; });
  client_.watch();
  onServer([&] { server_->stop(); });
  EXPECT_TRUE(until([&] { return closed; }));
  EXPECT_FALSE(client_.connected());
  client_.chooseCurrentRange(1);  // goes nowhere, and nothing breaks
  // With the service gone no answer can come, so the call has to return an error of the client's
  // own instead of waiting.
  EXPECT_EQ(client_.startLog("/tmp/x.csv"), "The service this window shows has ended.");
}

TEST_F(ServiceLinkTest, NobodyListeningIsSaid) {
  ServiceClient other;
  const std::string why = other.connect((dir_ / "none.sock").string());
  EXPECT_NE(why.find("no service listens"), std::string::npos) << why;
}
