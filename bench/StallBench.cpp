// The whole program while it polls, for the stalls of the window's thread and
// the SCPI round trip (bench/stall-costs.sh runs it in each scenario). The
// program is built as its entry point builds it (the shell, the platform and
// the window inputs of app/WindowWiring.hpp, RealSleeper, the Application,
// its start-up steps, then the event loop), on the offscreen platform, and
// measured from outside:
//   - a 1 ms Qt::PreciseTimer on the window's thread: the lateness of each
//     timeout, (its time) - (the previous timeout + 1 ms), max, p99 and p50;
//   - FETC:CURR? from a plain POSIX-socket client on its own thread, sent
//     evenly over the run once the first current reading is out: each round
//     trip, max, p99 and p50;
//   - the interval between two services of the current panel, from the
//     readings feed's timestamps: mean and median.
// The readings feed may deliver on any thread; what it records is locked.
//
//   velmora_stall_bench [--seconds N] [--scenario sim|emu|emu-unplug|emu-silent]
//                       [--queries N] [--fault-at S] [--fault-seconds S]
//
// sim: the built-in simulated instrument (as --simulate). emu*: the real
// libftdi1 backend, for running under LD_PRELOAD of the emulated chip
// (emu/libvelmora_usbemu.so); emu-unplug and emu-silent write "unplug" or
// "silent" into the file named by VELMORA_EMU_CONTROL at --fault-at seconds
// (default: a quarter of the run) and "ok" --fault-seconds later (default 4).
// Run it from a folder with VelmoraCfg/ beside it (the script copies it there
// as "Velmora", with a setup file naming the chip's serial number).
// Prints the figures, then one line "RESULT key=value ..." for the script.
// Exit status: 0 measured, 2 a bad option or environment, 3 nothing measured.
#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.hpp"
#include "app/CmdWords.hpp"
#include "app/LaunchM.hpp"
#include "app/QtShell.hpp"
#include "app/WindowWiring.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Settings {
  double Seconds = 60;
  std::string Scenario = "sim";
  int Queries = 2000;
  std::optional<double> FaultAt;
  double FaultSeconds = 4;
};

bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--seconds" && hasValue) {
      s.Seconds = std::atof(argv[++i]);
    } else if (word == "--scenario" && hasValue) {
      s.Scenario = argv[++i];
    } else if (word == "--queries" && hasValue) {
      s.Queries = std::atoi(argv[++i]);
    } else if (word == "--fault-at" && hasValue) {
      s.FaultAt = std::atof(argv[++i]);
    } else if (word == "--fault-seconds" && hasValue) {
      s.FaultSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "velmora_stall_bench: unknown or incomplete option '%s'\n", word.c_str());
      return false;
    }
  }
  const bool known =
      s.Scenario == "sim" || s.Scenario == "emu" || s.Scenario == "emu-unplug" || s.Scenario == "emu-silent";
  if (!known) {
    std::fprintf(stderr, "velmora_stall_bench: scenario must be sim, emu, emu-unplug or emu-silent\n");
    return false;
  }
  if (!(s.Seconds > 0) || s.Queries < 0 || !(s.FaultSeconds > 0)) {
    std::fprintf(stderr, "velmora_stall_bench: --seconds and --fault-seconds must be positive, --queries >= 0\n");
    return false;
  }
  return true;
}

// Nearest-rank percentile of sorted values (q in 0..1); 0 when there are none.
double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

struct Summary {
  double Max = 0, P99 = 0, P50 = 0;
  std::size_t Count = 0;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Summary s;
  s.Count = values.size();
  if (!values.empty()) s.Max = values.back();
  s.P99 = percentile(values, 0.99);
  s.P50 = percentile(values, 0.50);
  return s;
}

// What the readings feed delivered while measuring, from whatever thread it delivers on.
class FeedLog {
 public:
  void record(const velmora::Reading& r) {
    std::lock_guard lock(mutex_);
    if (r.Kind == velmora::ReadingKind::DeviceLost) ++lost_;
    if (r.Kind == velmora::ReadingKind::DeviceBack) ++back_;
    if (r.Kind != velmora::ReadingKind::Service || r.Source != velmora::Panel::Current) return;
    if (r.DeviceUsable) firstUsableCurrent_ = true;
    if (measuring_) currentSeconds_.push_back(r.Seconds);
  }
  void setMeasuring(bool on) {
    std::lock_guard lock(mutex_);
    measuring_ = on;
  }
  bool sawUsableCurrent() {
    std::lock_guard lock(mutex_);
    return firstUsableCurrent_;
  }
  std::vector<double> currentSeconds() {
    std::lock_guard lock(mutex_);
    return currentSeconds_;
  }
  int lost() {
    std::lock_guard lock(mutex_);
    return lost_;
  }
  int back() {
    std::lock_guard lock(mutex_);
    return back_;
  }

 private:
  std::mutex mutex_;
  bool measuring_ = false;
  bool firstUsableCurrent_ = false;
  std::vector<double> currentSeconds_;
  int lost_ = 0;
  int back_ = 0;
};

// The SCPI client: connects to 127.0.0.1:port, waits for the first current
// reading, then sends `queries` FETC:CURR? evenly until `until`, each after
// the answer to the one before. Every wait is bounded and ends on `stop`.
class FetchClient {
 public:
  FetchClient(std::uint16_t port, int queries, Clock::time_point until, FeedLog& feed, std::atomic<bool>& stop)
      : port_(port), queries_(queries), until_(until), feed_(feed), stop_(stop) {}

  void run() {
    while (!stop_ && !feed_.sawUsableCurrent()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop_) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return fail("connect");
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const Clock::time_point start = Clock::now();
    // A little before the end, so that the last answers are in before the loop stops.
    const Clock::duration span = std::max(Clock::duration::zero(), until_ - start - std::chrono::milliseconds(500));
    const Clock::duration period = queries_ > 0 ? span / queries_ : span;
    std::string pending;
    for (int i = 0; i < queries_ && !stop_; ++i) {
      const Clock::time_point due = start + period * i;
      while (!stop_ && Clock::now() < due) {
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
      }
      if (stop_) break;
      static constexpr char kQuery[] = "FETC:CURR?\n";
      const Clock::time_point sent = Clock::now();
      if (::send(fd, kQuery, sizeof kQuery - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kQuery - 1)) {
        fail("send");
        break;
      }
      std::optional<std::string> line = readLine(fd, pending);
      if (!line) break;
      roundTrips_.push_back(msBetween(sent, Clock::now()));
      // 9.91E+37 is SCPI's not-a-number: no device behind the reading.
      const double value = std::atof(line->c_str());
      if (!(std::fabs(value) < 1e37)) ++notReadings_;
    }
    ::close(fd);
  }

  const std::vector<double>& roundTrips() const { return roundTrips_; }
  int notReadings() const { return notReadings_; }
  bool failed() const { return failed_; }

 private:
  void fail(const char* what) {
    if (!stop_) std::fprintf(stderr, "velmora_stall_bench: SCPI client: %s: %s\n", what, std::strerror(errno));
    failed_ = true;
  }

  // One answer line, or nothing when the connection ends or the run stops.
  std::optional<std::string> readLine(int fd, std::string& pending) {
    for (;;) {
      const std::size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (stop_) return std::nullopt;
      if (ready <= 0) continue;
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        fail("the server closed the connection");
        return std::nullopt;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::uint16_t port_;
  int queries_;
  Clock::time_point until_;
  FeedLog& feed_;
  std::atomic<bool>& stop_;
  std::vector<double> roundTrips_;
  int notReadings_ = 0;
  bool failed_ = false;
};

// Writes the word into the emulator's control file in one step (a new file renamed over it).
void writeControl(const std::string& path, const char* word) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << word << '\n';
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::fprintf(stderr, "velmora_stall_bench: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  Settings settings;
  if (!parse(argc, argv, settings)) return 2;
  const bool emulated = settings.Scenario != "sim";
  const char* preload = std::getenv("LD_PRELOAD");
  if (emulated && (preload == nullptr || std::strstr(preload, "usbemu") == nullptr)) {
    // Never the real libusb: a scenario of the emulated chip must not reach a real instrument.
    std::fprintf(stderr, "velmora_stall_bench: scenario %s needs LD_PRELOAD=.../libvelmora_usbemu.so\n",
                 settings.Scenario.c_str());
    return 2;
  }
  const char* faultWord = settings.Scenario == "emu-unplug"   ? "unplug"
                          : settings.Scenario == "emu-silent" ? "silent"
                                                              : nullptr;
  const char* controlEnv = std::getenv("VELMORA_EMU_CONTROL");
  const std::string controlFile = controlEnv ? controlEnv : "";
  if (faultWord && controlFile.empty()) {
    std::fprintf(stderr, "velmora_stall_bench: scenario %s needs VELMORA_EMU_CONTROL\n", settings.Scenario.c_str());
    return 2;
  }
  const double faultAt = settings.FaultAt.value_or(settings.Seconds / 4);
  if (faultWord) writeControl(controlFile, "ok");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // From here on as app/main.cpp builds the program.
  Options options;
  options.Simulate = !emulated;
  DriverChoice choice = chooseDriver(options);
  if (!choice.Driver) {
    std::fprintf(stderr, "%s\n", choice.Error.c_str());
    return 2;
  }
  QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(amplifierIcon());

  QtShell shell;
  FrontQueue windowsQueue;
  FrontShell frontShell(shell, windowsQueue);
  InstrumentThread instrument;
  AppPlatform platform = threadPlatform(shell, frontShell, windowsQueue, instrument);

  FeedLog feed;
  std::atomic<bool> stop{false};
  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(settings.Seconds * 1000) + 1000);
  double worst = 0;    // the latest timeout so far, ms
  double worstAt = 0;  // and when it came, seconds into the run
  std::optional<FetchClient> client;
  int status = 0;
  {
    Application app(platform, *choice.Driver, choice.Simulated, "");
    InstrumentLink link(app, &instrument);
    link.setRemotePort(0);  // a free port the system picks
    link.readings().subscribe([&feed](const Reading& r) { feed.record(r); });
    if (const std::string error = link.commands().startRemoteControl(); !error.empty()) {
      std::fprintf(stderr, "velmora_stall_bench: %s\n", error.c_str());
      return 2;
    }
    link.remote().setAccepting(false);
    shell.buildWindows(windowInputs(app, link));
    shell.watchEndSignals();

    if (app.Main() == MainResult::Running) {
      link.startInstrument();
      link.remote().setAccepting(true);

      const Clock::time_point start = Clock::now();
      // The yardstick: a 1 ms timer on the window's thread.
      QTimer tick;
      tick.setTimerType(Qt::PreciseTimer);
      tick.setInterval(1);
      std::optional<Clock::time_point> previous;
      QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (previous) {
          const double late = msBetween(*previous + std::chrono::milliseconds(1), now);
          if (lateness.empty() || late > worst) {
            worst = late;
            worstAt = msBetween(start, now) / 1000;
          }
          lateness.push_back(late);
        }
        previous = now;
      });

      const Clock::time_point until =
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.Seconds));
      feed.setMeasuring(true);
      tick.start();
      client.emplace(link.remote().port(), settings.Queries, until, feed, stop);
      std::thread clientThread([&] { client->run(); });
      std::thread faultThread;
      if (faultWord) {
        faultThread = std::thread([&] {
          const auto at = [&](double seconds) {
            const Clock::time_point due =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            while (!stop && Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !stop;
          };
          if (at(faultAt)) writeControl(controlFile, faultWord);
          if (at(faultAt + settings.FaultSeconds)) writeControl(controlFile, "ok");
        });
      }
      QTimer::singleShot(static_cast<int>(settings.Seconds * 1000), Qt::PreciseTimer, &shell, [&] {
        tick.stop();
        feed.setMeasuring(false);
        shell.endProgram(false);
      });

      if (!shell.ended()) status = QApplication::exec();
      tick.stop();
      feed.setMeasuring(false);
      stop = true;
      clientThread.join();
      if (faultThread.joinable()) faultThread.join();
      link.shutdown(true);  // once: the end of the run has run it already
      link.commands().stopRemoteControl();
    } else {
      std::fprintf(stderr, "velmora_stall_bench: the start-up did not complete\n");
      status = 3;
    }
    shell.destroyWindows();
  }
  if (faultWord) writeControl(controlFile, "ok");
  if (status != 0) return status;

  const Summary stall = summarise(lateness);
  const auto over = [&](double ms) {
    return std::count_if(lateness.begin(), lateness.end(), [ms](double v) { return v > ms; });
  };
  const Summary fetch = summarise(client->roundTrips());
  const std::vector<double> seconds = feed.currentSeconds();
  std::vector<double> intervals;
  for (std::size_t i = 1; i < seconds.size(); ++i) intervals.push_back((seconds[i] - seconds[i - 1]) * 1000);
  const double meanInterval =
      intervals.empty() ? 0 : std::accumulate(intervals.begin(), intervals.end(), 0.0) / intervals.size();
  const Summary cycle = summarise(intervals);

  std::printf("scenario %s, %.0f s", settings.Scenario.c_str(), settings.Seconds);
  if (faultWord) std::printf(", %s at %.1f s for %.1f s", faultWord, faultAt, settings.FaultSeconds);
  std::printf("\n");
  std::printf(
      "window thread, lateness of a 1 ms timer (ms): max %.2f (at %.1f s)  p99 %.2f  p50 %.3f  count %zu"
      "  (over 2 ms: %td, over 5 ms: %td)\n",
      stall.Max, worstAt, stall.P99, stall.P50, stall.Count, over(2), over(5));
  std::printf("FETC:CURR? round trip (ms): max %.2f  p99 %.2f  p50 %.3f  count %zu  (not readings: %d)\n", fetch.Max,
              fetch.P99, fetch.P50, fetch.Count, client->notReadings());
  std::printf("current panel services: %zu, interval mean %.1f ms, median %.1f ms\n", seconds.size(), meanInterval,
              cycle.P50);
  std::printf("device lost %d, back %d\n", feed.lost(), feed.back());
  std::printf(
      "RESULT scenario=%s seconds=%.0f stall_max_ms=%.2f stall_max_at_s=%.1f stall_p99_ms=%.2f stall_p50_ms=%.3f "
      "stall_count=%zu "
      "stall_over_2ms=%td stall_over_5ms=%td fetch_max_ms=%.2f fetch_p99_ms=%.2f fetch_p50_ms=%.3f fetch_count=%zu "
      "cycle_mean_ms=%.1f cycle_median_ms=%.1f services=%zu lost=%d back=%d\n",
      settings.Scenario.c_str(), settings.Seconds, stall.Max, worstAt, stall.P99, stall.P50, stall.Count, over(2),
      over(5), fetch.Max, fetch.P99, fetch.P50, fetch.Count, meanInterval, cycle.P50, seconds.size(), feed.lost(),
      feed.back());
  if (!feed.sawUsableCurrent()) {
    std::fprintf(stderr,
                 "velmora_stall_bench: no current reading with a usable device (does the setup file "
                 "VelmoraCfg/Velmora.stp name the chip's serial number?)\n");
  }
  const bool measured = stall.Count > 0 && fetch.Count > 0 && intervals.size() > 0 && !client->failed();
  return measured ? 0 : 3;
}
