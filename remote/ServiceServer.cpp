/*
 * Serves windows over a local stream socket without blocking: it accepts them, checks who they
 * are, passes their commands on and sends them what the feeds publish. A connection must say hello
 * before it is greeted and joins the broadcasts. Outgoing frames pass through queue(), which adds
 * to the client's buffer, and send(), which empties it as far as the socket allows and leaves the
 * rest to the write notifier. drop() only marks a client; reap() frees it on a later event loop
 * turn, so references held further up the call stack stay valid. There is no locking: one thread
 * must run it all.
 */
#include "remote/ServiceServer.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::service {

// Held by unique_ptr so that its address stays the same while clients_ grows or shrinks; the slots
// capture a reference to it.
struct ServiceServer::Client {
  explicit Client(int f) : fd(f), readable(f, QSocketNotifier::Read), writable(f, QSocketNotifier::Write) {
    // A socket is writable most of the time, so with nothing to send this notifier would fire on
    // turn after turn. send() enables it when the socket is full.
    writable.setEnabled(false);
    helloTimer.setSingleShot(true);
  }
  ~Client() {
    // Both notifiers stop before the descriptor closes, so they do not watch a number that is
    // closed or in use again.
    readable.setEnabled(false);
    writable.setEnabled(false);
    ::close(fd);
  }
  int fd;
  QSocketNotifier readable;
  QSocketNotifier writable;
  QTimer helloTimer;
  FrameReader in;
  std::string out;
  bool greeted = false;
  bool gone = false;
};

ServiceServer::ServiceServer(Commands& commands, ReadingsFeed& readings, StateFeed& states)
    : commands_(commands),
      readings_(readings),
      states_(states),
      owner_(::getuid()),
      context_(std::make_unique<QObject>()) {
  // Nothing is encoded while nobody is connected, and one encoded frame serves all clients.
  readingsHandle_ = readings_.subscribe([this](const Reading& r) {
    if (!clients_.empty()) broadcast(encodeFrame(r));
  });
  statesHandle_ = states_.subscribe([this](const InstrumentState& s) {
    if (!clients_.empty()) broadcast(encodeFrame(s));
  });
}

ServiceServer::~ServiceServer() {
  stop();
  // The feeds are held by reference and must still exist here; without this their subscriptions
  // would keep a dangling this.
  readings_.unsubscribe(readingsHandle_);
  states_.unsubscribe(statesHandle_);
}

std::string ServiceServer::start(const std::string& path) {
  stop();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return "the window socket's path is too long: " + path;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A stale socket of ours (an ended service's) goes; anything else stays.
  struct stat there {};
  // lstat() does not follow a symbolic link, so a link counts as something else and stays, even
  // when it points to a socket.
  if (::lstat(path.c_str(), &there) == 0) {
    if (!S_ISSOCK(there.st_mode) || there.st_uid != ::getuid()) {
      return "cannot serve windows at " + path + ": something else is there";
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot make the window socket: ") + std::strerror(errno);
  // 0600 from the bind on: Linux makes the file with the socket inode's mode
  // less the umask, so both are narrowed for the bind (the umask only for
  // that call), and the file's mode is set again after it.
  (void)::fchmod(fd, 0600);
  const mode_t mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int bindErr = errno;
  ::umask(mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    const int err = bound != 0 ? bindErr : errno;
    ::close(fd);
    // bind() made the file, so a failed listen() takes it away again. After a failed bind() the
    // file, if there is one, is not from here.
    if (bound == 0) ::unlink(path.c_str());
    return "cannot serve windows at " + path + ": " + std::strerror(err);
  }
  (void)::chmod(path.c_str(), 0600);
  struct stat mine {};
  // Device and inode identify the file made here; stop() compares them, so a socket another
  // service has since put at this path is not removed.
  if (::lstat(path.c_str(), &mine) == 0) {
    dev_ = mine.st_dev;
    ino_ = mine.st_ino;
  }
  fd_ = fd;
  path_ = path;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { acceptWaiting(); });
  return {};
}

void ServiceServer::stop() {
  // Frees the clients at once, without reap(), so it must not run from inside a client's own slot.
  // A reap() still queued finds nothing to erase.
  clients_.clear();
  notifier_.reset();
  if (fd_ < 0) return;
  // Removed only while it is still the one bound here.
  struct stat named {};
  if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int ServiceServer::clientCount() const {
  // Dropped clients still waiting for reap() are left out, so their places are free at once.
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->gone; }));
}

void ServiceServer::acceptWaiting() {
  // At most eight connections are taken per turn; those still queued make the notifier fire again.
  for (int turn = 0; turn < 8; ++turn) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool same = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == owner_;
    // With four live windows a fifth is closed without a word, and it sees the connection end
    // during its hello.
    if (!same || clientCount() >= kMaxClients) {
      ++refused_;
      if (!same) std::fprintf(stderr, "Velmora: refused a window of user %u on the service's socket\n", peer.uid);
      ::close(fd);
      continue;
    }
    clients_.push_back(std::make_unique<Client>(fd));
    Client& c = *clients_.back();
    // The notifiers and the timer belong to c and are the contexts of their own slots, so these
    // connections end with the client and the captured reference is not used after it.
    QObject::connect(&c.readable, &QSocketNotifier::activated, &c.readable, [this, &c] { readFrom(c); });
    QObject::connect(&c.writable, &QSocketNotifier::activated, &c.writable, [this, &c] { send(c); });
    QObject::connect(&c.helloTimer, &QTimer::timeout, &c.helloTimer, [this, &c] { drop(c); });
    c.helloTimer.start(kHelloWait);
  }
}

void ServiceServer::readFrom(Client& c) {
  std::size_t taken = 0;
  char buffer[8192];
  // Tested before each read of up to 8192 bytes, so eight full reads reach 64 KiB. The rest waits
  // for the next turn, which lets other windows in.
  while (!c.gone && taken < kBytesPerTurn) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      drop(c);
      return;
    }
    taken += static_cast<std::size_t>(n);
    c.in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    Message m;
    // handle() can drop the client, by a bad message or a failed send; the frames behind that
    // message are then not carried out.
    for (FrameReader::Result r = c.in.next(m); !c.gone; r = c.in.next(m)) {
      if (r == FrameReader::Result::NeedMore) break;
      if (r == FrameReader::Result::Malformed) {
        ++malformed_;
        drop(c);
        return;
      }
      handle(c, m);
    }
  }
}

void ServiceServer::handle(Client& c, const Message& message) {
  if (!c.greeted) {
    // The window's hello first, in the version spoken here.
    const Hello* hello = std::get_if<Hello>(&message);
    // A wrong version is closed without a reply and is not counted in malformed_.
    if (hello == nullptr || hello->Version != kWireVersion) {
      drop(c);
      return;
    }
    greet(c);
    return;
  }
  const Command* command = std::get_if<Command>(&message);
  if (command == nullptr) {  // a window sends nothing else
    ++malformed_;
    drop(c);
    return;
  }
  // commandValid() has checked the value while the frame was decoded, so it is passed on here as
  // it is.
  const std::int16_t v = command->Value;
  switch (command->Id) {
    case CommandId::ChooseCurrentRange: commands_.chooseCurrentRange(v); break;
    case CommandId::ChoosePeakRange: commands_.choosePeakRange(v); break;
    case CommandId::PickGainPreset: commands_.pickGainPreset(v); break;
    case CommandId::SetGainFactor: commands_.setGainFactor(v); break;
    case CommandId::StepGainUp: commands_.stepGainUp(); break;
    case CommandId::StepGainDown: commands_.stepGainDown(); break;
    case CommandId::ResetGainFactor: commands_.resetGainFactor(); break;
    case CommandId::InitializeUsbDevice: commands_.initializeUsbDevice(); break;
    case CommandId::ToggleKeepOnTop: commands_.toggleKeepOnTop(); break;
    case CommandId::ResetRanges: commands_.resetRanges(); break;
    // The request number goes back with the text so that ask() can find it. Anything broadcast
    // during the call is queued ahead of the answer.
    case CommandId::StartLog: queue(c, encodeFrame(Answer{command->Request, commands_.startLog(command->Text)})); break;
    case CommandId::StopLog: commands_.stopLog(); break;
    case CommandId::StartRemoteControl:
      queue(c, encodeFrame(Answer{command->Request, commands_.startRemoteControl()}));
      break;
    case CommandId::StopRemoteControl: commands_.stopRemoteControl(); break;
    // One number holds row and switch: 5 is row 2 on, 4 is row 2 off. The checked range keeps v /
    // 2 inside kSettings.
    case CommandId::SetSetting: commands_.setSetting(kSettings[static_cast<std::size_t>(v / 2)].Id, v % 2 != 0); break;
  }
}

void ServiceServer::greet(Client& c) {
  c.greeted = true;
  c.helloTimer.stop();
  // The hello must be queued first, since the window takes the first message it gets for the
  // hello.
  queue(c, encodeFrame(Hello{kWireVersion, static_cast<std::int64_t>(::getpid())}));
  queue(c, encodeFrame(states_.latest()));
  for (const Panel panel : {Panel::Current, Panel::Peak, Panel::Gain}) {
    if (const auto& latest = readings_.latest(panel)) queue(c, encodeFrame(*latest));
  }
}

void ServiceServer::broadcast(const std::string& frame) {
  // A drop() inside queue() only marks the entry, so clients_ does not change under this loop.
  for (const auto& c : clients_) {
    if (c->greeted && !c->gone) queue(*c, frame);
  }
}

void ServiceServer::queue(Client& c, const std::string& frame) {
  if (c.gone) return;
  if (c.out.size() + frame.size() > kMaxBacklog) {  // the window does not read: it is closed
    drop(c);
    return;
  }
  // Bytes already waiting mean the socket was full, and the write notifier carries on from there.
  // Only an empty buffer is tried at once.
  const bool idle = c.out.empty();
  c.out += frame;
  if (idle) send(c);
}

void ServiceServer::send(Client& c) {
  while (!c.gone && !c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.writable.setEnabled(true);
      return;
    } else {
      drop(c);
      return;
    }
  }
  if (!c.gone) c.writable.setEnabled(false);
}

void ServiceServer::drop(Client& c) {
  if (c.gone) return;
  // The descriptor stays open until the entry is freed, so its number cannot go to a new
  // connection while this client is still listed.
  c.gone = true;
  c.readable.setEnabled(false);
  c.writable.setEnabled(false);
  c.helloTimer.stop();
  ::shutdown(c.fd, SHUT_RDWR);
  // The entry goes after the call in progress, which may be one of its own.
  if (!reapScheduled_) {
    reapScheduled_ = true;
    QTimer::singleShot(0, context_.get(), [this] { reap(); });
  }
}

void ServiceServer::reap() {
  reapScheduled_ = false;
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->gone; }),
                 clients_.end());
}

}  // namespace velmora::service
