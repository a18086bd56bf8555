// The protection engine's trace sources: page status while a page is rewritten, and match,
// mismatch and ownership events in two flavours, with the full encryption context or with the
// address space only.
#pragma once

#include "bus/remap_decision_group.h"
#include "trace/trace_source.h"

#include <cstdint>

namespace mn {
class ComponentTrace;
}

namespace pv {

enum PageStatus_t : uint32_t { PageReady = 0, PageEncrypting = 1 };

class TraceHandler
{
public:
    // PAGE_BASE, Status.
    struct page_status_trace_t : trace_source_t<void(uint64_t, uint32_t)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, PAS, IS_READ.
    struct pas_match_trace_t : trace_source_t<void(uint64_t, uint8_t, bool)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, OLD_PAS, NEW_PAS, IS_READ.
    struct pas_mismatch_trace_t : trace_source_t<void(uint64_t, uint8_t, uint8_t, bool)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, OLD_PAS, NEW_PAS.
    struct pas_page_ownership_update_trace_t : trace_source_t<void(uint64_t, uint8_t, uint8_t)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, PAS, MECID, IS_READ.
    struct ec_match_trace_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, bool)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, OLD_PAS, OLD_MECID, NEW_PAS, NEW_MECID, IS_READ.
    struct ec_mismatch_trace_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint8_t, uint16_t, bool)>
    {
        void declareFields() override;
    };
    // PAGE_BASE, OLD_PAS, OLD_MECID, NEW_PAS, NEW_MECID.
    struct ec_page_ownership_update_trace_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint8_t, uint16_t)>
    {
        void declareFields() override;
    };

    explicit TraceHandler(bool ignoreMecid) : ignoreMecid_(ignoreMecid) {}

    // PAGE_STATUS and the flavour in use; the other flavour is never set up or added.
    void registerSources(mn::ComponentTrace* trace);

    void pageStatus(uint64_t page, PageStatus_t status);
    void match(uint64_t page, const EncryptionContext& c, bool isRead);
    void mismatch(uint64_t page, const EncryptionContext& owner, const EncryptionContext& c, bool isRead);
    void ownershipUpdate(uint64_t page, const EncryptionContext& old, const EncryptionContext& c);

    page_status_trace_t pageStatusSource;
    pas_match_trace_t pasMatch;
    pas_mismatch_trace_t pasMismatch;
    pas_page_ownership_update_trace_t pasOwnership;
    ec_match_trace_t ecMatch;
    ec_mismatch_trace_t ecMismatch;
    ec_page_ownership_update_trace_t ecOwnership;

private:
    bool ignoreMecid_;
};

} // namespace pv
