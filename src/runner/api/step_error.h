// The error of every step of a run and of every page and surface operation under it. Its kind
// decides what the step loop makes of it: a condition that was not met fails the run, a failed
// operation or a misused API makes it an error, and a stop carries no text because the run's
// control block already holds the reason (its failure, or the passed deadline).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace tav::runner::api {

class StepError {
 public:
  enum class Kind : std::uint8_t { Fail, Error, Stopped };

  // The step's condition was not met.
  static StepError fail(std::string message) { return StepError(Kind::Fail, std::move(message)); }
  // An operation failed, or the script used the API wrongly.
  static StepError error(std::string message) { return StepError(Kind::Error, std::move(message)); }
  // The run's deadline passed or its stop flag is raised.
  static StepError stopped() { return StepError(Kind::Stopped, {}); }
  // The document, frame or world of an element went away since the element was found: an error for
  // the run, but a wait for the element looks for it again on the document that is there now.
  static StepError element_gone() {
    StepError gone(Kind::Error, "browser: the frame went away");
    gone.element_gone_ = true;
    return gone;
  }

  Kind kind() const { return kind_; }
  // Empty for a stop.
  const std::string& message() const { return message_; }
  // The error in the run's texts: its message, or "aborted" for a stop, which has none of its own.
  std::string text() const { return kind_ == Kind::Stopped ? std::string("aborted") : message_; }
  // Whether a wait looks again after this error, within its deadline: its condition was not met
  // (yet), or its element's document went away under it.
  bool retryable() const { return kind_ == Kind::Fail || element_gone_; }

  friend bool operator==(const StepError&, const StepError&) = default;

 private:
  StepError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  bool element_gone_ = false;
};

template <typename T>
using StepResult = Result<T, StepError>;

}  // namespace tav::runner::api
