// The start-up step runner: the question's exact text, the numbering of
// failures, and what Retry, Ignore and Abort do.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "app/StartupM.hpp"
#include "app/tests/AppFakes.hpp"
#include "text/StringM.hpp"

namespace velmora {
namespace {

// The line feed comes before the carriage return, the reverse of the usual order, and must stay
// so. Negative numbers keep their sign, and an empty description still leaves the line end in
// place.
TEST(StartupErrorText, IsTheNumberThenLineFeedBeforeCarriageReturnThenTheDescription) {
  EXPECT_EQ(startupErrorText(53, "File not found: FTD2XX.DLL"), "Startup Error 53\n\rFile not found: FTD2XX.DLL");
  EXPECT_EQ(startupErrorText(-2147024770, ""), "Startup Error -2147024770\n\r");
  EXPECT_EQ(kStartupErrorTitle, "Pomaret StartUp Error");
}

// The standard exceptions with their own numbers also derive from std::exception, so failureOf
// must test for them before the general case, or they would all come out as 51.
TEST(StartupErrorText, OtherExceptionsGetTheirOwnNumbers) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    StartupFailure want;
  };
  const std::vector<Row> rows{
      {"a step's own failure", [] { throw StartupError(48, "Error in loading DLL"); }, {48, "Error in loading DLL"}},
      {"text overflow", [] { throw TextOverflow("line too long"); }, {6, "line too long"}},
      {"out of memory", [] { throw std::bad_alloc(); }, {7, "Out of memory"}},
      {"index outside an array", [] { throw std::out_of_range("index 300"); }, {9, "index 300"}},
      {"bad argument", [] { throw std::invalid_argument("count 2000"); }, {5, "count 2000"}},
      {"any other std::exception", [] { throw std::runtime_error("boom"); }, {51, "boom"}},
      {"not an exception class", [] { throw 42; }, {51, "Unknown failure"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The exception_ptr keeps the exception alive after the catch block ends, so failureOf can
    // examine it outside.
    std::exception_ptr caught;
    try {
      row.raise();
    } catch (...) {
      caught = std::current_exception();
    }
    EXPECT_EQ(failureOf(caught), row.want);
  }
}

// Steps 1 to 4; step 2 fails `failures` times.
struct FourSteps {
  std::vector<int> ran;
  int failures = 0;
  // The actions capture this, so the FourSteps object must outlive the list and stay where it is;
  // n is copied, giving each action its own number.
  std::vector<StartupStep> steps() {
    std::vector<StartupStep> list;
    for (std::int16_t n = 1; n <= 4; ++n) {
      list.push_back({n, "step" + std::to_string(n), [this, n] {
                        // Recorded before the possible throw, so a failed attempt counts as a run
                        // and a retry shows up as a repeated number.
                        ran.push_back(n);
                        if (n == 2 && failures > 0) {
                          // Counting down lets a later retry succeed: with failures at 2, step 2
                          // throws twice and passes on its third run.
                          --failures;
                          throw StartupError(52, "Bad file name or number");
                        }
                      }});
    }
    return list;
  }
};

TEST(StepRunner, AnswersDecideWhatFollowsAFailedStep) {
  struct Row {
    const char* name;
    int failures;
    std::deque<StartupAnswer> answers;
    std::vector<int> wantRan;
    bool wantAborted;
    std::int16_t wantAbortedAt;
  };
  // AbortedAt holds the number of the step that was given up, and 0 when nothing was aborted. In
  // the last row step 2 fails, is retried, fails again and is aborted, so it ran twice and steps 3
  // and 4 never ran.
  const std::vector<Row> rows{
      {"no failure asks nothing", 0, {}, {1, 2, 3, 4}, false, 0},
      {"retry runs the step again from its start", 1, {StartupAnswer::Retry}, {1, 2, 2, 3, 4}, false, 0},
      {"retry until it works", 2, {StartupAnswer::Retry, StartupAnswer::Retry}, {1, 2, 2, 2, 3, 4}, false, 0},
      {"ignore goes on with the next step", 1, {StartupAnswer::Ignore}, {1, 2, 3, 4}, false, 0},
      {"abort stops at once", 1, {StartupAnswer::Abort}, {1, 2}, true, 2},
      {"retry then abort", 2, {StartupAnswer::Retry, StartupAnswer::Abort}, {1, 2, 2}, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FourSteps run;
    run.failures = row.failures;
    testing::ScriptedDialog dialog;
    dialog.answers = row.answers;
    const StartupOutcome outcome = runSteps(run.steps(), dialog);
    EXPECT_EQ(run.ran, row.wantRan);
    EXPECT_EQ(outcome.Aborted, row.wantAborted);
    EXPECT_EQ(outcome.AbortedAt, row.wantAbortedAt);
    // One question per scripted answer: a run that asked too often, or left an answer unused,
    // fails here.
    EXPECT_EQ(dialog.texts.size(), row.answers.size());
    for (std::size_t i = 0; i < dialog.texts.size(); ++i) {
      EXPECT_EQ(dialog.texts[i], "Startup Error 52\n\rBad file name or number");
      EXPECT_EQ(dialog.titles[i], "Pomaret StartUp Error");
    }
  }
}

TEST(StepRunner, StopTestEndsTheRunAfterTheStepOrTheAnswer) {
  {
    FourSteps run;
    testing::ScriptedDialog dialog;
    // The test turns true once step 1 has run, so step 2 must not start although nothing failed.
    const StartupOutcome outcome = runSteps(run.steps(), dialog, [&] { return run.ran.size() == 1; });
    EXPECT_EQ(run.ran, std::vector<int>{1});
    EXPECT_EQ(outcome.Stopped, true);
  }
  {
    // Shutdown began while the question was open: no Retry follows.
    FourSteps run;
    run.failures = 1;
    bool stop = false;
    testing::ScriptedDialog dialog;
    dialog.answers = {StartupAnswer::Retry};
    // The flag flips while the question is being asked, so the stop test is true by the time the
    // Retry answer is acted on.
    dialog.onAsk = [&] { stop = true; };
    const StartupOutcome outcome = runSteps(run.steps(), dialog, [&] { return stop; });
    // Obeying the Retry would have given 1, 2, 2. The stop outranks the answer and is reported as
    // Stopped, not as Aborted.
    EXPECT_EQ(run.ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(outcome.Stopped, true);
    EXPECT_EQ(outcome.Aborted, false);
  }
}

}  // namespace
}  // namespace velmora
