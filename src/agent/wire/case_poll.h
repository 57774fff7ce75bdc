// The case poll: the runner offers what it can take now and lists the cases it holds; the server
// answers with the cases it dispatches to the runner and the ids of cases to stop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"
#include "base/uuid.h"
#include "spec/objects/compiled_test.h"

namespace tav::agent::wire {

struct CaseCapacity {
  std::uint32_t browser = 0;  // how many more browser cases the runner takes now
  bool desktop = false;       // whether it takes one desktop case now
  friend bool operator==(const CaseCapacity&, const CaseCapacity&) = default;
};

// The longest note that a held case reports, in characters.
inline constexpr std::size_t kMaxHeldNoteChars = 256;

struct HeldCase {
  Uuid case_id;
  std::uint32_t attempt = 0;
  bool started = false;
  std::optional<std::string> note;  // sent cut to its first `kMaxHeldNoteChars` characters
  friend bool operator==(const HeldCase&, const HeldCase&) = default;
};

struct CasePollRequest {
  CaseCapacity capacity;
  std::vector<HeldCase> held;
  friend bool operator==(const CasePollRequest&, const CasePollRequest&) = default;
};

// The compact JSON text of the body. Notes longer than `kMaxHeldNoteChars` characters go out cut
// at that many characters.
std::string write_case_poll_request(const CasePollRequest& request);

// The held list of one poll: the claimed cases, then the spooled ones, each case once (the higher
// attempt wins; on equal attempts an earlier entry stays only when it is started), sorted by case id.
std::vector<HeldCase> merge_held_cases(std::vector<HeldCase> claimed, std::vector<HeldCase> spooled);

// The limits of one run: times in milliseconds, sizes in bytes. Every value is a limit; none
// switches one off.
struct CaseBounds {
  std::uint64_t timeout_ms = 0;
  std::uint32_t max_actions = 0;
  std::uint64_t max_wait_ms = 0;
  std::uint64_t max_output = 0;
  std::uint64_t max_evidence = 0;
  std::uint64_t cleanup_timeout_ms = 60'000;
  std::uint32_t cleanup_actions = 512;
  std::uint32_t max_pages = 8;
  std::uint32_t max_downloads = 50;
  std::uint64_t max_download_bytes = 32ull << 20;
  std::uint64_t max_download_total = 128ull << 20;
  friend bool operator==(const CaseBounds&, const CaseBounds&) = default;
};

struct DispatchedCase {
  Uuid case_id;
  std::uint32_t attempt = 0;
  Uuid run;  // held with the case; the run's own result carries an id of the runner's
  std::int64_t revision = 0;
  spec::TavolinAgentTest test;  // the compiled test; its browser and desktop sections read per run
  // Secret values by secret name: never logged.
  std::map<std::string, std::string> secrets;
  std::optional<std::string> secrets_withheld;
  CaseBounds bounds;
  friend bool operator==(const DispatchedCase&, const DispatchedCase&) = default;
};

struct CasePoll {
  std::vector<DispatchedCase> cases;
  std::vector<Uuid> cancel;
  friend bool operator==(const CasePoll&, const CasePoll&) = default;
};

// Reads the whole answer body; any breach of the records' rules refuses the whole answer.
Result<CasePoll> read_case_poll(std::string_view body);

// The name under which a case's secrets are looked up for a test's secret reference: the
// reference up to its last "@v" (the version is dropped), or the whole reference without one.
std::string_view secret_lookup_name(std::string_view reference);

}  // namespace tav::agent::wire

template <>
struct tav::json::Record<tav::agent::wire::CaseCapacity> {
  using T = tav::agent::wire::CaseCapacity;
  static constexpr std::string_view name = "CaseCapacity";
  static constexpr auto members = std::tuple{
      required("browser", &T::browser),
      required("desktop", &T::desktop),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::HeldCase> {
  using T = tav::agent::wire::HeldCase;
  static constexpr std::string_view name = "HeldCase";
  static constexpr auto members = std::tuple{
      required("case", &T::case_id),
      required("attempt", &T::attempt),
      required("started", &T::started),
      optional("note", &T::note).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::CasePollRequest> {
  using T = tav::agent::wire::CasePollRequest;
  static constexpr std::string_view name = "CasePollRequest";
  static constexpr auto members = std::tuple{
      required("capacity", &T::capacity),
      required("held", &T::held),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::CaseBounds> {
  using T = tav::agent::wire::CaseBounds;
  static constexpr std::string_view name = "CaseBounds";
  static constexpr auto members = std::tuple{
      required("timeout_ms", &T::timeout_ms),
      required("max_actions", &T::max_actions),
      required("max_wait_ms", &T::max_wait_ms),
      required("max_output", &T::max_output),
      required("max_evidence", &T::max_evidence),
      defaulted("cleanup_timeout_ms", &T::cleanup_timeout_ms),
      defaulted("cleanup_actions", &T::cleanup_actions),
      defaulted("max_pages", &T::max_pages),
      defaulted("max_downloads", &T::max_downloads),
      defaulted("max_download_bytes", &T::max_download_bytes),
      defaulted("max_download_total", &T::max_download_total),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::DispatchedCase> {
  using T = tav::agent::wire::DispatchedCase;
  static constexpr std::string_view name = "DispatchedCase";
  static constexpr auto members = std::tuple{
      required("case", &T::case_id),
      required("attempt", &T::attempt),
      required("run", &T::run),
      required("revision", &T::revision),
      required("test", &T::test),
      defaulted("secrets", &T::secrets).secret(),
      optional("secrets_withheld", &T::secrets_withheld),
      required("bounds", &T::bounds),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::CasePoll> {
  using T = tav::agent::wire::CasePoll;
  static constexpr std::string_view name = "CasePoll";
  static constexpr auto members = std::tuple{
      required("cases", &T::cases),
      required("cancel", &T::cancel),
  };
};
