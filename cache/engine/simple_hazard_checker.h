// Keeps the simulation threads that are inside one cache at once from working on the same
// addresses together. Requests wait in ticket order on a record per overlapping range and class
// of traffic (from upstream going down, from downstream going up, sent down, sent up); the
// threads are co-operative, so nothing here locks.
#pragma once

#include "bus/ace.h"
#include "cache/engine/ns_addr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mn {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
class ThreadSignal;
} // namespace v1_scheduler
} // namespace mn
namespace mn_deferred_actions {
class deferred_actions_t;
}

namespace cache {

// A ticket lock for scheduler threads. The counters only grow by one and are only compared for
// equality, so they may wrap.
struct ThreadSerialisationQueue
{
    mn::v1_scheduler::ThreadSignal* wake_signal = nullptr;
    uint32_t tickets_issued = 0;
    uint32_t tickets_served = 0;
    bool idle() const { return tickets_issued == tickets_served; }
};

struct hazard_record_t
{
    ns_addr_range_t range;
    ACE::ace_operation_t kind = ACE::NoOperation;
    uint8_t claimed = 0;
    hazard_record_t* previous = nullptr;
    hazard_record_t* next = nullptr;
    ThreadSerialisationQueue queue;
};

class simple_hazard_checker
{
public:
    using scheduler_t = mn::v1_scheduler::SchedulerInterfaceForComponents;
    // Where a configuration error is sent: (severity, text); -2 is fatal.
    using message_sink_t = std::function<void(int32_t, const std::string&)>;

    static constexpr int32_t kSeverityFatal = -2;

    simple_hazard_checker();
    ~simple_hazard_checker();
    simple_hazard_checker(const simple_hazard_checker&) = delete;
    simple_hazard_checker& operator=(const simple_hazard_checker&) = delete;

    void set_deferred_trace_buffer(mn_deferred_actions::deferred_actions_t* buffer) { deferred_ = buffer; }
    // Sets the mode from the reentrancy_support value ("env" and "" read KY_REENTRANCY_SUPPORT)
    // and creates the signals under the component's full name.
    void init(scheduler_t* scheduler, const std::string& fullName, const std::string& mode);
    // Applies a mode text; a bad one is kept as the pending configuration error.
    void configure_reentrancy(const std::string& text, bool fromEnvironment);
    // Sends a pending configuration error as a fatal message and clears it.
    void on_configure(const message_sink_t& send);
    const std::string& pending_configuration_error() const { return pending_error_; }

    bool enabled() const { return en_ != 0; }
    bool per_cache_line() const { return pcl_ != 0; }

    // Acquires return null (and do nothing) when checking is off or the kind is a debug access;
    // releases ignore null.
    hazard_record_t* acquire_incoming_downstream(const ns_addr_range_t& range, ACE::ace_operation_t kind);
    // Inline: every request from upstream ends with one.
    void release_incoming_downstream(hazard_record_t* record, ACE::ace_operation_t kind);
    hazard_record_t* acquire_incoming_upstream(const ns_addr_range_t& range, ACE::ace_operation_t kind);
    void release_incoming_upstream(hazard_record_t* record);
    // The incoming-downstream record of a request of a kind other than a debug access, taken while
    // no incoming record is in force and no ticket is out (incoming_upstream_idle, in_digw_empty
    // and in_dnon_empty): what acquire_incoming_downstream takes then (a fresh record whose turn
    // comes at once), without the search or the wait. Released as that one is.
    hazard_record_t* acquire_idle_incoming_downstream(const ns_addr_range_t& range, ACE::ace_operation_t kind)
    {
        if (!en_)
            return nullptr;
        hazard_record_t* r = take_free(is_igw_kind(kind) ? in_digw_ : in_dnon_, range.lo, range.hi);
        // A record is freed only once every ticket it issued was served.
        ++r->queue.tickets_issued;
        return r;
    }
    // The same record for a kind that is not a WriteBack, WriteClean or Evict, while in_dnon holds
    // none (so the record taken is its only active one), from a line range's two ends.
    hazard_record_t* acquire_idle_read_incoming_downstream(uint64_t lo, uint64_t hi)
    {
        if (!en_)
            return nullptr;
        record_list& list = in_dnon_;
        hazard_record_t* r = pop_free(list, lo, hi);
        r->next = nullptr;
        list.active = r;
        ++r->queue.tickets_issued;
        return r;
    }
    // release_incoming_downstream of a WriteBack's, WriteClean's or Evict's record, inline to the
    // end: the early write-back's every release.
    void release_write_back_incoming(hazard_record_t* record)
    {
        if (record == nullptr || leave(record))
            return;
        unlink(in_digw_, record);
        if (in_digw_.active == nullptr && in_dnon_.active != nullptr)
            notify_all(in_dnon_);
        if (busy_fewer_ != nullptr)
            notify(busy_fewer_);
    }
    // Inline: every request sent below takes and drops one.
    hazard_record_t* add_outgoing_downstream(const ns_addr_range_t& range, ACE::ace_operation_t kind);
    void remove_outgoing_downstream(hazard_record_t* record);
    hazard_record_t* acquire_outgoing_upstream(const ns_addr_range_t& range, ACE::ace_operation_t kind);
    // Inline: every snoop sent up ends with one.
    void release_outgoing_upstream(hazard_record_t* record);

    // Two bits per entry: 2i busy, 2i+1 busy for a WriteBack or WriteClean. Index -1 is no entry.
    // Inline: every lookup that hits asks it.
    bool is_entry_busy(uint32_t entry, ACE::ace_operation_t kind) const
    {
        const uint64_t bit = 2 * uint64_t(entry);
        if (entry == 0xFFFFFFFFu || bit + 1 >= busy_bits_)
            return false;
        const uint64_t word = busy_words_[bit / 64] >> (bit % 64);
        return (kind == ACE::WriteBack || kind == ACE::WriteClean) ? (word & 2u) != 0 : (word & 3u) != 0;
    }
    bool is_entry_busy_if_enabled(uint32_t entry, ACE::ace_operation_t kind) const
    {
        return en_ && is_entry_busy(entry, kind);
    }
    // Inline: every miss that allocates marks its way.
    void set_entry_busy(uint32_t entry, ACE::ace_operation_t kind)
    {
        if (!en_ || entry == 0xFFFFFFFFu)
            return;
        const uint64_t base = 2 * uint64_t(entry);
        if (base >= busy_bits_)
            grow_busy_bits(base + 2);
        // WriteBack and WriteClean mark only the write-back bit.
        const uint64_t b = base + ((kind == ACE::WriteBack || kind == ACE::WriteClean) ? 1 : 0);
        busy_words_[b / 64] |= uint64_t(1) << (b % 64);
    }
    void clear_entry_busy(uint32_t entry, ACE::ace_operation_t kind);
    size_t busy_bit_count() const { return busy_bits_; }

    void wait_until_entry_free(uint32_t entry, ACE::ace_operation_t kind);
    void wait_while_entry_busy(uint32_t entry, ACE::ace_operation_t kind);
    void wait_for_fewer_busy_entries();
    void wait_outgoing_downstream_removed();
    // Waits once for the first WriteBack, WriteClean or Evict on its way below over range to end;
    // false (no wait) when there is none.
    bool wait_for_outgoing_write_back(const ns_addr_range_t& range);
    // Whether another thread serves the range: the snoop from below while it holds its record, or
    // the newest overlapping request from upstream that is not a write-back.
    bool range_in_service(const ns_addr_range_t& range) const;

    // For observers (tests, diagnostics): in_u holds no ticket; in_digw holds no record.
    bool incoming_upstream_idle() const { return in_u_.queue.idle(); }
    bool in_digw_empty() const { return in_digw_.active == nullptr; }
    bool in_dnon_empty() const { return in_dnon_.active == nullptr; }
    size_t active_records(int which) const;
    const hazard_record_t* newest_outgoing_downstream() const { return out_d_.active; }
    // The newest active record of one of active_records' classes (null when none); the older ones
    // follow it through next.
    const hazard_record_t* newest_record(int which) const
    {
        const record_list* const lists[4] = {&in_digw_, &in_dnon_, &out_d_, &out_u_};
        return lists[which & 3]->active;
    }

    static bool is_igw_kind(ACE::ace_operation_t k) { return k == ACE::WriteBack || k == ACE::WriteClean || k == ACE::Evict; }
    static bool is_debug_kind(ACE::ace_operation_t k) { return k == ACE::DebugRead || k == ACE::DebugWrite; }
    static bool is_write_kind(ACE::ace_operation_t k) { return k >= ACE::PseudoWriteOnce && k <= ACE::Evict; }

    // Classes for active_records.
    enum { kInDigw = 0, kInDnon = 1, kOutD = 2, kOutU = 3 };

    // Ends a request's incoming-downstream record and the entry it marked busy, on every path.
    class incoming_downstream_guard_t
    {
    public:
        incoming_downstream_guard_t(simple_hazard_checker* checker, ACE::ace_operation_t kind,
                                    const ns_addr_range_t& range);
        // The guard of a Default or ReadNoSnoop request, taken only while no incoming-downstream
        // record of any kind is in force, no ticket is out and nothing is deferred, for the line
        // range [lo, hi]: the record the full guard would find or make there, without the search,
        // the wait or the flush. Marks and releases as the full guard does.
        struct idle_read_t
        {
        };
        incoming_downstream_guard_t(simple_hazard_checker* checker, ACE::ace_operation_t kind, uint64_t lo,
                                    uint64_t hi, idle_read_t)
            : checker(checker), kind(kind), record(checker->acquire_idle_read_incoming_downstream(lo, hi))
        {
        }
        ~incoming_downstream_guard_t()
        {
            if (checker != nullptr)
                release_out_of_line();
        }
        incoming_downstream_guard_t(const incoming_downstream_guard_t&) = delete;
        incoming_downstream_guard_t& operator=(const incoming_downstream_guard_t&) = delete;
        // Notes the entry and marks it busy for the guard's kind.
        void set_entry(uint32_t e)
        {
            entry = e;
            checker->set_entry_busy(e, kind);
        }
        // The destructor's release, inline, for a guard whose kind is not a WriteBack, WriteClean or
        // Evict; the destructor then does nothing.
        [[gnu::always_inline]] void release_read()
        {
            simple_hazard_checker* const c = checker;
            checker = nullptr;
            if (c->en_ && entry != 0xFFFFFFFFu && 2 * uint64_t(entry) + 1 < c->busy_bits_) {
                const uint64_t b = 2 * uint64_t(entry);
                c->busy_words_[b / 64] &= ~(uint64_t(1) << (b % 64));
                if (c->busy_fewer_ != nullptr)
                    c->notify(c->busy_fewer_);
            }
            if (record != nullptr && !c->leave(record))
                unlink(c->in_dnon_, record);
        }
        simple_hazard_checker* checker;
        ACE::ace_operation_t kind;
        uint32_t entry = 0xFFFFFFFFu;
        hazard_record_t* record;

    private:
        void release_out_of_line();
    };

    // The incoming-downstream guard of a request that marks no entry, taken only while no incoming
    // record is in force, no ticket is out and nothing is deferred: the record the full guard would
    // find or make there (a fresh one whose turn comes at once), without the search, the wait or the
    // flush; released as that one is, whatever came to wait on it meanwhile.
    class idle_incoming_guard_t
    {
    public:
        idle_incoming_guard_t(simple_hazard_checker* checker, ACE::ace_operation_t kind, const ns_addr_range_t& range)
            : checker(checker), kind(kind), record(checker->acquire_idle_incoming_downstream(range, kind))
        {
        }
        ~idle_incoming_guard_t() { checker->release_incoming_downstream(record, kind); }
        idle_incoming_guard_t(const idle_incoming_guard_t&) = delete;
        idle_incoming_guard_t& operator=(const idle_incoming_guard_t&) = delete;

    private:
        simple_hazard_checker* checker;
        ACE::ace_operation_t kind;
        hazard_record_t* record;
    };

    // The incoming-downstream guard of a read that neither waits nor asks the checker anything
    // while it holds its entry, taken only while no incoming record is in force and no ticket is
    // out. The record the full guard takes goes back to the free list as it came and the busy
    // bit is gone again before anyone could see it, so this does only what that guard leaves
    // behind: the flush, the record block made on first use, the busy bits grown to cover the
    // entry and, at the end, the signal that busy entries got fewer.
    class idle_read_guard_t
    {
    public:
        idle_read_guard_t(simple_hazard_checker* checker, uint32_t entry) : checker(checker)
        {
            checker->flush_deferred();
            if (checker->en_ && entry != 0xFFFFFFFFu)
                checker->make_room_for_idle_read(entry);
            else
                this->checker = nullptr;
        }
        // The same guard taken while the checker's deferred buffer holds nothing: no flush.
        struct nothing_deferred_t
        {
        };
        idle_read_guard_t(simple_hazard_checker* checker, uint32_t entry, nothing_deferred_t) : checker(checker)
        {
            if (checker->en_ && entry != 0xFFFFFFFFu)
                checker->make_room_for_idle_read(entry);
            else
                this->checker = nullptr;
        }
        ~idle_read_guard_t()
        {
            if (checker != nullptr && checker->busy_fewer_ != nullptr)
                checker->notify(checker->busy_fewer_);
        }
        idle_read_guard_t(const idle_read_guard_t&) = delete;
        idle_read_guard_t& operator=(const idle_read_guard_t&) = delete;

    private:
        simple_hazard_checker* checker;
    };

    // Holds an entry busy for a request's kind across its waits: waits first while another holds a
    // conflicting bit, then marks it; cleared on release or at scope end.
    class busy_entry_guard_t
    {
    public:
        busy_entry_guard_t(simple_hazard_checker* checker, uint32_t entry, ACE::ace_operation_t kind);
        ~busy_entry_guard_t() { checker->clear_entry_busy(entry, kind); }
        busy_entry_guard_t(const busy_entry_guard_t&) = delete;
        busy_entry_guard_t& operator=(const busy_entry_guard_t&) = delete;
        // Marks entry without waiting; only while the guard holds none.
        void retarget(uint32_t entry);
        void release();
        simple_hazard_checker* checker;
        ACE::ace_operation_t kind;
        uint32_t entry = 0xFFFFFFFFu;
    };

    class incoming_upstream_guard_t
    {
    public:
        incoming_upstream_guard_t(simple_hazard_checker* checker, const ns_addr_range_t& range,
                                  ACE::ace_operation_t kind)
            : checker(checker), record(checker->acquire_incoming_upstream(range, kind))
        {
        }
        ~incoming_upstream_guard_t() { checker->release_incoming_upstream(record); }
        incoming_upstream_guard_t(const incoming_upstream_guard_t&) = delete;
        incoming_upstream_guard_t& operator=(const incoming_upstream_guard_t&) = delete;
        simple_hazard_checker* checker;
        hazard_record_t* record;
    };

    class outgoing_upstream_guard_t
    {
    public:
        outgoing_upstream_guard_t(simple_hazard_checker* checker, const ns_addr_range_t& range,
                                  ACE::ace_operation_t kind)
            : checker(checker), record(checker->acquire_outgoing_upstream(range, kind))
        {
            checker->flush_deferred();
        }
        ~outgoing_upstream_guard_t() { checker->release_outgoing_upstream(record); }
        outgoing_upstream_guard_t(const outgoing_upstream_guard_t&) = delete;
        outgoing_upstream_guard_t& operator=(const outgoing_upstream_guard_t&) = delete;
        simple_hazard_checker* checker;
        hazard_record_t* record;
    };

    class outgoing_downstream_guard_t
    {
    public:
        outgoing_downstream_guard_t(simple_hazard_checker* checker, const ns_addr_range_t& range,
                                    ACE::ace_operation_t kind)
            : checker(checker), record(checker->add_outgoing_downstream(range, kind))
        {
            checker->flush_deferred();
        }
        ~outgoing_downstream_guard_t() { checker->remove_outgoing_downstream(record); }
        outgoing_downstream_guard_t(const outgoing_downstream_guard_t&) = delete;
        outgoing_downstream_guard_t& operator=(const outgoing_downstream_guard_t&) = delete;
        simple_hazard_checker* checker;
        hazard_record_t* record;
    };

    void flush_deferred();

    // The outgoing-downstream guard of a request sent while nothing is deferred: the full guard's
    // record without its flush, which would find nothing.
    class quick_outgoing_downstream_guard_t
    {
    public:
        quick_outgoing_downstream_guard_t(simple_hazard_checker* checker, const ns_addr_range_t& range,
                                          ACE::ace_operation_t kind)
            : checker(checker), record(checker->add_outgoing_downstream(range, kind))
        {
        }
        ~quick_outgoing_downstream_guard_t() { checker->remove_outgoing_downstream(record); }
        quick_outgoing_downstream_guard_t(const quick_outgoing_downstream_guard_t&) = delete;
        quick_outgoing_downstream_guard_t& operator=(const quick_outgoing_downstream_guard_t&) = delete;

    private:
        simple_hazard_checker* checker;
        hazard_record_t* record;
    };

    // The outgoing-upstream guard of a snoop sent while nothing is deferred: with no such record
    // in force, the fresh record the full guard would take (its turn comes at once), taken and
    // dropped inline without the search, the wait or the flush; otherwise the full guard's steps.
    class quick_outgoing_upstream_guard_t
    {
    public:
        quick_outgoing_upstream_guard_t(simple_hazard_checker* checker, const ns_addr_range_t& range,
                                        ACE::ace_operation_t kind)
            : checker(checker), record(checker->acquire_quick_outgoing_upstream(range, kind))
        {
        }
        ~quick_outgoing_upstream_guard_t() { checker->release_outgoing_upstream(record); }
        quick_outgoing_upstream_guard_t(const quick_outgoing_upstream_guard_t&) = delete;
        quick_outgoing_upstream_guard_t& operator=(const quick_outgoing_upstream_guard_t&) = delete;

    private:
        simple_hazard_checker* checker;
        hazard_record_t* record;
    };

private:
    hazard_record_t* acquire_quick_outgoing_upstream(const ns_addr_range_t& range, ACE::ace_operation_t kind)
    {
        if (!en_ || is_debug_kind(kind))
            return nullptr;
        if (out_u_.active != nullptr) {
            hazard_record_t* r = acquire_outgoing_upstream(range, kind);
            flush_deferred();
            return r;
        }
        hazard_record_t* r = take_free(out_u_, range.lo, range.hi);
        // A record is freed only once every ticket it issued was served.
        ++r->queue.tickets_issued;
        return r;
    }

    struct record_list
    {
        hazard_record_t* active = nullptr;
        hazard_record_t* free = nullptr;
        std::vector<std::unique_ptr<hazard_record_t[]>> blocks;
        bool queued = true;
        uint8_t pcl = 1;
        std::string prefix;
    };

    void setup_list(record_list& list, bool queued);
    // The range's two ends travel as two scalars: a record filled from a range its caller has just
    // built then never reloads it as one 16-byte block from two 8-byte stores (a store-forwarding
    // stall on every record taken).
    hazard_record_t* take_free(record_list& list, uint64_t lo, uint64_t hi);
    // A fresh record off the list's free ones (a block added when none is left), over [lo, hi] or
    // the whole range, unclaimed and of no kind, not yet linked.
    hazard_record_t* pop_free(record_list& list, uint64_t lo, uint64_t hi);
    // Out of line: the block's signals and names would otherwise weigh on every record taken.
    [[gnu::noinline]] void add_free_block(record_list& list);
    // Out of line for the same reason: at least bits busy bits, doubling.
    [[gnu::noinline]] void grow_busy_bits(size_t bits);
    // The record block and busy bits an idle_read_guard_t's entry needs, as the full guard makes them.
    void make_room_for_idle_read(uint32_t entry)
    {
        if (in_dnon_.free == nullptr)
            add_free_block(in_dnon_);
        if (2 * uint64_t(entry) >= busy_bits_)
            grow_busy_bits(2 * uint64_t(entry) + 2);
    }
    hazard_record_t* find_or_create_record(record_list& list, const ns_addr_range_t& range);
    // remove_outgoing_downstream of a record someone waits on or of a write: the waiters told.
    [[gnu::noinline]] void tell_outgoing_downstream_removed(const hazard_record_t* record);
    // release_incoming_downstream of a write-back's record once its last ticket is served.
    [[gnu::noinline]] void release_write_back_record(hazard_record_t* record);
    static void unlink(record_list& list, hazard_record_t* r);
    void enter(hazard_record_t* r, bool alsoWaitForUpstreamAndIgw);
    // True when a tickets remain after the leave.
    bool leave(hazard_record_t* r);
    void notify(mn::v1_scheduler::ThreadSignal* s);
    void wait_on(mn::v1_scheduler::ThreadSignal* s);
    void notify_all(record_list& list);
    bool conflicts_with_outgoing(const ns_addr_range_t& range);
    void delete_signals(record_list& list);

    scheduler_t* scheduler_ = nullptr;
    mn_deferred_actions::deferred_actions_t* deferred_ = nullptr;
    std::string name_;
    record_list in_digw_;
    record_list in_dnon_;
    hazard_record_t in_u_;
    record_list out_d_;
    record_list out_u_;
    mn::v1_scheduler::ThreadSignal* busy_fewer_ = nullptr;
    mn::v1_scheduler::ThreadSignal* out_d_removed_ = nullptr;
    std::vector<uint64_t> busy_words_;
    size_t busy_bits_ = 0;
    uint8_t en_ = 1;
    uint8_t pcl_ = 1;
    std::string pending_error_;
};

inline void simple_hazard_checker::release_incoming_downstream(hazard_record_t* record, ACE::ace_operation_t kind)
{
    if (record == nullptr)
        return;
    if (leave(record))
        return;
    if (is_igw_kind(kind))
        release_write_back_record(record);
    else
        unlink(in_dnon_, record);
}

inline bool simple_hazard_checker::leave(hazard_record_t* r)
{
    ++r->queue.tickets_served;
    if (r->queue.tickets_served != r->queue.tickets_issued) {
        notify(r->queue.wake_signal);
        return true;
    }
    return false;
}

inline void simple_hazard_checker::release_outgoing_upstream(hazard_record_t* record)
{
    if (record == nullptr)
        return;
    const bool outstanding = leave(record);
    if (record->claimed)
        notify(in_u_.queue.wake_signal);
    if (!outstanding)
        unlink(out_u_, record);
}

inline hazard_record_t* simple_hazard_checker::pop_free(record_list& list, uint64_t lo, uint64_t hi)
{
    if (list.free == nullptr)
        add_free_block(list);
    hazard_record_t* r = list.free;
    list.free = r->next;
    r->range.lo = list.pcl ? lo : kWholeRangeLo;
    r->range.hi = list.pcl ? hi : kWholeRangeHi;
    r->claimed = 0;
    r->kind = ACE::NoOperation;
    r->previous = nullptr;
    return r;
}

inline hazard_record_t* simple_hazard_checker::take_free(record_list& list, uint64_t lo, uint64_t hi)
{
    hazard_record_t* r = pop_free(list, lo, hi);
    r->next = list.active;
    if (list.active != nullptr)
        list.active->previous = r;
    list.active = r;
    return r;
}

inline void simple_hazard_checker::unlink(record_list& list, hazard_record_t* r)
{
    if (r->previous != nullptr)
        r->previous->next = r->next;
    else
        list.active = r->next;
    if (r->next != nullptr)
        r->next->previous = r->previous;
    r->previous = nullptr;
    r->next = list.free;
    list.free = r;
}

inline hazard_record_t* simple_hazard_checker::add_outgoing_downstream(const ns_addr_range_t& range,
                                                                       ACE::ace_operation_t kind)
{
    if (!en_ || is_debug_kind(kind))
        return nullptr;
    hazard_record_t* r = take_free(out_d_, range.lo, range.hi);
    r->kind = kind;
    return r;
}

inline void simple_hazard_checker::remove_outgoing_downstream(hazard_record_t* record)
{
    if (record == nullptr)
        return;
    if (record->claimed || is_write_kind(record->kind))
        tell_outgoing_downstream_removed(record);
    unlink(out_d_, record);
}

} // namespace cache
