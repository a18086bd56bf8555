// What the program core knows of the code it runs: the code pages scanned for the instructions it
// performs itself, the blocks described for counting per block, and the translations dropped when
// code changes.
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstring>

namespace qelct {

Decoded decodeForBlocks(uint32_t word)
{
    Decoded d;
    if ((word & 3) == 3) {
        const uint32_t opcode = word & 0x7F, rd = (word >> 7) & 31, f3 = (word >> 12) & 7;
        const int64_t immI = static_cast<int32_t>(word) >> 20;
        // Signed throughout: a store's negative offset (the pointer moved before it) stays negative.
        const int64_t immS = (static_cast<int32_t>(word & 0xFE000000u) >> 20) | static_cast<int32_t>((word >> 7) & 31);
        auto access = [&](bool write, int64_t offset, uint32_t width) {
            d.access = true;
            d.write = write;
            d.base = (word >> 15) & 31;
            d.offset = offset;
            d.width = width;
        };
        switch (opcode) {
        case 0x03: // loads
            if (f3 == 7)
                d.exact = true;
            access(false, immI, 1u << (f3 & 3));
            d.writes = rd;
            break;
        case 0x07: // floating-point loads
            if (f3 != 2 && f3 != 3)
                d.exact = true;
            access(false, immI, f3 == 2 ? 4 : 8);
            break;
        case 0x23: // stores
            if (f3 > 3)
                d.exact = true;
            access(true, immS, 1u << (f3 & 3));
            break;
        case 0x27: // floating-point stores
            if (f3 != 2 && f3 != 3)
                d.exact = true;
            access(true, immS, f3 == 2 ? 4 : 8);
            break;
        case 0x2F: // atomics
        case 0x73: // system: environment calls, wfi, mret, CSRs
            d.exact = true;
            break;
        case 0x0F: // fence.i
            d.exact = f3 != 0;
            break;
        case 0x63: // branches and the fused multiply-adds write no x register
        case 0x43:
        case 0x47:
        case 0x4B:
        case 0x4F: break;
        case 0x13:
        case 0x17:
        case 0x1B:
        case 0x33:
        case 0x37:
        case 0x3B:
        case 0x53:
        case 0x67:
        case 0x6F: d.writes = rd; break;
        default: d.exact = true; // custom and reserved opcodes: the emulator refuses them
        }
        return d;
    }
    d.length = 2;
    const uint32_t h = word & 0xFFFF, f3 = h >> 13, rd = (h >> 7) & 31;
    const uint32_t rdShort = 8 + ((h >> 2) & 7), rs1Short = 8 + ((h >> 7) & 7);
    const uint32_t wordOffset = (((h >> 10) & 7) << 3) | (((h >> 6) & 1) << 2) | (((h >> 5) & 1) << 6);
    const uint32_t doubleOffset = (((h >> 10) & 7) << 3) | (((h >> 5) & 3) << 6);
    const uint32_t doubleSpLoad = (((h >> 12) & 1) << 5) | (((h >> 5) & 3) << 3) | (((h >> 2) & 7) << 6);
    const uint32_t doubleSpStore = (((h >> 10) & 7) << 3) | (((h >> 7) & 7) << 6);
    auto access = [&](bool write, uint32_t base, uint32_t offset, uint32_t width) {
        d.access = true;
        d.write = write;
        d.base = base;
        d.offset = offset;
        d.width = width;
    };
    if (h == 0 || classifyCompressed(h) == MachineInstruction::Reserved) {
        d.exact = true; // the illegal instruction, and reserved shapes the core traps
        return d;
    }
    switch (h & 3) {
    case 0:
        switch (f3) {
        case 0: d.writes = rdShort; break;                                // c.addi4spn
        case 1: access(false, rs1Short, doubleOffset, 8); break;          // c.fld
        case 2: access(false, rs1Short, wordOffset, 4); d.writes = rdShort; break; // c.lw
        case 3: access(false, rs1Short, doubleOffset, 8); d.writes = rdShort; break; // c.ld
        case 5: access(true, rs1Short, doubleOffset, 8); break;           // c.fsd
        case 6: access(true, rs1Short, wordOffset, 4); break;             // c.sw
        case 7: access(true, rs1Short, doubleOffset, 8); break;           // c.sd
        default: d.exact = true;
        }
        break;
    case 1:
        if (f3 <= 3)
            d.writes = rd; // c.addi, c.addiw, c.li, c.lui and c.addi16sp
        else if (f3 == 4)
            d.writes = rs1Short;
        d.writesLink = f3 == 1; // c.jal where it still exists
        break;
    default:
        switch (f3) {
        case 0: d.writes = rd; break;                                     // c.slli
        case 1: access(false, 2, doubleSpLoad, 8); break;                 // c.fldsp
        case 2:                                                           // c.lwsp
            access(false, 2, (((h >> 12) & 1) << 5) | (((h >> 4) & 7) << 2) | (((h >> 2) & 3) << 6), 4);
            d.writes = rd;
            break;
        case 3: access(false, 2, doubleSpLoad, 8); d.writes = rd; break;  // c.ldsp
        case 4:
            if (h == 0x9002)
                d.exact = true; // c.ebreak
            d.writes = rd;     // c.mv, c.add
            d.writesLink = true; // c.jalr
            break;
        case 5: access(true, 2, doubleSpStore, 8); break;                 // c.fsdsp
        case 6: access(true, 2, (((h >> 9) & 15) << 2) | (((h >> 7) & 3) << 6), 4); break; // c.swsp
        default: access(true, 2, doubleSpStore, 8); break;                // c.sdsp
        }
    }
    return d;
}

bool writesRegister(const Decoded& d, uint32_t reg)
{
    return reg != 0 && (d.writes == reg || (d.writesLink && reg == 1));
}

void ProgramCore::flushCode()
{
    if (uc_)
        lib_->ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    coreCode_ = TranslatedCode();
    corePages_.clear();
    lastCorePage_ = ~uint64_t(0);
    dropTranslations(fast_, fastPages_);
    forgetScans(0, ~uint64_t(0));
}

void ProgramCore::notePages(std::set<uint64_t>& pages, uint64_t address, uint64_t size)
{
    const uint64_t first = address & ~(kPage - 1);
    const uint64_t last = (address + std::max<uint64_t>(size, 1) - 1) & ~(kPage - 1);
    for (uint64_t page = first; page - first <= last - first + kPage; page += kPage)
        pages.insert(page);
}

// An emulator's translations, run by run of the pages it may hold them from: a whole flush costs
// tens of milliseconds, seconds in an emulator that has not run yet, and the library's drop of
// a range costs about a thousand host instructions for every page in it, code or not.
// The fast emulator starts and stops in a few pages at every slice: the last one noted is not
// looked up in the set again.
void ProgramCore::noteFastPage(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    if (page == lastFastPage_)
        return;
    lastFastPage_ = page;
    notePages(fastPages_, address, 4);
}

void ProgramCore::dropTranslations(uc_engine* uc, std::set<uint64_t>& pages)
{
    if (uc == uc_)
        lastCorePage_ = ~uint64_t(0);
    if (&pages == &fastPages_)
        lastFastPage_ = ~uint64_t(0);
    if (!uc) {
        pages.clear();
        return;
    }
    for (auto it = pages.begin(); it != pages.end();) {
        const uint64_t low = *it;
        uint64_t high = low;
        for (++it; it != pages.end() && *it == high + kPage; ++it)
            high = *it;
        const uint64_t end = high + kPage;
        lib_->removeCache(uc, low, end == 0 ? ~uint64_t(0) : end);
    }
    pages.clear();
}

// Between runs only: the library flushes nothing that a running block may still go to.
void ProgramCore::flushWhenFull(uc_struct* uc, TranslatedCode& code, std::set<uint64_t>& pages)
{
    if (!code.full)
        return;
    lib_->ctl(uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    code = TranslatedCode();
    pages.clear();
    if (uc == uc_)
        lastCorePage_ = ~uint64_t(0);
    watch();
}

void ProgramCore::flushCode(uint64_t low, uint64_t high)
{
    if (uc_)
        lib_->removeCache(uc_, low, high == ~uint64_t(0) ? high : high + 1);
    if (fast_)
        lib_->removeCache(fast_, low, high == ~uint64_t(0) ? high : high + 1);
    forgetScans(low, high);
}

// The last block counted keeps its description when its slot is about to be overwritten (by
// another block's, or cleared when slot is null).
void ProgramCore::keepLastBlock(Block* slot)
{
    repeat_.start = ~uint64_t(0);
    if (lastBlock_ && lastBlock_ != &lastKept_ && (!slot || slot == lastBlock_)) {
        lastKept_ = *lastBlock_;
        lastBlock_ = &lastKept_;
    }
}

// Code changed (or may have): every block is described again when it next runs.
void ProgramCore::forgetBlocks()
{
    repeat_.start = ~uint64_t(0);
    loopStale();
    if (++blockGeneration_ > kLastBlockGeneration) {
        blockGeneration_ = 1;
        keepLastBlock(nullptr);
        recalled_.clear();
        if (blocks_)
            for (uint32_t i = 0; i < kBlockWays * kBlockSlots; ++i)
                blocks_[i] = Block();
    }
    blockShape_ = Block::shapeOf(0, blockGeneration_, false);
    if (interpreter_)
        interpreter_->forgetCode();
}

void ProgramCore::forgetScans(uint64_t low, uint64_t high)
{
    if (low == 0 && high == ~uint64_t(0)) {
        scanned_.clear();
    } else {
        for (auto it = scanned_.begin(); it != scanned_.end();)
            it = it->first + kPage - 1 < low || it->first > high ? std::next(it) : scanned_.erase(it);
    }
    forgetScanSlots();
    forgetBlocks();
}

// Code pages are scanned when they first run, at every halfword: a mark where no instruction
// starts is never reached, and the word is decoded again when one is. Code the program changes
// after it ran keeps the marks of its first scan (a debugger's writes and a reset forget them).
void ProgramCore::forgetScanSlots()
{
    for (ScanSlot& slot : scanSlots_)
        slot = ScanSlot();
    for (PerformedWord& w : performedWords_)
        w = PerformedWord();
}

bool ProgramCore::performedHere(uint64_t address)
{
    const uint64_t page = address & ~(kPage - 1);
    auto it = scanned_.find(page);
    if (it == scanned_.end()) {
        std::unique_ptr<Marks> marks(new Marks());
        uint8_t bytes[kPage + 2] = {};
        if (lib_->memRead(uc_, page, bytes, kPage) == UC_ERR_OK) {
            // The last halfword may start an instruction that ends on the next page.
            lib_->memRead(uc_, page + kPage, bytes + kPage, 2);
            for (uint32_t o = 0; o < kPage; o += 2) {
                uint32_t word;
                std::memcpy(&word, bytes + o, 4);
                if (((word & 3) == 3 ? classifyInstruction(word) : classifyCompressed(word)) != MachineInstruction::None)
                    marks->set(o / 2);
            }
        }
        it = scanned_.emplace(page, std::move(marks)).first;
    }
    scanSlots_[(address / kPage) % kScanSlots] = ScanSlot{page, it->second.get()};
    return it->second->test((address & (kPage - 1)) / 2);
}

bool ProgramCore::coreBlockAt(uint64_t start) const
{
    const Block* ways = &blocks_[blockSet(start) * kBlockWays];
    for (uint32_t way = 0; way < kBlockWays; ++way)
        if (ways[way].start == start && ways[way].generation == blockGeneration_)
            return ways[way].exact == Block::kOnCore;
    return false;
}

ProgramCore::Block& ProgramCore::slotFor(uint32_t set, uint64_t start, uint32_t size)
{
    Block* ways[kBlockWays];
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        ways[way] = &blocks_[set * kBlockWays + way];
        if (ways[way]->start == start && ways[way]->size == size && ways[way]->generation == blockGeneration_)
            return *ways[way];
    }
    // The same start described at another size, or else a way whose block is of an older
    // generation (or none), takes the new description; else one of the later ways does in
    // turn, and the first, the one the common path looks at, keeps what it holds.
    for (Block* b : ways)
        if (b->start == start)
            return *b;
    for (Block* b : ways)
        if (b->generation != blockGeneration_)
            return *b;
    return *ways[1 + victim_++ % (kBlockWays - 1)];
}

ProgramCore::Block* ProgramCore::describedBlock(uint64_t start, uint32_t size)
{
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        Block& b = blocks_[blockSet(start) * kBlockWays + way];
        if (b.start == start && b.size == size && b.generation == blockGeneration_)
            return &b;
    }
    return nullptr;
}

const ProgramCore::Recalled* ProgramCore::recall(uint64_t start, uint32_t size) const
{
    const Recalled* r = recalled_.find(start, blockGeneration_);
    return r && r->block.size == size ? r : nullptr;
}

// A block seen for the first time: its instruction count, and whether it runs on the core itself:
// it holds an instruction the core must see, or its accesses could not be told apart should one
// of them stop the fast emulator (an earlier access whose base register changes before a later
// one could have been the access that stopped it).
void ProgramCore::describeBlock(Block& block, uint64_t start, uint32_t size)
{
    ++blocksDescribed_;
    // The emulator gives a block of one instruction it refuses a size of -4.
    notePages(fastPages_, start, size <= kLongestBlock ? size : 4);
    block = Block();
    block.start = start;
    block.size = size;
    block.generation = blockGeneration_;
    block.exact = Block::kOnCore;
    if (loopMisses_)
        loopMisses_[&block - blocks_.get()] = 0;
    std::vector<uint8_t> bytes(size + 4, 0);
    // The emulator gives no size for a block that ends in an instruction it refuses.
    if (size == 0 || size > kLongestBlock || lib_->memRead(fast_, start, bytes.data(), size) != UC_ERR_OK)
        return;
    std::vector<Decoded> decoded;
    bool atomics = false, csrs = false;
    for (uint32_t o = 0; o < size;) {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + o, 4);
        decoded.push_back(decodeForBlocks(word));
        if (decoded.back().exact) {
            // A handler's closing mret: the interpreter runs the body and the core returns from
            // the trap itself (runInterpreter()), as briefly as for a control register.
            if (interpretedCsr(word) || (classifyInstruction(word) == MachineInstruction::Mret && o + 4 == size))
                csrs = true;
            else if (interpretedAtomic(word))
                atomics = true;
            else
                return;
        }
        o += decoded.back().length;
        if (o > size)
            return;
    }
    // A block that ends in an instruction the emulator refuses holds more than the size it gives
    // (the four bytes before that instruction go unmentioned): the core runs it.
    const GeneratedBlock& generated = generated_[blockSet(start)];
    if (generated.start == start && generated.size == size && generated.instructions > decoded.size())
        return;
    if (atomics || csrs) {
        // The interpreter makes atomic memory operations as stores, and the core's control
        // registers through the core: a block held back only by those runs there, as far as the
        // rest of it allows (briefly for control registers, read and written now and then).
        block.exact = csrs ? Block::kBrief : Block::kAtomics;
        return;
    }
    for (size_t first = 0; first < decoded.size(); ++first) {
        if (!decoded[first].access || decoded[first].base == 0)
            continue;
        // No later access may follow a change of this access's base register: the interpreter,
        // which needs no such placing, runs the block instead (walking a list, a tree).
        bool changed = false;
        for (size_t i = first; i < decoded.size(); ++i) {
            if (changed && decoded[i].access) {
                block.exact = Block::kTangled;
                return;
            }
            changed = changed || writesRegister(decoded[i], decoded[first].base);
        }
    }
    FloatBlock& floats = floatBlocks_[&block - blocks_.get()];
    floats = FloatBlock();
    if (!floatEffectsOf(bytes.data(), size, ~uint32_t(0), block.floats, floats))
        return;
    block.instructions = static_cast<uint16_t>(decoded.size());
    block.stores = static_cast<uint16_t>(
        std::count_if(decoded.begin(), decoded.end(), [](const Decoded& d) { return d.access && d.write; }));
    block.exact = 0;
    CountedLoop loop;
    if (block.stores == 0 && !block.floats && countedLoopOf(bytes.data(), size, loop))
        block.loop = loop.packed();
}

bool ProgramCore::floatEffectsOf(const uint8_t* bytes, uint32_t size, uint32_t count, bool& floats,
                                 FloatBlock& out)
{
    using W = FloatEffects::Written;
    uint32_t single = 0, boxed = 0, other = 0; // the block's last writes so far
    for (uint32_t o = 0, n = 0; o < size && n < count; ++n) {
        uint32_t word = 0;
        std::memcpy(&word, bytes + o, std::min<uint32_t>(4, size - o));
        o += (word & 3) == 3 ? 4 : 2;
        const FloatEffects e = floatEffects(word);
        if (!e.floating)
            continue;
        floats = true;
        // fmin, fmax and the fused multiply-adds, which the core makes right, or a single the
        // emulator left unboxed read as 64 bits, or a value of unknown boxing read as a single,
        // within the block: only the core sees each instruction.
        if (e.minMax || e.fused || (e.wideReads & single) || (e.singleReads & other))
            return false;
        const uint32_t written = single | boxed | other;
        out.singleIn |= e.singleReads & ~written;
        out.wideIn |= e.wideReads & ~written;
        single &= ~e.writes;
        boxed &= ~e.writes;
        other &= ~e.writes;
        (e.written == W::Single ? single : e.written == W::Boxed ? boxed : other) |= e.writes;
    }
    out.singleOut = single;
    out.boxedOut = boxed;
    out.written = single | boxed | other;
    return true;
}

} // namespace qelct
