#include "platform/fakes/fake_ese.h"

#include <algorithm>
#include <cstring>

#include "platform/wide_text.h"

namespace tav::platform {
namespace {

std::vector<std::uint8_t> le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> utf16_bytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : utf8_to_utf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

constexpr std::uint32_t kListName = 1;
constexpr std::uint32_t kListId = 2;
constexpr std::uint32_t kListType = 3;

}  // namespace

void FakeEseApi::add_table(FakeEseTable table) {
  const std::lock_guard lock(mutex_);
  std::string name = table.name;
  tables_[name] = std::move(table);
}

void FakeEseApi::fail(const std::string& operation, JetErr code, std::optional<int> times) {
  const std::lock_guard lock(mutex_);
  failures_[operation] = Failure{code, times};
}

void FakeEseApi::recover() {
  const std::lock_guard lock(mutex_);
  failures_.erase("JetAttachDatabase");
}

std::vector<std::string> FakeEseApi::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FakeEseApi::clear_calls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

int FakeEseApi::open_handles() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(instances_.size() + sessions_.size() + databases_.size() + open_tables_.size());
}

std::map<std::uint32_t, std::string> FakeEseApi::text_parameters() const {
  const std::lock_guard lock(mutex_);
  return parameters_;
}

JetErr FakeEseApi::scripted(const std::string& operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return 0;
  const JetErr code = found->second.code;
  if (found->second.remaining && --*found->second.remaining <= 0) failures_.erase(found);
  return code;
}

void FakeEseApi::log(std::string entry) { calls_.push_back(std::move(entry)); }

JetErr FakeEseApi::create_instance(std::u16string_view name, std::uint64_t& instance) {
  const std::lock_guard lock(mutex_);
  const std::string text = utf16_to_utf8(name);
  log("JetCreateInstance " + text);
  if (const JetErr code = scripted("JetCreateInstance")) return code;
  for (const auto& [handle, existing] : instances_) {
    if (existing == text) return kJetErrInstanceNameInUse;
  }
  instance = next_handle_++;
  instances_[instance] = text;
  parameters_.clear();
  return 0;
}

JetErr FakeEseApi::set_system_parameter(std::uint64_t instance, std::uint32_t parameter, std::uint64_t number,
                                        std::u16string_view text) {
  const std::lock_guard lock(mutex_);
  log("JetSetSystemParameter " + std::to_string(parameter));
  if (const JetErr code = scripted("JetSetSystemParameter")) return code;
  if (!instances_.contains(instance)) return -1;
  parameters_[parameter] = text.empty() ? std::to_string(number) : utf16_to_utf8(text);
  return 0;
}

JetErr FakeEseApi::init(std::uint64_t& instance) {
  const std::lock_guard lock(mutex_);
  log("JetInit");
  if (const JetErr code = scripted("JetInit")) return code;
  return instances_.contains(instance) ? 0 : -1;
}

JetErr FakeEseApi::begin_session(std::uint64_t instance, std::uint64_t& session) {
  const std::lock_guard lock(mutex_);
  log("JetBeginSession");
  if (const JetErr code = scripted("JetBeginSession")) return code;
  if (!instances_.contains(instance)) return -1;
  session = next_handle_++;
  sessions_[session] = true;
  return 0;
}

JetErr FakeEseApi::attach_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits) {
  const std::lock_guard lock(mutex_);
  log("JetAttachDatabase " + utf16_to_utf8(path) + " " + std::to_string(bits));
  if (const JetErr code = scripted("JetAttachDatabase")) return code;
  return sessions_.contains(session) ? 0 : -1;
}

JetErr FakeEseApi::open_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits,
                                 std::uint32_t& database) {
  const std::lock_guard lock(mutex_);
  log("JetOpenDatabase " + utf16_to_utf8(path) + " " + std::to_string(bits));
  if (const JetErr code = scripted("JetOpenDatabase")) return code;
  if (!sessions_.contains(session)) return -1;
  database = static_cast<std::uint32_t>(next_handle_++);
  databases_[database] = true;
  return 0;
}

JetErr FakeEseApi::open_table(std::uint64_t session, std::uint32_t database, std::u16string_view name,
                              std::uint32_t bits, std::uint64_t& table) {
  const std::lock_guard lock(mutex_);
  const std::string text = utf16_to_utf8(name);
  log("JetOpenTable " + text + " " + std::to_string(bits));
  if (const JetErr code = scripted("JetOpenTable")) return code;
  if (!sessions_.contains(session) || !databases_.contains(database)) return -1;
  auto found = tables_.find(text);
  if (found == tables_.end()) return -1305;  // JET_errObjectNotFound
  table = next_handle_++;
  open_tables_[table] = OpenTable{&found->second, {}, false, std::nullopt};
  return 0;
}

JetErr FakeEseApi::column_list(std::uint64_t session, std::uint64_t table, JetColumnList& list) {
  const std::lock_guard lock(mutex_);
  log("JetGetTableColumnInfo");
  if (const JetErr code = scripted("JetGetTableColumnInfo")) return code;
  auto found = open_tables_.find(table);
  if (!sessions_.contains(session) || found == open_tables_.end() || found->second.is_temporary) return -1;
  OpenTable temporary;
  temporary.is_temporary = true;
  temporary.temporary.name = "column list";
  for (const FakeEseColumn& column : found->second.table->columns) {
    temporary.temporary.rows.push_back(FakeEseRow{
        {kListName, utf16_bytes(column.name)}, {kListId, le32(column.id)}, {kListType, le32(column.type)}});
  }
  list.table = next_handle_++;
  list.name_column = kListName;
  list.id_column = kListId;
  list.type_column = kListType;
  open_tables_[list.table] = std::move(temporary);
  return 0;
}

JetErr FakeEseApi::move(std::uint64_t session, std::uint64_t table, std::int32_t rows) {
  const std::lock_guard lock(mutex_);
  if (const JetErr code = scripted("JetMove")) return code;
  auto found = open_tables_.find(table);
  if (!sessions_.contains(session) || found == open_tables_.end()) return -1;
  OpenTable& open = found->second;
  const FakeEseTable& data = open.is_temporary ? open.temporary : *open.table;
  std::size_t next = 0;
  if (rows == kJetMoveFirst) {
    next = 0;
  } else if (rows == kJetMoveNext && open.row) {
    next = *open.row + 1;
  } else {
    return -1;
  }
  if (next >= data.rows.size()) {
    open.row.reset();
    return kJetErrNoCurrentRecord;
  }
  open.row = next;
  return 0;
}

JetErr FakeEseApi::retrieve_column(std::uint64_t session, std::uint64_t table, std::uint32_t column,
                                   std::span<std::uint8_t> buffer, std::uint32_t& actual) {
  const std::lock_guard lock(mutex_);
  if (const JetErr code = scripted("JetRetrieveColumn")) return code;
  auto found = open_tables_.find(table);
  if (!sessions_.contains(session) || found == open_tables_.end() || !found->second.row) return -1;
  const OpenTable& open = found->second;
  const FakeEseTable& data = open.is_temporary ? open.temporary : *open.table;
  const FakeEseRow& row = data.rows[*open.row];
  auto value = row.find(column);
  if (value == row.end()) {
    actual = 0;
    return kJetWrnColumnNull;
  }
  actual = static_cast<std::uint32_t>(value->second.size());
  const std::size_t copied = std::min(buffer.size(), value->second.size());
  if (copied > 0) std::memcpy(buffer.data(), value->second.data(), copied);
  return copied < value->second.size() ? kJetWrnBufferTruncated : 0;
}

JetErr FakeEseApi::close_table(std::uint64_t session, std::uint64_t table) {
  const std::lock_guard lock(mutex_);
  auto found = open_tables_.find(table);
  log(found != open_tables_.end() && found->second.is_temporary ? "JetCloseTable column list"
      : found != open_tables_.end()                             ? "JetCloseTable " + found->second.table->name
                                                                : "JetCloseTable ?");
  if (!sessions_.contains(session) || found == open_tables_.end()) return -1;
  open_tables_.erase(found);
  return 0;
}

JetErr FakeEseApi::close_database(std::uint64_t session, std::uint32_t database, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  log("JetCloseDatabase " + std::to_string(flags));
  if (!sessions_.contains(session)) return -1;
  return databases_.erase(database) == 1 ? 0 : -1;
}

JetErr FakeEseApi::end_session(std::uint64_t session, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  log("JetEndSession " + std::to_string(flags));
  return sessions_.erase(session) == 1 ? 0 : -1;
}

JetErr FakeEseApi::term(std::uint64_t instance) {
  const std::lock_guard lock(mutex_);
  log("JetTerm");
  // Ending the instance ends what was left open in it, as the engine does.
  if (instances_.erase(instance) != 1) return -1;
  return 0;
}

}  // namespace tav::platform
