// HTTP request steps against loopback servers: a scripted origin (plain and TLS with a test CA)
// reached through a forwarding proxy that plays the guard.
#include "runner/http/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "base/async/runtime.h"
#include "runner/cdp/fake_peer.h"
#include "runner/http/test_servers.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::runner::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeOrigin;
using testing::ForwardingProxy;
using ::testing::HasSubstr;
using testing::redirect_response;
using testing::text_response;
namespace http = boost::beast::http;

// Set once the test has seen the slow answer's request time out: the answer comes only then, so
// the request's limit passes first however slowly the machine runs.
std::atomic<bool> slow_answer_released{false};

// The secrets of the bodies cut at the kept bound: one of 16 characters, one with a character of
// three bytes, one longer than the bound.
constexpr std::string_view kCutToken = "Zq7Wm2XkP4vR9sT1";
// The euro sign takes bytes 7 to 9 of 13, so a cut 7 bytes in leaves its first byte alone.
constexpr std::string_view kCutEuro = "Kp3Wm2\u20acXkQ8";
// The server and the test each build this text, so it must come out the same on each call.
std::string long_body_secret() {
  std::string secret;
  for (int line = 0; secret.size() < 300000; ++line) secret += "Lq" + std::to_string(line * 7919) + "-";
  return secret;
}

// A body of which the first 262,144 bytes end `into` bytes after the start of `secret`.
std::string body_cut_into(std::string_view secret, std::size_t into, std::string_view before = "") {
  // The opening text counts towards the bound. For 10 bytes of the secret after a six-byte
  // opening, the padding is 262,144 - 6 - 10 = 262,128. The opening and `into` together must not
  // exceed the bound, as the subtraction is unsigned.
  std::string body(before);
  body.append(262144 - body.size() - into, 'x');
  // The dots carry the body past the bound even when the whole secret lies before it.
  return body + std::string(secret) + std::string(40, '.');
}

// Answers by path: redirects, echoes and bodies that the tests below ask for.
testing::Response scripted(const testing::Request& request) {
  const std::string target(request.target());
  if (target.starts_with("/cut-into/")) {
    // /cut-into/<bytes>, /cut-into/json-<bytes>, /cut-into/euro-<bytes> and /cut-into/long.
    const std::string what = target.substr(10);
    // The bound falls 261,144 bytes into the secret, which runs on beyond it.
    if (what == "long") return text_response(200, std::string(1000, 'x') + long_body_secret());
    if (what.starts_with("euro-"))
      return text_response(200, body_cut_into(kCutEuro, std::stoul(what.substr(5))));
    // The named forms must be told apart before the number is read, since std::stoul throws on
    // text that does not start with one.
    if (!what.starts_with("json-")) return text_response(200, body_cut_into(kCutToken, std::stoul(what)));
    // The whole body is valid JSON, but the part before the bound ends inside the string.
    testing::Response response =
        text_response(200, body_cut_into(kCutToken, std::stoul(what.substr(5)), "{\"a\":\"") + "\"}");
    response.set(http::field::content_type, "application/json");
    return response;
  }
  if (target == "/see-other") return redirect_response(303, "/echo");
  if (target == "/found") return redirect_response(302, "/echo");
  if (target == "/temporary") return redirect_response(307, "/echo");
  // With the next path this makes a round trip: a.test, then b.test, then back to a.test.
  if (target == "/to-b") return redirect_response(302, "http://b.test/to-a");
  if (target == "/to-a") return redirect_response(302, "http://a.test/echo");
  if (target == "/to-ftp") return redirect_response(302, "ftp://a.test/file");
  if (target == "/to-evil") return redirect_response(301, "http://evil.test/x");
  if (target == "/bad-location") return redirect_response(302, "http://[::1/");
  if (target == "/no-location") return text_response(302, "nowhere");
  if (target == "/missing") return text_response(404, "not here");
  if (target.starts_with("/chain/")) {
    // /chain/<left> redirects while <left> is above 0.
    const int left = std::stoi(target.substr(7));
    // /chain/10 gives ten redirects and then the text at /chain/0, which makes eleven requests.
    if (left > 0) return redirect_response(302, "/chain/" + std::to_string(left - 1));
    return text_response(200, "end of chain");
  }
  if (target == "/twice") {
    testing::Response response = text_response(200, "two");
    response.insert("X-Twice", "1");
    // insert adds a second field of the same name, where set would replace the first.
    response.insert("X-Twice", "2");
    return response;
  }
  if (target == "/huge-head") {
    testing::Response response = text_response(200, "padded");
    // Beast keeps one field's value below 64 KiB: two fields make the head larger than that.
    response.insert("X-Pad", std::string(40000, 'p'));
    // Together the two values come to 80,000 bytes.
    response.insert("X-Pad", std::string(40000, 'p'));
    return response;
  }
  if (target == "/large") return text_response(200, std::string(300000, 'x'));
  // Matched as a prefix because the test adds a query. The value in the body and the header is the
  // one that run_context registers as TOKEN.
  if (target.starts_with("/secret")) {
    testing::Response response = text_response(200, "token=hunter2!");
    response.set("X-Echo", "hunter2");
    return response;
  }
  if (target == "/slow") {
    (void)tav::testing::eventually([] { return slow_answer_released.load(); });
    return text_response(200, "late");
  }
  // The echo shows which method and body arrived after redirects. A GET without a body gives "GET
  // " with its trailing space.
  return text_response(200, std::string(request.method_string()) + " " + request.body());
}

// Each test gets fresh servers, a fresh proxy and empty request logs, while the certificates and
// the CA file are shared by the suite. The made-up host names need no DNS: the proxy maps them to
// loopback ports.
class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The certificate names api.test alone, so the same server reached as other.test must fail the
    // host name check. This runs before the first fixture object is built, whose TLS origin takes
    // the pointer.
    certificates_ = new testing::TestCertificates(testing::make_test_certificates({"DNS:api.test"}));
    // OpenSSL reads the default trust store's file from this variable: the test CA stands in for
    // the system's.
    ca_dir_ = new tav::testing::TempDir();
    const auto ca_file = ca_dir_->path() / "ca.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a handshake reads it.
    std::ofstream(ca_file) << certificates_->ca_pem;
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    delete ca_dir_;
    delete certificates_;
  }

  // A negative `left` gives a deadline that has already passed.
  HttpStepRun run_context(std::chrono::steady_clock::duration left = 30s) {
    HttpStepRun run;
    run.deadline = std::chrono::steady_clock::now() + left;
    run.guard_proxy = ProxyAddress{"127.0.0.1", proxy_.port()};
    // Looks for the name anywhere in the URL, so a path or query containing it would be refused
    // too.
    run.url_allowed = [](std::string_view url) { return url.find("evil.test") == std::string_view::npos; };
    run.secrets = api::SecretMask(std::map<std::string, std::string>{{"TOKEN", "hunter2"}});
    return run;
  }

  // Blocks until the request ends. The outer result is the runtime's, and the inner one, the
  // response or its failure, is what the tests judge.
  Result<HttpResponse, HttpFailure> send(HttpRequest request, HttpStepRun run) {
    auto outcome = runtime_.run(run_http_request(std::move(request), std::move(run)));
    EXPECT_TRUE(outcome.has_value());
    return std::move(outcome).value();
  }

  Result<HttpResponse, HttpFailure> send(HttpRequest request) {
    return send(std::move(request), run_context());
  }

  static HttpRequest get(std::string url) {
    // The 15 seconds are the request's own timeout, apart from the run's deadline. The closing
    // false leaves page cookies out; the cookie test at the end passes true.
    return HttpRequest{HttpMethod::Get, std::move(url), {}, {}, 15s, false};
  }

  static inline testing::TestCertificates* certificates_ = nullptr;
  static inline tav::testing::TempDir* ca_dir_ = nullptr;
  async::Runtime runtime_{2};
  FakeOrigin origin_{scripted};
  FakeOrigin tls_origin_{scripted, certificates_};
  // Must stay declared after both origins, because its routes read their ports during
  // construction.
  ForwardingProxy proxy_{{{"a.test:80", origin_.port()},
                          {"b.test:80", origin_.port()},
                          {"api.test:443", tls_origin_.port()},
                          {"other.test:443", tls_origin_.port()}}};
};

TEST_F(HttpRequestTest, RedirectsSwitchToGetOnlyFor301To303) {
  struct Case {
    std::string_view path;
    std::string_view method;
    std::string_view text;
  };
  // A 303 or 302 turns the POST into a GET and drops the payload, while a 307 repeats both.
  const Case cases[] = {
      {"/see-other", "GET", "GET "},
      {"/found", "GET", "GET "},
      {"/temporary", "POST", "POST payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request{HttpMethod::Post, "http://a.test" + std::string(c.path), {}, "payload", 15s, false};
    auto response = send(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response.value().method, c.method);
    EXPECT_EQ(response.value().text, c.text);
    EXPECT_EQ(response.value().url, "http://a.test/echo");
  }
}

TEST_F(HttpRequestTest, CredentialsStayWithTheFirstHost) {
  HttpRequest request = get("http://a.test/to-b");
  request.headers = {{"Authorization", "Bearer x"}, {"cookie", "k=v"}, {"X-Keep", "1"}};
  auto response = send(request);
  ASSERT_TRUE(response.has_value());
  const auto seen = origin_.seen();
  // Stops here on another count, as the loop below indexes `expected` by the number of requests
  // seen.
  ASSERT_EQ(seen.size(), 3u);
  struct Expected {
    std::string_view host;
    bool credentials;
  };
  // The third request carries the credentials again, so they are withheld for the foreign host and
  // not lost for the rest of the chain. X-Keep travels on all three.
  const Expected expected[] = {{"a.test", true}, {"b.test", false}, {"a.test", true}};
  for (std::size_t index = 0; index < seen.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(seen[index].host, expected[index].host);
    EXPECT_EQ(seen[index].headers.count(http::field::authorization), expected[index].credentials ? 1u : 0u);
    EXPECT_EQ(seen[index].headers.count(http::field::cookie), expected[index].credentials ? 1u : 0u);
    EXPECT_EQ(seen[index].headers["X-Keep"], "1");
  }
}

TEST_F(HttpRequestTest, TenRedirectsAreFollowedAndAnEleventhFails) {
  auto ten = send(get("http://a.test/chain/10"));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten.value().text, "end of chain");

  auto eleven = send(get("http://a.test/chain/11"));
  ASSERT_FALSE(eleven.has_value());
  const auto* failed = std::get_if<HttpFailed>(&eleven.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "too many redirects (more than 10)");
  // Ten redirects lead from /chain/11 to /chain/1, whose own redirect is the eleventh. The failure
  // names the address that gave it.
  EXPECT_EQ(failed->url, "http://a.test/chain/1");
  // The first run asks for /chain/10 down to /chain/0, the second for /chain/11 down to /chain/1.
  EXPECT_EQ(origin_.seen().size(), 11u + 11u);
}

TEST_F(HttpRequestTest, HostsOutsideThePolicyAreBlocked) {
  struct Case {
    std::string_view url;
    HttpFailure failure;
  };
  // The flag in HttpBlocked tells a refused redirect target from a refused first address. An ftp
  // address is invalid when asked for directly but blocked when a redirect leads to it.
  const Case cases[] = {
      {"http://evil.test/a", HttpBlocked{false, "http://evil.test/a", "evil.test"}},
      {"http://a.test/to-evil", HttpBlocked{true, "http://evil.test/x", "evil.test"}},
      {"http://a.test/to-ftp", HttpBlocked{true, "ftp://a.test/file", "a.test"}},
      {"http://a.test/bad-location",
       HttpFailed{0, "http://a.test/bad-location",
                  "invalid redirect Location http://[::1/: invalid IPv6 address"}},
      {"/relative", HttpInvalid{"invalid URL \"/relative\": relative URL without a base"}},
      {"ftp://a.test/x",
       HttpInvalid{"request: unsupported URL scheme \"ftp\" (only http and https are allowed)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto outcome = send(get(std::string(c.url)));
    ASSERT_FALSE(outcome.has_value());
    HttpFailure failure = outcome.error();
    // The elapsed time differs between runs, so it is set to the table's 0 before the whole
    // failure is compared.
    if (auto* failed = std::get_if<HttpFailed>(&failure)) failed->elapsed_ms = 0;
    EXPECT_EQ(failure, c.failure);
  }
  // The address is judged before anything is sent, so the proxy must not have seen the refused
  // host.
  EXPECT_THAT(proxy_.requests(), ::testing::Not(::testing::Contains(HasSubstr("http://evil"))));
}

TEST_F(HttpRequestTest, TheLastAnswerIsReturnedWhateverItsStatus) {
  auto missing = send(get("http://a.test/missing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing.value().status, 404);
  EXPECT_FALSE(missing.value().ok);

  auto unplaced = send(get("http://a.test/no-location"));
  ASSERT_TRUE(unplaced.has_value());
  // A redirect status without a Location has nowhere to go and counts as the final answer.
  EXPECT_EQ(unplaced.value().status, 302);
  EXPECT_EQ(unplaced.value().text, "nowhere");

  auto twice = send(get("http://a.test/twice"));
  ASSERT_TRUE(twice.has_value());
  // Header names come back in lower case, and repeated values are joined in the order they
  // arrived.
  EXPECT_EQ(twice.value().headers.at("x-twice"), "1, 2");
}

TEST_F(HttpRequestTest, BodiesAreBoundedAndSecretsMasked) {
  auto large = send(get("http://a.test/large"));
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large.value().text.size(), 262144u);
  // More bytes may have been read than are kept, so this is a lower limit and not an exact count.
  EXPECT_GE(large.value().received_bytes, 262144u);

  auto secret = send(get("http://a.test/secret?key=hunter2"));
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret.value().text, "token=<secret:TOKEN>!");
  EXPECT_EQ(secret.value().headers.at("x-echo"), "<secret:TOKEN>");
  EXPECT_EQ(secret.value().url, "http://a.test/secret?key=<secret:TOKEN>");
}

// The kept body was masked as a whole text: a secret across the bound of 262,144 bytes kept the
// characters before the bound in the clear, and one longer than the bound its first 261,144. The
// kept text is masked as cut at its end; a secret wholly before the bound is masked as before.
TEST_F(HttpRequestTest, ABodyCutAtTheBoundInsideASecretEndsMasked) {
  // Each send below gets a copy of this run, so all the cases share one deadline of 30 seconds.
  HttpStepRun run = run_context();
  const std::string long_secret = long_body_secret();
  run.secrets = api::SecretMask(std::map<std::string, std::string>{
      {"token", std::string(kCutToken)}, {"euro", std::string(kCutEuro)}, {"long", long_secret}});
  // Padding expected just before the mask shows that masking does not eat into the text ahead of
  // the secret.
  const std::string x(20, 'x');
  struct Case {
    std::string path;
    std::string end;
  };
  // The number is how many bytes of the secret fit before the bound: at 6 only "Zq7Wm2" is left,
  // at 15 just the last character is missing. At 20 the 16 characters fit with four dots after
  // them, so the mask is followed by those dots.
  const Case cases[] = {
      {"6", x + "<secret:token>"},
      {"10", x + "<secret:token>"},
      {"15", x + "<secret:token>"},
      {"json-10", x + "<secret:token>"},
      // The bound breaks the secret's character of three bytes: what comes before it is masked.
      {"euro-7", x + "<secret:euro>\ufffd"},
      {"long", x + "<secret:long>"},
      // The control: the whole secret before the bound.
      {"20", "<secret:token>...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = send(get("http://a.test/cut-into/" + c.path), run);
    ASSERT_TRUE(answer.has_value());
    const std::string& text = answer.value().text;
    // The smaller size keeps the start position from wrapping below zero when the text is shorter
    // than the expected end.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.end.size())), c.end);
    for (const std::string_view secret : {kCutToken, kCutEuro, std::string_view(long_secret)}) {
      // The shortest cut in the table leaves six bytes of a secret, so looking for six finds an
      // unmasked piece in each of the cut cases.
      EXPECT_EQ(text.find(secret.substr(0, 6)), std::string::npos);
      EXPECT_EQ(text.find(secret.substr(secret.size() - 6)), std::string::npos);
    }
  }
}

// A peer that sends an endless head must not make the runner buffer it: both the origin's answer
// and the proxy's answer to CONNECT are read within their limits.
TEST_F(HttpRequestTest, OversizedAnswerHeadsAreRefused) {
  struct Case {
    std::string_view url;
    std::string_view message;
  };
  const Case cases[] = {
      {"http://a.test/huge-head", "reading the answer failed: header limit exceeded"},
      {"https://bloated.test/",
       "reading the guard proxy's answer for a tunnel to bloated.test:443 failed: header "
       "limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto outcome = send(get(std::string(c.url)));
    ASSERT_FALSE(outcome.has_value());
    // std::get throws on another alternative, so the kind of failure is settled first.
    ASSERT_TRUE(std::holds_alternative<HttpFailed>(outcome.error()));
    EXPECT_EQ(std::get<HttpFailed>(outcome.error()).message, c.message);
  }
}

TEST_F(HttpRequestTest, NoTimeLeftSendsNothing) {
  HttpRequest zero = get("http://a.test/echo");
  zero.timeout = 0ms;
  // Either limit is enough to stop the request: here the run has 30 seconds left but the request
  // has none, and in the next call it is the other way round.
  auto zero_timeout = send(zero);
  auto past_deadline = send(get("http://a.test/echo"), run_context(-1s));
  for (const auto* outcome : {&zero_timeout, &past_deadline}) {
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), HttpFailure(HttpFailed{0, "http://a.test/echo", "request timed out"}));
  }
  // An elapsed time of 0 would not prove that nothing went out; the proxy's empty log does.
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(HttpRequestTest, ASlowAnswerTimesOut) {
  HttpRequest slow = get("http://a.test/slow");
  slow.timeout = 200ms;
  // The flag is shared by the whole process, so a repeated run would find it still set and get its
  // answer at once.
  slow_answer_released = false;
  auto outcome = send(slow);
  // Released before the checks, since a failed ASSERT returns from the test and would leave the
  // server waiting.
  slow_answer_released = true;
  ASSERT_FALSE(outcome.has_value());
  const auto* failed = std::get_if<HttpFailed>(&outcome.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "request timed out");
  EXPECT_GE(failed->elapsed_ms, 200u);
}

TEST_F(HttpRequestTest, RelativeUrlsResolveAgainstTheBase) {
  HttpStepRun run = run_context();
  // "../echo" drops "page" and then leaves "dir", which gives /echo.
  run.base_url = "http://a.test/dir/page";
  auto outcome = send(get("../echo"), run);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome.value().url, "http://a.test/echo");
  EXPECT_THAT(proxy_.requests(), ElementsAre("GET http://a.test/echo"));
}

TEST_F(HttpRequestTest, TlsGoesThroughATunnelAndChecksTheHostName) {
  HttpRequest request{HttpMethod::Put, "https://api.test/echo", {}, "over tls", 15s, false};
  auto outcome = send(request);
  ASSERT_TRUE(outcome.has_value()) << std::get_if<HttpFailed>(&outcome.error())->message;
  EXPECT_EQ(outcome.value().text, "PUT over tls");
  // Inside the tunnel the origin is asked for the path alone, not the full address.
  EXPECT_EQ(tls_origin_.seen().at(0).target, "/echo");

  // The proxy opens this tunnel to the same server, so the failure comes from the handshake and
  // not from routing.
  auto wrong_name = send(get("https://other.test/echo"));
  ASSERT_FALSE(wrong_name.has_value());
  const auto* failed = std::get_if<HttpFailed>(&wrong_name.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_THAT(failed->message, HasSubstr("TLS handshake with other.test failed"));

  // This host has no route, so the request ends at the proxy's 403 before a handshake begins.
  auto refused = send(get("https://unrouted.test/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(std::get<HttpFailed>(refused.error()).message,
              HasSubstr("the guard proxy refused a tunnel to unrouted.test:443: 403"));
  // The proxy sees just the host and port of each TLS request, failed ones included, and no path.
  EXPECT_THAT(proxy_.requests(),
              ElementsAre("CONNECT api.test:443", "CONNECT other.test:443", "CONNECT unrouted.test:443"));
}

TEST_F(HttpRequestTest, TheScriptSeesItsAnswerAsJson) {
  // The value 2 after the duration has no counterpart in the JSON below, whose keys come in
  // alphabetical order.
  HttpResponse response{"http://a.test/", "GET", "hi", {{"a", "1"}}, 12, 2, 200, true};
  EXPECT_EQ(json::write_compact(http_response_json(response)),
            R"({"durationMs":12,"headers":{"a":"1"},"method":"GET","ok":true,"status":200,"text":"hi",)"
            R"("url":"http://a.test/"})");
}

TEST(HttpRequestCookies, PageCookiesJoinTheScriptsCookieHeader) {
  FakeOrigin origin{scripted};
  ForwardingProxy proxy{{{"a.test:80", origin.port()}}};
  testing::FakePeer peer;
  const page::Page page{"S1", "T1", peer.connection(), page::new_page_state(0, std::nullopt, nullptr)};
  HttpStepRun run;
  run.deadline = std::chrono::steady_clock::now() + 30s;
  run.guard_proxy = ProxyAddress{"127.0.0.1", proxy.port()};
  run.url_allowed = [](std::string_view) { return true; };
  // The run keeps a pointer, so the page must outlive the request.
  run.page = &page;
  HttpRequest request{HttpMethod::Get, "http://a.test/echo", {{"Cookie", "a=1"}}, {}, 15s, true};

  // The request has to run beside the test, because it waits for the cookie answer that the test
  // sends further down.
  auto running = peer.start(run_http_request(request, run));
  const json::Value command = peer.next_command();
  EXPECT_EQ(command.value("method", ""), "Network.getCookies");
  // Cookies are asked for by the address of the request, so the browser decides which of them
  // apply.
  EXPECT_EQ(json::write_compact(command.at("params")), R"({"urls":["http://a.test/echo"]})");
  // The answer repeats the command's id so that it can be matched to the waiting call. The cookie
  // with an empty name is there to be skipped.
  peer.send(
      R"({"id":)" + std::to_string(command.value("id", 0)) +
      R"(,"result":{"cookies":[{"name":"b","value":"2"},{"name":"","value":"x"},{"name":"c","value":"3"}]}})");
  auto outcome = testing::FakePeer::finish(running);
  ASSERT_TRUE(outcome.has_value());
  const auto seen = origin.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The script's own cookie comes first, then the page's in the order given, all in a single
  // field.
  EXPECT_EQ(seen[0].headers[http::field::cookie], "a=1; b=2; c=3");
  EXPECT_EQ(seen[0].headers.count(http::field::cookie), 1u);
}

}  // namespace
}  // namespace tav::runner::http
