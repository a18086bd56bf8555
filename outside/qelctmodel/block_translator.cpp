#include "outside/qelctmodel/block_translator.h"

#include "framework/host/host_queries.h"
#include "framework/host/virtual_memory.h"
#include "outside/qelctmodel/block_code_writer.h"
#include "outside/qelctmodel/x86_assembler.h"

#include <atomic>
#include <cstring>

namespace qelct {

namespace {

// Code memory, then the translations' records (within reach of the code's relative addresses).
constexpr uint64_t kCodeBytes = 16u << 20;
constexpr uint32_t kMostTranslations = 16384;
constexpr uint64_t kCodeAlign = 16;
// Cores that run the same program make the same translations in the same order. Where each
// core's code began at the same place in its memory, the copies fell on the same entries of the
// host's branch predictors and caches, which go by an address's low bits, and every switch
// between the cores cost more. Each translator's code starts this much further in than the one
// made before it (an odd number of cache lines, eight places before they repeat).
constexpr uint64_t kStagger = 11 * 64, kStaggers = 8;
std::atomic<uint32_t> translatorsMade{0};
// Protection kinds of the host layer.
constexpr int kReadWrite = 2, kReadExecute = 4;

} // namespace

struct BlockTranslator::Translation
{
    DecodedBlock block; // as translated: the interpreter goes on in it where the code leaves
    void* slots[2];     // the code the taken branch or jump, and the next address, go on to
};

BlockTranslator::BlockTranslator(HostState& state) : state_(state)
{
    for (HostState::Jump& j : state_.jumps)
        j = HostState::Jump{1, nullptr}; // no target is odd
}

BlockTranslator::~BlockTranslator()
{
    if (memory_)
        mn::freeVirtualMemory(memory_);
}

bool BlockTranslator::available()
{
    if (!tried_) {
        tried_ = true;
        allocate();
    }
    return entry_ != nullptr;
}

bool BlockTranslator::allocate()
{
#if defined(__x86_64__)
    const uint64_t bytes = kCodeBytes + uint64_t(kMostTranslations) * sizeof(Translation);
    memory_ = static_cast<uint8_t*>(mn::allocateVirtualMemory(bytes, kReadWrite));
    if (!memory_)
        return false;
    writeEntry();
    // Executable and no longer writable; each translation's pages are made writable while it is
    // written.
    if (!mn::protectVirtualMemory(memory_, kCodeBytes, kReadExecute)) {
        mn::freeVirtualMemory(memory_);
        memory_ = nullptr;
        entry_ = nullptr;
        return false;
    }
    return true;
#else
    return false;
#endif
}

// The entry from C++ (the state in rdi, the code in rsi) keeps the registers the calling
// convention keeps and holds the state, the instructions left and the stores in rbx, r15 and
// r14; the exit (the kind in eax) gives the two counts back and returns.
void BlockTranslator::writeEntry()
{
    using namespace x86;
    const uint64_t origin = reinterpret_cast<uint64_t>(memory_) + kCodeAlign;
    Assembler a(origin);
    const Reg kept[] = {RBX, RBP, R12, R13, R14, R15};
    for (Reg r : kept)
        a.push(r);
    a.aluImm(Alu::Sub, RSP, 8); // the stack aligned as at a call
    a.mov(RBX, RDI);
    a.load(R15, at(RBX, static_cast<int32_t>(offsetof(HostState, remaining))), 8, false);
    a.load(R14, at(RBX, static_cast<int32_t>(offsetof(HostState, stores))), 8, false);
    a.jmp(RSI);
    while (a.here() % kCodeAlign)
        a.ret(); // never reached
    exit_ = a.here();
    a.store(at(RBX, static_cast<int32_t>(offsetof(HostState, remaining))), R15, 8);
    a.store(at(RBX, static_cast<int32_t>(offsetof(HostState, stores))), R14, 8);
    a.aluImm(Alu::Add, RSP, 8);
    for (int i = 5; i >= 0; --i)
        a.pop(kept[i]);
    a.ret();
    std::memcpy(memory_ + kCodeAlign, a.bytes().data(), a.bytes().size());
    const uint64_t stagger = translatorsMade.fetch_add(1, std::memory_order_relaxed) % kStaggers * kStagger;
    firstCode_ = codeUsed_ = (kCodeAlign + a.bytes().size() + kCodeAlign - 1) / kCodeAlign * kCodeAlign + stagger;
    entry_ = reinterpret_cast<Entry>(memory_ + kCodeAlign);
}

bool BlockTranslator::place(const uint8_t* bytes, size_t size, uint64_t at)
{
    const uint64_t page = mn::getPageSize();
    const uint64_t first = at / page * page, last = (at + size + page - 1) / page * page;
    void* const start = reinterpret_cast<void*>(first);
    if (!mn::protectVirtualMemory(start, last - first, kReadWrite))
        return false;
    std::memcpy(reinterpret_cast<void*>(at), bytes, size);
    return mn::protectVirtualMemory(start, last - first, kReadExecute);
}

bool BlockTranslator::translate(DecodedBlock& block)
{
    if (!available())
        return false;
    Translation* const records = reinterpret_cast<Translation*>(memory_ + kCodeBytes);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (records_ == kMostTranslations)
            drop();
        Translation& t = records[records_];
        BlockCodePlace where;
        where.origin = reinterpret_cast<uint64_t>(memory_) + codeUsed_;
        where.exit = exit_;
        where.slots[0] = reinterpret_cast<uint64_t>(&t.slots[0]);
        where.slots[1] = reinterpret_cast<uint64_t>(&t.slots[1]);
        where.translation = records_;
        BlockCode code;
        if (!writeBlockCode(block, where, code))
            return false;
        if (codeUsed_ + code.bytes.size() > kCodeBytes) {
            // Full: everything goes, and the block is written again at the start.
            drop();
            continue;
        }
        if (!place(code.bytes.data(), code.bytes.size(), where.origin)) {
            // Pages of other translations may be left unexecutable: none runs from now on.
            drop();
            entry_ = nullptr;
            return false;
        }
        codeUsed_ = (codeUsed_ + code.bytes.size() + kCodeAlign - 1) / kCodeAlign * kCodeAlign;
        ++records_;
        ++translated_;
        block.host = reinterpret_cast<const void*>(where.origin);
        block.hostGeneration = generation_;
        t.block = block;
        t.slots[0] = reinterpret_cast<void*>(code.unchained[0]);
        t.slots[1] = reinterpret_cast<void*>(code.unchained[1]);
        return true;
    }
    return false;
}

void BlockTranslator::drop()
{
    if (++generation_ == 0)
        generation_ = 1;
    records_ = 0;
    codeUsed_ = firstCode_;
    for (HostState::Jump& j : state_.jumps)
        j = HostState::Jump{1, nullptr};
}

#if defined(__clang__)
// Host code carries no function type for the sanitizer's check of indirect calls.
__attribute__((no_sanitize("function")))
#endif
HostExit BlockTranslator::run(const void* code)
{
    return static_cast<HostExit>(entry_(&state_, code));
}

DecodedBlock& BlockTranslator::exitBlock()
{
    return reinterpret_cast<Translation*>(memory_ + kCodeBytes)[state_.exitTranslation].block;
}

const DecodedOperation* BlockTranslator::exitOperation() { return &exitBlock().ops[state_.exitOperation]; }

void BlockTranslator::chain(void** slot, const void* code) { *slot = const_cast<void*>(code); }

void BlockTranslator::remember(uint64_t pc, const void* code)
{
    state_.jumps[(pc >> 1) & (HostState::kJumps - 1)] = HostState::Jump{pc, code};
}

} // namespace qelct
