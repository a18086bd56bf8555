#include "outside/qelctmodel/program_interpreter.h"

#include "outside/qelctmodel/interpreter_operations.h"

namespace qelct {

namespace {

// Decoded blocks, direct-mapped by their start, and the pool their operations come from (all of
// it is dropped when it runs out).
constexpr uint32_t kBlockSets = 2048, kBlockWays = 4;
constexpr uint32_t kPoolOps = 64 * 1024, kPools = 8;

} // namespace

void ProgramInterpreter::makeTables()
{
    blocks_.reset(new Block[kBlockWays * kBlockSets]);
    pools_.emplace_back(new Op[kPoolOps]);
    partial_.reset(new Block());
    partialOps_.reset(new Op[kMostOps]);
    partial_->ops = partialOps_.get();
}

void ProgramInterpreter::forgetCode()
{
    if (++generation_ == 0) {
        generation_ = 1;
        if (blocks_)
            for (uint32_t i = 0; i < kBlockWays * kBlockSets; ++i)
                blocks_[i] = Block();
        recalled_.clear();
    }
    pool_ = 0;
    opsUsed_ = 0;
    codeRegion_ = InterpreterRegion();
    translator_.drop();
}

ProgramInterpreter::Block* ProgramInterpreter::find(uint64_t pc)
{
    // Four ways a set (way w of set s at w * kBlockSets + s), the set from a hash of all of pc's
    // bits: blocks whose starts share a set, as functions called in turn can, keep their
    // decoding side by side.
    const uint32_t set = static_cast<uint32_t>((pc * 0x9E3779B97F4A7C15ull) >> 53) % kBlockSets;
    for (uint32_t way = 0; way < kBlockWays; ++way) {
        Block& b = blocks_[way * kBlockSets + set];
        if (b.pc == pc && b.generation == generation_)
            return &b;
    }
    if (const Block* r = recalled_.find(pc, generation_)) {
        Block& b = blocks_[wayFor(set) * kBlockSets + set];
        b = *r;
        return &b;
    }
    if (opsUsed_ + kMostOps > kPoolOps) {
        if (pool_ + 1 == pools_.size() && pools_.size() < kPools)
            pools_.emplace_back(new Op[kPoolOps]);
        if (pool_ + 1 < pools_.size()) {
            ++pool_;
            opsUsed_ = 0;
        } else {
            forgetCode();
        }
    }
    Block& b = blocks_[wayFor(set) * kBlockSets + set];
    ++decoded_;
    b.ops = &pools_[pool_][opsUsed_];
    decode(b, pc, kLongestBlock);
    opsUsed_ += b.opCount;
    Block kept = b;
    kept.takenBlock = kept.endBlock = kept.jumpBlock = nullptr;
    recalled_.put(kept, generation_);
    return &b;
}

// A way of another generation (or empty) takes a block, else each way in turn.
uint32_t ProgramInterpreter::wayFor(uint32_t set)
{
    for (uint32_t way = 0; way < kBlockWays; ++way)
        if (blocks_[way * kBlockSets + set].generation != generation_)
            return way;
    return victim_++ % kBlockWays;
}

uint64_t ProgramInterpreter::BlockKeys::key(const Block& b) { return b.pc; }
uint32_t ProgramInterpreter::BlockKeys::generation(const Block& b) { return b.generation; }

} // namespace qelct
