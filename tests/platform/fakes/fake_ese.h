// A scripted ESENT engine for tests, at the level of the Jet calls: databases hold tables of
// columns (name, id, column type) and raw rows; any call can be made to fail with a chosen code,
// for a number of calls or until `recover()` (a dirty copy that attaches only after repair); and
// every call is logged, so tests can check that handles are released, in order, on every path.
//
// Like the real engine it refuses a second instance of the same name while one lives. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ese_api.h"

namespace tav::platform {

struct FakeEseColumn {
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t type = 0;  // JET_coltyp
};

// One row: column id to its raw bytes; a column absent from the map is null.
using FakeEseRow = std::map<std::uint32_t, std::vector<std::uint8_t>>;

struct FakeEseTable {
  std::string name;
  std::vector<FakeEseColumn> columns;
  std::vector<FakeEseRow> rows;
};

// The error code the engine gives for a second instance of the same name.
inline constexpr JetErr kJetErrInstanceNameInUse = -1086;

class FakeEseApi final : public EseApi {
 public:
  void add_table(FakeEseTable table);

  // The next `times` calls of `operation` fail with `code` (every call when `times` is none).
  // Operations are named as in the log: "JetCreateInstance", "JetSetSystemParameter",
  // "JetInit", "JetBeginSession", "JetAttachDatabase", "JetOpenDatabase", "JetOpenTable",
  // "JetGetTableColumnInfo", "JetMove", "JetRetrieveColumn".
  void fail(const std::string& operation, JetErr code, std::optional<int> times = std::nullopt);
  // The copy has been repaired: scripted failures of "JetAttachDatabase" end.
  void recover();

  // Each call as "<operation>" or "<operation> <argument>", in order; "JetMove" and
  // "JetRetrieveColumn" are left out to keep the log short.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Instances, sessions, opened databases and tables still open.
  int open_handles() const;
  // The text parameters set on the last instance, by parameter number.
  std::map<std::uint32_t, std::string> text_parameters() const;

  JetErr create_instance(std::u16string_view name, std::uint64_t& instance) override;
  JetErr set_system_parameter(std::uint64_t instance, std::uint32_t parameter, std::uint64_t number,
                              std::u16string_view text) override;
  JetErr init(std::uint64_t& instance) override;
  JetErr begin_session(std::uint64_t instance, std::uint64_t& session) override;
  JetErr attach_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits) override;
  JetErr open_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits,
                       std::uint32_t& database) override;
  JetErr open_table(std::uint64_t session, std::uint32_t database, std::u16string_view name,
                    std::uint32_t bits, std::uint64_t& table) override;
  JetErr column_list(std::uint64_t session, std::uint64_t table, JetColumnList& list) override;
  JetErr move(std::uint64_t session, std::uint64_t table, std::int32_t rows) override;
  JetErr retrieve_column(std::uint64_t session, std::uint64_t table, std::uint32_t column,
                         std::span<std::uint8_t> buffer, std::uint32_t& actual) override;
  JetErr close_table(std::uint64_t session, std::uint64_t table) override;
  JetErr close_database(std::uint64_t session, std::uint32_t database, std::uint32_t flags) override;
  JetErr end_session(std::uint64_t session, std::uint32_t flags) override;
  JetErr term(std::uint64_t instance) override;

 private:
  struct Failure {
    JetErr code = 0;
    std::optional<int> remaining;
  };
  struct OpenTable {
    const FakeEseTable* table = nullptr;
    FakeEseTable temporary;  // the column list of a table, when this is one
    bool is_temporary = false;
    std::optional<std::size_t> row;
  };

  // The scripted failure of `operation`, consuming one; 0 when none. Caller holds `mutex_`.
  JetErr scripted(const std::string& operation);
  void log(std::string entry);

  mutable std::mutex mutex_;
  std::map<std::string, FakeEseTable> tables_;
  std::map<std::string, Failure> failures_;
  std::vector<std::string> calls_;
  std::map<std::uint64_t, std::string> instances_;  // handle -> name
  std::map<std::uint32_t, std::string> parameters_;
  std::map<std::uint64_t, bool> sessions_;
  std::map<std::uint32_t, bool> databases_;
  std::map<std::uint64_t, OpenTable> open_tables_;
  std::uint64_t next_handle_ = 100;
};

}  // namespace tav::platform
