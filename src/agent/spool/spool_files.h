// The spool's file steps that differ between systems: reading an entry's file, writing an entry's
// files and putting them on the disk, and moving a finished entry into place.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/error.h"

namespace tav::agent::spool {

// The whole content of the file `path` (a link is not followed), read in as few calls as its size
// allows.
Result<std::string> spool_read_whole(const std::filesystem::path& path);

// The entries of a folder by the names the system gives them ("." and ".." left out), and the
// failures of the entries that could not be read: those are skipped and the listing goes on, up to
// `kMaxUnlistedEntries` of them, so that a folder that fails at every step still ends.
struct SpoolListing {
  std::vector<std::filesystem::path> names;
  std::vector<std::string> skipped;
};
inline constexpr std::size_t kMaxUnlistedEntries = 64;
Result<SpoolListing> spool_list_folder(const std::filesystem::path& folder);

// Makes a rename inside `folder` survive a crash.
Result<void> spool_sync_folder(const std::filesystem::path& folder);

// Makes the complete entry `temporary` the entry `complete`. An entry already there (the same run
// id put again) is replaced and deleted afterwards.
Result<void> spool_replace_folder(const std::filesystem::path& temporary,
                                  const std::filesystem::path& complete);

// The files of one entry, written into its folder while that folder still has its temporary name.
// Each file is created new (never through an existing file or link) and private before its first
// byte. The flushes wait until every file is written.
class SpoolEntryFiles {
 public:
  static Result<SpoolEntryFiles> open(const std::filesystem::path& folder);

  SpoolEntryFiles(SpoolEntryFiles&&) noexcept;
  SpoolEntryFiles& operator=(SpoolEntryFiles&&) noexcept;
  ~SpoolEntryFiles();

  // Writes `bytes` as the new file `name`; `digest`, when given, is fed the same bytes on the way,
  // so the content is read once for both.
  Result<void> add(const std::string& name, std::string_view bytes, Sha256* digest);

  // Puts every file and the folder's own entries on the disk.
  Result<void> sync();

  struct State;

 private:
  explicit SpoolEntryFiles(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tav::agent::spool
