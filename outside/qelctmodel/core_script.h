// The script language of the scripted cores: per-core sections of bus accesses, waits and
// checks, parsed whole before the simulation starts so a typo never surfaces mid-run.
//
//   # comment                 core N              (N = 0..3; the commands below run on core N)
//   write{8,16,32,64} ADDR VALUE [ns|s] [priv|user]
//   read{8,16,32,64} ADDR [ns|s] [priv|user]                 prints the value read
//   expect{8,16,32,64} ADDR VALUE [mask M] [ns|s] [priv|user] a mismatch is an error
//   poll{8,16,32,64} ADDR MASK VALUE [timeout T] [ns|s] [priv|user]
//   wait T                    T clock ticks
//   wfi [INTID|any] [timeout T]
//   print "text"              halt
//
// Numbers are decimal or 0x-hexadecimal and must fit the access width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelct {

enum class ScriptOp : uint8_t { Write, Read, Expect, Poll, Wait, Wfi, Print, Halt };

struct ScriptCommand
{
    ScriptOp op = ScriptOp::Halt;
    uint32_t width = 0; // bytes of an access
    uint64_t address = 0;
    uint64_t value = 0;
    uint64_t mask = ~uint64_t(0);
    uint64_t ticks = 0;     // wait, or a poll or wfi timeout (0: none)
    int64_t interrupt = -1; // wfi: the interrupt waited for, -1 any
    bool nonSecure = true;
    bool privileged = true;
    std::string text;
    uint32_t line = 0;
};

constexpr uint32_t kScriptCores = 4;
// Polls without a timeout give up after this many clock ticks.
constexpr uint64_t kDefaultPollTimeout = 1000000;

struct CoreScript
{
    bool present = false;
    std::vector<ScriptCommand> commands;
};

struct Script
{
    CoreScript cores[kScriptCores];
};

// false with error "line N: ..." on the first fault, or "has no 'core N' section" for a text
// without one; out is then left empty.
bool parseScript(const std::string& text, Script& out, std::string& error);

} // namespace qelct
