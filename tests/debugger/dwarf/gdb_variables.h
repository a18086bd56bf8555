// gdb as the oracle of the variable engine: a gdb script that prints what gdb sees in each
// frame of a stopped program, the parser of its output, and comparisons of its numbers with
// the engine's nodes.
#pragma once

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gdb_variables {

// For every frame, the variables gdb sees in scope there (innermost block outward to the
// function), then the access paths (at frame PATH_FRAME) and globals the preamble lists in
// PATHS and GLOBALS, and the string TEXT points to; as numbers: integers, characters, booleans
// and enumerations by value, pointers by the address they hold, floats by their value,
// structures, unions and arrays by address.
inline const char kScopeScript[] = R"(import gdb
def number(v):
    t = v.type.strip_typedefs()
    c = t.code
    if c in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION, gdb.TYPE_CODE_ARRAY):
        return "A %d" % int(v.address) if v.address is not None else "N in registers"
    if c == gdb.TYPE_CODE_FLT:
        return "F %r" % float(v)
    if c == gdb.TYPE_CODE_PTR:
        return "I %d" % (int(v) & 0xffffffffffffffff)
    return "I %d" % int(v)
def show(tag, name, v):
    try:
        if v.is_optimized_out:
            print("%s %s OPT" % (tag, name))
        else:
            print("%s %s %s" % (tag, name, number(v)))
    except gdb.error as e:
        print("%s %s ERR" % (tag, name))
level = 0
f = gdb.newest_frame()
while f is not None and f.name() is not None:
    b = f.block()
    while b is not None:
        for s in b:
            if s.is_argument or s.is_variable:
                if s.addr_class == gdb.SYMBOL_LOC_STATIC:
                    continue
                show("VAR %d %d" % (level, 1 if s.is_argument else 0), s.name, s.value(f))
        if b.function is not None:
            break
        b = b.superblock
    print("FRAME %d %x %s" % (level, f.pc(), f.name()))
    level += 1
    f = f.older()
f = gdb.newest_frame()
for i in range(PATH_FRAME):
    f = f.older()
f.select()
for path in PATHS:
    try:
        show("PATH", path.replace(" ", ""), gdb.parse_and_eval(path))
    except gdb.error:
        print("PATH %s OPT" % path.replace(" ", ""))
for name in GLOBALS:
    v = gdb.parse_and_eval(name)
    show("GLOBAL", name, v)
    print("TYPE %s %s|%d" % (name, str(v.type), v.type.sizeof))
if TEXT:
    print("TEXT %s" % gdb.parse_and_eval(TEXT).string().encode("unicode_escape").decode())
)";

struct Seen {
    std::string kind; // I, F, A, OPT or ERR
    std::string number;
};

struct GdbView {
    std::vector<std::vector<std::pair<std::string, bool>>> frameOrder; // names and argument flags
    std::vector<std::map<std::string, Seen>> frames;
    std::vector<uint64_t> pcs;
    std::map<std::string, Seen> paths, globals;
    std::map<std::string, std::string> types;
    std::string text;
};

inline GdbView Parse(const std::string& output)
{
    GdbView view;
    std::istringstream in(output);
    std::string line;
    auto readSeen = [](std::istringstream& w) {
        Seen s;
        w >> s.kind;
        std::getline(w, s.number);
        s.number = StringTrim(s.number);
        return s;
    };
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "VAR") {
            size_t level = 0;
            int isArg = 0;
            std::string name;
            w >> level >> isArg >> name;
            if (view.frames.size() <= level) {
                view.frames.resize(level + 1);
                view.frameOrder.resize(level + 1);
            }
            // The innermost block comes first; a later symbol of the same name is shadowed.
            if (view.frames[level].count(name))
                continue;
            view.frames[level][name] = readSeen(w);
            view.frameOrder[level].push_back({name, isArg != 0});
        } else if (tag == "FRAME") {
            size_t level = 0;
            uint64_t pc = 0;
            w >> level >> std::hex >> pc;
            if (view.pcs.size() <= level)
                view.pcs.resize(level + 1);
            view.pcs[level] = pc;
            if (view.frames.size() <= level) {
                view.frames.resize(level + 1);
                view.frameOrder.resize(level + 1);
            }
        } else if (tag == "PATH" || tag == "GLOBAL") {
            std::string name;
            w >> name;
            (tag == "PATH" ? view.paths : view.globals)[name] = readSeen(w);
        } else if (tag == "TYPE") {
            std::string name, rest;
            w >> name;
            std::getline(w, rest);
            view.types[name] = StringTrim(rest);
        } else if (tag == "TEXT") {
            view.text = line.substr(5);
        }
    }
    return view;
}

// The node's value in gdb's terms.
inline Seen Ours(const VariableInfo& node)
{
    if (node.noValue)
        return {"OPT", node.valueText};
    if (node.composite)
        return {"N", node.valueText};
    switch (node.valueClass) {
    case VariableValueClass_Struct:
    case VariableValueClass_Array: return {"A", std::to_string(node.value)};
    case VariableValueClass_Float: {
        double d = 0;
        if (node.Width() == 32) {
            float f;
            const uint32_t bits = static_cast<uint32_t>(node.value);
            std::memcpy(&f, &bits, 4);
            d = f;
        } else {
            std::memcpy(&d, &node.value, 8);
        }
        return {"F", std::to_string(d)};
    }
    case VariableValueClass_Pointer:
    case VariableValueClass_Reference: return {"I", std::to_string(node.UnsignedView())};
    default: {
        // The decimal the value column shows, between the parentheses (after the hexadecimal).
        const std::string& text = node.valueText;
        const size_t hex = text.find("0x");
        const size_t open = text.find('(', hex == std::string::npos ? 0 : hex);
        const size_t close = open == std::string::npos ? open : text.find(')', open);
        if (close == std::string::npos)
            return {"I", "no decimal in \"" + text + "\""};
        return {"I", StringTrim(text.substr(open + 1, close - open - 1))};
    }
    }
}

// Equal values, floats compared as numbers (gdb prints repr, we print to_string).
inline void ExpectSame(const std::string& what, const Seen& theirs, const Seen& ours)
{
    // An aggregate in registers or pieces has no address; gdb calls one that is optimized out
    // in part optimized out.
    if (theirs.kind == "N" || (theirs.kind == "OPT" && ours.kind == "N")) {
        EXPECT_EQ(ours.kind, "N") << what << ": " << ours.number;
        return;
    }
    if (theirs.kind == "OPT" || theirs.kind == "ERR") {
        EXPECT_EQ(ours.kind, "OPT") << what << ": gdb has no value, we show " << ours.number;
        return;
    }
    ASSERT_EQ(ours.kind, theirs.kind) << what << ": " << ours.number;
    if (theirs.kind == "F")
        EXPECT_NEAR(std::stod(ours.number), std::stod(theirs.number), 1e-6) << what;
    else
        EXPECT_EQ(ours.number, theirs.number) << what;
}

// The locals and arguments of the first frames gdb names (frames of them, innermost first)
// against gdb's: the same names, arguments in gdb's order, the same values. The scope script
// leaves out a function's static and constant locals: ours, named in statics, are compared by
// path instead.
inline void ExpectFramesEqualGdb(DebugEngine* engine, DebugEngineInterface* view, const GdbView& gdb,
                                 const std::string& answer, size_t frames, const std::set<std::string>& statics = {})
{
    for (size_t level = 0; level < frames && level < gdb.pcs.size(); ++level) {
        SCOPED_TRACE("frame " + std::to_string(level));
        view->SetCallStackLevel(gdb.pcs[level], static_cast<uint32_t>(level));
        VariableList locals;
        engine->GetLocalVariables(view, locals, false, view->GetPC());
        std::map<std::string, const VariableInfo*> byName;
        std::vector<std::string> ourArgs, theirArgs;
        for (const VariableRef& v : locals) {
            ASSERT_FALSE(v->isMessage) << v->name;
            if (statics.count(v->name))
                continue;
            byName[v->name] = v.get();
            if (v->isParameter)
                ourArgs.push_back(v->name);
        }
        for (const auto& entry : gdb.frameOrder[level])
            if (entry.second)
                theirArgs.push_back(entry.first);
        EXPECT_EQ(ourArgs, theirArgs);
        EXPECT_EQ(byName.size(), gdb.frames[level].size()) << answer;
        for (const auto& theirs : gdb.frames[level]) {
            auto found = byName.find(theirs.first);
            ASSERT_NE(found, byName.end()) << theirs.first << "\n" << answer;
            ExpectSame(theirs.first, theirs.second, Ours(*found->second));
        }
    }
}

// Finds a node by its full name among the children, expanding on the way.
inline VariableInfo* Child(Variables& vars, VariableInfo& node, const std::string& name)
{
    vars.ExpandNode(node, false);
    for (const VariableRef& c : node.children)
        if (c->name == name)
            return c.get();
    return nullptr;
}


// The script with its preamble: which paths and globals to print, and which string.
inline std::string ScopeScript(const std::vector<std::string>& paths, const std::vector<std::string>& globals,
                               const std::string& text, int pathFrame = 0)
{
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (const std::string& item : items)
            out += "\"" + item + "\", ";
        return out + "]";
    };
    return std::string("import gdb\nPATHS = ") + list(paths) + "\nGLOBALS = " + list(globals) + "\nTEXT = \"" + text +
           "\"\nPATH_FRAME = " + std::to_string(pathFrame) + "\n" + kScopeScript;
}

} // namespace gdb_variables
