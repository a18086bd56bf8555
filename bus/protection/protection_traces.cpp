/*
 * Declares the fields of the protection trace sources, registers them with a component trace and
 * fires them. One flag, ignoreMecid_, picks the flavour both in registerSources and in the event
 * methods, so an event goes only to a source whose fields were declared. Each event method asks
 * isEnabled before firing. The field numbers, the source's signature and the arguments of fire
 * must keep the same order.
 */
#include "bus/protection/protection_traces.h"

#include "bus/metadata/no_metadata_storage_handler.h"
#include "trace/component_trace.h"

namespace pv {

namespace {

using Field = trace_source_details::field_description;

// Fills in the name and description only where they are still empty, so a text set earlier on the
// source survives.
template <class Source>
void names(Source& s, const char* name, const char* description)
{
    if (!*s.GetName())
        s.setName(name);
    if (!*s.GetDescription())
        s.setDescription(description);
}

// Builds a field that shows an address space by name: the values 0 to 7 each get the label
// MetaData gives them.
Field space(const char* description)
{
    Field f(description);
    for (int32_t i = 0; i < 8; ++i)
        f.addEnumValue(i, MetaData::addressSpaceName(static_cast<uint32_t>(i)));
    return f;
}

const char* const kPage = "Base address of page.";
const char* const kIsRead = "Whether read or write access.";
const char* const kOldPas = "Old Physical address space.";
const char* const kNewPas = "New Physical address space.";
const char* const kOldMecid = "Old MECID of the page.";
const char* const kNewMecid = "New MECID of the page.";

} // namespace

// The two labels must follow the values of PageStatus_t, because pageStatus fires the enum value
// itself.
void TraceHandler::page_status_trace_t::declareFields()
{
    names(*this, "PAGE_STATUS", "Status of 4KiB page.");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("Status", Field("Status of page.").addEnumValue(0, "Ready").addEnumValue(1, "Encrypting"));
}

void TraceHandler::pas_match_trace_t::declareFields()
{
    names(*this, "PAS_MATCH", "Access is made with owning Physical address space.");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("PAS", space("Physical address space of the page."));
    declareField<2>("IS_READ", kIsRead);
}

// OLD_PAS is the owner of the page and NEW_PAS the space making the access. On a read NEW_PAS is
// only the reader, since reads leave the owner as it is.
void TraceHandler::pas_mismatch_trace_t::declareFields()
{
    names(*this, "PAS_MISMATCH", "Access is made with non-owning Physical address space.");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("OLD_PAS", space(kOldPas));
    declareField<2>("NEW_PAS", space(kNewPas));
    declareField<3>("IS_READ", kIsRead);
}

// Shares its source name with the encryption context flavour; a handler registers just one of the
// two.
void TraceHandler::pas_page_ownership_update_trace_t::declareFields()
{
    names(*this, "PAGE_OWNERSHIP_UPDATE", "Physical address space ownership update of 4KiB page is updated.");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("OLD_PAS", space(kOldPas));
    declareField<2>("NEW_PAS", space(kNewPas));
}

void TraceHandler::ec_match_trace_t::declareFields()
{
    names(*this, "EC_MATCH", "Access is made with owning encryption context (PAS, MECID).");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("PAS", space("Physical address space of the page."));
    declareField<2>("MECID", "MECID of the page.");
    declareField<3>("IS_READ", kIsRead);
}

// Each MECID follows its own address space, so the owner's pair comes first and the accessing pair
// second, as mismatch passes them.
void TraceHandler::ec_mismatch_trace_t::declareFields()
{
    names(*this, "PAS_MISMATCH", "Access is made with non-owning encryption context (PAS, MECID).");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("OLD_PAS", space(kOldPas));
    declareField<2>("OLD_MECID", kOldMecid);
    declareField<3>("NEW_PAS", space(kNewPas));
    declareField<4>("NEW_MECID", kNewMecid);
    declareField<5>("IS_READ", kIsRead);
}

void TraceHandler::ec_page_ownership_update_trace_t::declareFields()
{
    names(*this, "PAGE_OWNERSHIP_UPDATE", "Encryption context (PAS, MECID) ownership update of 4KiB page is updated.");
    declareField<0>("PAGE_BASE", kPage);
    declareField<1>("OLD_PAS", space(kOldPas));
    declareField<2>("OLD_MECID", kOldMecid);
    declareField<3>("NEW_PAS", space(kNewPas));
    declareField<4>("NEW_MECID", kNewMecid);
}

// With a null trace nothing is declared or added. PAGE_STATUS is independent of the flavour and is
// registered in both cases.
void TraceHandler::registerSources(mn::ComponentTrace* trace)
{
    if (trace == nullptr)
        return;
    // Takes the same source twice, once as each of its base classes. Fields are declared before
    // the source is added, so the trace receives it complete.
    auto add = [trace](trace_source_details::base& fields, mn::EventSourceBase& source) {
        fields.declareFields();
        trace->addTraceSource(&source);
    };
    add(pageStatusSource, pageStatusSource);
    if (ignoreMecid_) {
        add(pasMatch, pasMatch);
        add(pasMismatch, pasMismatch);
        add(pasOwnership, pasOwnership);
    } else {
        add(ecMatch, ecMatch);
        add(ecMismatch, ecMismatch);
        add(ecOwnership, ecOwnership);
    }
}

void TraceHandler::pageStatus(uint64_t page, PageStatus_t status)
{
    if (pageStatusSource.isEnabled())
        pageStatusSource.fire(page, status);
}

// For a read by space 1 with MECID 5, the address space flavour fires (page, 1, true) and the full
// one (page, 1, 5, true).
void TraceHandler::match(uint64_t page, const EncryptionContext& c, bool isRead)
{
    if (ignoreMecid_) {
        if (pasMatch.isEnabled())
            pasMatch.fire(page, c.pas, isRead);
    } else if (ecMatch.isEnabled()) {
        ecMatch.fire(page, c.pas, c.mecid, isRead);
    }
}

// The owner goes before the accessing context, matching the OLD and NEW fields; swapping them
// would still compile, as both have the same type.
void TraceHandler::mismatch(uint64_t page, const EncryptionContext& owner, const EncryptionContext& c, bool isRead)
{
    if (ignoreMecid_) {
        if (pasMismatch.isEnabled())
            pasMismatch.fire(page, owner.pas, c.pas, isRead);
    } else if (ecMismatch.isEnabled()) {
        ecMismatch.fire(page, owner.pas, owner.mecid, c.pas, c.mecid, isRead);
    }
}

// Carries no read or write flag, unlike the match and mismatch events.
void TraceHandler::ownershipUpdate(uint64_t page, const EncryptionContext& old, const EncryptionContext& c)
{
    if (ignoreMecid_) {
        if (pasOwnership.isEnabled())
            pasOwnership.fire(page, old.pas, c.pas);
    } else if (ecOwnership.isEnabled()) {
        ecOwnership.fire(page, old.pas, old.mecid, c.pas, c.mecid);
    }
}

} // namespace pv
