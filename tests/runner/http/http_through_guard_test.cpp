// HTTP request steps through the real guard proxy: what the run's allow list admits reaches the
// origin (plain and through a TLS tunnel), and what the guard refuses comes back as its answer and
// is recorded for the run's notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "base/async/runtime.h"
#include "runner/http/http_request.h"
#include "runner/http/test_servers.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/proxy/host_policy.h"
#include "testing/temp_dir.h"

namespace tav::runner::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

testing::Response echo(const testing::Request& request) {
  return testing::text_response(200,
                                std::string(request.method_string()) + " " + std::string(request.target()));
}

class HttpThroughGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new testing::TestCertificates(testing::make_test_certificates({"DNS:localhost"}));
    ca_dir_ = new tav::testing::TempDir();
    const auto ca_file = ca_dir_->path() / "ca.pem";
    std::ofstream(ca_file) << certificates_->ca_pem;
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    delete ca_dir_;
    delete certificates_;
  }

  void SetUp() override {
    const std::vector<std::string> allow{"localhost"};
    auto guard = proxy::bind_guard_proxy(
        runtime_.executor(),
        {.allowed_hosts = std::make_shared<const proxy::AllowedHosts>(proxy::allowed_hosts(allow, {}))});
    ASSERT_TRUE(guard) << guard.error().text();
    guard_ = std::move(guard).value();
  }

  Result<HttpResponse, HttpFailure> send(std::string url) {
    HttpStepRun run;
    run.deadline = std::chrono::steady_clock::now() + 30s;
    run.guard_proxy = ProxyAddress{"127.0.0.1", guard_->port()};
    // The step's own gate admits everything here, so that the guard's answer is what is seen.
    run.url_allowed = [](std::string_view) { return true; };
    auto outcome = runtime_.run(
        run_http_request(HttpRequest{HttpMethod::Get, std::move(url), {}, {}, 15s, false}, std::move(run)));
    EXPECT_TRUE(outcome.has_value());
    return std::move(outcome).value();
  }

  static inline testing::TestCertificates* certificates_ = nullptr;
  static inline tav::testing::TempDir* ca_dir_ = nullptr;
  async::Runtime runtime_{2};
  testing::FakeOrigin origin_{echo};
  testing::FakeOrigin tls_origin_{echo, certificates_};
  std::unique_ptr<proxy::GuardProxy> guard_;
};

TEST_F(HttpThroughGuard, AllowedHostsAreReachedPlainAndThroughATunnel) {
  auto plain = send("http://localhost:" + std::to_string(origin_.port()) + "/plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain.value().status, 200);
  EXPECT_EQ(plain.value().text, "GET /plain");

  auto tls = send("https://localhost:" + std::to_string(tls_origin_.port()) + "/tls");
  ASSERT_TRUE(tls.has_value()) << std::get<HttpFailed>(tls.error()).message;
  EXPECT_EQ(tls.value().text, "GET /tls");
  EXPECT_TRUE(guard_->blocked_hosts().empty());
}

TEST_F(HttpThroughGuard, TheUserInformationOfAUrlNeverReachesTheGuard) {
  // An allowed host with user information is reached; a refused one is recorded by its host alone.
  auto plain = send("http://user:password@localhost:" + std::to_string(origin_.port()) + "/in");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain.value().status, 200);
  EXPECT_EQ(plain.value().text, "GET /in");
  auto refused = send("http://user:password@127.0.0.1:" + std::to_string(origin_.port()) + "/out");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused.value().status, 403);
  EXPECT_THAT(guard_->blocked_hosts(), ElementsAre("127.0.0.1"));
}

TEST_F(HttpThroughGuard, OtherHostsAreRefusedByTheGuardAndRecorded) {
  // The same origin by its address is another host to the allow list.
  auto plain = send("http://127.0.0.1:" + std::to_string(origin_.port()) + "/x");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain.value().status, 403);
  EXPECT_THAT(plain.value().text, HasSubstr("blocked by the host guard"));

  auto tunnel = send("https://127.0.0.1:" + std::to_string(tls_origin_.port()) + "/x");
  ASSERT_FALSE(tunnel.has_value());
  EXPECT_THAT(std::get<HttpFailed>(tunnel.error()).message, HasSubstr("refused a tunnel"));

  EXPECT_THAT(guard_->blocked_hosts(), ElementsAre("127.0.0.1"));
  EXPECT_TRUE(origin_.seen().empty());
  EXPECT_TRUE(tls_origin_.seen().empty());
}

}  // namespace
}  // namespace tav::runner::http
