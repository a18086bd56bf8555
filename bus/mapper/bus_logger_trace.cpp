/*
 * Declares the record layouts of the logger's four trace sources and supplies two conversions for
 * values that go into those records. A source's declareFields first fills in a name and
 * description where none was set, then declares its fields by index, and those indexes have to
 * follow the order of the types in the source's signature. The leading fields that two sources
 * have in common come from shared_fields; the rest are declared source by source. responseCode and
 * blockLength keep no state and can be called at any time.
 */
#include "bus/mapper/bus_logger_trace.h"

#include "bus/ace.h"
#include "bus/tx_result.h"

namespace pv {
namespace bus_logger {

namespace {

using Field = trace_source_details::field_description;

const char* const kAccessDescription = "Trace access at this point in the PVBus hierarchy";
const char* const kAttrDescription =
    "Transaction Attributes: [12] Instruction fetch [11] Non-secure, [10] Privileged, [9:8] shareability domain "
    "(0=nsh, 1=ish, 2=osh, 3=system), [7:4] outer memory attributes, [3:0] inner memory attributes ([7]/[3] "
    "Allocate (Other Allocate when read), [6]/[2] Allocate (Other Allocate when write), [5]/[1] Modifiable, "
    "[4]/[0] Bufferable). All other bits are implementation defined";

// Every ACE operation, or all but PseudoWriteOnce and NoOperation (which are never issued).
Field aceField(const char* description, bool all)
{
    Field f(description);
    // The enum value is the operation's own number, so a recorded byte maps straight to its name.
    // Leaving an operation out does not renumber the others.
    for (uint32_t op = 0; op < ACE::kOperationCount; ++op)
        if (all || (op != ACE::PseudoWriteOnce && op != ACE::NoOperation))
            f.addEnumValue(static_cast<int32_t>(op), ACE::operationName(static_cast<ACE::ace_operation_t>(op)));
    return f;
}

// Works from a fixed list, unlike aceField: an operation outside the list gets no name in this
// field, so one that snoops start to carry has to be added here.
Field snoopOperationField()
{
    Field f("Encodes the ACE operation");
    for (ACE::ace_operation_t op : {ACE::ReadOnce, ACE::ReadClean, ACE::ReadShared, ACE::ReadNotSharedDirty,
                                    ACE::ReadUnique, ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid,
                                    ACE::CleanUnique, ACE::MakeUnique, ACE::WriteUnique, ACE::Default,
                                    ACE::MemoryBarrier, ACE::SynchronisationBarrier})
        f.addEnumValue(static_cast<int32_t>(op), ACE::operationName(op));
    return f;
}

// These numbers have to agree with what responseCode returns, since the record carries the bare
// number.
Field responseField()
{
    return Field("Whether the transaction was successful, or an error occurred")
        .addEnumValue(0, "OK")
        .addEnumValue(1, "EXOKAY")
        .addEnumValue(2, "SLVERR")
        .addEnumValue(3, "DECERR");
}

// Uses the numbering that bits [9:8] of ATTR are described with, so domains of accesses and snoops
// compare directly.
Field domainField()
{
    return Field("Shareability domain").addEnumValue(0, "nsh").addEnumValue(1, "ish").addEnumValue(2, "osh").addEnumValue(
        3, "sys");
}

template <class Source>
void defaultNames(Source& s, const char* name, const char* description)
{
    // A name set before declareFields runs is kept, which lets two objects of one type, such as
    // WRITE_ACCESS and READ_ACCESS, go by different names.
    if (!*s.GetName())
        s.setName(name);
    if (!*s.GetDescription())
        s.setDescription(description);
}

} // namespace

// A struct rather than free functions, because the source classes name it as their friend.
// Changing a field here changes the records of both sources that use the run.
struct shared_fields
{
    // PADDR to ATTR of both access types.
    template <class Source>
    static void access(Source& s)
    {
        s.template declareField<0>("PADDR", "Physical address of access");
        s.template declareField<1>("ACCESS_SIZE",
                                   "Log2 of access size (i.e. 0=byte, 1=halfword, 2=word, 3=doubleword ...)");
        s.template declareField<2>("NUMBER_OF_BEATS", "The number of data transfers (beats) in this burst");
        s.template declareField<3>("MASTER_ID", "The AXI Master ID");
        s.template declareField<4>("ATTR", kAttrDescription);
    }
    // PADDR to FOR_ACE_OPERATION of both snoop types.
    template <class Source>
    static void snoop(Source& s)
    {
        s.template declareField<0>("PADDR", "Physical address of snoop");
        s.template declareField<1>("SIZE", "Number of bytes snooped");
        s.template declareField<2>("NS", "Non-secure");
        s.template declareField<3>("DOMAIN", domainField());
        s.template declareField<4>("ACE_OPERATION", snoopOperationField());
        s.template declareField<5>("FOR_ACE_OPERATION",
                                   aceField("Encodes the downstream ACE operation that triggered the snoop", false));
    }
};

void trace_access_base_t::declareFields()
{
    defaultNames(*this, "TRACE_ACCESS", kAccessDescription);
    shared_fields::access(*this);
    // Indexes 0 to 4 are taken by the shared run, so the source's own fields start at 5.
    declareField<5>("ACE", aceField("Encodes the ACE operation", true));
    declareField<6>("RESPONSE", responseField());
    declareField<7>("USER_FLAGS", "Core specific additional signals");
    declareField<8>("EXTENDED_ID", "The Extended ID");
    declareField<9>("LATENCY", "Time downstream (ticks)");
    declareField<10>("DATA", "The data transferred");
}

void trace_pre_access_base_t::declareFields()
{
    defaultNames(*this, "TRACE_PRE_ACCESS", kAccessDescription);
    shared_fields::access(*this);
    // Without RESPONSE and LATENCY, which exist only after completion, the later fields move down:
    // USER_FLAGS is 6 here but 7 in the completed access.
    declareField<5>("ACE", aceField("Encodes the ACE operation", false));
    declareField<6>("USER_FLAGS", "Core specific additional signals");
    declareField<7>("EXTENDED_ID", "The Extended ID");
    declareField<8>("DATA", "The data transferred");
}

void trace_snoop_request_t::declareFields()
{
    defaultNames(*this, "SNOOP_REQUEST", "Trace upstream snoop request at this point in the PVBus hierarchy");
    shared_fields::snoop(*this);
}

void trace_snoop_response_t::declareFields()
{
    defaultNames(*this, "SNOOP_RESPONSE", "Trace downstream snoop response at this point in the PVBus hierarchy");
    shared_fields::snoop(*this);
    // The shared snoop run ends at 5, so the response's own fields start at 6.
    declareField<6>("CRRESP_DATA_TRANSFER", "Snoop response includes a full cache line of data");
    declareField<7>("CRRESP_ERROR", "Snoop request generated an error");
    declareField<8>("CRRESP_PASS_DIRTY", "Cache line was dirty and is now passing the dirty responsibility downstream");
    declareField<9>("CRRESP_SHARED", "Snooped cache retains a copy of the cache line");
    declareField<10>("CRRESP_WAS_UNIQUE", "Cache line was in the unique state");
    declareField<11>("DATA", "Full cache line data");
}

uint8_t responseCode(uint32_t txResult, bool exclusive)
{
    // The exclusive flag matters only for OK: OK gives 1 with it and 0 without, while
    // EXCLUSIVEABORT gives 0 either way.
    switch (txResult) {
    case Tx_Result::OK: return exclusive ? 1 : 0;
    case Tx_Result::EXCLUSIVEABORT: return 0;
    case Tx_Result::ABORT: return 2;
    default: return 3;
    }
}

int32_t blockLength(int32_t log2, uint64_t beats, uint32_t max)
{
    // Has to come before the shift, which is undefined for a negative count.
    if (log2 < 0 || log2 > 31)
        return 0;
    const uint64_t beatBytes = uint64_t(1) << log2;
    // Beyond max nothing more is recorded, so the product need not be exact there.
    if (beats >= max || beatBytes >= max)
        return beats == 0 ? 0 : static_cast<int32_t>(max);
    // Both factors are below the 32-bit max here, so the 64-bit product cannot overflow. With max
    // 4096, log2 3 and 4 beats give 32, while log2 2 and 2000 beats give 8000, cut to 4096.
    const uint64_t n = beatBytes * beats;
    return static_cast<int32_t>(n < max ? n : max);
}

} // namespace bus_logger
} // namespace pv
