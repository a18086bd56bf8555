// What a guest writes into the board's register blocks and what their bus masters then read: the
// first byte picks the block (0 the older colour LCD controller, 1 the one with a cursor, 2 the HD
// display controller, 3 the audio codec interface, 4 the keyboard/mouse interface, 5 the
// real-time clock), the second the window's raster (its size and pixel width, not the size the
// controller asks for). Then records of 7 bytes: an operation, a 16-bit offset and a 32-bit
// value. The LCD controllers draw frames from a 64 KiB guest memory (the rest of the space does
// not answer) whose bytes the input also writes; the audio codec plays into a small ring that
// the input drains; the keyboard/mouse interface has a device that sends and takes bytes.
#include "peripherals/board/aaci_registers.h"
#include "peripherals/board/clcd_frame_renderer.h"
#include "peripherals/board/clcd_registers.h"
#include "peripherals/board/kmi_registers.h"
#include "peripherals/board/rtc_registers.h"
#include "peripherals/board/vxdsp_frame_blit.h"
#include "peripherals/board/vxdsp_registers.h"
#include "bus/master/streaming_generator.h"
#include "peripherals/visualisation/audio_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint64_t kBase = 0x80000000;

// Guest memory behind the controllers' frame readers, in blocks of an input-chosen size.
class Memory : public pv::StreamingTransactionGenerator
{
public:
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    uint64_t position = 0, windowBase = 0, windowSize = ~0ull;
    uint32_t piece = 64;

    void setWindow(uint64_t base, uint64_t size) override { windowBase = base, windowSize = size; }
    void seek(uint64_t address) override { position = address; }
    bool nextBlock(const uint8_t*& block, uint32_t& length) override
    {
        const uint64_t end = kBase + bytes.size();
        if (position < kBase || position >= end) {
            block = nullptr;
            length = 0;
            return false;
        }
        length = uint32_t(std::min<uint64_t>({length, piece, end - position}));
        block = bytes.data() + (position - kBase);
        position += length;
        return length != 0;
    }
    void setMemoryAttributes(pv::MemoryAttributes) override {}
    void setUnprotectedGrants(bool) override {}
};

// The window: a raster of its own size, allocated to the byte, so that a pixel drawn past it is
// caught.
struct Window
{
    VisRasterLayout layout{};
    std::vector<uint8_t> pixels;
    board::ClcdDisplay display;

    explicit Window(uint8_t shape)
    {
        const int32_t widths[4] = {1, 17, 320, 800};
        const int32_t heights[4] = {1, 9, 240, 600};
        const int32_t bytes = (shape & 0x10) ? 2 : 4;
        layout.width = widths[shape & 3];
        layout.height = heights[(shape >> 2) & 3];
        layout.bytesPerPixel = bytes;
        layout.pitch = layout.width * bytes;
        if (bytes == 2)
            layout.redBits = 5, layout.greenBits = 6, layout.blueBits = 5, layout.redShift = 11, layout.greenShift = 5;
        else
            layout.redBits = layout.greenBits = layout.blueBits = 8, layout.redShift = 16, layout.greenShift = 8;
        layout.fullRedraw = (shape & 0x20) != 0;
        layout.visualisationDisabled = (shape & 0x40) != 0;
        pixels.resize(size_t(layout.pitch) * layout.height);
        layout.pixels = pixels.data();
        display.lock = [this] { return &layout; };
        display.unlock = [] {};
        // The window clips what it is asked to show again to its own raster.
        display.update = [](int32_t x, int32_t y, int32_t w, int32_t h) {
            if (x < 0 || y < 0 || w < 0 || h < 0)
                std::abort();
        };
        display.setPreferredLayout = [](int32_t, int32_t, int32_t) {};
    }
};

// The audio output: a ring of 1,024 frames that nothing plays but the input.
class Ring : public PVAudioBuffer
{
public:
    std::vector<uint32_t> store = std::vector<uint32_t>(1024);
    Ring()
    {
        frames = store.data();
        capacity = store.size();
        blockFrames = 256;
    }
    void start() override {}
    void stop() override {}
    uint32_t getFillLevel() override { return uint32_t(pendingFrames()); }
    void reset() override { readIndex = writeIndex.load(); }
    void clear() override { readIndex = writeIndex.load(); }
    void play(uint32_t n) { readIndex = std::min<uint64_t>(writeIndex.load(), readIndex.load() + n); }
};

struct Record
{
    uint8_t op;
    uint32_t offset;
    uint32_t value;
};

template <class Each>
void records(const uint8_t* data, size_t size, Each each)
{
    for (size_t at = 0; at + 7 <= size; at += 7) {
        Record r{data[at], uint32_t(data[at + 1] | data[at + 2] << 8), 0};
        std::memcpy(&r.value, data + at + 3, 4);
        each(r);
    }
}

// A byte of the frame memory written, at an offset the record gives.
void poke(Memory& memory, const Record& r)
{
    const size_t at = (size_t(r.offset) << 8 | (r.value >> 24)) % memory.bytes.size();
    memory.bytes[at] = uint8_t(r.value);
    memory.bytes[(at + 1) % memory.bytes.size()] = uint8_t(r.value >> 8);
}

// Operations 0 and 1 write the register at the record's offset within the block's window, 2
// reads it; false for any other operation.
template <class Regs>
bool access(Regs& regs, const Record& r, unsigned op, uint32_t window)
{
    if (op > 2)
        return false;
    if (op < 2)
        regs.write(r.offset & window & ~3u, r.value);
    else
        (void)regs.read(r.offset & window);
    return true;
}

// The records of an LCD controller's input: register accesses (0-2), writes to the frame memory
// (3) and changes to the size of the blocks it answers in (5) are the same on both; `own` takes
// the others. The changes still pending are applied at the end.
template <class Regs, class Own>
void frameRecords(Regs& regs, Memory& memory, const uint8_t* data, size_t size, Own own)
{
    regs.reset();
    records(data, size, [&](const Record& r) {
        const unsigned op = r.op & 7;
        if (access(regs, r, op, 0xFFF))
            return;
        if (op == 3)
            poke(memory, r);
        else if (op == 5)
            memory.piece = 1 + (r.value % 200);
        else
            own(r, op);
    });
    regs.applyPendingChanges();
}

void clcd(bool cursor, Window& window, const uint8_t* data, size_t size)
{
    board::ClcdRegisters regs(cursor);
    board::ClcdFrameRenderer renderer(regs);
    Memory memory;
    frameRecords(regs, memory, data, size, [&](const Record& r, unsigned op) {
        if (op == 4) {
            // The frame base kept in the memory that answers, so that frames are drawn.
            regs.write((r.offset & 1) ? board::ClcdRegisters::LCDLPBASE : board::ClcdRegisters::LCDUPBASE,
                       uint32_t(kBase) + (r.value & 0xFFF8));
        } else {
            regs.externalFormat = int32_t(r.value & 3);
            regs.applyPendingChanges();
            renderer.renderFrame((r.op & 0x80) ? nullptr : &memory, window.display);
        }
    });
    renderer.renderFrame(&memory, window.display);
}

void vxdsp(Window& window, const uint8_t* data, size_t size)
{
    board::VxdspRegisters regs;
    board::VxdspFrameBlit blit(regs);
    Memory memory;
    regs.mapFrameBuffer = [&memory](uint64_t base, uint64_t bytes) { memory.setWindow(base, bytes); };
    frameRecords(regs, memory, data, size, [&](const Record& r, unsigned op) {
        if (op == 4) {
            regs.write(board::VxdspRegisters::FbBase, uint32_t(kBase) + (r.value & 0xFFF8));
        } else {
            regs.applyPendingChanges();
            (void)regs.frameTicks(uint64_t(r.value) * 1000, r.offset);
            blit.blit((r.op & 0x80) ? nullptr : &memory, window.display);
        }
    });
    blit.blit(&memory, window.display);
}

void aaci(const uint8_t* data, size_t size)
{
    board::AaciRegisters regs;
    Ring ring;
    bool withOutput = size > 0 && (data[0] & 1);
    regs.output = withOutput ? &ring : nullptr;
    regs.setFrameTimer = [](uint32_t) {};
    regs.reset();
    records(data, size, [&](const Record& r) {
        if (!access(regs, r, r.op & 3, 0xFFF)) {
            // A frame period passes: the output plays some frames and the status follows.
            ring.play(r.value & 0x3FF);
            regs.updateStatus();
            regs.updateInterrupt();
            (void)regs.codecRegister(r.offset & 0x7F);
        }
    });
    if (ring.pendingFrames() > ring.capacity)
        std::abort();
}

void kmi(const uint8_t* data, size_t size)
{
    board::KmiRegisters regs;
    regs.reset();
    records(data, size, [&](const Record& r) {
        const unsigned op = r.op & 7;
        if (access(regs, r, op, 0x1F))
            return;
        switch (op) {
        case 3:
            (void)regs.peek(r.offset & 0x1F);
            break;
        case 4:
            (void)regs.receive(uint8_t(r.value));
            break;
        case 5:
            (void)regs.takeTransmit();
            break;
        default:
            regs.writeControl(uint8_t(r.value));
            break;
        }
    });
}

void rtc(const uint8_t* data, size_t size)
{
    board::RtcRegisters regs;
    regs.reset(size > 3 ? uint32_t(data[0] | data[1] << 8 | data[2] << 16) : 0);
    records(data, size, [&](const Record& r) {
        if (r.op & 1)
            regs.write(r.offset & 0x1C, r.value);
        else
            (void)regs.read(r.offset & 0x1F);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t block = data[0] % 6;
    Window window(data[1]);
    data += 2;
    size -= 2;
    switch (block) {
    case 0:
    case 1:
        clcd(block == 1, window, data, size);
        break;
    case 2:
        vxdsp(window, data, size);
        break;
    case 3:
        aaci(data, size);
        break;
    case 4:
        kmi(data, size);
        break;
    default:
        rtc(data, size);
        break;
    }
    return 0;
}
