// The Extensible Storage Engine (esent.dll) as the usage library reads a copied resource usage
// database with it: the few Jet calls it makes, each returning the engine's JET_ERR (negative:
// error, positive: warning, 0: success), with handles passed as plain numbers.
//
// `system_ese_api()` gives the system's engine: on Windows the calls of esent.dll; on this system
// an engine that refuses to create an instance (-1, "not available"). `FakeEseApi`
// (tests/platform/fakes/fake_ese.h) plays a scripted engine at the level of these calls for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tav::platform {

using JetErr = std::int32_t;

inline constexpr JetErr kJetErrNoCurrentRecord = -1603;
inline constexpr JetErr kJetErrDatabaseDirtyShutdown = -550;
inline constexpr JetErr kJetWrnColumnNull = 1004;
inline constexpr JetErr kJetWrnBufferTruncated = 1006;

inline constexpr std::int32_t kJetMoveFirst = static_cast<std::int32_t>(0x80000000);
inline constexpr std::int32_t kJetMoveNext = 1;

inline constexpr std::uint32_t kJetParamSystemPath = 0;
inline constexpr std::uint32_t kJetParamTempPath = 1;
inline constexpr std::uint32_t kJetParamLogFilePath = 2;
inline constexpr std::uint32_t kJetParamRecovery = 34;
inline constexpr std::uint32_t kJetParamDatabasePageSize = 64;

inline constexpr std::uint32_t kJetBitDbReadOnly = 1;
inline constexpr std::uint32_t kJetBitTableReadOnly = 4;

// The three columns of a column list (JetGetTableColumnInfo at level JET_ColInfoList) that name a
// column, and its temporary table.
struct JetColumnList {
  std::uint64_t table = 0;
  std::uint32_t name_column = 0;  // columnidcolumnname
  std::uint32_t id_column = 0;    // columnidcolumnid
  std::uint32_t type_column = 0;  // columnidcoltyp
};

class EseApi {
 public:
  virtual ~EseApi() = default;

  // Names and paths are UTF-16 without their terminating NUL; the implementation adds it.
  virtual JetErr create_instance(std::u16string_view name, std::uint64_t& instance) = 0;
  // A text parameter when `text` is not empty, else the number.
  virtual JetErr set_system_parameter(std::uint64_t instance, std::uint32_t parameter, std::uint64_t number,
                                      std::u16string_view text) = 0;
  virtual JetErr init(std::uint64_t& instance) = 0;
  virtual JetErr begin_session(std::uint64_t instance, std::uint64_t& session) = 0;
  virtual JetErr attach_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits) = 0;
  virtual JetErr open_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits,
                               std::uint32_t& database) = 0;
  virtual JetErr open_table(std::uint64_t session, std::uint32_t database, std::u16string_view name,
                            std::uint32_t bits, std::uint64_t& table) = 0;
  virtual JetErr column_list(std::uint64_t session, std::uint64_t table, JetColumnList& list) = 0;
  virtual JetErr move(std::uint64_t session, std::uint64_t table, std::int32_t rows) = 0;
  // Copies up to `buffer.size()` bytes of the column's value of the current row; `actual` is the
  // value's whole size.
  virtual JetErr retrieve_column(std::uint64_t session, std::uint64_t table, std::uint32_t column,
                                 std::span<std::uint8_t> buffer, std::uint32_t& actual) = 0;
  virtual JetErr close_table(std::uint64_t session, std::uint64_t table) = 0;
  virtual JetErr close_database(std::uint64_t session, std::uint32_t database, std::uint32_t flags) = 0;
  virtual JetErr end_session(std::uint64_t session, std::uint32_t flags) = 0;
  virtual JetErr term(std::uint64_t instance) = 0;
};

std::shared_ptr<EseApi> system_ese_api();

}  // namespace tav::platform
