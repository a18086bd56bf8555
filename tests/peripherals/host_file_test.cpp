// Host files and directories on a real temporary tree, with plain POSIX calls as the oracle:
// open modes, reads and writes, listings, attributes, creation and removal, renames that the
// File follows, and names that must not lead out of a directory.
#include "peripherals/virtio/legacy/p9/host_file.h"
#include "tests/peripherals/host_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <tuple>
#include <vector>
#include <sys/statvfs.h>
#include <sys/uio.h>

namespace {

using hosttree::HostTree;
using virtio_v0::DirectoryEntry;
using virtio_v0::File;
using virtio_v0::FileAttributes;
using virtio_v0::FileException;

template <typename F>
int32_t codeOf(F&& action, std::string* text = nullptr)
{
    try {
        action();
    } catch (const FileException& e) {
        if (text)
            *text = e.what();
        return e.code;
    }
    return 0;
}

TEST(HostFile, ExceptionTextCarriesTheCodeUnsigned)
{
    EXPECT_STREQ(FileException(2, "Gone!").what(), "Gone! (error 2)");
    EXPECT_STREQ(FileException(-1, "Odd!").what(), "Odd! (error 4294967295)");
    FileException copy = FileException(13, "No");
    EXPECT_EQ(copy.code, 13);
}

TEST(HostFile, MissingPathCannotBeMade)
{
    HostTree tree;
    std::string text;
    EXPECT_EQ(codeOf([&] { File f(tree.at("nothing")); }, &text), 2);
    EXPECT_EQ(text, "Can't open file " + tree.at("nothing") + "! (error 2)");
}

TEST(HostFile, OpenRules)
{
    HostTree tree;
    tree.file("f", "abc");
    File dir(tree.root);
    File file(tree.at("f"));
    EXPECT_TRUE(dir.isDirectory);
    EXPECT_FALSE(file.isDirectory);
    // Directories open for reading only.
    for (auto [r, w, a] : {std::tuple{true, true, false}, {false, true, false}, {true, false, true}})
        EXPECT_EQ(codeOf([&, r = r, w = w, a = a] { dir.open(r, w, a); }), 13);
    dir.open(true, false, false);
    std::string text;
    EXPECT_EQ(codeOf([&] { dir.open(true, false, false); }, &text), 16);
    EXPECT_EQ(text, "Already open! (error 16)");
    file.open(true, false, false);
    EXPECT_EQ(codeOf([&] { file.open(true, false, false); }), 16);
    file.close();
    EXPECT_EQ(codeOf([&] { file.close(); }), 9);
    char byte;
    EXPECT_EQ(codeOf([&] { file.read(0, &byte, 1); }), 9);
    // A closed File opens again.
    file.open(true, false, false);
    EXPECT_EQ(file.read(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
}

TEST(HostFile, ReadWriteAndAppend)
{
    HostTree tree;
    tree.file("f", "0123456789");
    File f(tree.at("f"));
    f.open(true, true, false);
    char buffer[32] = {};
    EXPECT_EQ(f.read(4, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(f.read(10, buffer, 4), 0u);   // at the end
    EXPECT_EQ(f.read(999, buffer, 4), 0u);  // past it
    EXPECT_EQ(f.write(2, "AB", 2), 2u);
    EXPECT_EQ(f.write(12, "Z", 1), 1u);     // leaves a hole of zeros
    f.flush();
    f.close();
    EXPECT_EQ(tree.contents("f"), std::string("01AB456789\0\0Z", 13));

    // Write-only append: every write lands at the end whatever offset is passed.
    File appender(tree.at("f"));
    appender.open(false, true, true);
    EXPECT_EQ(appender.write(0, "xy", 2), 2u);
    EXPECT_EQ(codeOf([&] { appender.read(0, buffer, 1); }), 9);
    appender.close();
    EXPECT_EQ(tree.contents("f").substr(13), "xy");

    // Read-write with append: append is ignored, the offset holds.
    File both(tree.at("f"));
    both.open(true, true, true);
    both.write(0, "Q", 1);
    both.close();
    EXPECT_EQ(tree.contents("f").substr(0, 2), "Q1");
    EXPECT_EQ(tree.contents("f").size(), 15u);
}

// Spans moved in one call each way: one span, a few, and more than one call takes (the rest
// resumed), each read against the file's bytes and each write against the file read back.
TEST(HostFile, SpanReadsAndWritesMatchTheFile)
{
    std::string data(3 * IOV_MAX + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7) % 26);
    for (size_t count : {size_t(1), size_t(3), size_t(IOV_MAX) + 5}) {
        SCOPED_TRACE("spans " + std::to_string(count));
        HostTree tree;
        tree.file("f", data);
        File f(tree.at("f"));
        f.open(true, true, false);
        // Spans of 1, 2, 3, 1, 2, 3... bytes from offset 5, or one of 8 bytes from the last byte:
        // what runs past the end comes back short.
        std::vector<std::string> buffers(count);
        std::vector<iovec> spans(count);
        size_t asked = 0;
        for (size_t i = 0; i < count; ++i) {
            buffers[i].assign(count == 1 ? 8 : 1 + i % 3, '?');
            spans[i] = iovec{&buffers[i][0], buffers[i].size()};
            asked += buffers[i].size();
        }
        const uint64_t offset = count == 1 ? data.size() - 1 : 5;
        const uint64_t expected = std::min<uint64_t>(asked, data.size() - offset);
        ASSERT_EQ(f.read(offset, spans.data(), spans.size()), expected);
        std::string got;
        for (const std::string& b : buffers)
            got += b;
        EXPECT_EQ(got.substr(0, expected), data.substr(offset, expected));
        EXPECT_EQ(f.read(data.size(), spans.data(), spans.size()), 0u);

        // The same spans written back two bytes further on, filled with capitals.
        size_t n = 0;
        for (std::string& b : buffers)
            for (char& c : b)
                c = static_cast<char>('A' + n++ % 26);
        std::string written;
        for (const std::string& b : buffers)
            written += b;
        ASSERT_EQ(f.write(offset + 2, spans.data(), spans.size()), asked);
        f.close();
        std::string after = data;
        after.resize(std::max<size_t>(after.size(), offset + 2 + asked), '\0');
        after.replace(offset + 2, asked, written);
        EXPECT_EQ(tree.contents("f"), after);
    }
    // A closed file refuses spans as it refuses a buffer.
    HostTree tree;
    tree.file("f", "x");
    File closed(tree.at("f"));
    char byte;
    iovec one{&byte, 1};
    EXPECT_EQ(codeOf([&] { closed.read(0, &one, 1); }), 9);
    EXPECT_EQ(codeOf([&] { closed.write(0, &one, 1); }), 9);
}

TEST(HostFile, DirectoryOperationsOnFilesAndFilesOperationsOnDirectories)
{
    HostTree tree;
    tree.file("f", "x");
    File dir(tree.root);
    File file(tree.at("f"));
    dir.open(true, false, false);
    file.open(true, false, false);
    char b;
    DirectoryEntry entry;
    struct Case
    {
        const char* what;
        std::function<void()> action;
        int32_t code;
    };
    std::vector<Case> cases = {
        {"read dir", [&] { dir.read(0, &b, 1); }, 21},
        {"write dir", [&] { dir.write(0, &b, 1); }, 21},
        {"flush dir", [&] { dir.flush(); }, 21},
        {"truncate dir", [&] { dir.truncate(0); }, 21},
        {"list file", [&] { file.readDirectoryEntry(0, entry); }, 20},
        {"find in file", [&] { file.find("x"); }, 20},
        {"create in file", [&] { file.createFile("x", 0644); }, 20},
        {"mkdir in file", [&] { file.createDirectory("x", 0755); }, 20},
        {"set mode", [&] { file.setMode(0644); }, 95},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codeOf(c.action), c.code) << c.what;
    File closed(tree.root);
    EXPECT_EQ(codeOf([&] { closed.readDirectoryEntry(0, entry); }), 9);
}

TEST(HostFile, ListingMatchesTheHostAndRestartsWhenAskedForAnEarlierEntry)
{
    HostTree tree;
    tree.dir("sub");
    for (int i = 0; i < 40; ++i)
        tree.file("f" + std::to_string(i), std::string(static_cast<size_t>(i), 'x'));
    tree.link("link", "/");
    File dir(tree.root);
    dir.open(true, false, false);
    std::vector<DirectoryEntry> entries;
    DirectoryEntry entry;
    for (uint64_t offset = 0; dir.readDirectoryEntry(offset, entry); offset = entry.nextOffset) {
        EXPECT_EQ(entry.nextOffset, offset + 1);
        entries.push_back(entry);
    }
    std::set<std::string> seen;
    for (const auto& e : entries) {
        seen.insert(e.name);
        struct stat st;
        ASSERT_EQ(::fstatat(AT_FDCWD, (tree.root + "/" + e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.name;
        EXPECT_EQ(e.qidPath, st.st_ino) << e.name;
        EXPECT_EQ(e.isDirectory, S_ISDIR(st.st_mode)) << e.name;
        EXPECT_EQ(e.isSymlink, S_ISLNK(st.st_mode)) << e.name;
        EXPECT_EQ(e.isFile, !e.isDirectory && !e.isSymlink) << e.name;
        EXPECT_EQ(e.qidVersion, static_cast<uint32_t>(st.st_mtim.tv_sec));
    }
    EXPECT_EQ(seen, HostTree::names(tree.root));  // ".", ".." and every name, once each
    EXPECT_EQ(seen.size(), entries.size());
    EXPECT_FALSE(dir.readDirectoryEntry(entries.size() + 5, entry));
    // Back to an earlier entry, then straight to a later one.
    ASSERT_TRUE(dir.readDirectoryEntry(0, entry));
    EXPECT_EQ(entry.name, entries[0].name);
    ASSERT_TRUE(dir.readDirectoryEntry(5, entry));
    EXPECT_EQ(entry.name, entries[5].name);
    ASSERT_TRUE(dir.readDirectoryEntry(5, entry));
    EXPECT_EQ(entry.name, entries[5].name);
    ASSERT_TRUE(dir.readDirectoryEntry(2, entry));
    EXPECT_EQ(entry.name, entries[2].name);
}

// A listing read past its end still gives its last entry, and any earlier one, when asked again
// (a guest that goes back to the offset a reply gave it), and nothing past the end however often.
TEST(HostFile, ListingReadToItsEndGivesItsLastEntryAgain)
{
    HostTree tree;
    for (int i = 0; i < 5; ++i)
        tree.file(std::string(255 - 1, 'n') + std::to_string(i), "");
    File dir(tree.root);
    dir.open(true, false, false);
    std::vector<std::string> names;
    DirectoryEntry entry;
    uint64_t offset = 0;
    for (; dir.readDirectoryEntry(offset, entry); offset = entry.nextOffset)
        names.push_back(entry.name);
    ASSERT_EQ(names.size(), 7u);  // ".", ".." and the five
    const uint64_t last = names.size() - 1;
    for (uint64_t at : {last, last, offset, last, last - 1, last, offset + 1, offset}) {
        SCOPED_TRACE(at);
        if (at > last) {
            EXPECT_FALSE(dir.readDirectoryEntry(at, entry));
            continue;
        }
        ASSERT_TRUE(dir.readDirectoryEntry(at, entry));
        EXPECT_EQ(entry.name, names[at]);
        EXPECT_EQ(entry.nextOffset, at + 1);
    }
}

TEST(HostFile, AttributesAgainstStat)
{
    HostTree tree;
    tree.file("one", "1");
    tree.file("empty", "");
    tree.file("ro", "read only");
    ::chmod(tree.at("ro").c_str(), 0444);
    tree.dir("d");
    tree.dir("d/a");
    tree.dir("d/b");
    tree.file("d/c", "");
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(tree.root.c_str(), &vfs), 0);
    uint64_t cluster = vfs.f_frsize;
    struct Case
    {
        const char* name;
        uint32_t mode;
        uint64_t size, blocks, nlink;
    };
    for (const Case& c : {Case{"one", 0100700, 1, cluster / 512, 1}, Case{"empty", 0100700, 0, 0, 1},
                          Case{"ro", 0100500, 9, cluster / 512, 1}, Case{"d", 040700, 0, 0, 4}}) {
        File f(tree.at(c.name));
        FileAttributes a;
        f.getAttributes(a);
        struct stat st;
        ASSERT_EQ(::stat(tree.at(c.name).c_str(), &st), 0);
        EXPECT_EQ(a.mode, c.mode) << c.name;
        EXPECT_EQ(a.qidPath, st.st_ino) << c.name;
        EXPECT_EQ(f.qidPath, st.st_ino) << c.name;
        EXPECT_EQ(f.qidVersion, static_cast<uint32_t>(st.st_mtim.tv_sec)) << c.name;
        EXPECT_EQ(a.rdev, st.st_dev) << c.name;
        EXPECT_EQ(a.blockSize, cluster) << c.name;
        EXPECT_EQ(a.mtime, static_cast<uint64_t>(st.st_mtim.tv_sec)) << c.name;
        EXPECT_EQ(a.atime, static_cast<uint64_t>(st.st_atim.tv_sec)) << c.name;
        EXPECT_EQ(a.nlink, c.nlink) << c.name;
        EXPECT_EQ(a.nlink, st.st_nlink) << c.name;  // the host agrees
        if (c.name != std::string("d")) {
            EXPECT_EQ(a.size, c.size) << c.name;
            EXPECT_EQ(a.blocks, c.blocks) << c.name;
        }
    }
    // An open file reports its size as written through it.
    File f(tree.at("empty"));
    f.open(false, true, false);
    f.write(0, "12345", 5);
    FileAttributes a;
    EXPECT_EQ(f.getAttributes(a).size, 5u);
    EXPECT_EQ(virtio_v0::hostSeconds(-5), 0u);
}

TEST(HostFile, CreateTruncateAndRemove)
{
    HostTree tree;
    tree.dir("d");
    tree.file("d/inner", "");
    File root(tree.root);
    auto made = root.createFile("new", 0644);
    EXPECT_TRUE(tree.exists("new"));
    EXPECT_FALSE(made->isOpen);
    EXPECT_EQ(codeOf([&] { root.createFile("new", 0644); }), 17);
    auto dir = root.createDirectory("nd", 0755);
    EXPECT_TRUE(dir->isDirectory);
    EXPECT_EQ(codeOf([&] { root.createDirectory("nd", 0755); }), 17);

    made->truncate(100);
    EXPECT_EQ(tree.contents("new"), std::string(100, '\0'));
    made->truncate(3);
    EXPECT_EQ(tree.contents("new").size(), 3u);
    made->remove();
    EXPECT_FALSE(tree.exists("new"));
    EXPECT_EQ(codeOf([&] { made->remove(); }), 2);
    dir->remove();
    EXPECT_FALSE(tree.exists("nd"));
    auto full = root.find("d");
    EXPECT_EQ(codeOf([&] { full->remove(); }), 39);
    EXPECT_TRUE(tree.exists("d/inner"));
}

TEST(HostFile, NamesThatMustNotLeaveTheDirectory)
{
    HostTree tree;
    tree.dir("sub");
    tree.file("sub/x", "x");
    tree.link("up", "/");
    tree.link("out", "../outside/secret");
    tree.link("inside", "sub/x");
    std::string before = tree.outsideSnapshot();
    File root(tree.root);
    struct Case
    {
        std::string name;
        int32_t find, create, mkdir;
    };
    const std::vector<Case> cases = {
        {"sub/x", 2, 2, 2},
        {"../outside", 2, 2, 2},
        {"/etc", 2, 2, 2},
        {"sub\\x", 2, 2, 2},
        {std::string("..\0x", 4), 2, 2, 2},
        {std::string("sub\0", 4), 2, 2, 2},
        {"", 2, 22, 22},
        {".", 0, 22, 22},
        {"..", 0, 22, 22},
        {"up", 0, 17, 17},
        {"out", 0, 17, 17},
        {"inside", 0, 17, 17},
        {std::string(300, 'n'), 36, 36, 36},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { root.find(c.name); }), c.find) << c.name;
        EXPECT_EQ(codeOf([&] { root.createFile(c.name, 0644); }), c.create) << c.name;
        EXPECT_EQ(codeOf([&] { root.createDirectory(c.name, 0755); }), c.mkdir) << c.name;
        if (c.create != 17) {  // renaming onto an existing link replaces it, inside the share
            auto x = root.find("sub")->find("x");
            EXPECT_NE(codeOf([&] { x->rename(root, c.name); }), 0) << c.name;
            EXPECT_TRUE(tree.exists("sub/x")) << c.name;
        }
    }
    // A link is found as itself: it never opens, and nothing is found through it.
    for (const char* name : {"up", "out", "inside"}) {
        auto link = root.find(name);
        EXPECT_TRUE(link->isSymlink) << name;
        EXPECT_FALSE(link->isDirectory) << name;
        EXPECT_EQ(codeOf([&] { link->open(true, false, false); }), 40) << name;
        EXPECT_EQ(codeOf([&] { link->find("x"); }), 20) << name;
        EXPECT_EQ(codeOf([&] { link->truncate(0); }), 40) << name;
    }
    EXPECT_EQ(tree.outsideSnapshot(), before);
    EXPECT_EQ(HostTree::read(tree.top + "/outside/secret"), "outside data");
    EXPECT_TRUE(tree.exists("up"));
}

TEST(HostFile, RenamedObjectsStayReachable)
{
    HostTree tree;
    tree.dir("a");
    tree.dir("b");
    tree.file("a/f", "data");
    File root(tree.root);
    auto a = root.find("a");
    auto f = a->find("f");
    File sameObject(*f);  // a second File of the same object, as another fid would hold
    EXPECT_TRUE(sameObject.sameObject(*f));
    EXPECT_FALSE(sameObject.isOpen);

    auto b = root.find("b");
    f->rename(*b, "g");
    EXPECT_EQ(tree.contents("b/g"), "data");
    EXPECT_FALSE(tree.exists("a/f"));
    EXPECT_EQ(f->path, tree.root + "/b/g");
    // A new file at the old place is not the renamed one.
    tree.file("a/f", "intruder");
    sameObject.open(true, false, false);
    char buffer[8] = {};
    EXPECT_EQ(sameObject.read(0, buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer, 4), "data");
    sameObject.close();
    sameObject.followMove(*f);
    EXPECT_EQ(sameObject.path, f->path);
    sameObject.remove();  // removes b/g, where the object now is
    EXPECT_FALSE(tree.exists("b/g"));
    EXPECT_EQ(tree.contents("a/f"), "intruder");

    // Files below a moved directory move with it.
    tree.file("a/inner", "in");
    auto inner = a->find("inner");
    File aCopy(*a);
    a->rename(*b, "moved");
    inner->remove();
    EXPECT_FALSE(tree.exists("b/moved/inner"));
    EXPECT_TRUE(tree.exists("b/moved/f"));
    // A second File of a moved directory finds it through its parent link, without being told.
    aCopy.rename(root, "back");
    EXPECT_TRUE(tree.exists("back/f"));
    EXPECT_FALSE(tree.exists("b/moved"));
    // Replacing an existing file of the target name.
    tree.file("x", "old");
    tree.file("y", "new");
    auto y = root.find("y");
    y->rename(root, "x");
    EXPECT_EQ(tree.contents("x"), "new");
    EXPECT_FALSE(tree.exists("y"));
}

TEST(HostFile, UserPathsFollowTheirLastLinkAndFifosDoNotStall)
{
    HostTree tree;
    tree.dir("real");
    tree.link("alias", "real");
    File alias(tree.at("alias"));
    EXPECT_TRUE(alias.isDirectory);
    struct stat st;
    ::stat(tree.at("real").c_str(), &st);
    EXPECT_EQ(alias.qidPath, st.st_ino);
    // A trailing slash names the same directory.
    File slash(tree.root + "/real/");
    EXPECT_EQ(slash.qidPath, st.st_ino);

    ASSERT_EQ(::mkfifo(tree.at("pipe").c_str(), 0644), 0);
    File root(tree.root);
    auto pipe = root.find("pipe");
    pipe->open(true, false, false);  // no writer: returns at once
    char b;
    EXPECT_EQ(codeOf([&] { pipe->read(0, &b, 1); }), ESPIPE);
    pipe->close();
}

} // namespace
