#include "agent/usage/ese.h"

#include <algorithm>
#include <cstring>

#include "agent/usage/matching.h"
#include "base/text/utf8.h"
#include "platform/wide_text.h"

namespace tav::agent::usage {
namespace {

using platform::EseApi;
using platform::JetErr;

template <typename T>
T read_le(std::span<const std::uint8_t> bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

EseValue bytes_value(std::span<const std::uint8_t> bytes) { return EseBytes(bytes.begin(), bytes.end()); }

// Closes a table when it goes out of scope.
class TableCloser {
 public:
  TableCloser(EseApi& api, std::uint64_t session, std::uint64_t table)
      : api_(api), session_(session), table_(table) {}
  TableCloser(const TableCloser&) = delete;
  TableCloser& operator=(const TableCloser&) = delete;
  ~TableCloser() { (void)api_.close_table(session_, table_); }

 private:
  EseApi& api_;
  std::uint64_t session_;
  std::uint64_t table_;
};

std::optional<std::uint64_t> number_of(const EseValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<std::uint64_t>(*integer);
  return std::nullopt;
}

}  // namespace

Error jet_error(std::string_view operation, JetErr code) {
  return make_error("{}: JET error {}", operation, code);
}

std::string decode_ese_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t index = 0; index < units.size(); ++index) {
      units[index] = static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    }
    text = platform::utf16_to_utf8(units);
  } else {
    text = text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

EseValue convert_column(std::uint32_t type, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  switch (static_cast<ColumnType>(type)) {
    case ColumnType::Bit:
      if (n == 0) return EseNull{};
      return std::int64_t{bytes[0] != 0 ? 1 : 0};
    case ColumnType::UnsignedByte:
      if (n == 0) return EseNull{};
      return std::int64_t{bytes[0]};
    case ColumnType::Short:
      return n >= 2 ? EseValue(std::int64_t{read_le<std::int16_t>(bytes)}) : bytes_value(bytes);
    case ColumnType::Long:
      return n >= 4 ? EseValue(std::int64_t{read_le<std::int32_t>(bytes)}) : bytes_value(bytes);
    case ColumnType::Currency:
    case ColumnType::LongLong:
    case ColumnType::UnsignedLongLong:
      return n >= 8 ? EseValue(read_le<std::int64_t>(bytes)) : bytes_value(bytes);
    case ColumnType::IeeeSingle:
      return n >= 4 ? EseValue(double{read_le<float>(bytes)}) : bytes_value(bytes);
    case ColumnType::IeeeDouble:
      return n >= 8 ? EseValue(read_le<double>(bytes)) : bytes_value(bytes);
    case ColumnType::DateTime:
      return n >= 8 ? EseValue(EseDateTime{read_le<double>(bytes)}) : bytes_value(bytes);
    case ColumnType::Text:
    case ColumnType::LongText:
      return decode_ese_text(bytes);
    case ColumnType::UnsignedLong:
      return n >= 4 ? EseValue(std::int64_t{read_le<std::uint32_t>(bytes)}) : bytes_value(bytes);
    case ColumnType::UnsignedShort:
      return n >= 2 ? EseValue(std::int64_t{read_le<std::uint16_t>(bytes)}) : bytes_value(bytes);
    default:
      return bytes_value(bytes);
  }
}

Result<EseDatabase> open_ese_database(EseApi& api, const std::string& path,
                                      const std::string& working_directory) {
  EseDatabase db;
  if (const JetErr code = api.create_instance(kEseInstanceName, db.instance); code < 0) {
    return jet_error("JetCreateInstance", code);
  }
  bool has_session = false;
  auto fail = [&](std::string_view operation, JetErr code) -> Error {
    if (has_session) (void)api.end_session(db.session, 0);
    (void)api.term(db.instance);
    return jet_error(operation, code);
  };
  const std::u16string directory = platform::utf8_to_utf16(working_directory + "\\");
  for (const std::uint32_t parameter :
       {platform::kJetParamSystemPath, platform::kJetParamTempPath, platform::kJetParamLogFilePath}) {
    if (const JetErr code = api.set_system_parameter(db.instance, parameter, 0, directory); code < 0) {
      return fail("JetSetSystemParameter path", code);
    }
  }
  if (const JetErr code = api.set_system_parameter(db.instance, platform::kJetParamRecovery, 0, u"Off");
      code < 0) {
    return fail("JetSetSystemParameter recovery", code);
  }
  if (const JetErr code =
          api.set_system_parameter(db.instance, platform::kJetParamDatabasePageSize, 4096, u"");
      code < 0) {
    return fail("JetSetSystemParameter page size", code);
  }
  if (const JetErr code = api.init(db.instance); code < 0) return fail("JetInit", code);
  if (const JetErr code = api.begin_session(db.instance, db.session); code < 0)
    return fail("JetBeginSession", code);
  has_session = true;
  const std::u16string wide_path = platform::utf8_to_utf16(path);
  if (const JetErr code = api.attach_database(db.session, wide_path, platform::kJetBitDbReadOnly); code < 0) {
    return fail("JetAttachDatabase", code);
  }
  if (const JetErr code = api.open_database(db.session, wide_path, platform::kJetBitDbReadOnly, db.database);
      code < 0) {
    return fail("JetOpenDatabase", code);
  }
  return db;
}

void close_ese_database(EseApi& api, const EseDatabase& database) {
  (void)api.close_database(database.session, database.database, 0);
  (void)api.end_session(database.session, 0);
  (void)api.term(database.instance);
}

Result<std::uint64_t> open_table(EseApi& api, const EseDatabase& database, const std::string& table) {
  std::uint64_t id = 0;
  if (const JetErr code = api.open_table(database.session, database.database, platform::utf8_to_utf16(table),
                                         platform::kJetBitTableReadOnly, id);
      code < 0) {
    return jet_error("JetOpenTable " + table, code);
  }
  return id;
}

Result<std::vector<ColumnRef>> column_ids(EseApi& api, const EseDatabase& database, const std::string& table,
                                          const std::vector<std::string>& wanted) {
  TAV_TRY(const std::uint64_t table_id, open_table(api, database, table));
  const TableCloser table_closer(api, database.session, table_id);
  platform::JetColumnList list;
  if (const JetErr code = api.column_list(database.session, table_id, list); code < 0) {
    return jet_error("JetGetTableColumnInfo", code);
  }
  // Declared after the table's closer, so the list closes first.
  const TableCloser list_closer(api, database.session, list.table);
  std::vector<ColumnRef> refs(wanted.size());
  std::vector<std::string> wanted_lower;
  wanted_lower.reserve(wanted.size());
  for (const std::string& name : wanted) wanted_lower.push_back(ascii_lower(name));
  for (JetErr moved = api.move(database.session, list.table, platform::kJetMoveFirst);;
       moved = api.move(database.session, list.table, platform::kJetMoveNext)) {
    if (moved == platform::kJetErrNoCurrentRecord) break;
    if (moved < 0) return jet_error("JetMove over columns", moved);
    TAV_TRY(EseValue name_value, retrieve_column(api, database.session, list.table, list.name_column,
                                                 static_cast<std::uint32_t>(ColumnType::Text)));
    std::string name;
    if (const auto* text = std::get_if<std::string>(&name_value)) {
      name = *text;
    } else if (const auto* bytes = std::get_if<EseBytes>(&name_value)) {
      name = decode_ese_text(*bytes);
    } else {
      continue;
    }
    const std::string lower = ascii_lower(name);
    const auto match = std::find(wanted_lower.begin(), wanted_lower.end(), lower);
    if (match == wanted_lower.end()) continue;
    constexpr auto kUnsignedLong = static_cast<std::uint32_t>(ColumnType::UnsignedLong);
    TAV_TRY(EseValue id, retrieve_column(api, database.session, list.table, list.id_column, kUnsignedLong));
    TAV_TRY(EseValue type,
            retrieve_column(api, database.session, list.table, list.type_column, kUnsignedLong));
    const auto id_number = number_of(id);
    const auto type_number = number_of(type);
    if (!id_number || !type_number) continue;
    refs[static_cast<std::size_t>(match - wanted_lower.begin())] =
        ColumnRef{1, static_cast<std::uint32_t>(*id_number), static_cast<std::uint32_t>(*type_number)};
  }
  return refs;
}

Result<EseValue> retrieve_column(EseApi& api, std::uint64_t session, std::uint64_t table,
                                 std::uint32_t column, std::uint32_t type) {
  std::uint32_t size = 0;
  if (const JetErr code = api.retrieve_column(session, table, column, {}, size); code < 0) {
    return jet_error("JetRetrieveColumn size", code);
  }
  if (size == 0) return EseValue(EseNull{});
  std::vector<std::uint8_t> buffer(size, 0);
  std::uint32_t actual = 0;
  if (const JetErr code = api.retrieve_column(session, table, column, buffer, actual); code < 0) {
    return jet_error("JetRetrieveColumn", code);
  }
  const std::size_t n = std::min<std::size_t>(size, actual);
  return convert_column(type, std::span<const std::uint8_t>(buffer.data(), n));
}

}  // namespace tav::agent::usage
