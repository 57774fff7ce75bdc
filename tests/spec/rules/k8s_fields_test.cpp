/*
 * Runs predicates on Kubernetes field texts over tables of accepted and refused strings. The tests
 * hand a predicate and a list of Answer rows to expect_answers, which calls the predicate on each
 * text and compares the result. Many refused rows differ from an accepted one by a single
 * character, so the tables mark where a rule's edge lies. When a rule changes, the rows on both
 * sides of that edge have to move together.
 */
#include "spec/rules/k8s_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::spec {
namespace {

// One table row: the text to judge and the answer it must get. It is a plain aggregate, so rows
// can be written as {text, expected}, and the text is a std::string so that strings built at run
// time fit beside literals.
struct Answer {
  std::string text;
  bool expected;
};

// Being a template, it takes plain functions and lambdas alike, as long as they can be called with
// a std::string. The check is an EXPECT, so one wrong row does not hide the ones after it.
template <typename Predicate>
void expect_answers(Predicate predicate, const std::vector<Answer>& cases) {
  for (const auto& entry : cases) {
    // The quotes make the empty text and a trailing blank, as in "requests.cpu ", visible in the
    // failure output.
    SCOPED_TRACE("\"" + entry.text + "\"");
    EXPECT_EQ(predicate(entry.text), entry.expected);
  }
}

// The longest allowed length is an argument, which is why a lambda binds it to 5. The limit is
// inclusive: abcde passes and abcdef fails. Dashes are accepted inside a label but not at either
// end, and the last row, two UTF-8 bytes for one letter, shows that letters outside ASCII do not
// count.
TEST(K8sFields, DnsLabel) {
  expect_answers([](const std::string& text) { return is_dns_label(text, 5); }, {
                                                                                    {"a", true},
                                                                                    {"a-b", true},
                                                                                    {"0", true},
                                                                                    {"abcde", true},
                                                                                    {"abcdef", false},
                                                                                    {"-a", false},
                                                                                    {"a-", false},
                                                                                    {"A", false},
                                                                                    {"a_b", false},
                                                                                    {"a.b", false},
                                                                                    {"", false},
                                                                                    {"\xc3\xa4", false},
                                                                                });
}

TEST(K8sFields, DnsSubdomain) {
  // 63 characters is the longest label accepted. One more makes label63 + "a" fail, although 64
  // characters are far below the limit for the whole name.
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a tail of 61 make 189 + 3 + 61 = 253, the longest name
  // accepted. Adding one more letter gives 254 while the last label is only 62 long, so that row
  // fails on total length alone.
  std::string text253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  expect_answers(is_dns_subdomain, {
                                       {"a.b-c.d", true},
                                       {"a", true},
                                       {label63, true},
                                       {text253, true},
                                       {text253 + "a", false},
                                       {label63 + "a", false},
                                       {"a..b", false},
                                       {".a", false},
                                       {"a.", false},
                                       {"", false},
                                       {"A.b", false},
                                   });
}

// Digits on one side of the point are enough, so .5Gi and 5. pass, but a lone point or sign does
// not. An exponent needs digits after it, which rules out 1e, 1E and 1e+. Exponent and suffix may
// stand together, as in 1.5E+3M.
TEST(K8sFields, Quantity) {
  // The sign is judged by value: -0 passes because it is zero, while -0.1 and -1 fail. 1e400 is
  // beyond the range of a double and must still pass, and -1e400 must still count as negative, so
  // a check that relied on converting to double would not be enough.
  expect_answers(is_quantity,
                 {
                     {"500m", true},  {"1Gi", true},   {"0.5", true},    {".5Gi", true},    {"1e3", true},
                     {"+2k", true},   {"0", true},     {"-0", true},     {"2Ti", true},     {"1.5E+3M", true},
                     {"5.", true},    {"1e400", true}, {"-1", false},    {"-0.1", false},   {"1Gb", false},
                     {"1 Gi", false}, {"Gi", false},   {"1E", false},    {"1Ei", false},    {"1e", false},
                     {"", false},     {".", false},    {"1.2.3", false}, {"1P", false},     {"1u", false},
                     {"1n", false},   {"+", false},    {"1e+", false},   {"-1e400", false},
                 });
}

// The length limit is inclusive at 253. Just the exact texts . and .. are refused, which as file
// names would mean a directory; three dots are an ordinary name. Unlike DNS names, keys may hold
// capitals and underscores.
TEST(K8sFields, ObjectKey) {
  expect_answers(is_object_key, {
                                    {"config.yaml", true},
                                    {"A_B-c", true},
                                    {std::string(253, 'k'), true},
                                    {std::string(254, 'k'), false},
                                    {".", false},
                                    {"..", false},
                                    {"...", true},
                                    {"a/b", false},
                                    {"", false},
                                });
}

// The path is judged segment by segment between forward slashes. An empty segment fails, which
// covers a leading, trailing or doubled slash, and so does a .. segment wherever it stands, while
// a single dot passes. A backslash is an ordinary character, so a\..\b is one segment and the dots
// in it do not count.
TEST(K8sFields, RelativePath) {
  expect_answers(is_relative_path, {
                                       {"a", true},
                                       {"a/b", true},
                                       {"./a", true},
                                       {"a\\..\\b", true},
                                       {"/a", false},
                                       {"a/", false},
                                       {"a//b", false},
                                       {"..", false},
                                       {"a/../b", false},
                                       {"", false},
                                   });
}

// The whole text has to match, with case and blanks counted: a capital R or one trailing blank is
// enough to fail.
TEST(K8sFields, ContainerResourceField) {
  expect_answers(is_container_resource_field, {
                                                  {"requests.cpu", true},
                                                  {"limits.ephemeral-storage", true},
                                                  {"Requests.cpu", false},
                                                  {"limits.gpu", false},
                                                  {"requests.cpu ", false},
                                              });
}

// A label or annotation needs a key in quotes that is neither empty nor holds a quote itself. In
// metadata.labels['] one quote would have to both open and close the key: the opening part takes
// 17 characters and the closing part 2, but the text has only 18, so testing prefix and suffix
// alone would wrongly accept it.
TEST(K8sFields, PodAndMetadataFieldPaths) {
  expect_answers(is_pod_field_path, {
                                        {"metadata.annotations['a/b']", true},
                                        {"metadata.labels['app']", true},
                                        {"status.hostIPs", true},
                                        {"spec.serviceAccountName", true},
                                        {"metadata.annotations['']", false},
                                        {"metadata.labels['a'b']", false},
                                        {"metadata.labels", false},
                                        {"metadata.labels[']", false},
                                        {"status.hostIps", false},
                                    });
  // The whole labels and annotations maps are accepted here, while the pod predicate above refuses
  // metadata.labels without a key. The spec and status paths in the table are refused.
  expect_answers(is_metadata_field_path, {
                                             {"metadata.labels", true},
                                             {"metadata.annotations", true},
                                             {"metadata.uid", true},
                                             {"metadata.labels['app']", true},
                                             {"spec.nodeName", false},
                                             {"status.podIP", false},
                                         });
}

// A true answer means the annotation is reserved. For a domain the slash belongs to the match: the
// own domain followed by .x/y is a different domain and stays free, while the domain and slash
// with no name after it are already reserved. openshift.io/required-scc is matched whole, so a
// longer name with the same beginning is free.
TEST(K8sFields, ReservedPodAnnotation) {
  expect_answers(is_reserved_pod_annotation,
                 {
                     {std::string(kOwnAnnotationDomain) + "/managed", true},
                     {std::string(kOwnAnnotationDomain) + "/", true},
                     {std::string(kOwnAnnotationDomain) + ".x/y", false},
                     {"container.apparmor.security.beta.kubernetes.io/vector", true},
                     {"seccomp.security.alpha.kubernetes.io/pod", true},
                     {"container.seccomp.security.alpha.kubernetes.io/", true},
                     {"openshift.io/required-scc", true},
                     {"openshift.io/required-scc-x", false},
                     {"example.com/name", false},
                 });
}

}  // namespace
}  // namespace tav::spec
