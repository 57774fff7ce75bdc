// The case results that the server has not yet answered for.
//
// On disk under the state directory: `cases/<run id>/` holds `entry.json` (the result without its
// evidence bytes, and the size and SHA-256 of each evidence part) and one file per evidence part,
// named by its position (`0`, `1`, ...). An entry is written as `cases/<run id>.tmp` and becomes
// complete by one rename of the whole folder, so after a crash only complete entries come back;
// unfinished ones are deleted at the next opening. An entry that cannot be read back is moved to
// `cases-quarantine`, counted and forgotten; it is never deleted silently.
//
// When `cases` cannot be used the spool keeps its results in memory for the life of the process;
// a result whose entry cannot be written (a full disk) is kept in memory until it is uploaded or the
// disk takes it again, and what the failed write left is removed.
//
// Not synchronised and never failing: its owner keeps it behind the spool lock, and every failure
// ends in a log event with the result kept in memory, set aside or forgotten as described.
// Entries on disk are not held in memory: a result is read from disk only while it is posted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/wire/case_poll.h"
#include "base/error.h"
#include "base/uuid.h"
#include "runner/api/envelope.h"
#include "runner/api/run_result.h"

namespace tav::agent::spool {

inline constexpr std::uint64_t kSpoolDiskBudget = 268'435'456;
inline constexpr std::uint64_t kSpoolMemoryBudget = 67'108'864;

struct SpoolEntry {
  Uuid case_id;
  std::uint32_t attempt = 0;
  // What the entry counts against the budget.
  std::uint64_t bytes = 0;
  // Present only when the entry is not on disk.
  std::optional<runner::api::RunResult> result;
};

class Spool {
 public:
  // An empty spool that keeps its results in memory.
  static Spool in_memory();

  // Spools `result` under its run id, replacing an entry with the same run id. A result that
  // answers no case is dropped with an error event. Once written, the results held in memory are
  // written too (`keep_held_on_disk`).
  void put(runner::api::RunResult result);
  // Writes the results held in memory to the disk, in run id order, until the disk refuses one;
  // the number written. Nothing in memory mode.
  std::size_t keep_held_on_disk();
  // The run ids of all entries, ascending.
  std::vector<Uuid> run_ids() const;
  // A copy of the spooled result with its evidence bytes; none when the run id is not spooled or
  // its entry cannot be read back (it is then set aside and forgotten).
  std::optional<runner::api::RunResult> load(const Uuid& run_id);
  // Removes the evidence of the spooled result and counts it again.
  void drop_evidence(const Uuid& run_id);
  // Forgets the entry and deletes it from disk.
  void remove(const Uuid& run_id);
  // One held case per entry, ascending by run id: started, no note.
  std::vector<wire::HeldCase> held() const;

  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  const std::optional<std::filesystem::path>& quarantine_dir() const { return quarantine_dir_; }
  std::uint64_t budget() const { return budget_; }
  std::uint64_t bytes() const { return bytes_; }
  std::size_t size() const { return entries_.size(); }
  // Entries set aside and not yet reported.
  std::uint64_t unreadable() const { return unreadable_; }
  // The run ids of the entries held in memory only, ascending: those that a stop would lose.
  std::vector<Uuid> memory_run_ids() const;
  // Why results are not kept on disk: the last failure to use the disk (the folder or a write),
  // until a write succeeds again.
  const std::optional<std::string>& memory_reason() const { return memory_reason_; }
  // The entry of `run_id`, or null.
  const SpoolEntry* find(const Uuid& run_id) const;

 private:
  friend Spool open_spool(const std::filesystem::path& state_dir);
  Spool() = default;

  void set_aside(const std::filesystem::path& name, const std::string& reason);
  // Writes the entry of `result` and makes it complete; a failure notes why in `memory_reason_`
  // and removes what the write left (or says in `left` why it could not).
  Result<std::uint64_t> write_entry(const Uuid& run_id, runner::api::RunResult& result, std::string& left);
  void forget(std::map<Uuid, SpoolEntry>::iterator entry);

  std::optional<std::filesystem::path> dir_;
  std::optional<std::filesystem::path> quarantine_dir_;
  std::uint64_t budget_ = kSpoolMemoryBudget;
  std::map<Uuid, SpoolEntry> entries_;
  std::uint64_t bytes_ = 0;
  std::uint64_t unreadable_ = 0;
  std::optional<std::string> memory_reason_;
};

// Opens the spool in `cases` under `state_dir`: resumes the complete entries, deletes unfinished
// ones, sets aside bad ones; falls back to memory when `cases` cannot be created or listed.
Spool open_spool(const std::filesystem::path& state_dir);

// Reads an entry folder: its envelope and its total size on disk (entry.json and the evidence files
// listed). Checks the counts and the sizes, not the digests.
Result<std::pair<runner::api::Envelope, std::uint64_t>> read_spool_entry(const std::filesystem::path& dir);

// What a result held in memory counts: its JSON and its evidence bytes.
std::uint64_t spooled_size(const runner::api::RunResult& result);

// Deletes `path` without following links: a folder with its tree, anything else itself. A path that
// does not exist is a success.
Result<void> remove_path_if_exists(const std::filesystem::path& path);

}  // namespace tav::agent::spool
