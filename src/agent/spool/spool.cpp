/*
 * Keeps finished case results until they are removed, on disk where possible and in memory
 * otherwise. `open_spool` builds the map of entries from the folders it finds; `put` adds to it
 * through `write_entry`, which falls back to holding the result in the entry itself. An empty
 * `dir_` means memory mode, and a filled `SpoolEntry::result` means that this one entry is not on
 * disk, so the methods choose their path by these two. `bytes_` follows the sum of the entries'
 * counts and has to be adjusted whenever an entry is added, recounted or forgotten. Entries that
 * fail to read back go through `set_aside`.
 */
#include "agent/spool/spool.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "agent/spool/result_evidence.h"
#include "agent/spool/spool_files.h"
#include "base/digest.h"
#include "base/fd.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "base/text/utf8.h"
#include "platform/private_file.h"

namespace tav::agent::spool {

namespace fs = std::filesystem;

namespace {

// Evidence files are named by plain numbers, so this name cannot collide with one of them.
constexpr std::string_view kEntryFile = "entry.json";
// Marks a folder as unfinished or on its way out: `write_entry` and `remove` both use it, and
// `open_spool` deletes what carries it without reading it.
constexpr std::string_view kTemporarySuffix = ".tmp";

spdlog::logger& spool_log() { return log::logger("tavolin_agent::spool"); }

std::string spool_error_text(const std::error_code& error) { return os_error_text(error); }

// Writes the entry of `result` into the new folder `temporary`, everything on the disk when it
// returns; its size as counted against the budget. The result's evidence bytes are lent to the
// writer and given back, never copied.
Result<std::uint64_t> spool_write_entry(const fs::path& temporary, runner::api::RunResult& result) {
  (void)remove_path_if_exists(temporary);
  // The folder has to start out empty: evidence files are created with O_EXCL, so a leftover `0`
  // from an earlier attempt would make the first `add` fail, while `create_directories` accepts an
  // existing folder without an error.
  std::error_code error;
  fs::create_directories(temporary, error);
  if (error) return Error(spool_error_text(error));
  TAV_TRY(auto files, SpoolEntryFiles::open(temporary));

  std::vector<runner::api::FileRef> refs;
  refs.reserve(result.evidence.size());
  std::uint64_t total = 0;
  // The position is the only link between an evidence item, its file name and its `FileRef`.
  // `read_spool_entry` and `load` rebuild the names from the same index, so the order of `refs`
  // must stay that of `result.evidence`.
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
  // The envelope takes the result by move, so `result` is hollow until it is moved back two lines
  // below. No early return may be placed in between, or the caller would lose the result.
  runner::api::Envelope envelope{std::move(result), std::move(refs)};
  const std::string text = runner::api::envelope_to_json(envelope);
  result = std::move(envelope.result);
  for (std::size_t index = 0; index < lent.size(); ++index)
    result.evidence[index].bytes = std::move(lent[index]);

  // Comes after the evidence bytes are back in place, because TAV_TRY leaves the function on a
  // failure and the caller then keeps `result` in memory.
  TAV_TRY(files.add(std::string(kEntryFile), text, nullptr));
  TAV_TRY(files.sync());
  // Evidence of 100 and 50 bytes with an envelope of 300 gives 450, the same sum that
  // `read_spool_entry` finds when the entry is read again.
  return total + text.size();
}

// `put` and `open_spool` dereference both optionals when they build a `SpoolEntry`, so a result
// has to pass this check first.
bool spool_answers_case(const runner::api::RunResult& result) {
  return result.case_id.has_value() && result.attempt.has_value();
}

}  // namespace

// This counts the JSON of the bare result, whereas an entry on disk counts the envelope with its
// file list. The two can differ for the same result, so a move from memory to disk needs a new
// count.
std::uint64_t spooled_size(const runner::api::RunResult& result) {
  return runner::api::write_run_result(result).size() + evidence_bytes(result);
}

Result<void> remove_path_if_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path may be reported as an error or as the type `not_found`, so both are taken as
  // success.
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

// The returned envelope has its evidence items without their bytes; `load` fills them in. Error
// texts name the part that failed, since callers pass them on as the reason for setting the entry
// aside.
Result<std::pair<runner::api::Envelope, std::uint64_t>> read_spool_entry(const fs::path& dir) {
  auto text = spool_read_whole(dir / kEntryFile);
  if (!text) return make_error("{}: {}", kEntryFile, text.error().text());
  auto envelope = runner::api::envelope_from_json(text.value());
  if (!envelope) return make_error("{}: {}", kEntryFile, envelope.error().text());
  const auto& files = envelope.value().files;
  const auto& parts = envelope.value().result.evidence;
  // `load` uses an index into `files` to write into `evidence`, so equal lengths keep that index
  // in range.
  if (files.size() != parts.size()) {
    return make_error("{} lists {} evidence files for {} items", kEntryFile, files.size(), parts.size());
  }
  std::uint64_t total = text.value().size();
  for (std::size_t index = 0; index < files.size(); ++index) {
    std::error_code error;
    const fs::path file = dir / std::to_string(index);
    const auto status = fs::symlink_status(file, error);
    // Turns a missing file into an ordinary error, so that the reason reads as a missing file and
    // not as "not a regular file".
    if (!error && status.type() == fs::file_type::not_found) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!error && status.type() != fs::file_type::regular) {
      return make_error("evidence {}: not a regular file", index);
    }
    std::uint64_t size = 0;
    if (!error) size = fs::file_size(file, error);
    if (error) return make_error("evidence {}: {}", index, spool_error_text(error));
    // Catches a truncated file without reading it: with 1000 bytes listed and 512 present, the
    // entry is refused here. Changed content of the right length is found only by the hash check
    // in `load`.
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
    const std::string why = fmt::format("{}: {}", path_to_utf8(cases), spool_error_text(error));
    spool_log().warn("case results are spooled in memory: {}", why);
    Spool spool = Spool::in_memory();
    spool.memory_reason_ = why;
    return spool;
  }
  auto listing = spool_list_folder(cases);
  if (!listing) {
    const std::string why = fmt::format("{}: {}", path_to_utf8(cases), listing.error().text());
    spool_log().warn("case results are spooled in memory: {}", why);
    Spool spool = Spool::in_memory();
    spool.memory_reason_ = why;
    return spool;
  }
  for (const std::string& skipped : listing.value().skipped) {
    spool_log().warn("listing {}: {}; an entry is skipped", path_to_utf8(cases), skipped);
  }
  // The folders must be set before the loop below, because `set_aside` moves nothing while either
  // of them is empty.
  Spool spool;
  spool.dir_ = cases;
  spool.quarantine_dir_ = state_dir / "cases-quarantine";
  spool.budget_ = kSpoolDiskBudget;

  // Each entry by its name as text (for the order and the log) and as the system has it (for the
  // entry itself).
  std::vector<std::pair<std::string, fs::path>> names;
  for (fs::path& native : listing.value().names) names.emplace_back(path_to_utf8(native), std::move(native));
  std::sort(names.begin(), names.end());
  for (const auto& [name, native] : names) {
    if (name.ends_with(kTemporarySuffix)) {
      // A write or a removal that did not end: a write that failed removes its own leftovers, so
      // the runner stopped during it.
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
    // `load` and `remove` derive the folder from the map key, while the result carries its own run
    // id. Both must name the same run.
    if (result.run_id != run_id.value()) {
      spool.set_aside(native, "its run id differs from its name");
      continue;
    }
    if (!spool_answers_case(result)) {
      spool.set_aside(native, "it answers no case");
      continue;
    }
    // Only the key figures stay in memory. The empty `result` marks the entry as being on disk,
    // and the envelope just read is dropped.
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

// Changes only the map and the count, nothing on disk. The iterator is invalid afterwards, so
// callers read what they need from the entry first. The `min` stops the unsigned total from
// wrapping below zero.
void Spool::forget(std::map<Uuid, SpoolEntry>::iterator entry) {
  bytes_ -= std::min(bytes_, entry->second.bytes);
  entries_.erase(entry);
}

// Needs `dir_` to be set, which both callers check. `result` is lent: it is whole again on return,
// so after a failure the caller can still hold it in memory. The lambda gathers the steps so that
// the first failure of any of them reaches the one cleanup below.
Result<std::uint64_t> Spool::write_entry(const Uuid& run_id, runner::api::RunResult& result,
                                         std::string& left) {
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
    memory_reason_.reset();
    return written;
  }
  // What the write left would fill the disk further and be taken for a crash at the next start.
  const auto removed = remove_path_if_exists(temporary);
  if (!removed) {
    left = fmt::format("; its partial entry {} could not be removed: {}", path_to_utf8(temporary),
                       removed.error().text());
  }
  memory_reason_ = fmt::format("writing to {}: {}", path_to_utf8(*dir_), written.error().text());
  return written;
}

void Spool::put(runner::api::RunResult result) {
  if (!spool_answers_case(result)) {
    spool_log().error("a case result without its case is not spooled run_id={}", result.run_id.to_string());
    return;
  }
  const Uuid run_id = result.run_id;
  // The old entry's bytes leave the total before the new ones are added, so that a run put twice
  // is not counted twice. A folder it has on disk is left for `spool_replace_folder` to swap out.
  if (auto old = entries_.find(run_id); old != entries_.end()) forget(old);
  SpoolEntry entry{*result.case_id, *result.attempt, 0, std::nullopt};
  bool on_disk = false;
  std::string left;
  if (!dir_) {
    entry.bytes = spooled_size(result);
    entry.result = std::move(result);
  } else if (auto written = write_entry(run_id, result, left)) {
    entry.bytes = written.value();
    on_disk = true;
  } else {
    spool_log().error("writing the case result to {}: {}; kept in memory until uploaded{} run_id={}",
                      dir_->string(), written.error().text(), left, run_id.to_string());
    entry.bytes = spooled_size(result);
    entry.result = std::move(result);
  }
  // The count is added only here because it depends on where the result ended up: the size
  // written, or `spooled_size` when it is held in memory.
  bytes_ += entry.bytes;
  entries_.insert_or_assign(run_id, std::move(entry));
  // The disk takes writes again: what it could not take before goes there too.
  if (on_disk) keep_held_on_disk();
}

std::size_t Spool::keep_held_on_disk() {
  if (!dir_) return 0;
  std::size_t kept = 0;
  // Only the values change during the loop, never the keys, so the iteration stays valid while
  // entries move to disk.
  for (auto& [run_id, entry] : entries_) {
    if (!entry.result) continue;
    std::string left;
    auto written = write_entry(run_id, *entry.result, left);
    // The disk still refuses: the others would fare no better now.
    if (!written) break;
    // Replaces the old count with the new one: with a total of 1000 and an entry that counted 300
    // in memory and takes 320 on disk, the total becomes 1020.
    bytes_ = bytes_ - std::min(bytes_, entry.bytes) + written.value();
    entry.bytes = written.value();
    // The copy in memory is released only after the write has succeeded; when the loop breaks
    // above, the entry still holds its result.
    entry.result.reset();
    ++kept;
  }
  if (kept > 0) {
    spool_log().info("case results held in memory are on disk again results={} left_in_memory={}", kept,
                     memory_run_ids().size());
  }
  return kept;
}

std::vector<Uuid> Spool::run_ids() const {
  std::vector<Uuid> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

std::vector<Uuid> Spool::memory_run_ids() const {
  std::vector<Uuid> ids;
  for (const auto& [id, entry] : entries_) {
    if (entry.result) ids.push_back(id);
  }
  return ids;
}

// The pointer leads into the map and is valid until that entry is forgotten, which a `put` of the
// same run id also does.
const SpoolEntry* Spool::find(const Uuid& run_id) const {
  const auto found = entries_.find(run_id);
  return found == entries_.end() ? nullptr : &found->second;
}

// A result held in memory is copied and stays in the spool. One on disk is read afresh on each
// call, and a failed read changes the spool, which is why this is not const.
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
      // The bytes are compared with the recorded hash before they enter the result, so one damaged
      // part rejects the whole entry instead of yielding a partial result.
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
  // A held result is changed in place and counted again. One on disk needs its envelope rewritten,
  // which the rest of the method does.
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
    // Taken before the list is cleared, since it is the only record of how many numbered files
    // have to be deleted afterwards.
    const std::size_t count = envelope.files.size();
    clear_evidence(envelope.result);
    envelope.files.clear();
    const std::string text = runner::api::envelope_to_json(envelope);
    // The envelope is rewritten before the evidence files go. A stop in between leaves extra files
    // that the new envelope does not list and that reading ignores; the reverse order would leave
    // an envelope listing files that are gone, and the entry would be set aside as damaged.
    TAV_TRY(platform::write_private_file(folder / kEntryFile, text));
    return std::pair{count, static_cast<std::uint64_t>(text.size())};
  }();
  if (!rewritten) {
    forget(found);
    set_aside(name, rewritten.error().text());
    return;
  }
  // A file that cannot be deleted does not fail the call, since the envelope no longer refers to
  // it.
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
  // Read before `forget` erases the entry it comes from.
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
  // When the rename fails, the folder is deleted under its own name instead. The entry is already
  // forgotten by then, so a failed deletion is only logged.
  auto removed = error ? remove_path_if_exists(*dir_ / name) : remove_path_if_exists(doomed);
  if (!removed) {
    spool_log().warn("removing an uploaded case result: {} run_id={}", removed.error().text(), name);
  }
}

// Answers from the map alone, without reading the disk, and reports entries in memory and on disk
// alike.
std::vector<wire::HeldCase> Spool::held() const {
  std::vector<wire::HeldCase> held;
  held.reserve(entries_.size());
  for (const auto& [id, entry] : entries_)
    held.push_back(wire::HeldCase{entry.case_id, entry.attempt, true, std::nullopt});
  return held;
}

// `name` is the entry's name as the system has it, which need not be valid UTF-8.
void Spool::set_aside(const fs::path& name, const std::string& reason) {
  // Counted before the early return, so the number rises even when there is no folder to move the
  // entry to.
  ++unreadable_;
  if (!dir_ || !quarantine_dir_) return;
  const fs::path source = *dir_ / name;
  fs::path target = *quarantine_dir_ / name;
  std::error_code error;
  // A name already taken in the quarantine gets `-` and a new UUID appended, so an earlier entry
  // set aside there is kept. A status check that fails for another reason also counts as taken.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    target += "-" + Uuid::new_v7().to_string();
  }
  error.clear();
  fs::create_directories(*quarantine_dir_, error);
  // The move is tried only when the quarantine folder is there. Failures of either step share the
  // branch below, which deletes the entry so that it is not met again at the next opening.
  if (!error) fs::rename(source, target, error);
  if (error) {
    spool_log().error(
        "a spooled case result is unreadable ({}) and could not be set aside ({}); removing it entry={}",
        reason, spool_error_text(error), path_to_utf8(name));
    (void)remove_path_if_exists(source);
    return;
  }
  spool_log().error("a spooled case result is unreadable ({}); set aside in {} entry={}", reason,
                    path_to_utf8(target), path_to_utf8(name));
}

}  // namespace tav::agent::spool
