// The error of every operation on a desktop worker: what the worker itself reported, or what went
// wrong on our side of the pipes.
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "desktop/protocol/response.h"

namespace tav::desktop::client {

class WorkerError {
 public:
  // The worker's own failure, passed on unchanged; shown as its message alone.
  static WorkerError worker(protocol::Failure failure) { return WorkerError(std::move(failure)); }
  // A failure of the client (start, handshake, stopped worker, time-out, unreadable answer); shown
  // behind "desktop worker: ".
  static WorkerError client(std::string text) { return WorkerError(std::move(text)); }

  // The worker's failure, or null for a failure of the client.
  const protocol::Failure* worker_failure() const { return std::get_if<protocol::Failure>(&cause_); }
  // The client's own text ("the worker has stopped"), without the prefix of `text`; null for the
  // worker's failure. For callers that put their own context before it.
  const std::string* client_text() const { return std::get_if<std::string>(&cause_); }

  // The text form, as `format_worker_error` gives it.
  std::string text() const;

  friend bool operator==(const WorkerError&, const WorkerError&) = default;
  friend std::string format_worker_error(const WorkerError& error);

 private:
  explicit WorkerError(protocol::Failure failure) : cause_(std::move(failure)) {}
  explicit WorkerError(std::string text) : cause_(std::move(text)) {}

  std::variant<protocol::Failure, std::string> cause_;
};

// "desktop worker: <text>" for a failure of the client; the worker's message alone otherwise.
std::string format_worker_error(const WorkerError& error);

template <typename T>
using WorkerResult = Result<T, WorkerError>;

}  // namespace tav::desktop::client
