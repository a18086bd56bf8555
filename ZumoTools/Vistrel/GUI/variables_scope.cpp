// The variables visible at a pc: locals and parameters of the innermost scope, globals of the
// loaded units, and the variable, member or enumerator an access path names.
#include "ZumoTools/Vistrel/GUI/variables.h"

#include "ZumoTools/Vistrel/GUI/call_stack.h"
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"

#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cstdio>

using DebugInfoDB::DWARFInfoTreeNode;

namespace {

// DWARF tag numbers, compared with the tag of a node while CollectVariables walks the scopes.
enum : uint32_t {
    kTagEnumeration = 0x04,
    kTagFormalParameter = 0x05,
    kTagLexicalBlock = 0x0b,
    kTagCompileUnit = 0x11,
    kTagCommonBlock = 0x1a,
    kTagInlinedSubroutine = 0x1d,
    kTagModule = 0x1e,
    kTagCatchBlock = 0x25,
    kTagSubprogram = 0x2e,
    kTagTryBlock = 0x32,
    kTagVariable = 0x34,
};
constexpr uint32_t kAtLocation = 0x02;
constexpr uint32_t kAtName = 0x03;
constexpr uint32_t kAtConstValue = 0x1c;
constexpr uint32_t kAtExternal = 0x3f;

// A null node, or one without a database, counts as little-endian.
bool bigEndianOf(const DWARFInfoTreeNode* node)
{
    return node && node->db && node->db->IsBigEndian();
}

// The names an enumeration's values are shown with.
void loadEnumerators(VariableInfo& node)
{
    // Emptied first, so that loading the same node twice doesn't list its enumerators twice.
    node.enumSymbols.clear();
    // Without a type node the list stays empty. Children other than enumerators (DWARF tag 0x28)
    // are passed over.
    if (node.typeNode)
        for (const auto& child : node.typeNode->GetChildren())
            if (child->tag == 0x28)
                node.enumSymbols.emplace_back(static_cast<uint64_t>(child->GetConstValue()), child->FindName());
}

// One part of an access path: "a.b->c" becomes Identifier a, Dot, Identifier b, Arrow, Identifier
// c. The text of an identifier has its escaping backslashes already removed.
struct PathToken {
    enum Kind { Identifier, Arrow, Dot } kind;
    std::string text;
};

// Splits a path into tokens without checking their order, which is left to FindVariable. An empty
// or blank path succeeds with no tokens, so the caller has to test for that. On failure the tokens
// read so far stay in the vector.
bool tokenizeVariablePath(const std::string& path, std::vector<PathToken>& tokens)
{
    size_t i = 0;
    while (i < path.size()) {
        // The character functions of the C library are undefined for negative values, so a plain
        // char above 0x7F has to be made unsigned first.
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_' || c == '\\') {
            std::string text;
            while (i < path.size()) {
                const unsigned char d = static_cast<unsigned char>(path[i]);
                if (d == '\\') {
                    // A backslash at the very end has nothing to escape, so the whole path is
                    // rejected.
                    if (i + 1 >= path.size())
                        return false;
                    // The escaped character is taken as it is, whatever it is: "a\.b" gives the
                    // single identifier "a.b" instead of a member access.
                    text += path[i + 1];
                    i += 2;
                } else if (std::isalnum(d) || d == '_') {
                    text += path[i++];
                } else {
                    break;
                }
            }
            tokens.push_back({PathToken::Identifier, text});
        } else if (c == '.') {
            tokens.push_back({PathToken::Dot, "."});
            ++i;
        } else if (c == '-' && i + 1 < path.size() && path[i + 1] == '>') {
            // A "-" without ">" after it doesn't get here and ends in the failure below, as do
            // brackets, operators and an identifier that starts with a digit.
            tokens.push_back({PathToken::Arrow, "->"});
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

VariableRef unknownNode(VariableNodeExpander* expander)
{
    VariableRef node(new VariableInfoDWARF(expander, "", false, nullptr));
    node->valueText = "???";
    return node;
}

// A structure or array whose value the compiler gave as a constant has no address: its text
// is made of the constant's bytes (a character array as a string) and it has no parts to show.
// A scalar constant of other than 1, 2, 4 or 8 bytes (a 128-bit integer, a long double) is kept
// as its bytes: its value is read from them, the bytes past the first 8 into the high word.
void readWideConstant(VariableInfo& variable, const DWARFInfoTreeNode& node)
{
    // Without a constant block the function returns with the variable untouched, so the value the
    // caller stored before the call stays in force.
    const auto* constant = dynamic_cast<const DebugInfoDB::TreeNode_DW_TAG_variable*>(&node);
    if (!constant || !constant->GetConstValueBlock().data || !constant->GetConstValueBlock().length)
        return;
    const DebugInfoDB::DataBlock& block = constant->GetConstValueBlock();
    // Two 64-bit words hold at most 16 bytes; of a longer block the least significant 16 are used.
    const uint32_t length = std::min<uint32_t>(block.length, 16);
    const bool big = bigEndianOf(&node);
    uint64_t low = 0, high = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Byte i's weight in the value: the first byte is the least significant on a little-endian target.
        const uint32_t weight = big ? length - 1 - i : i;
        // On a big-endian target the least significant bytes come last, so the surplus is skipped
        // at the front: of 20 bytes, 4 to 19 are read. The byte is widened to 64 bits because it
        // is shifted by up to 56. In a big-endian block of 16, byte 0 has weight 15 and lands in
        // the top byte of the high word.
        const uint64_t byte = block.data[big ? i + (block.length - length) : i];
        (weight < 8 ? low : high) |= byte << (8 * (weight % 8));
    }
    variable.value = variable.rawValue = low;
    variable.valueHigh = high;
}

// Needs the value class, extent, element count and children that AnalyseType has set, and drops
// the children at the end.
void ShowConstantAggregate(VariableInfo& variable, const DWARFInfoTreeNode& node)
{
    std::string bytes;
    const auto* constant = dynamic_cast<const DebugInfoDB::TreeNode_DW_TAG_variable*>(&node);
    // Gives the reference below an empty block to bind to when the node isn't a variable entry.
    static const DebugInfoDB::DataBlock none;
    const DebugInfoDB::DataBlock& block = constant ? constant->GetConstValueBlock() : none;
    if (block.data && block.length) {
        bytes.assign(reinterpret_cast<const char*>(block.data), block.length);
    } else {
        // Constants of 1, 2, 4 or 8 bytes are kept as a number in the unit's byte order.
        uint64_t size = variable.valueClass == VariableValueClass_Array
                            ? variable.elementCount * (variable.extent ? variable.extent : 1)
                            : variable.extent;
        // The number holds 8 bytes, so every other size, an unknown one included, is taken as 8.
        // This also keeps the shift below under 64.
        if (size != 1 && size != 2 && size != 4)
            size = 8;
        const uint64_t number = static_cast<uint64_t>(node.GetConstValue());
        for (uint64_t i = 0; i < size; ++i) {
            // Restores the order the bytes have in target memory. The number 0x00636261 with size
            // 4 gives "a", "b", "c", 0 on a little-endian target and 0, "c", "b", "a" on a
            // big-endian one.
            const uint64_t shift = 8 * (bigEndianOf(&node) ? size - 1 - i : i);
            bytes += static_cast<char>((number >> shift) & 0xFF);
        }
    }
    // The first child stands for the element type, so this has to be decided before the children
    // are cleared below.
    const bool characters = variable.valueClass == VariableValueClass_Array && !variable.children.empty() &&
                            variable.children.front()->isScalar &&
                            variable.children.front()->valueClass == VariableValueClass_Char;
    std::string text;
    if (characters) {
        std::string shown = bytes;
        // Drops the terminator and zero padding at the end; zeros between characters are kept. An
        // array of zeros is shown as "".
        while (!shown.empty() && shown.back() == '\0')
            shown.pop_back();
        text = "\"" + EscapeCString(shown) + "\"";
    } else {
        text = "{";
        char hex[8];
        // At most 64 bytes are printed, with "..." marking a longer constant. One entry such as "
        // 0xFF" takes 5 characters and its terminator, which fits the buffer of 8.
        for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
            std::snprintf(hex, sizeof hex, "%s0x%02X", i ? " " : "", static_cast<unsigned char>(bytes[i]));
            text += hex;
        }
        text += bytes.size() > 64 ? " ...}" : "}";
    }
    // With no address to expand from, the node is closed: value zero, marked composite, no
    // children and no later expansion.
    variable.value = variable.rawValue = 0;
    variable.constant = true;
    variable.composite = true;
    variable.needsExpansion = false;
    variable.children.clear();
    variable.valueText = "(constant) " + text;
}

// The member of that name; one of an unnamed structure or union among the members is a member
// of the node as well, as C has it.
VariableRef childNamed(Variables& variables, const VariableInfo& node, const std::string& name, bool qoTypeNames,
                       int depth = 0)
{
    // Direct members are all tried before the unnamed ones are entered, so a direct member wins
    // over one of the same name nested in an unnamed structure. Message lines never match.
    for (const VariableRef& child : node.children)
        if (!child->isMessage && child->name == name)
            return child;
    // Bounds the recursion through unnamed structures nested in each other; past the limit the
    // name counts as not found.
    if (depth >= Variables::kMaxTypeDepth)
        return VariableRef();
    for (const VariableRef& child : node.children)
        if (!child->isMessage && child->name.empty() && child->valueClass == VariableValueClass_Struct) {
            // The unnamed member may not have its children built yet, so it is expanded before the
            // search goes into it. The search is depth first, and the first match in member order
            // wins.
            variables.ExpandNode(*child, qoTypeNames);
            if (VariableRef found = childNamed(variables, *child, name, qoTypeNames, depth + 1))
                return found;
        }
    return VariableRef();
}

} // namespace

// Works on a node AnalyseType has already filled in, since the value class and the byte and bit
// sizes decide how the location is read. Every failure leaves the node with noValue set and
// without children, so nothing can be expanded from an address that was never found.
void Variables::EvaluateLocation(VariableInfo& node, const DebugInfoDB::LocationList& location,
                                 const DebugInfoDB::LocationList& segment, uint64_t pc, uint64_t frameBase,
                                 bool bigEndian, uint32_t addressSize, uint64_t initialValue, bool pushInitial,
                                 bool qoTypeNames)
{
    const DebugInfoDB::LocationEntry* entry = DebugInfoDB::FindLocationEntry(pc, location);
    if (!entry) {
        if (!location.empty())
            node.valueText = "??? (variable not visible for current pc) (pc not found in location list)";
        else if (!pushInitial)
            node.valueText = "??? (variable not visible, probably optimized code) (empty location list)";
        node.noValue = true;
        node.needsExpansion = false;
        node.children.clear();
        return;
    }
    const DebugInfoDB::LocationEntry* segmentEntry = DebugInfoDB::FindLocationEntry(pc, segment);
    const DebugInfoDB::DataBlock noSegment;
    // For a structure or array just the location is worked out here; the contents are read when
    // its parts are.
    const bool readValue = node.valueClass != VariableValueClass_Struct && node.valueClass != VariableValueClass_Array;
    std::string error;
    // The high word is asked for when a scalar is wider than 8 bytes and isn't a bit-field: a
    // 16-byte long double is read as 128 bits, with bits 64 to 127 going to valueHigh. In the
    // other cases a null pointer is passed.
    GetValue(node.pieces, node.value, node.rawValue, node.byteSize * 8, node.bitSize, node.bitOffset,
             entry->expression, segmentEntry ? segmentEntry->expression : noSegment, frameBase, bigEndian, addressSize,
             readValue, initialValue, pushInitial, error,
             readValue && !node.bitSize && node.byteSize > 8 ? &node.valueHigh : nullptr);
    if (!error.empty()) {
        node.valueText = "??? (" + error + ")";
        node.noValue = true;
        node.needsExpansion = false;
        node.children.clear();
        return;
    }
    // Structures and arrays are shown and expanded by their address; one that lives in
    // registers or in separate pieces has none, and its parts are taken from the pieces.
    node.composite = !readValue && (node.pieces.size() != 1 || node.pieces.front().isRegister ||
                                    node.pieces.front().bitOffset != 0 ||
                                    node.pieces.front().bitSize != node.byteSize * 8);
    if (node.composite) {
        node.value = node.rawValue = 0;
        node.valueText = "(in registers or pieces) ";
        // An extent of 0xFFFFFFFF isn't printed as a size.
        if (node.valueClass == VariableValueClass_Struct && node.extent != 0xFFFFFFFFu)
            node.valueText += "(size=" + std::to_string(node.extent) + ")";
        // Leaves before FinishValue, whose formatting works from a value this node doesn't have.
        return;
    }
    FinishValue(node, qoTypeNames);
}

void Variables::FinishValue(VariableInfo& node, bool qoTypeNames)
{
    // Enumerators are loaded and pointer targets expanded before FormatValue runs, so that the
    // text can be made from them.
    if (node.valueClass == VariableValueClass_Enum) {
        loadEnumerators(node);
    } else if ((node.valueClass == VariableValueClass_Pointer || node.valueClass == VariableValueClass_Reference) &&
               node.expandAutomatically) {
        ExpandNode(node, qoTypeNames);
    }
    FormatValue(node);
}

void Variables::CollectVariables(VariableList& out, DWARFInfoTreeNode* die, uint64_t pc, bool qoTypeNames,
                                 uint64_t frameBase, bool globalsOnly, const std::string* onlyName)
{
    // The variables first, then their values: what lies side by side in memory is read at once.
    std::vector<std::pair<DWARFInfoTreeNode*, bool>> found;
    // Scopes nest only so deep in real programs; an explicit stack keeps a hostile one harmless.
    std::vector<std::pair<DWARFInfoTreeNode*, size_t>> stack{{die, 0}};
    // Each stack entry holds a scope and the index of its next child, so the walk takes entries in
    // the order of the tree and resumes a parent where it left off.
    while (!stack.empty()) {
        DWARFInfoTreeNode* parent = stack.back().first;
        // Units not yet loaded stay so: the global list shows what is loaded.
        const bool unloaded = (parent->nodeFlags & DWARFInfoTreeNode::kNotLoaded) != 0;
        const auto& children = unloaded ? parent->children : parent->GetChildren();
        if (stack.back().second >= children.size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before a push further down, because growing the stack may move its
        // entries.
        DWARFInfoTreeNode* node = children[stack.back().second++].get();

        const DWARFInfoTreeNode* origin = node->GetAbstractOrigin();
        // A declaration has no storage to show. The abstract origin is asked too, as an inlined or
        // concrete entry may carry the mark just there.
        if (node->IsDeclaration() || (origin && origin->IsDeclaration()))
            continue;
        // An external entry without a name attribute of its own is passed over together with all
        // that lies below it.
        if (node->HasAttribute(kAtExternal) && !node->HasAttribute(kAtName))
            continue;
        const bool parameter = node->tag == kTagFormalParameter;
        if (node->tag == kTagVariable || (parameter && !globalsOnly)) {
            // A variable that is limited to certain ranges is listed just where they contain pc;
            // one without ranges passes.
            if (!node->ContainsPcOrHasNoRanges(pc))
                continue;
            if (onlyName) {
                const char* name = node->FindName();
                if (!name || *onlyName != name)
                    continue;
            }
            found.push_back({node, parameter});
            // A lookup by name takes the first of the walk's order and no more.
            if (onlyName)
                break;
            continue;
        }
        if (parameter)
            continue;
        // For globals just compile units are entered, so a variable inside a function or another
        // nested scope isn't listed.
        if (globalsOnly) {
            if (node->tag == kTagCompileUnit && stack.size() < 64)
                stack.push_back({node, 0});
            continue;
        }
        // The scopes named here are entered if they have ranges and these contain pc, which keeps
        // the locals of sibling blocks out. Other entries are entered without a pc test. The
        // continue belongs to the while loop, not to the switch.
        switch (node->tag) {
        case kTagLexicalBlock:
        case kTagCompileUnit:
        case kTagInlinedSubroutine:
        case kTagModule:
        case kTagCommonBlock:
        case kTagTryBlock:
        case kTagSubprogram:
        case kTagCatchBlock:
            if (!node->HasRanges() || !node->ContainsPc(pc))
                continue;
            break;
        default: break;
        }
        if (stack.size() < 1024)
            stack.push_back({node, 0});
    }
    // Has to live across both the prefetch and the making of the variables, since the blocks read
    // ahead are dropped when the outermost scope ends. Dropping them also keeps later calls from
    // seeing old memory.
    const ReadCacheScope cache(*this);
    PrefetchVariables(found, pc, frameBase);
    for (const auto& entry : found)
        out.push_back(MakeVariable(entry.first, entry.second, pc, qoTypeNames, frameBase));
}

VariableRef Variables::MakeVariable(DWARFInfoTreeNode* node, bool parameter, uint64_t pc, bool qoTypeNames,
                                    uint64_t frameBase)
{
    VariableRef variable(new VariableInfoDWARF(this, node->FindName(), false, node));
    variable->isParameter = parameter;
    variable->isArtificial = node->IsArtificial();
    // Comes before the value, because the branches below choose by value class and read by the
    // size set here.
    AnalyseType(*variable, node->GetType(), qoTypeNames, pc, frameBase);
    // The order of the branches is the precedence: a location is used even when a constant is
    // present too, and a string constant is tried before aggregates and numbers.
    if (node->HasAttribute(kAtLocation)) {
        EvaluateLocation(*variable, node->GetLocation(), node->GetSegment(), pc, frameBase, bigEndianOf(node),
                         node->addressSize, 0, false, qoTypeNames);
    } else if (parameter) {
        variable->noValue = true;
        variable->needsExpansion = false;
        variable->children.clear();
        variable->valueText = "??? (no debug info for this parameter) (parameter has no location description)";
    } else if (node->HasAttribute(kAtConstValue) && node->GetConstValueString()) {
        variable->valueText = "\"" + EscapeCString(node->GetConstValueString()) + "\"";
        variable->constant = true;
        variable->needsExpansion = false;
    } else if (node->HasAttribute(kAtConstValue) && (variable->valueClass == VariableValueClass_Struct ||
                                                      variable->valueClass == VariableValueClass_Array)) {
        ShowConstantAggregate(*variable, *node);
    } else if (node->HasAttribute(kAtConstValue)) {
        // The plain number is stored first; readWideConstant then replaces it if the constant was
        // kept as a block of bytes.
        variable->value = static_cast<uint64_t>(node->GetConstValue());
        readWideConstant(*variable, *node);
        variable->constant = true;
        // The names have to be loaded before FormatValue; EvaluateLocation, which does this for
        // located variables, isn't run on this branch.
        if (variable->valueClass == VariableValueClass_Enum)
            loadEnumerators(*variable);
        FormatValue(*variable);
    } else {
        variable->noValue = true;
        variable->needsExpansion = false;
        variable->children.clear();
        variable->valueText =
            "??? (no debug info for this variable) (variable has neither location description nor const_value)";
    }
    return VariableRef(new VariableInfoDWARF(static_cast<VariableInfoDWARF&>(*variable)));
}

// Lists the variables at pc and also sets up the frame state (registers, canonical frame address)
// that evaluating them relies on. The order is fixed: registers first, then the canonical frame
// address read through them, then the frame base, then the variables. When a step fails, the list
// holds one message line instead.
void Variables::GetLocalVariables(VariableList& out, bool qoTypeNames, uint64_t pc, const std::string* onlyName)
{
    out.clear();
    DebugInfoDB::DebugInfoRoot* info = debugInterface ? debugInterface->GetDebugInfo() : nullptr;
    DWARFInfoTreeNode* root = info && info->dwarfInfo ? &info->dwarfInfo->root : nullptr;
    if (!root || root->children.empty()) {
        out.push_back(MakeVariableMessage(this, "no DWARF debug info available"));
        return;
    }
    // The state of the frame listed before must not reach this one. The register lists stay empty
    // when the displayed frame is the live one.
    stackRegisters.clear();
    stackRegisterDefined.clear();
    cfaKnown = false;
    bool stackBuilt = false;
    if (owner) {
        const uint64_t livePc = owner->GetPC();
        const uint64_t displayPc = owner->PC();
        if (livePc != displayPc) {
            stackBuilt = true;
            const std::vector<CallStackFrame> frames = owner->GetCallStackAt(livePc);
            // The selected level names the frame when its pc matches; a recursion passes the same
            // pc in many frames, and each has its own registers.
            const uint32_t level = owner->CallStackLevel();
            // The level is checked against the number of frames and the pc of that frame, as the
            // selection may not fit the stack just built.
            if (level < frames.size() && frames[level].pc == displayPc && !frames[level].isError) {
                stackRegisters = frames[level].registers;
                stackRegisterDefined = frames[level].registerDefined;
            } else {
                // The loop doesn't stop at a match, so of several frames with this pc the last in
                // the list supplies the registers.
                for (const CallStackFrame& frame : frames)
                    if (!frame.isError && frame.pc == displayPc) {
                        stackRegisters = frame.registers;
                        stackRegisterDefined = frame.registerDefined;
                    }
            }
            // A caller's pc is its return address, where the call has already returned: its
            // scope and locations are those of the call itself, one byte before.
            pc = displayPc ? displayPc - 1 : displayPc;
        }
    }
    // An outer frame without registers ends in a message, because the live registers belong to
    // another frame and would give wrong values.
    if (stackBuilt && stackRegisters.empty()) {
        qWarning("Variables::GetLocalVariables(): could not find current display PC on the stack");
        out.push_back(MakeVariableMessage(this, "could not get register values from stack for display PC"));
        return;
    }
    // For an outer frame pc is now one less than the return address, say 0x1003 for 0x1004. If the
    // call was the last instruction of its function, the return address itself would already lie
    // in the next one.
    DWARFInfoTreeNode* function = DebugInfoDB::FindFunctionAtPc(root, pc);
    if (!function) {
        out.push_back(MakeVariableMessage(this, "PC not in any function"));
        return;
    }

    // The canonical frame address, from the call-frame rules at pc.
    if (info->callFrames) {
        // Done before the frame base, whose expression is often just DW_OP_call_frame_cfa and then
        // needs this value.
        int32_t cfaRegister = 0, cfaOffset = 0, raRegister = 0;
        DebugInfoDB::DWARFCallFrameInfoDB::RuleTable rules;
        if (info->callFrames->GetFrameRules(pc, cfaRegister, cfaOffset, raRegister, rules) && cfaRegister >= 0) {
            // The offset is sign-extended before the unsigned addition, so -16 becomes
            // 0xFFFFFFFFFFFFFFF0 and the sum wraps to 16 below the register.
            cfaValue = ReadRegister(static_cast<uint32_t>(cfaRegister)) + static_cast<uint64_t>(int64_t(cfaOffset));
            cfaKnown = true;
        }
    }

    uint64_t frameBase = 0;
    // A function without a frame base entry for this pc leaves the base at 0, and the listing goes
    // on.
    if (const DebugInfoDB::LocationEntry* entry = DebugInfoDB::FindLocationEntry(pc, function->GetFrameBase())) {
        std::vector<LocationPiece> pieces;
        uint64_t raw = 0;
        std::string error;
        // With readValue false, the result of the expression is itself the base and no memory is
        // read at it.
        GetValue(pieces, frameBase, raw, 64, 0, 0, entry->expression, DebugInfoDB::DataBlock(), 0,
                 bigEndianOf(function), function->addressSize, false, 0, false, error);
        if (!error.empty())
            qWarning("Variables::GetLocalVariables(): error while calculating frame pointer: %s", error.c_str());
    }
    DWARFInfoTreeNode* scope = DebugInfoDB::FindScopeAtPc(root, pc, function);
    // Falls back to the whole function when no narrower scope is found or the one found is a
    // declaration.
    if (!scope || scope->IsDeclaration())
        scope = function;
    CollectVariables(out, scope, pc, qoTypeNames, frameBase, false, onlyName);
}

void Variables::GetGlobalVariables(VariableList& out, bool qoTypeNames, uint64_t pc, const std::string* onlyName)
{
    out.clear();
    // Globals are evaluated with the live registers, not with those of an outer frame listed
    // earlier.
    stackRegisters.clear();
    stackRegisterDefined.clear();
    DebugInfoDB::DebugInfoRoot* info = debugInterface ? debugInterface->GetDebugInfo() : nullptr;
    DebugInfoDB::DWARFInfoDB* db = info ? info->dwarfInfo : nullptr;
    if (!db || db->root.children.empty()) {
        out.push_back(MakeVariableMessage(this, "no DWARF debug info available"));
        return;
    }
    if (db->unitsLoaded != db->unitsScanned) {
        char text[128];
        std::snprintf(text, sizeof text, "(only displaying global variables in %d of %d compilation units)",
                      static_cast<int>(db->unitsLoaded), static_cast<int>(db->unitsScanned));
        // Marked as a note and not as a message; FindVariable skips both kinds, so the text can't
        // be taken for a variable.
        VariableRef note(new VariableInfoDWARF(this, text, false, nullptr));
        note->isNote = true;
        out.push_back(note);
    }
    CollectVariables(out, &db->root, pc, qoTypeNames, 0, true, onlyName);
}

void Variables::FindVariable(VariableRef& out, bool qoTypeNames, uint64_t pc, const std::string& path)
{
    std::vector<PathToken> tokens;
    if (!tokenizeVariablePath(path, tokens) || tokens.empty() || tokens[0].kind != PathToken::Identifier) {
        out = unknownNode(this);
        return;
    }
    // Of several identifiers at the start just the last counts: "struct item x.y" is looked up as
    // "x.y".
    while (tokens.size() >= 2 && tokens[0].kind == PathToken::Identifier && tokens[1].kind == PathToken::Identifier)
        tokens.erase(tokens.begin());

    // Refers into the token list, which therefore must not change from here on.
    const std::string& first = tokens[0].text;
    VariableRef node;
    VariableList list;
    // Only the first variable of the name is made: a lookup need not read every local's value.
    GetLocalVariables(list, qoTypeNames, pc, &first);
    for (const VariableRef& v : list)
        if (!v->isMessage && !v->isNote && v->name == first) {
            node = v;
            break;
        }
    if (!node) {
        // The list operation clears the outer frame's registers; the path is then read live.
        GetGlobalVariables(list, qoTypeNames, pc, &first);
        for (const VariableRef& v : list)
            if (!v->isMessage && !v->isNote && v->name == first) {
                node = v;
                break;
            }
    }
    if (!node) {
        DebugInfoDB::DebugInfoRoot* info = debugInterface ? debugInterface->GetDebugInfo() : nullptr;
        int64_t value = 0, extended = 0;
        uint32_t width = 32;
        if (info && info->dwarfInfo && info->dwarfInfo->FindEnumerator(first, value, extended, nullptr, &width)) {
            // The unsigned view lies within the enumeration's width, as the value of a variable does.
            if (width > 0 && width < 64)
                value = static_cast<int64_t>(static_cast<uint64_t>(value) & ((uint64_t(1) << width) - 1));
            VariableRef symbol(new VariableInfoDWARF(this, "enum symbol " + first, false, nullptr));
            char text[64];
            std::snprintf(text, sizeof text, "0x%08llX (%lld)", static_cast<unsigned long long>(value),
                          static_cast<long long>(extended));
            symbol->valueText = text;
            out = symbol;
            return;
        }
        out = unknownNode(this);
        return;
    }
    std::string name = first;
    // After the name, tokens have to come in pairs of an operator and an identifier. "a." fails
    // here for want of the second, and "a.b c" fails on the stray "c".
    for (size_t i = 1; i < tokens.size(); i += 2) {
        if (i + 1 >= tokens.size() || tokens[i + 1].kind != PathToken::Identifier) {
            out = unknownNode(this);
            return;
        }
        const std::string& member = tokens[i + 1].text;
        VariableRef next;
        // The operator has to fit the node: a dot needs a structure and an arrow a pointer. Any
        // other pairing leaves next empty and ends in the unknown node.
        if (tokens[i].kind == PathToken::Dot && node->valueClass == VariableValueClass_Struct) {
            ExpandNode(*node, qoTypeNames);
            next = childNamed(*this, *node, member, qoTypeNames);
            name += "." + member;
        } else if (tokens[i].kind == PathToken::Arrow && node->valueClass == VariableValueClass_Pointer) {
            ExpandNode(*node, qoTypeNames);
            // An arrow works if the expanded pointer has a single child that is a structure; the
            // member is then looked up in that child.
            if (node->children.size() == 1 && node->children[0]->valueClass == VariableValueClass_Struct) {
                ExpandNode(*node->children[0], qoTypeNames);
                next = childNamed(*this, *node->children[0], member, qoTypeNames);
            }
            name += "->" + member;
        }
        if (!next) {
            out = unknownNode(this);
            return;
        }
        node = next;
    }
    // The node found may still be a child of its parent's list, so the full path is set as the
    // name on a copy and the shared node keeps its own.
    VariableRef result(new VariableInfoDWARF(static_cast<VariableInfoDWARF&>(*node)));
    result->name = name;
    out = result;
}
