// Shared pieces of the DWARF target access, call stack and source file tests: an engine bound
// to a target with an image's debug information loaded as the debugger loads it.
#pragma once

#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/object_loader.h"

#include <QFileInfo>
#include <memory>
#include <string>

namespace dwarf_test {

// Binds a fresh engine (no kernel, no target list) to target.
inline std::unique_ptr<DebugEngine> BindEngine(rezoza::Zumo* target)
{
    std::unique_ptr<DebugEngine> engine(new DebugEngine(nullptr, "top.core"));
    engine->SetZumo(target);
    return engine;
}

// Reads the image's debug information into the engine and re-initialises its facades' DWARF
// views, as loading an application does.
inline void LoadDebugInfo(DebugEngine& engine, const std::string& image)
{
    ObjectLoader loader(nullptr, nullptr);
    loader.setDebugInfoRoot(engine.GetDebugInfo());
    loader.load(image.c_str());
    engine.applicationFile = QFileInfo(QString::fromStdString(image)).absoluteFilePath();
    engine.applicationLoaded = true;
    engine.InitDebugInterfaces();
}

} // namespace dwarf_test

#include "tests/debugger/debugger_test_support.h"

#include <map>
#include <sstream>

namespace dwarf_test {

// Builds NAME.c in the directory with the host's gcc and flags, and runs it under gdb to the line
// marked "stop here", where gdb writes NAME.core: empty when both were made, else what went wrong.
inline std::string BuildAndStop(const debugger_test::ScratchDir& dir, const std::string& name, const std::string& flags)
{
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc " + flags + " " + name + ".c -o " +
                                                     name + " 2>&1",
                                                 &status);
    if (status != 0)
        return built;
    const std::string line =
        debugger_test::Run("grep -n 'stop here' '" + dir.Path() + "/" + name + ".c' | cut -d: -f1");
    const std::string ran = debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break " + name + ".c:" +
                                               line.substr(0, line.find('\n')) + "' -ex run -ex 'gcore " + name +
                                               ".core' -ex kill ./" + name + " 2>&1");
    return QFileInfo::exists(QString::fromStdString(dir.Path() + "/" + name + ".core")) ? "" : ran;
}

// An x86-64 image of hand-written functions: body holds labelled functions with their call-frame
// directives (written to .debug_frame), linked at 0x1000 with no entry point (none of them is
// the outermost frame); the one compile unit names producer.
// Returns the image's path and fills the function addresses from its symbol table.
inline std::string AssembleImage(const debugger_test::ScratchDir& dir, const std::string& name,
                                 const std::string& producer, const std::string& body,
                                 std::map<std::string, uint64_t>* symbols, std::string* log)
{
    const std::string source = "    .cfi_sections .debug_frame\n    .text\n" + body +
                               "    .section .debug_abbrev,\"\",@progbits\n"
                               "    .uleb128 1\n    .uleb128 0x11\n    .byte 0\n    .uleb128 0x25\n    .uleb128 0x08\n"
                               "    .byte 0, 0\n    .byte 0\n"
                               "    .section .debug_info,\"\",@progbits\n"
                               "    .long 2f - 1f\n1:  .short 3\n    .long 0\n    .byte 8\n    .uleb128 1\n"
                               "    .asciz \"" + producer + "\"\n2:\n";
    dir.File(name + ".s", source);
    int status = 0;
    *log = debugger_test::Run("cd '" + dir.Path() + "' && as " + name + ".s -o " + name + ".o && ld -Ttext=0x1000 -e 0 " +
                                  name + ".o -o " + name + ".elf 2>&1",
                              &status);
    if (status != 0)
        return "";
    std::istringstream table(debugger_test::Run("nm '" + dir.Path() + "/" + name + ".elf'"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream w(line);
        std::string address, kind, symbol;
        if (w >> address >> kind >> symbol)
            (*symbols)[symbol] = std::stoull(address, nullptr, 16);
    }
    return dir.Path() + "/" + name + ".elf";
}

} // namespace dwarf_test
