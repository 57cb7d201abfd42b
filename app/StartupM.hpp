// The step runner of start-up: runs numbered steps in order and puts any
// failure raised inside a step to the user as an Abort/Retry/Ignore question.
// Retry runs the failed step again, Ignore goes on with the next one, Abort
// stops the run so that the caller can shut down.
// Depends on the standard library only.
//
// A step signals a failure by throwing StartupError (its number and
// description). Other exceptions are numbered by failureOf:
//   6 TextOverflow / std::overflow_error, 7 std::bad_alloc,
//   9 std::out_of_range, 5 std::invalid_argument, 51 any other exception.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class StartupError : public std::runtime_error {
 public:
  StartupError(std::int32_t number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  std::int32_t number() const { return number_; }

 private:
  std::int32_t number_;
};

// The error number and description of a caught exception.
struct StartupFailure {
  std::int32_t Number = 0;
  std::string Description;
  bool operator==(const StartupFailure&) const = default;
};
StartupFailure failureOf(std::exception_ptr failure);

enum class StartupAnswer { Abort, Retry, Ignore };

inline constexpr std::string_view kStartupErrorTitle = "Pomaret StartUp Error";
// "Startup Error ", the number, line feed, carriage return, the description.
std::string startupErrorText(std::int32_t number, std::string_view description);

// The question (no icon, Abort the default); tests answer it.
class StartupDialog {
 public:
  virtual ~StartupDialog() = default;
  virtual StartupAnswer ask(const std::string& text, const std::string& title) = 0;
};

struct StartupStep {
  std::int16_t Number = 0;
  std::string Name;
  std::function<void()> Run;
};

struct StartupOutcome {
  bool Aborted = false;
  std::int16_t AbortedAt = 0;  // the step answered with Abort
  bool Stopped = false;        // the stop test ended the run early
};

// Runs the steps in order. After each step (and after each answer) stop() is
// asked; true ends the run at once (a running copy was found, or shutdown has
// begun meanwhile).
StartupOutcome runSteps(const std::vector<StartupStep>& steps, StartupDialog& dialog,
                        const std::function<bool()>& stop = {});

}  // namespace velmora
