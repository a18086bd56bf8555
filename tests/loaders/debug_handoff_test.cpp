// The ELF loader's hand-over of symbols and debug sections to a debug-information root, on a
// compiled image: functions, DWARF tree, line rows and the rows delivered to the simulator.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

#include <cstdio>
#include <optional>
#include <set>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

// Builds the program that several tests load and keeps its function addresses by name, taken from
// readelf so that the expectations don't depend on the loader. The scratch directory lives as long
// as the object, so the altered images that some tests write beside it are removed with it.
struct Image {
    std::string dir, path;
    std::map<std::string, uint64_t> symbols;
    Image() {
        dir = makeScratchDir();
        writeFile(dir + "/main.c",
                  "static inline __attribute__((always_inline)) int twice(int x) { return 2 * x; }\n"
                  "__attribute__((noipa)) static int helper(int x) { return x + 3; }\n"
                  "volatile int sink;\n"
                  "int sum(int n) {\n"
                  "  int s = 0;\n"
                  "  for (int i = 0; i < n; ++i) s += twice(helper(i));\n"
                  "  return s;\n"
                  "}\n"
                  "void _start(void) { for (;;) sink = sum(sink); }\n");
        path = dir + "/image.elf";
        // DWARF 3 is a version whose tree and line tables are both read. A static, non-PIE link
        // fixes the addresses, so the symbol values can be compared directly with what the loader
        // delivers.
        CommandResult built = run("cd '" + dir + "' && gcc -O2 -gdwarf-3 -nostdlib -static -no-pie "
                                  "main.c -o image.elf 2>&1");
        // ASSERT macros return from the function and can't be used in a constructor, so a failed
        // build is only recorded here and the test body still runs.
        EXPECT_EQ(built.status, 0) << built.output;
        for (const FunctionSymbol& f : readelfFunctions(path)) {
            symbols[f.name] = f.start;
        }
    }
    ~Image() { removeDir(dir); }
};

TEST(DebugHandOff, AttachedRootReceivesFunctionsTreeAndLines) {
    Image image;
    // helper, sum and _start; twice has no symbol of its own. After a failed build this stops the
    // test before it looks up addresses that aren't there.
    ASSERT_EQ(image.symbols.size(), 3u);
    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // The root and the parameters have to be in place before load, which is the call that fills
    // the root and the client.
    loader.setDebugInfoRoot(&root);
    // helper is static, so its symbol is local and needs this switch to reach the function table.
    // The prefix set next marks local functions only: helper becomes L_helper, while the global
    // sum keeps its name.
    loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
    loader.setLoaderParameter("ELF", "localFunctionPrefix", "L_");
    loader.load(image.path.c_str());

    EXPECT_EQ(root.machine, 62);
    EXPECT_FALSE(root.bigEndian);
    EXPECT_EQ(root.entryAddress, image.symbols["_start"]);
    const FunctionInfo* helper = root.functionInfo->FindFunction(image.symbols["helper"]);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->name, "L_helper");
    ASSERT_NE(root.functionInfo->FindFunction(image.symbols["sum"]), nullptr);
    EXPECT_EQ(root.functionInfo->FindFunction(image.symbols["sum"])->name, "sum");

    // One source file gives one compilation unit below the root.
    ASSERT_EQ(root.dwarfInfo->root.children.size(), 1u);
    DWARFInfoTreeNode* sum = root.dwarfInfo->FindFunctionAtAddress(image.symbols["sum"]);
    ASSERT_NE(sum, nullptr);
    EXPECT_STREQ(sum->GetName(), "sum");
    // Inside the inlined call the innermost scope names the inlined function.
    std::set<std::string> inlinedNames;
    // Walks the whole tree with an explicit stack instead of recursion, so that inlined calls are
    // found at every depth.
    std::vector<DWARFInfoTreeNode*> pending{&root.dwarfInfo->root};
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        for (const NodePtr& c : node->GetChildren()) pending.push_back(c.get());
        // Keeps only inlined calls (tag 0x1d) that cover at least one byte. With an empty range
        // the begin address would not lie inside the call, and the lookup below would answer for
        // some other scope.
        if (node->tag != 0x1d || node->ranges.empty() || node->ranges[0].end <= node->ranges[0].begin) continue;
        uint64_t address = node->ranges[0].begin;
        // The scope found may be a deeper one than node: when a call to twice starts at the first
        // byte of an inlined sum, both begin at the same address. The name is therefore compared
        // with the scope, not with node.
        DWARFInfoTreeNode* scope = root.dwarfInfo->FindScopeAtAddress(address);
        ASSERT_NE(scope, nullptr);
        ASSERT_EQ(scope->tag, 0x1du);
        std::string name = root.GetFunctionNameForAddress(address);
        // An inlined call takes its name from the abstract function it was made from, so the
        // origin must exist before its name is read.
        ASSERT_NE(scope->GetAbstractOrigin(), nullptr);
        EXPECT_EQ(name, scope->GetAbstractOrigin()->name);
        // FindFunctionAtAddress passes over inlined scopes and gives the function whose code holds
        // the address, so the two names must differ.
        EXPECT_NE(name, root.dwarfInfo->FindFunctionAtAddress(address)->GetName());
        inlinedNames.insert(name);
    }
    EXPECT_FALSE(inlinedNames.empty());  // sum inlined into _start names sum, not _start

    const LineInfo* row = root.lineInfo->GetLineInfoForAddress(image.symbols["sum"]);
    ASSERT_NE(row, nullptr);
    // The stored name may carry a directory, so only the file part is looked for.
    EXPECT_NE(root.lineInfo->GetSourceFileName(row->file).find("main.c"), std::string::npos);
    EXPECT_EQ(row->line, 4u);
    EXPECT_TRUE(client.references.empty());  // rows go to the simulator only when asked
}

// Loads the same image twice without a root. By default the client gets symbols but no line
// references; with putLineInfoIntoSimulator it gets the references too.
TEST(DebugHandOff, WithoutRootOnlyRequestedLinesReachTheClient) {
    Image image;
    RecordingClient quiet;
    ObjectLoader plain(nullptr, &quiet);
    plain.load(image.path.c_str());
    EXPECT_TRUE(quiet.references.empty());
    EXPECT_FALSE(quiet.symbols.empty());

    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.load(image.path.c_str());
    ASSERT_FALSE(client.references.empty());
    bool found = false;
    for (const ClientReference& r : client.references) {
        if (r.address == image.symbols["sum"] && r.line == 4) {
            EXPECT_NE(r.file.find("main.c"), std::string::npos);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// Compilers default to DWARF 5 (gcc 12, clang 14): the units and line tables of versions that are
// not read are reported once per image, with the option that works, whatever the quiet flag.
TEST(DebugHandOff, UnreadDwarfVersionsAreReportedOncePerImage) {
    // Two sources make two units and two line tables. The reports must therefore say 2 while
    // appearing once, which tells a summary for the image from a message per unit.
    std::string dir = makeScratchDir();
    writeFile(dir + "/a.c", "int a(int x) { return x + 1; }\n");
    writeFile(dir + "/b.c", "int a(int);\nvoid _start(void) { for (;;) a(1); }\n");
    // A null report means that nothing may be printed for that part. DWARF 4 is the mixed case:
    // its units are read but its line tables are not, so only lineReport is set. The clang row
    // gives just the start of each message, which is enough because the reports are searched as
    // substrings.
    struct Case {
        const char* compiler;
        const char* flags;
        const char* infoReport;  // null: none expected
        const char* lineReport;
    } cases[] = {
        {"gcc", "-g", "2 compilation units of DWARF version 5 skipped: only versions 2 to 4 are "
                      "read; compile with -gdwarf-3 to debug them",
         "2 line tables of DWARF version 5 skipped: only versions 2 and 3 are read; compile with "
         "-gdwarf-3 for line information"},
        {"clang-14", "-g", "2 compilation units of DWARF version 5 skipped",
         "2 line tables of DWARF version 5 skipped"},
        {"gcc", "-gdwarf-4", nullptr, "2 line tables of DWARF version 4 skipped"},
        {"gcc", "-gdwarf-3", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compiler) + " " + c.flags);
        const std::string image = dir + "/image.elf";
        CommandResult built = run("cd '" + dir + "' && " + c.compiler + " -O1 " + c.flags +
                                  " -nostdlib -static -no-pie a.c b.c -o image.elf 2>&1");
        ASSERT_EQ(built.status, 0) << built.output;
        // Each image is loaded once for a debugger, with a root, and once for a simulator that
        // only asks for lines.
        for (bool attached : {true, false}) {
            DebugInfoRoot root;
            RecordingClient client;
            ObjectLoader loader(nullptr, &client);
            if (attached) {
                loader.setDebugInfoRoot(&root);
            } else {
                loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
            }
            // The capture has to start right before load and end right after it, so that printed
            // holds the loader's messages and nothing else.
            testing::internal::CaptureStderr();
            loader.load(image.c_str());
            const std::string printed = testing::internal::GetCapturedStderr();
            // Counts how often text occurs in the captured output; the search resumes one
            // character after each hit.
            auto count = [&](const std::string& text) {
                size_t n = 0;
                for (size_t at = printed.find(text); at != std::string::npos;
                     at = printed.find(text, at + 1)) {
                    ++n;
                }
                return n;
            };
            // Without a root only the line table is read, so only it is reported.
            const bool infoRead = attached;
            EXPECT_EQ(count("DWARFInfoDB::LoadDWARF: "), c.infoReport && infoRead ? 1u : 0u)
                << printed;
            if (c.infoReport && infoRead) {
                EXPECT_EQ(count(c.infoReport), 1u) << printed;
            }
            EXPECT_EQ(count("LineInfoDB::LoadDWARF: "), c.lineReport ? 1u : 0u) << printed;
            if (c.lineReport) {
                EXPECT_EQ(count(c.lineReport), 1u) << printed;
            }
            // Each report takes one line, so the number of newlines shows that nothing else was
            // printed. For gcc -g that is two lines with a root and one without; for -gdwarf-3 it
            // is none.
            EXPECT_EQ(count("\n"), size_t(c.infoReport && infoRead) + size_t(c.lineReport != nullptr))
                << printed;
        }
    }
    removeDir(dir);
}

// A debug section cut off by the end of the file costs only its own information: the debugger's
// path (a root attached) warns and loads what the simulator's path loads.
TEST(DebugHandOff, TruncatedDebugSectionOnlyWarns) {
    Image image;
    std::string bytes = readFile(image.path);
    // Stays -1 if readelf lists no .debug_info. Section 0 is the reserved null entry, so a usable
    // index is above 0.
    int index = -1;
    std::istringstream table(run("readelf -SW '" + image.path + "'").output);
    std::string line;
    while (std::getline(table, line)) {
        // The blanks around the name keep out longer names that merely contain it. In a row such
        // as "[ 5] .debug_info", stoi skips the blank after the bracket and stops at the closing
        // one, giving 5.
        if (line.find(" .debug_info ") != std::string::npos) {
            index = std::stoi(line.substr(line.find('[') + 1));
        }
    }
    ASSERT_GT(index, 0);
    // Reads the 8-byte little-endian number at an offset, starting from its highest byte: the
    // bytes 34 12 followed by six zeros give 0x1234. The cast to unsigned char keeps bytes of 0x80
    // and above from being sign-extended into the result.
    auto field = [&](size_t offset) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
        return v;
    };
    // In a 64-bit ELF file the header holds the offset of the section table at 0x28, and each
    // entry takes 64 bytes, so section 5 starts 320 bytes into the table. Within an entry the file
    // offset is at 0x18 and the size at 0x20.
    const size_t header = field(0x28) + size_t(index) * 64;
    // In a file of 1000 bytes with the section at 400 this gives 601, so the section would end at
    // 1001.
    const uint64_t cut = bytes.size() - field(header + 0x18) + 1;  // one byte past the end
    // Overwrites the size in place, lowest byte first. The file keeps its length and all other
    // sections stay where they were.
    for (int i = 0; i < 8; ++i) bytes[header + 0x20 + i] = static_cast<char>(cut >> (8 * i));
    const std::string path = image.dir + "/truncated.elf";
    writeFile(path, bytes);

    RecordingClient plain;
    // The load without a root is the reference: the debugger's load below has the same parameters
    // and differs only in the root.
    ObjectLoader simulator(nullptr, &plain);
    simulator.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    simulator.load(path.c_str());

    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader debugger(nullptr, &client);
    debugger.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    debugger.setDebugInfoRoot(&root);
    // This warning is expected on stdout, unlike the reports on unread DWARF versions, which go to
    // stderr.
    testing::internal::CaptureStdout();
    debugger.load(path.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ELF loader: warning: section " + std::to_string(index) +
                           " (.debug_info) extends beyond end of file"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("its debug information is not loaded"), std::string::npos);

    // The loop below indexes both lists by the same i, so the test must stop here if their lengths
    // differ.
    ASSERT_EQ(client.packets.size(), plain.packets.size());
    for (size_t i = 0; i < plain.packets.size(); ++i) {
        EXPECT_EQ(client.packets[i].address, plain.packets[i].address);
        EXPECT_EQ(client.packets[i].bytes, plain.packets[i].bytes);
    }
    EXPECT_EQ(client.symbols.size(), plain.symbols.size());
    // Only the tree is gone: functions come from the symbols, lines from .debug_line.
    EXPECT_TRUE(root.dwarfInfo->root.children.empty());
    ASSERT_NE(root.functionInfo->FindFunction(image.symbols["sum"]), nullptr);
    const LineInfo* row = root.lineInfo->GetLineInfoForAddress(image.symbols["sum"]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->line, 4u);
}

namespace gc_lines {

// gdb's answer to "info line FILE:N": the address the line's code starts at, or none when gdb
// finds no code for it.
std::optional<uint64_t> gdbLineStart(const std::string& out, const std::string& file, unsigned line) {
    const std::string head = "Line " + std::to_string(line) + " of \"" + file + "\" starts at address 0x";
    size_t at = out.find(head);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(out.substr(at + head.size()), nullptr, 16);
}

}  // namespace gc_lines

// Functions the linker discards (--gc-sections) keep their line programs, with the addresses
// resolved to 0. Those lines have no code: gdb finds none for them, and a breakpoint or a run to
// such a line must not land at address 0. The lines of the code that stays answer as before.
TEST(DebugHandOff, LinesOfDiscardedFunctionsHaveNoCode) {
    const std::string dir = makeScratchDir();
    // Each file with the number of its last line, so that the loops below ask about every line,
    // with or without code.
    const std::vector<std::pair<std::string, unsigned>> files = {{"main.c", 10}, {"helper.c", 4}};
    writeFile(dir + "/main.c",
              "volatile int sink;\n"
              "__attribute__((noinline)) int unused_one(int x) {\n"
              "  return x * 3;\n"
              "}\n"
              "__attribute__((noinline)) int used(int x) {\n"
              "  return x + 1;\n"
              "}\n"
              "void _start(void) {\n"
              "  for (;;) sink = used(sink);\n"
              "}\n");
    // Nothing reachable from _start uses this file. also_unused calls unused_two but is itself
    // uncalled, so the linker can discard both.
    writeFile(dir + "/helper.c",
              "int unused_two(int x) {\n"
              "  return x - 1;\n"
              "}\n"
              "int also_unused(int x) { return unused_two(x) * 2; }\n");
    struct Case {
        const char* name;
        const char* linkFlags;
        bool discards;
    } cases[] = {
        {"gc-sections", "-ffunction-sections -Wl,--gc-sections", true},
        {"everything kept", "-ffunction-sections", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir + "/image.elf";
        // Both cases put every function in its own section, the unit in which the linker discards,
        // so they differ only in whether it does. At -O0 the compiler keeps the statements apart,
        // which gives the lines code of their own.
        CommandResult built = run("cd '" + dir + "' && gcc -O0 -gdwarf-3 -nostdlib -static -no-pie " +
                                  c.linkFlags + " main.c helper.c -o image.elf 2>&1");
        ASSERT_EQ(built.status, 0) << built.output;
        std::string commands;
        for (const auto& [file, last] : files)
            for (unsigned n = 1; n <= last; ++n)
                commands += " -ex 'info line " + file + ":" + std::to_string(n) + "'";
        // One gdb run answers for all lines of both files; -nx keeps a user's start-up files from
        // changing the output.
        CommandResult gdb = run("gdb-multiarch -nx -batch" + commands + " '" + image + "' 2>&1");
        ASSERT_EQ(gdb.status, 0) << gdb.output;

        DebugInfoRoot root;
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        loader.setDebugInfoRoot(&root);
        loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
        loader.load(image.c_str());
        LineInfoDB& lines = *root.lineInfo;
        size_t withCode = 0, withoutCode = 0;
        for (const auto& [file, last] : files) {
            // FindSourceFile answers ~0 for a file it doesn't know. That has to be tested before
            // the cast to uint16_t, which would turn it into the ordinary-looking index 65535. An
            // unknown file counts as having no code on any of its lines.
            const uint32_t index = lines.FindSourceFile(file, true);
            for (unsigned n = 1; n <= last; ++n) {
                SCOPED_TRACE(file + ":" + std::to_string(n));
                const std::optional<uint64_t> expected = gc_lines::gdbLineStart(gdb.output, file, n);
                const bool has = index != ~uint32_t(0) && lines.HasLine(static_cast<uint16_t>(index), n);
                EXPECT_EQ(has, expected.has_value()) << gdb.output;
                // A line can own several rows, for instance both parts of a loop header. gdb names
                // one start address, so that one must be among them and the others are allowed.
                std::set<uint64_t> addresses;
                if (index != ~uint32_t(0))
                    for (const LineInfo* row : lines.GetLineInfosOfLine(static_cast<uint16_t>(index), n))
                        addresses.insert(row->address);
                if (expected) {
                    EXPECT_EQ(addresses.count(*expected), 1u) << std::hex << *expected;
                    ++withCode;
                } else {
                    // The message is evaluated only when the check fails, and then the set has an
                    // element, so reading the first one is valid.
                    EXPECT_TRUE(addresses.empty()) << std::hex << *addresses.begin();
                    ++withoutCode;
                }
            }
        }
        // Both kinds of line occur, and the kept functions' lines are found in both images.
        EXPECT_GT(withCode, 4u);
        EXPECT_EQ(withoutCode > 3, c.discards);
        // Address 0 is where the discarded functions' rows would end up, so a lookup there must
        // find nothing.
        EXPECT_EQ(lines.GetLineInfoForAddress(0), nullptr);
        std::remove(image.c_str());
    }
    removeDir(dir);
}

// Debug sections compressed by the linker (-gz) are not read: one warning names them and the way
// out, no made-up units or rows come from their bytes, and the rest of the image still loads.
TEST(DebugHandOff, CompressedDebugSectionsAreReportedNotRead) {
    Image image;
    const std::string packed = image.dir + "/packed.elf";
    // Same source and flags as the plain image apart from -gz, so the symbols read from that image
    // also hold for this one.
    CommandResult built = run("cd '" + image.dir + "' && gcc -O2 -gdwarf-3 -gz=zlib -nostdlib -static "
                              "-no-pie main.c -o packed.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    // readelf marks compressed sections with the flag C. Without this check a toolchain that
    // leaves them uncompressed would go unnoticed here.
    ASSERT_NE(run("readelf -SW '" + packed + "'").output.find(" C "), std::string::npos);
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "root attached" : "no root, lines for the simulator");
        DebugInfoRoot root;
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        if (attached) {
            loader.setDebugInfoRoot(&root);
            loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
        } else {
            loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        loader.load(packed.c_str());
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string warning = "ELF loader: warning: compressed debug sections are not supported";
        ASSERT_NE(printed.find(warning), std::string::npos) << printed;
        // The first and the last hit are the same, so the warning appears exactly once.
        EXPECT_EQ(printed.find(warning), printed.rfind(warning)) << printed;
        const size_t begin = printed.find(warning);
        // Cuts out the whole warning line, so that the section names and the option are looked for
        // in it and not elsewhere in the output.
        const std::string line = printed.substr(begin, printed.find('\n', begin) - begin);
        EXPECT_NE(line.find(".debug_info"), std::string::npos) << line;
        EXPECT_NE(line.find(".debug_line"), std::string::npos) << line;
        EXPECT_NE(line.find("-gz"), std::string::npos) << line;
        // Compressed bytes taken for unit or table headers could look like unread DWARF versions,
        // and those are reported on stderr.
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(client.references.empty());
        if (!attached) continue;
        EXPECT_EQ(root.entryAddress, image.symbols["_start"]);
        EXPECT_EQ(root.lineInfo->GetLineInfoCount(), 0u);
        EXPECT_TRUE(root.dwarfInfo->root.GetChildren().empty());
        for (const auto& [name, address] : image.symbols) {
            const FunctionInfo* f = root.functionInfo->FindFunction(address);
            ASSERT_NE(f, nullptr) << name;
            // No localFunctionPrefix is set in this test, so helper appears under its plain name.
            // The tree is empty, so the name that the root gives next can't come from there.
            EXPECT_EQ(f->name, name);
            EXPECT_EQ(root.GetFunctionName(address), name);
        }
    }
    // The same image uncompressed: nothing to warn about.
    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    testing::internal::CaptureStdout();
    loader.load(image.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("compressed"), std::string::npos);
    // Shows that the count of 0 above comes from the compression and not from the program.
    EXPECT_GT(root.lineInfo->GetLineInfoCount(), 0u);
}

}  // namespace
