#include "agent/spool/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "agent/spool/result_evidence.h"
#include "base/digest.h"
#include "base/fd.h"
#include "base/log/output.h"
#include "base/text/utf8.h"
#include "platform/private_file.h"

namespace tav::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryFile = "entry.json";
constexpr std::string_view kTemporarySuffix = ".tmp";
// Listing errors skipped before the listing gives up.
constexpr std::size_t kMaxUnlistedEntries = 64;

spdlog::logger& spool_log() { return log::logger("tavolin_agent::spool"); }

std::string spool_error_text(const std::error_code& error) { return os_error_text(error); }

// The whole content of the file `path` (a link is not followed), read in as few calls as its size
// allows.
Result<std::string> spool_read_whole(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return Error(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error(os_error_text(errno));
  std::string bytes(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room beyond the size seen, so that a file that grew is still read whole.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Makes a rename inside `folder` survive a crash.
Result<void> spool_sync_folder(int folder) {
  if (::fsync(folder) != 0) return Error(os_error_text(errno));
  return ok();
}

Result<void> spool_sync_folder(const fs::path& folder) {
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Error(os_error_text(errno));
  return spool_sync_folder(directory.get());
}

Result<void> spool_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

// Flushes every descriptor of `descriptors` to the disk. The first flush puts the whole folder on
// the disk in one journal commit, so the later ones find little left to do. Returns the first
// failure.
Result<void> spool_sync_together(const std::vector<int>& descriptors) {
  for (const int descriptor : descriptors) {
    if (::fsync(descriptor) != 0) return Error(os_error_text(errno));
  }
  return ok();
}

// The files of one entry, written into its folder while that folder still has its temporary name.
// Each file is created new (never through an existing file or link) and private before its first
// byte. The flushes wait until every file is written: the first one then puts the whole folder on
// the disk in one journal commit, and the others find little left to do, where flushing each file
// as it is written would wait for one commit per file.
class SpoolEntryFiles {
 public:
  explicit SpoolEntryFiles(UniqueFd folder) : folder_(std::move(folder)) {}

  // Writes `bytes` as the new file `name`; `digest`, when given, is fed the same bytes on the way,
  // so the content is read once for both.
  Result<void> add(const std::string& name, std::string_view bytes, Sha256* digest) {
    UniqueFd file(::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(platform::kPrivateFileMode)));
    if (file.get() < 0) return Error(os_error_text(errno));
    // The umask may have taken bits away from the mode given at creation.
    if (::fchmod(file.get(), static_cast<mode_t>(platform::kPrivateFileMode)) != 0) {
      return Error(os_error_text(errno));
    }
    // Chunks small enough to stay in the cache between hashing and copying to the kernel.
    constexpr std::size_t kChunk = 256 * 1024;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
      const std::string_view chunk = bytes.substr(offset, kChunk);
      if (digest != nullptr) digest->update(chunk);
      TAV_TRY(spool_write_all(file.get(), chunk));
    }
    // Starts the file on its way to the disk while the next one is written; the flush below then
    // waits for less.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files_.push_back(std::move(file));
    // Keeps the number of open descriptors bounded for results with many evidence parts.
    if (files_.size() >= kMaxOpen) {
      TAV_TRY(flush_files());
    }
    return ok();
  }

  // Puts every file and the folder's own entries on the disk.
  Result<void> sync() { return flush_files(/*with_folder=*/true); }

 private:
  static constexpr std::size_t kMaxOpen = 64;

  Result<void> flush_files(bool with_folder = false) {
    std::vector<int> descriptors;
    descriptors.reserve(files_.size() + 1);
    for (const UniqueFd& file : files_) descriptors.push_back(file.get());
    if (with_folder) descriptors.push_back(folder_.get());
    TAV_TRY(spool_sync_together(descriptors));
    for (UniqueFd& file : files_) {
      // A failing close may report a late write error; the content is then not trusted.
      if (::close(file.release()) != 0) return Error(os_error_text(errno));
    }
    files_.clear();
    return ok();
  }

  UniqueFd folder_;
  std::vector<UniqueFd> files_;
};

// Makes the complete entry `temporary` the entry `complete`. An entry already there (the same run
// id put again) is swapped out in the same step and deleted afterwards: deleting it first would let
// a crash in between leave a half-deleted entry, or none at all.
Result<void> spool_replace_folder(const fs::path& temporary, const fs::path& complete) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, complete.c_str(), RENAME_NOREPLACE) == 0)
    return ok();
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the atomic forms: the old entry has to go first.
    (void)remove_path_if_exists(complete);
    std::error_code error;
    fs::rename(temporary, complete, error);
    if (error) return Error(os_error_text(error));
    return ok();
  }
  if (errno != EEXIST) return Error(os_error_text(errno));
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, complete.c_str(), RENAME_EXCHANGE) != 0) {
    return Error(os_error_text(errno));
  }
  (void)remove_path_if_exists(temporary);
  return ok();
}

// Writes the entry of `result` into the new folder `temporary`, everything on the disk when it
// returns; its size as counted against the budget. The result's evidence bytes are lent to the
// writer and given back, never copied.
Result<std::uint64_t> spool_write_entry(const fs::path& temporary, runner::api::RunResult& result) {
  (void)remove_path_if_exists(temporary);
  std::error_code error;
  fs::create_directories(temporary, error);
  if (error) return Error(spool_error_text(error));
  UniqueFd folder(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return Error(os_error_text(errno));
  SpoolEntryFiles files(std::move(folder));

  std::vector<runner::api::FileRef> refs;
  refs.reserve(result.evidence.size());
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < result.evidence.size(); ++index) {
    const std::string& bytes = result.evidence[index].bytes;
    Sha256 digest;
    TAV_TRY(files.add(std::to_string(index), bytes, &digest));
    refs.push_back(runner::api::FileRef{bytes.size(), digest.finish_hex()});
    total += bytes.size();
  }
  // The envelope describes the evidence without its bytes, which lie beside it: they are moved out
  // for the writing and back again, whatever its outcome.
  std::vector<std::string> lent;
  lent.reserve(result.evidence.size());
  for (auto& evidence : result.evidence) lent.push_back(std::exchange(evidence.bytes, std::string()));
  runner::api::Envelope envelope{std::move(result), std::move(refs)};
  const std::string text = runner::api::envelope_to_json(envelope);
  result = std::move(envelope.result);
  for (std::size_t index = 0; index < lent.size(); ++index)
    result.evidence[index].bytes = std::move(lent[index]);

  TAV_TRY(files.add(std::string(kEntryFile), text, nullptr));
  TAV_TRY(files.sync());
  return total + text.size();
}

bool spool_answers_case(const runner::api::RunResult& result) {
  return result.case_id.has_value() && result.attempt.has_value();
}

}  // namespace

std::uint64_t spooled_size(const runner::api::RunResult& result) {
  return runner::api::write_run_result(result).size() + evidence_bytes(result);
}

Result<void> remove_path_if_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return ok();
    return Error(spool_error_text(error));
  }
  if (status.type() == fs::file_type::not_found) return ok();
  if (status.type() == fs::file_type::directory) {
    // remove_all never follows a link inside the tree: a link is removed itself.
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) return Error(spool_error_text(error));
  return ok();
}

Result<std::pair<runner::api::Envelope, std::uint64_t>> read_spool_entry(const fs::path& dir) {
  auto text = spool_read_whole(dir / kEntryFile);
  if (!text) return make_error("{}: {}", kEntryFile, text.error().text());
  auto envelope = runner::api::envelope_from_json(text.value());
  if (!envelope) return make_error("{}: {}", kEntryFile, envelope.error().text());
  const auto& files = envelope.value().files;
  const auto& parts = envelope.value().result.evidence;
  if (files.size() != parts.size()) {
    return make_error("{} lists {} evidence files for {} items", kEntryFile, files.size(), parts.size());
  }
  std::uint64_t total = text.value().size();
  for (std::size_t index = 0; index < files.size(); ++index) {
    std::error_code error;
    const fs::path file = dir / std::to_string(index);
    const auto status = fs::symlink_status(file, error);
    if (!error && status.type() == fs::file_type::not_found) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!error && status.type() != fs::file_type::regular) {
      return make_error("evidence {}: not a regular file", index);
    }
    std::uint64_t size = 0;
    if (!error) size = fs::file_size(file, error);
    if (error) return make_error("evidence {}: {}", index, spool_error_text(error));
    if (size != files[index].size) {
      return make_error("evidence {} has {} bytes, not {}", index, size, files[index].size);
    }
    total += size;
  }
  return std::pair{std::move(envelope).value(), total};
}

Spool Spool::in_memory() { return Spool(); }

Spool open_spool(const fs::path& state_dir) {
  const fs::path cases = state_dir / "cases";
  std::error_code error;
  fs::create_directories(cases, error);
  if (error) {
    spool_log().warn("case results are spooled in memory: {}: {}", cases.string(), spool_error_text(error));
    return Spool::in_memory();
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(cases.c_str()), &::closedir);
  if (!listing) {
    spool_log().warn("case results are spooled in memory: {}: {}", cases.string(), os_error_text(errno));
    return Spool::in_memory();
  }
  Spool spool;
  spool.dir_ = cases;
  spool.quarantine_dir_ = state_dir / "cases-quarantine";
  spool.budget_ = kSpoolDiskBudget;

  // Each entry by its name as text (for the order and the log) and as the system has it (for the
  // entry itself: a name that is not valid UTF-8 is still the entry's name).
  std::vector<std::pair<std::string, std::string>> names;
  std::size_t unlisted = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      // An entry that cannot be read is skipped and the listing goes on, within a bound: a folder
      // that fails at every step must still end.
      if (errno == 0 || ++unlisted > kMaxUnlistedEntries) break;
      spool_log().warn("listing {}: {}; an entry is skipped", cases.string(), os_error_text(errno));
      continue;
    }
    const std::string native = entry->d_name;
    if (native == "." || native == "..") continue;
    names.emplace_back(text::to_valid_utf8(native), native);
  }
  listing.reset();
  std::sort(names.begin(), names.end());
  for (const auto& [name, native] : names) {
    if (name.ends_with(kTemporarySuffix)) {
      spool_log().warn("removing an incomplete case result (the runner stopped while writing it) entry={}",
                       name);
      (void)remove_path_if_exists(cases / native);
      continue;
    }
    auto run_id = Uuid::parse_any_form(name);
    if (!run_id) {
      spool.set_aside(native, run_id.error().text());
      continue;
    }
    auto read = read_spool_entry(cases / native);
    if (!read) {
      spool.set_aside(native, read.error().text());
      continue;
    }
    const runner::api::RunResult& result = read.value().first.result;
    if (result.run_id != run_id.value()) {
      spool.set_aside(native, "its run id differs from its name");
      continue;
    }
    if (!spool_answers_case(result)) {
      spool.set_aside(native, "it answers no case");
      continue;
    }
    SpoolEntry entry{*result.case_id, *result.attempt, read.value().second, std::nullopt};
    spool.bytes_ += entry.bytes;
    spool.entries_.insert_or_assign(run_id.value(), std::move(entry));
  }
  if (!spool.entries_.empty()) {
    spool_log().info("resuming spooled case results results={} bytes={}", spool.entries_.size(),
                     spool.bytes_);
  }
  return spool;
}

void Spool::forget(std::map<Uuid, SpoolEntry>::iterator entry) {
  bytes_ -= std::min(bytes_, entry->second.bytes);
  entries_.erase(entry);
}

void Spool::put(runner::api::RunResult result) {
  if (!spool_answers_case(result)) {
    spool_log().error("a case result without its case is not spooled run_id={}", result.run_id.to_string());
    return;
  }
  const Uuid run_id = result.run_id;
  if (auto old = entries_.find(run_id); old != entries_.end()) forget(old);
  SpoolEntry entry{*result.case_id, *result.attempt, 0, std::nullopt};
  if (!dir_) {
    entry.bytes = spooled_size(result);
    entry.result = std::move(result);
  } else {
    const std::string name = run_id.to_string();
    const fs::path complete = *dir_ / name;
    const fs::path temporary = *dir_ / (name + std::string(kTemporarySuffix));
    auto written = [&]() -> Result<std::uint64_t> {
      TAV_TRY(auto size, spool_write_entry(temporary, result));
      TAV_TRY(spool_replace_folder(temporary, complete));
      // The entry exists for a restart only once the rename itself is on the disk.
      TAV_TRY(spool_sync_folder(*dir_));
      return size;
    }();
    if (written) {
      entry.bytes = written.value();
    } else {
      spool_log().error("writing the case result to {}: {}; kept in memory until uploaded run_id={}",
                        dir_->string(), written.error().text(), name);
      entry.bytes = spooled_size(result);
      entry.result = std::move(result);
    }
  }
  bytes_ += entry.bytes;
  entries_.insert_or_assign(run_id, std::move(entry));
}

std::vector<Uuid> Spool::run_ids() const {
  std::vector<Uuid> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

const SpoolEntry* Spool::find(const Uuid& run_id) const {
  const auto found = entries_.find(run_id);
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<runner::api::RunResult> Spool::load(const Uuid& run_id) {
  const auto found = entries_.find(run_id);
  if (found == entries_.end()) return std::nullopt;
  if (found->second.result) return *found->second.result;
  if (!dir_) return std::nullopt;
  const std::string name = run_id.to_string();
  const fs::path folder = *dir_ / name;
  auto loaded = [&]() -> Result<runner::api::RunResult> {
    auto read = read_spool_entry(folder);
    if (!read) return read.error();
    runner::api::Envelope& envelope = read.value().first;
    for (std::size_t index = 0; index < envelope.files.size(); ++index) {
      auto bytes = spool_read_whole(folder / std::to_string(index));
      if (!bytes) return make_error("evidence {}: {}", index, bytes.error().text());
      if (sha256_hex(bytes.value()) != envelope.files[index].sha256) {
        return make_error("evidence {} does not match its hash", index);
      }
      envelope.result.evidence[index].bytes = std::move(bytes).value();
    }
    return std::move(envelope.result);
  }();
  if (loaded) return std::move(loaded).value();
  forget(found);
  set_aside(name, loaded.error().text());
  return std::nullopt;
}

void Spool::drop_evidence(const Uuid& run_id) {
  const auto found = entries_.find(run_id);
  if (found == entries_.end()) return;
  SpoolEntry& entry = found->second;
  if (entry.result) {
    clear_evidence(*entry.result);
    const std::uint64_t counted = spooled_size(*entry.result);
    bytes_ = bytes_ - std::min(bytes_, entry.bytes) + counted;
    entry.bytes = counted;
    return;
  }
  const std::string name = run_id.to_string();
  auto rewritten = [&]() -> Result<std::pair<std::size_t, std::uint64_t>> {
    if (!dir_) return make_error("no spool directory");
    const fs::path folder = *dir_ / name;
    auto read = read_spool_entry(folder);
    if (!read) return read.error();
    runner::api::Envelope& envelope = read.value().first;
    const std::size_t count = envelope.files.size();
    clear_evidence(envelope.result);
    envelope.files.clear();
    const std::string text = runner::api::envelope_to_json(envelope);
    TAV_TRY(platform::write_private_file(folder / kEntryFile, text));
    return std::pair{count, static_cast<std::uint64_t>(text.size())};
  }();
  if (!rewritten) {
    forget(found);
    set_aside(name, rewritten.error().text());
    return;
  }
  for (std::size_t index = 0; index < rewritten.value().first; ++index) {
    std::error_code ignored;
    fs::remove(*dir_ / name / std::to_string(index), ignored);
  }
  bytes_ = bytes_ - std::min(bytes_, entry.bytes) + rewritten.value().second;
  entry.bytes = rewritten.value().second;
}

void Spool::remove(const Uuid& run_id) {
  const auto found = entries_.find(run_id);
  if (found == entries_.end()) return;
  const bool in_memory = found->second.result.has_value();
  forget(found);
  if (in_memory || !dir_) return;
  const std::string name = run_id.to_string();
  // The entry first leaves its name in one rename: a crash while its files are deleted then leaves
  // an unfinished folder that the next opening removes, never a partial entry that would be taken
  // for a damaged result and set aside.
  const fs::path doomed = *dir_ / (name + std::string(kTemporarySuffix));
  (void)remove_path_if_exists(doomed);
  std::error_code error;
  fs::rename(*dir_ / name, doomed, error);
  auto removed = error ? remove_path_if_exists(*dir_ / name) : remove_path_if_exists(doomed);
  if (!removed) {
    spool_log().warn("removing an uploaded case result: {} run_id={}", removed.error().text(), name);
  }
}

std::vector<HeldCase> Spool::held() const {
  std::vector<HeldCase> held;
  held.reserve(entries_.size());
  for (const auto& [id, entry] : entries_)
    held.push_back(HeldCase{entry.case_id, entry.attempt, true, std::nullopt});
  return held;
}

// `name` is the entry's name as the system has it, which need not be valid UTF-8.
void Spool::set_aside(const std::string& name, const std::string& reason) {
  ++unreadable_;
  if (!dir_ || !quarantine_dir_) return;
  const fs::path source = *dir_ / name;
  fs::path target = *quarantine_dir_ / name;
  std::error_code error;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    target = *quarantine_dir_ / fmt::format("{}-{}", name, Uuid::new_v7().to_string());
  }
  error.clear();
  fs::create_directories(*quarantine_dir_, error);
  if (!error) fs::rename(source, target, error);
  if (error) {
    spool_log().error(
        "a spooled case result is unreadable ({}) and could not be set aside ({}); removing it entry={}",
        reason, spool_error_text(error), text::to_valid_utf8(name));
    (void)remove_path_if_exists(source);
    return;
  }
  spool_log().error("a spooled case result is unreadable ({}); set aside in {} entry={}", reason,
                    text::to_valid_utf8(target.string()), text::to_valid_utf8(name));
}

}  // namespace tav::agent
