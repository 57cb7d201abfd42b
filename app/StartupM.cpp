/*
 * Runs the start-up steps in order and turns an exception from a step into a question whose answer
 * steers the loop. runSteps() catches it, failureOf() picks number and text, and
 * startupErrorText() words them for the dialog.
 */
#include "app/StartupM.hpp"

#include <new>

namespace velmora {

StartupFailure failureOf(std::exception_ptr failure) {
  try {
    // Rethrowing lets the handlers sort by type. The first match wins, so std::exception must stay
    // after the narrower types. The pointer must not be null, which runSteps() checks beforehand.
    std::rethrow_exception(failure);
  } catch (const StartupError& e) {
    return {e.number(), e.what()};
  } catch (const std::overflow_error& e) {
    return {6, e.what()};
  } catch (const std::bad_alloc& e) {
    return {7, "Out of memory"};
  } catch (const std::out_of_range& e) {
    return {9, e.what()};
  } catch (const std::invalid_argument& e) {
    return {5, e.what()};
  } catch (const std::exception& e) {
    return {51, e.what()};
  } catch (...) {
    return {51, "Unknown failure"};
  }
}

std::string startupErrorText(std::int32_t number, std::string_view description) {
  std::string text = "Startup Error ";
  text += std::to_string(number);
  text += "\n\r";
  text += description;
  return text;
}

StartupOutcome runSteps(const std::vector<StartupStep>& steps, StartupDialog& dialog,
                        const std::function<bool()>& stop) {
  StartupOutcome outcome;
  const auto stopped = [&] { return stop && stop(); };
  for (const StartupStep& step : steps) {
    for (;;) {
      std::exception_ptr failure;
      try {
        step.Run();
      } catch (...) {
        failure = std::current_exception();
      }
      // Tested before the failure, so a step that fails while the program is stopping raises no
      // question.
      if (stopped()) {
        outcome.Stopped = true;
        return outcome;
      }
      if (!failure) break;
      const StartupFailure f = failureOf(failure);
      const StartupAnswer answer =
          dialog.ask(startupErrorText(f.Number, f.Description), std::string(kStartupErrorTitle));
      if (stopped()) {
        outcome.Stopped = true;
        return outcome;
      }
      if (answer == StartupAnswer::Retry) continue;
      // Leaves only the retry loop, so the next step follows. Abort at step 3 instead returns with
      // AbortedAt 3.
      if (answer == StartupAnswer::Ignore) break;
      outcome.Aborted = true;
      outcome.AbortedAt = step.Number;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace velmora
