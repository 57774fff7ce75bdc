#include "platform/tcp_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tav::platform {
namespace {

// Two rows of one loopback connection (listener on 0x1F90 = 8080, client on 0xD431 = 54321) and one
// of another connection, as /proc/net/tcp shows them.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
    "   2: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 333 1\n"
    "   3: garbage\n";

TEST(FindTcpRow, TakesTheConnectingSideOfTheConnection) {
  const auto row = find_tcp_row(kTable, 54321, 8080);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->uid, 1000u);
  EXPECT_EQ(row->inode, 222u);
  EXPECT_EQ(find_tcp_row(kTable, 54322, 8080)->uid, 1001u);
  EXPECT_FALSE(find_tcp_row(kTable, 8080, 9999).has_value());
  EXPECT_FALSE(find_tcp_row("", 1, 2).has_value());
}

TEST(FindTcpRow, ReadsTheWideAddressesOfTcp6) {
  const std::string_view table =
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90 01 "
      "00000000:00000000 "
      "00:00000000 00000000    42        0 444 1\n";
  const auto row = find_tcp_row(table, 54321, 8080);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->uid, 42u);
  EXPECT_EQ(row->inode, 444u);
}

}  // namespace
}  // namespace tav::platform
