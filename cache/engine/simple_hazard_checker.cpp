/*
 * Makes threads wait while another works on an overlapping range, using ticket queues on pooled
 * records plus busy bits per cache entry. Requests from upstream take a record in in_digw_
 * (write-backs and evicts) or in_dnon_ (the rest); snoops from below share the single in_u_.
 * in_dnon_ requests also wait for in_u_ and in_digw_ to drain, and snoops wait for conflicting
 * traffic in out_d_ and out_u_. Waiting loops test their condition again after a wake-up, so a
 * release must notify each signal whose waiters it could let through.
 */
#include "cache/engine/simple_hazard_checker.h"

#include "framework/component/deferred_actions.h"
#include "framework/component/scheduler_interface.h"
#include "framework/host/environment.h"

#include <algorithm>

namespace cache {

namespace {

constexpr size_t kRecordsPerBlock = 16;
const char* const kQueueSignalSuffix = ".simple_hazard_checker_ThreadSerialisationQueue__wake_up_thread_signal";

// WriteBack and WriteClean mark (and see) only the write-back bit of an entry.
bool uses_igw_bit(ACE::ace_operation_t k) { return k == ACE::WriteBack || k == ACE::WriteClean; }

} // namespace

simple_hazard_checker::simple_hazard_checker()
{
    in_digw_.queued = in_dnon_.queued = out_u_.queued = true;
    out_d_.queued = false;
}

simple_hazard_checker::~simple_hazard_checker()
{
    delete busy_fewer_;
    delete out_d_removed_;
    delete in_u_.queue.wake_signal;
    delete_signals(in_digw_);
    delete_signals(in_dnon_);
    delete_signals(out_u_);
}

void simple_hazard_checker::delete_signals(record_list& list)
{
    for (auto& block : list.blocks)
        for (size_t i = 0; i < kRecordsPerBlock; ++i) {
            delete block[i].queue.wake_signal;
            block[i].queue.wake_signal = nullptr;
        }
}

void simple_hazard_checker::init(scheduler_t* scheduler, const std::string& fullName, const std::string& mode)
{
    // The name comes first, as an error text and the signal prefixes are built from it; the mode
    // comes before setup_list, which copies pcl_ into the lists.
    name_ = fullName;
    configure_reentrancy(mode, false);
    scheduler_ = scheduler;
    setup_list(in_digw_, true);
    setup_list(in_dnon_, true);
    if (scheduler_ != nullptr && in_u_.queue.wake_signal == nullptr)
        in_u_.queue.wake_signal = scheduler_->createThreadSignal((name_ + kQueueSignalSuffix).c_str());
    setup_list(out_d_, false);
    setup_list(out_u_, true);
    if (scheduler_ != nullptr && busy_fewer_ == nullptr) {
        busy_fewer_ = scheduler_->createThreadSignal(
            (name_ + ".simple_hazard_checker__busy_entries_got_fewer_busy_signal").c_str());
        out_d_removed_ = scheduler_->createThreadSignal(
            (name_ + ".simple_hazard_checker__outgoing_downstream_hazard_record_removed").c_str());
    }
}

void simple_hazard_checker::setup_list(record_list& list, bool queued)
{
    list.queued = queued;
    list.pcl = pcl_;
    list.prefix = name_;
}

void simple_hazard_checker::configure_reentrancy(const std::string& text, bool fromEnvironment)
{
    if (text == "on") {
        en_ = 1;
        pcl_ = 1;
    } else if (text == "off") {
        en_ = 0;
        pcl_ = 0;
    } else if (text == "cacheglobal") {
        en_ = 1;
        pcl_ = 0;
    } else if (!fromEnvironment && (text == "env" || text.empty())) {
        std::string value;
        // The true passed on stops a second lookup: a variable that itself says 'env' ends in the
        // error branch. Unset or empty means 'on'.
        if (mn::readEnvironmentVariable("KY_REENTRANCY_SUPPORT", value) && !value.empty())
            configure_reentrancy(value, true);
        else
            configure_reentrancy("on", true);
    } else {
        pending_error_ = name_ + ": unknown value '" + text + "' for " +
                         (fromEnvironment ? "KY_REENTRANCY_SUPPORT env var" : "reentrancy_support parameter") +
                         ". Possible values:\n"
                         "    'on': hazard checking per cache line (normal mode)\n"
                         "    'off': no hazard checking (use only for single master systems)\n"
                         "    'cacheglobal': hazard checking globally for cache (not per cache line, testing "
                         "feature, provokes more hazards than necessary)\n"
                         "    default when env var is not set or empty is 'on'\n";
    }
    in_digw_.pcl = in_dnon_.pcl = out_d_.pcl = out_u_.pcl = pcl_;
}

void simple_hazard_checker::on_configure(const message_sink_t& send)
{
    if (pending_error_.empty())
        return;
    std::string text;
    text.swap(pending_error_);
    if (send)
        send(kSeverityFatal, text);
}

void simple_hazard_checker::flush_deferred()
{
    if (deferred_ != nullptr)
        deferred_->flush();
}

void simple_hazard_checker::notify(mn::v1_scheduler::ThreadSignal* s)
{
    if (s != nullptr)
        s->notify();
}

void simple_hazard_checker::wait_on(mn::v1_scheduler::ThreadSignal* s)
{
    flush_deferred();
    scheduler_->wait(s);
}

void simple_hazard_checker::notify_all(record_list& list)
{
    for (hazard_record_t* r = list.active; r != nullptr; r = r->next)
        notify(r->queue.wake_signal);
}

void simple_hazard_checker::add_free_block(record_list& list)
{
    std::unique_ptr<hazard_record_t[]> block(new hazard_record_t[kRecordsPerBlock]);
    for (size_t i = 0; i < kRecordsPerBlock; ++i) {
        hazard_record_t& r = block[i];
        if (list.queued && scheduler_ != nullptr)
            r.queue.wake_signal = scheduler_->createThreadSignal((list.prefix + kQueueSignalSuffix).c_str());
    }
    // Pushed from last to first, so that the free list hands the records of a block out in index
    // order.
    for (size_t i = kRecordsPerBlock; i-- > 0;) {
        block[i].next = list.free;
        list.free = &block[i];
    }
    list.blocks.push_back(std::move(block));
}

hazard_record_t* simple_hazard_checker::find_or_create_record(record_list& list, const ns_addr_range_t& range)
{
    // With per-line checking off the wanted range is everything, so all requests of a list share
    // one record and one queue.
    const ns_addr_range_t wanted = list.pcl ? range : ns_addr_range_t{kWholeRangeLo, kWholeRangeHi};
    for (hazard_record_t* r = list.active; r != nullptr; r = r->next)
        if (r->range.overlaps(wanted))
            return r;
    return take_free(list, range.lo, range.hi);
}

void simple_hazard_checker::enter(hazard_record_t* r, bool alsoWaitForUpstreamAndIgw)
{
    // With 3 tickets issued and 1 served, this thread draws ticket 3 and goes on once two leaves
    // have brought served to 3. Keeping the ticket through the extra wait for snoops and
    // write-backs holds later requests on the same record behind it.
    const uint32_t mine = r->queue.tickets_issued++;
    for (;;) {
        const bool myTurn = r->queue.tickets_served == mine;
        if (myTurn && !(alsoWaitForUpstreamAndIgw && (!in_u_.queue.idle() || in_digw_.active != nullptr)))
            return;
        wait_on(r->queue.wake_signal);
    }
}

hazard_record_t* simple_hazard_checker::acquire_incoming_downstream(const ns_addr_range_t& range,
                                                                    ACE::ace_operation_t kind)
{
    if (!en_ || is_debug_kind(kind))
        return nullptr;
    // Write-backs and evicts have a list of their own and do not wait for snoops, so a request
    // held up in enter for a snoop cannot block them.
    const bool igw = is_igw_kind(kind);
    hazard_record_t* r = find_or_create_record(igw ? in_digw_ : in_dnon_, range);
    enter(r, !igw);
    return r;
}

void simple_hazard_checker::release_write_back_record(hazard_record_t* record)
{
    // Unlinked first, so that the test below sees whether this was the last one; in_dnon_ waiters
    // need the whole list empty, not just their range.
    unlink(in_digw_, record);
    if (in_digw_.active == nullptr)
        notify_all(in_dnon_);
    notify(busy_fewer_);
}

bool simple_hazard_checker::conflicts_with_outgoing(const ns_addr_range_t& range)
{
    for (hazard_record_t* r = out_d_.active; r != nullptr; r = r->next)
        if (r->range.overlaps(range) && is_igw_kind(r->kind)) {
            // One record claimed is enough: its removal wakes the snoop, which searches again and
            // claims the next conflict if there is one. Other kinds on their way below do not hold
            // a snoop back.
            r->claimed = 1;
            return true;
        }
    for (hazard_record_t* r = out_u_.active; r != nullptr; r = r->next)
        if (r->range.overlaps(range)) {
            r->claimed = 1;
            return true;
        }
    return false;
}

bool simple_hazard_checker::range_in_service(const ns_addr_range_t& range) const
{
    if (!en_)
        return false;
    if (!in_u_.queue.idle() && in_u_.range.overlaps(range))
        return true;
    for (const hazard_record_t* r = in_dnon_.active; r != nullptr; r = r->next)
        if (r->range.overlaps(range))
            return !r->queue.idle();
    return false;
}

hazard_record_t* simple_hazard_checker::acquire_incoming_upstream(const ns_addr_range_t& range,
                                                                  ACE::ace_operation_t kind)
{
    if (!en_ || is_debug_kind(kind))
        return nullptr;
    // Snoops queue for in_u_ whatever their ranges. From this ticket on the queue is not idle, so
    // in_dnon_ requests still in enter wait, even while the snoop itself waits for a conflict to
    // end.
    const uint32_t mine = in_u_.queue.tickets_issued++;
    while (in_u_.queue.tickets_served != mine)
        wait_on(in_u_.queue.wake_signal);
    while (conflicts_with_outgoing(range))
        wait_on(in_u_.queue.wake_signal);
    in_u_.range = range;
    return &in_u_;
}

void simple_hazard_checker::release_incoming_upstream(hazard_record_t* record)
{
    if (record == nullptr)
        return;
    in_u_.range = ns_addr_range_t{};
    // Another snoop holding a ticket was just woken by leave; the in_dnon_ waiters need the queue
    // idle, so waking them now would be of no use.
    if (leave(&in_u_))
        return;
    notify_all(in_digw_);
    notify_all(in_dnon_);
    notify(busy_fewer_);
}

void simple_hazard_checker::tell_outgoing_downstream_removed(const hazard_record_t* record)
{
    // claimed does not tell who set it: a snoop sleeps on the signal of in_u_,
    // wait_for_outgoing_write_back on out_d_removed_, so both are notified.
    if (record->claimed) {
        notify(in_u_.queue.wake_signal);
        notify(out_d_removed_);
    }
    if (is_write_kind(record->kind)) {
        notify_all(in_digw_);
        notify(busy_fewer_);
    }
}

hazard_record_t* simple_hazard_checker::acquire_outgoing_upstream(const ns_addr_range_t& range,
                                                                  ACE::ace_operation_t kind)
{
    if (!en_ || is_debug_kind(kind))
        return nullptr;
    hazard_record_t* r = find_or_create_record(out_u_, range);
    enter(r, false);
    return r;
}

void simple_hazard_checker::grow_busy_bits(size_t bits)
{
    // At least doubling keeps growth rare. Entry 100 on an empty checker asks for 202 bits and
    // gets 202 in 4 words; entry 101 then asks for 204 and gets 404 in 7.
    busy_bits_ = std::max<size_t>(2 * busy_bits_, bits);
    busy_words_.resize((busy_bits_ + 63) / 64, 0);
}

void simple_hazard_checker::clear_entry_busy(uint32_t entry, ACE::ace_operation_t kind)
{
    if (!en_ || entry == 0xFFFFFFFFu)
        return;
    if (2 * uint64_t(entry) + 1 >= busy_bits_)
        return;
    // Entry 3 has bits 6 and 7: a WriteBack or WriteClean clears 7, other kinds 6, so the other
    // mark survives.
    const uint64_t b = 2 * uint64_t(entry) + (uses_igw_bit(kind) ? 1 : 0);
    busy_words_[b / 64] &= ~(uint64_t(1) << (b % 64));
    notify(busy_fewer_);
}

void simple_hazard_checker::wait_until_entry_free(uint32_t entry, ACE::ace_operation_t kind)
{
    for (;;) {
        // After each wait the tests start over, since a thread that ran meanwhile may have marked
        // the entry again or brought in a snoop.
        if (is_entry_busy(entry, kind)) {
            wait_on(busy_fewer_);
            continue;
        }
        if (is_igw_kind(kind))
            return;
        if (!in_u_.queue.idle() || in_digw_.active != nullptr) {
            wait_on(busy_fewer_);
            continue;
        }
        return;
    }
}

void simple_hazard_checker::wait_while_entry_busy(uint32_t entry, ACE::ace_operation_t kind)
{
    while (is_entry_busy(entry, kind))
        wait_on(busy_fewer_);
}

void simple_hazard_checker::wait_for_fewer_busy_entries()
{
    // With checking off no entry gets marked, so there is nothing to wait for. Otherwise this
    // waits once, and the caller must look again.
    if (en_)
        wait_on(busy_fewer_);
}

// The signal is notified just for claimed records, so claimed must be set before this is called.
void simple_hazard_checker::wait_outgoing_downstream_removed() { wait_on(out_d_removed_); }

bool simple_hazard_checker::wait_for_outgoing_write_back(const ns_addr_range_t& range)
{
    for (hazard_record_t* r = out_d_.active; r != nullptr; r = r->next)
        if (is_igw_kind(r->kind) && r->range.overlaps(range)) {
            r->claimed = 1;
            wait_outgoing_downstream_removed();
            // True means that a wait took place, not that the range is now clear; another
            // overlapping record may remain.
            return true;
        }
    return false;
}

size_t simple_hazard_checker::active_records(int which) const
{
    // The order must match kInDigw to kOutU; the mask keeps the index within the four lists.
    const record_list* lists[4] = {&in_digw_, &in_dnon_, &out_d_, &out_u_};
    size_t n = 0;
    for (const hazard_record_t* r = lists[which & 3]->active; r != nullptr; r = r->next)
        ++n;
    return n;
}

simple_hazard_checker::incoming_downstream_guard_t::incoming_downstream_guard_t(simple_hazard_checker* checker,
                                                                                ACE::ace_operation_t kind,
                                                                                const ns_addr_range_t& range)
    : checker(checker), kind(kind), record(checker->acquire_incoming_downstream(range, kind))
{
    checker->flush_deferred();
}

void simple_hazard_checker::incoming_downstream_guard_t::release_out_of_line()
{
    // Checking off, no entry noted or none marked: clear_entry_busy changes nothing.
    checker->clear_entry_busy(entry, kind);
    checker->release_incoming_downstream(record, kind);
}

simple_hazard_checker::busy_entry_guard_t::busy_entry_guard_t(simple_hazard_checker* c, uint32_t e,
                                                              ACE::ace_operation_t k)
    : checker(c), kind(k)
{
    checker->flush_deferred();
    // The further conditions of wait_until_entry_free, no snoop and no write-back in force, apply
    // only if the entry was busy at first.
    if (checker->en_ && e != 0xFFFFFFFFu && checker->is_entry_busy(e, k))
        checker->wait_until_entry_free(e, k);
    retarget(e);
}

void simple_hazard_checker::busy_entry_guard_t::retarget(uint32_t e)
{
    entry = e;
    checker->set_entry_busy(e, kind);
}

void simple_hazard_checker::busy_entry_guard_t::release()
{
    checker->clear_entry_busy(entry, kind);
    // Forgetting the entry keeps the destructor from clearing a bit that another request may have
    // set since.
    entry = 0xFFFFFFFFu;
}

} // namespace cache
