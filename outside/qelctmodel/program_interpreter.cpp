/*
 * Runs RISC-V code block by block for an owner who supplies memory, device accesses and control
 * registers. run() copies the registers in, finds the decoded block at pc and jumps from operation
 * to operation by their handlers' addresses; the block's last operation names the next block
 * through a slot that remembers it, and blocks entered often go on as host code. A block's whole
 * count is added before it runs, so a way out from its middle takes the rest off again. What the
 * interpreter does not do itself ends the run with a Stop and the pc to go on from. Counts of
 * stores, carried from run to run, decide when to hand back early.
 */
#include "outside/qelctmodel/program_interpreter.h"

#include "outside/qelctmodel/interpreter_operations.h"
#include "outside/qelctmodel/loop_shapes.h"
#include "outside/qelctmodel/machine_instructions.h"

#include <algorithm>
#include <cstring>

namespace qelct {

namespace {

// The interpreter hands back where fewer than one instruction in kFewStores stored, over the last
// kLook or more instructions: the emulator runs other code faster.
constexpr uint64_t kLook = 16384, kFewStores = 256;
// A run handed a few accesses the owner makes (a device's, a control register's) hands back once
// kQuiet instructions or more have run without a store or such an access.
constexpr uint64_t kQuiet = 256;
constexpr uint64_t kCopyRound = 6; // instructions of a byte copy loop's round

// A word as a load-reserved of a word gives it (sign-extended), a doubleword as it is: what a
// store-conditional compares with the value its load-reserved found.
inline uint64_t asLoaded(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
inline uint64_t asLoaded(uint64_t v) { return v; }

} // namespace

// floats_, ownersReservation_ and leave_ are not among the arguments, and a run does without them:
// floating-point instructions and load-reserveds are then left to the owner, and no flag is looked
// at. The context is passed back as it is in the calls of the owner's functions.
ProgramInterpreter::ProgramInterpreter(Regions regions, void* context, Devices devices, Csrs csrs)
    : regions_(regions), devices_(devices), csrs_(csrs), context_(context), recalled_(4096, 1u << 17)
{
}

ProgramInterpreter::~ProgramInterpreter() = default;

// Where a block would take a run past its limit, after the budget and the flag to leave by: a
// quiet stretch ended, the share of stores over the last look, then the next limit. False where
// the run hands back for few stores.
bool ProgramInterpreter::paced(Pace& p, uint64_t executed, uint64_t budget, uint64_t leaveEvery,
                               bool leaveWhenFewStores)
{
    // quietAt is all ones where the caller did not ask to leave when quiet, so this part is then
    // passed over. With 12 stores at the start of a stretch and still 12 at its end the run hands
    // back; with 13 a new stretch begins here.
    if (executed >= p.quietAt) {
        // executed is 0 here where earlier runs had already filled the stretch. Such a run begins
        // a new stretch instead of handing back with nothing done, else an owner that calls again
        // would get no further.
        if (p.stores == p.storesAtQuiet && executed != 0)
            return false;
        p.quietAt = executed + kQuiet;
        p.storesAtQuiet = p.stores;
    }
    // The checks come between blocks, and a loop whose rounds run at once can carry executed far
    // past the limit, so a look may be much longer than kLook when it gets here.
    if (executed - p.lookFrom >= kLook) {
        // The share is taken of the look's real length. Over 20000 instructions 78 stores are few
        // (78 * 256 = 19968) and 79 are not (20224).
        const bool few = p.stores * kFewStores < executed - p.lookFrom;
        p.lookFrom = executed;
        // stores starts again at 0 on the next line, so the quiet mark goes down by the same
        // amount first and the distance between them stays: 40 stores with the mark at 35 become 0
        // and a mark wrapped to 5 below 0, still 5 apart. In the other order the mark would not
        // move at all.
        p.storesAtQuiet -= p.stores;
        p.stores = 0;
        // The window has started anew by now, whatever the answer, so the next run is not handed
        // back at once for the same instructions.
        if (few && leaveWhenFewStores)
            return false;
    }
    // The distance to the nearest reason to check again. budget must not be below executed, else
    // the difference wraps. With executed 5000, a look from 1000, a budget of 100000 and no flag
    // to leave by, the look is nearest: 16384 - 4000 = 12384, so the limit is 17384.
    p.limit = executed + std::min({budget - executed, kLook - (executed - p.lookFrom), leaveEvery});
    // quietAt is a count of instructions already, not a distance from executed, so it is compared
    // after the sum. All ones leaves the limit as it is.
    p.limit = std::min(p.limit, p.quietAt);
    return true;
}

// A run starts with its handlers, no reservation held or touched, and the f registers not taken.
void ProgramInterpreter::startRun(void* const* handlers)
{
    // The tables come with the first run, so an interpreter that is made and never run goes
    // without them. This has to come before run() looks up its first block.
    if (!blocks_)
        makeTables();
    handlers_ = handlers;
    // With reservationTouched_ false the first store-conditional asks the owner for a reservation
    // taken before this run. Once a load-reserved or a store-conditional has run here, the
    // interpreter's own reservationHeld_ counts and the owner is not asked again.
    reservationHeld_ = reservationTouched_ = false;
    floatsLoaded_ = false;
    // floatsReady at 0 sends the first floating-point instruction to floatsUp, so a run without
    // any does not ask for the f registers.
    host_.floatsReady = host_.floatsWritten = 0;
}

// The owner's floating-point state, taken at a run's first floating-point instruction and asked
// again after a control-register write (which may turn mstatus.FS off).
bool ProgramInterpreter::floatsUp()
{
    // Let go ahead of the owner's function, as before the calls of csrs_ and ownersReservation_
    // too.
    letGoFloats();
    // Once the values were taken in this run, a null pointer asks just whether floating point is
    // still on: host_.floats may hold newer values than the owner has, and a second copy would
    // lose them. On false the callers stop before the instruction and the owner makes it.
    if (!floats_ || !floats_(context_, floatsLoaded_ ? nullptr : &host_.floats))
        return false;
    floatsLoaded_ = true;
    // Set on success alone. floatsReady is what the operations test, and it goes back to 0 after a
    // control-register access by the owner, so the next floating-point instruction comes through
    // here again.
    host_.floatsReady = 1;
    // Rounding mode 7 in an instruction means the one in frm. What it comes to is worked out here
    // once for all such instructions, and must be worked out again when frm changes, as CSR does
    // after floatCsrAccess.
    host_.dynamicControl = floatControlFor(7, host_.floats.frm);
    return true;
}

// The building blocks of run()'s operations, on its locals.
#define NEXT goto*(++op)->handler
#define RD r[op->rd]
// The result goes to t as well as to the register, so that the operation after this one can take
// it from there, in forms 1 to 3. An operation that such a form follows must therefore leave its
// result in t. The value is complete before RD is written, so rd may be one of the sources. NEXT
// jumps away: nothing after a SET runs.
#define SET(v)                                                                                                      \
    {                                                                                                               \
        t = (v);                                                                                                    \
        RD = t;                                                                                                     \
        NEXT;                                                                                                       \
    }
// Goes by way of int64_t so that a negative immediate keeps its sign: -1 becomes
// 0xFFFFFFFFFFFFFFFF, and adding that to an unsigned address subtracts 1, modulo 2^64.
#define IMM static_cast<uint64_t>(static_cast<int64_t>(op->imm))
// Extends by the type of its argument: an int32_t of -2 becomes 0xFFFFFFFFFFFFFFFE, while a
// uint32_t of the same bits would get zeros above. Hence the signed casts where it is used.
#define SIGNED(v) static_cast<uint64_t>(static_cast<int64_t>(v))
// The word operations of RV64 give the low 32 bits, sign-extended, whatever the sources held above
// them: for 0x17FFFFFFF + 1 the low half is 0x80000000 and the result 0xFFFFFFFF80000000.
#define WORD(v) SIGNED(static_cast<int32_t>(static_cast<uint32_t>(v)))
// region() may change the regions in host_, so run()'s copies are taken again after it succeeds
// and before an offset from rLow or wLow is used; with old copies the access would go to the wrong
// host address. Both regions are taken, whichever the access was for.
#define REGIONS_AGAIN                                                                                               \
    rLow = host_.readLow, rSpan = host_.readSpan, wLow = host_.writeLow, wSpan = host_.writeSpan,                  \
    rHost = host_.readHost, wHost = host_.writeHost
// An operation's four forms; A and B are its sources wherever they come from.
#define FORMS(name, ...)                                                                                            \
    name##_0 : {                                                                                                    \
        const uint64_t A = r[op->rs1], B = r[op->rs2];                                                              \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_1 : {                                                                                                    \
        const uint64_t A = t, B = r[op->rs2];                                                                       \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_2 : {                                                                                                    \
        const uint64_t A = r[op->rs1], B = t;                                                                       \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }                                                                                                               \
    name##_3 : {                                                                                                    \
        const uint64_t A = t, B = t;                                                                                \
        (void)A, (void)B;                                                                                           \
        __VA_ARGS__                                                                                                 \
    }
// A device access by the operation's instruction, alone in its operation; on to the next one, or
// stopped after it where the budget came back lower.
#define DEVICE(write, value)                                                                                        \
    switch (device(a, sizeof v, write, value, executed - b->count + op->index, budget)) {                           \
    case Device::Refused: goto stopAccess;                                                                          \
    case Device::Failed: goto stopFault;                                                                            \
    case Device::Made: ++stores; break; /* as costly to the emulator as a store */                                   \
    }
// A loop's rounds run at once (this one counted already, each storing once): on after the loop
// where it ended, else back to its start.
#define AFTER_ROUNDS(rounds, round, ended)                                                                          \
    {                                                                                                               \
        executed += ((rounds) - 1) * (round);                                                                       \
        stores += (rounds) - 1;                                                                                     \
        if (ended) {                                                                                                \
            pc = b->end;                                                                                            \
            slot = &b->endBlock;                                                                                    \
        } else {                                                                                                    \
            pc = b->taken;                                                                                          \
            slot = &b->takenBlock;                                                                                  \
        }                                                                                                           \
        goto next;                                                                                                  \
    }
// A plain load has no further step and is alone in its operation, so a device access can be made
// in its place. lwCopy uses LOAD_THEN with false instead and stops before a device's address: the
// owner then makes the load, and the instruction merged with it runs on its own afterwards.
#define LOAD(type) LOAD_THEN(type, , true)
// A load, then what else its operation does with the value (t).
#define LOAD_THEN(type, then, alone)                                                                                \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        type v;                                                                                                     \
        if (__builtin_expect(a - rLow < rSpan, 1)) {                                                                \
            std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                          \
        } else if (a - deviceLow_ >= deviceSpan_ && region(a, sizeof v, false)) {                                   \
            REGIONS_AGAIN;                                                                                          \
            std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                          \
        } else if (alone) {                                                                                         \
            uint64_t value = 0;                                                                                     \
            DEVICE(false, value)                                                                                    \
            v = static_cast<type>(value);                                                                           \
            t = static_cast<uint64_t>(v);                                                                           \
            RD = t;                                                                                                 \
            if (executed > budget)                                                                                  \
                goto stopAfter;                                                                                     \
            limit = std::min(limit, budget);                                                                        \
            NEXT;                                                                                                   \
        } else {                                                                                                    \
            goto stopAccess;                                                                                        \
        }                                                                                                           \
        t = static_cast<uint64_t>(v);                                                                               \
        RD = t;                                                                                                     \
        then;                                                                                                       \
        NEXT;                                                                                                       \
    }
// One unsigned comparison checks both ends: an address below wLow wraps to a huge offset and fails
// as well. An address outside the region at hand is looked up, unless it is in the device range;
// what remains goes to the owner. That call may lower budget. executed holds the whole block by
// then, so executed > budget means that the block no longer fits and the run ends right after this
// store. If it fits, limit comes down too, so that the next block is checked against the new
// budget.
#define STORE(type)                                                                                                 \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        const type v = static_cast<type>(B);                                                                        \
        if (__builtin_expect(a - wLow < wSpan, 1)) {                                                                \
            std::memcpy(wHost + (a - wLow), &v, sizeof v);                                                          \
        } else if (a - deviceLow_ >= deviceSpan_ && region(a, sizeof v, true)) {                                    \
            REGIONS_AGAIN;                                                                                          \
            std::memcpy(wHost + (a - wLow), &v, sizeof v);                                                          \
        } else {                                                                                                    \
            uint64_t value = v;                                                                                     \
            DEVICE(true, value)                                                                                     \
            if (executed > budget)                                                                                  \
                goto stopAfter;                                                                                     \
            limit = std::min(limit, budget);                                                                        \
        }                                                                                                           \
        NEXT;                                                                                                       \
    }
// An atomic's access at a: aligned, in direct memory (writable where write), or the core makes it
// (a device's, or the misaligned address's trap).
#define ATOMIC_ACCESS(type, low, span, write)                                                                       \
    if (a % sizeof(type) != 0)                                                                                      \
        goto stopAccess;                                                                                            \
    if (__builtin_expect(a - low >= span, 0)) {                                                                     \
        if (a - deviceLow_ < deviceSpan_ || !region(a, sizeof(type), write))                                        \
            goto stopAccess;                                                                                        \
        REGIONS_AGAIN;                                                                                              \
    }
// An atomic operation; the register gets the old value.
#define AMO(type, result)                                                                                           \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        const type operand = static_cast<type>(B);                                                                  \
        ATOMIC_ACCESS(type, wLow, wSpan, true)                                                                      \
        type old;                                                                                                   \
        std::memcpy(&old, wHost + (a - wLow), sizeof old);                                                          \
        const type stored = amoResult<type>(static_cast<uint32_t>(op->imm), old, operand);                                                 \
        std::memcpy(wHost + (a - wLow), &stored, sizeof stored);                                                    \
        SET(result)                                                                                                 \
    }
// A load-reserved, where the owner takes reservations (else the core makes it): this run holds
// the reservation from here.
#define LOAD_RESERVED(type)                                                                                         \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        if (!ownersReservation_)                                                                                    \
            goto stopAccess;                                                                                        \
        ATOMIC_ACCESS(type, rLow, rSpan, false)                                                                     \
        type v;                                                                                                     \
        std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                              \
        reservationHeld_ = reservationTouched_ = true;                                                              \
        reservedAt_ = a;                                                                                            \
        reservedValue_ = SIGNED(v);                                                                                 \
        SET(SIGNED(v))                                                                                              \
    }
// A store-conditional, as the emulator makes it: it stores where this hart's reservation is of the
// address and the memory still holds the value the load-reserved found, gives 0 then and 1
// otherwise, and ends the reservation (the owner's, where this run made none).
#define STORE_CONDITIONAL(type)                                                                                     \
    {                                                                                                               \
        const uint64_t a = A;                                                                                       \
        const type value = static_cast<type>(B);                                                                    \
        if (!reservationTouched_) {                                                                                 \
            if (!ownersReservation_)                                                                                \
                goto stopAccess;                                                                                    \
            letGoFloats();                                                                                          \
            reservationHeld_ = ownersReservation_(context_, reservedAt_, reservedValue_);                           \
            reservationTouched_ = true;                                                                             \
        }                                                                                                           \
        uint64_t failed = 1;                                                                                        \
        if (reservationHeld_ && a == reservedAt_) {                                                                 \
            ATOMIC_ACCESS(type, wLow, wSpan, true)                                                                  \
            type now;                                                                                               \
            std::memcpy(&now, wHost + (a - wLow), sizeof now);                                                      \
            if (asLoaded(now) == reservedValue_) {                                                                  \
                std::memcpy(wHost + (a - wLow), &value, sizeof value);                                              \
                failed = 0;                                                                                         \
            }                                                                                                       \
        }                                                                                                           \
        reservationHeld_ = false;                                                                                   \
        SET(failed)                                                                                                 \
    }
// On writable memory the three instructions at once, past their own operations; else those.
#define INCREMENT(type, result)                                                                                     \
    {                                                                                                               \
        const uint64_t a = A + IMM;                                                                                 \
        if (__builtin_expect(a - wLow < wSpan, 1)) {                                                                \
            type v;                                                                                                 \
            std::memcpy(&v, wHost + (a - wLow), sizeof v);                                                          \
            t = result;                                                                                             \
            RD = t;                                                                                                 \
            const type stored = static_cast<type>(t);                                                               \
            std::memcpy(wHost + (a - wLow), &stored, sizeof stored);                                                \
            op += 3;                                                                                                \
        }                                                                                                           \
        NEXT;                                                                                                       \
    }
// A block that loops to itself goes round again at once: it is the one running, so neither
// looked up nor checked.
#define BRANCH(condition)                                                                                           \
    if (condition) {                                                                                                \
        pc = b->taken;                                                                                              \
        if (pc == b->pc && executed + b->count <= limit && !b->host) {                                              \
            executed += b->count;                                                                                   \
            stores += b->stores;                                                                                    \
            op = b->ops;                                                                                            \
            goto* op->handler;                                                                                      \
        }                                                                                                           \
        slot = &b->takenBlock;                                                                                      \
    } else {                                                                                                        \
        pc = b->end;                                                                                                \
        slot = &b->endBlock;                                                                                        \
    }                                                                                                               \
    goto next;

// This round and as many more as the count, the budget and both regions allow, at once;
// else the block's own operations, which look the regions up again or stop.
// A count of 0 at the start runs 2^64 rounds.
#define COPY_LOOP                                                                                                   \
    {                                                                                                               \
        const uint64_t from = r[op->rs1], to = r[op->rs2], count = r[op->rd2];                                      \
        const uint64_t f = from - rLow, d = to - wLow;                                                              \
        if (f >= rSpan || d >= wSpan)                                                                               \
            NEXT;                                                                                                   \
        const uint64_t rounds =                                                                                     \
            std::min({count - 1, (budget - executed) / kCopyRound, rSpan - f - 1, wSpan - d - 1}) + 1;              \
        if (rounds < 2)                                                                                             \
            NEXT;                                                                                                   \
        const uint8_t last = copyBytes(wHost + d, rHost + f, rounds);                                               \
        r[op->rd] = op->imm ? SIGNED(static_cast<int8_t>(last)) : last;                                             \
        r[op->rs1] = from + rounds;                                                                                 \
        r[op->rs2] = to + rounds;                                                                                   \
        r[op->rd2] = count - rounds;                                                                                \
        AFTER_ROUNDS(rounds, kCopyRound, count == rounds)                                                           \
    }
// As the copy loop: this round and as many more as the count, the budget and the region
// allow, else the block's own operations.
#define COUNTED_FILL                                                                                                \
    {                                                                                                               \
        const uint64_t to = r[op->rs1], count = r[op->rd2], size = op->length, round = uint64_t(op->imm2);          \
        const uint64_t d = to + IMM - wLow;                                                                         \
        if (d >= wSpan || wSpan - d < size)                                                                         \
            NEXT;                                                                                                   \
        const uint64_t rounds = std::min({count - 1, (budget - executed) / round, (wSpan - d) / size - 1}) + 1;     \
        if (rounds < 2)                                                                                             \
            NEXT;                                                                                                   \
        fill(wHost + d, B, static_cast<uint32_t>(size), rounds);                                                    \
        r[op->rs1] = to + rounds * size;                                                                            \
        r[op->rd2] = count - rounds;                                                                                \
        AFTER_ROUNDS(rounds, round, count == rounds)                                                                \
    }
// With many rounds left the emulator runs the loop faster (its owner runs them at once):
// the run hands back before the block, nothing of it run, unless it started there (then
// it runs the loop, so that a loop the owner hands over again goes on).
#define LOOP_LEAVE                                                                                                  \
    {                                                                                                               \
        if (leaveWhenFewStores && b->pc != host_.startedAt) {                                                       \
            const CountedLoop l = CountedLoop::unpacked(static_cast<uint16_t>(op->imm));                            \
            if (l.roundsLeft(r[l.counter], r[l.bound]) < CountedLoop::kWorthRunningAtOnce)                          \
                NEXT;                                                                                               \
            executed -= b->count;                                                                                   \
            stores -= b->stores;                                                                                    \
            pc = b->pc;                                                                                             \
            stop = Stop::FewStores;                                                                                 \
            goto done;                                                                                              \
        }                                                                                                           \
        NEXT;                                                                                                       \
    }
// The rounds until the address register reaches the end, where it does so exactly (else
// the loop runs on through the whole address space, one store at a time).
#define BOUNDED_FILL                                                                                                \
    {                                                                                                               \
        const uint64_t to = r[op->rs1], size = op->length, round = uint64_t(op->imm2);                              \
        const uint64_t ahead = r[op->rd2] - to, d = to + IMM - wLow;                                                \
        if (ahead % size != 0 || ahead == 0 || d >= wSpan || wSpan - d < size)                                      \
            NEXT;                                                                                                   \
        const uint64_t rounds = std::min({ahead / size, (budget - executed) / round + 1, (wSpan - d) / size});      \
        if (rounds < 2)                                                                                             \
            NEXT;                                                                                                   \
        fill(wHost + d, B, static_cast<uint32_t>(size), rounds);                                                    \
        r[op->rs1] = to + rounds * size;                                                                            \
        AFTER_ROUNDS(rounds, round, rounds == ahead / size)                                                         \
    }
// A floating-point load or store: the core makes those that reach a device.
#define FLOAT_ACCESS(type, low, span, write, access)                                                                \
    {                                                                                                               \
        if (!host_.floatsReady && !floatsUp())                                                                      \
            goto stopBefore;                                                                                        \
        const uint64_t a = A + IMM;                                                                                 \
        if (__builtin_expect(a - low >= span, 0)) {                                                                 \
            if (a - deviceLow_ < deviceSpan_ || !region(a, sizeof(type), write))                                    \
                goto stopAccess;                                                                                    \
            REGIONS_AGAIN;                                                                                          \
        }                                                                                                           \
        access;                                                                                                     \
        NEXT;                                                                                                       \
    }
// rs2 holds the number of the f register written, not a source. The bits of box are set above the
// value: flw passes kNanBox, as RISC-V wants a single in a 64-bit register to have ones in its
// upper half, and fld passes 0, having no room left. floatsWritten records that the f registers
// are no longer as they were taken.
#define FLOAT_LOAD(type, box)                                                                                       \
    FLOAT_ACCESS(type, rLow, rSpan, false, {                                                                        \
        type v;                                                                                                     \
        std::memcpy(&v, rHost + (a - rLow), sizeof v);                                                              \
        host_.floats.f[op->rs2] = (box) | v;                                                                        \
        host_.floatsWritten = 1;                                                                                    \
    })
// fsw stores the low 32 bits as they are and does not look at the upper half, as RISC-V has it.
// floatsWritten is left alone, since no f register changes.
#define FLOAT_STORE(type)                                                                                           \
    FLOAT_ACCESS(type, wLow, wSpan, true, {                                                                         \
        const type v = static_cast<type>(host_.floats.f[op->rs2]);                                                  \
        std::memcpy(wHost + (a - wLow), &v, sizeof v);                                                              \
    })
// Where performFloat answers false the instruction is left whole to the owner: the run stops
// before it, with pc on it and rd not written. A is the integer source of those that have one. SET
// writes rd for every operation, also one whose result goes to an f register, so decoding must
// give such an operation an rd that may be overwritten.
#define FLOAT_OPERATION                                                                                             \
    {                                                                                                               \
        if (!host_.floatsReady && !floatsUp())                                                                      \
            goto stopBefore;                                                                                        \
        uint64_t value = 0;                                                                                         \
        if (!performFloat(static_cast<uint32_t>(op->imm), host_.floats, A, value, host_.floatMode))                 \
            goto stopBefore;                                                                                        \
        host_.floatsWritten = 1;                                                                                    \
        SET(value)                                                                                                  \
    }
// Its operand is a register's value or the instruction's 5-bit immediate.
#define CSR                                                                                                         \
    {                                                                                                               \
        const uint32_t word = static_cast<uint32_t>(op->imm);                                                       \
        const uint64_t operand = (word >> 14) & 1 ? op->rs1 : A;                                                    \
        uint64_t value = 0;                                                                                         \
        if ((word >> 20) - 1 < 3) {                                                                                 \
            /* fflags, frm, fcsr: the interpreter's own while it holds the f registers */                           \
            if (!host_.floatsReady && !floatsUp())                                                                  \
                goto stopBefore;                                                                                    \
            floatCsrAccess(word, operand, host_.floats, value, host_.floatMode);                                    \
            host_.dynamicControl = floatControlFor(7, host_.floats.frm);                                            \
            host_.floatsWritten = 1;                                                                                \
            SET(value)                                                                                              \
        }                                                                                                           \
        letGoFloats();                                                                                              \
        switch (csrs_(context_, word, operand, executed - b->count + op->index, budget, value)) {                   \
        case Device::Refused: goto stopBefore;                                                                      \
        case Device::Failed: goto stopFault;                                                                        \
        case Device::Made: ++stores; break; /* as costly to the emulator as a store */                              \
        }                                                                                                           \
        host_.floatsReady = 0;                                                                                      \
        t = value;                                                                                                  \
        RD = t;                                                                                                     \
        if (executed > budget)                                                                                      \
            goto stopAfter;                                                                                         \
        limit = std::min(limit, budget);                                                                            \
        NEXT;                                                                                                       \
    }

// run()'s labels in the order of Kind, each in its kOperandForms forms.
#define FORM_LABELS(name) &&name##_0, &&name##_1, &&name##_2, &&name##_3
// A new Kind needs its name here in the same place as in the enumeration, and a FORMS body in
// run(). A name left out is caught by the static_assert in run(); two names swapped are not, and
// would run each other's code.
#define LABELS_OF_EVERY_KIND                                                                                        \
    FORM_LABELS(add), FORM_LABELS(sub), FORM_LABELS(sll), FORM_LABELS(slt), FORM_LABELS(sltu),                      \
    FORM_LABELS(xor_), FORM_LABELS(srl), FORM_LABELS(sra), FORM_LABELS(or_), FORM_LABELS(and_),                     \
    FORM_LABELS(mul), FORM_LABELS(mulh), FORM_LABELS(mulhsu), FORM_LABELS(mulhu), FORM_LABELS(div),                 \
    FORM_LABELS(divu), FORM_LABELS(rem), FORM_LABELS(remu),                                                         \
    FORM_LABELS(addw), FORM_LABELS(subw), FORM_LABELS(sllw), FORM_LABELS(srlw), FORM_LABELS(sraw),                  \
    FORM_LABELS(mulw), FORM_LABELS(divw), FORM_LABELS(divuw), FORM_LABELS(remw), FORM_LABELS(remuw),                \
    FORM_LABELS(addi), FORM_LABELS(slti), FORM_LABELS(sltiu), FORM_LABELS(xori), FORM_LABELS(ori),                  \
    FORM_LABELS(andi), FORM_LABELS(slli), FORM_LABELS(srli), FORM_LABELS(srai),                                     \
    FORM_LABELS(addiw), FORM_LABELS(slliw), FORM_LABELS(srliw), FORM_LABELS(sraiw),                                 \
    FORM_LABELS(lui), FORM_LABELS(auipc),                                                                           \
    FORM_LABELS(lb), FORM_LABELS(lh), FORM_LABELS(lw), FORM_LABELS(ld), FORM_LABELS(lbu), FORM_LABELS(lhu),         \
    FORM_LABELS(lwu),                                                                                               \
    FORM_LABELS(sb), FORM_LABELS(sh), FORM_LABELS(sw), FORM_LABELS(sd),                                             \
    FORM_LABELS(beq), FORM_LABELS(bne), FORM_LABELS(blt), FORM_LABELS(bge), FORM_LABELS(bltu),                      \
    FORM_LABELS(bgeu), FORM_LABELS(jal), FORM_LABELS(jalr),                                                         \
    FORM_LABELS(nop), FORM_LABELS(mv), FORM_LABELS(sextw),                                                          \
    FORM_LABELS(luiAddi), FORM_LABELS(beqConstant), FORM_LABELS(bneConstant), FORM_LABELS(bltConstant),             \
    FORM_LABELS(bgeConstant), FORM_LABELS(bltuConstant), FORM_LABELS(bgeuConstant),                                 \
    FORM_LABELS(incrementWord), FORM_LABELS(incrementDouble), FORM_LABELS(shiftAdd),                                \
    FORM_LABELS(lwCopy), FORM_LABELS(copyLoop), FORM_LABELS(countedFill), FORM_LABELS(boundedFill),                 \
    FORM_LABELS(loopLeave), FORM_LABELS(addiAddi), FORM_LABELS(amoWord),                                            \
    FORM_LABELS(amoDouble), FORM_LABELS(lrWord), FORM_LABELS(lrDouble), FORM_LABELS(scWord),                        \
    FORM_LABELS(scDouble), FORM_LABELS(csr), FORM_LABELS(flw), FORM_LABELS(fld), FORM_LABELS(fsw),                  \
    FORM_LABELS(fsd), FORM_LABELS(float_),                                                                          \
    FORM_LABELS(end), FORM_LABELS(stopInstruction), FORM_LABELS(stopFetch), FORM_LABELS(budgetEnd)

// x and pcInOut keep their old values until the run is over, so an owner's function called in
// between does not find the run's registers there. All ways out go through done, where both are
// written. executed counts completed instructions, and a failed device or control-register access
// too.
ProgramInterpreter::Result ProgramInterpreter::run(uint64_t (&x)[32], uint64_t& pcInOut, uint64_t budget,
                                                   bool leaveWhenFewStores, bool leaveWhenQuiet, uint64_t slack)
{
    // && gives a label's address and goto* jumps to it, both GNU extensions. Each operation jumps
    // straight to the next one's code, with no loop or switch between them. The table is the same
    // for all runs, hence static.
    static void* const labels[] = {LABELS_OF_EVERY_KIND};
    // Compares numbers alone: four forms for each Kind up to kBudgetEnd, which must therefore stay
    // the last one.
    static_assert(sizeof labels / sizeof labels[0] == kOperandForms * (kBudgetEnd + 1), "the forms of each kind");
    // Labels can be named in their own function only, so the table is handed out from here. This
    // has to come before find, which needs the tables that startRun makes.
    startRun(labels);

    // The registers live in host_ during the run, where translated code and the operations below
    // work on the same copy, so nothing is moved when one takes over from the other.
    uint64_t* const r = host_.x;
    // sizeof x is the whole array, 32 * 8 = 256 bytes, because x is a reference to an array; for a
    // plain pointer it would be 8.
    std::memcpy(r, x, sizeof x);
    // x0 must read as zero, whatever the caller's array holds there: operations read r[0] like any
    // other register.
    r[0] = 0;
    uint64_t pc = pcInOut;
    uint64_t executed = 0;
    // Holds wherever nothing sets another reason: with the budget used up, with a rest within the
    // slack, and after an access that brought the budget down.
    Stop stop = Stop::Budget;
    bool withinSlack = false;
    // b is the block whose operations are running, and they find their pc and their ways out
    // through it. n is the block to run next, and becomes b when its operations start.
    Block* b = nullptr;
    Block* n = find(pc);
    // Points into the block just left, at the field that remembers where this way out led. Through
    // it a way out taken again needs no lookup.
    Block** slot = nullptr;
    const Op* op = nullptr;
    // The last operation's result, kept out of memory: most code uses it at once.
    uint64_t t = 0;
    // The regions of loads and stores, kept here: a store through the host pointer could be to
    // anything, so members would be read again after each.
    uint64_t rLow = host_.readLow, rSpan = host_.readSpan, wLow = host_.writeLow, wSpan = host_.writeSpan;
    uint8_t *rHost = host_.readHost, *wHost = host_.writeHost;
    // The share of stores is looked at once executed - lookFrom reaches kLook (lookFrom may wrap
    // below 0: a window goes on from the last run). A block that ends by limit (the budget or the
    // look) runs the common path; the others go by way of the checks.
    uint64_t lookFrom = 0 - sinceLook_, stores = storesSinceLook_;
    // With a flag to leave by, the checks come at least this often where the run is long (each
    // costs host code an exit and an entry; busy cores' slices are short, and looked at between).
    const uint64_t leaveEvery = leave_ && budget > kShortRun ? kLeaveEvery : ~uint64_t(0);
    // Where the look is full already this is 0, and the first block goes by way of the checks.
    // With sinceLook_ at 16000 there are 384 instructions left until the share of stores is taken.
    uint64_t limit = std::min({budget, sinceLook_ >= kLook ? 0 : kLook - sinceLook_, leaveEvery});
    // Quiet from quietAt on unless stores have moved on from storesAtQuiet by then (both shifted
    // alike where the look above starts its count again); a stretch goes on from the last run.
    uint64_t quietAt = ~uint64_t(0), storesAtQuiet = stores - storesSinceQuiet_;
    // A stretch of 100 quiet instructions from earlier runs leaves 156 here. If the run ends after
    // 40 more, done works out 40 + 256 - 156 = 140 for the next one. A stretch that is full
    // already gives 0, and paced then starts a new one.
    if (leaveWhenQuiet)
        quietAt = quietFor_ >= kQuiet ? 0 : kQuiet - quietFor_;
    limit = std::min(limit, quietAt);
    // Handed on through host_ beside the pc the run starts at, which LOOP_LEAVE reads there.
    host_.leaveLoops = leaveWhenFewStores;
    host_.startedAt = pc;

    // The first block comes from find and no block was left for it, so slot is still null: the
    // start has to go past next, which reads through it.
    goto enter;
next:
    n = *slot;
    // What a slot remembers can be out of date in two ways. A jalr may go elsewhere than the last
    // time, which pc shows; and blocks of an earlier generation no longer count, though the
    // pointer is still there. The block found instead goes into the slot for the next time.
    if (!n || n->pc != pc || n->generation != generation_) {
        n = find(pc);
        *slot = n;
    }
enter:
    // One comparison covers the budget, the look, the quiet stretch and the flag, since limit is
    // the nearest of them. Passing it does not end the run by itself: after the checks the block
    // may run beyond limit, though not beyond the budget.
    if (__builtin_expect(executed + n->count > limit, 0)) {
        // Comes before the flag, so that a run with its budget used up says Budget even where the
        // flag is raised as well.
        if (executed == budget)
            goto done;
        // With executed at 0 the flag is not looked at, so that a run gets on by at least a block
        // even when the flag was raised before it began.
        if (executed != 0 && leave_ && leave_->load(std::memory_order_relaxed)) {
            stop = Stop::Left;
            goto done;
        }
        // The block is longer than what is left of the budget. executed is not above budget here,
        // as an access that lowers the budget under it ends the run, so the difference does not
        // wrap.
        if (budget - executed < n->count) {
            // With a budget of 100, executed at 97 and a block of 5, a slack of 3 or more ends the
            // run at 97 with withinSlack set. With a slack of 2 the last 3 instructions are
            // decoded by themselves below. A run that has done nothing yet does not end this way.
            if (executed != 0 && budget - executed <= slack) {
                withinSlack = true;
                goto done;
            }
            // Just n changes: the slot that led here still has the full block, for a run with more
            // budget left. *partial_ is a single block written over each time, so it must not be
            // remembered in a slot.
            n = decode(*partial_, pc, static_cast<uint32_t>(budget - executed));
        }
        // Works on copies, so that the run's own locals do not have their addresses taken and can
        // stay in registers through the operations.
        Pace p{limit, lookFrom, stores, quietAt, storesAtQuiet};
        const bool on = paced(p, executed, budget, leaveEvery, leaveWhenFewStores);
        // Taken back before the answer is looked at: where the run ends here, done still works out
        // from lookFrom, stores, quietAt and storesAtQuiet what the next run goes on from.
        limit = p.limit, lookFrom = p.lookFrom, stores = p.stores, quietAt = p.quietAt, storesAtQuiet = p.storesAtQuiet;
        if (!on) {
            // Also the reason given for a quiet stretch: paced answers both with the same false,
            // and the owner is not told which it was.
            stop = Stop::FewStores;
            goto done;
        }
    }
    // The generation is compared before the code is entered: n->host is not cleared when the
    // translator drops its code, so the pointer alone does not show that the code is still there.
    if (n->host && n->hostGeneration == translator_.generation()) {
        // Host code from here, on through the blocks it goes to, back here where it leaves: at
        // one of a block's operations, or before a block. This block runs even where it passes
        // the limit, as here after the checks.
        const uint64_t until = std::max(limit, executed + n->count);
        // Host code counts down instead of comparing with a limit. With limit 1000 and executed
        // 900, 100 goes in; if 12 come back, executed is 1000 - 12 = 988.
        host_.remaining = until - executed;
        host_.stores = stores;
        const Op* resume = nullptr;
        Block* const m = runTranslated(n, resume);
        executed = until - host_.remaining;
        stores = host_.stores;
        // Host code left in the middle of m, which may be another block than the n it was entered
        // by. b has to be m before the operation runs, since its index and half are counted from
        // there. executed must hold all of m's count by now, as for a block begun below, because
        // the ways out take off what did not run.
        if (resume) {
            b = m;
            op = resume;
            // The operation may have a form that takes a source from t, which host code does not
            // keep. held names the register with that value, so t is filled again before the jump.
            t = r[op->held];
            goto* op->handler;
        }
        // Nothing of m has run or been counted yet. It goes through the checks like any other
        // block, and its operations run below where it has no host code.
        n = m;
        pc = n->pc;
        goto enter;
    }
    if (n->host) {
        // Its host code was dropped for room: made again once it has run as often again.
        n->host = nullptr;
        // Translation is tried when runs equals translateAfter_ exactly. Left beyond that number
        // the count would not meet it again, and the block would stay interpreted.
        n->runs = 0;
    }
    // A translateAfter_ of 0 turns translation off, and the count is then not kept either. On
    // success enter finds the host code and goes into it. On failure the count moves past the
    // number, so the try is not repeated at each run. Entries are counted, not rounds: a block
    // that loops to itself in BRANCH does not come through here.
    if (translateAfter_ && ++n->runs == translateAfter_ && translate(n))
        goto enter;
    // An operation finds its own place from this. With executed at 94 and a block of 6 the sum is
    // 100 from the first operation on, and the one with index 2 tells a device that 100 - 6 + 2 =
    // 96 instructions came before it.
    executed += n->count;
    stores += n->stores;
    b = n;
    op = b->ops;
    goto* op->handler;

    // No body runs on into the next one: each ends in a jump, by SET, NEXT or a goto. Shift
    // amounts in registers are cut to 6 bits, or 5 for words, as RISC-V does; more would be
    // undefined in C++. Division does not trap in RISC-V: by 0 the quotient is all ones and the
    // remainder the dividend. A divisor of -1 is taken apart because the most negative number
    // divided by it overflows, which is undefined in C++; 0 - A gives that same number back, as
    // the ISA wants.
    FORMS(add, SET(A + B))
    FORMS(sub, SET(A - B))
    FORMS(sll, SET(A << (B & 63)))
    FORMS(slt, SET(static_cast<int64_t>(A) < static_cast<int64_t>(B)))
    FORMS(sltu, SET(A < B))
    FORMS(xor_, SET(A ^ B))
    FORMS(srl, SET(A >> (B & 63)))
    FORMS(sra, SET(SIGNED(static_cast<int64_t>(A) >> (B & 63))))
    FORMS(or_, SET(A | B))
    FORMS(and_, SET(A & B))
    FORMS(mul, SET(A * B))
    FORMS(mulh, SET(static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(A)) *
                                           static_cast<__int128>(static_cast<int64_t>(B))) >> 64)))
    FORMS(mulhsu, SET(static_cast<uint64_t>((static_cast<__int128>(static_cast<int64_t>(A)) *
                                             static_cast<__int128>(B)) >> 64)))
    FORMS(mulhu, SET(static_cast<uint64_t>((static_cast<unsigned __int128>(A) * B) >> 64)))
    FORMS(div, {
        const int64_t s = static_cast<int64_t>(A), d = static_cast<int64_t>(B);
        SET(d == 0 ? ~uint64_t(0) : (d == -1 ? 0 - A : SIGNED(s / d)));
    })
    FORMS(divu, SET(B == 0 ? ~uint64_t(0) : A / B))
    FORMS(rem, {
        const int64_t s = static_cast<int64_t>(A), d = static_cast<int64_t>(B);
        SET(d == 0 ? A : (d == -1 ? 0 : SIGNED(s % d)));
    })
    FORMS(remu, SET(B == 0 ? A : A % B))
    FORMS(addw, SET(WORD(A + B)))
    FORMS(subw, SET(WORD(A - B)))
    FORMS(sllw, SET(WORD(static_cast<uint32_t>(A) << (B & 31))))
    FORMS(srlw, SET(WORD(static_cast<uint32_t>(A) >> (B & 31))))
    FORMS(sraw, SET(SIGNED(static_cast<int32_t>(static_cast<uint32_t>(A)) >> (B & 31))))
    FORMS(mulw, SET(WORD(A * B)))
    FORMS(divw, {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(A)), d = static_cast<int32_t>(static_cast<uint32_t>(B));
        SET(d == 0 ? ~uint64_t(0) : (d == -1 ? WORD(0u - static_cast<uint32_t>(s)) : SIGNED(s / d)));
    })
    FORMS(divuw, {
        const uint32_t s = static_cast<uint32_t>(A), d = static_cast<uint32_t>(B);
        SET(d == 0 ? ~uint64_t(0) : WORD(s / d));
    })
    FORMS(remw, {
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(A)), d = static_cast<int32_t>(static_cast<uint32_t>(B));
        SET(d == 0 ? SIGNED(s) : (d == -1 ? 0 : SIGNED(s % d)));
    })
    FORMS(remuw, {
        const uint32_t s = static_cast<uint32_t>(A), d = static_cast<uint32_t>(B);
        SET(d == 0 ? WORD(s) : WORD(s % d));
    })
    FORMS(addi, SET(A + IMM))
    FORMS(slti, SET(static_cast<int64_t>(A) < static_cast<int64_t>(IMM)))
    FORMS(sltiu, SET(A < IMM))
    FORMS(xori, SET(A ^ IMM))
    FORMS(ori, SET(A | IMM))
    FORMS(andi, SET(A & IMM))
    FORMS(slli, SET(A << op->imm))
    FORMS(srli, SET(A >> op->imm))
    FORMS(srai, SET(SIGNED(static_cast<int64_t>(A) >> op->imm)))
    FORMS(addiw, SET(WORD(A + IMM)))
    FORMS(slliw, SET(WORD(static_cast<uint32_t>(A) << op->imm)))
    FORMS(srliw, SET(WORD(static_cast<uint32_t>(A) >> op->imm)))
    FORMS(sraiw, SET(SIGNED(static_cast<int32_t>(static_cast<uint32_t>(A)) >> op->imm)))
    FORMS(lui, SET(IMM))
    FORMS(auipc, SET(b->pc + 2 * uint64_t(op->half) + IMM))
    FORMS(lb, LOAD(int8_t))
    FORMS(lh, LOAD(int16_t))
    FORMS(lw, LOAD(int32_t))
    FORMS(ld, LOAD(uint64_t))
    FORMS(lbu, LOAD(uint8_t))
    FORMS(lhu, LOAD(uint16_t))
    FORMS(lwu, LOAD(uint32_t))
    FORMS(sb, STORE(uint8_t))
    FORMS(sh, STORE(uint16_t))
    FORMS(sw, STORE(uint32_t))
    FORMS(sd, STORE(uint64_t))
    FORMS(beq, BRANCH(A == B))
    FORMS(bne, BRANCH(A != B))
    FORMS(blt, BRANCH(static_cast<int64_t>(A) < static_cast<int64_t>(B)))
    FORMS(bge, BRANCH(static_cast<int64_t>(A) >= static_cast<int64_t>(B)))
    FORMS(bltu, BRANCH(A < B))
    FORMS(bgeu, BRANCH(A >= B))
    FORMS(jal, {
        RD = b->end;
        pc = b->taken;
        slot = &b->takenBlock;
        goto next;
    })
    FORMS(jalr, {
        const uint64_t target = (A + IMM) & ~uint64_t(1);
        RD = b->end;
        pc = target;
        slot = &b->jumpBlock;
        goto next;
    })
    FORMS(nop, NEXT;)
    FORMS(mv, SET(B))
    FORMS(sextw, SET(WORD(A)))
    FORMS(luiAddi, {
        RD = IMM;
        t = IMM + SIGNED(op->imm2);
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(beqConstant, RD = IMM; BRANCH(IMM == B))
    FORMS(bneConstant, RD = IMM; BRANCH(IMM != B))
    FORMS(bltConstant, RD = IMM; BRANCH(static_cast<int64_t>(IMM) < static_cast<int64_t>(B)))
    FORMS(bgeConstant, RD = IMM; BRANCH(static_cast<int64_t>(IMM) >= static_cast<int64_t>(B)))
    FORMS(bltuConstant, RD = IMM; BRANCH(IMM < B))
    FORMS(bgeuConstant, RD = IMM; BRANCH(IMM >= B))
    FORMS(incrementWord, INCREMENT(int32_t, WORD(v + SIGNED(op->imm2))))
    FORMS(incrementDouble, INCREMENT(uint64_t, v + SIGNED(op->imm2)))
    FORMS(lwCopy, LOAD_THEN(int32_t, r[op->rd2] = t, false))
    FORMS(amoWord, AMO(uint32_t, WORD(old)))
    FORMS(amoDouble, AMO(uint64_t, old))
    FORMS(lrWord, LOAD_RESERVED(int32_t))
    FORMS(lrDouble, LOAD_RESERVED(int64_t))
    FORMS(scWord, STORE_CONDITIONAL(uint32_t))
    FORMS(scDouble, STORE_CONDITIONAL(uint64_t))
    FORMS(addiAddi, {
        // The second reads its source after the first wrote.
        RD = A + IMM;
        t = r[op->rs2] + SIGNED(op->imm2);
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(shiftAdd, {
        const uint64_t shifted = A << op->imm;
        RD = shifted;
        t = shifted + B;
        r[op->rd2] = t;
        NEXT;
    })
    FORMS(copyLoop, COPY_LOOP)
    FORMS(countedFill, COUNTED_FILL)
    FORMS(loopLeave, LOOP_LEAVE)
    FORMS(boundedFill, BOUNDED_FILL)
    FORMS(end, {
        pc = b->end;
        slot = &b->endBlock;
        goto next;
    })
    FORMS(csr, CSR)
    FORMS(flw, FLOAT_LOAD(uint32_t, kNanBox))
    FORMS(fld, FLOAT_LOAD(uint64_t, 0))
    FORMS(fsw, FLOAT_STORE(uint32_t))
    FORMS(fsd, FLOAT_STORE(uint64_t))
    FORMS(float_, FLOAT_OPERATION)
    FORMS(stopInstruction, {
        pc = b->end;
        stop = Stop::Instruction;
        goto done;
    })
    FORMS(stopFetch, {
        pc = b->end;
        stop = Stop::Access;
        goto done;
    })
    FORMS(budgetEnd, {
        pc = b->end;
        goto done;
    })
stopAccess:
    // Reached with the instruction's registers and memory not yet written, so the owner can make
    // it from its start: pc is put on it below.
    stop = Stop::Access;
    goto stopAt;
stopBefore:
    // As stopAccess, before an instruction the owner makes itself.
    stop = Stop::Instruction;
// For a block of 6 with executed at 100 and an operation of index 2 this takes off 4 and leaves
// 96: the 94 from before the block and the two instructions ahead of this one.
stopAt:
    // This instruction and the rest of its block did not run.
    executed -= b->count - static_cast<uint64_t>(op->index);
    // half counts halfwords from the block's start, since instructions are 2 or 4 bytes long and
    // index alone does not give an address. In a block at 0x1000 a half of 3 is 0x1006.
    pc = b->pc + 2 * uint64_t(op->half);
    goto done;
// In the same block of 6 this leaves 97 instead of 96. pc stays on the failed instruction all the
// same, although it is counted.
stopFault:
    // This instruction counts; the rest of its block did not run.
    executed -= b->count - static_cast<uint64_t>(op->index) - 1;
    // The same address as for an instruction that did not run. The owner tells the two apart by
    // the Stop, which is Fault here.
    pc = b->pc + 2 * uint64_t(op->half);
    stop = Stop::Fault;
    goto done;
// Reached after a device or control-register access that left a budget too small for the rest of
// the block. The access is complete and a value read is in its register already, so it must not be
// made a second time.
stopAfter:
    executed -= b->count - static_cast<uint64_t>(op->index) - 1;
    // Past the instruction: length is its size in bytes, so half 3 and length 4 in a block at
    // 0x1000 give 0x100A. stop is still Budget, as nothing was refused or failed.
    pc = b->pc + 2 * uint64_t(op->half) + op->length;
    goto done;

done:
    // The f registers are let go before the owner has control again. A run that did not take them
    // comes through here as well.
    letGoFloats();
    // lookFrom may lie below 0, wrapped, and the unsigned difference is still right: a run begun
    // with sinceLook_ at 1000 that executed 500 leaves 1500, if no new look began in it.
    sinceLook_ = executed - lookFrom;
    storesSinceLook_ = stores;
    // Without the wish to leave when quiet, quietAt is all ones and would give no length of a
    // stretch. The numbers from the last run that had it are kept instead.
    if (leaveWhenQuiet) {
        quietFor_ = executed + kQuiet - quietAt;
        // A distance rather than a count, because storesAtQuiet is relative to a count that the
        // next run starts from storesSinceLook_. That run subtracts it from its own stores and has
        // the mark in its place again.
        storesSinceQuiet_ = stores - storesAtQuiet;
    }
    // The way back of the copy at the start, for all 32 registers, also those the run did not
    // change.
    std::memcpy(x, r, sizeof x);
    // An operation may have left something in r[0]; it does not reach the caller.
    x[0] = 0;
    pcInOut = pc;
    // withinSlack tells a run that ended short of its budget because the next block did not fit
    // from one that used the budget up; the Stop is Budget for both.
    return Result{executed, stop, withinSlack};
}

#undef COPY_LOOP
#undef COUNTED_FILL
#undef LOOP_LEAVE
#undef BOUNDED_FILL
#undef CSR
#undef FLOAT_ACCESS
#undef FLOAT_LOAD
#undef FLOAT_STORE
#undef FLOAT_OPERATION
#undef FORM_LABELS
#undef LABELS_OF_EVERY_KIND
#undef NEXT
#undef RD
#undef SET
#undef IMM
#undef SIGNED
#undef WORD
#undef REGIONS_AGAIN
#undef FORMS
#undef DEVICE
#undef AFTER_ROUNDS
#undef LOAD
#undef LOAD_THEN
#undef STORE
#undef BRANCH
#undef INCREMENT
#undef ATOMIC_ACCESS
#undef AMO
#undef LOAD_RESERVED
#undef STORE_CONDITIONAL

} // namespace qelct
