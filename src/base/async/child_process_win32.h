// What the Windows form of child_process.h adds: the command line a child receives, and starting a
// child inside a job object (so that the job holds it, and every process it starts, from its first
// instruction on), as another user, or on another desktop; and the owned handles and pipe ends that
// every Windows start of a child (the browser's too) is made of.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/child_process.h"

namespace tav::async::win32 {

// An owned kernel handle, closed with its owner.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool is_valid() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The end this process keeps (overlapped, so that Asio can wait on it) and the end a child gets, of
// one pipe.
struct PipeEnds {
  OwnedHandle ours;
  OwnedHandle theirs;
};

// The attribute list of a child's start holding its handle list: the only handles the child
// inherits.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  bool prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
    ready_ = true;
    return ::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool ready_ = false;
};

// A named pipe that only this process can have created (FILE_FLAG_FIRST_PIPE_INSTANCE fails when
// somebody else took the name first, so nobody can sit between us and the child) and that no
// remote client can open; `child_reads` gives the direction. Neither end is inheritable yet.
IoResult<PipeEnds> make_overlapped_pipe(bool child_reads, std::uint32_t buffer_bytes);

// The environment of the user whose token a child runs under: that user's own variables, none of
// ours (a service's variables are not the desktop user's business), before anything is withheld.
// None when the system cannot build it (GetLastError says why).
std::optional<std::vector<std::string>> user_environment(HANDLE token);

// `program` and `args` as one command line that the C runtime's argument parser (and
// CommandLineToArgvW) splits back into exactly those texts. UTF-16.
std::wstring command_line(const std::string& program, const std::vector<std::string>& args);

struct SpawnPlace {
  // A job object's HANDLE: the child starts suspended, joins the job, and runs. A failed
  // assignment ends the child and is the error.
  void* job = nullptr;
  // A primary token's HANDLE: the child runs as its user (CreateProcessAsUserW).
  void* token = nullptr;
  // The window station and desktop ("winsta0\default"); empty keeps ours.
  std::wstring desktop;
};

// Starts the child as `ChildProcess::spawn` does, in `place`.
IoResult<ChildProcess> spawn_in(const boost::asio::any_io_executor& executor, const ChildOptions& options,
                                const SpawnPlace& place);

}  // namespace tav::async::win32
