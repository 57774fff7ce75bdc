#include "spec/objects/compiled_test.h"

namespace tav::spec {

// The document and the compiled test share `FileContent` and `EvidenceMode`, so the conversion is
// a copy: the written forms of both are the same one-member tables and mode names.
void compile_files_and_evidence(const Test& test, TavolinAgentTest& compiled) {
  compiled.files = test.files;
  compiled.evidence = test.evidence;
}

}  // namespace tav::spec
