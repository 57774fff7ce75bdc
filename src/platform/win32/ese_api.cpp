// The ESENT engine of Windows (esent.dll) behind `EseApi`: each call is the wide-character Jet
// entry point of the same name, with the handles converted to and from plain numbers.
#include <windows.h>

#include <esent.h>

#include <string>

#include "platform/ese_api.h"

namespace tav::platform {
namespace {

// The engine takes NUL-terminated UTF-16; wchar_t is 16 bits wide here.
std::wstring terminated(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

class Win32EseApi final : public EseApi {
 public:
  JetErr create_instance(std::u16string_view name, std::uint64_t& instance) override {
    JET_INSTANCE handle = 0;
    const std::wstring text = terminated(name);
    const JET_ERR code = JetCreateInstanceW(&handle, text.c_str());
    instance = static_cast<std::uint64_t>(handle);
    return code;
  }

  JetErr set_system_parameter(std::uint64_t instance, std::uint32_t parameter, std::uint64_t number,
                              std::u16string_view text) override {
    JET_INSTANCE handle = static_cast<JET_INSTANCE>(instance);
    if (text.empty()) {
      return JetSetSystemParameterW(&handle, JET_sesidNil, parameter, static_cast<JET_API_PTR>(number),
                                    nullptr);
    }
    const std::wstring value = terminated(text);
    return JetSetSystemParameterW(&handle, JET_sesidNil, parameter, 0, value.c_str());
  }

  JetErr init(std::uint64_t& instance) override {
    JET_INSTANCE handle = static_cast<JET_INSTANCE>(instance);
    const JET_ERR code = JetInit(&handle);
    instance = static_cast<std::uint64_t>(handle);
    return code;
  }

  JetErr begin_session(std::uint64_t instance, std::uint64_t& session) override {
    JET_SESID handle = 0;
    const JET_ERR code = JetBeginSessionW(static_cast<JET_INSTANCE>(instance), &handle, nullptr, nullptr);
    session = static_cast<std::uint64_t>(handle);
    return code;
  }

  JetErr attach_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits) override {
    const std::wstring text = terminated(path);
    return JetAttachDatabaseW(static_cast<JET_SESID>(session), text.c_str(), bits);
  }

  JetErr open_database(std::uint64_t session, std::u16string_view path, std::uint32_t bits,
                       std::uint32_t& database) override {
    const std::wstring text = terminated(path);
    JET_DBID handle = 0;
    const JET_ERR code =
        JetOpenDatabaseW(static_cast<JET_SESID>(session), text.c_str(), nullptr, &handle, bits);
    database = static_cast<std::uint32_t>(handle);
    return code;
  }

  JetErr open_table(std::uint64_t session, std::uint32_t database, std::u16string_view name,
                    std::uint32_t bits, std::uint64_t& table) override {
    const std::wstring text = terminated(name);
    JET_TABLEID handle = 0;
    const JET_ERR code = JetOpenTableW(static_cast<JET_SESID>(session), static_cast<JET_DBID>(database),
                                       text.c_str(), nullptr, 0, bits, &handle);
    table = static_cast<std::uint64_t>(handle);
    return code;
  }

  JetErr column_list(std::uint64_t session, std::uint64_t table, JetColumnList& list) override {
    JET_COLUMNLIST info{};
    info.cbStruct = sizeof(info);
    const JET_ERR code =
        JetGetTableColumnInfoW(static_cast<JET_SESID>(session), static_cast<JET_TABLEID>(table), nullptr,
                               &info, sizeof(info), JET_ColInfoList);
    if (code < 0) return code;
    list.table = static_cast<std::uint64_t>(info.tableid);
    list.name_column = info.columnidcolumnname;
    list.id_column = info.columnidcolumnid;
    list.type_column = info.columnidcoltyp;
    return code;
  }

  JetErr move(std::uint64_t session, std::uint64_t table, std::int32_t rows) override {
    return JetMove(static_cast<JET_SESID>(session), static_cast<JET_TABLEID>(table), rows, 0);
  }

  JetErr retrieve_column(std::uint64_t session, std::uint64_t table, std::uint32_t column,
                         std::span<std::uint8_t> buffer, std::uint32_t& actual) override {
    unsigned long size = 0;
    const JET_ERR code = JetRetrieveColumn(static_cast<JET_SESID>(session), static_cast<JET_TABLEID>(table),
                                           column, buffer.empty() ? nullptr : buffer.data(),
                                           static_cast<unsigned long>(buffer.size()), &size, 0, nullptr);
    actual = static_cast<std::uint32_t>(size);
    return code;
  }

  JetErr close_table(std::uint64_t session, std::uint64_t table) override {
    return JetCloseTable(static_cast<JET_SESID>(session), static_cast<JET_TABLEID>(table));
  }

  JetErr close_database(std::uint64_t session, std::uint32_t database, std::uint32_t flags) override {
    return JetCloseDatabase(static_cast<JET_SESID>(session), static_cast<JET_DBID>(database), flags);
  }

  JetErr end_session(std::uint64_t session, std::uint32_t flags) override {
    return JetEndSession(static_cast<JET_SESID>(session), flags);
  }

  JetErr term(std::uint64_t instance) override { return JetTerm(static_cast<JET_INSTANCE>(instance)); }
};

}  // namespace

std::shared_ptr<EseApi> system_ese_api() { return std::make_shared<Win32EseApi>(); }

}  // namespace tav::platform
