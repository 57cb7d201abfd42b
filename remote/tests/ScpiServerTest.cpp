#include "remote/ScpiServer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "remote/tests/FakeCommands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::scpi {
namespace {

// Runs the event loop until done() holds or the bound passes.
bool waitUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    // Returns as soon as no event is left, so this polls done() over and over instead of sleeping;
    // conditions that no Qt event announces, such as a raw recv, work as well.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// For steps that have nothing visible to wait for, such as the server taking in a query that it
// cannot answer yet.
void settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A client on the same event loop as the server.
class Client {
 public:
  explicit Client(std::uint16_t port, const QHostAddress& host = QHostAddress::LocalHost) {
    // Returns at once; the connection is made while the event loop runs, which connected() takes
    // care of.
    socket_.connectToHost(host, port);
  }
  // Connected, rather than refused or still trying when the bound passes.
  bool connected() {
    waitUntil([this] {
      return socket_.state() == QAbstractSocket::ConnectedState ||
             socket_.error() != QAbstractSocket::UnknownSocketError;
    });
    return socket_.state() == QAbstractSocket::ConnectedState;
  }
  void send(const std::string& text) { socket_.write(QByteArray::fromStdString(text)); }
  // The next answer line without its LF, "<none>" when none comes in time.
  std::string line(int ms = 3000) {
    // Waits for a whole line, so part of an answer stays in the socket for the next call.
    if (!waitUntil([this] { return socket_.canReadLine(); }, ms)) return "<none>";
    QByteArray bytes = socket_.readLine();
    bytes.chop(1);
    return bytes.toStdString();
  }
  std::string ask(const std::string& query) {
    send(query + "\n");
    return line();
  }
  // Has the server closed the connection (with everything it sent read)?
  bool closedByServer(int ms = 3000) {
    return waitUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; }, ms);
  }
  QTcpSocket& socket() { return socket_; }

 private:
  QTcpSocket socket_;
};

// A client of plain sockets, which can end its sending side as nc -N and
// socat do.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  void send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // Bytes the system took at once, without waiting.
  std::size_t trySend(const std::string& text) {
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }
  // What has come so far, without waiting.
  std::string receiveAvailable() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  // Everything received until the server ends the connection, or the bound.
  std::string readToEnd(int ms = 5000) {
    std::string text;
    waitUntil(
        [&] {
          char buffer[4096];
          const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
          ended_ = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          return ended_;
        },
        ms);
    return text;
  }
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
};

class ScpiServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "remote_server_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    fake.state.DeviceUsable = true;
    fake.state.Simulated = true;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. An empty
    // string means the start succeeded.
    ASSERT_EQ(server.start(0), "");
    port = server.port();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    server.stop();
    // Lets events left over from the closing run while the fixture's objects still exist.
    settle(20);
  }

  static QCoreApplication* app_;
  FakeCommands fake;
  ReadingsFeed feed;
  StateFeed states;
  // Declared after the fake and the feeds it is given, so it is built after them and destroyed
  // before them.
  ScpiServer server{fake, feed, states, "1.0.0"};
  std::uint16_t port = 0;
};
QCoreApplication* ScpiServerTest::app_ = nullptr;

TEST_F(ScpiServerTest, AnswersOnBothLoopbackAddressesWithLfOrCrLf) {
  feed.publish(service(Panel::Current, 2.5, 2));
  Client v4(port);
  ASSERT_TRUE(v4.connected());
  EXPECT_EQ(v4.ask("*IDN?"), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");
  // Four lines in one write but two answers: the range command and BOGUS answer nothing, and the
  // error BOGUS leaves is what SYST:ERR? reads. The published 2.5 comes back as 2.500000E-06.
  v4.send("fetc:curr?\r\nSENS:PEAK:RANG 0.5\r\nBOGUS\nSYST:ERR?\n");
  EXPECT_EQ(v4.line(), "2.500000E-06");
  EXPECT_EQ(v4.line(), "-113,\"Undefined header\"");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"peak 3"}));

  Client v6(port, QHostAddress::LocalHostIPv6);
  if (!v6.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(v6.ask("*OPC?"), "1");
  EXPECT_EQ(v6.ask("SYST:ERR?"), "0,\"No error\"");  // the first client read the error
}

TEST_F(ScpiServerTest, ListensOnNoOtherAddress) {
  QHostAddress other;
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) other = a;
  if (other.isNull()) GTEST_SKIP() << "this machine has no address besides the loopback";
  Client outside(port, other);
  EXPECT_FALSE(outside.connected());
}

TEST_F(ScpiServerTest, OperationCompleteWaitsUntilNoRequestOfItsConnectionIsPending) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  Client other(port);
  ASSERT_TRUE(other.connected());
  fake.state.GainPending = true;  // a gain the potentiometer has not moved to yet
  client.send("OUTP:GAIN 0.5;*OPC?\n*IDN?\n");
  EXPECT_EQ(client.line(100), "<none>");
  EXPECT_EQ(other.ask("*OPC?"), "1");  // the other connection asked for nothing
  InstrumentState moving = fake.state;
  moving.GainPending = false;
  moving.ResetGainPending = true;  // still something to do
  states.publish(moving);
  EXPECT_EQ(client.line(50), "<none>");
  fake.state = moving;
  fake.state.ResetGainPending = false;
  states.publish(fake.state);
  EXPECT_EQ(client.line(), "1");
  EXPECT_EQ(client.line(), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");
}

TEST_F(ScpiServerTest, OperationCompleteGivesUpAtItsBoundWithAnError) {
  server.setCompleteWait(std::chrono::milliseconds(300));
  Client client(port);
  ASSERT_TRUE(client.connected());
  fake.state.GainPending = true;  // and it never moves
  client.send("OUTP:GAIN 0.5;*OPC?\n");
  EXPECT_EQ(client.line(100), "<none>");
  EXPECT_EQ(client.line(), "1");
  EXPECT_EQ(client.ask("SYST:ERR?"), "-200,\"Execution error; operation not complete\"");
}

TEST_F(ScpiServerTest, AnAcquisitionCompletesOperationCompleteReadingByReading) {
  server.setCompleteWait(std::chrono::milliseconds(1500));
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send("TRIG:COUN 3;:INIT;*OPC?\n");
  settle(50);
  // Readings closer together than the bound keep the wait going past it.
  for (int i = 0; i < 2; ++i) {
    settle(1000);
    feed.publish(service(Panel::Current, 1.0 + i, 2));
  }
  EXPECT_EQ(client.line(100), "<none>");
  feed.publish(service(Panel::Current, 3.0, 2));
  EXPECT_EQ(client.line(), "1");
  EXPECT_EQ(client.ask("FETC?;:SYST:ERR?"), "1.000000E-06,2.000000E-06,3.000000E-06;0,\"No error\"");
}

TEST_F(ScpiServerTest, PipelinedAnswersGoOutTogetherAndSetMessageAvailable) {
  feed.publish(service(Panel::Current, 2.5, 2));
  feed.publish(service(Panel::Peak, 0.045, 1));
  RawClient client(port);
  ASSERT_TRUE(client.connected());
  // The answers of lines that came together are still to go out when *STB? runs.
  client.send("FETC:CURR?\nFETC:PEAK?\n*STB?\n");
  client.endSending();
  EXPECT_EQ(client.readToEnd(), "2.500000E-06\n4.500000E-02\n16\n");
}

TEST_F(ScpiServerTest, OperationCompleteBitAndWaitFollowThePublishedState) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  fake.state.CurrentPending = true;  // a range chosen, not yet read in
  client.send("SENS:CURR:RANG 1e-6;*OPC;*ESR?\n*WAI;*IDN?\n");
  EXPECT_EQ(client.line(), "0");
  EXPECT_EQ(client.line(100), "<none>");  // *WAI holds the query behind it
  fake.state.CurrentPending = false;
  states.publish(fake.state);
  EXPECT_EQ(client.line(), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");
  Client other(port);  // the status is the program's
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(other.ask("*ESR?;*ESR?"), "1;0");
}

TEST_F(ScpiServerTest, SelfTestReadsBothConvertersOnTheirNextService) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send("*TST?\n");
  // The query must be waiting before the readings are published, as services from before it do not
  // count.
  settle(50);
  feed.publish(service(Panel::Current, 1.0, 2));
  EXPECT_EQ(client.line(50), "<none>");  // the peak converter is still to answer
  feed.publish(service(Panel::Peak, 0.1, 1));
  EXPECT_EQ(client.line(), "0");
  client.send("*TST?\n");
  settle(50);
  Reading silent = service(Panel::Current, 0, 2);
  // A converter that did not answer its service makes the self-test report 1, even though the
  // other one is fine.
  silent.Answered = false;
  feed.publish(silent);
  feed.publish(service(Panel::Peak, 0.1, 1));
  EXPECT_EQ(client.line(), "1");
}

TEST_F(ScpiServerTest, MeasureAnswersFromTheNextServiceAndKeepsLaterLinesInOrder) {
  feed.publish(service(Panel::Current, 1.0, 1));
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send("MEAS:CURR?\n*OPC?\nSENS:CURR:RANG 1e-5\n");
  EXPECT_EQ(client.line(100), "<none>");  // the latest reading is not fresh
  EXPECT_TRUE(fake.calls.empty());        // nor do later lines run before the answer

  feed.publish(service(Panel::Peak, 0.5, 3));  // another panel does not answer it
  EXPECT_EQ(client.line(50), "<none>");

  // Lines after the answer run from the event loop, never inside the service
  // that publishes the reading.
  std::vector<bool> calledWhilePublishing;
  feed.subscribe([&](const Reading&) { calledWhilePublishing.push_back(!fake.calls.empty()); });
  feed.publish(service(Panel::Current, 2.0, 2));
  EXPECT_EQ(client.line(), "2.000000E-06");
  EXPECT_EQ(client.line(), "1");
  EXPECT_TRUE(waitUntil([&] { return !fake.calls.empty(); }));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"current 3"}));
  EXPECT_EQ(calledWhilePublishing, (std::vector<bool>{false}));
}

TEST_F(ScpiServerTest, MeasureGivesUpAfterTwoSecondsWithNotANumber) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send("MEAS:PEAK?\n");
  EXPECT_EQ(client.line(500), "<none>");  // still waiting for a service
  // The two bounds bracket the two seconds: nothing within the first 500 ms, then 9.91E+37, SCPI's
  // not-a-number, within 4 s more. The failure is queued as an error as well.
  EXPECT_EQ(client.line(4000), "9.91E+37");
  EXPECT_EQ(client.ask("SYST:ERR?"), "-230,\"Data corrupt or stale\"");
}

TEST_F(ScpiServerTest, AFifthClientIsRefusedAndServedOnceAPlaceIsFree) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < ScpiServer::kMaxClients; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected());
    // The answer proves that the server has accepted this client; a connected socket alone would
    // not, and the fifth could then be counted too early.
    EXPECT_EQ(clients.back()->ask("*OPC?"), "1") << i;
  }
  Client fifth(port);
  fifth.send("*OPC?\n");
  EXPECT_EQ(fifth.line(), "-310,\"System error; too many connections\"");  // told why, never served
  EXPECT_TRUE(fifth.closedByServer());
  // Its *OPC? must bring no second line after the refusal.
  EXPECT_EQ(fifth.line(50), "<none>");
  EXPECT_EQ(server.clientCount(), ScpiServer::kMaxClients);

  clients.front().reset();  // one leaves
  // The server learns of the departure through the event loop. Connecting before the count drops
  // could get the next client refused too.
  EXPECT_TRUE(waitUntil([&] { return server.clientCount() == ScpiServer::kMaxClients - 1; }));
  Client late(port);
  ASSERT_TRUE(late.connected());
  EXPECT_EQ(late.ask("*OPC?"), "1");
}

TEST_F(ScpiServerTest, ALineOverTheLimitIsQueuedAsAnErrorAndTheConnectionGoesOn) {
  Client other(port);
  ASSERT_TRUE(other.connected());
  Client client(port);
  ASSERT_TRUE(client.connected());
  // A compound of many commands up to the limit is one line like any other.
  std::string compound = "*OPC?", answer = "1";
  while (compound.size() + 6 <= kMaxLineLength) {
    compound += ";*OPC?";
    answer += ";1";
  }
  EXPECT_EQ(client.ask(compound), answer);
  client.send("*OPC?\n" + std::string(kMaxLineLength + 1000, 'A'));  // over the limit before its line end
  EXPECT_EQ(client.line(), "1");
  client.send(std::string(kMaxLineLength, 'A') + "\n*IDN?\n");
  EXPECT_EQ(client.line(), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");  // no answer in between
  EXPECT_EQ(client.ask("SYST:ERR:ALL?"), "-223,\"Too much data\"");
  EXPECT_EQ(other.ask("*OPC?"), "1");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ScpiServerTest, ALineOverTheLimitThatStopsShortOfItsEndIsAPartLine) {
  server.setPartialLineWait(std::chrono::milliseconds(200));
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send(std::string(kMaxLineLength + 10, 'A'));  // dropped as it comes, and never ended
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(ScpiServerTest, AClientLeavingMidReplyCostsTheOthersNothing) {
  Client stays(port);
  ASSERT_TRUE(stays.connected());
  {
    Client leaves(port);
    ASSERT_TRUE(leaves.connected());
    leaves.send("MEAS:CURR?\n");
    for (int i = 0; i < 500; ++i) leaves.send("*IDN?\n");  // answers it never reads
    // The block ends with the measurement still waiting, so the client is destroyed while the
    // server has an answer owed to it and 500 lines queued behind. The reading published later
    // must reach the remaining client all the same.
    settle(50);
  }
  stays.send("MEAS:CURR?\n");
  settle(50);
  feed.publish(service(Panel::Current, 0.3, 0));
  EXPECT_EQ(stays.line(), "3.000000E-07");
  EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
}

TEST_F(ScpiServerTest, AClientThatReadsLateStillGetsEveryAnswerInOrder) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  constexpr int kQueries = 3000;  // more answers than the server buffers for one client
  std::string burst;
  // Two different answers take turns, so one lost, doubled or swapped shows up at its index.
  for (int i = 0; i < kQueries; ++i) burst += (i % 2 ? "*OPC?\n" : "SYST:DEV?\n");
  client.send(burst);
  settle(100);
  // ASSERT stops at the first mismatch; going on could cost a three-second wait for each missing
  // answer.
  for (int i = 0; i < kQueries; ++i) ASSERT_EQ(client.line(), i % 2 ? "1" : "SIMULATED") << i;
}

TEST_F(ScpiServerTest, APortInUseIsNamedWithTheReason) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  ScpiServer second(fake, feed, states, "1.0.0");
  // Failure comes back as text, and the second server must not count as running afterwards.
  const std::string message = second.start(holder.serverPort());
  EXPECT_NE(message.find("port " + std::to_string(holder.serverPort()) + ":"), std::string::npos) << message;
  EXPECT_NE(message.find("in use"), std::string::npos) << message;
  EXPECT_FALSE(second.running());
}

TEST_F(ScpiServerTest, StopClosesEveryClientAndTheServerStartsAgain) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ask("*OPC?"), "1");
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_TRUE(client.closedByServer());
  // Shows that the listening socket is closed too, not just the clients.
  Client refused(port);
  EXPECT_FALSE(refused.connected());

  // Connections closed a moment ago can linger in the system on this port; the restart must
  // succeed despite them.
  ASSERT_EQ(server.start(port), "");  // the same port again at once
  Client again(port);
  ASSERT_TRUE(again.connected());
  EXPECT_EQ(again.ask("*OPC?"), "1");
}

TEST_F(ScpiServerTest, APeerThatEndsItsSendingSideGetsEveryAnswer) {
  feed.publish(service(Panel::Current, 2.5, 2));
  {
    RawClient socat(port);  // printf 'FETC:CURR?\n' | socat - TCP:...
    ASSERT_TRUE(socat.connected());
    socat.send("FETC:CURR?\n");
    socat.endSending();
    EXPECT_EQ(socat.readToEnd(), "2.500000E-06\n");
    EXPECT_TRUE(socat.ended());
  }
  {
    RawClient piped(port);
    ASSERT_TRUE(piped.connected());
    std::string queries, expected;
    for (int i = 0; i < 1000; ++i) {
      queries += i % 2 ? "*OPC?\n" : "*IDN?\n";
      expected += i % 2 ? "1\n" : "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0\n";
    }
    piped.send(queries + "*IDN?");  // the end of the stream ends the last line
    piped.endSending();
    EXPECT_EQ(piped.readToEnd(), expected + "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0\n");
  }
  {
    RawClient measuring(port);  // a MEASure pending when the peer ends its side
    ASSERT_TRUE(measuring.connected());
    measuring.send("MEAS:CURR?;*OPC?\nFETC:CURR?\n");
    measuring.endSending();
    settle(100);
    feed.publish(service(Panel::Current, 2.0, 2));
    EXPECT_EQ(measuring.readToEnd(), "2.000000E-06;1\n2.000000E-06\n");
  }
  EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 0; }));
}

TEST_F(ScpiServerTest, EveryConnectionReadsTheOneErrorQueue) {
  Client first(port);
  ASSERT_TRUE(first.connected());
  first.send("BOGUS\n");
  // The answer shows that BOGUS, sent earlier on the same connection, has been handled, so its
  // error is queued before the second client asks.
  EXPECT_EQ(first.ask("*OPC?"), "1");
  Client second(port);  // as lxi scpi: one connection per command
  ASSERT_TRUE(second.connected());
  EXPECT_EQ(second.ask("SYST:ERR?"), "-113,\"Undefined header\"");
  // Empty because the second connection has taken the error out of the shared queue.
  EXPECT_EQ(first.ask("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(ScpiServerTest, APartLineWithNoMoreBytesIsClosedAndAnIdleClientStays) {
  // Shortened to keep the test quick; the pauses below are chosen around these 200 ms.
  server.setPartialLineWait(std::chrono::milliseconds(200));
  Client idle(port);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(idle.ask("*OPC?"), "1");
  Client stuck(port);
  ASSERT_TRUE(stuck.connected());
  stuck.send("*OPC?\n*ID");
  EXPECT_EQ(stuck.line(), "1");
  EXPECT_TRUE(stuck.closedByServer());
  // Longer than the wait, so the idle client has been silent past it without holding part of a
  // line.
  settle(300);
  EXPECT_EQ(idle.ask("*IDN?"), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");  // sleeping is no fault
  // Bytes that keep coming keep the connection, however slowly the line grows.
  Client slow(port);
  ASSERT_TRUE(slow.connected());
  // The pieces take about 360 ms together, more than the wait, but each gap of 120 ms is below it:
  // the time counts from the last bytes, not from the start of the line.
  for (const char* piece : {"*I", "D", "N?"}) {
    slow.send(piece);
    settle(120);
  }
  // Sends just the LF that completes the line begun above.
  EXPECT_EQ(slow.ask(""), "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0");
}

TEST_F(ScpiServerTest, AnswersAClientDoesNotReadStayBoundedInTheServer) {
  RawClient never(port, 4096);  // a small window: the system holds little for it
  ASSERT_TRUE(never.connected());
  // Served before the flood starts, so that a slow start is not taken for a full pipe.
  ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += "*IDN?\n";
  // Send until the system takes no more: the server has stopped reading.
  QElapsedTimer clock, quiet;
  clock.start();
  quiet.start();
  // Ends after a second in which the system took no bytes, or after 20 seconds in all. Each
  // successful send starts the quiet time again.
  while (quiet.elapsed() < 1000 && clock.elapsed() < 20000) {
    if (never.trySend(burst) > 0) quiet.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  settle(100);
  EXPECT_GT(server.largestBacklog(), 0u);
  // The allowance of 64 leaves room for one more answer on top of a backlog just under the limit;
  // the *IDN? answer is 49 bytes with its LF.
  EXPECT_LE(server.largestBacklog(), ScpiServer::kWriteBacklog + 64);
}

// Runs work as the user nobody in a child process: its exit status, -1 when
// it did not end in time.
int asNobody(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(work());
  }
  int status = -1;
  waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A socket connected to the loopback address at port; -1 when it cannot be.
int connectTo(bool ipv6, std::uint16_t port) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(port);
  address6.sin6_addr = in6addr_loopback;
  const int connected = ipv6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6)
                             : ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (connected == 0) return fd;
  ::close(fd);
  return -1;
}

// A connection from another user of this machine; needs root to become one.
TEST_F(ScpiServerTest, AnotherUsersConnectionIsRefusedUnlessAnyUserIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user here";
  const auto askAsNobody = [this](bool ipv6) {
    return asNobody([&] {
      const int fd = connectTo(ipv6, port);
      if (fd < 0) return 4;
      timeval bound{3, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      (void)!::write(fd, "*OPC?\n", 6);
      char answer[8] = {};
      const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      return n == 2 && answer[0] == '1' ? 0 : 1;  // 0: served, 1: refused
    });
  };
  Client probe(port, QHostAddress::LocalHostIPv6);
  const bool ipv6 = probe.connected();
  EXPECT_EQ(askAsNobody(false), 1);
  if (ipv6) EXPECT_EQ(askAsNobody(true), 1);
  Client own(port);
  ASSERT_TRUE(own.connected());
  EXPECT_EQ(own.ask("*OPC?"), "1");
  server.setAnyUser(true);
  EXPECT_EQ(askAsNobody(false), 0);
  if (ipv6) EXPECT_EQ(askAsNobody(true), 0);
}

// Lines that another user sends and then closes on, before the server takes
// the connection, are not run: the closed socket keeps no owner to check.
TEST_F(ScpiServerTest, AnotherUsersLinesSentBeforeItClosesAreNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user here";
  server.setAccepting(false);  // the connection waits in the queue until the sender is gone
  EXPECT_EQ(asNobody([&] {
              const int fd = connectTo(false, port);
              if (fd < 0) return 4;
              sockaddr_in own{};
              socklen_t size = sizeof own;
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
              (void)!::write(fd, "SENS:PEAK:RANG 0.5\n", 19);
              ::close(fd);
              // Until the kernel's table shows the closed socket in time-wait (timer 03), with uid 0.
              char key[16];
              std::snprintf(key, sizeof key, ":%04X ", ntohs(own.sin_port));
              for (int i = 0; i < 300; ++i) {
                std::ifstream table("/proc/net/tcp");
                for (std::string row; std::getline(table, row);) {
                  std::istringstream fields(row);
                  std::string slot, local, remote, state, queues, timer;
                  if (fields >> slot >> local >> remote >> state >> queues >> timer && (local + " ").ends_with(key) &&
                      timer.starts_with("03:"))
                    return 0;
                }
                ::usleep(10000);
              }
              return 5;
            }),
            0);
  server.setAccepting(true);
  EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
  settle(50);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(server.clientCount(), 0);
}

// Both ends of a loopback connection of this process, on a listener of its own.
struct OwnerCase {
  const char* Name;
  int ListenFamily;
  const char* ListenAddress;
  bool ClientIpv6;
};
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.Name; }

class PeerOwnerTest : public testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    const OwnerCase& c = GetParam();
    listener_ = ::socket(c.ListenFamily, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (c.ListenFamily == AF_INET6) {
      const int off = 0;
      ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, c.ListenAddress, &a.sin6_addr);
      size = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, c.ListenAddress, &a.sin_addr);
      size = sizeof a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0)
      GTEST_SKIP() << "cannot listen on " << c.ListenAddress << " here";
    size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    const std::uint16_t port = ntohs(c.ListenFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    client_ = connectTo(c.ClientIpv6, port);
    if (client_ < 0) GTEST_SKIP() << "cannot connect over " << (c.ClientIpv6 ? "IPv6" : "IPv4") << " here";
    accepted_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted_, 0);
  }
  void TearDown() override {
    for (const int fd : {accepted_, client_, listener_})
      if (fd >= 0) ::close(fd);
  }
  int listener_ = -1, client_ = -1, accepted_ = -1;
};

TEST_P(PeerOwnerTest, IsThisProcessesUserUntilThePeerCloses) {
  const PeerOwner open = peerOwner(accepted_);
  EXPECT_FALSE(open.LookupUnavailable);
  EXPECT_EQ(open.Uid, std::optional<unsigned>(::getuid()));

  // Closed by its process, the peer's socket lingers in time-wait without an owner.
  ::close(client_);
  client_ = -1;
  EXPECT_TRUE(waitUntil([&] { return !peerOwner(accepted_).Uid; }, 2000));
  EXPECT_FALSE(peerOwner(accepted_).LookupUnavailable);
}

INSTANTIATE_TEST_SUITE_P(Loopback, PeerOwnerTest,
                         testing::Values(OwnerCase{"ipv4", AF_INET, "127.0.0.1", false},
                                         OwnerCase{"ipv6", AF_INET6, "::1", true},
                                         OwnerCase{"ipv4_mapped_into_ipv6", AF_INET6, "::ffff:127.0.0.1", false}),
                         [](const testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.Name); });

TEST(PeerOwner, NothingIsKnownOfASocketThatIsNotAConnection) {
  const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(peerOwner(unconnected).Uid, std::nullopt);
  ::close(unconnected);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(peerOwner(pair[0]).Uid, std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
}

// Connections waiting in the queue are taken a batch a turn, and a query
// that comes meanwhile is answered before the queue is empty.
TEST_F(ScpiServerTest, AConnectFloodIsTakenInBatchesWhileAnotherClientIsAnswered) {
  RawClient asker(port);
  ASSERT_TRUE(asker.connected());
  ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
  constexpr int kFlood = 48;  // within the listening queue's 50
  static_assert(kFlood >= 3 * ScpiServer::kAcceptsPerTurn, "a flood of several batches");
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  asker.send("*IDN?\n");

  std::vector<std::uint64_t> batches;
  std::optional<std::uint64_t> floodTakenWhenAnswered;
  std::string answer;
  QElapsedTimer clock;
  clock.start();
  while ((server.acceptedCount() < kFlood + 1 || answer.empty()) && clock.elapsed() < 5000) {
    const std::uint64_t before = server.acceptedCount();
    QCoreApplication::processEvents();
    if (server.acceptedCount() > before) batches.push_back(server.acceptedCount() - before);
    if (answer.empty()) {
      answer = asker.receiveAvailable();
      if (!answer.empty()) floodTakenWhenAnswered = server.acceptedCount() - 1;
    }
  }
  EXPECT_EQ(server.acceptedCount(), kFlood + 1u);
  EXPECT_GE(batches.size(), 3u);
  for (const std::uint64_t batch : batches) EXPECT_LE(batch, std::uint64_t{ScpiServer::kAcceptsPerTurn});
  ASSERT_TRUE(floodTakenWhenAnswered.has_value());
  EXPECT_LT(*floodTakenWhenAnswered, std::uint64_t{kFlood});
  EXPECT_EQ(answer, "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0\n");
}

// One client's thousands of pipelined lines, in one write, take turns with
// another client's query, and are all answered in order.
TEST_F(ScpiServerTest, AClientStreamingLinesLetsAnotherBeAnsweredAndGetsEveryAnswerInOrder) {
  RawClient streaming(port), other(port);
  ASSERT_TRUE(streaming.connected());
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 2; }));
  constexpr int kPairs = 2000;
  std::string burst, expected;
  for (int i = 0; i < kPairs; ++i) {
    const std::string value = std::to_string(i % 256);
    burst += "*ESE " + value + "\n*ESE?\n";
    expected += value + "\n";
  }
  const int room = 1 << 20;
  ::setsockopt(streaming.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ASSERT_EQ(streaming.trySend(burst), burst.size());  // all of it in the server's queue at once
  other.send("*IDN?\n");

  std::string streamed, answer;
  std::optional<std::size_t> streamedWhenAnswered;
  QElapsedTimer clock;
  clock.start();
  while ((streamed.size() < expected.size() || answer.empty()) && clock.elapsed() < 10000) {
    QCoreApplication::processEvents();
    streamed += streaming.receiveAvailable();
    if (answer.empty()) {
      answer = other.receiveAvailable();
      if (!answer.empty()) streamedWhenAnswered = std::count(streamed.begin(), streamed.end(), '\n');
    }
  }
  EXPECT_EQ(answer, "Velmora,TransImpedance Amplifier,SIMULATED,1.0.0\n");
  ASSERT_TRUE(streamedWhenAnswered.has_value());
  EXPECT_LT(*streamedWhenAnswered, std::size_t{kPairs});
  EXPECT_EQ(streamed, expected);
}

}  // namespace
}  // namespace velmora::scpi
