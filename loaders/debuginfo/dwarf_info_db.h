#pragma once
// The DWARF debugging-information entries of one image as a tree of counted nodes. Units are
// scanned cheaply (their own DIE only) and indexed when a query first needs their children; the
// nodes below a unit are made when a walk, a reference or an address query reaches them.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DebugInfoDB {

class RCObject {
public:
    RCObject() = default;
    // A copy is another object: it starts without references of its own.
    RCObject(const RCObject&) {}
    RCObject& operator=(const RCObject&) { return *this; }
    virtual ~RCObject() = default;
    int32_t refCount = 0;
};

template <typename T>
class RCPtr {
public:
    RCPtr() = default;
    RCPtr(T* object) : object_(object) { take(); }  // NOLINT: implicit like a plain pointer
    RCPtr(const RCPtr& other) : object_(other.object_) { take(); }
    RCPtr(RCPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    template <typename U>
    RCPtr(const RCPtr<U>& other) : object_(other.get()) { take(); }  // NOLINT
    ~RCPtr() { drop(); }
    RCPtr& operator=(const RCPtr& other) { return assign(other.object_); }
    RCPtr& operator=(RCPtr&& other) noexcept {
        T* old = object_;
        object_ = other.object_;
        if (&other != this) {
            other.object_ = nullptr;
            release(old);
        }
        return *this;
    }
    RCPtr& operator=(T* object) { return assign(object); }
    void reset() {
        T* old = object_;
        object_ = nullptr;
        release(old);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    RCPtr& assign(T* object) {
        if (object) {
            ++object->refCount;
        }
        T* old = object_;
        object_ = object;
        release(old);
        return *this;
    }
    void take() {
        if (object_) {
            ++object_->refCount;
        }
    }
    void drop() { release(object_); }
    static void release(T* object) {
        if (object && object->refCount-- == 1) {
            delete object;
        }
    }
    T* object_ = nullptr;
};

// A vector held in one pointer: its length and capacity sit in front of the elements on the
// heap, and an empty list holds nothing there. Millions of nodes carry a few of these, most of
// them empty.
template <typename T>
class CompactList {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<T*>;
    using const_reverse_iterator = std::reverse_iterator<const T*>;

    CompactList() = default;
    CompactList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    CompactList(const CompactList& other) { assign(other.begin(), other.end()); }
    CompactList(CompactList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    CompactList(const std::vector<T>& items) { assign(items.begin(), items.end()); }  // NOLINT
    ~CompactList() { release(); }
    CompactList& operator=(const CompactList& other) {
        if (this != &other) {
            CompactList copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactList& operator=(CompactList&& other) noexcept {
        CompactList taken(std::move(other));
        swap(taken);
        return *this;
    }
    CompactList& operator=(const std::vector<T>& items) {
        CompactList copy(items);
        swap(copy);
        return *this;
    }
    void swap(CompactList& other) noexcept { std::swap(block_, other.block_); }

    size_t size() const { return block_ ? block_->size : 0; }
    size_t capacity() const { return block_ ? block_->capacity : 0; }
    bool empty() const { return size() == 0; }
    T* data() { return block_ ? block_->items() : nullptr; }
    const T* data() const { return block_ ? block_->items() : nullptr; }
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    const T* cbegin() const { return begin(); }
    const T* cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& at(size_t i) { return data()[checked(i)]; }
    const T& at(size_t i) const { return data()[checked(i)]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size() - 1]; }
    const T& back() const { return data()[size() - 1]; }

    void reserve(size_t wanted) {
        if (wanted > capacity()) {
            regrow(wanted);
        }
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size() == capacity()) {
            // An element of this list may be the argument: made before the move.
            T item(std::forward<Args>(args)...);
            regrow(size() < 2 ? size() + 1 : size() + size() / 2);
            new (end()) T(std::move(item));
        } else {
            new (end()) T(std::forward<Args>(args)...);
        }
        ++block_->size;
        return back();
    }
    void pop_back() {
        back().~T();
        --block_->size;
    }
    T* erase(T* at) {
        std::move(at + 1, end(), at);
        pop_back();
        return at;
    }
    void clear() { release(); }
    void shrink_to_fit() {
        if (size() == 0) {
            release();
        } else if (size() < capacity()) {
            regrow(size());
        }
    }
    template <typename It>
    void assign(It first, It last) {
        clear();
        const size_t count = static_cast<size_t>(std::distance(first, last));
        if (count == 0) {
            return;
        }
        regrow(count);
        for (; first != last; ++first) {
            new (end()) T(*first);
            ++block_->size;
        }
    }

private:
    struct alignas(alignof(T) > 8 ? alignof(T) : 8) Block {
        uint32_t size;
        uint32_t capacity;
        T* items() { return reinterpret_cast<T*>(this + 1); }
        const T* items() const { return reinterpret_cast<const T*>(this + 1); }
    };
    size_t checked(size_t i) const {
        if (i >= size()) {
            throw std::out_of_range("CompactList::at");
        }
        return i;
    }
    void regrow(size_t wanted) {
        if (wanted > UINT32_MAX) {
            throw std::length_error("CompactList");
        }
        void* memory = ::operator new(sizeof(Block) + wanted * sizeof(T));
        Block* grown = static_cast<Block*>(memory);
        grown->size = 0;
        grown->capacity = static_cast<uint32_t>(wanted);
        for (T& item : *this) {
            new (grown->items() + grown->size) T(std::move(item));
            ++grown->size;
        }
        release();
        block_ = grown;
    }
    void release() {
        if (!block_) {
            return;
        }
        Block* old = block_;
        block_ = nullptr;
        for (uint32_t i = 0; i < old->size; ++i) {
            old->items()[i].~T();
        }
        ::operator delete(old);
    }
    Block* block_ = nullptr;
};

struct AddressRange {
    uint64_t begin = 0;
    uint64_t end = 0;  // exclusive
    uint64_t base = 0;
    uint8_t baseSelected = 0;
};

struct DataBlock {
    const unsigned char* data = nullptr;
    uint32_t length = 0;
};

struct LocationEntry {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t base = 0;
    uint8_t baseSelected = 0;
    DataBlock expression;
};
using LocationList = CompactList<LocationEntry>;
using RangeList = CompactList<AddressRange>;

class DWARFInfoTreeNode;
class DWARFInfoDB;
using NodeList = CompactList<RCPtr<DWARFInfoTreeNode>>;

struct ReferenceFixup {
    RCPtr<DWARFInfoTreeNode>* slot = nullptr;
    uint32_t targetOffset = 0;
};

struct AttributeReadContext {
    std::vector<ReferenceFixup> fixups;
    const unsigned char* unitEnd = nullptr;
    uint32_t unitStart = 0;
    uint64_t unitBase = 0;
    uint32_t version = 2;  // sizes of ref_addr and of the list-offset forms depend on it
};

bool IsBlockForm(uint32_t form);
bool IsConstantForm(uint32_t form);
bool IsSingleLocation(const LocationList& list);
const LocationEntry* FindLocationEntry(uint64_t address, const LocationList& list);

// What DW_AT_low_pc and DW_AT_high_pc (an address, or with isAddress false an offset from low_pc)
// do to an entry's ranges; nothing beside a range list, whose base a unit's low_pc is.
void ApplyLowPc(RangeList& ranges, uint64_t value, bool hasRangeList);
void ApplyHighPc(RangeList& ranges, uint64_t value, bool isAddress,
                 bool hasRangeList);
// A constant or address of one of the integer forms (blocks of 1, 2, 4 or 8 bytes included),
// read without messages; the cursor moves past what was read. A block of another length gives
// BlockLength with its length in value (the block is passed over).
enum class IntFormResult { Value, BlockLength, TooFew, WrongForm };
IntFormResult ReadIntForm(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                          uint32_t addressSize, bool bigEndian, uint64_t& value);
// The length that starts a value of a block form (block1, 2, 4, block, exprloc); 0 when the
// length itself is cut off by end.
uint64_t ReadBlockLength(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                         bool bigEndian);
// Moves the cursor past a value of the form, never beyond end; false for an unknown form.
bool SkipFormValue(uint32_t form, const unsigned char*& cursor, const unsigned char* end,
                   uint32_t addressSize, uint32_t version, bool bigEndian);

std::string BytesToHex(const unsigned char* bytes, uint32_t length);
std::string LocationExpressionToString(const DataBlock& block, bool bigEndian,
                                       uint32_t addressSize);

// A location attribute that few nodes of a kind have: held out of line, so that the others pay
// one pointer for it instead of an empty list.
class RareLocation {
public:
    RareLocation() = default;
    RareLocation(const RareLocation&) = delete;
    RareLocation& operator=(const RareLocation&) = delete;
    ~RareLocation() { delete held_; }
    RareLocation& operator=(LocationList&& list) {
        delete held_;
        held_ = list.empty() ? nullptr : new LocationList(std::move(list));
        return *this;
    }
    const LocationList& get() const;
    operator const LocationList&() const { return get(); }  // NOLINT: reads like the list

private:
    LocationList* held_ = nullptr;
};

class DWARFInfoTreeNode : public RCObject {
public:
    ~DWARFInfoTreeNode() override;

    virtual void setAttribute(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                              AttributeReadContext& context);
    virtual uint32_t GetVisibility() const;
    virtual const char* GetName() const;
    virtual uint32_t GetDeclColumn() const;
    virtual uint32_t GetDeclFile() const;
    virtual uint32_t GetDeclLine() const;
    virtual uint32_t GetAccessibility() const;
    virtual bool IsDeclaration() const;
    virtual DWARFInfoTreeNode* GetAbstractOrigin() const;
    virtual DWARFInfoTreeNode* GetType() const;
    virtual uint32_t GetByteSize();
    virtual const RangeList& GetRanges() const;
    virtual RangeList& GetRanges();
    virtual uint32_t GetStartScope() const;
    virtual const LocationList& GetLocation() const;
    virtual LocationList& GetOwnLocation();
    virtual LocationList& GetOwnFrameBase();
    virtual const LocationList& GetSegment() const;
    virtual int64_t GetConstValue() const { return 0; }
    virtual const char* GetConstValueString() const { return nullptr; }
    virtual bool IsExternal() const { return false; }
    virtual bool IsArtificial() const { return false; }
    virtual const char* GetLinkageName() const { return ""; }
    virtual int32_t GetBitOffset() const { return 0; }
    virtual uint32_t GetBitSize() const { return 0; }
    virtual int32_t GetStmtList() const { return 0; }
    virtual uint32_t GetLanguage() const { return 0; }
    virtual const char* GetCompDir() const { return ""; }
    virtual RCPtr<DWARFInfoTreeNode> GetContainingType() const { return {}; }
    virtual uint32_t GetUpperBound() const { return 0; }
    virtual uint32_t GetEncoding() const { return 0; }
    virtual const LocationList& GetDataMemberLocation() const;
    virtual RCPtr<DWARFInfoTreeNode> GetSpecification() const { return {}; }
    virtual uint32_t GetInline() const { return 0; }
    virtual const char* GetProducer() const { return ""; }
    virtual bool IsPrototyped() const { return false; }
    virtual int32_t GetMacroInfo() const { return 0; }
    virtual const LocationList& GetFrameBase() const;
    virtual uint32_t GetVirtuality() const { return 0; }
    virtual uint32_t GetStrideSize() const { return 0; }
    virtual void SetRanges(RangeList&& list) { ranges = std::move(list); }
    virtual void SetLocation(LocationList&&) {}
    // The attribute lines of this node's own class, printed by the tree dump.
    virtual void DumpAttributes(int style, const std::string& indent);
    // Drops every counted link this node holds so that a cleared tree can be reclaimed.
    virtual void ReleaseLinks();

    const NodeList& GetChildren();
    void AddChild(const RCPtr<DWARFInfoTreeNode>& node) { children.push_back(node); }
    bool HasAttribute(uint32_t attr) const;
    static bool HasOwnAttribute(const DWARFInfoTreeNode* node, uint32_t attr);
    const DWARFInfoTreeNode* GetAttributeHolder(uint32_t attr) const;
    // The name the entry is declared with: its own DW_AT_name, else the one reached through its
    // DW_AT_abstract_origin and DW_AT_specification links (an inlined or out-of-line C++
    // definition names itself only through them); empty when none of them has one.
    const char* FindName() const;
    void SetAttributePresent(uint32_t attr);
    bool ContainsAddress(uint64_t address) const;
    bool ContainsAddressOrUnbounded(uint64_t address) const;
    bool ContainsPc(uint64_t pc) const { return ContainsAddress(pc); }
    bool ContainsPcOrHasNoRanges(uint64_t pc) const { return ContainsAddressOrUnbounded(pc); }
    bool HasRanges() const { return !GetRanges().empty(); }
    uint64_t GetLowestAddress() const;

    int64_t ReadIntValue(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                         AttributeReadContext& context);
    DataBlock ReadBlockValue(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                             AttributeReadContext& context);
    const char* ReadStringValue(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                                AttributeReadContext& context);
    void ReadReferenceValue(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                            AttributeReadContext& context, RCPtr<DWARFInfoTreeNode>* slot);
    LocationList ReadLocationValue(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                                   AttributeReadContext& context);
    // The .debug_loc list at offset, its entries counting from base until one selects another.
    LocationList DecodeLocationList(uint64_t offset, uint64_t base) const;
    // Reads a DW_AT_location into list: a list in .debug_loc is left to be decoded when asked
    // for (kLocationPending), anything else is read now.
    void ReadOwnLocation(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                         AttributeReadContext& context, LocationList& list);
    // The list that location reading left pending, decoded into list.
    void DecodePendingLocation(LocationList& list) const;
    // Decodes the pending location into the node's own list.
    virtual void DecodePending() const {}
    RangeList ReadRangesValue(uint32_t attr, uint32_t form,
                                              const unsigned char*& cursor,
                                              AttributeReadContext& context);
    // The subtree below this node on standard output; style bit 0 selects the header layout.
    void DumpTree(int style);
    void DumpNode(int style, int depth, bool recursive);
    void DumpLocationAttribute(const std::string& indent, const char* attrName,
                               const LocationList& list) const;
    std::string FormatReference(const DWARFInfoTreeNode* target) const;
    // Moves the cursor past a value of the form without keeping it; false for unknown forms.
    bool SkipValue(uint32_t form, const unsigned char*& cursor, AttributeReadContext& context);


    // Ordered widest first so that a node carries no padding: millions of them may be held.
    uint32_t tag = 0;
    RCPtr<DWARFInfoTreeNode> parent;
    DWARFInfoDB* db = nullptr;
    const char* name = "";
    RCPtr<DWARFInfoTreeNode> type;
    RCPtr<DWARFInfoTreeNode> abstractOrigin;
    NodeList children;
    RangeList ranges;
    uint32_t dieOffset = 0;
    uint32_t locationListOffset = 0;
    uint32_t byteSize = 0;
    uint32_t presentAttributes[3] = {0, 0, 0};
    uint32_t declFile = 0xFFFFFFFF;
    uint32_t declLine = 0xFFFFFFFF;
    uint16_t declColumn = 0xFFFF;
    uint8_t nodeFlags = 0;
    uint8_t addressSize = 4;
    uint8_t visibility = 0;     // DW_VIS_* codes
    uint8_t accessibility = 0;  // DW_ACCESS_* codes
    uint8_t searchWithoutRanges = 0;
    uint8_t declaration : 1;

    static constexpr uint8_t kRefAddrSeen = 1;
    static constexpr uint8_t kNotLoaded = 2;
    // The entry has children in .debug_info that have no nodes yet; GetChildren makes them.
    static constexpr uint8_t kChildrenPending = 4;
    // The database holds rarely given values of this node (see DWARFInfoDB::NodeExtras).
    static constexpr uint8_t kHasExtras = 8;
    // DW_AT_artificial of a formal parameter or member, kept here where it costs no padding.
    static constexpr uint8_t kArtificial = 16;
    // The DW_AT_location of a parameter or variable is the .debug_loc list at
    // locationListOffset, decoded when first asked for.
    static constexpr uint8_t kLocationPending = 32;

    // The abbreviation number the entry was read with: the one that starts its entry in
    // .debug_info unless one was set.
    uint32_t GetAbbrevCode() const;
    void SetAbbrevCode(uint32_t code);
    // The DW_AT_ranges offset the ranges were read from; 0 when they were not.
    uint32_t GetRangesOffset() const;
    void SetRangesOffset(uint32_t offset);
    // DW_AT_start_scope of this node itself; 0xFFFFFFFF when it has none.
    uint32_t GetOwnStartScope() const;

    DWARFInfoTreeNode() : declaration(0) {}

    // Nodes are made only by DWARFInfoDB::CreateNode, in the database's node blocks: millions of
    // them pay no heap block each. A node deleted through its count marks its place free.
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* place) noexcept { *static_cast<void**>(place) = nullptr; }
    static void operator delete(void*, void*) noexcept {}

protected:
    bool BigEndian() const;
    static const LocationList& EmptyList();
    void BaseSetAttribute(uint32_t attr, uint32_t form, const unsigned char*& cursor,
                          AttributeReadContext& context);
};

using NodePtr = RCPtr<DWARFInfoTreeNode>;

#define KT_DWARF_PLAIN_NODE(TAGNAME)                                                 \
    class TreeNode_DW_TAG_##TAGNAME : public DWARFInfoTreeNode {};

KT_DWARF_PLAIN_NODE(class_type)
KT_DWARF_PLAIN_NODE(const_type)
KT_DWARF_PLAIN_NODE(enumeration_type)
KT_DWARF_PLAIN_NODE(inlined_subroutine)
KT_DWARF_PLAIN_NODE(label)
KT_DWARF_PLAIN_NODE(lexical_block)
KT_DWARF_PLAIN_NODE(namespace)
KT_DWARF_PLAIN_NODE(pointer_type)
KT_DWARF_PLAIN_NODE(ptr_to_member_type)
KT_DWARF_PLAIN_NODE(reference_type)
KT_DWARF_PLAIN_NODE(template_type_param)
KT_DWARF_PLAIN_NODE(typedef)
KT_DWARF_PLAIN_NODE(unspecified_parameters)
KT_DWARF_PLAIN_NODE(volatile_type)
#undef KT_DWARF_PLAIN_NODE

class TreeNode_DW_TAG_array_type : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    uint32_t GetByteSize() override;
    uint32_t GetStrideSize() const override;
    uint32_t strideSize = 0;
};

class TreeNode_DW_TAG_base_type : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    int32_t GetBitOffset() const override { return bitOffset; }
    uint32_t GetBitSize() const override { return bitSize; }
    uint32_t GetEncoding() const override { return encoding; }
    uint32_t bitSize = 0;
    int32_t bitOffset = -1;
    uint32_t encoding = 0;
};

// The entries of a loaded unit in .debug_info order, so that nodes below the unit are made only
// when something reaches them (a walk through GetChildren, a reference, an address query).
struct UnitIndex {
    struct Die {
        uint32_t offset;      // in .debug_info
        uint32_t subtreeEnd;  // index one past the entry's last descendant
        uint16_t tag;
        uint8_t flags;        // the k... bits below, for subprograms
    };
    static constexpr uint8_t kOwnRanges = 1;       // DW_AT_low_pc, DW_AT_high_pc or DW_AT_ranges
    static constexpr uint8_t kOrigin = 2;          // DW_AT_abstract_origin
    static constexpr uint8_t kDeclarationAttr = 4; // DW_AT_declaration, of the value below
    static constexpr uint8_t kDeclaration = 8;
    // An own address range of a subprogram or inlined subroutine, for the address queries.
    struct Scope {
        uint64_t begin;
        uint64_t end;
        uint32_t die;
    };
    std::vector<Die> dies;                   // dies[0] is the unit's own entry
    std::vector<DWARFInfoTreeNode*> nodes;   // each entry's node once made, else null
    std::vector<Scope> scopes;               // by begin
    std::vector<uint64_t> scopesEndBefore;   // highest end among scopes[0..i]
    uint64_t base = 0;                       // the unit's base address for its lists
    const unsigned char* end = nullptr;      // of the unit in the .debug_info copy
    uint32_t unitStart = 0;
    uint32_t abbrevOffset = 0;
    uint32_t version = 2;
    uint8_t addressSize = 4;

    // Index of the entry that starts at the offset, or npos.
    size_t Find(uint32_t offset) const;
};

class TreeNode_DW_TAG_compile_unit : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    int32_t GetStmtList() const override { return stmtList; }
    uint32_t GetLanguage() const override { return language; }
    const char* GetCompDir() const override { return compDir; }
    const char* GetProducer() const override { return producer; }
    int32_t GetMacroInfo() const override { return macroInfo; }
    uint32_t language = 0;
    const char* compDir = "";
    const char* producer = "";
    int32_t macroInfo = -1;
    int32_t stmtList = -1;
    uint32_t unitStart = 0;
    uint32_t unitEnd = 0;
    uint32_t dieCount = 0;  // DIEs read by the last full load of the unit
    uint64_t listBase = 0;  // the base its location and range lists count from
    UnitIndex* index = nullptr;  // once loaded; owned by the database
};

class TreeNode_DW_TAG_partial_unit : public TreeNode_DW_TAG_compile_unit {};

class TreeNode_DW_TAG_enumerator : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    int64_t GetConstValue() const override { return constValue; }
    int64_t constValue = 0;
};

// Parameters are the most numerous entries, and few of them hold a location list of their own
// once read (most name a .debug_loc list left pending, or have none): the list is held among
// the database's extras, so that a parameter costs no more than a plain node.
class TreeNode_DW_TAG_formal_parameter : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    const LocationList& GetLocation() const override;
    const LocationList& GetSegment() const override;
    bool IsArtificial() const override;
    const LocationList& OwnLocation() const;
    void DecodePending() const override;
};
static_assert(sizeof(TreeNode_DW_TAG_formal_parameter) == sizeof(DWARFInfoTreeNode),
              "a parameter costs no more than a plain node");

class TreeNode_DW_TAG_inheritance : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    uint32_t GetVirtuality() const override { return virtuality; }
    uint32_t virtuality = 0;
    LocationList dataMemberLocation;
};

class TreeNode_DW_TAG_member : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    int32_t GetBitOffset() const override { return bitOffset; }
    uint32_t GetBitSize() const override { return bitSize; }
    bool IsArtificial() const override { return (nodeFlags & kArtificial) != 0; }
    int32_t bitOffset = -1;
    uint32_t bitSize = 0;
    LocationList dataMemberLocation;
};

class TreeNode_DW_TAG_structure_type : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    RCPtr<DWARFInfoTreeNode> GetContainingType() const override;
    RCPtr<DWARFInfoTreeNode> GetSpecification() const override;
    void ReleaseLinks() override;
    RCPtr<DWARFInfoTreeNode> containingType;
    RCPtr<DWARFInfoTreeNode> specification;
};

class TreeNode_DW_TAG_union_type : public TreeNode_DW_TAG_structure_type {};

// Most subprograms are declarations in a class: a frame base, a vtable slot and a virtuality,
// which few of them have, are held among the database's extras.
class TreeNode_DW_TAG_subprogram : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    LocationList& GetOwnFrameBase() override;
    const LocationList& GetFrameBase() const override;
    const char* GetLinkageName() const override;
    uint32_t GetInline() const override;
    bool IsExternal() const override;
    bool IsArtificial() const override;
    bool IsPrototyped() const override;
    uint32_t GetVirtuality() const override;
    RCPtr<DWARFInfoTreeNode> GetContainingType() const override;
    RCPtr<DWARFInfoTreeNode> GetSpecification() const override;
    void ReleaseLinks() override;
    // This entry's own values, without the abstract origin's.
    const LocationList& OwnFrameBase() const;
    const LocationList& OwnVtableElemLocation() const;
    uint32_t OwnVirtuality() const;
    uint32_t inlineCode = 0;
    uint8_t subprogramFlags = 0;  // bit 0 external, bit 1 prototyped, bit 2 artificial
    const char* linkageName = "";
    RCPtr<DWARFInfoTreeNode> containingType;
    RCPtr<DWARFInfoTreeNode> specification;
};

class TreeNode_DW_TAG_subrange_type : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    uint32_t GetUpperBound() const override;
    uint32_t upperBound = 0;
};

class TreeNode_DW_TAG_subroutine_type : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    bool IsPrototyped() const override;
    uint8_t prototyped = 0;
};

class TreeNode_DW_TAG_variable : public DWARFInfoTreeNode {
public:
    void setAttribute(uint32_t, uint32_t, const unsigned char*&, AttributeReadContext&) override;
    const LocationList& GetLocation() const override;
    LocationList& GetOwnLocation() override;
    const LocationList& GetSegment() const override;
    int64_t GetConstValue() const override;
    const char* GetConstValueString() const override { return constValueString; }
    bool IsExternal() const override;
    bool IsArtificial() const override;
    const char* GetLinkageName() const override;
    void SetLocation(LocationList&& list) override;
    const LocationList& OwnLocation() const;
    void DecodePending() const override;
    uint8_t variableFlags = 0;  // bit 0 external, bit 1 artificial
    mutable LocationList location;
    RareLocation segment;
    const char* linkageName = "";
    // The bytes of a constant given as a block of another size than 1, 2, 4 or 8 bytes.
    const DataBlock& GetConstValueBlock() const;
    int64_t constValue = 0;
    const char* constValueString = nullptr;
    DataBlock constValueBlock;
};

// Finds the node that starts at a .debug_info offset, one unit at a time: through the unit's
// index (making the node when it has none yet), or for a unit without one (its entries were all
// made at once) through a sorted table of its nodes.
class Offset2NodeCache {
public:
    explicit Offset2NodeCache(DWARFInfoDB& db) : db_(db) {}
    DWARFInfoTreeNode* Lookup(uint32_t dieOffset);
    uint32_t GetTableBuilds() const { return tableBuilds_; }

private:
    struct Entry {
        uint32_t offset;
        DWARFInfoTreeNode* node;
    };
    void Enter(DWARFInfoTreeNode* node, uint32_t start, uint32_t end);
    DWARFInfoDB& db_;
    DWARFInfoTreeNode* currentUnit_ = nullptr;
    uint32_t nextUnitIndex_ = 0;
    std::vector<Entry> table_;
    uint32_t tableBuilds_ = 0;
};

class DWARFInfoDB {
public:
    DWARFInfoDB();
    ~DWARFInfoDB();
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    void Clear();
    void SetVerbose(bool on) { SetFlag(kVerbose, on); }
    void SetQuiet(bool on) { SetFlag(kQuiet, on); }
    bool IsBigEndian() const { return dbFlags & kBigEndian; }
    bool IsQuiet() const { return dbFlags & kQuiet; }
    bool IsVerbose() const { return dbFlags & kVerbose; }

    void LoadDWARF(const unsigned char* info, uint32_t infoSize, const unsigned char* abbrev,
                   uint32_t abbrevSize, const unsigned char* loc, uint32_t locSize,
                   const unsigned char* str, uint32_t strSize, const unsigned char* ranges,
                   uint32_t rangesSize, bool bigEndian, uint32_t addressSize);
    // As LoadDWARF, but the sections are handed over instead of copied: each buffer holds its
    // section followed by 16 bytes (which become zero), and the database frees it with delete[].
    struct OwnedSection {
        std::unique_ptr<unsigned char[]> data;
        uint32_t size = 0;
    };
    void AdoptDWARF(OwnedSection info, OwnedSection abbrev, OwnedSection loc, OwnedSection str,
                    OwnedSection ranges, bool bigEndian, uint32_t addressSize);
    void LoadCompileUnit(uint32_t unitOffset, bool headerOnly);
    std::string GetHRInfo() const;
    NodePtr CreateNode(uint32_t tag, uint32_t dieOffset);
    // Makes the nodes of an entry's children (GetChildren calls it for a node whose children
    // are pending) and resolves their references.
    void MakeChildren(DWARFInfoTreeNode* parent);
    // The loaded unit that holds the offset, or null (it also loads a unit only scanned so far).
    TreeNode_DW_TAG_compile_unit* UnitHolding(uint32_t dieOffset);

    // Queries over the tree, from start (the root when null).
    // The innermost subprogram or inlined subroutine whose own ranges hold the address.
    DWARFInfoTreeNode* FindScopeAtAddress(uint64_t address, DWARFInfoTreeNode* start = nullptr);
    // The outermost function definition whose own ranges hold the address: an inlined call
    // gives its caller; a function defined inside another (a lambda) that holds it gives itself.
    DWARFInfoTreeNode* FindFunctionAtAddress(uint64_t address,
                                             DWARFInfoTreeNode* start = nullptr);
    const NodeList& LoadAllCompileUnits(DWARFInfoTreeNode* node = nullptr);
    // width, when given, gets the enumeration's width in bits (32 when it has no byte size).
    bool FindEnumerator(const std::string& name, int64_t& value, int64_t& signExtendedValue,
                        DWARFInfoTreeNode* start = nullptr, uint32_t* width = nullptr);
    const char* GetProducerOf(DWARFInfoTreeNode* start = nullptr);
    // Calls visit for every function definition (a subprogram that is no declaration) at or
    // below start, in tree order, without entering the definitions; only those entries of an
    // indexed unit get nodes whose ranges or declaration need one.
    void VisitFunctionDefinitions(DWARFInfoTreeNode* start,
                                  const std::function<void(DWARFInfoTreeNode*)>& visit);
    void DumpDebugLoc();
    // The ranges of the .debug_ranges list at offset, absolute, with the unit's base applied.
    RangeList DecodeRangeList(uint64_t offset, uint32_t addressSize,
                                              uint64_t unitBase) const;

    // Values few nodes have, held here instead of in every node; a node has an entry once it
    // sets kHasExtras (an entry without the flag is left from a node gone before Clear).
    struct NodeExtras {
        uint32_t abbrevCode = 0;
        uint32_t startScope = 0xFFFFFFFF;
        uint32_t rangesOffset = 0;
        uint32_t virtuality = 0;  // of a subprogram
        bool abbrevCodeSet = false;
        LocationList segment;
        LocationList location;  // of a formal parameter
        LocationList frameBase;
        LocationList vtableElemLocation;
    };
    NodeExtras& ExtrasOf(DWARFInfoTreeNode* node);
    const NodeExtras* FindExtras(const DWARFInfoTreeNode* node) const;
    // The list base of the unit that holds the offset (0 when none does).
    uint64_t ListBaseAt(uint32_t dieOffset) const;

    DWARFInfoTreeNode root;
    uint32_t addressSize = 4;
    uint8_t dbFlags = kQuiet;
    uint32_t unitVersion = 0;
    std::string hrInfo;

    const unsigned char* infoBegin = nullptr;
    const unsigned char* infoEnd = nullptr;
    const unsigned char* abbrevBegin = nullptr;
    const unsigned char* abbrevEnd = nullptr;
    const unsigned char* strBegin = nullptr;
    const unsigned char* strEnd = nullptr;
    const unsigned char* locBegin = nullptr;
    const unsigned char* locEnd = nullptr;
    const unsigned char* rangesBegin = nullptr;
    const unsigned char* rangesEnd = nullptr;
    uint32_t infoSize = 0;
    uint32_t abbrevSize = 0;
    uint32_t locSize = 0;

    uint32_t abbrevCodeLimit = 0;
    std::vector<uint32_t> abbrevCodeIndex;
    uint32_t abbrevTableLimit = 0;
    uint32_t abbrevTableCount = 0;
    std::vector<int32_t> abbrevTable;
    uint32_t abbrevTableOffset = 0;
    uint32_t abbrevTableBuilds = 0;

    uint32_t relocatedVariables = 0;
    std::set<std::string> producers;
    uint32_t unitsLoaded = 0;
    uint32_t unitsScanned = 0;
    // Units the scan skipped for their DWARF version, by version. LoadDWARF reports them once on
    // standard error, quiet or not, unless reportSkippedUnits is off (a database made only to
    // find statement lists leaves the report to its owner).
    std::map<uint32_t, uint32_t> skippedVersions;
    bool reportSkippedUnits = true;
    uint32_t nodeCount = 0;
    std::map<uint32_t, DWARFInfoTreeNode*> unitsByOffset;

    // Expressions and names made by the loaders themselves (constant member offsets, nodes
    // built from COFF symbols) live here until Clear.
    std::deque<std::vector<unsigned char>> synthesizedExpressions;
    std::deque<std::string> synthesizedStrings;
    const char* KeepString(const std::string& text);
    // The block's length is that of bytes; zero padding after it keeps unbounded readers inside.
    DataBlock KeepExpression(std::vector<unsigned char> bytes);
    // The expression "DW_OP_plus_uconst offset", one shared copy per distinct offset.
    DataBlock KeepMemberOffset(uint64_t offset);

    static constexpr uint8_t kBigEndian = 1;
    static constexpr uint8_t kVerbose = 2;
    static constexpr uint8_t kQuiet = 4;

private:
    friend class Offset2NodeCache;
    void SetFlag(uint8_t flag, bool on) { dbFlags = on ? (dbFlags | flag) : (dbFlags & ~flag); }
    void SetSection(int index, const unsigned char* end);
    void ScanUnits(clock_t started);
    void BuildAbbrevTable(uint32_t offset);
    // Checks shared by the unit walk and the indexer; each reports its problem unless quiet.
    bool CodeDeclared(uint64_t code);
    void ReportUnknownForm(uint32_t form, uint32_t dieOffset);
    bool NestingAllowed(size_t depth, uint32_t dieOffset);
    void IndexUnit(TreeNode_DW_TAG_compile_unit* unit, const unsigned char* cursor,
                   const AttributeReadContext& context, uint8_t unitAddressSize);
    struct EntryRead {
        bool hasChildren = false;
        bool formError = false;        // an unknown form stopped the attributes
        bool reportFormErrors = true;
        bool hasLowPc = false;         // a unit's DW_AT_low_pc in address form
        uint64_t lowPc = 0;
    };
    // Reads the attributes of the entry with the (declared) abbreviation code into a new node.
    NodePtr ReadEntry(uint64_t code, uint32_t dieOffset, const unsigned char*& cursor,
                      AttributeReadContext& context, uint8_t unitAddressSize, EntryRead& read);
    // The node of entry i of a unit, made (with its ancestors' children) when it has none yet.
    DWARFInfoTreeNode* NodeAt(UnitIndex& index, size_t i);
    // Where a node's entry lies in a unit index; false for nodes of no indexed unit.
    bool Locate(DWARFInfoTreeNode* node, UnitIndex*& index, size_t& i);
    DWARFInfoTreeNode* FindNodeAtOffset(uint32_t offset);
    // The address queries over entries [first, index.dies[first].subtreeEnd) of a unit.
    DWARFInfoTreeNode* ScopeFromIndex(UnitIndex& index, size_t first, uint64_t address,
                                      bool functionsOnly);
    void ResolvePendingFixups();
    void FreeSections();
    // Breaks the links of every node in the tree so that the nodes can be reclaimed.
    void ReleaseTree();
    template <typename T>
    T* MakeNode();
    // Frees the node blocks once every node in them is gone; blocks with a node still held
    // elsewhere are kept (until the database goes, and past it while the node is held).
    void FreeNodeBlocks(bool final);
    // A block holds nodes of one size, so that it can be walked.
    struct NodeBlock {
        unsigned char* data;
        size_t size;
        size_t used;
        size_t objectSize;
    };
    std::vector<NodeBlock> nodeBlocks_;
    std::vector<NodeBlock> heldBlocks_;
    std::vector<size_t> openBlock_;  // by object size in 8-byte words: index in nodeBlocks_ + 1
    unsigned char* sectionCopies_[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    std::map<uint64_t, DataBlock> memberOffsets_;
    std::unordered_map<const DWARFInfoTreeNode*, NodeExtras> extras_;
    std::vector<uint32_t> declaredCodes_;
    std::deque<UnitIndex> unitIndexes_;
    // References read from entries made on demand, resolved before the outermost call returns.
    std::deque<ReferenceFixup> pendingFixups_;
    bool resolvingFixups_ = false;
};

// The debugger's searches over a tree, from root (any node of the tree; none gives none).
// The first function definition, depth first, whose ranges hold pc.
inline DWARFInfoTreeNode* FindFunctionAtPc(DWARFInfoTreeNode* root, uint64_t pc) {
    return root && root->db ? root->db->FindFunctionAtAddress(pc, root) : nullptr;
}
// The innermost function or inlined call at or below function (below root when none) that
// holds pc.
inline DWARFInfoTreeNode* FindScopeAtPc(DWARFInfoTreeNode* root, uint64_t pc,
                                        DWARFInfoTreeNode* function) {
    DWARFInfoTreeNode* start = function ? function : root;
    return start && start->db ? start->db->FindScopeAtAddress(pc, start) : nullptr;
}
// The producer of the first unit at or below node that names one; empty when none does.
inline const char* FindProducer(DWARFInfoTreeNode* node) {
    return node && node->db ? node->db->GetProducerOf(node) : "";
}

}  // namespace DebugInfoDB
