// The metrics page from the feeds, the HTTP exchange it is served by, the
// address of --metrics, and the server over real loopback sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "remote/Metrics.hpp"
#include "remote/MetricsServer.hpp"

namespace velmora::scpi {
namespace {

// Builds one service of a panel, with currents in microamperes and peaks in volts. With answered
// false it is a read that the converter did not acknowledge.
Reading service(Panel panel, double value, std::int16_t range, bool usable = true, bool answered = true) {
  Reading r;
  r.Source = panel;
  r.Value = value;
  r.Range = range;
  r.DeviceUsable = usable;
  r.Answered = answered;
  return r;
}

// The two feeds a page or a server listens to. Declare it before them, so that it outlives them.
struct Feeds {
  ReadingsFeed readings;
  StateFeed states;
  // Publishes a whole new state, so whatever is not passed returns to its default: a later call
  // without the last argument has the current converter answering again.
  void state(bool usable, const std::string& serial, bool currentAnswering = true) {
    InstrumentState s;
    s.DeviceUsable = usable;
    s.Serial = serial;
    s.CurrentAnswering = currentAnswering;
    states.publish(s);
  }
};

// The added newline pins the end of the value, so a sample of 1 is not found in one of 10 or 1.5.
// The start is not pinned.
bool has(const std::string& page, const std::string& line) { return page.find(line + "\n") != std::string::npos; }

TEST(MetricsPage, ShowsTheLatestReadingsInBaseUnitsAndCountsServices) {
  Feeds f;
  MetricsPage page(f.readings, f.states);
  f.state(true, "12345678");
  f.readings.publish(service(Panel::Current, 1.25, 2));  // 1.25 uA on the 3 uA range
  f.readings.publish(service(Panel::Peak, 0.15, 2));     // 150 mV on the 300 mV range
  f.readings.publish(service(Panel::Gain, 0.37, -1));
  // The second current service replaces the first in the gauge, 1.5 uA giving 1.5e-06 A, while the
  // counter goes to 2.
  f.readings.publish(service(Panel::Current, 1.5, 2));
  const std::string text = page.text();
  EXPECT_TRUE(has(text, "velmora_current_amperes{serial=\"12345678\"} 1.5e-06")) << text;
  EXPECT_TRUE(has(text, "velmora_peak_volts{serial=\"12345678\"} 0.15")) << text;
  EXPECT_TRUE(has(text, "velmora_gain_factor{serial=\"12345678\"} 0.37")) << text;
  EXPECT_TRUE(has(text, "velmora_range_upper_amperes{serial=\"12345678\"} 3e-06")) << text;
  EXPECT_TRUE(has(text, "velmora_peak_range_upper_volts{serial=\"12345678\"} 0.3")) << text;
  EXPECT_TRUE(has(text, "velmora_device_up{serial=\"12345678\"} 1")) << text;
  EXPECT_TRUE(has(text, "velmora_converter_answering{serial=\"12345678\",converter=\"peak\"} 1")) << text;
  EXPECT_TRUE(has(text, "velmora_readings_total{serial=\"12345678\",channel=\"current\"} 2")) << text;
  EXPECT_TRUE(has(text, "velmora_readings_total{serial=\"12345678\",channel=\"gain\"} 1")) << text;
  EXPECT_TRUE(has(text, "# TYPE velmora_readings_total counter")) << text;
  EXPECT_TRUE(has(text, "# TYPE velmora_current_amperes gauge")) << text;
}

TEST(MetricsPage, AReadingThatIsNotThereIsLeftOutNeverStale) {
  Feeds f;
  MetricsPage page(f.readings, f.states);
  // The brace limits the search to sample lines, because the TYPE line holds the bare metric name
  // as well.
  EXPECT_EQ(page.text().find("velmora_current_amperes{"), std::string::npos);  // none yet
  f.state(true, "12345678");
  f.readings.publish(service(Panel::Current, 1.25, 2));
  ASSERT_NE(page.text().find("velmora_current_amperes{"), std::string::npos);
  // The converter stops answering: its reading goes, the event is counted nowhere else.
  f.state(true, "12345678", false);
  EXPECT_EQ(page.text().find("velmora_current_amperes{"), std::string::npos);
  EXPECT_TRUE(has(page.text(), "velmora_converter_answering{serial=\"12345678\",converter=\"current\"} 0"));
  f.state(true, "12345678");
  f.readings.publish(service(Panel::Current, 1.0, 2, true, false));  // a read nobody acknowledged
  EXPECT_EQ(page.text().find("velmora_current_amperes{"), std::string::npos);
  // Puts a good reading back, so that its absence below is the work of the loss and not of the
  // unacknowledged read before it.
  f.readings.publish(service(Panel::Current, 1.0, 2));
  // Lost: gone again, counted, and the label keeps the serial last seen.
  Reading lost;
  lost.Kind = ReadingKind::DeviceLost;
  f.readings.publish(lost);
  // The state has an empty serial now, yet the lines below still expect 12345678, so the page must
  // remember it.
  f.state(false, "");
  const std::string text = page.text();
  EXPECT_EQ(text.find("velmora_current_amperes{"), std::string::npos) << text;
  EXPECT_TRUE(has(text, "velmora_device_up{serial=\"12345678\"} 0")) << text;
  EXPECT_TRUE(has(text, "velmora_device_lost_total{serial=\"12345678\"} 1")) << text;
  // Without a device the converter lines are left out altogether, not written as 0.
  EXPECT_EQ(text.find("velmora_converter_answering{"), std::string::npos) << text;
}

TEST(MetricsPage, TheSimulatorAndAnUnknownDeviceHaveTheirLabels) {
  Feeds f;
  MetricsPage page(f.readings, f.states);
  EXPECT_EQ(page.serial(), "NONE");
  InstrumentState s;
  s.Simulated = true;
  f.states.publish(s);
  EXPECT_EQ(page.serial(), "SIMULATED");
  // Quote, backslash and newline would break a quoted label, so each comes out as a backslash and
  // one character.
  EXPECT_EQ(metricLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(metricValue(0.1), "0.1");
  EXPECT_EQ(metricValue(1.5e-6), "1.5e-06");
  // The exposition format has its own spellings for values that are not finite, unlike those
  // printf gives.
  EXPECT_EQ(metricValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(metricValue(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(MetricsHttp, OnlyGetOfTheMetricsPathIsServed) {
  struct Row {
    const char* head;
    int status;
  };
  // The order of the checks shows here: a request line without a proper HTTP version is 400 even
  // for the right path, another method on the right path is 405, and another path is 404. A query
  // string does not change the path, and bare newlines end a head too.
  const Row rows[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /metrics?name[]=up HTTP/1.0\r\n\r\n", 200},
      {"GET /metrics HTTP/1.1\n\n", 200},
      {"GET / HTTP/1.1\r\n\r\n", 404},
      {"GET /metrics/x HTTP/1.1\r\n\r\n", 404},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 405},
      {"DELETE /metrics HTTP/1.1\r\n\r\n", 405},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", 405},
      {"GET /metrics\r\n\r\n", 400},
      {"garbage\r\n\r\n", 400},
      {"GET /metrics SMTP/1.1\r\n\r\n", 400},
  };
  for (const Row& row : rows) {
    const HttpAnswer a = httpAnswer(row.head, "page\n");
    EXPECT_EQ(a.Status, row.status) << row.head;
    // rfind with position 0 tests the start alone, so the status must stand in the first line of
    // the answer.
    EXPECT_EQ(a.Bytes.rfind("HTTP/1.1 " + std::to_string(row.status) + " ", 0), 0u) << a.Bytes;
    EXPECT_NE(a.Bytes.find("Connection: close\r\n"), std::string::npos);
  }
  const HttpAnswer ok = httpAnswer("GET /metrics HTTP/1.1\r\n\r\n", "page\n");
  EXPECT_NE(ok.Bytes.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  // Four letters and the newline of the body make 5.
  EXPECT_NE(ok.Bytes.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(ok.Bytes.substr(ok.Bytes.size() - 5), "page\n");
  // HTTP asks a 405 answer to name the methods that are allowed.
  EXPECT_NE(httpAnswer("PUT /metrics HTTP/1.1\r\n\r\n", "").Bytes.find("Allow: GET\r\n"), std::string::npos);
  // One line end is not a blank line, so the head is still incomplete.
  EXPECT_EQ(requestHeadEnd("GET / HTTP/1.1\r\nA: b\r\n"), std::nullopt);
  // 14 characters of request line and two line ends of 2 make 18, the offset just past the blank
  // line; what follows is not counted.
  EXPECT_EQ(requestHeadEnd("GET / HTTP/1.1\r\n\r\nrest"), 18u);
  EXPECT_EQ(httpTooLarge().Status, 431);
}

TEST(MetricsAddressText, PortsAndAddresses) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  // Without brackets "::1:80" could be an address or an address with a port, so it is refused.
  // Host names are refused too, and ports must lie in 1 to 65535.
  const Row rows[] = {
      {"", true, "", kMetricsDefaultPort},
      {"9100", true, "", 9100},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"192.168.1.20:9200", true, "192.168.1.20", 9200},
      {"[::]:9100", true, "::", 9100},
      {"[::1]:80", true, "::1", 80},
      {"::1:80", false, "", 0},
      {"localhost:9100", false, "", 0},
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"9100x", false, "", 0},
      {"1.2.3.4:", false, "", 0},
  };
  for (const Row& row : rows) {
    MetricsAddress a;
    EXPECT_EQ(parseMetricsAddress(row.text, a), row.ok) << row.text;
    // A refused text promises nothing about the address, so its fields are not looked at.
    if (!row.ok) continue;
    EXPECT_EQ(a.Host, row.host) << row.text;
    EXPECT_EQ(a.Port, row.port) << row.text;
  }
}

// The server over loopback sockets, its event loop run by hand.
class MetricsServerTest : public ::testing::Test {
 protected:
  // QCoreApplication keeps references to argc and argv, so they are static. Qt allows one instance
  // per process, hence the check before making it.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "metrics";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }
  void SetUp() override {
    MetricsAddress a;
    // Port 0 lets the system choose a free one, which server.port() then tells. The text form
    // refuses 0, so it is set here directly.
    a.Port = 0;
    ASSERT_EQ(server.start(a), "");
    f.state(true, "12345678");
    f.readings.publish(service(Panel::Current, 1.25, 2));
  }
  int connectToServer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listening queue, so this blocking call returns
    // before the server's event loop has run.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Everything the server sends until it ends the connection (bounded).
  std::string readToEnd(int fd) {
    std::string got;
    QElapsedTimer clock;
    clock.start();
    // Client and server share this thread, so each round runs the server's events first and then
    // reads without blocking. The 5 s limit keeps a silent server from hanging the test.
    while (clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Zero is the server's close, EAGAIN means nothing yet and goes round again, and another
      // error ends the reading as well.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    ::close(fd);
    return got;
  }
  std::string request(const std::string& text) {
    // The sending side is closed after the text, while the receiving side stays open for the
    // answer.
    const int fd = connectToServer();
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    ::shutdown(fd, SHUT_WR);
    return readToEnd(fd);
  }

  // Made before the server and destroyed after it, because the server is given references to both
  // feeds.
  Feeds f;
  MetricsServer server{f.readings, f.states};
};

TEST_F(MetricsServerTest, ServesThePageAndRefusesTheRest) {
  const std::string page = request("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("velmora_current_amperes{serial=\"12345678\"} 1.25e-06\n"), std::string::npos) << page;
  EXPECT_EQ(request("POST /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405 ", 0), 0u);
  EXPECT_EQ(request("GET /admin HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 ", 0), 0u);
  // The 9000 bytes hold no blank line, so the server has to refuse the head for its size without
  // seeing its end.
  EXPECT_EQ(request("GET /metrics HTTP/1.1\r\n" + std::string(9000, 'x')).rfind("HTTP/1.1 431 ", 0), 0u);
}

TEST_F(MetricsServerTest, ASlowRequestIsClosedWithoutAnAnswer) {
  // 200 ms falls well inside the 5 s that readToEnd allows. The sending side stays open here,
  // unlike in request(), so it is the wait that ends the connection.
  server.setRequestWait(std::chrono::milliseconds(200));
  const int fd = connectToServer();
  const std::string part = "GET /metr";
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  EXPECT_EQ(readToEnd(fd), "");
  // The server goes on serving.
  EXPECT_EQ(request("GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(MetricsServerTest, AnAddressInUseIsNamed) {
  MetricsServer other{f.readings, f.states};
  MetricsAddress a;
  // The first server is still listening there, so the bind fails in spite of the reused address
  // option.
  a.Port = server.port();
  const std::string error = other.start(a);
  EXPECT_NE(error.find("port " + std::to_string(server.port())), std::string::npos) << error;
  EXPECT_FALSE(other.running());
}

}  // namespace
}  // namespace velmora::scpi
