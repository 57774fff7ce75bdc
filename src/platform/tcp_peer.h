// Whether the process at the other end of an accepted loopback TCP connection is one the runner
// trusts: itself, the browser it started (with the browser's child processes), or a process of the
// expected account.
//
// On this system the answer comes from /proc: the row of /proc/net/tcp or /proc/net/tcp6 whose
// local port is the peer's port and whose remote port is the listener's (the connecting side of this
// very connection) gives the socket's inode and owner uid; the inode is looked for among the
// descriptors of this process and of the browser's process tree, and failing that the uid is
// compared with ours. Any failure to find out is a "no". Reads are bounded: at most
// `kMaxTcpTableBytes` of each table, `kMaxTreeProcesses` processes of the browser's tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tav::platform {

inline constexpr std::size_t kMaxTcpTableBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxTreeProcesses = 512;

struct TcpPeerQuery {
  std::uint16_t peer_port = 0;      // the connecting side's port
  std::uint16_t listener_port = 0;  // our listening port
  // The expected account is LocalService rather than ours. This system has no such account, so
  // only this process and the browser's tree are trusted then.
  bool local_service = false;
  std::optional<int> browser_pid;  // its process tree is trusted
};

bool tcp_peer_same_account(const TcpPeerQuery& query);

// One connection of a /proc/net/tcp table: the socket's owner and inode.
struct TcpTableRow {
  unsigned uid = 0;
  unsigned long long inode = 0;
};

// The first row of a /proc/net/tcp or tcp6 `table` with the given local and remote ports; none
// when there is no such row. Lines that do not read are skipped.
std::optional<TcpTableRow> find_tcp_row(std::string_view table, std::uint16_t local_port,
                                        std::uint16_t remote_port);

// Makes `tcp_peer_same_account` take `uid` as this process's account (none: the real one), so
// that tests can see a process of the same user as one of another account.
void set_account_uid_for_test(std::optional<unsigned> uid);

}  // namespace tav::platform
