// Loading of .debug_info: the unit scan, the index of a loaded unit and the nodes made from it on
// demand, the abbreviation cache, reference resolution, and the lookups over the tree.

#include "loaders/debuginfo/dwarf_info_db.h"

#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/dwarf_readers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace DebugInfoDB {

namespace {

// The order is shared with the section arrays in LoadDWARF and AdoptDWARF and with the pointer
// pairs in SetSection; index i must mean the same section in each.
const char* const kSectionNames[5] = {".debug_info", ".debug_abbrev", ".debug_loc", ".debug_str",
                                      ".debug_ranges"};

// Deeper DIE nesting than this is corrupt input; refusing it keeps the tree walks off the stack
// limit.
constexpr uint32_t kMaxNesting = 2048;

// Partial units have to pass this test too, since the lookups treat both kinds alike. A null node
// gives false.
bool IsUnit(const DWARFInfoTreeNode* node) {
    return dynamic_cast<const TreeNode_DW_TAG_compile_unit*>(node) != nullptr;
}

}  // namespace

// The root is a member of the database, not a node from MakeNode. The count of one stands for the
// database itself, so NodePtrs to the root can come and go without bringing it to zero.
DWARFInfoDB::DWARFInfoDB() {
    root.refCount = 1;  // never deleted through counting
    root.db = this;
}

// Clear comes first: it moves the blocks with nodes still held elsewhere to heldBlocks_. The
// second call looks at those blocks once more and frees the ones whose holders have let go by now.
DWARFInfoDB::~DWARFInfoDB() {
    Clear();
    FreeNodeBlocks(true);
}

// Allocates nodes by moving a fill mark through large blocks, with one open block per object size.
// Node types of equal size share a block, which lets FreeNodeBlocks step through it with a single
// stride. Memory is given back by whole blocks, not by node.
template <typename T>
T* DWARFInfoDB::MakeNode() {
    static_assert(alignof(T) <= 8 && sizeof(T) % 8 == 0, "node blocks hold 8-aligned nodes");
    const size_t words = sizeof(T) / 8;
    if (openBlock_.size() <= words) {
        openBlock_.resize(words + 1, 0);
    }
    // Holds the block's index plus one, so that 0 can mean that no block of this size is open yet.
    size_t open = openBlock_[words];
    if (!open || nodeBlocks_[open - 1].size - nodeBlocks_[open - 1].used < sizeof(T)) {
        // Blocks of a size grow from a few nodes to 1 MiB.
        const size_t last = open ? nodeBlocks_[open - 1].size : 0;
        // For a node of 192 bytes the first block takes 32 nodes, 6144 bytes, and the next 12288.
        // Doubling ends at 1048512 bytes, the largest multiple of 192 within 1 MiB; a block is
        // thus filled by whole nodes.
        const size_t size = last ? std::min<size_t>(last * 2, (size_t(1) << 20) / sizeof(T) * sizeof(T))
                                 : 32 * sizeof(T);
        nodeBlocks_.push_back({static_cast<unsigned char*>(::operator new(size)), size, 0, sizeof(T)});
        open = openBlock_[words] = nodeBlocks_.size();
    }
    NodeBlock& block = nodeBlocks_[open - 1];
    void* place = block.data + block.used;
    block.used += sizeof(T);
    return new (place) T;
}

// Frees the blocks that hold no live node. With final false it goes through the blocks in use and
// sets aside those still held; with final true it goes through the ones set aside earlier. Nodes
// must have been released before the call, or their blocks count as held.
void DWARFInfoDB::FreeNodeBlocks(bool final) {
    std::vector<NodeBlock>& blocks = final ? heldBlocks_ : nodeBlocks_;
    for (const NodeBlock& block : blocks) {
        bool held = false;
        // A slot counts as live while its first pointer-sized word is not null. One live slot
        // keeps the whole block, because the nodes in it cannot be moved.
        for (size_t at = 0; at < block.used && !held; at += block.objectSize) {
            held = *reinterpret_cast<void* const*>(block.data + at) != nullptr;
        }
        if (!held) {
            ::operator delete(block.data);
        } else if (!final) {
            heldBlocks_.push_back(block);
        }
        // A block still held when the database goes stays for its holder.
    }
    blocks.clear();
    // openBlock_ holds positions in nodeBlocks_, so it has to be emptied along with that list;
    // otherwise MakeNode would index blocks that are gone.
    if (!final) {
        blocks.shrink_to_fit();
        openBlock_.clear();
    }
}

// The begin and end pointers refer to these copies and are reset with them. A null infoBegin is
// what LoadCompileUnit tests to see that nothing is loaded.
void DWARFInfoDB::FreeSections() {
    for (unsigned char*& copy : sectionCopies_) {
        delete[] copy;
        copy = nullptr;
    }
    infoBegin = infoEnd = abbrevBegin = abbrevEnd = strBegin = strEnd = nullptr;
    locBegin = locEnd = rangesBegin = rangesEnd = nullptr;
}

// Takes the database back to empty; the order matters. Units lose their index pointers before the
// indexes are destroyed, since a unit node may be held by someone else and live on. Queued fixups
// go before the nodes whose links they would write. The tree is taken apart and the root's
// children dropped before FreeNodeBlocks looks for live nodes.
void DWARFInfoDB::Clear() {
    for (auto& entry : unitsByOffset) {
        static_cast<TreeNode_DW_TAG_compile_unit*>(entry.second)->index = nullptr;
    }
    std::deque<UnitIndex>().swap(unitIndexes_);
    pendingFixups_.clear();
    ReleaseTree();
    // Swapped with empty containers so that a cleared database gives its memory back.
    NodeList().swap(root.children);
    FreeNodeBlocks(false);
    producers.clear();
    unitsByOffset.clear();
    std::unordered_map<const DWARFInfoTreeNode*, NodeExtras>().swap(extras_);
    memberOffsets_.clear();
    std::deque<std::vector<unsigned char>>().swap(synthesizedExpressions);
    std::deque<std::string>().swap(synthesizedStrings);
    FreeSections();
    infoSize = abbrevSize = locSize = 0;
    std::vector<uint32_t>().swap(abbrevCodeIndex);
    std::vector<uint32_t>().swap(declaredCodes_);
    std::vector<int32_t>().swap(abbrevTable);
    abbrevCodeLimit = abbrevTableLimit = abbrevTableCount = 0;
    relocatedVariables = unitsLoaded = unitsScanned = nodeCount = 0;
    skippedVersions.clear();
    abbrevTableOffset = 0;
}

// Extras are kept in a side table keyed by node address, so a node without them needs only a flag
// bit. That flag, not the presence of a map entry, tells whether an entry belongs to this node.
// The reference returned stays good while other nodes are added, since unordered_map does not move
// its elements.
DWARFInfoDB::NodeExtras& DWARFInfoDB::ExtrasOf(DWARFInfoTreeNode* node) {
    NodeExtras& extras = extras_[node];
    if (!(node->nodeFlags & DWARFInfoTreeNode::kHasExtras)) {
        extras = NodeExtras();  // left by a node that was at this address before
        node->nodeFlags |= DWARFInfoTreeNode::kHasExtras;
    }
    return extras;
}

// Looks without creating: null means that the node has no extras. The flag test spares the map
// lookup and also hides an entry left by an earlier node at the same address.
const DWARFInfoDB::NodeExtras* DWARFInfoDB::FindExtras(const DWARFInfoTreeNode* node) const {
    if (!(node->nodeFlags & DWARFInfoTreeNode::kHasExtras)) {
        return nullptr;
    }
    auto found = extras_.find(node);
    return found == extras_.end() ? nullptr : &found->second;
}

// Finds the unit by stepping back from the first one that starts after the offset. The keys are
// the offsets of the unit entries, not of their headers: with units at 0x0B and 0x10B, offset 0x80
// leads to 0x10B and back to 0x0B. Past the end of that unit the result is 0. No unit is loaded by
// this.
uint64_t DWARFInfoDB::ListBaseAt(uint32_t dieOffset) const {
    auto after = unitsByOffset.upper_bound(dieOffset);
    if (after == unitsByOffset.begin()) {
        return 0;
    }
    auto* unit = static_cast<const TreeNode_DW_TAG_compile_unit*>(std::prev(after)->second);
    return dieOffset < unit->unitEnd ? unit->listBase : 0;
}

// Walks the tree with its own stack and breaks a node's links after those of its descendants.
// Plain pointers suffice in the path, because a child stays in its parent's list until the parent
// itself is done.
void DWARFInfoDB::ReleaseTree() {
    // Parents and children count each other: every node's links are broken, leaves first, so
    // that dropping a node's children frees those nobody else holds. The walk keeps one entry
    // per level; the nesting of the tree is bounded where it is read.
    struct Level {
        DWARFInfoTreeNode* node;
        size_t next;
    };
    std::vector<Level> path{{&root, 0}};
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next < level.node->children.size()) {
            DWARFInfoTreeNode* child = level.node->children[level.next++].get();
            if (path.size() > kMaxNesting + 1) {
                child->ReleaseLinks();  // only a node that holds itself below gets this deep
                continue;
            }
            path.push_back({child, 0});
            continue;
        }
        DWARFInfoTreeNode* done = level.node;
        path.pop_back();
        // The root's own list is left alone here; Clear drops it right after this walk.
        if (done != &root) {
            done->ReleaseLinks();
        }
    }
}

// The pointer stays valid until Clear. A deque does not move its elements when it grows at the
// end, whereas in a vector a short string stored inside its object would move and leave the
// pointer dangling.
const char* DWARFInfoDB::KeepString(const std::string& text) {
    synthesizedStrings.push_back(text);
    return synthesizedStrings.back().c_str();
}

// The 16 zero bytes added behind the expression are not part of the length returned; a reader that
// overruns a truncated operand meets zeroes. The block points into the deque and lasts until
// Clear.
DataBlock DWARFInfoDB::KeepExpression(std::vector<unsigned char> bytes) {
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 16, 0);
    synthesizedExpressions.push_back(std::move(bytes));
    return {synthesizedExpressions.back().data(), length};
}

// Gives the expression that adds a member's offset: an operator byte followed by the offset in
// ULEB128. Equal offsets share one stored expression, so many members at offset 0 or 8 cost
// little.
DataBlock DWARFInfoDB::KeepMemberOffset(uint64_t offset) {
    auto found = memberOffsets_.find(offset);
    if (found != memberOffsets_.end()) {
        return found->second;
    }
    std::vector<unsigned char> expression{0x23};
    uint64_t rest = offset;
    // Seven bits go into a byte, lowest first, and the top bit says that more follow: 300 becomes
    // AC 02. The test comes at the end of the loop so that offset 0 still writes its one byte.
    do {
        unsigned char byte = rest & 0x7f;
        rest >>= 7;
        expression.push_back(static_cast<unsigned char>(byte | (rest ? 0x80 : 0)));
    } while (rest);
    DataBlock block = KeepExpression(std::move(expression));
    memberOffsets_.emplace(offset, block);
    return block;
}

// Makes the node type that fits the tag, or a plain DWARFInfoTreeNode for a tag without its own
// type. A unit already known at the offset is returned instead of a new one, so the node made by
// the first scan is the one later filled by the full load, and pointers to it stay good.
NodePtr DWARFInfoDB::CreateNode(uint32_t tag, uint32_t dieOffset) {
    if (tag == 0x11 || tag == 0x3c) {
        auto found = unitsByOffset.find(dieOffset);
        if (found != unitsByOffset.end()) {
            return NodePtr(found->second);
        }
    }
    DWARFInfoTreeNode* node = nullptr;
    switch (tag) {
    case 0x01: node = MakeNode<TreeNode_DW_TAG_array_type>(); break;
    case 0x02: node = MakeNode<TreeNode_DW_TAG_class_type>(); break;
    case 0x04: node = MakeNode<TreeNode_DW_TAG_enumeration_type>(); break;
    case 0x05: node = MakeNode<TreeNode_DW_TAG_formal_parameter>(); break;
    case 0x0a: node = MakeNode<TreeNode_DW_TAG_label>(); break;
    case 0x0b: node = MakeNode<TreeNode_DW_TAG_lexical_block>(); break;
    case 0x0d: node = MakeNode<TreeNode_DW_TAG_member>(); break;
    case 0x0f: node = MakeNode<TreeNode_DW_TAG_pointer_type>(); break;
    case 0x10: node = MakeNode<TreeNode_DW_TAG_reference_type>(); break;
    case 0x11: node = MakeNode<TreeNode_DW_TAG_compile_unit>(); break;
    case 0x13: node = MakeNode<TreeNode_DW_TAG_structure_type>(); break;
    case 0x15: node = MakeNode<TreeNode_DW_TAG_subroutine_type>(); break;
    case 0x16: node = MakeNode<TreeNode_DW_TAG_typedef>(); break;
    case 0x17: node = MakeNode<TreeNode_DW_TAG_union_type>(); break;
    case 0x18: node = MakeNode<TreeNode_DW_TAG_unspecified_parameters>(); break;
    case 0x1c: node = MakeNode<TreeNode_DW_TAG_inheritance>(); break;
    case 0x1d: node = MakeNode<TreeNode_DW_TAG_inlined_subroutine>(); break;
    case 0x1f: node = MakeNode<TreeNode_DW_TAG_ptr_to_member_type>(); break;
    case 0x21: node = MakeNode<TreeNode_DW_TAG_subrange_type>(); break;
    case 0x24: node = MakeNode<TreeNode_DW_TAG_base_type>(); break;
    case 0x26: node = MakeNode<TreeNode_DW_TAG_const_type>(); break;
    case 0x28: node = MakeNode<TreeNode_DW_TAG_enumerator>(); break;
    case 0x2e: node = MakeNode<TreeNode_DW_TAG_subprogram>(); break;
    case 0x2f: node = MakeNode<TreeNode_DW_TAG_template_type_param>(); break;
    case 0x34: node = MakeNode<TreeNode_DW_TAG_variable>(); break;
    case 0x35: node = MakeNode<TreeNode_DW_TAG_volatile_type>(); break;
    case 0x39: node = MakeNode<TreeNode_DW_TAG_namespace>(); break;
    case 0x3c: node = MakeNode<TreeNode_DW_TAG_partial_unit>(); break;
    default: node = MakeNode<DWARFInfoTreeNode>(); break;
    }
    node->db = this;
    NodePtr result(node);
    // The map holds plain pointers and does not keep the unit alive; the root's list of children
    // does. An offset of 0xFFFFFFFF means the unit has no place in the section and is not
    // registered.
    if ((tag == 0x11 || tag == 0x3c) && dieOffset != 0xFFFFFFFF) {
        unitsByOffset[dieOffset] = node;
    }
    return result;
}

// Copies the five sections and scans the unit headers; the rest of a unit is read when something
// asks for it. Whatever was loaded before is cleared, so nodes and strings from an earlier load
// must not be used afterwards. The caller's buffers are read only during the call.
void DWARFInfoDB::LoadDWARF(const unsigned char* info, uint32_t infoLength,
                            const unsigned char* abbrev, uint32_t abbrevLength,
                            const unsigned char* loc, uint32_t locLength,
                            const unsigned char* str, uint32_t strLength,
                            const unsigned char* rangesData, uint32_t rangesLength,
                            bool bigEndian, uint32_t newAddressSize) {
    clock_t started = clock();
    Clear();
    SetFlag(kBigEndian, bigEndian);
    addressSize = newAddressSize;
    const unsigned char* data[5] = {info, abbrev, loc, str, rangesData};
    const uint32_t sizes[5] = {infoLength, abbrevLength, locLength, strLength, rangesLength};
    for (int i = 0; i < 5; ++i) {
        const unsigned char* end = nullptr;
        // A null section is passed with size 0 whatever length the caller gave, so an image
        // without, say, .debug_ranges can be loaded.
        sectionCopies_[i] = CopyDebugSection(data[i], data[i] ? sizes[i] : 0, kSectionNames[i], end);
        SetSection(i, end);
    }
    ScanUnits(started);
}

// Does what LoadDWARF does but takes over the caller's buffers. Clear has to run before the loop,
// since it frees the old copies whose pointers the loop overwrites.
void DWARFInfoDB::AdoptDWARF(OwnedSection info, OwnedSection abbrev, OwnedSection loc,
                             OwnedSection str, OwnedSection rangesData, bool bigEndian,
                             uint32_t newAddressSize) {
    clock_t started = clock();
    Clear();
    SetFlag(kBigEndian, bigEndian);
    addressSize = newAddressSize;
    OwnedSection* sections[5] = {&info, &abbrev, &loc, &str, &rangesData};
    for (int i = 0; i < 5; ++i) {
        const unsigned char* end = nullptr;
        sectionCopies_[i] = AdoptDebugSection(std::move(sections[i]->data), sections[i]->size,
                                              kSectionNames[i], end);
        SetSection(i, end);
    }
    ScanUnits(started);
}

void DWARFInfoDB::SetSection(int i, const unsigned char* end) {
    const unsigned char** pairs[5][2] = {{&infoBegin, &infoEnd},
                                         {&abbrevBegin, &abbrevEnd},
                                         {&locBegin, &locEnd},
                                         {&strBegin, &strEnd},
                                         {&rangesBegin, &rangesEnd}};
    *pairs[i][0] = sectionCopies_[i];
    *pairs[i][1] = end;
}

// Sizes the abbreviation tables for the section and walks the unit headers, having LoadCompileUnit
// make one node for each unit it accepts. SetSection must have run for the five sections before,
// because the sizes come from its pointers.
void DWARFInfoDB::ScanUnits(clock_t started) {
    infoSize = static_cast<uint32_t>(infoEnd - infoBegin);
    abbrevSize = static_cast<uint32_t>(abbrevEnd - abbrevBegin);
    locSize = static_cast<uint32_t>(locEnd - locBegin);

    // Bounds the abbreviation codes that can be looked up: at least 65536, or a fifth of the
    // section size where that is more, such as 200000 for a section of 1000000 bytes.
    abbrevCodeLimit = std::max<uint32_t>(abbrevSize / 5, 0x10000);
    abbrevCodeIndex.assign(abbrevCodeLimit, 0);
    declaredCodes_.clear();
    abbrevTableLimit = abbrevSize;
    abbrevTableCount = 0;
    abbrevTable.assign(size_t(abbrevSize) + 100, 0);
    // Marks that no table is built. Clear leaves 0 here, which is a valid offset; with it a first
    // unit at abbreviation offset 0 would be read against an empty table. The mark cannot match a
    // unit, since offsets at or beyond abbrevSize are refused.
    abbrevTableOffset = 0xFFFFFFFF;

    const unsigned char* cursor = infoBegin;
    while (cursor < infoEnd) {
        if (infoEnd - cursor < 11) {
            fprintf(stderr, "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
            break;
        }
        const unsigned char* p = cursor;
        uint32_t length = ReadU32(p, IsBigEndian());
        // The length is read here as well because LoadCompileUnit reports nothing back. A unit it
        // refuses, for instance for its version, is thus still stepped over and the scan goes on
        // with the next.
        LoadCompileUnit(static_cast<uint32_t>(cursor - infoBegin), true);
        // The sum is formed in 64 bits: a length close to 2^32 would wrap in 32 bits and send the
        // cursor to a wrong place.
        if (uint64_t(length) + 4 > static_cast<uint64_t>(infoEnd - cursor)) {
            break;
        }
        cursor += uint64_t(length) + 4;
    }

    if (!skippedVersions.empty() && reportSkippedUnits) {
        uint32_t total = 0;
        std::string versions = DescribeDWARFVersions(skippedVersions, total);
        fprintf(stderr,
                "DWARFInfoDB::LoadDWARF: %u compilation unit%s of DWARF %s skipped: only versions "
                "2 to 4 are read; compile with -gdwarf-3 to debug %s\n",
                total, total == 1 ? "" : "s", versions.c_str(), total == 1 ? "it" : "them");
    }
    if (IsVerbose()) {
        printf("DWARFInfoDB::LoadDWARF: done  (%.2f seconds, %d MB allocated, %d tree-nodes (each "
               "of at least size %d), %d compilation units total)\n",
               double(clock() - started) / CLOCKS_PER_SEC, 0, static_cast<int>(nodeCount), 192,
               static_cast<int>(unitsScanned));
    }
    // Only the producer lines are stored; GetHRInfo puts the counts in front when it is called.
    hrInfo.clear();
    for (const std::string& producer : producers) {
        hrInfo += "Producer: " + producer + "\n";
    }
    if (IsVerbose()) {
        printf("DWARFInfoDB::LoadDWARF: GetHRInfo='%s'\n", GetHRInfo().c_str());
    }
}

// Unpacks the abbreviations at an offset into one flat array: tag, children flag, pairs of
// attribute and form, and a 0 at the end. A base type with two attributes takes entries 1 to 7,
// and the next abbreviation starts at 8. abbrevCodeIndex maps a code to its start. One table is
// cached at a time, so readers compare abbrevTableOffset with their unit's offset before using it.
void DWARFInfoDB::BuildAbbrevTable(uint32_t offset) {
    if (IsVerbose() && !IsQuiet()) {
        printf("DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset %d\n",
               static_cast<int>(offset));
    }
    ++abbrevTableBuilds;
    // Undeclare the codes of the previous table: codes are only declared from index 1 on.
    for (uint32_t code : declaredCodes_) {
        abbrevCodeIndex[code] = 0;
    }
    // Resetting just the codes that were declared avoids clearing an index of 65536 or more
    // entries at each change of table.
    declaredCodes_.clear();
    // Entry 0 is left unused, because an index of 0 in abbrevCodeIndex means that the code is not
    // declared.
    abbrevTableCount = 1;
    abbrevTableOffset = offset;
    const unsigned char* p = abbrevBegin + offset;
    const unsigned char* end = abbrevEnd;
    const size_t capacity = abbrevTable.size();
    while (true) {
        uint64_t code = ReadULEB128(p, end);
        if (code == 0) {
            break;
        }
        if (code >= abbrevCodeLimit) {
            if (!IsQuiet()) {
                fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (%d, limit=%d)\n",
                        static_cast<int>(code), static_cast<int>(abbrevCodeLimit));
            }
            break;
        }
        uint32_t start = abbrevTableCount;
        bool complete = false;
        // Refuses to write past the array and tells the caller, which then gives up on this
        // abbreviation.
        auto push = [&](uint64_t value) {
            if (abbrevTableCount >= capacity) {
                return false;
            }
            abbrevTable[abbrevTableCount++] = static_cast<int32_t>(value);
            return true;
        };
        if (push(ReadULEB128(p, end)) && push(p < end ? (*p++ != 0) : 0)) {
            while (true) {
                uint64_t attr = ReadULEB128(p, end);
                uint64_t form = ReadULEB128(p, end);
                if (!push(attr)) {
                    break;
                }
                // The form that pairs with the closing 0 has been read, to move past it, but is
                // not stored; the readers stop at the 0 attribute.
                if (attr == 0) {
                    complete = true;
                    break;
                }
                if (!push(form)) {
                    break;
                }
            }
        }
        if (!complete) {
            break;  // the cut abbreviation stays undeclared
        }
        // Entered only now that the abbreviation is complete, so a declared code leads to a list
        // that has its end mark. Where a code occurs twice, the later declaration wins.
        abbrevCodeIndex[code] = start;
        declaredCodes_.push_back(static_cast<uint32_t>(code));
        if (abbrevTableCount >= abbrevTableLimit) {
            if (!IsQuiet()) {
                fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF abbrevTableLimit too low (%d, limit=%d)\n",
                        static_cast<int>(abbrevTableCount), static_cast<int>(abbrevTableLimit));
            }
            break;
        }
    }
}

// Must be true before a code is passed to ReadEntry or used as an index. The range is tested
// first, since the code is a 64-bit number straight from the data.
bool DWARFInfoDB::CodeDeclared(uint64_t code) {
    if (code < abbrevCodeLimit && abbrevCodeIndex[code] != 0) {
        return true;
    }
    if (!IsQuiet()) {
        fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x%02X, ignoring rest of this compilation unit\n",
                static_cast<unsigned>(code));
    }
    return false;
}

void DWARFInfoDB::ReportUnknownForm(uint32_t form, uint32_t dieOffset) {
    if (!IsQuiet()) {
        fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: unknown attribute form 0x%x at offset 0x%x, ignoring rest of this compilation unit\n",
                form, dieOffset);
    }
}

// The depth is the number of levels open at the moment. The limit applies both to units read whole
// and to indexed ones, so the tree walks have the same bound in either case.
bool DWARFInfoDB::NestingAllowed(size_t depth, uint32_t dieOffset) {
    if (depth <= kMaxNesting) {
        return true;
    }
    if (!IsQuiet()) {
        fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DIEs nested too deeply at offset 0x%x, ignoring rest of this compilation unit\n",
                dieOffset);
    }
    return false;
}

// Makes one node and reads its attributes; the cursor must stand just behind the abbreviation
// code, and the code must be declared in the table now cached. Links to the parent and the
// children are left to the caller. After an unknown form, formError is set and the node comes back
// with the attributes read so far.
NodePtr DWARFInfoDB::ReadEntry(uint64_t code, uint32_t dieOffset, const unsigned char*& cursor,
                               AttributeReadContext& context, uint8_t unitAddressSize,
                               EntryRead& read) {
    const unsigned char* unitEnd = context.unitEnd;
    uint32_t index = abbrevCodeIndex[code];
    const uint32_t tag = static_cast<uint32_t>(abbrevTable[index]);
    read.hasChildren = abbrevTable[index + 1] != 0;
    NodePtr node = CreateNode(tag, dieOffset);
    ++nodeCount;
    node->db = this;
    node->tag = tag;
    node->dieOffset = dieOffset;
    node->addressSize = unitAddressSize;
    const bool unit = tag == 0x11 || tag == 0x3c;
    for (uint32_t i = index + 2; abbrevTable[i] != 0; i += 2) {
        uint32_t attr = static_cast<uint32_t>(abbrevTable[i]);
        uint32_t form = static_cast<uint32_t>(abbrevTable[i + 1]);
        // The abbreviation gives no fixed form here; the real one is written in the entry in front
        // of the value.
        if (form == 0x16) {
            form = static_cast<uint32_t>(ReadULEB128(cursor, unitEnd));
        }
        // A form whose size is unknown leaves no way to find the next attribute.
        const unsigned char* probe = cursor;
        if (!node->SkipValue(form, probe, context)) {
            if (read.reportFormErrors) {
                ReportUnknownForm(form, dieOffset);
            }
            read.formError = true;
            break;
        }
        if (unit && attr == 0x11 && form == 0x01 &&
            static_cast<uint64_t>(unitEnd - cursor) >= unitAddressSize) {
            // The unit's low_pc is the base of its range and location lists.
            const unsigned char* peek = cursor;
            // Read ahead on a copy of the cursor, so the attribute is still handled in the normal
            // way below. The base must be in the context early, because attributes that follow in
            // the same entry may be range lists that need it.
            read.lowPc = ReadUnsigned(peek, IsBigEndian(), unitAddressSize);
            read.hasLowPc = true;
            context.unitBase = read.lowPc;
        }
        const unsigned char* before = cursor;
        node->setAttribute(attr, form, cursor, context);
        // A node type that did not consume the value leaves the cursor in place. The base class
        // then takes it, as the next attribute can only be read once the cursor is past this
        // value.
        if (cursor == before) {
            node->DWARFInfoTreeNode::setAttribute(attr, form, cursor, context);
        }
        node->SetAttributePresent(attr);
    }
    return node;
}

// Serves two callers. The scan passes headerOnly and gets a unit node marked as not loaded; a full
// load fills that same node, usually by indexing the entries below it and making only its direct
// children. A unit refused by the checks up front adds no node and leaves the tree as it was.
void DWARFInfoDB::LoadCompileUnit(uint32_t unitOffset, bool headerOnly) {
    const bool quiet = IsQuiet();
    if (!infoBegin || unitOffset >= infoSize || infoSize - unitOffset < 11) {
        if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: insufficient data for compilation unit header\n");
        }
        return;
    }
    const unsigned char* cursor = infoBegin + unitOffset;
    AttributeReadContext context;
    context.unitStart = unitOffset;
    const bool big = IsBigEndian();
    uint32_t length = ReadU32(cursor, big);
    uint32_t version = ReadU16(cursor, big);
    unitVersion = version;
    uint32_t abbrevOffset = ReadU32(cursor, big);
    uint32_t unitAddressSize = *cursor++;
    if (version < 2 || version > 4) {
        // Counted during the scan alone, so that a later attempt to load the unit does not raise
        // the number again.
        if (headerOnly) {
            ++skippedVersions[version];
        }
        if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version %d not supported (only versions 2 and 3 are supported)\n",
                    static_cast<int>(version));
        }
        return;
    }
    // Version 2 units must agree with the address size given for the image. Units of version 3 and
    // 4 are read with the size in their own header.
    if (version == 2 && unitAddressSize != addressSize) {
        if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is %d but ELF header says address size is %d\n",
                    static_cast<int>(unitAddressSize), static_cast<int>(addressSize));
        }
        return;
    }
    // Seven bytes behind the length field are already consumed: version, abbreviation offset and
    // address size. The unsigned subtraction also catches a length below 7, since 5 - 7 wraps to
    // 0xFFFFFFFE and exceeds what is left.
    if (uint32_t(length - 7) > static_cast<uint32_t>(infoEnd - cursor)) {
        if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field\n");
        }
        return;
    }
    if (abbrevOffset >= abbrevSize) {
        if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into .debug_abbrev\n");
        }
        return;
    }
    const unsigned char* unitEnd = infoBegin + unitOffset + 4 + length;
    context.unitEnd = unitEnd;
    context.version = version;

    bool relocateLocals = false;
    // The chain of open entries. The root stays at the bottom, and surplus end marks in the data
    // do not remove it, so back() has a node to give.
    std::vector<NodePtr> parents{NodePtr(&root)};
    TreeNode_DW_TAG_compile_unit* loadedUnit = nullptr;
    uint32_t dieCount = 0;
    while (cursor < unitEnd) {
        // A nested load (a query made while reading) may have replaced the cached table.
        if (abbrevTableOffset != abbrevOffset) {
            BuildAbbrevTable(abbrevOffset);
        }
        const uint32_t dieOffset = static_cast<uint32_t>(cursor - infoBegin);
        uint64_t code = ReadULEB128(cursor, unitEnd);
        if (code == 0) {
            if (parents.size() > 1) {
                parents.pop_back();
            }
            continue;
        }
        if (!CodeDeclared(code)) {
            break;
        }
        EntryRead read;
        NodePtr node = ReadEntry(code, dieOffset, cursor, context,
                                 static_cast<uint8_t>(unitAddressSize), read);
        ++dieCount;
        const uint32_t tag = node->tag;
        if (tag == 0x11 || tag == 0x3c) {
            auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(node.get());
            if (IsVerbose() && !headerOnly && !quiet) {
                printf("DWARFInfoDB::LoadCompileUnit: %s compilation unit %s\t(size %10d, at=0x%0x, addrSize=%d, version=%d)\n",
                       "loading", unit->GetName(), static_cast<int>(length), unitOffset,
                       static_cast<int>(unitAddressSize), static_cast<int>(version));
            }
            unit->unitStart = unitOffset;
            unit->unitEnd = unitOffset + length + 4;
            // A low_pc of 0 counts as given, which is why hasLowPc is asked and not the value.
            // Without the attribute the unit's lowest address serves as the base.
            context.unitBase = read.hasLowPc ? read.lowPc : unit->GetLowestAddress();
            unit->listBase = context.unitBase;
            // Units of this producer are read whole, because their variables can sit below a
            // function other than the one whose code uses them, and moving them needs the finished
            // nodes.
            relocateLocals = strncmp(unit->GetProducer(), "ETPUC", 5) == 0;
            if (relocateLocals && IsVerbose() && !quiet) {
                printf("DWARFInfoDB::LoadCompileUnit: setting enable_erroneous_local_variable_relocation = true\n");
            }
            if (headerOnly) {
                // Ends the loop after the unit's own entry; its children are left for the full
                // load.
                cursor = unitEnd;
                unit->nodeFlags |= DWARFInfoTreeNode::kNotLoaded;
                if (*unit->GetProducer()) {
                    producers.insert(unit->GetProducer());
                }
                ++unitsScanned;
            } else {
                loadedUnit = unit;
                unit->nodeFlags &= ~DWARFInfoTreeNode::kNotLoaded;
                ++unitsLoaded;
            }
        }
        NodePtr target = parents.back();
        // Takes a variable found directly below a subprogram. When the start of its first range
        // lies outside that function, the function that holds the address becomes its parent. If
        // none is found, the variable stays where it was read.
        if (relocateLocals && tag == 0x34 && target->tag == 0x2e) {
            const RangeList& varRanges = node->GetRanges();
            if (!varRanges.empty() && !target->ContainsAddress(varRanges[0].begin)) {
                DWARFInfoTreeNode* home = FindFunctionAtAddress(varRanges[0].begin);
                if (!home) {
                    if (!quiet) {
                        fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: could not find enclosing function for local variable '%s'\n",
                                node->GetName());
                    }
                } else {
                    if (IsVerbose() && !quiet) {
                        printf("DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: moving local variable '%s' from function '%s' to function '%s'\n",
                               node->GetName(), target->GetName(), home->GetName());
                    }
                    target = home;
                }
                ++relocatedVariables;
            }
        }
        // The node of a scanned unit already hangs below the root when the unit is loaded in full;
        // adding it again would list the unit twice.
        if (node->parent.get() != &root) {
            target->AddChild(node);
            node->parent = target;
        }
        // Tested after the node was linked, so the attributes read before the unknown form remain
        // available in the tree.
        if (read.formError) {
            break;
        }
        if (loadedUnit == node.get() && !relocateLocals) {
            // The rest of the unit is indexed; its nodes are made when something reaches them.
            // (The faulty producer's units are read whole: their locals move while being read.)
            if (read.hasChildren) {
                IndexUnit(loadedUnit, cursor, context, static_cast<uint8_t>(unitAddressSize));
            }
            break;
        }
        if (read.hasChildren) {
            if (!NestingAllowed(parents.size(), dieOffset)) {
                break;
            }
            parents.push_back(node);
        }
    }
    parents.clear();
    if (loadedUnit && !loadedUnit->index) {
        loadedUnit->dieCount = dieCount;
    }
    if (loadedUnit && loadedUnit->index) {
        MakeChildren(loadedUnit);  // first: the unit's own references may point at them
    }

    // Sorted by target, references into the same unit come together. The cache keeps one unit at a
    // time, so it changes unit only when the targets move on to the next.
    std::stable_sort(context.fixups.begin(), context.fixups.end(),
                     [](const ReferenceFixup& a, const ReferenceFixup& b) {
                         return a.targetOffset < b.targetOffset;
                     });
    Offset2NodeCache cache(*this);
    for (const ReferenceFixup& fixup : context.fixups) {
        DWARFInfoTreeNode* target = cache.Lookup(fixup.targetOffset);
        if (target) {
            *fixup.slot = target;
        } else if (!quiet) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x%08x, no tree node found at this offset\n",
                    fixup.targetOffset);
        }
    }
}

// Lists the entries below a unit in reading order without making nodes, and notes the address
// ranges of subprograms and inlined calls. An entry's descendants follow it directly, up to
// subtreeEnd. For a unit 0 with children A at 1 and D at 4, and B and C below A, subtreeEnd is 4
// for A, 5 for D and 5 for the unit.
void DWARFInfoDB::IndexUnit(TreeNode_DW_TAG_compile_unit* unit, const unsigned char* cursor,
                            const AttributeReadContext& context, uint8_t unitAddressSize) {
    const bool big = IsBigEndian();
    const unsigned char* end = context.unitEnd;
    // A deque, because units keep pointers to their indexes and adding another at the end must not
    // move the earlier ones.
    unitIndexes_.emplace_back();
    UnitIndex& index = unitIndexes_.back();
    index.unitStart = context.unitStart;
    index.end = end;
    index.base = context.unitBase;
    index.version = context.version;
    index.addressSize = unitAddressSize;
    // The table in the cache is the one for this unit at this point; its offset is kept so that
    // MakeChildren can build it again after another unit has replaced it.
    index.abbrevOffset = abbrevTableOffset;
    index.dies.push_back({unit->dieOffset, 0, static_cast<uint16_t>(unit->tag), 0});
    std::vector<uint32_t> open{0};  // entries whose children are being read
    RangeList ranges;
    while (cursor < end) {
        const uint32_t dieOffset = static_cast<uint32_t>(cursor - infoBegin);
        uint64_t code = ReadULEB128(cursor, end);
        if (code == 0) {
            if (open.size() > 1) {
                index.dies[open.back()].subtreeEnd = static_cast<uint32_t>(index.dies.size());
                open.pop_back();
            }
            continue;
        }
        if (!CodeDeclared(code)) {
            break;
        }
        const uint32_t abbrev = abbrevCodeIndex[code];
        const uint32_t tag = static_cast<uint32_t>(abbrevTable[abbrev]);
        const bool hasChildren = abbrevTable[abbrev + 1] != 0;
        const uint32_t self = static_cast<uint32_t>(index.dies.size());
        // An entry first counts as having no descendants. If it has children, subtreeEnd is set
        // again when their end mark is read.
        index.dies.push_back({dieOffset, self + 1, static_cast<uint16_t>(tag), 0});
        // Subprograms and inlined calls note their own ranges, read as their nodes read them.
        const bool scope = tag == 0x2e || tag == 0x1d;
        uint8_t flags = 0;
        bool rangeList = false;
        ranges.clear();
        bool formError = false;
        for (uint32_t i = abbrev + 2; abbrevTable[i] != 0; i += 2) {
            const uint32_t attr = static_cast<uint32_t>(abbrevTable[i]);
            uint32_t form = static_cast<uint32_t>(abbrevTable[i + 1]);
            if (form == 0x16) {
                form = static_cast<uint32_t>(ReadULEB128(cursor, end));
            }
            // The cursor moves over the value first, which proves that the form is known and
            // complete; the start is kept for the few attributes decoded below.
            const unsigned char* value = cursor;
            if (!SkipFormValue(form, cursor, end, unitAddressSize, context.version, big)) {
                ReportUnknownForm(form, dieOffset);
                formError = true;
                break;
            }
            if (!scope) {
                continue;
            }
            uint64_t number = 0;
            if (attr == 0x31) {
                flags |= UnitIndex::kOrigin;
            } else if (attr == 0x3c) {
                // As the node reads it: an unreadable value counts as 0.
                ReadIntForm(form, value, end, unitAddressSize, big, number);
                // Two separate facts: that the attribute is present, and what it says.
                // VisitFunctionDefinitions needs the first to know that the entry itself settles
                // the question, even when the value is 0.
                flags = (flags | UnitIndex::kDeclarationAttr) & ~UnitIndex::kDeclaration;
                flags |= number != 0 ? UnitIndex::kDeclaration : 0;
            } else if ((attr == 0x11 || attr == 0x12 || attr == 0x55) &&
                       ReadIntForm(form, value, end, unitAddressSize, big, number) ==
                           IntFormResult::Value) {
                if (attr == 0x11) {
                    ApplyLowPc(ranges, number, rangeList);
                } else if (attr == 0x12) {
                    ApplyHighPc(ranges, number, form == 0x01, rangeList);
                } else {
                    ranges = DecodeRangeList(number, unitAddressSize, index.base);
                    rangeList = true;
                }
            }
        }
        // Set for a list that is not empty, even if its ranges are; the test below keeps empty and
        // reversed ranges out of scopes.
        if (!ranges.empty()) {
            flags |= UnitIndex::kOwnRanges;
        }
        index.dies[self].flags = flags;
        for (const AddressRange& r : ranges) {
            if (r.begin < r.end) {
                index.scopes.push_back({r.begin, r.end, self});
            }
        }
        if (formError) {
            break;
        }
        if (hasChildren) {
            if (!NestingAllowed(open.size(), dieOffset)) {
                break;
            }
            open.push_back(self);
        }
    }
    // Closes what is still open, with the unit itself at entry 0 among it. Entries cut off by an
    // error or by missing end marks get the end of the list as their end.
    for (uint32_t entry : open) {
        index.dies[entry].subtreeEnd = static_cast<uint32_t>(index.dies.size());
    }
    std::sort(index.scopes.begin(), index.scopes.end(),
              [](const UnitIndex::Scope& a, const UnitIndex::Scope& b) {
                  return a.begin < b.begin;
              });
    index.scopesEndBefore.resize(index.scopes.size());
    uint64_t highest = 0;
    for (size_t i = 0; i < index.scopes.size(); ++i) {
        // The highest end among the scopes up to i. For ranges 0x100-0x400, 0x120-0x140 and
        // 0x200-0x210 the values are 0x400 three times, which tells a backward search that an
        // early, long range may still reach the address.
        highest = std::max(highest, index.scopes[i].end);
        index.scopesEndBefore[i] = highest;
    }
    index.dies.shrink_to_fit();
    index.scopes.shrink_to_fit();
    // Runs parallel to dies, and a null pointer means that the node is not made yet. The list of
    // entries must be complete before this, since the positions are shared.
    index.nodes.assign(index.dies.size(), nullptr);
    index.nodes[0] = unit;
    unit->index = &index;
    unit->dieCount = static_cast<uint32_t>(index.dies.size());
}

// Binary search, which works because the entries were added at rising offsets. An offset that is
// not the start of an entry gives npos.
size_t UnitIndex::Find(uint32_t offset) const {
    auto at = std::lower_bound(dies.begin(), dies.end(), offset,
                               [](const Die& d, uint32_t o) { return d.offset < o; });
    return at != dies.end() && at->offset == offset ? size_t(at - dies.begin()) : std::string::npos;
}

// Makes nodes for the direct children of an indexed node and leaves deeper levels for later calls.
// A node that Locate does not recognise is left as it is. The new nodes' references are queued,
// since resolving one may make yet more nodes.
void DWARFInfoDB::MakeChildren(DWARFInfoTreeNode* parent) {
    UnitIndex* index = nullptr;
    size_t first = 0;
    if (!Locate(parent, index, first)) {
        return;
    }
    AttributeReadContext context;
    context.unitEnd = index->end;
    context.unitStart = index->unitStart;
    context.unitBase = index->base;
    context.version = index->version;
    const size_t last = index->dies[first].subtreeEnd;
    size_t count = 0;
    // Going from one subtreeEnd to the next visits siblings and passes over their descendants.
    // This first round only counts them, so that the list of children is allocated once.
    for (size_t c = first + 1; c < last; c = index->dies[c].subtreeEnd) {
        ++count;
    }
    parent->children.reserve(parent->children.size() + count);
    for (size_t c = first + 1; c < last; c = index->dies[c].subtreeEnd) {
        // Tested for each child, because reading a node can load another unit and replace the
        // cached table.
        if (abbrevTableOffset != index->abbrevOffset) {
            BuildAbbrevTable(index->abbrevOffset);
        }
        const uint32_t offset = index->dies[c].offset;
        const unsigned char* cursor = infoBegin + offset;
        uint64_t code = ReadULEB128(cursor, index->end);
        if (code == 0 || code >= abbrevCodeLimit || abbrevCodeIndex[code] == 0) {
            break;  // cannot happen for an indexed entry; reported when the unit was indexed
        }
        EntryRead read;
        // The indexing has already reported an unknown form in this entry; a second message here
        // would repeat it.
        read.reportFormErrors = false;
        NodePtr node = ReadEntry(code, offset, cursor, context, index->addressSize, read);
        // Recorded by hand, as Locate accepts a node only if the index names that very node.
        // Without this the child could not make its own children.
        index->nodes[c] = node.get();
        if (index->dies[c].subtreeEnd > c + 1) {
            // An entry whose subtree ends right behind it has no descendants and is not marked, so
            // nothing is looked up for it later.
            node->nodeFlags |= DWARFInfoTreeNode::kChildrenPending;
        }
        parent->AddChild(node);
        node->parent = parent;
    }
    pendingFixups_.insert(pendingFixups_.end(), context.fixups.begin(), context.fixups.end());
    ResolvePendingFixups();
}

// Fills in the queued links between nodes. A call that arrives while the loop is running returns
// at once, so the nodes made by that call may have unresolved links until the outer loop reaches
// them.
void DWARFInfoDB::ResolvePendingFixups() {
    // Resolving may make further nodes, whose references join the queue: one loop drains it,
    // so that chains of references never nest calls.
    if (resolvingFixups_) {
        return;
    }
    resolvingFixups_ = true;
    Offset2NodeCache cache(*this);
    while (!pendingFixups_.empty()) {
        // Copied and removed before the lookup, because the lookup can append to the same queue.
        ReferenceFixup fixup = pendingFixups_.front();
        pendingFixups_.pop_front();
        DWARFInfoTreeNode* target = cache.Lookup(fixup.targetOffset);
        if (target) {
            *fixup.slot = target;
        } else if (!IsQuiet()) {
            fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x%08x, no tree node found at this offset\n",
                    fixup.targetOffset);
        }
    }
    resolvingFixups_ = false;
}

// Finds a node's place in the index of its unit, and returns false for nodes that have none: those
// of units read whole, and units not loaded or without children. The offset alone is not enough;
// the index must point to this node, or another node with the same offset would get its children.
bool DWARFInfoDB::Locate(DWARFInfoTreeNode* node, UnitIndex*& index, size_t& i) {
    if (auto* unit = dynamic_cast<TreeNode_DW_TAG_compile_unit*>(node)) {
        index = unit->index;
        i = 0;
        return index != nullptr && index->nodes[0] == node;
    }
    auto after = unitsByOffset.upper_bound(node->dieOffset);
    if (after == unitsByOffset.begin()) {
        return false;
    }
    auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(std::prev(after)->second);
    if (!unit->index || node->dieOffset >= unit->unitEnd) {
        return false;
    }
    size_t k = unit->index->Find(node->dieOffset);
    if (k == std::string::npos || unit->index->nodes[k] != node) {
        return false;
    }
    index = unit->index;
    i = k;
    return true;
}

DWARFInfoTreeNode* DWARFInfoDB::NodeAt(UnitIndex& index, size_t i) {
    // Down from the unit, making each level's children, to the entry: the children of a node
    // are in .debug_info order, so the last one starting at or before it holds it.
    const uint32_t target = index.dies[i].offset;
    DWARFInfoTreeNode* node = index.nodes[0];
    for (uint32_t depth = 0; !index.nodes[i] && node && depth <= kMaxNesting + 1; ++depth) {
        const NodeList& children = node->GetChildren();
        auto after = std::upper_bound(children.begin(), children.end(), target,
                                      [](uint32_t o, const NodePtr& c) { return o < c->dieOffset; });
        node = after == children.begin() ? nullptr : std::prev(after)->get();
    }
    return index.nodes[i];
}

// Finds the unit as ListBaseAt does, but also loads it, so the caller may go on to its entries.
// Null means that the offset lies before the first unit entry or behind the end of the unit before
// it.
TreeNode_DW_TAG_compile_unit* DWARFInfoDB::UnitHolding(uint32_t dieOffset) {
    auto after = unitsByOffset.upper_bound(dieOffset);
    if (after == unitsByOffset.begin()) {
        return nullptr;
    }
    auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(std::prev(after)->second);
    if (dieOffset >= unit->unitEnd) {
        return nullptr;
    }
    unit->GetChildren();  // loads a unit that was only scanned
    return unit;
}

// The counts are read at the time of the call, so the number of loaded units grows as units are
// used, while the producer lines stay as the scan left them.
std::string DWARFInfoDB::GetHRInfo() const {
    std::string text = "Number of compilation units total: " + std::to_string(unitsScanned) + "\n";
    text += "Number of compilation units loaded: " + std::to_string(unitsLoaded) + "\n";
    text += hrInfo;
    if (relocatedVariables) {
        text += "Number of erroneous local variables relocated: " +
                std::to_string(relocatedVariables) + "\n";
    }
    return text;
}

// ---- lookups --------------------------------------------------------------------------------

DWARFInfoTreeNode* Offset2NodeCache::Lookup(uint32_t offset) {
    // Works within one current unit and searches for another only when the offset leaves it. An
    // indexed unit is answered through its index, a unit without one through a sorted table of its
    // nodes. Runs of lookups in the same unit are therefore cheap, and jumping between units read
    // whole rebuilds the table each time.
    auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(currentUnit_);
    if (!unit || offset < unit->unitStart || offset >= unit->unitEnd) {
        currentUnit_ = nullptr;
        table_.clear();
        const NodeList& units = db_.root.children;
        const size_t count = units.size();
        for (size_t i = 0; i < count; ++i) {
            // Starts with the unit after the last one found and wraps around: with 5 units and a
            // start at 3 the order is 3, 4, 0, 1, 2. Lookups with rising offsets mostly hit at the
            // first try.
            size_t index = (i + nextUnitIndex_) % count;
            auto* candidate = dynamic_cast<TreeNode_DW_TAG_compile_unit*>(units[index].get());
            if (!candidate) {
                fprintf(stderr, "DWARFInfoDB::FindNode: ignoring node under root which is neither DW_TAG_compile_unit nor DW_TAG_partial_unit.\n");
                continue;
            }
            if (candidate->unitStart <= offset && offset < candidate->unitEnd) {
                currentUnit_ = candidate;
                nextUnitIndex_ = static_cast<uint32_t>(index + 1);
                break;
            }
        }
        if (!currentUnit_) {
            printf("DWARFInfoDB::Offset2NodeCache::Lookup(%#x): no (partial) compilation unit found for this offset\n",
                   offset);
            return nullptr;
        }
        unit = static_cast<TreeNode_DW_TAG_compile_unit*>(currentUnit_);
        ++tableBuilds_;
        unit->GetChildren();  // loads the unit if it is not yet
        if (!unit->index) {
            // A unit read whole: a table of all its nodes.
            table_.reserve(unit->dieCount);
            Enter(unit, unit->unitStart, unit->unitEnd);
        }
    }
    if (unit->index) {
        size_t i = unit->index->Find(offset);
        return i == std::string::npos ? nullptr : db_.NodeAt(*unit->index, i);
    }
    // The last of equal offsets wins, as a later node entered at the same place would.
    auto after = std::upper_bound(table_.begin(), table_.end(), offset,
                                  [](uint32_t wanted, const Entry& entry) {
                                      return wanted < entry.offset;
                                  });
    if (after == table_.begin() || (after - 1)->offset != offset) {
        return nullptr;
    }
    return (after - 1)->node;
}

// Lists the nodes below a unit with an explicit stack, so deep trees do not use up the call stack.
// Nodes with offsets outside the unit are left out of the table, but their children are still
// visited.
void Offset2NodeCache::Enter(DWARFInfoTreeNode* top, uint32_t start, uint32_t end) {
    std::vector<DWARFInfoTreeNode*> pending{top};
    bool sorted = true;
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        if (node->dieOffset >= start && node->dieOffset < end) {
            sorted = sorted && (table_.empty() || table_.back().offset <= node->dieOffset);
            table_.push_back({node->dieOffset, node});
        }
        const NodeList& children = node->GetChildren();
        // Pushed in reverse, so that the first child is taken off the stack first and the walk
        // follows the order of the entries.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(it->get());
        }
    }
    // The walk is in DIE order unless nodes were moved to another parent.
    if (!sorted) {
        std::stable_sort(table_.begin(), table_.end(), [](const Entry& a, const Entry& b) {
            return a.offset < b.offset;
        });
    }
}

// Finds the function or inlined call at an address within the subtree of entry first. The index
// narrows the search to entries whose ranges hold the address, and nodes are made for those alone.
// With functionsOnly the outermost subprogram is returned, otherwise the innermost scope.
DWARFInfoTreeNode* DWARFInfoDB::ScopeFromIndex(UnitIndex& index, size_t first, uint64_t address,
                                               bool functionsOnly) {
    const size_t last = index.dies[first].subtreeEnd;
    // The ranges that begin at or below the address, back to where none reaches past it.
    std::vector<uint32_t> holders;
    size_t k = size_t(std::upper_bound(index.scopes.begin(), index.scopes.end(), address,
                                       [](uint64_t a, const UnitIndex::Scope& s) {
                                           return a < s.begin;
                                       }) -
                      index.scopes.begin());
    // Looking for 0x300 among 0x100-0x400, 0x120-0x140 and 0x200-0x210 starts behind the third
    // range and goes back to the first, the only holder. For 0x500 the highest end is 0x400 and
    // the loop does not start.
    while (k > 0 && index.scopesEndBefore[k - 1] > address) {
        --k;
        const UnitIndex::Scope& s = index.scopes[k];
        if (s.end > address && s.die >= first && s.die < last &&
            (!functionsOnly || index.dies[s.die].tag == 0x2e)) {
            holders.push_back(s.die);
        }
    }
    // Entry numbers follow the order of .debug_info, which both results below rely on. An entry
    // with several overlapping ranges may have been added more than once.
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    // The nodes decide what the entries cannot: a declaration inherited from an origin.
    std::vector<std::pair<uint32_t, DWARFInfoTreeNode*>> found;
    for (uint32_t die : holders) {
        DWARFInfoTreeNode* node = NodeAt(index, die);
        if (node && (node->tag == 0x2e || node->tag == 0x1d) && !node->IsDeclaration() &&
            node->ContainsAddress(address)) {
            if (functionsOnly) {
                return node;  // the first in .debug_info order is the outermost
            }
            found.push_back({die, node});
        }
    }
    // The innermost: the first entry none of whose descendants also holds the address (a
    // descendant follows its ancestor directly in this order).
    for (size_t j = 0; j < found.size(); ++j) {
        // If entry 5 ends its subtree at 12 and entry 8 also holds the address, 8 lies inside 5,
        // so 5 is passed over and 8 is tried next.
        if (j + 1 == found.size() || found[j + 1].first >= index.dies[found[j].first].subtreeEnd) {
            return found[j].second;
        }
    }
    return nullptr;
}

// Searches below the given node, or the whole tree for null. A unit whose ranges do not hold the
// address is turned down before it is loaded, so a lookup does not read the other units. Indexed
// nodes are answered by ScopeFromIndex; the rest is walked.
DWARFInfoTreeNode* DWARFInfoDB::FindScopeAtAddress(uint64_t address, DWARFInfoTreeNode* node) {
    if (!node) {
        node = &root;
    }
    if (IsUnit(node)) {
        if (!node->ContainsAddress(address)) {
            return nullptr;
        }
        node->GetChildren();  // a unit only scanned so far is loaded, and indexed
    }
    UnitIndex* index = nullptr;
    size_t first = 0;
    if (Locate(node, index, first)) {
        return ScopeFromIndex(*index, first, address, false);
    }
    // Children are asked before the node itself, which makes the result the innermost scope, in
    // line with the indexed search.
    for (const NodePtr& child : node->GetChildren()) {
        if (DWARFInfoTreeNode* found = FindScopeAtAddress(address, child.get())) {
            return found;
        }
    }
    if ((node->tag == 0x1d || node->tag == 0x2e) && !node->IsDeclaration() &&
        node->ContainsAddress(address)) {
        return node;
    }
    return nullptr;
}

// Like FindScopeAtAddress, but for subprograms only, and the node is tested before its children,
// so the outermost function wins. A lookup inside an inlined call gives the function that contains
// the call.
DWARFInfoTreeNode* DWARFInfoDB::FindFunctionAtAddress(uint64_t address, DWARFInfoTreeNode* node) {
    if (!node) {
        node = &root;
    }
    if (IsUnit(node)) {
        // A unit with searchWithoutRanges set is loaded and searched even though its own ranges do
        // not hold the address; other units are left out in that case.
        if (!node->searchWithoutRanges && !node->ContainsAddress(address)) {
            return nullptr;
        }
        node->GetChildren();
    }
    UnitIndex* index = nullptr;
    size_t first = 0;
    if (Locate(node, index, first)) {
        return ScopeFromIndex(*index, first, address, true);
    }
    if (node->tag == 0x2e && !node->IsDeclaration() && node->ContainsAddress(address)) {
        return node;
    }
    // A function that does not hold the address may still hold the definition of one that does
    // (a lambda's body, a member function of a local class), outside its own ranges.
    for (const NodePtr& child : node->GetChildren()) {
        if (DWARFInfoTreeNode* found = FindFunctionAtAddress(address, child.get())) {
            return found;
        }
    }
    return nullptr;
}

// Calls visit for function definitions below a node and does not look inside a definition once it
// has been visited. Null means the whole tree, and since scanned units are loaded on the way, a
// first call over the tree can be costly.
void DWARFInfoDB::VisitFunctionDefinitions(DWARFInfoTreeNode* node,
                                           const std::function<void(DWARFInfoTreeNode*)>& visit) {
    if (!node) {
        node = &root;
    }
    if (IsUnit(node)) {
        node->GetChildren();  // loads, and indexes, a unit only scanned so far
    }
    UnitIndex* index = nullptr;
    size_t first = 0;
    if (Locate(node, index, first)) {
        // The walk below, over the entries in tree order: a subprogram whose own attributes
        // settle that it is a declaration, or a definition without ranges, needs no node.
        const size_t last = index->dies[first].subtreeEnd;
        for (size_t k = first; k < last;) {
            const UnitIndex::Die& die = index->dies[k];
            if (die.tag != 0x2e) {
                ++k;
                continue;
            }
            const bool origin = die.flags & UnitIndex::kOrigin;
            // The entry's own flags decide if it has a declaration attribute, or if it has no
            // origin link it could inherit one from. An entry with an origin and no such attribute
            // needs its node, which can follow the link.
            const bool settled = (die.flags & UnitIndex::kDeclarationAttr) || !origin;
            const bool declaration = die.flags & UnitIndex::kDeclaration;
            if (settled && declaration) {
                ++k;  // its children are walked
            } else if (settled && !origin && !(die.flags & UnitIndex::kOwnRanges)) {
                k = die.subtreeEnd;  // a definition with no ranges to enter
            } else if (DWARFInfoTreeNode* found = NodeAt(*index, k); found && !found->IsDeclaration()) {
                visit(found);
                // Continues behind the whole subtree, so functions nested in this definition are
                // not visited; the tree walk further down returns after a visit for the same
                // effect.
                k = die.subtreeEnd;
            } else {
                ++k;
            }
        }
        return;
    }
    if (node->tag == 0x2e && !node->IsDeclaration()) {
        visit(node);
        return;
    }
    NodeList children = node->GetChildren();  // held: the walk may add nodes
    for (const NodePtr& child : children) {
        VisitFunctionDefinitions(child.get(), visit);
    }
}

// Asking a unit for its children is what loads it. The loop works by position and reads the size
// anew on each pass, so it holds no iterator while units are being loaded. For null the list
// returned is the root's own list of units.
const NodeList& DWARFInfoDB::LoadAllCompileUnits(DWARFInfoTreeNode* node) {
    if (!node) {
        node = &root;
    }
    const NodeList& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->GetChildren();
    }
    return children;
}

// Looks for an enumerator by name below a node, or in the whole tree for null, and takes the first
// match in tree order. Units that were only scanned are not loaded for this, so the result depends
// on what has been loaded so far. The outputs are written only when a match is found.
bool DWARFInfoDB::FindEnumerator(const std::string& wanted, int64_t& value,
                                 int64_t& signExtendedValue, DWARFInfoTreeNode* node,
                                 uint32_t* widthOut) {
    if (!node) {
        node = &root;
    }
    if (node->nodeFlags & DWARFInfoTreeNode::kChildrenPending) {
        node->GetChildren();  // made on demand below a loaded unit; scanned units stay unloaded
    }
    if (node->tag != 0x04) {
        for (const NodePtr& child : node->children) {
            if (FindEnumerator(wanted, value, signExtendedValue, child.get(), widthOut)) {
                return true;
            }
        }
        return false;
    }
    for (const NodePtr& child : node->children) {
        if (child->tag != 0x28 || wanted != child->GetName()) {
            continue;
        }
        // The width comes from the enumeration, not from the enumerator; without a byte size 32
        // bits are assumed.
        uint32_t width = node->HasAttribute(0x0b) ? 8 * node->GetByteSize() : 32;
        int64_t v = child->GetConstValue();
        if (widthOut) {
            *widthOut = width;
        }
        value = v;
        signExtendedValue = v;
        // Copies the sign bit upwards: in an 8-bit enumeration 0xFF becomes -1 and 0x7F stays 127.
        // Widths of 0 and of 64 or more are left out, since the shifts would then be undefined,
        // and a 64-bit value needs no extension.
        if (width > 0 && width < 64 && ((uint64_t(v) >> (width - 1)) & 1)) {
            signExtendedValue = static_cast<int64_t>(uint64_t(v) | (~uint64_t(0) << width));
        }
        return true;
    }
    return false;
}

// Returns the first producer below the node that is not empty, or an empty string, so the result
// can be used without a null test. A unit is answered from its own entry before its children are
// asked for, so no unit is loaded here.
const char* DWARFInfoDB::GetProducerOf(DWARFInfoTreeNode* node) {
    if (!node) {
        node = &root;
    }
    if (IsUnit(node)) {
        return node->GetProducer();
    }
    for (const NodePtr& child : node->GetChildren()) {
        const char* producer = GetProducerOf(child.get());
        if (*producer) {
            return producer;
        }
    }
    return "";
}

}  // namespace DebugInfoDB
