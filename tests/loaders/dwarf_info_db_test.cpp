// .debug_info loading: hand-made units that pin down form sizes and attribute storage, every
// truncation of them, and compiled images checked DIE by DIE against readelf.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/dwarf_names.h"
#include "loaders/debuginfo/function_info_db.h"

#include <cstring>
#include <typeinfo>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

// Builds section contents byte by byte. Each writer returns the object itself, so a whole entry
// can be written as one chain in the order its fields appear in the section.
struct Bytes {
    std::string s;
    Bytes& u8(uint64_t v) { s.push_back(static_cast<char>(v)); return *this; }
    // Writes the low n bytes of v, least significant first: le(0x1234, 2) gives 34 12. Higher bits
    // are dropped without notice, so the caller picks a width that fits.
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) u8(v >> (8 * i));
        return *this;
    }
    Bytes& u16(uint64_t v) { return le(v, 2); }
    Bytes& u32(uint64_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    // Seven bits go out per byte, low group first, with the top bit set while more follow: 300
    // becomes AC 02. The do-while makes 0 come out as one zero byte, which the abbreviation tables
    // below need for their terminators.
    Bytes& uleb(uint64_t v) {
        do {
            uint8_t b = v & 0x7f;
            v >>= 7;
            u8(b | (v ? 0x80 : 0));
        } while (v);
        return *this;
    }
    // The length includes the closing zero byte, which is what ends an inline string in
    // .debug_info.
    Bytes& str(const char* t) { s.append(t, strlen(t) + 1); return *this; }
    Bytes& add(const Bytes& o) { s += o.s; return *this; }
    // The pointer is into the string's own buffer, so it holds only until the next write to this
    // object.
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(s.data()); }
    uint32_t size() const { return static_cast<uint32_t>(s.size()); }
};

// The length field does not count itself: it covers version (2), abbreviation offset (4), address
// size (1) and the body, hence 7. The header takes 11 bytes in all, which is why the entry offsets
// in these tests start at 11. A 20-byte body gives a length of 27 and a unit of 31 bytes.
Bytes unitHeader(uint32_t version, uint32_t addressSize, uint32_t bodySize, uint32_t abbrev = 0) {
    Bytes b;
    return b.u32(7 + bodySize).u16(version).u32(abbrev).u8(addressSize);
}

// One unit: a compilation unit holding a variable (type by ref_addr, location as a list
// offset), a base type with an unkept strp attribute, and a structure with a member whose
// offset is a plain constant.
struct Fixture {
    Bytes abbrev, info, loc, str;
    // Where the "int" entry starts, counted from the start of the unit. The unit is the only one
    // and begins at 0, so the number serves both as a section offset and as a unit-relative
    // reference.
    uint32_t intOffset = 0;

    // Writes the same tree for each version, changing only what the version changes: the form of
    // the location list offset and the width of ref_addr. A reader that takes a wrong size for
    // either loses its place, and the entries after the variable no longer read as expected.
    explicit Fixture(uint32_t version, uint32_t addressSize = 8) {
        const uint32_t locForm = version >= 4 ? 0x17 : 0x06;
        // Each abbreviation is a code, a tag, a has-children byte and pairs of attribute and form,
        // closed by a 0, 0 pair. This one describes the unit: name and producer as inline strings,
        // low_pc as an address and high_pc as a 4-byte constant.
        abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0x25).uleb(0x08)
            .uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).uleb(0).uleb(0);
        // The variable mixes forms of awkward size: ref_addr, whose width depends on the version,
        // and flag_present (0x19), which takes no bytes in the entry at all.
        abbrev.uleb(2).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x10)
            .uleb(0x02).uleb(locForm).uleb(0x3f).uleb(0x19).uleb(0x3b).uleb(0x0b).uleb(0).uleb(0);
        // Attribute 0x5a, the description, uses strp, so its four bytes must be stepped over even
        // though the tests only ask whether the attribute is present.
        abbrev.uleb(3).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b)
            .uleb(0x5a).uleb(0x0e).uleb(0).uleb(0);
        abbrev.uleb(4).uleb(0x13).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
        // The member's offset is a plain data1 constant, not a location expression, and its type
        // is a ref4, counted from the start of the unit.
        abbrev.uleb(5).uleb(0x0d).u8(0).uleb(0x03).uleb(0x08).uleb(0x38).uleb(0x0b)
            .uleb(0x49).uleb(0x13).uleb(0).uleb(0);
        abbrev.uleb(0);

        // DWARF 2 gives ref_addr the size of a target address; from version 3 on it has the size
        // of a section offset, 4 bytes in the 32-bit format used here.
        const int refAddrSize = version == 2 ? static_cast<int>(addressSize) : 4;
        Bytes cu, var, base, body;
        cu.uleb(1).str("u").str("GNU C 12").le(0x1000, addressSize).u32(0x20);
        var.uleb(2).str("v");
        // The bytes of the variable still to be written: type reference, list offset, nothing for
        // flag_present, one for the line. They must be known before writing, because the reference
        // inside the variable points past its own end. For version 3 with 8-byte addresses
        // intOffset is 11 + 24 + 3 + 9 = 47, for version 2 it is 51.
        uint32_t varTail = refAddrSize + 4 + 0 + 1;
        intOffset = 11 + cu.size() + var.size() + varTail;
        var.le(intOffset, refAddrSize).u32(0).u8(7);
        base.uleb(3).str("int").u8(4).u32(0);
        body.add(cu).add(var).add(base);
        body.uleb(4).str("s");
        body.uleb(5).str("m").u8(8).u32(intOffset);
        // The first zero ends the structure's children, the second the unit's.
        body.u8(0).u8(0);
        info = unitHeader(version, addressSize, body.size()).add(body);

        // One entry of 19 bytes with 8-byte addresses: begin, end, a 2-byte expression length and
        // the single byte 0x50. The pair of zero addresses after it ends the list.
        loc.le(0x1000, addressSize).le(0x1010, addressSize).u16(1).u8(0x50);
        loc.le(0, addressSize).le(0, addressSize);
        str.str("described");
    }

    void load(DWARFInfoDB& db, uint32_t addressSize = 8) const {
        db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), loc.data(),
                     loc.size(), str.data(), str.size(), nullptr, 0, false, addressSize);
    }
};

// Searches the direct children only and returns the first match, or null. It goes through
// GetChildren, so asking a unit that was only scanned also loads it. The pointer is borrowed from
// the tree and does not keep the node alive.
DWARFInfoTreeNode* child(DWARFInfoTreeNode* node, const char* name) {
    for (const NodePtr& c : node->GetChildren()) {
        if (std::string(c->GetName()) == name) return c.get();
    }
    return nullptr;
}

class FormSizes : public ::testing::TestWithParam<uint32_t> {};

// Runs once per DWARF version over the same logical tree, so the expected values do not depend on
// the version apart from intOffset. The order matters: the unit's children field is checked while
// still empty, before the first call of child loads the unit.
TEST_P(FormSizes, AttributesLandWhereTheUnitSaysTheyAre) {
    Fixture f(GetParam());
    DWARFInfoDB db;
    f.load(db);
    ASSERT_EQ(db.root.children.size(), 1u);
    DWARFInfoTreeNode* unit = db.root.children[0].get();
    EXPECT_EQ(std::string(unit->GetProducer()), "GNU C 12");
    ASSERT_EQ(unit->ranges.size(), 1u);
    EXPECT_EQ(unit->ranges[0].begin, 0x1000u);
    EXPECT_EQ(unit->ranges[0].end, 0x1020u);  // data4 high_pc is an offset from low_pc
    EXPECT_EQ(unit->children.size(), 0u);    // only scanned so far

    DWARFInfoTreeNode* v = child(unit, "v");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->GetType(), nullptr);
    EXPECT_EQ(std::string(v->GetType()->GetName()), "int");
    EXPECT_EQ(v->GetType()->dieOffset, f.intOffset);
    EXPECT_EQ(v->GetType()->GetByteSize(), 4u);
    // The attribute is recorded as present though the fixture keeps its text only in .debug_str;
    // the entries after it show that its four bytes were passed over.
    EXPECT_TRUE(v->GetType()->HasAttribute(0x5a));
    EXPECT_TRUE(v->IsExternal());
    EXPECT_EQ(v->GetDeclLine(), 7u);
    ASSERT_EQ(v->GetLocation().size(), 1u);
    EXPECT_EQ(v->GetLocation()[0].begin, 0x1000u);
    EXPECT_EQ(v->GetLocation()[0].end, 0x1010u);
    ASSERT_EQ(v->GetLocation()[0].expression.length, 1u);
    EXPECT_EQ(v->GetLocation()[0].expression.data[0], 0x50);

    DWARFInfoTreeNode* s = child(unit, "s");
    ASSERT_NE(s, nullptr);
    DWARFInfoTreeNode* m = child(s, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->parent.get(), s);
    const LocationList& offset = m->GetDataMemberLocation();
    // A constant offset is presented as a location expression, so callers have one shape to
    // handle: the constant 8 becomes the two bytes 23 08.
    ASSERT_TRUE(IsSingleLocation(offset));
    ASSERT_EQ(offset[0].expression.length, 2u);
    EXPECT_EQ(offset[0].expression.data[0], 0x23);  // DW_OP_plus_uconst 8
    EXPECT_EQ(offset[0].expression.data[1], 8);
    // The variable reached the type by a section offset and the member by a unit-relative one.
    // Comparing pointers shows that both ended at one node and not at two copies.
    EXPECT_EQ(m->GetType(), v->GetType());
    EXPECT_EQ(db.unitsLoaded, 1u);
}

// Version 2 brings the 8-byte ref_addr, version 3 the 4-byte one, and version 4 the sec_offset
// form for the location list.
INSTANTIATE_TEST_SUITE_P(Versions, FormSizes, ::testing::Values(2u, 3u, 4u));

// Loading again drops the former tree whole: a node still held from it keeps no link into it,
// so nothing of the old tree stays alive through counted parent, child or type links.
TEST(DWARFInfoDB, ReloadReleasesTheFormerTree) {
    Fixture f(3);
    DWARFInfoDB db;
    f.load(db);
    // The whole unit is loaded first, so that the parent, child and type links the reload has to
    // cut really exist.
    db.LoadAllCompileUnits();
    ASSERT_EQ(db.root.children.size(), 1u);
    // These three counted pointers keep the nodes alive over the reload, so their fields can still
    // be read afterwards.
    NodePtr unit = db.root.children[0];
    NodePtr structure = child(unit.get(), "s");
    ASSERT_TRUE(structure);
    NodePtr member = child(structure.get(), "m");
    ASSERT_TRUE(member && member->type);
    f.load(db);
    // The braces copy the three pointers into a list, which adds one count to each. Any link left
    // over from the former tree would raise the count to 3 or more.
    for (const NodePtr& held : {unit, structure, member}) {
        EXPECT_EQ(held->refCount, 2) << held->GetName();  // this loop's copy and the test's
        EXPECT_TRUE(held->children.empty());
        EXPECT_EQ(held->parent.get(), nullptr);
        EXPECT_EQ(held->type.get(), nullptr);
    }
    ASSERT_EQ(db.root.children.size(), 1u);
    // The old unit is still held, so its memory cannot have been reused for the new one, and
    // different addresses do mean different nodes.
    EXPECT_NE(db.root.children[0].get(), unit.get());
    DWARFInfoTreeNode* reloaded = child(db.root.children[0].get(), "s");
    ASSERT_NE(reloaded, nullptr);
    ASSERT_NE(child(reloaded, "m"), nullptr);
    EXPECT_EQ(child(reloaded, "m")->GetType()->dieOffset, f.intOffset);
}

TEST(DWARFInfoDB, UnitHeadersAreCheckedBeforeAnythingIsRead) {
    struct Case {
        uint32_t version, unitAddressSize, dbAddressSize;
        // How many units should be accepted: 0 when the header is turned down, 1 when the unit is
        // scanned.
        size_t units;
    } cases[] = {
        {5, 8, 8, 0},  // not supported
        {2, 4, 8, 0},  // a version 2 unit must agree with the image's address size
        {3, 4, 8, 1},  // later versions are read with their own
        {4, 8, 8, 1},
    };
    for (const Case& c : cases) {
        Fixture f(c.version, c.unitAddressSize);
        // A new database for each case, so the count shows this header's result alone.
        DWARFInfoDB db;
        db.SetQuiet(false);
        f.load(db, c.dbAddressSize);
        EXPECT_EQ(db.root.children.size(), c.units) << c.version;
    }

    Fixture f(3);
    // The header is 11 bytes long, so 10 bytes stop just short of the address size, its last
    // field.
    std::string shortInfo = f.info.s.substr(0, 10);
    DWARFInfoDB db;
    testing::internal::CaptureStderr();
    db.LoadDWARF(reinterpret_cast<const unsigned char*>(shortInfo.data()), 10, f.abbrev.data(),
                 f.abbrev.size(), nullptr, 0, nullptr, 0, nullptr, 0, false, 8);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("insufficient data"), std::string::npos);
    EXPECT_TRUE(db.root.children.empty());
}

// Cuts .debug_info, .debug_abbrev and .debug_loc in turn at every length from nothing to complete.
// One database takes all the loads, so each pass also replaces whatever partial tree the pass
// before left behind.
TEST(DWARFInfoDB, EveryTruncationLoadsWithoutReadingPastTheData) {
    Fixture f(4);
    DWARFInfoDB db;
    for (uint32_t n = 0; n <= f.info.size(); ++n) {
        // The copy ends exactly where the data ends, so a read past it leaves the allocation,
        // where a memory checker can notice it; in the full buffer the same read would land on the
        // bytes that were cut off.
        std::vector<unsigned char> info(f.info.data(), f.info.data() + n);  // exact-size buffer
        db.LoadDWARF(info.data(), n, f.abbrev.data(), f.abbrev.size(), f.loc.data(), f.loc.size(),
                     f.str.data(), f.str.size(), nullptr, 0, false, 8);
        // Loading the sections only scans the units. The entries are read on demand, so without
        // this call the cut would mostly go untested.
        db.LoadAllCompileUnits();
    }
    for (uint32_t n = 0; n <= f.abbrev.size(); ++n) {
        db.LoadDWARF(f.info.data(), f.info.size(), f.abbrev.data(), n, f.loc.data(),
                     f.loc.size(), f.str.data(), f.str.size(), nullptr, 0, false, 8);
        db.LoadAllCompileUnits();
    }
    for (uint32_t n = 0; n <= f.loc.size(); ++n) {
        db.LoadDWARF(f.info.data(), f.info.size(), f.abbrev.data(), f.abbrev.size(), f.loc.data(),
                     n, f.str.data(), f.str.size(), nullptr, 0, false, 8);
        // The info and abbreviation data are whole in this loop, so the unit and its variable must
        // be there whatever the length of the location section.
        DWARFInfoTreeNode* v = child(db.root.children[0].get(), "v");
        ASSERT_NE(v, nullptr);
        // The list is complete only once its expression fits.
        EXPECT_EQ(v->GetLocation().size(), n >= 19u ? 1u : 0u) << n;
    }
}

TEST(DWARFInfoDB, UnitsAreScannedThenLoadedOnDemand) {
    // Three units sharing one abbreviation table, two of them from the same producer.
    Bytes abbrev;
    // Codes 1 to 5 are a unit with producer and address range, a function with children, an
    // inlined call with its origin and range, an enumeration with a byte size, and an enumerator
    // with a one-byte value.
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x25).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12)
        .uleb(0x01).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x2e).u8(1).uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12)
        .uleb(0x01).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(0x1d).u8(0).uleb(0x31).uleb(0x13).uleb(0x11).uleb(0x01).uleb(0x12)
        .uleb(0x01).uleb(0).uleb(0);
    abbrev.uleb(4).uleb(0x04).u8(1).uleb(0x0b).uleb(0x0b).uleb(0).uleb(0);
    abbrev.uleb(5).uleb(0x28).u8(0).uleb(0x03).uleb(0x08).uleb(0x1c).uleb(0x0b).uleb(0).uleb(0);
    abbrev.uleb(0);
    Bytes info;
    const char* producers[] = {"cc A", "cc B", "cc A"};
    for (uint32_t i = 0; i < 3; ++i) {
        // The units cover 0x1000 to 0x10FF, 0x2000 to 0x20FF and 0x3000 to 0x30FF, so an address
        // picks out one unit at most.
        uint32_t lo = 0x1000 * (i + 1);
        Bytes body;
        body.uleb(1).str(producers[i]).u32(lo).u32(lo + 0x100);
        // ref4 counts from the start of its own unit, so the 11 header bytes are added but not the
        // sizes of earlier units. In the first unit the function starts at 11 + 14 = 25.
        uint32_t fOffset = 11 + body.size();
        body.uleb(2).str(i == 1 ? "g" : "f").u32(lo).u32(lo + 0x80);
        // The inlined call covers lo + 0x10 up to lo + 0x20 inside the function and names that
        // same function as its origin, so it has no name of its own and must get one through the
        // link.
        body.uleb(3).u32(fOffset).u32(lo + 0x10).u32(lo + 0x20);
        // Ends the function's children; the zero at the end of the next line ends the
        // enumeration's, and the one after that the unit's.
        body.u8(0);
        body.uleb(4).u8(1).uleb(5).str("BIG").u8(0xFF).u8(0);
        body.u8(0);
        info.add(unitHeader(3, 4, body.size()).add(body));
    }
    DWARFInfoDB db;
    db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), nullptr, 0, nullptr, 0,
                 nullptr, 0, false, 4);
    // The producers are already known from the scan, before any unit is loaded, and "cc A" is
    // listed once although two units carry it.
    EXPECT_EQ(db.GetHRInfo(),
              "Number of compilation units total: 3\nNumber of compilation units loaded: 0\n"
              "Producer: cc A\nProducer: cc B\n");
    int64_t value = 0, extended = 0;
    EXPECT_FALSE(db.FindEnumerator("BIG", value, extended));  // units not loaded yet

    // 0x2018 lies in the second unit, in the function from 0x2000 to 0x2080 and in the inlined
    // call from 0x2010 to 0x2020. The innermost of the two is the scope, the outer one the
    // function.
    DWARFInfoTreeNode* scope = db.FindScopeAtAddress(0x2018);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->tag, 0x1du);
    EXPECT_EQ(std::string(scope->GetName()), "g");  // through the abstract origin
    DWARFInfoTreeNode* function = db.FindFunctionAtAddress(0x2018);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->tag, 0x2eu);
    EXPECT_EQ(scope->GetAbstractOrigin(), function);
    // Both lookups together loaded just the unit whose range holds the address.
    EXPECT_EQ(db.unitsLoaded, 1u);
    // This address is inside the second unit but past the end of its function at 0x2080, so a unit
    // alone does not count as a scope. The next one is outside every unit.
    EXPECT_EQ(db.FindScopeAtAddress(0x2090), nullptr);
    EXPECT_EQ(db.FindScopeAtAddress(0x9000), nullptr);

    db.LoadAllCompileUnits();
    EXPECT_EQ(db.unitsLoaded, 3u);
    ASSERT_TRUE(db.FindEnumerator("BIG", value, extended));
    // One constant is given out twice: as the unsigned byte it was stored as, and sign-extended
    // from the width of the enumeration.
    EXPECT_EQ(value, 0xFF);
    EXPECT_EQ(extended, -1);  // byte size 1: bit 7 is the sign
    EXPECT_EQ(std::string(db.GetProducerOf()), "cc A");

    Offset2NodeCache cache(db);
    EXPECT_EQ(cache.Lookup(0), nullptr);  // a unit header, no DIE starts there
    // The unit's own entry follows directly after its 11-byte header.
    EXPECT_EQ(cache.Lookup(11), db.root.children[0].get());
    // Tables are built per unit and on first use: both lookups so far fell into the first unit.
    // The third unit adds one below, and the second, never asked about, gets none.
    EXPECT_EQ(cache.GetTableBuilds(), 1u);
    EXPECT_NE(cache.Lookup(db.root.children[2]->dieOffset), nullptr);
    EXPECT_EQ(cache.GetTableBuilds(), 2u);

    DebugInfoRoot root;
    root.dwarfInfo->LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), nullptr, 0,
                              nullptr, 0, nullptr, 0, false, 4);
    // 0x3014 is inside the inlined call of the third unit, whose name comes from its origin "f".
    // 0x3094 is past the function's end at 0x3080 and gives an empty name.
    EXPECT_EQ(root.GetFunctionNameForAddress(0x3014), "f");
    EXPECT_EQ(root.GetFunctionNameForAddress(0x3094), "");
    root.dwarfInfo->LoadAllCompileUnits();
    root.AddDWARFFunctionSymbols(nullptr);
    // One entry per function and unit: two functions are called "f" but start at different
    // addresses, so they count separately. The inlined calls add none.
    EXPECT_EQ(root.functionInfo->GetFunctionCount(), 3u);
    // Clearing empties both databases and puts the machine and the entry address back to their
    // unset values.
    root.Clear();
    EXPECT_TRUE(root.dwarfInfo->root.children.empty());
    EXPECT_EQ(root.functionInfo->GetFunctionCount(), 0u);
    EXPECT_EQ(root.machine, -1);
    EXPECT_EQ(root.entryAddress, ~uint64_t(0));
}

// One faulty producer puts locals of one function under another; its units get them moved to
// the function whose code holds the variable's first address. Here the rightful home lies in a
// unit with its own abbreviation table, so the search loads it in the middle of the walk.
TEST(DWARFInfoDB, LocalsOfTheFaultyProducerMoveToTheirFunction) {
    // Appends a complete abbreviation table with three consecutive codes beginning at first: unit,
    // function, variable. The variable carries an address range, which is what decides where it
    // belongs.
    auto table = [](Bytes& a, uint32_t first) {
        a.uleb(first).uleb(0x11).u8(1).uleb(0x25).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12)
            .uleb(0x01).uleb(0).uleb(0);
        a.uleb(first + 1).uleb(0x2e).u8(1).uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12)
            .uleb(0x01).uleb(0).uleb(0);
        a.uleb(first + 2).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12)
            .uleb(0x01).uleb(0).uleb(0);
        a.uleb(0);
    };
    Bytes abbrev;
    table(abbrev, 1);
    const uint32_t secondTable = abbrev.size();
    // The second table uses codes 7 to 9, which the first does not declare. If the walk kept the
    // wrong table after loading the other unit, the next entry would draw the "undeclared
    // abbreviation code" complaint looked for below.
    table(abbrev, 7);
    struct Var {
        const char* name;
        uint32_t low;
    };
    // Writes a function and its variables. It relies on the order table uses: the variable's code
    // is the function's plus one. Each variable covers 0x10 bytes from its low address.
    auto function = [](Bytes& b, uint32_t code, const char* name, uint32_t low, uint32_t high,
                       std::initializer_list<Var> vars) {
        b.uleb(code).str(name).u32(low).u32(high);
        for (const Var& v : vars) b.uleb(code + 1).str(v.name).u32(v.low).u32(v.low + 0x10);
        b.u8(0);
    };
    // The second producer is the control: the same entries from another compiler must stay exactly
    // where they are.
    for (const char* producer : {"ETPUC 2.1", "GNU C 12"}) {
        SCOPED_TRACE(producer);
        Bytes first, second, info;
        first.uleb(1).str(producer).u32(0x1000).u32(0x1100);
        // f covers 0x1000 to 0x107F. "own" at 0x1010 is at home, "stray" at 0x2010 belongs to g in
        // the other unit, and no function holds "lost" at 0x9000. In the next line "nearby" at
        // 0x1010 sits under h but belongs to f.
        function(first, 2, "f", 0x1000, 0x1080, {{"stray", 0x2010}, {"own", 0x1010}, {"lost", 0x9000}});
        function(first, 2, "h", 0x1080, 0x1100, {{"nearby", 0x1010}});
        first.u8(0);
        second.uleb(7).str("other").u32(0x2000).u32(0x2100);
        function(second, 8, "g", 0x2000, 0x2080, {});
        second.u8(0);
        info.add(unitHeader(3, 4, first.size())).add(first);
        info.add(unitHeader(3, 4, second.size(), secondTable)).add(second);

        // Both message streams are turned on and captured before loading, because the switch to
        // moving variables and each single move are reported while the units load.
        DWARFInfoDB db;
        db.SetQuiet(false);
        db.SetVerbose(true);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), nullptr, 0, nullptr,
                     0, nullptr, 0, false, 4);
        ASSERT_EQ(db.root.children.size(), 2u);
        db.root.children[0]->GetChildren();  // loads the first unit, and the second within it

        // Lists the children in tree order with a space after each, so one string comparison
        // checks which variables a function has and in what order.
        auto names = [](DWARFInfoTreeNode* node) {
            std::string all;
            for (const NodePtr& c : node->GetChildren()) all += std::string(c->GetName()) + " ";
            return all;
        };
        DWARFInfoTreeNode* f = db.FindFunctionAtAddress(0x1000);
        DWARFInfoTreeNode* h = db.FindFunctionAtAddress(0x1080);
        DWARFInfoTreeNode* g = db.FindFunctionAtAddress(0x2000);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("undeclared abbreviation code"), std::string::npos) << err;
        ASSERT_TRUE(f && g && h);
        if (std::string(producer) == "ETPUC 2.1") {
            // "lost" keeps its place because no function holds its address, while "nearby" is
            // appended behind the variables f already had.
            EXPECT_EQ(names(f), "own lost nearby ");
            EXPECT_EQ(names(g), "stray ");
            EXPECT_EQ(names(h), "");
            // A move has to update the link back to the parent too, or walking upwards from the
            // variable would still end at f.
            EXPECT_EQ(g->GetChildren()[0]->parent.get(), g);
            EXPECT_EQ(db.relocatedVariables, 3u);  // the unplaceable one is counted too
            EXPECT_NE(db.GetHRInfo().find("Number of erroneous local variables relocated: 3\n"),
                      std::string::npos);
            EXPECT_NE(out.find("DWARFInfoDB::LoadCompileUnit: setting "
                               "enable_erroneous_local_variable_relocation = true\n"),
                      std::string::npos);
            EXPECT_NE(out.find("enable_erroneous_local_variable_relocation: moving local variable "
                               "'stray' from function 'f' to function 'g'\n"),
                      std::string::npos);
            EXPECT_NE(err.find("could not find enclosing function for local variable 'lost'\n"),
                      std::string::npos);
            // Moves leave the first unit's walk out of DIE order (nearby now sits before h);
            // the offset lookup still finds each node of the unit where its DIE starts, and
            // nothing for the variable now living under the other unit.
            DWARFInfoTreeNode* nearby = child(f, "nearby");
            DWARFInfoTreeNode* stray = child(g, "stray");
            ASSERT_TRUE(nearby && stray);
            // "nearby" was written as a child of h, so its offset is larger than h's, yet a walk
            // now meets it under f before reaching h. An offset table that assumed the walk is
            // sorted would miss nodes here.
            ASSERT_GT(nearby->dieOffset, h->dieOffset);
            Offset2NodeCache cache(db);
            for (DWARFInfoTreeNode* node : {f, h, nearby, child(f, "own"), child(f, "lost")}) {
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(cache.Lookup(node->dieOffset), node) << node->GetName();
                EXPECT_EQ(cache.Lookup(node->dieOffset + 1), nullptr) << node->GetName();
            }
            // The offset belongs to the first unit, but the node now hangs under the second, so
            // the first unit's table has nothing for it.
            EXPECT_EQ(cache.Lookup(stray->dieOffset), nullptr);
            EXPECT_EQ(cache.GetTableBuilds(), 1u);
            // g lies in the second unit, so this lookup builds the second table.
            EXPECT_EQ(cache.Lookup(g->dieOffset), g);
            EXPECT_EQ(cache.GetTableBuilds(), 2u);
        } else {
            EXPECT_EQ(names(f), "stray own lost ");
            EXPECT_EQ(names(h), "nearby ");
            EXPECT_EQ(names(g), "");
            EXPECT_EQ(db.relocatedVariables, 0u);
            EXPECT_EQ(db.GetHRInfo().find("relocated"), std::string::npos);
            EXPECT_EQ(out.find("enable_erroneous"), std::string::npos);
        }
    }
}

// Range-list entries count from the unit's low_pc, or from a base-selection entry; a unit that
// has a range list beside a low_pc of 0 keeps its list as given.
TEST(DWARFInfoDB, RangeListsCountFromTheirBase) {
    Bytes abbrev;
    // Three abbreviations: a unit with low and high addresses, a unit whose range list comes
    // before its low_pc, and a function with nothing but a range list.
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x01).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x11).u8(1).uleb(0x55).uleb(0x06).uleb(0x11).uleb(0x01).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x55).uleb(0x06).uleb(0).uleb(0);
    abbrev.uleb(0);
    Bytes ranges;
    // With a base of 0x1000 the pair 10, 20 becomes 0x1010 to 0x1020. An all-ones address, 32 bits
    // wide here, selects the base 0x8000 for what follows, so 30, 40 becomes 0x8030 to 0x8040. Two
    // zeros end the list.
    ranges.u32(0x10).u32(0x20).u32(0xFFFFFFFF).u32(0x8000).u32(0x30).u32(0x40).u32(0).u32(0);
    // The offset of the second list, 32 bytes in; the third begins at 56. The second unit uses the
    // one for itself and the other for its function.
    const uint32_t absolute = ranges.size();
    ranges.u32(0x5000).u32(0x5100).u32(0x6000).u32(0x6010).u32(0).u32(0);
    const uint32_t inner = ranges.size();
    ranges.u32(0x6000).u32(0x6008).u32(0).u32(0);
    Bytes first, second, info;
    first.uleb(1).u32(0x1000).u32(0x1100).uleb(3).str("split").u32(0).u8(0);
    // The unit's low_pc is 0, so the addresses in both of its lists are already absolute.
    second.uleb(2).u32(absolute).u32(0).uleb(3).str("cold").u32(inner).u8(0);
    info.add(unitHeader(3, 4, first.size())).add(first);
    info.add(unitHeader(3, 4, second.size())).add(second);
    DebugInfoRoot root;
    root.dwarfInfo->LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), nullptr, 0,
                              nullptr, 0, ranges.data(), ranges.size(), false, 4);
    root.dwarfInfo->LoadAllCompileUnits();
    DWARFInfoTreeNode* split = root.dwarfInfo->FindFunctionAtAddress(0x1015);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->ranges.size(), 2u);
    EXPECT_EQ(split->ranges[0].begin, 0x1010u);
    EXPECT_EQ(split->ranges[0].end, 0x1020u);
    // The base that was added is kept beside the finished address, and baseSelected marks the
    // entry that followed a base selection.
    EXPECT_EQ(split->ranges[0].base, 0x1000u);
    EXPECT_EQ(split->ranges[1].begin, 0x8030u);
    EXPECT_EQ(split->ranges[1].end, 0x8040u);
    EXPECT_EQ(split->ranges[1].baseSelected, 1);
    // 0x30 is the raw number in the list. It must find nothing, since only the address with the
    // base added is code.
    EXPECT_EQ(root.dwarfInfo->FindFunctionAtAddress(0x30), nullptr);
    EXPECT_EQ(root.dwarfInfo->FindScopeAtAddress(0x1010), split);

    DWARFInfoTreeNode* unit = root.dwarfInfo->root.children[1].get();
    ASSERT_EQ(unit->ranges.size(), 2u);  // the low_pc after the list changes none of it
    EXPECT_EQ(unit->ranges[0].begin, 0x5000u);
    EXPECT_EQ(unit->ranges[1].end, 0x6010u);
    DWARFInfoTreeNode* cold = root.dwarfInfo->FindFunctionAtAddress(0x6004);
    ASSERT_NE(cold, nullptr);
    EXPECT_STREQ(cold->GetName(), "cold");

    root.AddDWARFFunctionSymbols(nullptr);
    // A function split in two parts gets an entry for each of its ranges: two for "split" and one
    // for "cold".
    ASSERT_EQ(root.functionInfo->GetFunctionCount(), 3u);
    EXPECT_EQ(root.functionInfo->FindFunction(0x8030)->name, "split");
    EXPECT_EQ(root.functionInfo->FindFunction(0x30), nullptr);
}

// Segment and vtable slot locations are rare and held apart from the node; they still read as
// given, fall back on the abstract origin, and read empty where absent.
TEST(DWARFInfoDB, RareLocationsAreKeptAndInherited) {
    // In codes 2 to 5 the attribute 0x46 is the segment, 0x02 the location, 0x4d the vtable slot
    // and 0x31 the abstract origin; form 0x0a is a block with a one-byte length. Code 6 has a name
    // and nothing else.
    Bytes abbrev;
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x46).uleb(0x0a).uleb(0x02)
        .uleb(0x0a).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(0x34).u8(0).uleb(0x31).uleb(0x13).uleb(0x02).uleb(0x0a).uleb(0).uleb(0);
    abbrev.uleb(4).uleb(0x05).u8(0).uleb(0x03).uleb(0x08).uleb(0x46).uleb(0x0a).uleb(0).uleb(0);
    abbrev.uleb(5).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x4d).uleb(0x0a).uleb(0).uleb(0);
    abbrev.uleb(6).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(0);
    Bytes body;
    body.uleb(1).str("u");
    // Taken before the variable is written, so it is the offset at which that entry starts: 11 + 3
    // = 14.
    const uint32_t originOffset = 11 + body.size();
    body.uleb(2).str("origin").u8(2).u8(0x30).u8(0x31).u8(1).u8(0x50);
    // This variable has a location of its own but no segment, so the two getters must decide about
    // the origin separately.
    body.uleb(3).u32(originOffset).u8(1).u8(0x51);
    body.uleb(4).str("p").u8(1).u8(0x32);
    body.uleb(5).str("vf").u8(2).u8(0x23).u8(0x10);
    body.uleb(6).str("plain");
    body.u8(0);
    Bytes info = unitHeader(3, 4, body.size()).add(body);
    DWARFInfoDB db;
    db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), nullptr, 0, nullptr, 0,
                 nullptr, 0, false, 4);
    ASSERT_EQ(db.root.children.size(), 1u);
    const NodeList& nodes = db.root.children[0]->GetChildren();
    ASSERT_EQ(nodes.size(), 5u);
    // Puts a bar after each entry, so the number of entries shows as well as their bytes: one
    // entry of 30 31 reads differently from two entries of one byte.
    auto bytesOf = [](const LocationList& list) {
        std::string text;
        for (const LocationEntry& e : list) {
            text.append(reinterpret_cast<const char*>(e.expression.data), e.expression.length);
            text += '|';
        }
        return text;
    };
    EXPECT_EQ(bytesOf(nodes[0]->GetSegment()), "\x30\x31|");
    EXPECT_EQ(bytesOf(nodes[0]->GetLocation()), "\x50|");
    ASSERT_EQ(nodes[1]->abstractOrigin.get(), nodes[0].get());
    EXPECT_EQ(bytesOf(nodes[1]->GetSegment()), "\x30\x31|");  // from the origin
    EXPECT_EQ(bytesOf(nodes[1]->GetLocation()), "\x51|");      // its own
    EXPECT_EQ(bytesOf(nodes[2]->GetSegment()), "\x32|");
    // The accessor for the vtable slot exists on the subprogram node type only, so the cast also
    // checks that this tag made a node of that type.
    auto* function = dynamic_cast<TreeNode_DW_TAG_subprogram*>(nodes[3].get());
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(bytesOf(function->OwnVtableElemLocation()), "\x23\x10|");
    EXPECT_TRUE(nodes[4]->GetSegment().empty());
    EXPECT_EQ(std::string(nodes[4]->GetName()), "plain");
}

// Parameters hold their locations apart from the node: each still reads the expression it
// was given, inline or as a .debug_loc list read when first asked for, one given after another
// replaces it, one without its own reads its origin's, and a list handed out stays valid while
// many others are read.
TEST(DWARFInfoDB, ParameterLocationsReadAsGiven) {
    for (uint32_t version : {3u, 4u}) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const uint32_t blockForm = version == 4 ? 0x18 : 0x0a;  // exprloc, block1
        const uint32_t listForm = version == 4 ? 0x17 : 0x06;   // sec_offset, data4
        Bytes abbrev;
        // Parameters in every combination: an inline expression (2), a list (3), only an origin
        // (4), a list followed by an expression (5), and an expression followed by a list (6).
        abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
        abbrev.uleb(2).uleb(0x05).u8(0).uleb(0x02).uleb(blockForm).uleb(0).uleb(0);
        abbrev.uleb(3).uleb(0x05).u8(0).uleb(0x02).uleb(listForm).uleb(0).uleb(0);
        abbrev.uleb(4).uleb(0x05).u8(0).uleb(0x31).uleb(0x13).uleb(0).uleb(0);
        abbrev.uleb(5).uleb(0x05).u8(0).uleb(0x02).uleb(listForm).uleb(0x02).uleb(blockForm)
            .uleb(0).uleb(0);
        abbrev.uleb(6).uleb(0x05).u8(0).uleb(0x02).uleb(blockForm).uleb(0x02).uleb(listForm)
            .uleb(0).uleb(0);
        abbrev.uleb(0);
        // There are more parameters than one byte can number, so expression spreads i over two
        // bytes and no two are alike: 299 gives 91 2B 01.
        const uint32_t inlineCount = 300;
        const uint32_t listCount = 40;
        auto expression = [](uint32_t i) {
            return std::string{'\x91', static_cast<char>(i & 0xff), static_cast<char>(i >> 8)};
        };
        Bytes loc;
        std::vector<uint32_t> listOffsets;
        // Each list has two adjoining entries of 8 bytes of code, and no addresses are shared
        // between lists. A list takes 11 + 12 + 8 = 31 bytes, so list 1 starts at offset 31.
        for (uint32_t k = 0; k < listCount; ++k) {
            listOffsets.push_back(loc.size());
            loc.u32(0x1000 + 16 * k).u32(0x1008 + 16 * k).u16(1).u8(0x50 + k % 32);
            loc.u32(0x1008 + 16 * k).u32(0x1010 + 16 * k).u16(2).u8(0x91).u8(k);
            loc.u32(0).u32(0);
        }
        Bytes body;
        body.uleb(1).str("u");
        const uint32_t firstOffset = 11 + body.size();
        for (uint32_t i = 0; i < inlineCount; ++i) {
            // The bytes are appended to the string directly because many of these expressions
            // contain a zero byte, at which str would stop.
            body.uleb(2).u8(3).s += expression(i);
        }
        for (uint32_t k = 0; k < listCount; ++k) {
            body.uleb(3).u32(listOffsets[k]);
        }
        // The entry at index 340 has only its origin, the first parameter.
        body.uleb(4).u32(firstOffset);
        body.uleb(5).u32(listOffsets[0]).u8(3).s += expression(7777);
        body.uleb(6).u8(3).s += expression(8888);
        body.u32(listOffsets[1]);
        body.u8(0);
        Bytes info = unitHeader(version, 4, body.size()).add(body);
        DWARFInfoDB db;
        db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), loc.data(),
                     loc.size(), nullptr, 0, nullptr, 0, false, 4);
        ASSERT_EQ(db.root.children.size(), 1u);
        const NodeList& nodes = db.root.children[0]->GetChildren();
        ASSERT_EQ(nodes.size(), inlineCount + listCount + 3);
        auto bytesOf = [](const LocationEntry& e) {
            return std::string(reinterpret_cast<const char*>(e.expression.data),
                               e.expression.length);
        };
        // This reference is taken before hundreds of other locations are read and is used again
        // after them. If the storage behind it moved as it grew, the later checks would read
        // through a dangling reference.
        const LocationList& first = nodes[0]->GetLocation();
        for (uint32_t i = 0; i < inlineCount; ++i) {
            const LocationList& list = nodes[i]->GetLocation();
            ASSERT_TRUE(IsSingleLocation(list)) << i;
            EXPECT_EQ(bytesOf(list[0]), expression(i)) << i;
        }
        for (uint32_t k = 0; k < listCount; ++k) {
            const DWARFInfoTreeNode* node = nodes[inlineCount + k].get();
            // The offset of the list is kept with the node, and the entries are read from it when
            // the location is asked for.
            EXPECT_EQ(node->locationListOffset, listOffsets[k]);
            const LocationList& list = node->GetLocation();
            ASSERT_EQ(list.size(), 2u) << k;
            EXPECT_EQ(list[0].begin, 0x1000 + 16 * k);
            EXPECT_EQ(list[1].end, 0x1010 + 16 * k);
            EXPECT_EQ(bytesOf(list[0]), std::string(1, static_cast<char>(0x50 + k % 32)));
            EXPECT_EQ(bytesOf(list[1]), (std::string{'\x91', static_cast<char>(k)}));
        }
        ASSERT_TRUE(IsSingleLocation(first));
        EXPECT_EQ(bytesOf(first[0]), expression(0));
        const DWARFInfoTreeNode* inheriting = nodes[inlineCount + listCount].get();
        ASSERT_EQ(inheriting->abstractOrigin.get(), nodes[0].get());
        ASSERT_EQ(inheriting->GetLocation().size(), 1u);
        EXPECT_EQ(bytesOf(inheriting->GetLocation()[0]), expression(0));
        // The expression came last, so it alone remains: one location, and no entry of the earlier
        // list beside it.
        const LocationList& blockLast = nodes[inlineCount + listCount + 1]->GetLocation();
        ASSERT_TRUE(IsSingleLocation(blockLast));
        EXPECT_EQ(bytesOf(blockLast[0]), expression(7777));
        // Here the list came last and wins. It is list 1, whose first entry begins at 0x1000 + 16
        // = 0x1010.
        const LocationList& listLast = nodes[inlineCount + listCount + 2]->GetLocation();
        ASSERT_EQ(listLast.size(), 2u);
        EXPECT_EQ(listLast[0].begin, 0x1010u);
    }
}

// A subprogram's frame base, vtable slot and virtuality are held apart from the node: each reads
// as given (a later value replacing an earlier one), an out-of-line instance reads its own frame
// base and its origin's virtuality, one without them reads none, and a list handed out stays
// valid while many others are read.
TEST(DWARFInfoDB, SubprogramExtrasReadAsGiven) {
    Bytes abbrev;
    // Attribute 0x40 is the frame base, 0x4c the virtuality and 0x4d the vtable slot. Code 3 is an
    // instance with an origin and a frame base given as a list, code 4 has a name only, and code 5
    // gives frame base and virtuality twice.
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x40).uleb(0x0a).uleb(0x4c)
        .uleb(0x0b).uleb(0x4d).uleb(0x0a).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(0x2e).u8(0).uleb(0x31).uleb(0x13).uleb(0x40).uleb(0x06).uleb(0).uleb(0);
    abbrev.uleb(4).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(5).uleb(0x2e).u8(0).uleb(0x40).uleb(0x0a).uleb(0x4c).uleb(0x0b).uleb(0x40)
        .uleb(0x0a).uleb(0x4c).uleb(0x0b).uleb(0).uleb(0);
    abbrev.uleb(0);
    Bytes loc;
    // Two entries, 0x100 to 0x104 and 0x104 to 0x120, with expressions of one and two bytes.
    loc.u32(0x100).u32(0x104).u16(1).u8(0x74).u32(0x104).u32(0x120).u16(2).u8(0x75).u8(8);
    loc.u32(0).u32(0);
    const uint32_t count = 300;
    Bytes body;
    body.uleb(1).str("u");
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        // Recorded before each function is written, for the instance further down that refers to
        // number 1.
        offsets.push_back(11 + body.size());
        body.uleb(2).str(("f" + std::to_string(i)).c_str());
        // The values vary with i, so reading another function's record shows up. Number 299 gets
        // frame base 91 2B, virtuality 2 and vtable slot 10 2B.
        body.u8(2).u8(0x91).u8(i & 0x7f).u8(i % 3).u8(2).u8(0x10).u8(i & 0xff);
    }
    body.uleb(3).u32(offsets[1]).u32(0);
    body.uleb(4).str("plain");
    // Frame base 70 and virtuality 2, then frame base 71 and virtuality 0. A reader that took 0 to
    // mean "not given" would wrongly keep the 2.
    body.uleb(5).u8(1).u8(0x70).u8(2).u8(1).u8(0x71).u8(0);
    body.u8(0);
    Bytes info = unitHeader(3, 4, body.size()).add(body);
    DWARFInfoDB db;
    db.LoadDWARF(info.data(), info.size(), abbrev.data(), abbrev.size(), loc.data(), loc.size(),
                 nullptr, 0, nullptr, 0, false, 4);
    ASSERT_EQ(db.root.children.size(), 1u);
    const NodeList& nodes = db.root.children[0]->GetChildren();
    ASSERT_EQ(nodes.size(), count + 3);
    auto bytesOf = [](const LocationList& list) {
        std::string text;
        for (const LocationEntry& e : list) {
            text.append(reinterpret_cast<const char*>(e.expression.data), e.expression.length);
            text += '|';
        }
        return text;
    };
    // Held over the whole loop and read again after it, to show that the list does not move while
    // the other functions are read.
    const LocationList& first = nodes[0]->GetFrameBase();
    for (uint32_t i = 0; i < count; ++i) {
        auto* function = dynamic_cast<TreeNode_DW_TAG_subprogram*>(nodes[i].get());
        ASSERT_NE(function, nullptr);
        // The expected text is built from single characters, since for some i the second byte is
        // zero and a plain literal would end there. The check after the loop passes the length 3
        // for the same reason.
        EXPECT_EQ(bytesOf(function->GetFrameBase()),
                  (std::string{'\x91', static_cast<char>(i & 0x7f), '|'}));
        EXPECT_EQ(function->GetVirtuality(), i % 3) << i;
        EXPECT_EQ(bytesOf(function->OwnVtableElemLocation()),
                  (std::string{'\x10', static_cast<char>(i & 0xff), '|'}));
    }
    EXPECT_EQ(bytesOf(first), std::string("\x91\x00|", 3));
    const DWARFInfoTreeNode* instance = nodes[count].get();
    ASSERT_EQ(instance->abstractOrigin.get(), nodes[1].get());
    // The instance has its own frame base, so its list is used and not the origin's inline
    // expression. Virtuality is absent from it and comes from function 1, where 1 % 3 gives 1.
    const LocationList& listed = instance->GetFrameBase();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].begin, 0x104u);
    EXPECT_EQ(bytesOf(listed), "\x74|\x75\x08|");
    EXPECT_EQ(instance->GetVirtuality(), 1u);  // the origin's
    DWARFInfoTreeNode* plain = nodes[count + 1].get();
    EXPECT_TRUE(plain->GetFrameBase().empty());
    EXPECT_EQ(plain->GetVirtuality(), 0u);
    EXPECT_TRUE(dynamic_cast<TreeNode_DW_TAG_subprogram*>(plain)->OwnVtableElemLocation().empty());
    // Writes through the own-list accessor of a function that had no frame base so far; the getter
    // must then show the new entry.
    plain->GetOwnFrameBase().push_back({0, ~uint64_t(0), 0, 0, db.KeepExpression({0x7d})});
    EXPECT_EQ(bytesOf(plain->GetFrameBase()), "\x7d|");
    const DWARFInfoTreeNode* twice = nodes[count + 2].get();
    EXPECT_EQ(bytesOf(twice->GetFrameBase()), "\x71|");
    EXPECT_EQ(twice->GetVirtuality(), 0u);  // the later value, though it is the unset one
}

TEST(DWARFInfoDB, TreeNodeGettersAndRanges) {
    DWARFInfoDB db;
    NodePtr origin = db.CreateNode(0x34, 1);
    NodePtr concrete = db.CreateNode(0x34, 2);
    // Nodes made by hand need both steps: the value itself, and the mark that the attribute is
    // present. The entry covers the whole address range.
    origin->GetOwnLocation().push_back({0, ~uint64_t(0), 0, 0, {}});
    origin->SetAttributePresent(0x02);
    concrete->abstractOrigin = origin;
    // The getter follows the origin while the own-list accessor does not, so one gives the
    // origin's entry and the other nothing.
    EXPECT_EQ(concrete->GetLocation().size(), 1u);
    EXPECT_TRUE(concrete->GetOwnLocation().empty());
    NodePtr parameter = db.CreateNode(0x05, 3);
    EXPECT_TRUE(parameter->GetOwnLocation().empty());
    NodePtr plain = db.CreateNode(0x12, 4);
    DWARFInfoTreeNode& plainNode = *plain;
    // A tag without data of its own is made as the base node type, and asking it for such data
    // gives zero or null.
    EXPECT_EQ(typeid(plainNode), typeid(DWARFInfoTreeNode));
    EXPECT_EQ(plain->GetUpperBound(), 0u);
    EXPECT_EQ(plain->GetAbstractOrigin(), nullptr);

    plain->SetAttributePresent(0x2007);
    EXPECT_TRUE(plain->HasAttribute(0x6e));
    EXPECT_TRUE(plain->HasAttribute(0x5f));

    // Array size from its element type and subranges.
    NodePtr array = db.CreateNode(0x01, 5);
    NodePtr element = db.CreateNode(0x24, 6);
    element->byteSize = 4;
    element->SetAttributePresent(0x0b);
    array->type = element;
    // The bounds are inclusive, so 9 and 2 mean 10 and 3 elements. With 4-byte elements the size
    // is 10 * 3 * 4 = 120.
    for (uint32_t bound : {9u, 2u}) {
        NodePtr range = db.CreateNode(0x21, 7);
        range->tag = 0x21;
        static_cast<TreeNode_DW_TAG_subrange_type*>(range.get())->upperBound = bound;
        array->AddChild(range);
    }
    EXPECT_EQ(array->GetByteSize(), 120u);

    // The entry runs from 0 to 0x10 with base 0x1000. Both 0x8, compared as it is, and 0x1008,
    // compared with the base added, find it; 0x2008 fits neither way. The result points into the
    // list.
    LocationList list{{0x0, 0x10, 0x1000, 0, {}}};
    EXPECT_EQ(FindLocationEntry(0x8, list), &list[0]);
    EXPECT_EQ(FindLocationEntry(0x1008, list), &list[0]);
    EXPECT_EQ(FindLocationEntry(0x2008, list), nullptr);
}

// ---- compiled images ------------------------------------------------------------------------

struct ReadelfDie {
    int depth;
    uint32_t offset;
    std::string tag;
    std::map<std::string, std::string> attrs;
};

std::vector<ReadelfDie> readelfDies(const std::string& image) {
    std::vector<ReadelfDie> dies;
    std::istringstream in(run("readelf --debug-dump=info -W '" + image + "'").output);
    std::string line;
    while (std::getline(in, line)) {
        size_t abbrev = line.find("Abbrev Number: ");
        if (abbrev != std::string::npos && line.find(" <") == 0) {
            // Number 0 without a tag in brackets is the end mark of a list of children, not an
            // entry, and the tree has no node for it.
            if (line.find("Abbrev Number: 0") == abbrev && line.find('(', abbrev) == std::string::npos) {
                continue;
            }
            ReadelfDie die;
            // For " <1><2d>: Abbrev Number: 2 (DW_TAG_base_type)" the number parsers stop at the
            // closing bracket, giving depth 1, offset 0x2d and the tag between the round brackets.
            die.depth = std::stoi(line.substr(2));
            die.offset = static_cast<uint32_t>(std::stoul(line.substr(line.find("><") + 2), nullptr, 16));
            size_t open = line.find('(', abbrev);
            die.tag = line.substr(open + 1, line.find(')', open) - open - 1);
            dies.push_back(die);
            continue;
        }
        size_t at = line.find("DW_AT_");
        if (at == std::string::npos || dies.empty()) continue;
        size_t colon = line.find(':', at);
        std::string name = line.substr(at, line.find_first_of(" :", at) - at);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        std::string form;
        // Takes off what readelf puts before the value. "(strp) (offset: 0x1f): main" first leaves
        // the form strp and then, through the next test, the value "main". "(addr) 0x401000" gives
        // the form addr.
        if (value.rfind("(", 0) == 0 && value.find(") ") != std::string::npos) {
            form = value.substr(1, value.find(") ") - 1);
            value = value.substr(value.find(") ") + 2);
        }
        if (value.rfind("(offset:", 0) == 0 && value.find("): ") != std::string::npos) {
            value = value.substr(value.find("): ") + 3);
        }
        dies.back().attrs[name] = value;
        dies.back().attrs[name + "/form"] = form;
    }
    return dies;
}

// The entries of every .debug_loc list readelf prints, by the list's offset, as the absolute
// [begin, end) addresses it shows (base address entries left out).
std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> readelfLocationLists(
    const std::string& image) {
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> lists;
    std::istringstream in(run("readelf --debug-dump=loc -W '" + image + "'").output);
    std::string line;
    std::vector<std::pair<uint64_t, uint64_t>>* current = nullptr;
    // Tells addresses from words such as headings. An empty word is no number, which covers lines
    // with fewer than three words.
    auto isHex = [](const std::string& w) {
        return !w.empty() && w.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (!isHex(first) || line.find("location view pair") != std::string::npos ||
            line.find("(base address)") != std::string::npos) {
            continue;
        }
        // When readelf prints view numbers, the addresses come on a line of their own, recognised
        // by its deeper indentation. That line has no offset in front, so there the addresses are
        // the first two words and not the second and third.
        const bool continuation = line.rfind("             ", 0) == 0;
        if (!continuation) {
            // The end line closes the list, and the next line with an offset then opens a new one.
            if (second == "<End") {
                current = nullptr;
                continue;
            }
            if (!current) {
                // Only the first line of a list names its key; the offsets on later lines belong
                // to single entries. The pointer stays valid as the map grows, because std::map
                // does not move its elements.
                current = &lists[static_cast<uint32_t>(std::stoul(first, nullptr, 16))];
            }
            if (line.find("views at") != std::string::npos) {
                continue;  // the addresses follow on the next line
            }
            if (isHex(second) && isHex(third)) {
                current->push_back({std::stoull(second, nullptr, 16), std::stoull(third, nullptr, 16)});
            }
        } else if (current && isHex(second)) {
            current->push_back({std::stoull(first, nullptr, 16), std::stoull(second, nullptr, 16)});
        }
    }
    return lists;
}

// Lists a node before its children, the order in which readelf prints entries, so the two lists
// can be compared index by index. Going through GetChildren makes every node below the start.
void flatten(DWARFInfoTreeNode* node, int depth, std::vector<std::pair<int, DWARFInfoTreeNode*>>& out) {
    out.push_back({depth, node});
    for (const NodePtr& c : node->GetChildren()) flatten(c.get(), depth + 1, out);
}

// Skips the leading dot for the file name, so ".debug_loc" goes to debug_loc.bin. Without an
// output name objcopy would rewrite its input, so the copy it makes goes to scratch.o.
std::string dumpSection(const std::string& dir, const std::string& image, const char* name) {
    std::string path = dir + "/" + (name + 1) + ".bin";
    run("objcopy --dump-section " + std::string(name) + "='" + path + "' '" + image + "' '" + dir +
        "/scratch.o' 2>/dev/null");
    return readFile(path);
}

// Loads the DWARF sections of a compiled image, as objcopy extracts them, into the database.
void loadImageSections(DWARFInfoDB& db, const std::string& dir, const std::string& image) {
    std::string info = dumpSection(dir, image, ".debug_info");
    std::string abbrev = dumpSection(dir, image, ".debug_abbrev");
    std::string loc = dumpSection(dir, image, ".debug_loc");
    std::string str = dumpSection(dir, image, ".debug_str");
    std::string ranges = dumpSection(dir, image, ".debug_ranges");
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    auto size = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
    // The address size is fixed at 8, so this helper is for 64-bit images only.
    db.LoadDWARF(bytes(info), size(info), bytes(abbrev), size(abbrev), bytes(loc), size(loc),
                 bytes(str), size(str), bytes(ranges), size(ranges), false, 8);
}

// The first string holds the flags for main.c and the second those for other.c, so one image can
// mix versions and optimisation levels.
class InfoImages : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(InfoImages, TreeMatchesReadelf) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/main.c",
              "struct point { int x; char tag; long y; };\n"
              "enum colour { RED, GREEN = 7 };\n"
              "struct point origin;\n"
              "static inline __attribute__((always_inline)) int twice(int x) { return x * 2; }\n"
              "int sum(struct point* p, int n) {\n"
              "  int s = 0;\n"
              "  for (int i = 0; i < n; ++i) s += twice(p[i].x) + p[i].tag;\n"
              "  return s + GREEN;\n"
              "}\n"
              "void _start(void) { for (;;) origin.y = sum(&origin, 3); }\n");
    writeFile(dir + "/other.c",
              "struct pair { short a; int b[4]; };\n"
              "struct pair shared;\n"
              "static const long double scale = 2.5L;\n"
              "struct rgb { char r, g, b; };\n"
              "static const struct rgb white = {1, 2, 3};\n"
              "int other(int x) {\n"
              "  int local = x - 1; shared.b[x & 3] = local;\n"
              "  return local + (int)(x * scale) + white.g;\n"
              "}\n");
    std::string command = std::string("cd '") + dir + "' && gcc -c " + GetParam().first +
                          " main.c && gcc -c " + GetParam().second +
                          " other.c && gcc -nostdlib -static -no-pie main.o other.o -o image.elf 2>&1";
    CommandResult built = run(command);
    ASSERT_EQ(built.status, 0) << command << "\n" << built.output;
    std::string image = dir + "/image.elf";
    DWARFInfoDB db;
    // With quiet off, problems are written to stderr, and the capture below turns each of them
    // into a failure. It also covers flatten, since nodes are still being made there.
    db.SetQuiet(false);
    loadImageSections(db, dir, image);
    std::vector<std::pair<int, DWARFInfoTreeNode*>> mine;
    testing::internal::CaptureStderr();
    for (const NodePtr& unit : db.LoadAllCompileUnits()) flatten(unit.get(), 0, mine);
    const std::string complaints = testing::internal::GetCapturedStderr();
    // Constants of other sizes than a number's are kept as bytes, not complained about.
    EXPECT_EQ(complaints, "");

    std::vector<ReadelfDie> expected = readelfDies(image);
    ASSERT_GT(expected.size(), 20u);
    // All comparisons below pair the two lists by index, so the test stops here if the counts
    // differ.
    ASSERT_EQ(mine.size(), expected.size());
    // Every DIE start readelf lists finds its node by offset; the bytes in between find none.
    Offset2NodeCache cache(db);
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(cache.Lookup(expected[i].offset), mine[i].second) << expected[i].offset;
        // The last entry has no successor to bound it, so only the single byte after its start is
        // tried.
        uint32_t next = i + 1 < expected.size() ? expected[i + 1].offset : expected[i].offset + 2;
        for (uint32_t inside = expected[i].offset + 1; inside < next; ++inside) {
            ASSERT_EQ(cache.Lookup(inside), nullptr) << inside;
        }
    }
    size_t members = 0;
    size_t constantBlocks = 0;
    size_t listLocations = 0;
    const auto locationLists = readelfLocationLists(image);
    for (size_t i = 0; i < mine.size(); ++i) {
        const ReadelfDie& e = expected[i];
        DWARFInfoTreeNode* n = mine[i].second;
        SCOPED_TRACE(e.tag + " at " + std::to_string(e.offset));
        EXPECT_EQ(mine[i].first, e.depth);
        EXPECT_EQ(n->dieOffset, e.offset);
        EXPECT_EQ(DW_TAG_Name(n->tag), e.tag);
        if (e.attrs.count("DW_AT_name")) {
            // Reads the node's own field and not a getter, because readelf shows only what stands
            // in the entry itself and a getter may follow a link.
            EXPECT_EQ(std::string(n->name), e.attrs.at("DW_AT_name"));
        }
        if (e.attrs.count("DW_AT_decl_line")) {
            EXPECT_EQ(n->declLine, std::stoul(e.attrs.at("DW_AT_decl_line"), nullptr, 0));
        }
        if (e.attrs.count("DW_AT_data_member_location")) {
            const std::string& text = e.attrs.at("DW_AT_data_member_location");
            size_t op = text.find("DW_OP_plus_uconst: ");
            // Older versions print an expression, later ones a plain number. The text
            // "DW_OP_plus_uconst: " is 19 characters long, so the number begins right behind it.
            uint64_t want = std::stoull(op == std::string::npos ? text : text.substr(op + 19));
            const LocationList& list = n->GetDataMemberLocation();
            ASSERT_TRUE(IsSingleLocation(list));
            ASSERT_GE(list[0].expression.length, 2u);
            EXPECT_EQ(list[0].expression.data[0], 0x23);
            // One byte is enough to compare, as the largest offset in these structures is 8 and a
            // value below 128 takes a single byte in this encoding.
            EXPECT_EQ(list[0].expression.data[1], want);
            ++members;
        }
        if (e.attrs.count("DW_AT_location") &&
            e.attrs.at("DW_AT_location").find("location list") != std::string::npos) {
            const uint32_t offset =
                static_cast<uint32_t>(std::stoul(e.attrs.at("DW_AT_location"), nullptr, 16));
            EXPECT_EQ(n->locationListOffset, offset);
            // Read when first asked for, with the base of the unit the entry lies in.
            const LocationList& list = n->GetLocation();
            ASSERT_EQ(locationLists.count(offset), 1u) << offset;
            const auto& want = locationLists.at(offset);
            ASSERT_EQ(list.size(), want.size()) << offset;
            for (size_t k = 0; k < list.size(); ++k) {
                // readelf prints absolute addresses, while the entries keep the numbers as read
                // with their base beside them, so the base is added before comparing.
                EXPECT_EQ(list[k].base + list[k].begin, want[k].first) << offset << " entry " << k;
                EXPECT_EQ(list[k].base + list[k].end, want[k].second) << offset << " entry " << k;
            }
            ++listLocations;
        }
        if (e.attrs.count("DW_AT_const_value") &&
            e.attrs.at("DW_AT_const_value").find(" byte block: ") != std::string::npos) {
            // For "3 byte block: 1 2 3" this reads the length 3, passes over "byte" and "block:",
            // and then takes hexadecimal bytes until the text ends.
            std::istringstream text(e.attrs.at("DW_AT_const_value"));
            size_t length = 0;
            std::string word;
            text >> length >> word >> word;
            std::string want;
            for (unsigned b; text >> std::hex >> b;) want.push_back(static_cast<char>(b));
            ASSERT_EQ(want.size(), length);
            auto* variable = dynamic_cast<TreeNode_DW_TAG_variable*>(n);
            ASSERT_NE(variable, nullptr);
            // Blocks of 1, 2, 4 or 8 bytes have the size of a number and must leave the byte block
            // empty. Other sizes, such as the 3 bytes of struct rgb, have to be kept byte for
            // byte.
            if (length == 1 || length == 2 || length == 4 || length == 8) {
                EXPECT_EQ(variable->GetConstValueBlock().length, 0u);
            } else {
                const DataBlock& block = variable->GetConstValueBlock();
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data), block.length), want);
                ++constantBlocks;
            }
        }
        if (e.attrs.count("DW_AT_low_pc") && e.attrs.count("DW_AT_high_pc")) {
            uint64_t low = std::stoull(e.attrs.at("DW_AT_low_pc"), nullptr, 16);
            uint64_t high = std::stoull(e.attrs.at("DW_AT_high_pc"), nullptr, 16);
            // In the address form high_pc is the end itself; in the constant forms it is a length.
            // A low of 0x401000 with 0x20 ends at 0x401020.
            if (e.attrs.at("DW_AT_high_pc/form") != "addr") high += low;
            ASSERT_EQ(n->ranges.size(), 1u);
            EXPECT_EQ(n->ranges[0].begin, low);
            EXPECT_EQ(n->ranges[0].end, high);
        }
        if (e.attrs.count("DW_AT_type")) {
            ASSERT_NE(n->type.get(), nullptr);
            std::string ref = e.attrs.at("DW_AT_type");
            EXPECT_EQ(n->type->dieOffset, std::stoul(ref.substr(ref.find("0x")), nullptr, 16));
        }
    }
    // Three members in point, two in pair and three in rgb.
    EXPECT_EQ(members, 8u);
    const bool optimisedOther = std::string(GetParam().second).find("-O2") != std::string::npos;
    // With -O2 the two constants of other.c, the long double and the rgb structure, are expected
    // as constant values in the debug information; without it there are none.
    EXPECT_EQ(constantBlocks, optimisedOther ? 2u : 0u);
    const bool optimisedMain = std::string(GetParam().first).find("-O2") != std::string::npos;
    if (optimisedMain || optimisedOther) {
        EXPECT_GT(listLocations, 0u);  // optimised code keeps its arguments in location lists
    }

    // Function ranges against the symbol table; inline scopes inside them.
    size_t functions = 0;
    for (const FunctionSymbol& symbol : readelfFunctions(image)) {
        DWARFInfoTreeNode* f = db.FindFunctionAtAddress(symbol.start);
        ASSERT_NE(f, nullptr) << symbol.name;
        EXPECT_EQ(std::string(f->GetName()), symbol.name);
        EXPECT_EQ(f->ranges.at(0).begin, symbol.start);
        EXPECT_EQ(f->ranges.at(0).end, symbol.end);
        ++functions;
    }
    // sum, _start and other. The always-inline helper twice has no function symbol and is looked
    // for as a scope in the loop below.
    EXPECT_EQ(functions, 3u);
    for (auto& [depth, node] : mine) {
        // Inlined calls without a range have no address to look up and are passed over.
        if (node->tag != 0x1d || node->GetRanges().empty()) continue;
        uint64_t address = node->GetRanges()[0].begin;
        DWARFInfoTreeNode* scope = db.FindScopeAtAddress(address);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(std::string(scope->GetName()), "twice");
        ASSERT_NE(db.FindFunctionAtAddress(address), nullptr);
        EXPECT_EQ(std::string(db.FindFunctionAtAddress(address)->GetName()), "sum");
    }
    removeDir(dir);
}

// Loading a unit makes nodes for its own children only; deeper ones are made when a walk, a
// reference or a lookup reaches them, complete with their siblings, and answers do not change
// once the whole tree is made.
TEST(DWARFInfoDB, NodesBelowUnitsAreMadeWhenReached) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/m.cpp",
              "namespace outer { namespace inner {\n"
              "struct Box { int v; int get() const; };\n"
              "int Box::get() const { return v; }\n"
              "template <typename T> __attribute__((noinline)) T twice(T x) { return x + x; }\n"
              "} }\n"
              "volatile int sink;\n"
              "static inline __attribute__((always_inline)) int step(int x) {\n"
              "  auto f = [x](int y) __attribute__((noinline)) { return outer::inner::twice(x * y); };\n"
              "  return f(x) + 1;\n"
              "}\n"
              "extern \"C\" void _start() { outer::inner::Box b{3}; for (;;) sink = step(b.get()); }\n");
    CommandResult built = run("cd '" + dir + "' && g++ -O2 -gdwarf-3 -fno-exceptions -fno-rtti "
                              "-nostdlib -static m.cpp -o image.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string image = dir + "/image.elf";
    DWARFInfoDB db;
    loadImageSections(db, dir, image);
    std::vector<ReadelfDie> expected = readelfDies(image);
    // Counts the nodes that exist, leaving out the root. It reads the children field directly,
    // because GetChildren would make the very nodes whose absence is being tested.
    auto made = [&] {
        size_t count = 0;
        std::vector<DWARFInfoTreeNode*> pending{&db.root};
        while (!pending.empty()) {
            DWARFInfoTreeNode* n = pending.back();
            pending.pop_back();
            count += n != &db.root;
            for (const NodePtr& c : n->children) pending.push_back(c.get());  // no making here
        }
        return count;
    };
    db.LoadAllCompileUnits();
    size_t topLevel = 0;
    const ReadelfDie* deepest = &expected[0];
    for (const ReadelfDie& e : expected) {
        topLevel += e.depth == 1;
        // The strict comparison keeps the first of the deepest entries.
        if (e.depth > deepest->depth) deepest = &e;
    }
    ASSERT_EQ(db.root.children.size(), 1u);
    EXPECT_EQ(db.root.children[0]->children.size(), topLevel);
    const size_t afterLoad = made();
    EXPECT_LT(afterLoad, expected.size());
    // At depth 3 or more the lookup has to make at least two levels on its way down, so it cannot
    // succeed on the children made by loading alone.
    ASSERT_GE(deepest->depth, 3);

    // A lookup makes the entry with the children of its ancestors, nothing below it.
    Offset2NodeCache cache(db);
    DWARFInfoTreeNode* found = cache.Lookup(deepest->offset);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->dieOffset, deepest->offset);
    EXPECT_EQ(DW_TAG_Name(found->tag), deepest->tag);
    int depth = 0;
    // Climbs until it reaches the unit, the node whose parent is the root. The number of steps is
    // the depth readelf gives, where a unit has depth 0.
    for (DWARFInfoTreeNode* n = found; n->parent.get() != &db.root; n = n->parent.get()) ++depth;
    EXPECT_EQ(depth, deepest->depth);
    EXPECT_LT(made(), expected.size());

    // Every function byte, before and after the rest of the tree is made.
    std::vector<uint64_t> addresses;
    for (const FunctionSymbol& f : readelfFunctions(image)) {
        for (uint64_t a = f.start; a < f.end; ++a) addresses.push_back(a);
    }
    ASSERT_FALSE(addresses.empty());
    std::vector<DWARFInfoTreeNode*> scopes, functions;
    for (uint64_t a : addresses) {
        // These answers are taken while part of the tree is still unmade, and they are the
        // reference for the second round.
        scopes.push_back(db.FindScopeAtAddress(a));
        functions.push_back(db.FindFunctionAtAddress(a));
        ASSERT_NE(scopes.back(), nullptr) << std::hex << a;
        ASSERT_NE(functions.back(), nullptr) << std::hex << a;
    }
    std::vector<std::pair<int, DWARFInfoTreeNode*>> all;
    // Walks the whole unit, which makes all remaining nodes; the two counts must then both equal
    // readelf's.
    flatten(db.root.children[0].get(), 0, all);
    EXPECT_EQ(all.size(), expected.size());
    EXPECT_EQ(made(), expected.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Pointers are compared, not names: making the rest of the tree must neither replace a
        // node already handed out nor bring up a deeper scope that the first lookup had missed.
        EXPECT_EQ(db.FindScopeAtAddress(addresses[i]), scopes[i]) << std::hex << addresses[i];
        EXPECT_EQ(db.FindFunctionAtAddress(addresses[i]), functions[i]) << std::hex << addresses[i];
    }
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, InfoImages,
    ::testing::Values(std::make_pair("-O0 -gdwarf-2", "-O0 -gdwarf-2"),
                      std::make_pair("-O0 -gdwarf-3", "-O2 -gdwarf-4"),
                      std::make_pair("-O2 -gdwarf-3", "-O0 -gdwarf-4"),
                      std::make_pair("-O2 -gdwarf-4", "-O2 -gdwarf-2")),
    [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
        // The flags contain spaces and dashes, which GoogleTest does not allow in a test name, so
        // the index is used: Mix0 to Mix3.
        return "Mix" + std::to_string(info.index);
    });

}  // namespace
