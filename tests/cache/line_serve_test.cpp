// Serving requests on a line view: reads and writes with their beats and tag operations, views
// that do not hold the request's bytes, far atomics and data-less requests, overlap copies and
// pending copies, and line buffers whose bytes carry the read's results.
#include "cache/engine/line_serve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

using namespace cache;

// A tag operation whose pre-check answer is chosen; apply reports how it was called.
class scripted_tag_op : public pv::MetaData::MetaDataOpInterface
{
public:
    explicit scripted_tag_op(uint8_t check) : check_(check) {}
    uint32_t isPending(const pv::MetaData::TagView&, uint64_t, uint64_t, uint64_t) override { return 0; }
    // The scripted value steers the service, as the tables below show: 0 goes on to the apply
    // step, 1 and 2 refuse with ABORT, and 7 answers OK without applying.
    uint8_t preCheck(const pv::MetaData::MetaDataAccessContext& c) override
    {
        storeFirst = c.store != nullptr ? c.store->getDMIDescriptor().first : 0;
        return check_;
    }
    pv::Tx_Result applyToBuffer(const pv::MetaData::TagView&, pv::Tx_Result in) override { return in; }
    // The double returns EXCLUSIVEABORT nowhere else, so a case that ends with it proves that the
    // service hands back the apply step's own result and does not replace it with OK.
    pv::Tx_Result applyViaDMI(const pv::MetaData::MetaDataAccessContext&, pv::Tx_Result) override
    {
        ++applied;
        return pv::Tx_Result::EXCLUSIVEABORT; // recognisable
    }
    int applied = 0;
    uint64_t storeFirst = 0;

private:
    uint8_t check_;
};

// A 64-byte line at 0x1000 in which each byte holds its own offset, so a copied byte tells where
// it came from. The view points into this object's arrays, so a Line has to stay where it was
// built: the view of a copy would still refer to the first object's bytes.
struct Line
{
    Line()
    {
        std::iota(std::begin(bytes), std::end(bytes), uint8_t(0));
        view.data = bytes;
        view.tags = tags;
        view.range = ns_addr_range_t{0x1000, 0x103F};
    }
    uint8_t bytes[64];
    // One tag per 16 bytes. Granule 2, 0x1020-0x102F, carries bit 4 on top of tag 3, the mark that
    // the far atomic cases depend on; the other three are unmarked.
    uint8_t tags[4] = {1, 2, 0x13, 4};
    line_view_t view;
};

// Each case builds a new line, sends one access through the read or the write service and compares
// result, beats, answers and bytes with the table. Beats are 8 bytes, so four of them at 0x1010
// cover 0x1010-0x102F.
TEST(LineServe, ReadsAndWritesWithTheirBeatsAndTagChecks)
{
    struct Case
    {
        bool write;
        uint64_t address;
        uint32_t beats;
        int check; // -1: no tag operation
        pv::Tx_Result result;
        // Whether bytes moved, which is separate from the result: the read whose apply step
        // answers EXCLUSIVEABORT has still delivered its bytes.
        bool copied;
        int applied;
    };
    const Case cases[] = {
        {false, 0x1010, 4, -1, pv::Tx_Result::OK, true, 0},
        {false, 0x1010, 4, 0, pv::Tx_Result::EXCLUSIVEABORT, true, 1}, // the apply step's result
        {false, 0x1010, 4, 2, pv::Tx_Result::ABORT, false, 0},
        {false, 0x1010, 4, 7, pv::Tx_Result::OK, true, 0},             // not applied
        {true, 0x1008, 2, -1, pv::Tx_Result::OK, true, 0},
        {true, 0x1008, 2, 1, pv::Tx_Result::ABORT, false, 0},
        {false, 0x1030, 4, -1, pv::Tx_Result::ABORT, false, 0},        // bytes 0x1030-0x104F: past the view
        {true, 0x0FF8, 2, -1, pv::Tx_Result::ABORT, false, 0},         // before the view
        {false, 0x1038, 1, -1, pv::Tx_Result::OK, true, 0},            // the last 8 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write" : "read") << " 0x" << std::hex << c.address << " check "
                                        << c.check);
        Line line;
        uint8_t data[32];
        // 0xEE lies above the line's values 0 to 0x3F, so it marks both a read buffer that was
        // left alone and a line byte that a write reached.
        std::fill(std::begin(data), std::end(data), 0xEE);
        uint8_t responses[4] = {};
        // The operation is built even for -1, where the access gets a null pointer, so its apply
        // count can be checked as 0 in those cases too.
        scripted_tag_op op(uint8_t(c.check < 0 ? 0 : c.check));
        pv::bus_access_t a;
        a.beatLog2 = 3;
        a.beatCount = c.beats;
        a.data = data;
        a.responses = responses;
        a.metaDataOp = c.check < 0 ? nullptr : &op;
        line_piece_t piece{c.address, &a, {}};
        uint8_t written = 0;
        const pv::Tx_Result r = c.write ? serve_write_to_line(piece, line.view, &written)
                                        : serve_read_from_line(piece, line.view);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(op.applied, c.applied);
        // A refusal must leave no trace in the access: no beats done and the first answer still 0.
        // A served access reports all its beats and answers 1, also when the apply step changed
        // the overall result.
        EXPECT_EQ(a.beatsDone, c.copied ? c.beats : 0u);
        EXPECT_EQ(responses[0], c.copied ? 1 : 0);
        // For 0x0FF8 the unsigned subtraction wraps to a huge offset; the write check below then
        // looks at byte 0 and does not index outside the line.
        const uint64_t off = c.address - 0x1000;
        if (c.write) {
            EXPECT_EQ(written, c.copied ? 1 : 0);
            // Both sides are truth values: the byte must be 0xEE exactly when the write was
            // copied.
            EXPECT_EQ(line.bytes[off < 64 ? off : 0] == 0xEE, c.copied);
        } else if (c.copied) {
            for (uint32_t i = 0; i < c.beats * 8; ++i)
                EXPECT_EQ(data[i], uint8_t(off + i));
        } else {
            EXPECT_EQ(data[0], 0xEE);
        }
        // The two cases that get here read at 0x1010, yet the store begins at 0x1000, so its tags
        // are counted from the start of the view and not from the access.
        if (c.check >= 0 && c.result != pv::Tx_Result::ABORT) {
            EXPECT_EQ(op.storeFirst, 0x1000u) << "the tag store spans the view's granules";
        }
    }
}

TEST(LineServe, RebasedViewsAndAccessesWithoutBeats)
{
    Line line;
    // The view in tagged numbering (non-secure), the request at its plain address.
    line_view_t tagged = line.view;
    // Space 1 sets bit 63, so the range runs from 0x8000000000001000 to 0x800000000000103F. The
    // piece keeps its plain 0x1020; the last argument of each call gives the position and must use
    // the same numbering as the range.
    tagged.range = ns_addr_range_t{make_ns_addr(0x1000, 1), make_ns_addr(0x103F, 1)};
    uint8_t data[8] = {};
    pv::bus_access_t a;
    a.beatLog2 = 3;
    a.beatCount = 1;
    a.data = data;
    line_piece_t piece{0x1020, &a, {}};
    EXPECT_EQ(serve_read_from_line_rebased(piece, tagged, make_ns_addr(0x1020, 1)), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x20);
    // A default access has no beats and no buffer. The write still sets the written flag and
    // answers OK, while the region read answers WONTPREFETCH and not the DECODEABORT it is handed.
    pv::bus_access_t none;
    line_piece_t empty{0x1020, &none, {}};
    uint8_t written = 0;
    EXPECT_EQ(serve_write_to_line_region(empty, tagged, &written, make_ns_addr(0x1020, 1)), pv::Tx_Result::OK);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(serve_read_from_line_region(empty, tagged, nullptr, pv::Tx_Result::DECODEABORT, make_ns_addr(0x1020, 1)),
              pv::Tx_Result::WONTPREFETCH);
}

// A read without a tag operation served from the line's bytes and tagged range alone answers as
// the rebased view's service does: the same result, bytes, beats done and beat answers, for pieces
// inside the line, at its ends, past them, without beats, with high address bits the tagged form
// drops, and for a line with no range.
TEST(LineServe, UntaggedReadsFromALineAnswerAsTheRebasedView)
{
    struct Case
    {
        uint64_t address;
        uint32_t beats;
        int32_t log2Beat;
        bool emptyLine;
    };
    // Eight bytes at 0x1038 end on the line's last byte, at 0x1039 they end one past it, and a
    // single byte at 0x103F still fits. The log2 of -1 gives beats of no bytes.
    const Case cases[] = {
        {0x1020, 1, 3, false}, {0x1000, 8, 3, false}, {0x1038, 1, 3, false}, {0x1039, 1, 3, false},
        {0x103F, 1, 0, false}, {0x1030, 4, 3, false}, {0x0FF8, 1, 3, false}, {0x1020, 0, 3, false},
        {0x1010, 2, 2, false}, {0x1020, 1, -1, false}, {0xAB00000000001020ull, 1, 3, false},
        {0xFF0000000000103Full, 1, 0, false}, {0x1020, 1, 3, true},
    };
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.address << std::dec << " x" << c.beats << " log2 "
                                        << c.log2Beat << (c.emptyLine ? " empty line" : ""));
        Line line;
        line_view_t tagged = line.view;
        tagged.range = c.emptyLine ? ns_addr_range_t{}
                                   : ns_addr_range_t{make_ns_addr(0x1000, 1), make_ns_addr(0x103F, 1)};
        const ns_addr_t at = make_ns_addr(c.address, 1);
        // The largest case moves 8 beats of 8 bytes, 64 in all. The 8 spare bytes should keep
        // their 0xEE, so the comparison below also shows one service writing further than the
        // other.
        uint8_t data[2][72];
        uint8_t responses[2][8];
        pv::bus_access_t a[2];
        pv::Tx_Result r[2];
        // Both services get the same request over the same line, each with its own prefilled
        // buffers: pass 0 gives the reference, pass 1 the answer to compare.
        for (int k = 0; k < 2; ++k) {
            std::fill(std::begin(data[k]), std::end(data[k]), 0xEE);
            std::fill(std::begin(responses[k]), std::end(responses[k]), 0);
            a[k].beatLog2 = c.log2Beat;
            a[k].beatCount = c.beats;
            a[k].data = data[k];
            a[k].responses = responses[k];
            line_piece_t piece{c.address, &a[k], {}};
            r[k] = k == 0 ? serve_read_from_line_rebased(piece, tagged, at)
                          : serve_untagged_read_from_line(piece, line.bytes, tagged.range, at);
        }
        EXPECT_EQ(r[1], r[0]);
        EXPECT_EQ(0, std::memcmp(data[1], data[0], sizeof data[0]));
        EXPECT_EQ(0, std::memcmp(responses[1], responses[0], sizeof responses[0]));
        EXPECT_EQ(a[1].beatsDone, a[0].beatsDone);
        // The comparisons above would also hold if both services refused everything, so the cases
        // in which bytes must have moved are counted. Zero beats and a negative log2 stay out,
        // since an OK there moves nothing.
        served += r[0] == pv::Tx_Result::OK && c.beats != 0 && c.log2Beat >= 0 ? 1 : 0;
    }
    // The table holds bytes served as well as refusals.
    EXPECT_GE(served, 6);
}

TEST(LineServe, BuffersWithStatusesAnswerTheWorstResultOfEachBeat)
{
    // A read of 8-byte beats whose second beat answered 6 fills the buffer's statuses.
    uint8_t bytes[32];
    // Byte i of the buffer is 0x40 + i, so a value read back gives its address: 0x44 belongs to
    // 0x2004.
    std::iota(std::begin(bytes), std::end(bytes), uint8_t(0x40));
    uint8_t readResponses[4] = {1, 6, 1, 1};
    pv::bus_access_t read;
    read.beatLog2 = 3;
    read.beatCount = 4;
    read.data = bytes;
    read.responses = readResponses;
    auto* buffer = new status_line_buffer_t;
    const ns_addr_range_t range{make_ns_addr(0x2000, 0), make_ns_addr(0x201F, 0)};
    ASSERT_TRUE(fill_line_buffer_with_status(*buffer, range, read, nullptr));
    // One answer per 8-byte beat becomes one status per byte: beat 1 spreads its 6 over bytes
    // 8-15. Later reads can therefore use another beat size than the fill did.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(buffer->status[i], (i >= 8 && i < 16) ? 6 : 1) << i;

    line_view_t view{nullptr, nullptr, buffer->data, buffer->tags, range, nullptr};
    struct Case
    {
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        pv::Tx_Result result;
        uint8_t responses[4];
    };
    // With 4-byte beats at 0x2004, beat 0 takes bytes 4-7 with status 1 and beat 1 takes bytes
    // 8-11 with status 6. The answers are 1 and 6, and the whole read gives the DECODEABORT passed
    // in. The read at 0x2010 starts behind the failed bytes and is OK.
    const Case cases[] = {
        {0x2000, 2, 2, pv::Tx_Result::OK, {1, 1}},
        {0x2004, 2, 2, pv::Tx_Result::DECODEABORT, {1, 6}},
        {0x2000, 3, 3, pv::Tx_Result::DECODEABORT, {1, 6, 1}},
        {0x2010, 3, 2, pv::Tx_Result::OK, {1, 1}},
    };
    for (const Case& c : cases) {
        uint8_t out[32] = {};
        uint8_t responses[4] = {};
        pv::bus_access_t a;
        a.beatLog2 = c.log2;
        a.beatCount = c.beats;
        a.data = out;
        a.responses = responses;
        line_piece_t piece{c.address, &a, {}};
        EXPECT_EQ(serve_read_from_line_region(piece, view, buffer->status, pv::Tx_Result::DECODEABORT,
                                              make_ns_addr(c.address, 0)),
                  c.result)
            << std::hex << c.address;
        for (uint32_t i = 0; i < c.beats; ++i)
            EXPECT_EQ(responses[i], c.responses[i]) << std::hex << c.address << " beat " << i;
        // Checked for the failing reads as well: a bad status changes the answers but does not
        // hold the bytes back.
        EXPECT_EQ(out[0], uint8_t(0x40 + (c.address - 0x2000)));
    }
    // Refused: beats of no bytes over a non-empty range, and more than the buffer holds.
    pv::bus_access_t noBytes;
    noBytes.beatCount = 1;
    EXPECT_FALSE(fill_line_buffer_with_status(*buffer, range, noBytes, nullptr));
    // Ranges include their last address, so this one is 4097 bytes long.
    EXPECT_FALSE(fill_line_buffer_with_status(*buffer, ns_addr_range_t{0, 4096}, read, nullptr));
    EXPECT_TRUE(fill_line_buffer_with_status(*buffer, ns_addr_range_t{}, noBytes, nullptr));
    delete buffer;
}

TEST(LineServe, FarAtomicsAndDatalessRequestsOnALine)
{
    struct Case
    {
        uint8_t op;
        uint8_t size;
        int check;
        uint64_t address;
        pv::Tx_Result result;
        bool performed;
        // What the service reports about the line. It can be 1 for a refused atomic, as in the
        // case at 0x1024.
        uint8_t written;
    };
    // An add at 0x1004 falls in granule 0, one at 0x1024 in granule 2, whose tag 0x13 has the
    // mark. Both are refused by the tag check, and the mark alone makes the second report the line
    // as written. Eight bytes at 0x103C would end at 0x1043.
    const Case cases[] = {
        {far_atomic::atomic_add, 4, -1, 0x1004, pv::Tx_Result::OK, true, 1},
        {far_atomic::atomic_add, 16, -1, 0x1000, pv::Tx_Result::ABORT, false, 0}, // add takes 1-8 bytes
        {far_atomic::atomic_compare_and_swap, 16, -1, 0x1010, pv::Tx_Result::OK, true, 1},
        {far_atomic::atomic_add, 4, 2, 0x1004, pv::Tx_Result::ABORT, false, 0},   // granule 0 unmarked
        {far_atomic::atomic_add, 4, 2, 0x1024, pv::Tx_Result::ABORT, false, 1},   // granule 2 marked
        {far_atomic::atomic_add, 8, -1, 0x103C, pv::Tx_Result::ABORT, false, 0},  // past the view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.op) << " size " << int(c.size) << " at 0x" << std::hex << c.address);
        Line line;
        line_view_t tagged = line.view;
        tagged.range = ns_addr_range_t{make_ns_addr(0x1000, 1), make_ns_addr(0x103F, 1)};
        // As a little-endian number the operand is 1, so an add raises the byte at the address by
        // one: 4 becomes 5 at 0x1004.
        uint8_t operand[32] = {1};
        if (c.op == far_atomic::atomic_compare_and_swap)
            std::memcpy(operand, line.bytes + (c.address - 0x1000), c.size); // a compare that matches
        far_atomic::far_atomic_request_t q;
        q.init(c.op, false, true, operand, c.size, 0);
        scripted_tag_op op(uint8_t(c.check < 0 ? 0 : c.check));
        payload_request_t r;
        r.far_atomic = &q;
        r.address = c.address;
        r.metadata = c.check < 0 ? nullptr : &op;
        uint8_t written = 0;
        const uint8_t before = line.bytes[(c.address - 0x1000) % 64];
        EXPECT_EQ(serve_far_atomic_on_line(r, tagged, &written, make_ns_addr(c.address, 1)), c.result);
        EXPECT_EQ(q.serviced, c.performed);
        EXPECT_EQ(written, c.written);
        if (c.performed && c.op == far_atomic::atomic_add) {
            EXPECT_EQ(line.bytes[c.address - 0x1000], uint8_t(before + 1));
        }
        if (!c.performed) {
            EXPECT_EQ(line.bytes[(c.address - 0x1000) % 64], before);
        }
    }
    Line line;
    uint8_t completed = 0;
    // With neither data nor an atomic attached, serving the request comes down to setting its
    // completed flag; a null written pointer is accepted.
    payload_request_t d;
    d.completed = &completed;
    d.size = 32;
    d.address = 0x1000;
    EXPECT_EQ(serve_dataless_on_line(d, line.view, nullptr, 0x1000), pv::Tx_Result::OK);
    EXPECT_EQ(completed, 1);
}

TEST(LineServe, OverlapAndPendingCopiesAndDescriptors)
{
    uint8_t a[16], b[16] = {}, c[16];
    std::iota(std::begin(a), std::end(a), uint8_t(0x10));
    std::iota(std::begin(c), std::end(c), uint8_t(0x80));
    // Same addresses in two spaces never meet.
    copy_overlap(a, {make_ns_addr(0x100, 0), make_ns_addr(0x10F, 0)}, b, {make_ns_addr(0x100, 1), make_ns_addr(0x10F, 1)});
    EXPECT_EQ(b[0], 0);
    // The ranges share 0x108-0x10F, so b[0] takes a[8], 0x18, and b[7] takes a[15], 0x1F. b[8]
    // stands for 0x110, past the source, and stays 0.
    copy_overlap(a, {0x100, 0x10F}, b, {0x108, 0x117});
    EXPECT_EQ(b[0], 0x18);
    EXPECT_EQ(b[7], 0x1F);
    EXPECT_EQ(b[8], 0);
    // Later pending copies win where sources overlap.
    uint8_t d[16] = {};
    // Both copies target d. The first fills all 16 bytes; the second has its source at 0x104, so
    // it replaces d[4] to d[15] with c[0] to c[11], 0x80 to 0x8B. In the opposite order a's bytes
    // would cover everything.
    std::vector<pending_copy_t> copies{{{0x100, 0x10F}, d, a, nullptr, {0x100, 0x10F}},
                                       {{0x100, 0x10F}, d, c, nullptr, {0x104, 0x113}}};
    apply_pending_copies(copies);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(d[0], 0x10);
    EXPECT_EQ(d[4], 0x80);
    EXPECT_EQ(d[15], 0x8B);

    const line_view_t v{nullptr, nullptr, a, nullptr, {0x100, 0x10F}, nullptr};
    // Clipping moves the data pointer and the low bound together, here by 8, so data[0] remains
    // the byte at range.lo.
    const line_view_t clipped = intersect_data_view(v, {0x108, 0x200});
    EXPECT_EQ(clipped.data, a + 8);
    EXPECT_EQ(clipped.range.lo, 0x108u);
    EXPECT_TRUE(intersect_data_view(v, {0x200, 0x300}).range.empty());

    pv::bus_access_t acc;
    // In 0b0110 bit 2 is even and stays, bit 1 goes. Further down, 0b0001 has no odd bit, and
    // rights that fall to 0 also clear the tag pointer, which leaves an empty view.
    acc.tagView = pv::MetaData::TagView(a, 0, 15, 0b0110);
    bitmap_keep_even_bits(acc);
    EXPECT_EQ(acc.tagView.rights, 0b0100u);
    acc.tagView.rights = 0b0001;
    bitmap_keep_odd_bits(acc);
    EXPECT_EQ(acc.tagView.rights, 0u);
    EXPECT_EQ(acc.tagView.tags, nullptr);
    EXPECT_TRUE(acc.tagView.isEmpty());
}

} // namespace
