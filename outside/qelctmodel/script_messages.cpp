#include "outside/qelctmodel/script_messages.h"

#include "framework/component/system_version.h"

#include <cstring>

namespace qelct {

ScriptMessages::ScriptMessages(const std::string& instanceName)
    : instanceName_(instanceName),
      mismatch_("ArchMsg.Error.script_expect_mismatch",
                "A scripted core read a value other than the one its script expects.\n"
                "DISPLAY core %{CORE:d}, script line %{LINE:d}: expected %{EXPECTED} at %{ADDRESS}, read %{ACTUAL}\n"
                "\n"
                "PRIMARY KEY LINE")
{
    mismatch_.addField("CORE", "core index", Xolt::v1::Unsigned, 4, 0);
    mismatch_.addField("LINE", "script line", Xolt::v1::Unsigned, 4, 0);
    mismatch_.addField("ADDRESS", "address read", Xolt::v1::Unsigned, 8, 0);
    mismatch_.addField("EXPECTED", "expected value, masked", Xolt::v1::Unsigned, 8, 0);
    mismatch_.addField("ACTUAL", "value read, masked", Xolt::v1::Unsigned, 8, 0);
    trace_.setParentInterface(this);
    trace_.addTraceSource(&mismatch_);
}

ScriptMessages::~ScriptMessages() { trace_.removeTraceSource(&mismatch_); }

rezoza::CAInterface* ScriptMessages::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev <= 2) {
        if (actualRev)
            *actualRev = 2;
        return &trace_;
    }
    if (std::strcmp(ifName, "mn.ComponentTrace") == 0 && minRev == 0) {
        if (actualRev)
            *actualRev = 0;
        return &trace_;
    }
    return nullptr;
}

uint32_t ScriptMessages::getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t* features)
{
    std::memset(features, 0, sizeof *features);
    rezoza::copyZumoText(features->targetName, sizeof features->targetName, "Plxv8RMPCT");
    rezoza::copyZumoText(features->targetVersion, sizeof features->targetVersion, mn::kSystemVersionText);
    return 0;
}

} // namespace qelct
