/*
 * Links a window to a running service over a local stream socket and turns what arrives into
 * published states and readings. connect() does the blocking handshake; watch() then hands the
 * open socket to a Qt notifier, so it needs a successful connect() and an event loop. Reading and
 * publishing are kept apart: readSome() collects decoded messages in waiting_ and publishWaiting()
 * delivers them, which lets ask() pick its answer out of that list first. A connection that breaks
 * after the handshake ends in lost(), which closes it and queues the callback.
 */
#include "remote/ServiceClient.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::service {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, because a negative timeout would make poll() wait without end. Fractions are
// dropped: 0.6 ms left gives 0, which the callers take as time up.
int msLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ServiceClient::ServiceClient() : context_(std::make_unique<QObject>()) {}

ServiceClient::~ServiceClient() { close(); }

std::string ServiceClient::connect(const std::string& path) {
  close();
  sockaddr_un address{};
  // The terminating zero is copied too, so a path as long as sun_path does not fit: with 108 bytes
  // there, 107 characters is the longest.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return "no service socket at " + path;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  // Non-blocking: a service that does not take connections (its queue full) is not waited for.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved before ::close(), which may change errno.
    const int err = errno;
    ::close(fd);
    return "no service listens at " + path + " (" + std::strerror(err) + ")";
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return "the service socket " + path + " belongs to another user";
  }
  fd_ = fd;
  if (!writeAll(encodeFrame(Hello{kWireVersion, static_cast<std::int64_t>(::getpid())}), kHelloWait)) {
    close();
    return "the service refused the connection";
  }
  const Clock::time_point until = Clock::now() + kHelloWait;
  while (waiting_.empty()) {
    pollfd p{fd_, POLLIN, 0};
    const int left = msLeft(until);
    // One deadline covers all rounds. An interrupted poll() gives -1 and falls through to
    // readSome(), which finds nothing, and the loop waits again for the time left.
    if (left == 0 || ::poll(&p, 1, left) == 0) {
      close();
      return "the service did not answer";
    }
    // False can come with a message waiting, when a good frame is followed by a malformed one; the
    // hello is then still examined.
    if (!readSome() && waiting_.empty()) {
      close();
      return "the service refused the connection";
    }
  }
  const Hello* hello = std::get_if<Hello>(&waiting_.front());
  if (hello == nullptr || hello->Version != kWireVersion || hello->Pid <= 0) {
    close();
    return "the service speaks another version";
  }
  // Taken before the erase, which ends the element hello points into. Messages behind the hello
  // stay for watch() to publish.
  pid_ = static_cast<long>(hello->Pid);
  waiting_.erase(waiting_.begin());
  return {};
}

void ServiceClient::watch() {
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    const bool open = readSome();
    publishWaiting();
    if (!open) lost();
  });
  publishWaiting();
  // What came while the notifier was made.
  if (!readSome()) lost();
  publishWaiting();
}

void ServiceClient::close() {
  // Disabled at once, because the deletion waits for the event loop and the descriptor number may
  // be in use again by then.
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();  // may be the caller's own signal
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ServiceClient::lost() {
  if (fd_ < 0) return;
  close();
  if (onClosed_) {
    // Queued, so that the callback does not run inside post(), ask() or the notifier's slot. With
    // context_ as receiver it is dropped if the client is destroyed first.
    QTimer::singleShot(0, context_.get(), [this] {
      if (onClosed_) onClosed_();
    });
  }
}

bool ServiceClient::readSome() {
  if (fd_ < 0) return false;
  char buffer[16384];
  // A bounded share per turn, so that a flood of readings leaves the window its turn.
  for (int turn = 0; turn < 16; ++turn) {
    // 16 turns of 16384 bytes make at most 262144 per call. What is left in the socket makes the
    // notifier fire again.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    in_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  Message m;
  for (;;) {
    const FrameReader::Result r = in_.next(m);
    if (r == FrameReader::Result::NeedMore) return true;
    if (r == FrameReader::Result::Malformed) return false;
    waiting_.push_back(std::move(m));
  }
}

// The wait is for the whole text, not for each partial send. On false a frame may be half sent, so
// the callers end the connection.
bool ServiceClient::writeAll(const std::string& bytes, std::chrono::milliseconds wait) {
  const Clock::time_point until = Clock::now() + wait;
  std::size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int left = msLeft(until);
      if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
    } else {
      return false;
    }
  }
  return fd_ >= 0;
}

void ServiceClient::post(CommandId id, std::int16_t value, std::string text) {
  if (fd_ < 0) return;  // the service is gone: the window shows so
  Command c{id, value, std::move(text), 0};
  // The service closes a connection that sends an invalid command, so one is silently left out
  // here: a gain factor of 0, for example.
  if (!commandValid(c)) return;
  if (!writeAll(encodeFrame(c), kAnswerWait)) lost();
}

std::string ServiceClient::ask(CommandId id, std::string text) {
  if (fd_ < 0) return "The service this window shows has ended.";
  // The number tells this answer from a late one to an earlier request that timed out.
  const std::uint32_t request = nextRequest_++;
  Command c{id, 0, std::move(text), request};
  if (!commandValid(c)) return "Not a file name the service can open.";
  if (!writeAll(encodeFrame(c), kAnswerWait)) {
    lost();
    return "The service this window shows has ended.";
  }
  const Clock::time_point until = Clock::now() + kAnswerWait;
  std::string answer;
  bool answered = false;
  std::size_t looked = waiting_.size();
  while (!answered) {
    pollfd p{fd_, POLLIN, 0};
    const int left = msLeft(until);
    if (left == 0 || ::poll(&p, 1, left) == 0) break;
    const bool open = readSome();
    // Only new messages are searched: with 3 waiting before and 2 read now, the search covers
    // indexes 3 and 4. No event loop runs in between, so nothing shifts them.
    for (auto it = waiting_.begin() + static_cast<std::ptrdiff_t>(looked); it != waiting_.end(); ++it) {
      if (const Answer* a = std::get_if<Answer>(&*it); a != nullptr && a->Request == request) {
        answer = a->Text;
        answered = true;
        waiting_.erase(it);
        break;
      }
    }
    looked = waiting_.size();
    if (!open) {
      lost();
      break;
    }
  }
  // The readings and states that came meanwhile, once the caller is done.
  QTimer::singleShot(0, context_.get(), [this] { publishWaiting(); });
  // lost() has set fd_ to -1, which tells an ended connection from a timeout. After a timeout the
  // connection stays open and a late answer is ignored by publish().
  if (!answered) return fd_ < 0 ? "The service this window shows has ended." : "The service did not answer in time.";
  return answer;
}

std::string ServiceClient::startLog(const std::string& path) {
  // The service may run in another folder: the file is named from here.
  std::string absolute = path;
  if (!absolute.empty() && absolute.front() != '/') {
    char here[4096];
    // If getcwd() fails the path stays relative, and ask() then refuses it for its missing leading
    // slash.
    if (::getcwd(here, sizeof here) != nullptr) absolute = std::string(here) + "/" + path;
  }
  return ask(CommandId::StartLog, absolute);
}

std::string ServiceClient::startRemoteControl() { return ask(CommandId::StartRemoteControl); }

void ServiceClient::publishWaiting() {
  std::vector<Message> now;
  // Swapped out first, so that a subscriber calling back into ask() can add to waiting_ without
  // disturbing the loop.
  now.swap(waiting_);
  for (const Message& m : now) publish(m);
}

void ServiceClient::publish(const Message& message) {
  if (const auto* state = std::get_if<InstrumentState>(&message)) {
    states_.publish(*state);
  } else if (const auto* reading = std::get_if<Reading>(&message)) {
    readings_.publish(*reading);
  }
  // A hello after the first, or a stray answer: nothing to show.
}

}  // namespace velmora::service
