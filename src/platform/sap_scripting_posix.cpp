// SAP GUI runs only on Windows: on other systems there is never a running SAP GUI to script.
#include "platform/sap_scripting.h"

namespace tav::platform {
namespace {

class AbsentSapScripting final : public SapScripting {
 public:
  std::unique_ptr<SapObject> running_sap_gui() override { return nullptr; }
};

}  // namespace

std::shared_ptr<SapScripting> system_sap_scripting() { return std::make_shared<AbsentSapScripting>(); }

}  // namespace tav::platform
