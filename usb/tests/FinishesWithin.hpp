// A bound of a test's own on a wait that the code under test must end: the
// work runs on a thread, and when it has not ended in time the test program
// stops with a failure at once, since the thread still uses the test's objects.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace velmora::testing {

template <typename Work>
void finishesWithin(std::chrono::milliseconds limit, Work work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) == std::future_status::timeout) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "FAILED %s.%s: still waiting after %lld ms\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

}  // namespace velmora::testing
