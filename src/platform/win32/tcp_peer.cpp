// Whether the process at the other end of a loopback connection runs under the expected account:
// the IP helper names the process that owns the connecting side; its token's user is compared
// with ours (or with LocalService's, S-1-5-19).
#include "platform/tcp_peer.h"

#include <windows.h>
#include <winsock2.h>
// The IP helper headers need the socket types first.
#include <iphlpapi.h>
#include <sddl.h>

#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/token.h"

namespace tav::platform {
namespace {

constexpr int kTableCalls = 4;

std::optional<DWORD> owning_process(std::uint16_t local_port, std::uint16_t remote_port) {
  std::vector<std::uint64_t> storage(1);  // 8 bytes to start with; grown to what the call asks for
  DWORD size = sizeof(std::uint64_t);
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int call = 0; call < kTableCalls && status == ERROR_INSUFFICIENT_BUFFER; ++call) {
    storage.resize((size + 7) / 8);
    size = static_cast<DWORD>(storage.size() * 8);
    status = ::GetExtendedTcpTable(storage.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(storage.data());
  for (DWORD index = 0; index < table->dwNumEntries; ++index) {
    const MIB_TCPROW_OWNER_PID& row = table->table[index];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == local_port &&
        ::ntohs(static_cast<u_short>(row.dwRemotePort)) == remote_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// The user SID of a process's token.
std::optional<Sid> user_sid_of(DWORD pid) {
  const win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return win32::process_user_sid(process.get());
}

std::optional<Sid> local_service_sid() {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(L"S-1-5-19", &sid)) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(sid);
  Sid copy(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return copy;
}

}  // namespace

bool tcp_peer_same_account(const TcpPeerQuery& query) {
  const auto owner = owning_process(query.peer_port, query.listener_port);
  if (!owner) return false;
  if (*owner == ::GetCurrentProcessId()) return true;
  const auto owner_sid = user_sid_of(*owner);
  const auto expected = query.local_service ? local_service_sid() : user_sid_of(::GetCurrentProcessId());
  return owner_sid && expected && *owner_sid == *expected;
}

}  // namespace tav::platform
