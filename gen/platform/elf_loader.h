// The ELF loader: at every reset it writes its images through its bus master, placed by their
// relocation files or copied to the Secure and Non-secure (and Realm, Root) spaces, and sends
// the last entry address on "start_address".
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_ElfLoader : public GeneratedComponent
{
public:
    Component_ElfLoader(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return ElfLoader_description; }

    // Loads the images now; false after an error, which it has reported.
    bool loadImages();
    // The platform's RISC-V program cores start on what this loader writes: each image must be
    // a program they can run.
    void setRunByProgramCores(bool run) { runByProgramCores_ = run; }

protected:
    void connectSubInstancePorts() override;
    void behaviour_reset(int level) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kNsCopy{*this, "ns_copy"};
    const ParameterId kRealmCopy{*this, "realm_copy"};
    const ParameterId kRootCopy{*this, "root_copy"};
    const ParameterId kImpdefCopy{*this, "impdef_copy"};

    std::string text(const char* name);
    bool flag(uint32_t id) const;

    PVTransactionMaster_39 transactionMaster_;
    bool runByProgramCores_ = false;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
