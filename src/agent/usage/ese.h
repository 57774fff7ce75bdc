// A thin, read-only layer over the ESENT engine for reading a copied resource usage database: open
// it with recovery switched off, find columns by name, walk rows and turn column values into typed
// values.
//
// Every engine call that can fail is checked; a negative result becomes "<operation>: JET error
// <code>". Handles are released on every failure path: a failed open ends the session (once begun)
// and always terminates the instance; a table is closed whichever way a walk over it ends. One
// database at a time per process (the instance name is fixed), used from one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/ese_api.h"

namespace tav::agent::usage {

// Column types (JET_coltyp) that the layer converts.
enum class ColumnType : std::uint32_t {
  Bit = 1,
  UnsignedByte = 2,
  Short = 3,
  Long = 4,
  Currency = 5,
  IeeeSingle = 6,
  IeeeDouble = 7,
  DateTime = 8,
  Binary = 9,
  Text = 10,
  LongBinary = 11,
  LongText = 12,
  UnsignedLong = 14,
  LongLong = 15,
  Guid = 16,
  UnsignedShort = 17,
  UnsignedLongLong = 18,
};

struct EseDatabase {
  std::uint64_t instance = 0;
  std::uint64_t session = 0;
  std::uint32_t database = 0;
};

struct ColumnRef {
  std::uint32_t found = 0;  // 1 when found
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

struct EseNull {
  friend bool operator==(const EseNull&, const EseNull&) = default;
};
// An OLE Automation date: days since 1899-12-30.
struct EseDateTime {
  double days = 0;
  friend bool operator==(const EseDateTime&, const EseDateTime&) = default;
};
using EseBytes = std::vector<std::uint8_t>;
using EseValue = std::variant<EseNull, std::int64_t, double, EseDateTime, std::string, EseBytes>;

// The instance name, so that a second open in one process is refused by the engine.
inline constexpr std::u16string_view kEseInstanceName = u"tav-usage";

Result<EseDatabase> open_ese_database(platform::EseApi& api, const std::string& path,
                                      const std::string& working_directory);
// Closes the database, ends the session and terminates the instance, ignoring their results.
void close_ese_database(platform::EseApi& api, const EseDatabase& database);

// Opens a table read-only ("JetOpenTable <name>: JET error <code>").
Result<std::uint64_t> open_table(platform::EseApi& api, const EseDatabase& database,
                                 const std::string& table);

// One reference per wanted name, in that order; names compare ASCII case-insensitively and whole.
Result<std::vector<ColumnRef>> column_ids(platform::EseApi& api, const EseDatabase& database,
                                          const std::string& table, const std::vector<std::string>& wanted);

// The value of a column of the current row, converted by its type.
Result<EseValue> retrieve_column(platform::EseApi& api, std::uint64_t session, std::uint64_t table,
                                 std::uint32_t column, std::uint32_t type);

// Converts the bytes of a column value of `type` (the table of conversions in ese.cpp).
EseValue convert_column(std::uint32_t type, std::span<const std::uint8_t> bytes);

// Bytes of even length (at least 2) as UTF-16LE, others as UTF-8, invalid sequences as U+FFFD;
// trailing NUL characters removed.
std::string decode_ese_text(std::span<const std::uint8_t> bytes);

// "<operation>: JET error <code>".
Error jet_error(std::string_view operation, platform::JetErr code);

// Calls `visit` for each row of an open table, from the first; stops at the end, at the first
// failed move ("JetMove over rows: JET error <code>") or at the first error `visit` returns.
template <typename Visit>
Result<void> walk_rows(platform::EseApi& api, std::uint64_t session, std::uint64_t table, Visit&& visit) {
  for (platform::JetErr moved = api.move(session, table, platform::kJetMoveFirst);;
       moved = api.move(session, table, platform::kJetMoveNext)) {
    if (moved == platform::kJetErrNoCurrentRecord) return ok();
    if (moved < 0) return jet_error("JetMove over rows", moved);
    TAV_TRY(visit());
  }
}

}  // namespace tav::agent::usage
