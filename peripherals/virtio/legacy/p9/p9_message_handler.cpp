/*
 * Decodes one 9P request from a memory stream, carries it out on host files and writes the reply
 * into the same stream. serveP9Request builds a handler for a single request; handle reads the
 * header and picks the method for the type. Most methods read their fields first and then pass the
 * host work to reply, which closes the request, opens the response and turns a FileException into
 * an error reply. Writes and unsupported types manage these steps themselves. Fids live in the
 * FidTable, which outlasts the handler and carries the session from one request to the next.
 */
#include "peripherals/virtio/legacy/p9/p9_message_handler.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/uio.h>
#include <vector>

namespace virtio_v0 {

// The response is built from the request, so request must stay declared before response in the
// class: members are initialised in declaration order.
P9MessageHandler::P9MessageHandler(MemoryStream& stream_, FidTable& fids_)
    : stream(stream_), fids(fids_), request(stream_), response(stream_, request)
{
}

void P9MessageHandler::handle()
{
    // The header has to be read first, since the type that selects the method comes from it.
    request.begin();
    switch (request.type()) {
    case p9::Tversion: return onVersion();
    case p9::Tattach: return onAttach();
    case p9::Twalk: return onWalk();
    case p9::Tlopen: return onLopen();
    case p9::Tlcreate: return onLcreate();
    case p9::Tmkdir: return onMkdir();
    case p9::Tgetattr: return onGetattr();
    case p9::Tsetattr: return onSetattr();
    case p9::Treaddir: return onReaddir();
    case p9::Tread: return onRead();
    case p9::Twrite: return onWrite();
    case p9::Tclunk: return onClunk();
    case p9::Tremove: return onRemove();
    case p9::Trename: return onRename();
    case p9::Tstatfs: return onStatfs();
    case p9::Treadlink: return onReadlink();
    case p9::Tfsync: return onFsync();
    default: return onUnsupported();
    }
}

// The common shape: the request was read in full; the reply's fields are written by work, and a
// host failure replaces them with Rlerror.
template <typename Work>
void P9MessageHandler::reply(uint8_t type, Work work)
{
    // Ending the request before the response begins means a malformed message is rejected before
    // work has touched a host file or a fid. Methods must therefore read all their fields, even
    // unused ones, before they call reply.
    request.end(true);
    response.begin(type);
    try {
        work();
        response.finish();
    } catch (const FileException& e) {
        // The failure may have come between an acquire and its release, so the stream is released
        // before the error is written. Only FileException is handled here; range and logic errors
        // pass on to serveP9Request.
        stream.release();
        response.error(static_cast<uint32_t>(e.code));
    }
}

void P9MessageHandler::openFrom(File& file, uint32_t flags)
{
    // The low two bits are the Linux access mode: 0 reads, 1 writes, 2 does both. Bit 0x400 is
    // O_APPEND and 0x200 is O_TRUNC. Flags of 0x201 thus open for writing only, without append,
    // and then truncate the file to 0 bytes.
    uint32_t access = flags & 3;
    file.open(access != 1, access != 0, (flags & 0x400) != 0);
    // O_TRUNC of an open for writing empties the file, as the guest's open asked; an open whose
    // file could not be emptied failed, and leaves the fid as it was.
    if ((flags & 0x200) != 0 && access != 0) {
        try {
            file.truncate(0);
        } catch (const FileException&) {
            // A failure to close is swallowed so that the rethrow below still reports why the
            // truncation failed.
            try {
                file.close();
            } catch (const FileException&) {
            }
            throw;
        }
    }
}

void P9MessageHandler::onVersion()
{
    uint32_t msize = request.readU32();
    std::string version;
    request.readString(version);
    reply(p9::Tversion + 1, [&] {
        // A new session: fids of the last one (a guest rebooted without unmounting) are gone.
        fids.clear();
        // The guest's proposed message size is accepted as it is. For a version other than
        // 9P2000.L the answer is "unknown", the protocol's way of declining it.
        response.writeU32(msize);
        response.writeString(version == "9P2000.L" ? version : "unknown");
    });
}

void P9MessageHandler::onAttach()
{
    uint32_t fid = request.readU32();
    request.readU32();  // afid: no authentication
    std::string uname, aname;
    // Both strings are read only to move past them: whichever user or tree is named, the fid is
    // bound to the shared root.
    request.readString(uname);
    request.readString(aname);
    request.readU32();  // n_uname
    reply(p9::Tattach + 1, [&] { response.writeQid(fids.assignRoot(fid)); });
}

void P9MessageHandler::onWalk()
{
    uint32_t fid = request.readU32();
    uint32_t newfid = request.readU32();
    uint16_t count = request.readU16();
    std::vector<std::string> names(count);
    for (auto& name : names)
        request.readString(name);
    reply(p9::Twalk + 1, [&] {
        // The count of qids comes before the qids but is known only after the walk, so two bytes
        // are kept free and patched at the end.
        uint64_t at = response.reserve(2);
        // The walk works on a copy of the fid's file, so the original fid is untouched if a name
        // is not found. With no names at all, newfid becomes a plain clone of fid.
        auto current = std::make_unique<File>(fids.get(fid));
        uint16_t walked = 0;
        for (const auto& name : names) {
            std::unique_ptr<File> next;
            try {
                // ".." of the shared root is the root: the walk never leaves it.
                next = name == ".." && fids.isRoot(*current) ? std::make_unique<File>(*current) : current->find(name);
            } catch (const FileException&) {
                // Failing at the first name is an error; failing later ends the walk with the qids
                // found so far. For a/b/c with c missing, the reply holds two qids and a count of
                // 2, and newfid is not bound.
                if (walked == 0)
                    throw;
                break;
            }
            response.writeQid(*next);
            current = std::move(next);
            ++walked;
        }
        // Only a complete walk binds newfid. When newfid is fid itself, the entry is replaced
        // instead of a second one being added.
        if (walked == count) {
            if (newfid == fid)
                fids.replace(fid, std::move(current));
            else
                fids.add(newfid, std::move(current));
        }
        response.patchU16(walked, at);
    });
}

void P9MessageHandler::onLopen()
{
    uint32_t fid = request.readU32();
    uint32_t flags = request.readU32();
    reply(p9::Tlopen + 1, [&] {
        File& file = fids.get(fid);
        response.writeQid(file);
        // An iounit of 0 leaves the transfer size to the client, which derives it from the message
        // size.
        response.writeU32(0);
        // The open comes after the qid is written; if it throws, reply puts an error in place of
        // these fields.
        openFrom(file, flags);
    });
}

void P9MessageHandler::onLcreate()
{
    uint32_t fid = request.readU32();
    std::string name;
    request.readString(name);
    uint32_t flags = request.readU32();
    uint32_t mode = request.readU32();
    request.readU32();  // gid
    reply(p9::Tlcreate + 1, [&] {
        // After a create the fid stands for the new file and no longer for the directory. The file
        // is created while the directory's fid is still bound; then that fid is released and the
        // same number is bound to the result. A failed create leaves the fid on the directory.
        auto created = fids.get(fid).createFile(name, mode);
        fids.clunk(fid);
        fids.add(fid, std::move(created));
        File& file = fids.get(fid);
        response.writeQid(file);
        response.writeU32(0);
        openFrom(file, flags);
    });
}

void P9MessageHandler::onMkdir()
{
    uint32_t dfid = request.readU32();
    std::string name;
    request.readString(name);
    uint32_t mode = request.readU32();
    request.readU32();  // gid
    // Only the qid of the new directory is needed, so its File is a temporary and no fid is bound
    // to it.
    reply(p9::Tmkdir + 1, [&] { response.writeQid(*fids.get(dfid).createDirectory(name, mode)); });
}

void P9MessageHandler::onGetattr()
{
    uint32_t fid = request.readU32();
    uint64_t mask = request.readU64();
    reply(p9::Tgetattr + 1, [&] {
        File& file = fids.get(fid);
        FileAttributes a;
        file.getAttributes(a);
        // The reply's mask tells the guest which fields are valid. It is cut to the low eleven
        // bits, the basic attributes, so the zeros sent for birth time, generation and data
        // version are not announced as valid.
        response.writeU64(mask & 0x7ff);
        response.writeQid(file);
        response.writeU32(a.mode);
        response.writeU32(0);  // uid
        response.writeU32(0);  // gid
        // The order is fixed by the protocol. The zero after each time is its nanoseconds part,
        // and the last four zeros are birth time (two fields), generation and data version.
        for (uint64_t value : {a.nlink, a.rdev, a.size, a.blockSize, a.blocks, a.atime, uint64_t(0), a.mtime,
                               uint64_t(0), a.ctime, uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0)})
            response.writeU64(value);
    });
}

void P9MessageHandler::onSetattr()
{
    enum : uint32_t {
        kMode = 0x1, kUid = 0x2, kGid = 0x4, kSize = 0x8, kAtime = 0x10, kMtime = 0x20, kAtimeSet = 0x80,
        kMtimeSet = 0x100
    };
    uint32_t fid = request.readU32();
    uint32_t valid = request.readU32();
    uint32_t mode = request.readU32();
    uint32_t uid = request.readU32();
    uint32_t gid = request.readU32();
    uint64_t size = request.readU64();
    File::TimeChange atime, mtime;
    atime.seconds = request.readU64();
    atime.nanoseconds = request.readU64();
    mtime.seconds = request.readU64();
    mtime.nanoseconds = request.readU64();
    reply(p9::Tsetattr + 1, [&] {
        File& file = fids.get(fid);
        // The size goes first because truncating a file changes its modification time; times set
        // by the same request would otherwise be overwritten.
        if (valid & kSize)
            file.truncate(size);
        if (valid & kMode)
            file.setMode(mode);
        // Times (the given ones, or now) and the owner are changed on the host; what the host
        // refuses is the reply. The change time follows any change by itself.
        atime.change = (valid & kAtime) != 0;
        // With valid at 0x10 alone the access time becomes the current time; with 0x90 the seconds
        // and nanoseconds of the request are used.
        atime.now = (valid & kAtimeSet) == 0;
        mtime.change = (valid & kMtime) != 0;
        mtime.now = (valid & kMtimeSet) == 0;
        if (atime.change || mtime.change)
            file.setTimes(atime, mtime);
        // An id whose bit is not set is passed as ~0u, the value that means "leave unchanged" to
        // chown.
        if (valid & (kUid | kGid))
            file.setOwner(valid & kUid ? uid : ~0u, valid & kGid ? gid : ~0u);
    });
}

void P9MessageHandler::onReaddir()
{
    uint32_t fid = request.readU32();
    uint64_t offset = request.readU64();
    uint32_t count = request.readU32();
    reply(p9::Treaddir + 1, [&] {
        File& file = fids.get(fid);
        uint64_t at = response.reserve(4);
        // Entries that would not fit the reply's buffers are left for the next request.
        uint64_t limit = std::min<uint64_t>(count, stream.contiguousRemaining());
        uint64_t used = 0;
        DirectoryEntry entry;
        // The offset is a cookie from an earlier entry's nextOffset, not a byte position. A
        // listing resumes behind the last entry that fitted, and a reply with no entries tells the
        // guest that the directory has ended.
        for (uint64_t next = offset; used < limit && file.readDirectoryEntry(next, entry); next = entry.nextOffset) {
            // The fixed 24 bytes are a 13-byte qid, the 8-byte offset, the type byte and the
            // 2-byte name length. A name of 6 characters takes 30 bytes, so a limit of 70 admits
            // two such entries and leaves the third for the next request.
            uint64_t size = 24 + entry.name.size();
            if (used + size > limit)
                break;
            response.writeQid(entry.isDirectory, entry.isSymlink, entry.qidVersion, entry.qidPath);
            response.writeU64(entry.nextOffset);
            // These are the Linux directory entry types for a directory, a symbolic link and a
            // regular file; other kinds of file are reported as regular.
            response.writeU8(entry.isDirectory ? 4 : entry.isSymlink ? 10 : 8);
            response.writeString(entry.name);
            used += size;
        }
        response.patchU32(static_cast<uint32_t>(used), at);
    });
}

void P9MessageHandler::onRead()
{
    uint32_t fid = request.readU32();
    uint64_t offset = request.readU64();
    uint32_t count = request.readU32();
    reply(p9::Tread + 1, [&] {
        File& file = fids.get(fid);
        // The byte count precedes the data and is filled in once the file has been read.
        uint64_t at = response.reserve(4);
        uint64_t data = at + 4;
        // The reply carries at most what its buffers can still hold, however much the guest asked
        // for.
        uint64_t remaining = std::min<uint64_t>(count, stream.contiguousRemaining());
        uint64_t total = 0;
        // Straight from the file into the guest's reply buffers, in one vectored read, where the
        // bus grants them.
        if (remaining > 0 && stream.directSpans(remaining, true, spans)) {
            total = file.read(offset, spans.data(), spans.size());
            // Nothing is left for the loop below, even if the file gave fewer bytes than asked.
            remaining = 0;
        }
        // Without direct access the data goes through acquired chunks. The length is read again
        // after acquire, so a chunk may cover just part of what remains, and a short read ends the
        // loop at the end of the file.
        while (remaining > 0) {
            uint64_t length = remaining;
            uint8_t* chunk = response.acquire(length);
            uint32_t got = file.read(offset, chunk, static_cast<uint32_t>(length));
            response.release();
            total += got;
            offset += got;
            remaining -= length;
            if (got < length)
                break;
        }
        response.patchU32(static_cast<uint32_t>(total), at);
        // The position is moved to the end of the bytes really read, since the buffers prepared
        // may reach further than that.
        stream.seek(data + total);
    });
}

void P9MessageHandler::onWrite()
{
    uint32_t fid = request.readU32();
    uint64_t offset = request.readU64();
    uint32_t count = request.readU32();
    // The payload size must be known to the request before it is checked and ended.
    request.setExtra(count);
    uint64_t data = stream.position();
    // Checked before anything is written: the data must be there, in the chain's readable part
    // (the reply buffers after it hold no data, even when the data would start just where they
    // begin), and a small request must end at its declared size (with or without the data
    // counted in it).
    const uint64_t readableEnd = stream.writableStart();
    // The first comparison keeps the subtraction in the second from wrapping around. A violation
    // throws before a host file is touched, and serveP9Request answers it.
    if (data > readableEnd || count > readableEnd - data)
        throw std::range_error("Write of " + std::to_string(count) + " bytes past its data! " + stream.dumpText());
    // Up to 1024 bytes, the declared end must be either behind the data or right where it starts.
    // With data at position 23 and a count of 100, an end of 123 or of 23 is accepted.
    if (count <= 1024 && data + count != request.endPosition() && data != request.endPosition())
        throw std::logic_error("Missed part of request message!");
    uint64_t total = 0;
    try {
        File& file = fids.get(fid);
        uint64_t remaining = count;
        if (remaining > 0 && stream.directSpans(remaining, false, spans)) {
            total = file.write(offset, spans.data(), spans.size());
            remaining = 0;
        }
        while (remaining > 0) {
            uint64_t length = remaining;
            const uint8_t* chunk = request.acquire(length);
            remaining -= length;
            uint32_t written = file.write(offset, chunk, static_cast<uint32_t>(length));
            request.release();
            total += written;
            offset += written;
            if (written < length)
                break;
        }
    } catch (const FileException& e) {
        // The reply has not been started at this point, so this path closes the request itself: it
        // moves past the payload, ends the request and only then writes the error.
        stream.release();
        stream.seek(data + count);
        request.end(false);
        response.begin(p9::Twrite + 1);
        response.error(static_cast<uint32_t>(e.code));
        return;
    }
    // The position goes behind the whole payload even after a short write; the reply's total tells
    // the guest how much was stored.
    stream.seek(data + count);
    request.end(false);
    response.begin(p9::Twrite + 1);
    response.writeU32(static_cast<uint32_t>(total));
    response.finish();
}

void P9MessageHandler::onClunk()
{
    uint32_t fid = request.readU32();
    reply(p9::Tclunk + 1, [&] { fids.clunk(fid); });
}

void P9MessageHandler::onRemove()
{
    uint32_t fid = request.readU32();
    reply(p9::Tremove + 1, [&] {
        File& file = fids.get(fid);
        if (fids.isRoot(file))
            throw FileException(EBUSY, "Can't remove the shared directory!");
        file.remove();
    });
    // Remove gives up the fid whether or not the file could be deleted, as the protocol demands.
    // The clunk waits until after the reply because the work above holds a reference to the fid's
    // file, and a failure here is dropped because the answer is already written.
    if (fids.bound(fid)) {
        try {
            fids.clunk(fid);
        } catch (const FileException&) {
        }
    }
}

void P9MessageHandler::onRename()
{
    uint32_t fid = request.readU32();
    uint32_t dfid = request.readU32();
    std::string name;
    request.readString(name);
    reply(p9::Trename + 1, [&] {
        File& file = fids.get(fid);
        File& directory = fids.get(dfid);
        if (fids.isRoot(file))
            throw FileException(EBUSY, "Can't move the shared directory!");
        // Other fids of the moved entry name it at its new place; a fid of another (hard) link
        // of the same file keeps its own name.
        std::vector<File*> followers;
        // The matching fids are collected before the rename, while file still names the old place.
        // They are updated only after it has succeeded, so a failed rename leaves them unchanged.
        fids.forEach([&](File& other) {
            if (&other != &file && other.sameEntry(file))
                followers.push_back(&other);
        });
        file.rename(directory, name);
        for (File* other : followers)
            other->followMove(file);
    });
}

void P9MessageHandler::onStatfs()
{
    uint32_t fid = request.readU32();
    reply(p9::Tstatfs + 1, [&] {
        FileSystemAttributes a;
        fids.get(fid).getFileSystemAttributes(a);
        response.writeU32(a.type);
        response.writeU32(a.blockSize);
        for (uint64_t value : {a.blocks, a.freeBlocks, a.availableBlocks, a.files, a.freeFiles, a.id})
            response.writeU64(value);
        response.writeU32(a.nameLength);
    });
}

void P9MessageHandler::onReadlink()
{
    uint32_t fid = request.readU32();
    reply(p9::Treadlink + 1, [&] { response.writeString(fids.get(fid).readLink()); });
}

void P9MessageHandler::onFsync()
{
    uint32_t fid = request.readU32();
    uint32_t dataOnly = request.readU32();
    reply(p9::Tfsync + 1, [&] { fids.get(fid).sync(dataOnly != 0); });
}

void P9MessageHandler::onUnsupported()
{
    // The layout of an unknown type is not known, so its body is skipped instead of being read
    // field by field.
    request.skip();
    response.begin(p9::Rlerror);
    response.error(EOPNOTSUPP);
}

bool serveP9Request(MemoryStream& stream, FidTable& fids, std::string& problem)
{
    P9MessageHandler handler(stream, fids);
    try {
        handler.handle();
        return true;
    } catch (const std::exception& e) {
        // Reached for malformed requests and replies that do not fit; host failures have normally
        // been answered inside the handler.
        problem = e.what();
    }
    try {
        stream.release();
    } catch (const std::exception&) {
    }
    // The used length starts at 0 and is raised only after the whole error reply has been written.
    stream.usedLength(0);
    // The tag, when the header could be read, lets the guest match the error to its request.
    uint16_t tag = 0xFFFF;
    try {
        // A 9P header is a 4-byte size, a 1-byte type and a 2-byte tag, so the tag starts at byte
        // 5. If it cannot be read, 0xFFFF, the protocol's "no tag", stays in place.
        stream.seek(5);
        tag = stream.readU16();
    } catch (const std::exception&) {
    }
    try {
        uint64_t start = stream.writableStart();
        // The error reply takes 4 + 1 + 2 + 4 = 11 bytes: size, type, tag and error number. With
        // less writable space the guest gets a used length of 0.
        if (stream.totalSize() - start >= 11) {
            stream.seek(start);
            stream.writeU32(11);
            stream.writeU8(p9::Rlerror);
            stream.writeU16(tag);
            stream.writeU32(EIO);
            stream.usedLength(11);
        }
    } catch (const std::exception&) {
        stream.usedLength(0);
    }
    return false;
}

} // namespace virtio_v0
