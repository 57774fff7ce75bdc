// A read document written back as one JSON value, from which the canonical text is printed. Every
// body is written from its typed object, never copied from the text it was read from.
//
// The value holds exactly "apiVersion" ("v1"), "kind" (the kind's name), "metadata" (name and
// owner; description when given; labels when there are any) and "spec". Record kinds write their
// record; a Settings document its settings record. Layer, Route and Template write, key by key:
//   Layer     precedence, agentKind, selector (also when empty) always; agentVersions and upgradeTo
//             when given; routes, tags, tagsFromLabels, uses, instances when not empty;
//             useDefaults when its tags or alertLabels are not empty
//   Route     agentKind, output (also when empty); usableBy { teams } when there are teams
//   Template  agentKind; usableBy when there are teams; useTag when given; params, alerts and
//             instances (each with its forEach) when not empty
// Writing never fails: everything that reads can be written.
#pragma once

#include "base/json/value.h"
#include "spec/objects/document.h"

namespace tav::spec {

json::Value document_to_value(const SpecDocument& document);

json::Value body_to_value(const SpecBody& body);

}  // namespace tav::spec
