/*
 * Gives a bus slave its debug adapter, which offers the simulation's tracing four sources: two
 * warnings, atomic accesses and DMI operations. The constructor only names the adapter; attach()
 * then registers it with a component and hands the sources to the component trace. The names,
 * descriptions and fields are built once per process in a shared set, and each adapter copies them
 * from there unless its own source was altered first. The destructor takes the sources and the
 * registration back.
 */
#include "bus/slave/bus_slave_zumo.h"

#include "framework/component/component.h"
#include "framework/component/simulation_context.h"
#include "framework/component/system_version.h"

namespace pv {

// Fills in only what is still blank: a name or description set before the call is kept, while the
// fields are declared in either case. The other three declareFields() follow the same pattern.
void BusSlave::BusSlave_Zumo::warning_uninitialized_data_read_t::declareFields()
{
    // Tests the first character, so a name counts as missing when it is an empty string.
    if (!*GetName())
        setName("ArchMsg.Warning.uninitialized_data_read");
    if (!*GetDescription())
        setDescription("Unwritten data read warning for ACCESSMODE_TRACKED_MEMORY.\n"
                       "DISPLAY At %{PADDR:x}, %{WIDTH:d}bit read contains uninitialized bytes in position %{MASK:x}\n"
                       "Uninitialized bytes in position %{MASK_COMPLETE:x}");
    declareField<0>("PADDR", "Physical address");
    declareField<1>("WIDTH", "Bit width of access");
    declareField<2>("MASK", "Set bits indicate uninitialized data in bits [63:0]");
    declareField<3>("MASK2", "Set bits indicate uninitialized data in bits [127:64]");
    declareField<4>("MASK_COMPLETE", "Set bits indicate uninitialized data in bits [(WIDTH - 1):0]");
}

void BusSlave::BusSlave_Zumo::warning_unmonitored_exclusive_access_t::declareFields()
{
    if (!*GetName())
        setName("ArchMsg.Warning.unmonitored_exclusive_access");
    if (!*GetDescription())
        setDescription("Exclusive access to address not covered by an exclusive monitor.\n"
                       "DISPLAY Exclusive %{NS:(|non-}secure %{DIRECTION:(write to|read from)} physical address "
                       "%{PADDR:x} not covered by an exclusive monitor");
    declareField<0>("PADDR", "Physical address");
    declareField<1>("NS", "Transaction is Non-Secure");
    // The value is a number with a label for each case: 0 shows as write, 1 as read.
    declareField<2>("DIRECTION", field_description("Access direction (read/write)").addEnumValue(0, "write").addEnumValue(1, "read"));
}

void BusSlave::BusSlave_Zumo::atomic_slave_access_t::declareFields()
{
    if (!*GetName())
        setName("ATOMIC_SLAVE_ACCESS");
    if (!*GetDescription())
        setDescription("Information on the atomic operation at slave side.");
    declareField<0>("MASTER", "ID of master which initiated the transaction");
    declareField<1>("PADDR", "Physical address");
    declareField<2>("NS", "Transaction is Non-Secure");
    declareField<3>("OPERATION", "Type of atomic operation");
    // The labels belong to the numbers, so code that reports a result must keep to 0 for success,
    // 1 for a failed read and 2 for a failed write.
    declareField<4>("ACCESS_RESULT", field_description("Result of atomic access")
                                          .addEnumValue(0, "SUCCESS")
                                          .addEnumValue(1, "READ_FAIL")
                                          .addEnumValue(2, "WRITE_FAIL"));
    declareField<5>("OPERAND_VALUE", "Incoming operand value provided by core");
    declareField<6>("COMPARE_VALUE", "Value to be compared with memory by CAS");
    declareField<7>("LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation");
    declareField<8>("STORE_VALUE", "Value to be stored to memory as a result of atomic operation");
}

void BusSlave::BusSlave_Zumo::bus_slave_dmi_t::declareFields()
{
    if (!*GetName())
        setName("DMI_BUS_SLAVE");
    if (!*GetDescription())
        setDescription("Information on DMI memory operations at slave side.");
    // These numbers must stay equal to BusSlave::DmiOperation, whose values traceDmi() takes:
    // DmiClear is 4 and shows as CLEAR, DmiSetStorage is 5 and shows as SET_STORAGE. A new
    // operation needs an entry in both places.
    declareField<0>("DMI_OPERATION", field_description("DMI Operation")
                                         .addEnumValue(0, "CHANNEL_READ_ACCESS_READ")
                                         .addEnumValue(1, "CHANNEL_READ_ACCESS_WRITE")
                                         .addEnumValue(2, "CHANNEL_WRITE_ACCESS_READ")
                                         .addEnumValue(3, "CHANNEL_WRITE_ACCESS_WRITE")
                                         .addEnumValue(4, "CLEAR")
                                         .addEnumValue(5, "SET_STORAGE"));
    declareField<1>("ADDRESS", "Adress of DMI operation");
    declareField<2>("SIZE", "Size of DMI operation");
    declareField<3>("STORAGE", "Storage pointer");
}

// A null context is accepted and passes a null simulation engine to the base. No source is
// declared or registered here; that waits for attach().
BusSlave::BusSlave_Zumo::BusSlave_Zumo(const std::string& instanceName, mn::SimulationContext* context)
    : mn::ZumoBase(instanceName.c_str(), context ? context->getSimulationEngine() : nullptr)
{
    features().targetName = "PVBusSlave";
    features().targetVersion = mn::kSystemVersionText;
}

// The trace was given the addresses of this object's own sources, so they are withdrawn before the
// members go away. The component given to attach() must still be alive here, because it is called
// to drop the target.
BusSlave::BusSlave_Zumo::~BusSlave_Zumo()
{
    mn::ComponentTrace& trace = getComponentTrace();
    trace.removeTraceSource(&dmi);
    trace.removeTraceSource(&atomicSlaveAccess);
    trace.removeTraceSource(&unmonitoredExclusive);
    trace.removeTraceSource(&uninitializedRead);
    if (attachedTo_ != nullptr) {
        rezoza::CAInterface* own = ObtainInterface("rezoza.Zumo2", 0, nullptr);
        rezoza::CAInterface* removed = attachedTo_->removeZumoTarget("");
        // Removal returns whatever target was registered. If another one has taken this adapter's
        // place since attach(), it is put back, so that only the adapter's own registration
        // disappears.
        if (removed != nullptr && removed != own)
            attachedTo_->addZumoTarget("", removed);
    }
}

namespace {

// The four sources as every slave declares them, declared once for the process; never destroyed,
// as slaves torn down at exit may be copied from them until then.
struct DeclaredSources
{
    BusSlave::BusSlave_Zumo::warning_uninitialized_data_read_t uninitializedRead;
    BusSlave::BusSlave_Zumo::warning_unmonitored_exclusive_access_t unmonitoredExclusive;
    BusSlave::BusSlave_Zumo::atomic_slave_access_t atomicSlaveAccess;
    BusSlave::BusSlave_Zumo::bus_slave_dmi_t dmi;

    DeclaredSources()
    {
        uninitializedRead.declareFields();
        unmonitoredExclusive.declareFields();
        atomicSlaveAccess.declareFields();
        dmi.declareFields();
    }
};

const DeclaredSources& declaredSources()
{
    // Only the pointer is static, so no destructor runs for the set at exit. The language
    // guarantees that the first call builds it exactly once, even with several threads; later
    // calls just read it.
    static const DeclaredSources* sources = new DeclaredSources;
    return *sources;
}

// What declareFields gives, copied from the declared source; a source named, described or
// overridden beforehand declares its own.
template <class Source>
void declareLike(Source& source, const Source& declared)
{
    // Any one sign of earlier changes rules out the copy. A source that has only been named, for
    // example, goes through declareFields(), which keeps that name and adds the standard
    // description and fields; copying would overwrite the name.
    if (*source.GetName() || *source.GetDescription() || source.GetNumFields() || source.hasFieldOverrides()) {
        source.declareFields();
        return;
    }
    source.setName(declared.GetName());
    source.setDescription(declared.GetDescription());
    source.addFieldsLike(declared);
}

} // namespace

// Remembers the component so that the destructor can undo the registration. Each source is
// declared before it is added, so the trace receives it with its name and fields in place.
void BusSlave::BusSlave_Zumo::attach(mn::Component* component)
{
    attachedTo_ = component;
    component->addZumoTarget("", ObtainInterface("rezoza.Zumo2", 0, nullptr));
    mn::ComponentTrace& trace = getComponentTrace();
    const DeclaredSources& declared = declaredSources();
    declareLike(uninitializedRead, declared.uninitializedRead);
    trace.addTraceSource(&uninitializedRead);
    declareLike(unmonitoredExclusive, declared.unmonitoredExclusive);
    trace.addTraceSource(&unmonitoredExclusive);
    declareLike(atomicSlaveAccess, declared.atomicSlaveAccess);
    trace.addTraceSource(&atomicSlaveAccess);
    declareLike(dmi, declared.dmi);
    trace.addTraceSource(&dmi);
}

} // namespace pv
