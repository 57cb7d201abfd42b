#include "app/TickFiber.hpp"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_FIBER_ASAN 1
#endif
#ifdef VELMORA_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_FIBER_TSAN 1
#endif
#ifdef VELMORA_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace velmora {
namespace {

// Room for the channel, bus and device code with the sanitizers' larger frames.
constexpr std::size_t kStackBytes = 1024 * 1024;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The fiber being entered, for entry(), which makecontext cannot pass a pointer.
thread_local TickFiber* entering = nullptr;

}  // namespace

struct TickFiber::Context {
  ucontext_t caller{};
  ucontext_t fiber{};
  void* mapping = nullptr;  // guard page, then the stack
  std::size_t mappingBytes = 0;
  void* stack = nullptr;
  std::size_t stackBytes = 0;
  // The stack the fiber was last entered from, for the sanitizer.
  const void* callerBottom = nullptr;
  std::size_t callerBytes = 0;
#ifdef VELMORA_FIBER_TSAN
  // ThreadSanitizer's view of the fiber and of the stack it was entered from.
  void* tsanFiber = nullptr;
  void* tsanCaller = nullptr;
#endif

  Context() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mappingBytes = kStackBytes + page;
    mapping = ::mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    // An overflow hits the guard page instead of the memory below the stack.
    (void)::mprotect(mapping, page, PROT_NONE);
    stack = static_cast<char*>(mapping) + page;
    stackBytes = kStackBytes;
#ifdef VELMORA_FIBER_TSAN
    tsanFiber = __tsan_create_fiber(0);
#endif
  }
  ~Context() {
#ifdef VELMORA_FIBER_TSAN
    __tsan_destroy_fiber(tsanFiber);
#endif
    ::munmap(mapping, mappingBytes);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// One thread that runs the calls handed to it, one at a time.
struct TickFiber::Helper {
  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> job;  // handed over, not yet finished
  bool busy = false;          // a job runs or waits
  bool stopping = false;
  std::thread thread{[this] { run(); }};

  ~Helper() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || job; });
      if (!job) return;
      std::function<void()> work = std::move(job);
      job = nullptr;
      lock.unlock();
      work();
      lock.lock();
      busy = false;
      wake.notify_all();
    }
  }
  void hand(std::function<void()> work) {
    std::lock_guard lock(mutex);
    busy = true;
    job = std::move(work);
    wake.notify_all();
  }
  // Until the job handed over has returned, its last step included.
  void waitIdle() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !busy; });
  }
};

TickFiber::TickFiber(Sleeper& sleeper, Scheduler scheduler) : sleeper_(sleeper), scheduler_(std::move(scheduler)) {}

TickFiber::~TickFiber() = default;

TickFiber::Helper& TickFiber::helper() {
  if (!helper_) helper_ = std::make_unique<Helper>();
  return *helper_;
}

void TickFiber::start(const std::function<void()>& work) {
  if (!scheduler_ || state_ != State::Idle) {
    work();
    return;
  }
  if (!context_) context_ = std::make_unique<Context>();
  work_ = work;
  failure_ = nullptr;
  ucontext_t& fiber = context_->fiber;
  getcontext(&fiber);
  fiber.uc_stack.ss_sp = context_->stack;
  fiber.uc_stack.ss_size = context_->stackBytes;
  fiber.uc_link = nullptr;
  makecontext(&fiber, &TickFiber::entry, 0);
  entering = this;
  state_ = State::Running;
  switchIn();
}

void TickFiber::entry() {
  TickFiber* self = entering;
  entering = nullptr;
#ifdef VELMORA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &self->context_->callerBottom, &self->context_->callerBytes);
#endif
  try {
    self->work_();
  } catch (...) {
    self->failure_ = std::current_exception();
  }
  self->work_ = nullptr;
  self->state_ = State::Idle;
  self->switchOut(true);
}

void TickFiber::switchIn() {
#ifdef VELMORA_FIBER_ASAN
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, context_->stack, context_->stackBytes);
#endif
#ifdef VELMORA_FIBER_TSAN
  context_->tsanCaller = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(context_->tsanFiber, 0);
#endif
  swapcontext(&context_->caller, &context_->fiber);
#ifdef VELMORA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
  // Back on the caller's stack: the work paused or ended.
  if (state_ == State::Idle && failure_) {
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void TickFiber::switchOut(bool ending) {
#ifdef VELMORA_FIBER_ASAN
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(ending ? nullptr : &fakeStack, context_->callerBottom, context_->callerBytes);
#else
  (void)ending;
#endif
#ifdef VELMORA_FIBER_TSAN
  __tsan_switch_to_fiber(context_->tsanCaller, 0);
#endif
  swapcontext(&context_->fiber, &context_->caller);
#ifdef VELMORA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, &context_->callerBottom, &context_->callerBytes);
#endif
}

void TickFiber::resume() {
  if (state_ != State::Paused) return;
  state_ = State::Running;
  switchIn();
}

void TickFiber::pauseFor(std::uint32_t ms) {
  const std::uint64_t number = ++pauseNumber_;
  resumeAtMs_ = nowMs() + ms;
  // A resume that comes after finish() has run the work on finds another
  // pause number (or none) and does nothing.
  scheduler_(ms, [this, number] {
    if (pauseNumber_ == number) resume();
  });
  state_ = State::Paused;
  switchOut(false);
}

void TickFiber::sleepMs(std::uint32_t ms) {
  if (state_ != State::Running || blocking_ || !scheduler_) {
    sleeper_.sleepMs(ms);
    return;
  }
  pauseFor(ms);
}

void TickFiber::runAside(const std::function<void()>& call) {
  if (state_ != State::Running || blocking_ || !scheduler_) {
    call();
    return;
  }
  const std::uint64_t number = ++pauseNumber_;
  resumeAtMs_ = nowMs();  // finish() waits for the call, not for a time
  std::exception_ptr failure;
  // The helper touches nothing of the fiber's; it only posts the resume.
  Helper& aside = helper();
  aside.hand([&call, &failure, number, this] {
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    scheduler_(0, [this, number] {
      if (pauseNumber_ == number) resume();
    });
  });
  state_ = State::Paused;
  switchOut(false);
  aside.waitIdle();
  if (failure) std::rethrow_exception(failure);
}

void TickFiber::finish() {
  if (state_ != State::Paused) return;
  ++pauseNumber_;  // the scheduled resume is void
  const std::int64_t left = resumeAtMs_ - nowMs();
  if (left > 0) sleeper_.sleepMs(static_cast<std::uint32_t>(left));
  blocking_ = true;
  state_ = State::Running;
  switchIn();
  blocking_ = false;
}

}  // namespace velmora
