// The metrics page over HTTP for Prometheus: GET /metrics on the loopback
// interface, or on an address the user names (a central Prometheus scrapes
// lab machines over the network). Open to every user who can reach it, as a
// Prometheus server runs as its own user, and read-only. Each connection
// gets one answer and is closed; a request head over 8 KiB, or one not
// complete within kRequestWait, is closed too, and at most kMaxClients are
// served at once. Runs on the event loop's thread with its own socket calls.
// Depends on remote/Metrics, frontend/ and Qt Core.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/Metrics.hpp"
#include "remote/TcpListener.hpp"

namespace velmora::scpi {

inline constexpr std::uint16_t kMetricsDefaultPort = 9747;

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT" of --metrics=...; empty: the
// default port on the loopback interface. False for anything else.
struct MetricsAddress {
  std::string Host;  // a numeric IPv4 or IPv6 address; empty: loopback
  std::uint16_t Port = kMetricsDefaultPort;
};
bool parseMetricsAddress(const std::string& text, MetricsAddress& out);
// The host part of the page's address as a URL writes it ("127.0.0.1", "[::1]").
std::string metricsHost(const MetricsAddress& address);

class MetricsServer {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr std::chrono::milliseconds kRequestWait{5000};

  MetricsServer(ReadingsFeed& readings, StateFeed& states);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on the address (port 0: a free one). An empty text, or a
  // one-line message naming the address and why it cannot be bound.
  std::string start(const MetricsAddress& address);
  void stop();
  bool running() const;
  std::uint16_t port() const;
  void setRequestWait(std::chrono::milliseconds wait) { requestWait_ = wait; }
  const MetricsPage& page() const { return page_; }

 private:
  struct Client;
  void accept(int fd);
  void readFrom(Client& client);
  void answer(Client& client, const HttpAnswer& answer);
  void send(Client& client);
  void drop(Client& client);

  MetricsPage page_;
  std::chrono::milliseconds requestWait_ = kRequestWait;
  std::vector<std::unique_ptr<TcpListener>> listeners_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace velmora::scpi
