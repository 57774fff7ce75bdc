#include "platform/tcp_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <set>
#include <string>
#include <vector>

namespace tav::platform {
namespace {

constexpr long kNoUidOverride = -1;
std::atomic<long> uid_override{kNoUidOverride};

// At most `limit` bytes of a /proc file, which reports no size of its own; none when it cannot be
// opened.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (content.size() < limit) {
    const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", position);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    found.push_back(line.substr(start, end - start));
    position = end;
  }
  return found;
}

template <typename T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The port of an "ADDRESS:PORT" column, in hex.
std::optional<std::uint16_t> column_port(std::string_view column) {
  const std::size_t colon = column.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return parse_number<std::uint16_t>(column.substr(colon + 1), 16);
}

// Whether one of the descriptors of process `pid` ("self" for this one) is the socket `inode`.
bool process_has_socket(const std::string& pid, unsigned long long inode) {
  const std::string directory = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(directory.c_str());
  if (fds == nullptr) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The parent of every process, from /proc/<pid>/stat.
std::vector<std::pair<int, int>> process_parents() {
  std::vector<std::pair<int, int>> parents;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parents;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = parse_number<int>(entry->d_name, 10);
    if (!pid) continue;
    const auto stat = read_proc_file("/proc/" + std::string(entry->d_name) + "/stat", 4096);
    if (!stat) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ")".
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    const auto fields = words(std::string_view(*stat).substr(close + 1));
    if (fields.size() < 2) continue;
    if (const auto parent = parse_number<int>(fields[1], 10)) parents.emplace_back(*pid, *parent);
  }
  ::closedir(proc);
  return parents;
}

// The browser and its descendants, at most `kMaxTreeProcesses` of them.
std::vector<int> process_tree(int root) {
  const auto parents = process_parents();
  std::vector<int> tree{root};
  for (std::size_t index = 0; index < tree.size() && tree.size() < kMaxTreeProcesses; ++index) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[index] && tree.size() < kMaxTreeProcesses) tree.push_back(pid);
    }
  }
  return tree;
}

std::optional<TcpTableRow> connecting_row(const TcpPeerQuery& query) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto content = read_proc_file(table, kMaxTcpTableBytes);
    if (!content) continue;
    if (auto row = find_tcp_row(*content, query.peer_port, query.listener_port)) return row;
  }
  return std::nullopt;
}

unsigned own_uid() {
  const long override_uid = uid_override.load();
  return override_uid == kNoUidOverride ? ::getuid() : static_cast<unsigned>(override_uid);
}

}  // namespace

std::optional<TcpTableRow> find_tcp_row(std::string_view table, std::uint16_t local_port,
                                        std::uint16_t remote_port) {
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    // "sl local rem st queues timer retransmits uid timeout inode ..."
    const auto fields = words(line);
    if (fields.size() < 10) continue;
    if (column_port(fields[1]) != local_port || column_port(fields[2]) != remote_port) continue;
    const auto uid = parse_number<unsigned>(fields[7], 10);
    const auto inode = parse_number<unsigned long long>(fields[9], 10);
    if (!uid || !inode) continue;
    return TcpTableRow{.uid = *uid, .inode = *inode};
  }
  return std::nullopt;
}

bool tcp_peer_same_account(const TcpPeerQuery& query) {
  const auto row = connecting_row(query);
  if (!row) return false;
  if (process_has_socket("self", row->inode)) return true;
  if (!query.local_service && row->uid == own_uid()) return true;
  if (!query.browser_pid) return false;
  for (const int pid : process_tree(*query.browser_pid)) {
    if (process_has_socket(std::to_string(pid), row->inode)) return true;
  }
  return false;
}

void set_account_uid_for_test(std::optional<unsigned> uid) {
  uid_override.store(uid ? static_cast<long>(*uid) : kNoUidOverride);
}

}  // namespace tav::platform
