// The 9P2000.L server on a real temporary tree: messages built by hand from the protocol, served
// through descriptor chains in flat guest memory, replies checked field by field and the host tree
// read back with POSIX calls. Covers the marshalling stream, the fid table, every served type,
// confinement to the shared root and malformed requests.
#include "tests/peripherals/host_tree.h"
#include "tests/peripherals/p9_client.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/statfs.h>

namespace {

using hosttree::HostTree;
using p9client::Bytes;
using p9client::FlatMemory;
using p9client::Message;
using p9client::Reply;
using p9client::Session;
using virtio_v0::FidTable;
using virtio_v0::File;
using virtio_v0::FileException;
using virtio_v0::MemoryStream;
using virtio_v0::P9Request;
using virtio_v0::P9Response;

uint64_t inode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A mounted session: version, attach of fid 0 to the root.
struct Mounted
{
    HostTree tree;
    std::unique_ptr<Session> s;
    Mounted()
    {
        s = std::make_unique<Session>(tree.root);
        EXPECT_EQ(s->version().type(), 101);
        EXPECT_EQ(s->attach(0).type(), 105);
    }
};

TEST(P9Stream, FieldsStraddleAreasAndTheReplyFollowsTheRequest)
{
    FlatMemory memory(0x10000);
    const uint8_t value[] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(&memory.bytes[0x1000 + 98], value, 2);
    std::memcpy(&memory.bytes[0x2000], value + 2, 2);
    MemoryStream stream(memory, 3);
    stream.addArea(0x1000, 100, false);
    stream.addArea(0x2000, 200, true);
    EXPECT_EQ(stream.totalSize(), 300u);
    std::ostringstream dump;
    stream.seek(100);
    stream.dump(dump);
    EXPECT_EQ(dump.str(), "MemoryStream id: 3, size: 0x12c, pos: 0x64[Memory addr: 0x1000 size: 0x64 RO Memory addr: "
                          "0x2000 size: 0xc8 WO ]");
    EXPECT_EQ(dump.flags() & std::ios::basefield, std::ios::dec);
    // A read that reaches the writable area is refused; the stream does not read it.
    stream.seek(98);
    EXPECT_THROW(stream.readU32(), std::logic_error);
    EXPECT_THROW(stream.addArea(0x3000, 10, true), std::runtime_error);  // in use: position moved
    stream.advance(-1000);
    EXPECT_EQ(stream.position(), 0u);

    // Two readable areas: a 32-bit value split 2 + 2 reads as one.
    MemoryStream split(memory, 4);
    split.addArea(0x1000 + 98, 2, false);
    split.addArea(0x2000, 2, false);
    EXPECT_EQ(split.readU32(), 0x12345678u);
    EXPECT_THROW(split.readU8(), std::range_error);
    try {
        split.addArea(0x3000, 1, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't add new area to a MemoryStream being used!\n");
    }
    MemoryStream outside(memory, 5);
    EXPECT_THROW(outside.addArea(0xFFFF, 2, false), std::runtime_error);
}

TEST(P9Stream, ReplyFinishAndError)
{
    FlatMemory memory(0x10000);
    Bytes request = Message().u32(5).build(101, 0x4242);
    std::memcpy(&memory.bytes[0x1000], request.data(), request.size());
    MemoryStream stream(memory, 0);
    stream.addArea(0x1000, request.size(), false);
    stream.addArea(0x2000, 100, true);
    P9Request in(stream);
    P9Response out(stream, in);
    in.begin();
    EXPECT_THROW(out.begin(101), std::logic_error);  // the request is still being read
    EXPECT_EQ(in.readU32(), 5u);
    in.end(true);
    out.begin(101);
    out.writeU32(7);
    out.writeString("9P2000.L");
    out.finish();
    EXPECT_EQ(stream.usedLength(), 21u);
    Reply r(Bytes(&memory.bytes[0x2000], &memory.bytes[0x2000 + 21]));
    EXPECT_EQ(r.size(), 21u);
    EXPECT_EQ(r.tag(), 0x4242);
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.str(), "9P2000.L");
    EXPECT_THROW(out.writeU8(1), std::logic_error);

    stream.seek(0);
    P9Request again(stream);
    P9Response errorReply(stream, again);
    again.begin();
    again.skip();
    errorReply.begin(101);
    errorReply.writeU64(1);
    errorReply.error(2);
    EXPECT_EQ(stream.usedLength(), 11u);
    Reply e(Bytes(&memory.bytes[0x2000], &memory.bytes[0x2000 + 11]));
    EXPECT_EQ(e.size(), 11u);
    EXPECT_EQ(e.type(), 7);
    EXPECT_EQ(e.tag(), 0x4242);
    EXPECT_EQ(e.error(), 2u);
}

TEST(P9FidTable, BindingRules)
{
    HostTree tree;
    tree.file("f", "x");
    FidTable fids(tree.root);
    auto code = [](auto&& action) {
        try {
            action();
        } catch (const FileException& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(code([&] { fids.get(1); }), 2);
    File& a = fids.assignRoot(0xFFFFFFFF);
    EXPECT_EQ(code([&] { fids.assignRoot(0xFFFFFFFF); }), 16);
    File& b = fids.assignRoot(1);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a.path, b.path);
    EXPECT_TRUE(fids.isRoot(b));
    EXPECT_EQ(code([&] { fids.add(1, b.find("f")); }), 17);
    EXPECT_EQ(&fids.get(1), &b);
    b.open(true, false, false);
    fids.clunk(1);
    EXPECT_EQ(code([&] { fids.clunk(1); }), 2);
    fids.add(2, a.find("f"));
    fids.get(2).open(true, false, false);
    fids.clear();
    EXPECT_EQ(fids.size(), 0u);
    FidTable missing(tree.root + "/nothing");
    EXPECT_EQ(code([&] { missing.assignRoot(0); }), 2);
}

TEST(P9Server, VersionAttachAndUnsupported)
{
    HostTree tree;
    Session s(tree.root);
    Reply v = s.version("9P2000", 4096);
    EXPECT_EQ(v.type(), 101);
    EXPECT_EQ(v.tag(), 0xFFFF);
    EXPECT_EQ(v.u32(), 4096u);
    EXPECT_EQ(v.str(), "unknown");
    v = s.version("9P2000.L", 8192);
    EXPECT_EQ(v.u32(), 8192u);
    EXPECT_EQ(v.str(), "9P2000.L");
    Reply a = s.attach(0);
    EXPECT_EQ(a.type(), 105);
    auto q = a.qid();
    EXPECT_EQ(q.type, 0x80);
    EXPECT_EQ(q.path, inode(tree.root));
    EXPECT_EQ(s.attach(0).error(), 16u);
    // A new session forgets the old one's fids, so a guest that rebooted can mount again.
    EXPECT_EQ(s.version().type(), 101);
    EXPECT_EQ(s.fids.size(), 0u);
    EXPECT_EQ(s.attach(0).type(), 105);
    for (uint8_t type : {16, 70, 30, 32, 0, 255}) {
        Reply r = s.call(Message().u32(0).u64(1), type, 0x1234);
        EXPECT_EQ(r.bytes.size(), 11u) << int(type);
        EXPECT_EQ(r.size(), 11u);
        EXPECT_EQ(r.tag(), 0x1234);
        EXPECT_EQ(r.error(), 95u) << int(type);
    }
}

TEST(P9Server, WalkOpenReadWriteAgainstTheHost)
{
    Mounted m;
    m.tree.dir("dir");
    m.tree.file("dir/f", std::string(100, 'a'));
    Session& s = *m.s;
    Reply w = s.walk(0, 1, {"dir", "f"});
    ASSERT_EQ(w.type(), 111);
    EXPECT_EQ(w.u16(), 2u);
    EXPECT_EQ(w.qid().path, inode(m.tree.at("dir")));
    EXPECT_EQ(w.qid().path, inode(m.tree.at("dir/f")));
    Reply partial = s.walk(0, 2, {"dir", "missing"});
    EXPECT_EQ(partial.type(), 111);
    EXPECT_EQ(partial.u16(), 1u);
    EXPECT_FALSE(s.fids.bound(2));
    EXPECT_EQ(s.walk(0, 2, {"missing"}).error(), 2u);
    EXPECT_EQ(s.walk(0, 1, {}).error(), 17u);  // newfid bound
    Reply clone = s.walk(0, 3, {});
    EXPECT_EQ(clone.u16(), 0u);
    EXPECT_EQ(s.fids.get(3).path, m.tree.root);

    EXPECT_EQ(s.read(1, 0, 10).error(), 9u);  // not open
    Reply o = s.lopen(1, 2);
    ASSERT_EQ(o.type(), 13);
    o.qid();
    EXPECT_EQ(o.u32(), 0u);  // iounit
    EXPECT_EQ(s.lopen(1, 0).error(), 16u);
    Reply r = s.read(1, 0, 4096);
    EXPECT_EQ(r.size(), 111u);
    EXPECT_EQ(r.bytes.size(), 111u);
    EXPECT_EQ(r.u32(), 100u);
    Reply eof = s.read(1, 100, 50);
    EXPECT_EQ(eof.size(), 11u);
    EXPECT_EQ(eof.u32(), 0u);
    Reply wr = s.write(1, 98, "XYZ");
    EXPECT_EQ(wr.type(), 119);
    EXPECT_EQ(wr.u32(), 3u);
    EXPECT_EQ(m.tree.contents("dir/f"), std::string(98, 'a') + "XYZ");
    // A read larger than the reply's buffers returns what fits.
    Reply small = s.read(1, 0, 1000, 50);
    EXPECT_EQ(small.size(), 50u);
    EXPECT_EQ(small.u32(), 39u);

    EXPECT_EQ(s.lopen(3, 1).error(), 13u);  // directory for writing
    EXPECT_EQ(s.readdir(3, 0, 100).error(), 9u);
    ASSERT_EQ(s.lopen(3, 0).type(), 13);
    EXPECT_EQ(s.read(3, 0, 10).error(), 21u);
    EXPECT_EQ(s.write(3, 0, "x").error(), 21u);
    EXPECT_EQ(s.walk(1, 4, {"x"}).error(), 20u);
}

TEST(P9Server, CreateMkdirSetattrRemove)
{
    Mounted m;
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {}).type(), 111);
    Reply c = s.lcreate(1, "new", 1);
    ASSERT_EQ(c.type(), 15);
    EXPECT_EQ(c.qid().path, inode(m.tree.at("new")));
    EXPECT_EQ(s.write(1, 0, "hello").u32(), 5u);
    EXPECT_EQ(m.tree.contents("new"), "hello");
    ASSERT_EQ(s.walk(0, 2, {}).type(), 111);
    EXPECT_EQ(s.lcreate(2, "new", 1).error(), 17u);
    EXPECT_TRUE(s.fids.get(2).isDirectory);  // still the directory

    Reply d = s.mkdir(0, "sub");
    ASSERT_EQ(d.type(), 73);
    EXPECT_EQ(d.qid().type, 0x80);
    EXPECT_EQ(s.mkdir(0, "sub").error(), 17u);

    EXPECT_EQ(s.setattr(1, 0x8, 2).type(), 27);
    EXPECT_EQ(m.tree.contents("new"), "he");
    EXPECT_EQ(s.setattr(1, 0x1, 0).error(), 95u);
    EXPECT_EQ(s.setattr(1, 0x9, 0).error(), 95u);
    EXPECT_EQ(m.tree.contents("new"), "");
    EXPECT_EQ(s.setattr(1, 0x70, 0).type(), 27);  // both times to now, the change time follows

    Reply g = s.getattr(1);
    ASSERT_EQ(g.type(), 25);
    EXPECT_EQ(g.size(), 160u);
    EXPECT_EQ(g.u64(), 0x7ffu);
    EXPECT_EQ(g.qid().path, inode(m.tree.at("new")));
    EXPECT_EQ(g.u32(), 0100700u);

    EXPECT_EQ(s.remove(1).type(), 123);
    EXPECT_FALSE(m.tree.exists("new"));
    EXPECT_FALSE(s.fids.bound(1));
    EXPECT_EQ(s.remove(1).error(), 2u);
    ASSERT_EQ(s.walk(0, 3, {"sub"}).type(), 111);
    m.tree.file("sub/keep", "");
    EXPECT_EQ(s.remove(3).error(), 39u);
    EXPECT_FALSE(s.fids.bound(3));  // released all the same
    EXPECT_TRUE(m.tree.exists("sub/keep"));
    EXPECT_EQ(s.clunk(3).error(), 2u);
    EXPECT_EQ(s.clunk(2).type(), 121);
}

// Tsetattr's times and owner, Tlopen's O_TRUNC, Tfsync and Tstatfs happen on the host, read back
// with stat and statfs; what the host refuses is the reply.
TEST(P9Server, ChangesReachTheHostOrFail)
{
    Mounted m;
    m.tree.file("t", std::string(3000, 't'));
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {"t"}).type(), 111);
    const auto setattr = [&](uint32_t valid, uint32_t uid, uint32_t gid, uint64_t as, uint64_t ans, uint64_t ms,
                             uint64_t mns) {
        return s.call(Message().u32(1).u32(valid).u32(0).u32(uid).u32(gid).u64(0).u64(as).u64(ans).u64(ms).u64(mns),
                      26);
    };
    struct stat st;
    // Both times given (touch -d): ATIME | MTIME | ATIME_SET | MTIME_SET.
    ASSERT_EQ(setattr(0x1B0, 0, 0, 1000000000, 5, 1234567890, 123456789).type(), 27);
    ASSERT_EQ(::stat(m.tree.at("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 5);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    // Only the modification time, to now: the access time stays.
    ASSERT_EQ(setattr(0x20, 0, 0, 0, 0, 0, 0).type(), 27);
    ASSERT_EQ(::stat(m.tree.at("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_NE(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(setattr(0x120, 0, 0, 0, 0, 1, 1000000000).error(), 22u) << "nanoseconds out of range";
    // The owner: the present one is always allowed; another is the host's to allow.
    EXPECT_EQ(setattr(0x6, ::getuid(), ::getgid(), 0, 0, 0, 0).type(), 27);
    const uint32_t other = ::getuid() + 4242;
    Reply chown = setattr(0x2, other, 0, 0, 0, 0, 0);
    ASSERT_EQ(::stat(m.tree.at("t").c_str(), &st), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(chown.type(), 27);
        EXPECT_EQ(st.st_uid, other);
    } else {
        EXPECT_EQ(chown.error(), static_cast<uint32_t>(EPERM));
        EXPECT_EQ(st.st_uid, ::getuid());
    }

    // O_TRUNC empties a file opened for writing.
    EXPECT_EQ(s.lopen(1, 0x200).type(), 13);  // read-only: the data stays
    EXPECT_EQ(m.tree.contents("t").size(), 3000u);
    EXPECT_EQ(s.fsync(1).type(), 51);
    s.clunk(1);
    ASSERT_EQ(s.walk(0, 1, {"t"}).type(), 111);
    EXPECT_EQ(s.fsync(1).error(), 9u) << "not open";
    EXPECT_EQ(s.lopen(1, 0x201).type(), 13);
    EXPECT_EQ(m.tree.contents("t"), "");
    EXPECT_EQ(s.write(1, 0, "kept").u32(), 4u);
    EXPECT_EQ(s.fsync(1).type(), 51);
    EXPECT_EQ(s.call(Message().u32(1).u32(1), 50).type(), 51) << "data only";
    ASSERT_EQ(s.walk(0, 2, {}).type(), 111);
    ASSERT_EQ(s.lopen(2, 0).type(), 13);
    EXPECT_EQ(s.fsync(2).type(), 51) << "a directory";

    // Tstatfs of the share against statfs.
    Reply f = s.call(Message().u32(0), 8);
    ASSERT_EQ(f.type(), 9);
    EXPECT_EQ(f.size(), 67u);
    struct statfs fs;
    ASSERT_EQ(::statfs(m.tree.root.c_str(), &fs), 0);
    EXPECT_EQ(f.u32(), static_cast<uint32_t>(fs.f_type));
    EXPECT_EQ(f.u32(), static_cast<uint32_t>(fs.f_bsize));
    EXPECT_EQ(f.u64(), fs.f_blocks);
    f.u64();  // free and available blocks, files and free files change as the host runs
    f.u64();
    f.u64();
    f.u64();
    f.u64();
    EXPECT_EQ(f.u32(), static_cast<uint32_t>(fs.f_namelen));
    EXPECT_EQ(s.call(Message().u32(99), 8).error(), 2u);
}

// A symbolic link inside the share is listed and walked to as a link, its target read with
// Treadlink, never followed: opening it fails, and nothing through it is reached.
TEST(P9Server, SymbolicLinksAreLinks)
{
    Mounted m;
    m.tree.file("target", "data");
    m.tree.link("ln", "target");
    m.tree.link("out", "../outside/secret");
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {}).type(), 111);
    ASSERT_EQ(s.lopen(1, 0).type(), 13);
    std::map<std::string, std::pair<uint8_t, uint8_t>> listed; // name: qid type, entry type
    Reply r = s.readdir(1, 0, 8192);
    ASSERT_EQ(r.type(), 41);
    r.u32();
    while (r.remaining() > 0) {
        const uint8_t qidType = r.qid().type;
        r.u64();
        const uint8_t type = static_cast<uint8_t>(r.u8());
        listed[r.str()] = {qidType, type};
    }
    EXPECT_EQ(listed["ln"], std::make_pair(uint8_t(2), uint8_t(10)));
    EXPECT_EQ(listed["out"], std::make_pair(uint8_t(2), uint8_t(10)));
    EXPECT_EQ(listed["target"], std::make_pair(uint8_t(0), uint8_t(8)));

    for (const char* name : {"ln", "out"}) {
        SCOPED_TRACE(name);
        Reply w = s.walk(0, 2, {name});
        ASSERT_EQ(w.type(), 111);
        ASSERT_EQ(w.u16(), 1u);
        auto q = w.qid();
        EXPECT_EQ(q.type, 2);
        EXPECT_EQ(q.path, inode(m.tree.at(name)));
        Reply g = s.getattr(2);
        ASSERT_EQ(g.type(), 25);
        g.u64();
        g.qid();
        EXPECT_EQ(g.u32(), 0120777u);
        Reply l = s.call(Message().u32(2), 22);
        ASSERT_EQ(l.type(), 23);
        EXPECT_EQ(l.str(), std::string(name) == "ln" ? "target" : "../outside/secret");
        EXPECT_EQ(s.lopen(2, 0).error(), 40u);
        EXPECT_EQ(s.walk(2, 3, {"x"}).error(), 20u);
        EXPECT_EQ(s.setattr(2, 0x8, 0).error(), 40u);
        EXPECT_EQ(s.clunk(2).type(), 121);
    }
    EXPECT_EQ(s.call(Message().u32(0), 22).error(), 22u) << "a directory is no link";
    EXPECT_EQ(m.tree.contents("target"), "data");
    EXPECT_EQ(HostTree::read(m.tree.top + "/outside/secret"), "outside data");
    // A link is removed as itself.
    ASSERT_EQ(s.walk(0, 2, {"ln"}).type(), 111);
    EXPECT_EQ(s.remove(2).type(), 123);
    EXPECT_FALSE(m.tree.exists("ln"));
    EXPECT_EQ(m.tree.contents("target"), "data");
}

TEST(P9Server, ReaddirPagesThroughEveryEntry)
{
    Mounted m;
    for (int i = 0; i < 1500; ++i)
        m.tree.file("entry_" + std::to_string(i), "");
    m.tree.dir("d");
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {}).type(), 111);
    ASSERT_EQ(s.lopen(1, 0).type(), 13);
    std::set<std::string> names;
    uint64_t offset = 0;
    int requests = 0;
    while (true) {
        Reply r = s.readdir(1, offset, 8192);
        ASSERT_EQ(r.type(), 41);
        uint32_t count = static_cast<uint32_t>(r.u32());
        EXPECT_LE(count, 8192u);
        EXPECT_EQ(r.size(), 11 + count);
        if (count == 0)
            break;
        ++requests;
        while (r.remaining() > 0) {
            auto q = r.qid();
            offset = r.u64();
            uint8_t type = static_cast<uint8_t>(r.u8());
            std::string name = r.str();
            EXPECT_TRUE(names.insert(name).second) << name;
            EXPECT_EQ(q.path, inode(m.tree.at(name))) << name;
            EXPECT_EQ(type, name == "." || name == ".." || name == "d" ? 4 : 8) << name;
        }
    }
    EXPECT_EQ(names, HostTree::names(m.tree.root));
    EXPECT_GT(requests, 3);
    // A small count fits one entry, or none.
    Reply one = s.readdir(1, 0, 30);
    EXPECT_LE(one.u32(), 30u);
    EXPECT_EQ(s.readdir(1, 0, 20).u32(), 0u);
}

TEST(P9Server, RenameMovesHeldFids)
{
    Mounted m;
    m.tree.dir("a");
    m.tree.dir("b");
    m.tree.file("a/f", "data");
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {"a", "f"}).type(), 111);
    ASSERT_EQ(s.walk(0, 2, {"a", "f"}).type(), 111);  // a second fid of the same file
    ASSERT_EQ(s.walk(0, 3, {"b"}).type(), 111);
    EXPECT_EQ(s.rename(1, 3, "g").type(), 21);
    EXPECT_EQ(m.tree.contents("b/g"), "data");
    m.tree.file("a/f", "intruder");  // something new at the old place
    ASSERT_EQ(s.lopen(2, 2).type(), 13);
    EXPECT_EQ(s.write(2, 0, "DATA").u32(), 4u);
    EXPECT_EQ(m.tree.contents("b/g"), "DATA");
    EXPECT_EQ(m.tree.contents("a/f"), "intruder");
    EXPECT_EQ(s.remove(1).type(), 123);
    EXPECT_FALSE(m.tree.exists("b/g"));
    EXPECT_TRUE(m.tree.exists("a/f"));
}

// Two names of one file (a tree unpacked or copied with hard links on the host): a fid of each,
// and a rename or remove through one leaves the other name's fid naming its own entry.
TEST(P9Server, HardLinkedNamesKeepTheirOwnFids)
{
    Mounted m;
    m.tree.dir("d");
    m.tree.file("d/a", "shared");
    ASSERT_EQ(::link(m.tree.at("d/a").c_str(), m.tree.at("d/b").c_str()), 0);
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {"d", "a"}).type(), 111);
    ASSERT_EQ(s.walk(0, 2, {"d", "b"}).type(), 111);
    ASSERT_EQ(s.walk(0, 3, {"d"}).type(), 111);
    // mv d/a d/c; rm d/b
    EXPECT_EQ(s.rename(1, 3, "c").type(), 21);
    EXPECT_EQ(s.remove(2).type(), 123);
    EXPECT_FALSE(m.tree.exists("d/a"));
    EXPECT_FALSE(m.tree.exists("d/b"));
    EXPECT_EQ(m.tree.contents("d/c"), "shared");

    // The name of fid 5 ("f") moved on the host, where nothing tells which of the file's two
    // names it became: its remove names no entry and takes neither name.
    m.tree.file("d/e", "two");
    ASSERT_EQ(::link(m.tree.at("d/e").c_str(), m.tree.at("d/f").c_str()), 0);
    ASSERT_EQ(s.walk(0, 4, {"d", "e"}).type(), 111);
    ASSERT_EQ(s.walk(0, 5, {"d", "f"}).type(), 111);
    ASSERT_EQ(::rename(m.tree.at("d/f").c_str(), m.tree.at("d/g").c_str()), 0);
    EXPECT_EQ(s.rename(4, 3, "h").type(), 21);
    EXPECT_FALSE(m.tree.exists("d/e"));
    EXPECT_EQ(m.tree.contents("d/h"), "two");
    EXPECT_EQ(s.remove(5).error(), 2u);
    EXPECT_EQ(m.tree.contents("d/g"), "two");
    EXPECT_EQ(m.tree.contents("d/h"), "two");
    // With one name left, a move on the host is followed again.
    ASSERT_EQ(::unlink(m.tree.at("d/g").c_str()), 0);
    ASSERT_EQ(::rename(m.tree.at("d/h").c_str(), m.tree.at("d/k").c_str()), 0);
    EXPECT_EQ(s.remove(4).type(), 123);
    EXPECT_FALSE(m.tree.exists("d/k"));
}

TEST(P9Server, NothingOutsideTheShareIsReachable)
{
    Mounted m;
    HostTree& t = m.tree;
    t.dir("sub");
    t.file("sub/x", "x");
    t.link("up", "/");
    t.link("out", "../outside/secret");
    t.link("outdir", "../outside");
    std::string before = t.outsideSnapshot();
    Session& s = *m.s;
    uint64_t root = inode(t.root);
    struct Walk
    {
        std::vector<std::string> names;
        uint32_t error;     // Rlerror code, or 0 for Rwalk
        uint16_t walked;    // qids in the Rwalk
        uint64_t lastPath;  // qid path of the last name walked
    };
    std::vector<std::string> deep(40, "..");
    std::vector<std::string> deepDown;
    for (int i = 0; i < 20; ++i) {
        deepDown.push_back("sub");
        deepDown.push_back("..");
    }
    const std::vector<Walk> walks = {
        {{".."}, 0, 1, root},
        {{"sub", "..", ".."}, 0, 3, root},
        {{"..", "outside"}, 0, 1, root},
        {{"..", "etc", "hostname"}, 0, 1, root},
        {{"../outside"}, 2, 0, 0},
        {{"sub/x"}, 2, 0, 0},
        {{"/"}, 2, 0, 0},
        {{"up"}, 0, 1, inode(t.at("up"))},
        {{"out"}, 0, 1, inode(t.at("out"))},
        {{"outdir", "secret"}, 0, 1, inode(t.at("outdir"))},
        {{"sub", "..", "up"}, 0, 3, inode(t.at("up"))},
        {{std::string("..\0x", 4)}, 2, 0, 0},
        {{std::string(300, 'a')}, 36, 0, 0},
        {deep, 0, 40, root},
        {deepDown, 0, 40, root},
    };
    uint32_t fid = 10;
    for (const auto& w : walks) {
        Reply r = s.walk(0, fid, w.names);
        std::string what = w.names.empty() ? "" : w.names.front() + "... (" + std::to_string(w.names.size()) + ")";
        if (w.error) {
            EXPECT_EQ(r.error(), w.error) << what;
            continue;
        }
        ASSERT_EQ(r.type(), 111) << what;
        ASSERT_EQ(r.u16(), w.walked) << what;
        Reply::Qid q{};
        for (uint16_t i = 0; i < w.walked; ++i)
            q = r.qid();
        EXPECT_EQ(q.path, w.lastPath) << what;
        // Walked whole: the root, or a link itself.
        if (w.walked == w.names.size()) {
            EXPECT_EQ(s.fids.isRoot(s.fids.get(fid)), w.lastPath == root) << what;
            EXPECT_EQ(q.type, w.lastPath == root ? 0x80 : 0x02) << what;
            ++fid;
        }
    }
    // Creation, removal and renames that would reach out, or move the share itself.
    ASSERT_EQ(s.walk(0, 1, {"sub", "x"}).type(), 111);
    ASSERT_EQ(s.walk(0, 2, {"sub"}).type(), 111);
    for (const std::string& name : {std::string(".."), std::string("."), std::string(""), std::string("../x"),
                                    std::string("a\0b", 3), std::string("/tmp/x")}) {
        EXPECT_NE(s.rename(1, 0, name).error(), 0u) << name;
        EXPECT_NE(s.mkdir(2, name).error(), 0u) << name;
        ASSERT_EQ(s.walk(2, 3, {}).type(), 111);
        EXPECT_NE(s.lcreate(3, name, 1).error(), 0u) << name;
        s.clunk(3);
    }
    EXPECT_TRUE(t.exists("sub/x"));
    EXPECT_EQ(s.rename(0, 2, "moved").error(), 16u);
    ASSERT_EQ(s.walk(0, 4, {"sub", ".."}).type(), 111);  // the root by another fid
    EXPECT_EQ(s.rename(4, 2, "moved").error(), 16u);
    EXPECT_EQ(s.remove(4).error(), 16u);
    ASSERT_EQ(s.walk(0, 5, {}).type(), 111);
    EXPECT_EQ(s.remove(5).error(), 16u);
    EXPECT_TRUE(t.exists(""));
    EXPECT_EQ(t.outsideSnapshot(), before);
    EXPECT_EQ(HostTree::read(t.top + "/outside/secret"), "outside data");
}

// The descriptors this process has open now.
size_t openDescriptors()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        --count;  // the listing's own
    }
    return count;
}

// The soft limit of open descriptors at `room` more than are open now, while it lives: the share
// as a host with few descriptors left runs it.
struct DescriptorRoom
{
    struct rlimit saved;
    explicit DescriptorRoom(size_t room)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit lowered = saved;
        lowered.rlim_cur = openDescriptors() + room;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

// A guest's cached tree: a fid for every file walked from its directory's fid, a second fid
// cloned from each (as a guest walks one to open), all answering, with 160 host descriptors to
// spare for 150 files; then 70 open at once and read. A walk past what the host allows fails
// with its error and binds nothing, the fids held before keep working, an open with O_TRUNC at
// the last descriptor empties its file, and every descriptor is given back when the fids are
// clunked.
TEST(P9Server, ACachedTreeOfFidsWithinTheHostsDescriptors)
{
    Mounted m;
    m.tree.dir("d");
    const int files = 400;
    for (int i = 0; i < files; ++i)
        m.tree.file("d/f" + std::to_string(i), "data of " + std::to_string(i));
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {"d"}).type(), 111);
    const size_t before = openDescriptors();
    {
        DescriptorRoom room(160);
        for (uint32_t i = 0; i < 150; ++i) {
            ASSERT_EQ(s.walk(1, 100 + i, {"f" + std::to_string(i)}).type(), 111) << "file " << i;
            ASSERT_EQ(s.walk(100 + i, 1000 + i, {}).type(), 111) << "clone " << i;
        }
        for (uint32_t i = 0; i < 150; ++i) {
            Reply a = s.getattr(1000 + i);
            ASSERT_EQ(a.type(), 25) << "clone " << i;
            a.u64();  // valid
            a.qid();
            for (int field = 0; field < 3; ++field)
                a.u32();  // mode, uid, gid
            a.u64();      // nlink
            a.u64();      // rdev
            EXPECT_EQ(a.u64(), std::string("data of " + std::to_string(i)).size());
            ASSERT_EQ(s.getattr(100 + i).type(), 25) << "file " << i;
        }
        uint32_t stopped = 0;
        for (uint32_t i = 150; i < files && !stopped; ++i) {
            Reply w = s.walk(1, 100 + i, {"f" + std::to_string(i)});
            if (w.type() != 111) {
                EXPECT_EQ(w.error(), uint32_t(EMFILE));
                EXPECT_FALSE(s.fids.bound(100 + i));
                stopped = i;
            }
        }
        EXPECT_NE(stopped, 0u) << "the host allowed every walk";
        for (uint32_t i = 0; i < 150; i += 7)
            EXPECT_EQ(s.getattr(100 + i).type(), 25) << "file " << i;
        // With one descriptor left, an open that empties its file needs no other.
        ASSERT_EQ(s.clunk(100 + stopped - 1).type(), 121);
        Reply emptied = s.lopen(100 + 100, 2 | 0x200);
        EXPECT_EQ(emptied.type(), 13) << "error " << emptied.error();
        EXPECT_EQ(s.read(100 + 100, 0, 100).u32(), 0u);
        EXPECT_EQ(s.clunk(100 + 100).type(), 121);
        EXPECT_EQ(m.tree.contents("d/f100"), "");
        for (uint32_t i = 0; i < files; ++i) {
            if (s.fids.bound(100 + i)) {
                EXPECT_EQ(s.clunk(100 + i).type(), 121);
            }
            if (s.fids.bound(1000 + i)) {
                EXPECT_EQ(s.clunk(1000 + i).type(), 121);
            }
        }
        EXPECT_EQ(openDescriptors(), before);

        for (uint32_t i = 0; i < 70; ++i) {
            ASSERT_EQ(s.walk(1, 100 + i, {"f" + std::to_string(i)}).type(), 111) << "file " << i;
            ASSERT_EQ(s.lopen(100 + i, 2).type(), 13) << "file " << i;
        }
        for (uint32_t i = 0; i < 70; ++i) {
            const std::string expected = "data of " + std::to_string(i);
            Reply r = s.read(100 + i, 0, 100);
            ASSERT_EQ(r.type(), 117) << "file " << i;
            ASSERT_EQ(r.u32(), expected.size());
            EXPECT_EQ(std::string(r.bytes.begin() + 11, r.bytes.end()), expected);
            EXPECT_EQ(s.write(100 + i, expected.size(), "!").u32(), 1u);
        }
        for (uint32_t i = 0; i < 70; ++i)
            EXPECT_EQ(s.clunk(100 + i).type(), 121);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(m.tree.contents("d/f69"), "data of 69!");
}

TEST(P9Server, WalkWithNewfidEqualToFidReplacesItsFile)
{
    Mounted m;
    m.tree.dir("a");
    m.tree.dir("a/b");
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {}).type(), 111);
    Reply r = s.walk(1, 1, {"a", "b"});
    ASSERT_EQ(r.type(), 111);
    EXPECT_EQ(r.u16(), 2u);
    EXPECT_EQ(s.fids.get(1).qidPath, inode(m.tree.at("a/b")));
    // A partial walk leaves the fid where it was.
    EXPECT_EQ(s.walk(1, 1, {"..", "missing"}).u16(), 1u);
    EXPECT_EQ(s.fids.get(1).qidPath, inode(m.tree.at("a/b")));
    ASSERT_EQ(s.lopen(1, 0).type(), 13);
    EXPECT_EQ(s.walk(1, 1, {".."}).error(), 16u);  // open fids stay
}

TEST(P9Server, MalformedRequestsGetAnErrorAndTheServerGoesOn)
{
    Mounted m;
    m.tree.file("f", "contents");
    Session& s = *m.s;
    ASSERT_EQ(s.walk(0, 1, {"f"}).type(), 111);
    ASSERT_EQ(s.lopen(1, 2).type(), 13);
    struct Case
    {
        const char* what;
        Bytes request;
        uint64_t room;
    };
    Bytes shortHeader = {3, 0, 0, 0, 100, 1, 0};
    Bytes truncated = {9, 0, 0};
    Bytes writePastData = Message().u32(1).u64(0).u32(1000).raw(Bytes(10, 'x')).build(118, 9);
    // No data at all, the count reaching just into the reply buffers, which follow at once.
    Bytes writeIntoReply = Message().u32(1).u64(0).u32(20).build(118, 9);
    Bytes writeIntoReplyUnknownFid = Message().u32(77).u64(0).u32(20).build(118, 9);
    Bytes writeSizeLies = Message().u32(1).u64(0).u32(4).raw(Bytes(4, 'x')).build(118, 9, 3);
    Bytes walkPastEnd = Message().u32(0).u32(5).u16(3).str("f").build(110, 9);
    Bytes hugeString = Message().u32(0).u32(5).u16(1).u16(60000).build(110, 9);
    Bytes sizeTooBig = Message().u32(1).build(120, 9, 1000);
    const std::vector<Case> cases = {
        {"size below the header", shortHeader, 64},
        {"header cut short", truncated, 64},
        {"write count past its data", writePastData, 64},
        {"write count into the reply buffers", writeIntoReply, 64},
        {"write count into the reply buffers, unknown fid", writeIntoReplyUnknownFid, 64},
        {"write size field lies", writeSizeLies, 64},
        {"walk names past the end", walkPastEnd, 64},
        {"string longer than the message", hugeString, 64},
        {"clunk with a size past the buffers", sizeTooBig, 64},
        {"reply does not fit", Message().u32(1).u64(0x7ff).build(24, 9), 40},
        {"no room at all", Message().u32(8192).str("9P2000.L").build(100, 9), 5},
    };
    for (const auto& c : cases) {
        Reply r = s.call(c.request, c.room);
        EXPECT_FALSE(s.served) << c.what;
        EXPECT_FALSE(s.problem.empty()) << c.what;
        if (c.room >= 11) {
            ASSERT_EQ(r.bytes.size(), 11u) << c.what;
            EXPECT_EQ(r.error(), 5u) << c.what;
        } else {
            EXPECT_TRUE(r.bytes.empty()) << c.what;
        }
        EXPECT_EQ(m.tree.contents("f"), "contents") << c.what;  // nothing was written
        EXPECT_TRUE(s.fids.bound(1)) << c.what;
    }
    // The request's tag, when it could be read.
    EXPECT_EQ(s.call(writePastData, 64).tag(), 9);
    Reply ok = s.read(1, 0, 100);
    EXPECT_TRUE(s.served);
    EXPECT_EQ(ok.u32(), 8u);
    // A large write whose size covers only its fixed fields is accepted.
    Bytes big = Message().u32(1).u64(0).u32(2000).raw(Bytes(2000, 'B')).build(118, 9, -2000);
    Reply w = s.call(big, 64);
    EXPECT_TRUE(s.served) << s.problem;
    EXPECT_EQ(w.u32(), 2000u);
    EXPECT_EQ(m.tree.contents("f"), std::string(2000, 'B'));
}

TEST(P9Server, EveryMessageServedThroughTinyBuffers)
{
    HostTree tree;
    tree.file("f", "0123456789abcdef");
    Session s(tree.root);
    auto call = [&](const Bytes& b) { return s.call(b, 4096, 3); };
    EXPECT_EQ(call(Message().u32(8192).str("9P2000.L").build(100, 1)).type(), 101);
    EXPECT_EQ(call(Message().u32(0).u32(~0u).str("u").str("").u32(0).build(104, 1)).type(), 105);
    EXPECT_EQ(call(Message().u32(0).u32(1).u16(1).str("f").build(110, 1)).type(), 111);
    EXPECT_EQ(call(Message().u32(1).u32(2).build(12, 1)).type(), 13);
    Reply w = call(Message().u32(1).u64(16).u32(5).raw(Bytes{'H', 'E', 'L', 'L', 'O'}).build(118, 1));
    EXPECT_EQ(w.u32(), 5u);
    Reply r = call(Message().u32(1).u64(10).u32(100).build(116, 1));
    EXPECT_EQ(r.u32(), 11u);
    EXPECT_EQ(std::string(r.bytes.begin() + 11, r.bytes.end()), "abcdefHELLO");
    EXPECT_EQ(tree.contents("f"), "0123456789abcdefHELLO");
}

} // namespace
