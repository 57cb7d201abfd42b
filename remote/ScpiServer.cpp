#include "remote/ScpiServer.hpp"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "remote/ScpiCommands.hpp"
#include "remote/ScpiParser.hpp"

namespace velmora::scpi {
namespace {

// Input is read in pieces no larger than this, and a client whose answers pile
// up unread beyond kWriteBacklog is not served until it reads them.
constexpr qint64 kReadChunk = 1024;
constexpr qint64 kReadBuffer = 4096;
constexpr qint64 kWriteBacklog = 16384;

}  // namespace

struct ScpiServer::Client {
  Client(Commands& commands, const ReadingsFeed& feed, const std::string& version, QTcpSocket* s)
      : socket(s), session(commands, feed, version) {}
  ~Client() {
    socket->disconnect();
    delete socket;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  QTcpSocket* socket;  // owned
  Session session;
  LineBuffer lines;
  QTimer measureTimer;
  bool waiting = false;     // a MEASure query waits for its panel's next service
  bool completing = false;  // *OPC? waits until no request is pending
  Panel awaited = Panel::Current;
  std::uint64_t after = 0;
  bool gone = false;  // closed or closing; removed once its socket is unconnected
};

ScpiServer::ScpiServer(Commands& commands, ReadingsFeed& feed, StateFeed& states, std::string version)
    : commands_(commands),
      feed_(feed),
      states_(states),
      version_(std::move(version)),
      context_(std::make_unique<QObject>()) {
  subscription_ = feed_.subscribe([this](const Reading& reading) { deliver(reading); });
  stateSubscription_ = states_.subscribe([this](const InstrumentState& state) { complete(state); });
}

ScpiServer::~ScpiServer() {
  feed_.unsubscribe(subscription_);
  states_.unsubscribe(stateSubscription_);
  listeners_.clear();
  clients_.clear();
}

std::string ScpiServer::start(std::uint16_t port) {
  stop();
  const auto failure = [port](const QTcpServer& listener) {
    return "Cannot listen for SCPI on port " + std::to_string(port) + ": " + listener.errorString().toStdString();
  };
  // With port 0 the IPv6 side takes the port the IPv4 side got; another
  // program may hold that one on ::1, so a few ports are tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto v4 = std::make_unique<QTcpServer>();
    if (!v4->listen(QHostAddress::LocalHost, port)) return failure(*v4);
    auto v6 = std::make_unique<QTcpServer>();
    if (!v6->listen(QHostAddress::LocalHostIPv6, v4->serverPort())) {
      const bool inUse = v6->serverError() == QAbstractSocket::AddressInUseError;
      if (inUse && port == 0) continue;
      if (inUse) return failure(*v6);
      v6.reset();  // no IPv6 loopback on this machine
    }
    listeners_.push_back(std::move(v4));
    if (v6) listeners_.push_back(std::move(v6));
    for (auto& listener : listeners_) {
      QTcpServer* raw = listener.get();
      QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] { accept(*raw); });
    }
    return {};
  }
  return "Cannot listen for SCPI on a free port: every port tried is in use on ::1";
}

void ScpiServer::stop() {
  listeners_.clear();
  for (auto& client : clients_) {
    client->socket->abort();
    drop(*client);
  }
}

void ScpiServer::setAccepting(bool accepting) {
  for (auto& listener : listeners_) {
    if (accepting)
      listener->resumeAccepting();
    else
      listener->pauseAccepting();
  }
}

bool ScpiServer::running() const { return !listeners_.empty(); }

std::uint16_t ScpiServer::port() const { return listeners_.empty() ? 0 : listeners_.front()->serverPort(); }

int ScpiServer::clientCount() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->gone; }));
}

void ScpiServer::accept(QTcpServer& listener) {
  while (QTcpSocket* socket = listener.nextPendingConnection()) {
    if (clientCount() >= kMaxClients) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setParent(nullptr);
    socket->setReadBufferSize(kReadBuffer);
    clients_.push_back(std::make_unique<Client>(commands_, feed_, version_, socket));
    Client* client = clients_.back().get();
    client->measureTimer.setSingleShot(true);
    client->measureTimer.setTimerType(Qt::PreciseTimer);  // "at most 2 s" holds to the millisecond
    client->measureTimer.setInterval(kMeasureWait);
    QObject::connect(&client->measureTimer, &QTimer::timeout, socket, [this, client] {
      if (!client->waiting || client->gone) return;
      answer(*client, client->session.answerTimeout());
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, client] { pump(*client); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, client] { pump(*client); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, client] { drop(*client); });
    pump(*client);
  }
}

void ScpiServer::pump(Client& client) {
  while (!client.gone && !client.waiting && client.socket->bytesToWrite() < kWriteBacklog) {
    if (auto line = client.lines.next()) {
      const Outcome outcome = client.session.execute(*line);
      if (outcome.What == Outcome::Kind::Reply) {
        client.socket->write(QByteArray::fromStdString(outcome.Reply + "\n"));
      } else if (outcome.What == Outcome::Kind::AwaitComplete) {
        // Answered when the ticks have served every request made so far.
        client.waiting = true;
        client.completing = true;
      } else if (outcome.What == Outcome::Kind::AwaitFresh) {
        client.waiting = true;
        client.awaited = outcome.Awaited;
        client.after = outcome.After;
        client.measureTimer.start();
      }
      continue;
    }
    if (client.lines.overflowed()) {
      // A line over the limit: one error line, then the connection is closed.
      // A client that does not read it is cut off after kMeasureWait.
      client.gone = true;
      client.socket->write(QByteArray::fromStdString(errorText(ErrorCode::TooMuchData) + "\n"));
      QTimer::singleShot(kMeasureWait, client.socket, [socket = client.socket] { socket->abort(); });
      client.socket->disconnectFromHost();
      return;
    }
    const QByteArray bytes = client.socket->read(kReadChunk);
    if (bytes.isEmpty()) return;
    client.lines.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
}

void ScpiServer::deliver(const Reading& reading) {
  if (reading.Kind != ReadingKind::Service) return;
  const std::uint64_t served = feed_.serviceCount(reading.Source);
  for (auto& client : clients_) {
    if (client->gone || !client->waiting || client->completing || client->awaited != reading.Source ||
        served <= client->after)
      continue;
    answer(*client, client->session.answerFresh(reading));
  }
}

void ScpiServer::complete(const InstrumentState& state) {
  if (state.pending()) return;
  for (auto& client : clients_) {
    if (client->gone || !client->completing) continue;
    answer(*client, "1");
  }
}

void ScpiServer::answer(Client& client, const std::string& reply) {
  client.waiting = false;
  client.completing = false;
  client.measureTimer.stop();
  client.socket->write(QByteArray::fromStdString(reply + "\n"));
  // Lines that came meanwhile run from the event loop, never inside a tick
  // that is publishing a reading.
  QTimer::singleShot(0, client.socket, [this, socket = client.socket] {
    for (auto& c : clients_)
      if (c->socket == socket) pump(*c);
  });
}

void ScpiServer::drop(Client& client) {
  client.gone = true;
  client.waiting = false;
  client.completing = false;
  client.measureTimer.stop();
  if (client.socket->state() != QAbstractSocket::UnconnectedState &&
      client.socket->state() != QAbstractSocket::ClosingState)
    client.socket->abort();
  if (reapScheduled_) return;
  reapScheduled_ = true;
  QTimer::singleShot(0, context_.get(), [this] { reap(); });
}

void ScpiServer::reap() {
  reapScheduled_ = false;
  std::erase_if(clients_, [](const std::unique_ptr<Client>& client) {
    return client->gone && client->socket->state() == QAbstractSocket::UnconnectedState;
  });
}

}  // namespace velmora::scpi
