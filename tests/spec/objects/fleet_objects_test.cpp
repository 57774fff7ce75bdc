/*
 * Table tests that read Targets, Pipeline and Usage objects and their parts from JSON, then check
 * the JSON they write or the exact message they fail with. A row pairs a type with its input, an
 * outcome and the expected text, and each test hands its table to run_object_cases. Objects come
 * in two shapes: a table with named fields, or an array whose values fill the fields by position.
 * Output has the table shape with names sorted and some defaults left out, so it often differs
 * from the input. Messages open with the path to the faulty value when it lies below the top.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/pipeline.h"
#include "spec/objects/targets.h"
#include "spec/objects/usage.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// Positions in a Targets array are usableBy, key, attrs, max, limits, source. The first five have
// defaults and the last has none, which is why arrays of zero, two and five values give the same
// complaint about length 5. A nested object follows the same rule: usableBy given as ["ops"] puts
// a string where the teams list belongs and fails at usableBy[0], while [["ops"]] reads as a list
// of one team. An empty hosts array stops at length 0 because selector is required.
TEST(TargetsObjects, ReadWriteAndReadBack) {
  // Reading checks types, not sense: max 0 and a removedPercent of 150 are kept as given. Max has
  // to be a JSON integer that fits 32 unsigned bits, so 5000000000 is over the top value
  // 4294967295, and 10.0 is refused though it is whole. Null means absent for object and hosts in
  // the source and for removedPercent in the limits, yet it is an error for usableBy, which has a
  // default but takes no null. Variant names are matched by case, so Name is unknown. With source
  // misspelled as sources, the unknown field is reported ahead of the missing one.
  const ObjectCase kCases[] = {
      // key "address", no teams and no limits are left out; max is always written.
      {object<Targets>, R"({"source": {"hosts": {"selector": {"matchLabels": {"role": "db"}}}}})", writes,
       R"({"max": 1000, "source": {"hosts": {"selector": {"matchLabels": {"role": "db"}}}}})"},
      {object<Targets>, R"({"usableBy": {"teams": []}, "key": "address", "limits": {}, "source": {}})",
       writes, R"({"max": 1000, "source": {}})"},
      {object<Targets>,
       R"({"usableBy": {"teams": ["ops", "web"]}, "key": "name", "attrs": {"site": "extattrs.Site"},
                            "max": 0, "limits": {"removedPercent": 150},
                            "source": {"connection": "ib", "object": "record:host", "networkView": "default",
                                       "networks": ["10.0.0.0/8"], "networkAttrs": {"Site": "eu"}, "name": "*.corp",
                                       "dnsView": "internal", "hosts": {"selector": {}}}})",
       writes,
       R"({"attrs": {"site": "extattrs.Site"}, "key": "name", "limits": {"removedPercent": 150}, "max": 0,
           "source": {"connection": "ib", "dnsView": "internal", "hosts": {"selector": {}}, "name": "*.corp",
                      "networkAttrs": {"Site": "eu"}, "networkView": "default", "networks": ["10.0.0.0/8"],
                      "object": "record:host"},
           "usableBy": {"teams": ["ops", "web"]}})"},
      {object<Targets>, R"({"limits": {"removedMin": 3}, "source": {}})", writes,
       R"({"limits": {"removedMin": 3}, "max": 1000, "source": {}})"},
      {object<Targets>, R"([{"teams": []}, "name", {}, 10, {}, {"connection": "c"}])", writes,
       R"({"key": "name", "max": 10, "source": {"connection": "c"}})"},
      // The required source comes last: a short array always lacks it at position 5.
      {object<Targets>, R"([])", fails, "invalid length 5, expected struct Targets with 6 elements"},
      {object<Targets>, R"([{}, "name"])", fails,
       "invalid length 5, expected struct Targets with 6 elements"},
      {object<Targets>, R"([{}, "name", {}, 10, {}])", fails,
       "invalid length 5, expected struct Targets with 6 elements"},
      {object<Targets>, R"({"max": 5, "key": "name"})", fails, "missing field `source`"},
      {object<Targets>, R"({"usableBy": ["ops"], "source": {}})", fails,
       R"(usableBy[0]: invalid type: string "ops", expected a sequence)"},
      {object<Targets>, R"({"usableBy": [["ops"]], "source": {}})", writes,
       R"({"max": 1000, "source": {}, "usableBy": {"teams": ["ops"]}})"},
      {object<Targets>, R"({"usableBy": null, "source": {}})", fails,
       "usableBy: invalid type: null, expected struct UsableBy"},
      {object<Targets>, R"({"max": 5000000000, "source": {}})", fails,
       "max: invalid value: integer `5000000000`, expected u32"},
      {object<Targets>, R"({"max": 10.0, "source": {}})", fails,
       "max: invalid type: floating point `10.0`, expected u32"},
      {object<Targets>, R"({"key": "Name", "source": {}})", fails,
       "key: unknown variant `Name`, expected `address` or `name`"},
      {object<Targets>, R"({"key": 1, "source": {}})", fails,
       "key: invalid type: integer `1`, expected string or map"},
      {object<Targets>, R"({"key": ["name"], "source": {}})", fails,
       "key: invalid type: sequence, expected string or map"},
      {object<Targets>, R"({"source": {"object": "record-host"}})", fails,
       "source.object: unknown variant `record-host`, expected `ipv4address` or `record:host`"},
      {object<Targets>, R"({"source": {"object": null, "hosts": null, "connection": "c"}})", writes,
       R"({"max": 1000, "source": {"connection": "c"}})"},
      {object<Targets>, R"({"source": {"hosts": {}}})", fails, "source.hosts: missing field `selector`"},
      {object<Targets>, R"({"source": {"hosts": []}})", fails,
       "source.hosts: invalid length 0, expected struct HostsSource with 1 element"},
      {object<Targets>, R"({"source": {"networkAttrs": {"Site": 1}}})", fails,
       "source.networkAttrs.Site: invalid type: integer `1`, expected a string"},
      {object<Targets>, R"({"source": {"networks": "10.0.0.0/8"}})", fails,
       R"(source.networks: invalid type: string "10.0.0.0/8", expected a sequence)"},
      {object<Targets>, R"({"source": "ib"})", fails,
       R"(source: invalid type: string "ib", expected struct TargetSource)"},
      {object<Targets>, R"({"sources": {}})", fails,
       "sources: unknown field `sources`, expected one of `usableBy`, `key`, `attrs`, `max`, `limits`, "
       "`source`"},

      // Written by itself, a UsableBy carries its teams even when there are none.
      {object<UsableBy>, R"([])", writes, R"({"teams": []})"},
      {object<UsableBy>, R"({"team": []})", fails, "team: unknown field `team`, expected `teams`"},
      {object<TargetLimits>, R"([null, 2])", writes, R"({"removedMin": 2})"},
      {object<TargetLimits>, R"({"removed": 2})", fails,
       "removed: unknown field `removed`, expected `removedPercent` or `removedMin`"},
      {object<TargetSource>, R"([])", writes, R"({})"},
      {object<TargetSource>, R"({"view": "v"})", fails,
       "view: unknown field `view`, expected one of `connection`, `object`, `networkView`, `networks`, "
       "`networkAttrs`, `name`, `dnsView`, `hosts`"},
  };
  // The array goes in without a separate count, so a new row needs no other change. A new field
  // does: the unknown-field messages list the names in order, and the length messages give the
  // number of elements.
  testing::run_object_cases(kCases);
}

// A Pipeline holds a map of named inputs, and they are sorted on the way out: prom comes first in
// the text and edge first in the result. The edge row also gives its PublishedInput as an array of
// seven values and its profile as a one-key map with null, which reads the same as the plain
// string. Its username is empty and still written, since a required field has to be there when the
// output is read back. A password has to be a SecretRef; a bare string such as "pw" is refused.
TEST(PipelineObjects, ReadWriteAndReadBack) {
  // How far a short array gets tells which field stopped it. For Attachment, an empty array fails
  // at length 1: agentKind takes its default and pipeline, at index 1, has none. Three values fail
  // at length 3, where selector is due. PublishedInput with two values stops at length 2, since
  // url has no default. When several faults are present, the first one met is reported: in the row
  // with inputs b and a, b lacks its fields, but a is read first and its source has the wrong
  // type. Input x lacks both url and senders, and url is named.
  const ObjectCase kCases[] = {
      {object<Pipeline>, R"({"layer": "metrics", "inputs": {}})", writes,
       R"({"inputs": {}, "layer": "metrics"})"},
      {object<Pipeline>, R"({"layer": "metrics", "inputs": {
                               "prom": {"source": "sources.prometheus_remote_write", "profile": "prometheus-remote-write",
                                        "url": "https://in.example/write", "username": "agent",
                                        "password": {"secretRef": "remote-write"}, "senders": {}},
                               "edge": ["sources.prometheus_remote_write.edge", {"prometheus-remote-write": null},
                                        "http://e", "", {"secretRef": "s"}, {"teams": ["ops"]},
                                        {"matchLabels": {"site": "eu"}}]}})",
       writes,
       R"({"inputs": {
             "edge": {"password": {"secretRef": "s"}, "profile": "prometheus-remote-write",
                      "senders": {"matchLabels": {"site": "eu"}}, "source": "sources.prometheus_remote_write.edge",
                      "url": "http://e", "usableBy": {"teams": ["ops"]}, "username": ""},
             "prom": {"password": {"secretRef": "remote-write"}, "profile": "prometheus-remote-write", "senders": {},
                      "source": "sources.prometheus_remote_write", "url": "https://in.example/write",
                      "username": "agent"}},
           "layer": "metrics"})"},
      // Inputs are read in byte order of their names.
      {object<Pipeline>, R"({"layer": "l", "inputs": {"b": {}, "a": {"source": 1}}})", fails,
       "inputs.a.source: invalid type: integer `1`, expected a string"},
      {object<Pipeline>,
       R"({"layer": "l", "inputs": {"x": {"source": "s", "profile": "prometheus-remote-write",
                                                            "username": "u", "password": {"secretRef": "p"}}}})",
       fails, "inputs.x: missing field `url`"},
      {object<Pipeline>,
       R"({"layer": "l", "inputs": {"x": {"source": "s", "profile": "prometheus-remote-write",
                                                            "url": "u", "username": "u", "password": "pw",
                                                            "senders": {}}}})",
       fails, R"(inputs.x.password: invalid type: string "pw", expected struct SecretRef)"},
      {object<Pipeline>, R"({"layer": "l", "inputs": {"x": {"source": "s", "profile": "otlp", "url": "u",
                                                            "username": "u", "password": {"secretRef": "p"},
                                                            "senders": {}}}})",
       fails, "inputs.x.profile: unknown variant `otlp`, expected `prometheus-remote-write`"},
      {object<Pipeline>, R"({"layer": "l", "inputs": []})", fails,
       "inputs: invalid type: sequence, expected a map"},
      {object<Pipeline>, R"({"layer": "l"})", fails, "missing field `inputs`"},
      {object<Pipeline>, R"([])", fails, "invalid length 0, expected struct Pipeline with 2 elements"},
      {object<Pipeline>, R"(["l"])", fails, "invalid length 1, expected struct Pipeline with 2 elements"},
      {object<Pipeline>, R"({"layers": "l"})", fails,
       "layers: unknown field `layers`, expected `layer` or `inputs`"},

      // Five values: usableBy takes its default and senders is missing at position 6.
      {object<PublishedInput>, R"(["s", "prometheus-remote-write", "u", "n", {"secretRef": "p"}])", fails,
       "invalid length 6, expected struct PublishedInput with 7 elements"},
      {object<PublishedInput>, R"(["s", "prometheus-remote-write"])", fails,
       "invalid length 2, expected struct PublishedInput with 7 elements"},
      {object<PublishedInput>,
       R"({"source": "s", "profile": "prometheus-remote-write", "url": "u", "username": "n",
                                   "password": {"secretRef": "p"}, "usableBy": {"teams": []}, "senders": {}})",
       writes,
       R"({"password": {"secretRef": "p"}, "profile": "prometheus-remote-write", "senders": {}, "source": "s",
           "url": "u", "username": "n"})"},
      {object<PublishedInput>,
       R"({"source": "s", "profile": "prometheus-remote-write", "url": "u", "username": "n",
                                   "password": {"secretRef": "p"}, "senders": null})",
       fails, "senders: selector must be a table"},
      {object<PublishedInput>, R"({"sender": {}})", fails,
       "sender: unknown field `sender`, expected one of `source`, `profile`, `url`, `username`, `password`, "
       "`usableBy`, `senders`"},

      // The first agent kind is left out when written and comes back as the default.
      {object<Attachment>, R"({"pipeline": "p", "input": "i", "selector": {}})", writes,
       R"({"enabled": false, "input": "i", "pipeline": "p", "selector": {}})"},
      {object<Attachment>,
       R"({"agentKind": "telegraf", "pipeline": "p", "input": "i", "selector": {}, "enabled": true})", writes,
       R"({"enabled": true, "input": "i", "pipeline": "p", "selector": {}})"},
      {object<Attachment>, R"(["vector", "p", "i", {}, ["cpu", "mem*"], false])", writes,
       R"({"agentKind": "vector", "enabled": false, "input": "i", "measurements": ["cpu", "mem*"], "pipeline": "p",
           "selector": {}})"},
      {object<Attachment>, R"({"pipeline": "p", "input": "i", "selector": {}, "enabled": "yes"})", fails,
       R"(enabled: invalid type: string "yes", expected a boolean)"},
      {object<Attachment>, R"({"pipeline": "p", "input": "i", "selector": null})", fails,
       "selector: selector must be a table"},
      {object<Attachment>, R"({"pipeline": "p", "selector": {}})", fails, "missing field `input`"},
      {object<Attachment>, R"([])", fails, "invalid length 1, expected struct Attachment with 6 elements"},
      {object<Attachment>, R"(["alloy", "p", "i"])", fails,
       "invalid length 3, expected struct Attachment with 6 elements"},
      {object<Attachment>, R"({"measurements": [1], "pipeline": "p", "input": "i", "selector": {}})", fails,
       "measurements[0]: invalid type: integer `1`, expected a string"},
  };
  // Enabled is written even when false, whereas agentKind telegraf and an absent measurements list
  // are left out. Whoever reads the output has to supply those two defaults.
  testing::run_object_cases(kCases);
}

// Usage takes selector, interval and port as required, in that order, and then products, apps and
// web. With three values an array is complete; with two it stops at length 2. Apps and web treat
// absence differently: apps has a default that is written as {} and rejects null, while web is
// optional, reads null as absent and is left out. Once web is there, its domains field is
// required, so an empty web table fails.
TEST(UsageObjects, ReadWriteAndReadBack) {
  // Port is an unsigned 16-bit integer: 65535 is kept, 65536 and -1 are integers out of range and
  // get "invalid value", and 80.0 is the wrong type altogether. An empty products list is dropped
  // on writing, but an empty match list inside a product stays, because match is required and the
  // result would not read back without it. Products keep their given order, b before a, unlike
  // field names. Interval must be a string, so 3600 as a number is refused. An error in the second
  // product is reported as products[1], since positions count from zero.
  const ObjectCase kCases[] = {
      // No apps settings: written as an empty table.
      {object<Usage>, R"({"selector": {}, "interval": "30m", "port": 80})", writes,
       R"({"apps": {}, "interval": "30m", "port": 80, "selector": {}})"},
      {object<Usage>,
       R"({"selector": {}, "interval": "1h", "port": 9100, "apps": {}, "web": null, "products": []})", writes,
       R"({"apps": {}, "interval": "1h", "port": 9100, "selector": {}})"},
      {object<Usage>, R"({"selector": {"matchLabels": {"dept": "sales"}}, "interval": "1h", "port": 65535,
                          "products": [{"name": "b", "match": ["b*.exe"]}, {"name": "a", "match": []}],
                          "apps": {"unmapped": "keep"}, "web": {"domains": ["*"], "idleThreshold": "5m"}})",
       writes,
       R"({"apps": {"unmapped": "keep"}, "interval": "1h", "port": 65535,
           "products": [{"match": ["b*.exe"], "name": "b"}, {"match": [], "name": "a"}],
           "selector": {"matchLabels": {"dept": "sales"}}, "web": {"domains": ["*"], "idleThreshold": "5m"}})"},
      {object<Usage>, R"([{}, "1h", 9100])", writes,
       R"({"apps": {}, "interval": "1h", "port": 9100, "selector": {}})"},
      {object<Usage>, R"({"selector": {}})", fails, "missing field `interval`"},
      {object<Usage>, R"({"interval": "1h", "port": 1})", fails, "missing field `selector`"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 65536})", fails,
       "port: invalid value: integer `65536`, expected u16"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": -1})", fails,
       "port: invalid value: integer `-1`, expected u16"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 80.0})", fails,
       "port: invalid type: floating point `80.0`, expected u16"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 80, "apps": null})", fails,
       "apps: invalid type: null, expected struct UsageApps"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 80, "web": {}})", fails,
       "web: missing field `domains`"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 80, "products": [["office"]]})", fails,
       "products[0]: invalid length 1, expected struct Product with 2 elements"},
      {object<Usage>,
       R"({"selector": {}, "interval": "1h", "port": 80, "products": [{"name": "a", "match": ["x"]}, {"name": "b"}]})",
       fails, "products[1]: missing field `match`"},
      {object<Usage>, R"({"selector": {}, "interval": 3600, "port": 80})", fails,
       "interval: invalid type: integer `3600`, expected a string"},
      {object<Usage>, R"([])", fails, "invalid length 0, expected struct Usage with 6 elements"},
      {object<Usage>, R"([{}, "1h"])", fails, "invalid length 2, expected struct Usage with 6 elements"},
      {object<Usage>, R"({"selector": {}, "interval": "1h", "port": 80, "domains": []})", fails,
       "domains: unknown field `domains`, expected one of `selector`, `interval`, `port`, `products`, "
       "`apps`, `web`"},

      {object<Product>, R"({"name": "a", "match": ["x"], "id": 1})", fails,
       "id: unknown field `id`, expected `name` or `match`"},
      {object<Product>, R"([])", fails, "invalid length 0, expected struct Product with 2 elements"},
      {object<UsageApps>, R"([])", writes, R"({})"},
      {object<UsageApps>, R"({"mode": "drop"})", fails, "mode: unknown field `mode`, expected `unmapped`"},
      {object<UsageWeb>, R"([["a.example"]])", writes, R"({"domains": ["a.example"]})"},
      {object<UsageWeb>, R"([])", fails, "invalid length 0, expected struct UsageWeb with 2 elements"},
      {object<UsageWeb>, R"({"domains": [], "idle": "5m"})", fails,
       "idle: unknown field `idle`, expected `domains` or `idleThreshold`"},
  };
  // UsageWeb reads from an array with domains alone, as idleThreshold is optional and is then left
  // out of the output. UsageApps accepts an empty array because its one field, unmapped, is
  // optional.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
