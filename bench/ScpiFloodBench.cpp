// Floods of the SCPI port from outside the program, for bench/scpi-flood-costs.sh:
//   connect PORT SECONDS          non-blocking connect and close, as fast as it goes
//                                 (run it as another user: a refused user's flood)
//   query PORT SECONDS CLIENTS    CLIENTS connections, each streaming OUTP:GAIN?
//                                 pipelined (up to 1 MiB in flight) and reading
//                                 every answer
//   idn PORT SECONDS [PERIOD_MS]  one connection asking *IDN? every PERIOD_MS
//                                 (default 20), each after the answer to the one
//                                 before: each answer's time from when its query
//                                 was due (so that a stall counts for every query
//                                 it held up), p50, p99 and max
// Plain POSIX sockets and threads; it links nothing of the program. Each mode
// ends with one line "RESULT mode=... start=EPOCH end=EPOCH ..." for the script.
// Exit status: 0 measured, 2 a bad argument, 3 no connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double epochNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A blocking connection to 127.0.0.1:port, or -1.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

int connectFlood(std::uint16_t port, double seconds) {
  const sockaddr_in a = loopback(port);
  const double start = epochNow();
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long attempts = 0, refusedAtOnce = 0, failed = 0;
  while (Clock::now() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++failed;
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      if (errno == ECONNREFUSED)
        ++refusedAtOnce;
      else
        ++failed;
    }
    ::close(fd);
    ++attempts;
  }
  std::printf("connect flood: %ld connects in %.1f s (%ld refused at once, %ld failed)\n", attempts, seconds,
              refusedAtOnce, failed);
  std::printf("RESULT mode=connect start=%.3f end=%.3f attempts=%ld failed=%ld\n", start, epochNow(), attempts, failed);
  return 0;
}

int queryFlood(std::uint16_t port, double seconds, int clients) {
  std::atomic<long> answered{0};
  std::atomic<int> connected{0};
  const double start = epochNow();
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      ++connected;
      static constexpr char kQuery[] = "OUTP:GAIN?\n";
      static constexpr long kInFlight = 1 << 20;
      std::string burst;
      while (burst.size() < 4096) burst += kQuery;
      const long perBurst = static_cast<long>(burst.size() / (sizeof kQuery - 1));
      long sent = 0, lines = 0;
      while (Clock::now() < until) {
        const bool room = (sent - lines) * static_cast<long>(sizeof kQuery - 1) < kInFlight;
        pollfd p{fd, static_cast<short>(POLLIN | (room ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (p.revents & POLLIN) {
          char buffer[16384];
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
          if (n > 0) lines += std::count(buffer, buffer + n, '\n');
        }
        if (room && (p.revents & POLLOUT)) {
          // Whole queries only, so that every one sent is a line.
          const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n == static_cast<ssize_t>(burst.size())) {
            sent += perBurst;
          } else if (n > 0) {
            std::size_t done = static_cast<std::size_t>(n);
            while (done < burst.size()) {
              const ssize_t more = ::send(fd, burst.data() + done, burst.size() - done, MSG_NOSIGNAL);
              if (more <= 0) break;
              done += static_cast<std::size_t>(more);
            }
            sent += perBurst;
          }
        }
      }
      answered += lines;
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::printf("query flood: %d of %d clients connected, %ld answers in %.1f s\n", connected.load(), clients,
              answered.load(), seconds);
  std::printf("RESULT mode=query start=%.3f end=%.3f clients=%d answers=%ld\n", start, epochNow(), connected.load(),
              answered.load());
  return connected > 0 ? 0 : 3;
}

int identify(std::uint16_t port, double seconds, int periodMs) {
  const int fd = connectTo(port);
  if (fd < 0) {
    std::fprintf(stderr, "velmora_scpi_flood: cannot connect to port %u: %s\n", port, std::strerror(errno));
    return 3;
  }
  const double start = epochNow();
  const Clock::time_point begin = Clock::now();
  const Clock::time_point until =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<double> trips;
  long lost = 0;
  for (int i = 0;; ++i) {
    const Clock::time_point due = begin + std::chrono::milliseconds(periodMs) * i;
    if (due >= until) break;
    std::this_thread::sleep_until(due);
    if (::send(fd, "*IDN?\n", 6, MSG_NOSIGNAL) != 6) break;
    bool answered = false;
    while (!answered) {
      pollfd p{fd, POLLIN, 0};
      // A bound far above any answer's time: an answer that never comes is counted, not waited for.
      if (::poll(&p, 1, 15000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answered = std::find(buffer, buffer + n, '\n') != buffer + n;
    }
    if (!answered) {
      ++lost;
      break;
    }
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
  }
  ::close(fd);
  std::sort(trips.begin(), trips.end());
  const double max = trips.empty() ? 0 : trips.back();
  std::printf("*IDN? round trip (ms): p50 %.3f  p99 %.3f  max %.2f  count %zu  (unanswered %ld)\n",
              percentile(trips, 0.5), percentile(trips, 0.99), max, trips.size(), lost);
  std::printf(
      "RESULT mode=idn start=%.3f end=%.3f idn_p50_ms=%.3f idn_p99_ms=%.3f idn_max_ms=%.2f idn_count=%zu "
      "idn_lost=%ld\n",
      start, epochNow(), percentile(trips, 0.5), percentile(trips, 0.99), max, trips.size(), lost);
  return trips.empty() ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long port = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 0;
  if (port < 1 || port > 65535 || !(seconds > 0)) {
    std::fprintf(stderr, "usage: velmora_scpi_flood connect|query|idn PORT SECONDS [CLIENTS|PERIOD_MS]\n");
    return 2;
  }
  const auto p = static_cast<std::uint16_t>(port);
  if (mode == "connect") return connectFlood(p, seconds);
  if (mode == "query") return queryFlood(p, seconds, argc > 4 ? std::max(1, std::atoi(argv[4])) : 3);
  if (mode == "idn") return identify(p, seconds, argc > 4 ? std::max(1, std::atoi(argv[4])) : 20);
  std::fprintf(stderr, "velmora_scpi_flood: mode must be connect, query or idn\n");
  return 2;
}
