#include "outside/qelctmodel/program_interpreter.h"

#include "outside/qelctmodel/block_code_writer.h"
#include "outside/qelctmodel/interpreter_operations.h"

namespace qelct {

// A block entered often enough becomes host code; one copied back from the table of blocks
// decoded keeps it.
bool ProgramInterpreter::translate(Block* b)
{
    // Host code that would leave at its first operation (an atomic, a control register, a
    // floating-point operation other than those it performs) would only add its entry and exit to
    // the interpreter's run of it.
    const uint8_t first = b->opCount ? b->ops[0].kind : static_cast<uint8_t>(kEnd);
    if ((first >= kAmoWord && first <= kCsr) ||
        (first == kFloat && !hostCodePerformsFloat(static_cast<uint32_t>(b->ops[0].imm))))
        return false;
    if (b == partial_.get() || !translator_.translate(*b))
        return false;
    Block kept = *b;
    kept.takenBlock = kept.endBlock = kept.jumpBlock = nullptr;
    recalled_.put(kept, generation_);
    return true;
}

// Host code from block n's on, through the blocks its ends reach, each found once and then gone
// to at once, until it leaves for the interpreter: at an operation (resume, in the block given
// back: its translation's copy), or before the block given back (none of it run), which has no
// host code or more instructions than are left.
ProgramInterpreter::Block* ProgramInterpreter::runTranslated(Block* n, const Op*& resume)
{
    const void* code = n->host;
    for (;;) {
        const HostExit exit = translator_.run(code);
        switch (exit) {
        case HostExit::Operation: resume = translator_.exitOperation(); return &translator_.exitBlock();
        case HostExit::Budget: return &translator_.exitBlock();
        case HostExit::Chain:
        case HostExit::Jump: break;
        }
        void** const slot = host_.exitSlot;
        const uint64_t pc = host_.exitPc;
        const uint32_t generation = translator_.generation();
        // Finding it may drop the translations (no room left for decoded operations).
        Block* const m = find(pc);
        if (!m->host || m->hostGeneration != generation || translator_.generation() != generation)
            return m;
        if (exit == HostExit::Chain)
            translator_.chain(slot, m->host);
        else
            translator_.remember(pc, m->host);
        code = m->host;
    }
}

} // namespace qelct
