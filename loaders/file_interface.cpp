/*
 * Gives the loaders one way to read an image, whether it is plain or gzip-compressed.
 * openImageFile looks at the first two bytes and returns either a reader over a stdio stream or
 * one that inflates into memory. The gzip reader keeps all inflated bytes from the start of the
 * data and inflates further only when a read, an end test or a position relative to the end
 * requires it. The free functions mirror the stdio calls on top of either reader, and readExact,
 * fileSize and TextLineReader build on them. A failure found while opening raises an error, while
 * damage met later in a gzip stream is recorded for damage() to report.
 */
#include "loaders/file_interface.h"

#include "loaders/object_loader_error.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <stdexcept>

// An empty result doesn't mean that the file can be opened: a null path or one that stat rejects
// also gives it, and the fopen that follows reports the reason. As stat follows symbolic links, a
// link to a regular file is accepted.
std::string imageFileProblem(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || S_ISREG(st.st_mode)) {
        return std::string();
    }
    return S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
}

// The name is a private copy made by strdup, so the destructor must release it with free. A null
// name is stored as an empty one.
FileInterface::FileInterface(const char* name) : name_(strdup(name ? name : "")) {
    if (!name_) {
        throw std::bad_alloc();
    }
}

FileInterface::~FileInterface() { free(name_); }

RawFileInterface::RawFileInterface(const char* path) : FileInterface(path), stream_(nullptr) {
    // A FIFO or a device would block here or in the reads; a directory opens, and its reads fail.
    struct stat st;
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("unable to open file: it is not a regular file");
    }
    stream_ = path ? fopen(path, "rb") : nullptr;
    if (!stream_) {
        throw std::runtime_error("unable to open file");
    }
}

// The constructor throws if there is no stream, so a completed object has one to close.
RawFileInterface::~RawFileInterface() { fclose(stream_); }

int RawFileInterface::seek(int64_t offset, int origin) {
    return fseeko(stream_, static_cast<off_t>(offset), origin);
}

int64_t RawFileInterface::tell() { return static_cast<int64_t>(ftello(stream_)); }

// True only after a read has run into the end. GzFileInterface::eof compares positions instead and
// is true as soon as the position reaches the end.
int RawFileInterface::eof() { return ::feof(stream_); }

// With an item size of 1 the result counts bytes, so a short read shows exactly how many arrived.
uint64_t RawFileInterface::read(void* buffer, uint64_t length) {
    return ::fread(buffer, 1, static_cast<size_t>(length), stream_);
}

void RawFileInterface::rewind() { ::rewind(stream_); }

namespace {

const char kAllocFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to allocate read buffer before "
    "reading compressed input file!";
const char kReallocFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to realloc when reading "
    "compressed input file!";
const char kShrinkFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to realloc when reducing to "
    "actually needed size!";

// The composed zlib message must outlive the throw; one per thread is enough.
const char* keepMessage(const std::string& text) {
    // The pointer remains valid until the same thread calls keepMessage again. The object's own
    // damageText_ would not do, because the object is gone once its constructor has thrown.
    thread_local std::string message;
    message = text;
    return message.c_str();
}

}  // namespace

namespace {

// Bytes inflated at construction: enough to find any format's signature and to refuse damaged
// or empty data at once.
constexpr int64_t kFirstInflate = 1 << 20;

std::string gzipProblem(gzFile gz, const char* what) {
    int code = 0;
    const char* text = gzerror(gz, &code);
    return std::string("GzFileInterface::GzFileInterface (const char *): ERROR: ") + what +
           " gzerror code: " + std::to_string(code) + " gzerror message: " + (text ? text : "");
}

// zlib's account of a read that failed, in words: what is wrong with the data and where the
// reading stopped, in the file and in the inflated bytes.
std::string gzipProblemInWords(gzFile gz, const std::string& path, int64_t inflated) {
    // Saved first, since the calls below may change errno before the Z_ERRNO case uses it.
    const int saved = errno;
    int code = Z_OK;
    const char* message = gzerror(gz, &code);
    std::string reason = message ? message : "";
    // gzerror puts the path before its own text.
    if (reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    const std::string at = std::to_string(static_cast<long long>(gzoffset(gz)));
    struct stat st;
    const std::string of = stat(path.c_str(), &st) == 0 ? " of " + std::to_string(st.st_size) : "";
    // The bytes of the failing read are not kept: those before it are.
    const std::string kept = "; " + std::to_string(inflated) + " inflated bytes were read before";
    switch (code) {
    case Z_BUF_ERROR:
        return "the gzip file is cut short: it ends at byte " + at + of +
               " inside its compressed data, before the stream is complete" + kept;
    case Z_DATA_ERROR:
        if (reason == "incorrect data check") {
            return "the gzip file is damaged: its inflated data fail the CRC-32 check in its trailer "
                   "(byte " + at + of + ")" + kept;
        }
        if (reason == "incorrect length check") {
            return "the gzip file is damaged: its inflated data are not as long as its trailer says "
                   "(byte " + at + of + ")" + kept;
        }
        return "the gzip file is damaged: its compressed data cannot be inflated near byte " + at +
               of + " (" + reason + ")" + kept;
    case Z_ERRNO:
        return "the gzip file cannot be read at byte " + at + of + ": " + strerror(saved);
    case Z_MEM_ERROR:
        return "there is no memory to inflate the gzip file" + kept;
    case Z_OK:
        return "the gzip data stop making progress at byte " + at + of + kept;
    default:
        return "the gzip file cannot be inflated near byte " + at + of + " (" + reason + ")" + kept;
    }
}

}  // namespace

// Throws a plain const char*. The destructor doesn't run for an object whose constructor throws,
// so the stream and the buffer are released here. gz_ may already be null, because finish closes
// the stream when inflating fails.
GzFileInterface::GzFileInterface(const char* path) : FileInterface(path) {
    if (const char* failure = start(path)) {
        if (gz_) {
            gzclose(static_cast<gzFile>(gz_));
        }
        free(data_);
        throw failure;
    }
}

// Leaves the work to start, called by open. As this constructor has completed by then, the
// destructor cleans up when start fails.
GzFileInterface::GzFileInterface(const char* path, Quiet) : FileInterface(path) {}

std::unique_ptr<GzFileInterface> GzFileInterface::open(const char* path, std::string& problem) {
    std::unique_ptr<GzFileInterface> file(new GzFileInterface(path, Quiet()));
    if (file->start(path)) {
        problem = file->damage_;
        return nullptr;
    }
    return file;
}

// Returns null on success. On failure it returns the text the public constructor throws and leaves
// a plainer account in damage_, which is what open hands back.
const char* GzFileInterface::start(const char* path) {
    if (!imageFileProblem(path).empty()) {
        damage_ = imageFileProblem(path);
        return "not a regular file";
    }
    FILE* probe = path ? fopen(path, "rb") : nullptr;
    if (!probe) {
        damage_ = strerror(path ? errno : ENOENT);
        return "no such file";
    }
    unsigned char magic[2];
    size_t got = ::fread(magic, 1, 2, probe);
    fclose(probe);
    if (got < 2) {
        damage_ = "it is shorter than a gzip header";
        return "could not read file header";
    }
    // zlib's gzopen also accepts files that are not in gzip format and passes their bytes through
    // unchanged, so the signature has to be checked beforehand.
    if (magic[0] != 0x1F || magic[1] != 0x8B) {
        damage_ = "it does not start with the gzip signature";
        return "incorrect magic number for gzip file";
    }
    gzFile gz = gzopen(path, "rb");
    if (!gz) {
        damage_ = "the gzip reader could not be set up";
        return "cannot open gzip file";
    }
    capacity_ = 0x4000;
    data_ = static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity_)));
    if (!data_) {
        // Closed here because gz_ is not set yet, and the cleanup in the constructor and
        // destructor looks only at gz_.
        gzclose(gz);
        damage_ = "there is no memory to inflate the gzip file";
        return kAllocFailed;
    }
    gz_ = gz;
    inflateTo(kFirstInflate);
    // Damage within the first stretch makes the opening fail. Damage further on is found by a
    // later read or by damage(true).
    if (!damage_.empty()) {
        return keepMessage(damageText_);
    }
    if (size_ == 0) {
        // realloc to zero bytes would free the buffer: an empty image fails without it.
        damage_ = "the gzip file inflates to no data at all";
        return kShrinkFailed;
    }
    return nullptr;
}

GzFileInterface::~GzFileInterface() {
    if (gz_) {
        gzclose(static_cast<gzFile>(gz_));
    }
    free(data_);
}

// Makes at least the first wanted bytes available in data_, or as many as the stream holds. It
// returns no status: callers compare size_ with what they need. After the end or a failure finish
// has set gz_ to null, so further calls do nothing and the recorded damage stays.
void GzFileInterface::inflateTo(int64_t wanted) {
    gzFile gz = static_cast<gzFile>(gz_);
    while (gz && size_ < wanted) {
        if (size_ >= capacity_) {
            // The buffer doubles from 16 KiB until it reaches 1 GiB and then grows by 256 MiB at a
            // time.
            int64_t grown = capacity_ < 0x40000000 ? capacity_ * 2 : capacity_ + 0x10000000;
            void* bigger = realloc(data_, static_cast<size_t>(grown));
            // A failed realloc leaves the old buffer intact, so the bytes inflated so far can
            // still be read.
            if (!bigger) {
                damageText_ = kReallocFailed;
                damage_ = "there is no memory to inflate the gzip file (" + std::to_string(size_) +
                          " bytes inflated, " + std::to_string(grown) + " asked for)";
                finish();
                return;
            }
            data_ = static_cast<unsigned char*>(bigger);
            capacity_ = grown;
        }
        // No more than is asked for (and a little ahead): the rest may never be needed.
        int64_t chunk = std::min<int64_t>(capacity_ - size_, 0x7FFFFFFF);
        // gzread returns an int, hence the upper limit above. The lower one of 64 KiB keeps small
        // reads from calling zlib for a few bytes each. With 100000 bytes inflated, 100001 wanted
        // and a capacity of 131072, the chunk is the 31072 bytes still free.
        chunk = std::min<int64_t>(chunk, std::max<int64_t>(wanted - size_, 1 << 16));
        int result = gzread(gz, data_ + size_, static_cast<unsigned>(chunk));
        if (result < 0) {
            // Both texts must be built before finish, which closes the stream that gzerror and
            // gzoffset consult.
            damageText_ = gzipProblem(gz, "compressed input file is damaged!");
            damage_ = gzipProblemInWords(gz, getName(), size_);
            finish();
            return;
        }
        if (result == 0) {
            // The end of the data, which must be the end of a sound stream.
            int code = Z_OK;
            // A result of 0 alone doesn't prove a sound end: for a stream that is cut short zlib
            // delivers the data it has, and the error shows only in gzerror.
            gzerror(gz, &code);
            if (code != Z_OK) {
                damageText_ = gzipProblem(gz, "compressed input file is damaged or truncated!");
                damage_ = gzipProblemInWords(gz, getName(), size_);
            } else if (!gzeof(gz)) {
                damageText_ = gzipProblem(gz, "no progress while reading compressed input file!");
                damage_ = gzipProblemInWords(gz, getName(), size_);
            }
            finish();
            return;
        }
        size_ += result;
    }
}

// Closes the stream once the data have ended and trims the buffer to them.
void GzFileInterface::finish() {
    if (gz_) {
        gzclose(static_cast<gzFile>(gz_));
        gz_ = nullptr;
    }
    // An empty buffer is left alone, as realloc to zero bytes could free it. If trimming fails,
    // the larger buffer simply stays in use.
    if (size_ > 0 && size_ < capacity_) {
        void* trimmed = realloc(data_, static_cast<size_t>(size_));
        if (trimmed) {
            data_ = static_cast<unsigned char*>(trimmed);
            capacity_ = size_;
        }
    }
}

// Only notes the target and reports success, even for a position outside the data; read and eof
// deal with that. An unknown origin changes nothing.
int GzFileInterface::seek(int64_t offset, int origin) {
    switch (origin) {
    case 0:
        position_ = offset;
        atEnd_ = false;
        break;
    case 1:
        // tell settles a pending seek to the end first, so the offset is added to a real position.
        position_ = tell() + offset;
        break;
    case 2:
        // The end is found only when a position is needed: a seek to the end and back costs
        // nothing.
        atEnd_ = true;
        endOffset_ = offset;
        break;
    default:
        break;
    }
    return 0;
}

int64_t GzFileInterface::tell() {
    if (atEnd_) {
        // size_ is the full length only once everything is inflated. For 1000 bytes of data,
        // seek(-100, 2) followed by tell gives 900.
        inflateTo(INT64_MAX);
        position_ = size_ + endOffset_;
        atEnd_ = false;
    }
    return position_;
}

int GzFileInterface::eof() {
    int64_t position = tell();
    // One byte past the position is requested to learn whether there is more. The upper bound
    // keeps position + 1 from overflowing.
    if (position >= 0 && position < INT64_MAX) {
        inflateTo(position + 1);
    }
    return position >= size_;
}

// Can return fewer bytes than asked for, either at the end or where the data are damaged; damage()
// tells the two apart. A position before the start yields 0 bytes.
uint64_t GzFileInterface::read(void* buffer, uint64_t length) {
    int64_t position = tell();
    if (position < 0) {
        return 0;
    }
    // The end of the request is capped at INT64_MAX, so a huge length means "up to the end" rather
    // than an overflowed position.
    int64_t wanted = length > uint64_t(INT64_MAX - position) ? INT64_MAX
                                                              : position + int64_t(length);
    inflateTo(wanted);
    if (position >= size_) {
        return 0;
    }
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size_ - position), length);
    memcpy(buffer, data_ + position, static_cast<size_t>(count));
    position_ += static_cast<int64_t>(count);
    return count;
}

void GzFileInterface::rewind() {
    position_ = 0;
    atEnd_ = false;
}

// With checkToEnd the whole stream is inflated, which includes the checks in its trailer;
// otherwise only damage already met is reported. An empty string means none was found so far.
std::string GzFileInterface::damage(bool checkToEnd) {
    if (checkToEnd) {
        inflateTo(INT64_MAX);
    }
    return damage_;
}

std::unique_ptr<FileInterface> openImageFile(const char* path) {
    // Must come before fopen, which would block on a FIFO without a writer. A problem is reported
    // only for a path that stat accepted, so path is not null in the message.
    const std::string problem = imageFileProblem(path);
    if (!problem.empty()) {
        throw ObjectLoaderErrorCouldNotOpenFile(std::string("Could not open file '") + path +
                                                "': " + problem);
    }
    FILE* probe = path ? fopen(path, "rb") : nullptr;
    if (!probe) {
        const int why = path ? errno : ENOENT;
        throw ObjectLoaderErrorCouldNotOpenFile(std::string("Could not open file '") +
                                                (path ? path : "") + "': " + strerror(why));
    }
    // Zeroed and checked together with got, so a file of fewer than two bytes is treated as a
    // plain one.
    unsigned char magic[2] = {0, 0};
    size_t got = ::fread(magic, 1, 2, probe);
    fclose(probe);
    if (got == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        std::string problem;
        std::unique_ptr<GzFileInterface> file = GzFileInterface::open(path, problem);
        if (!file) {
            throw ObjectLoaderError(std::string(path) + ": " + problem, -1);
        }
        return file;
    }
    try {
        // The reader's std::runtime_error is turned into the loader's own error type, so callers
        // meet one kind of failure for a file that can't be opened.
        return std::make_unique<RawFileInterface>(path);
    } catch (const std::exception&) {
        throw ObjectLoaderErrorCouldNotOpenFile(std::string("Could not open file '") + path + "'");
    }
}

uint64_t fread(void* data, size_t size, size_t count, FileInterface* file) {
    // Unlike the C function, this returns bytes and not items: size 4 and count 10 give 40 when
    // all are read. The cast makes the product 64 bits wide.
    return file->read(data, static_cast<uint64_t>(size) * count);
}

int fseek(FileInterface* file, int64_t offset, int origin) { return file->seek(offset, origin); }

int64_t ftell(FileInterface* file) { return file->tell(); }

int feof(FileInterface* file) { return file->eof(); }

void rewind(FileInterface* file) { file->rewind(); }

// Differs from the C function: the newline is consumed but not stored, and a 0xFF byte ends the
// text as the end of the file does. Null is returned only if the data ended with nothing stored,
// so an empty line gives an empty string. With size 4, "abcdef" yields "abc" and the next call
// goes on at "d".
char* fgets(char* buffer, int size, FileInterface* file) {
    if (size <= 0) {
        return nullptr;
    }
    int stored = 0;
    bool ended = false;
    while (stored < size - 1) {
        unsigned char c;
        if (file->read(&c, 1) != 1 || c == 0xFF) {
            ended = true;
            break;
        }
        if (c == '\n') {
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (ended && stored == 0) {
        return nullptr;
    }
    return buffer;
}

void getline(FileInterface* file, std::string& text) {
    text.clear();
    unsigned char c;
    while (file->read(&c, 1) == 1 && c != '\n' && c != 0xFF) {
        text.push_back(static_cast<char>(c));
    }
}

// A limit of 0 becomes 1, so that next can at least take in empty lines.
TextLineReader::TextLineReader(FileInterface* file, size_t limit)
    : file_(file), limit_(limit ? limit : 1) {}

// Reads the next block; false at the end of the file. A failing read is an error.
bool TextLineReader::fill() {
    if (ended_) {
        return false;
    }
    // Adds the length of the block just used up, so blockOffset_ stays the file offset of
    // block_[0]. This has to happen before the resize.
    blockOffset_ += block_.size();
    block_.resize(64 * 1024);
    uint64_t got = file_->read(&block_[0], block_.size());
    block_.resize(static_cast<size_t>(got));
    position_ = 0;
    if (got == 0) {
        // No bytes without the end being reached means the read failed. Otherwise ended_ is set,
        // and later calls don't touch the file again.
        if (!file_->eof()) {
            reportFileError("fread error");
        }
        ended_ = true;
        return false;
    }
    return true;
}

// Takes text up to a newline, which is consumed but not returned. A last line without a newline
// still counts as a Line, and End follows on the next call. Lines may span blocks, which is why
// the text is appended piece by piece.
TextLineReader::Result TextLineReader::next(std::string& line) {
    line.clear();
    for (;;) {
        if (position_ >= block_.size() && !fill()) {
            return line.empty() ? End : Line;
        }
        const char* begin = block_.data() + position_;
        size_t available = block_.size() - position_;
        // The limit itself is already too long: with a limit of 4, "abc" is returned as a Line,
        // while "abcd" gives TooLong even if a newline follows.
        size_t take = std::min(available, limit_ - line.size());
        size_t used = 0;
        while (used < take) {
            unsigned char c = static_cast<unsigned char>(begin[used]);
            if (c == '\n' || c == 0 || c == 0xFF) {
                break;
            }
            ++used;
        }
        line.append(begin, used);
        position_ += used;
        if (used < take) {
            unsigned char c = static_cast<unsigned char>(block_[position_]);
            if (c == '\n') {
                ++position_;
                return Line;
            }
            // The zero or 0xFF byte is not consumed, so restIsPadding starts its comparison with
            // it. Its file offset is kept along with its value.
            binaryByte_ = c;
            binaryOffset_ = blockOffset_ + position_;
            return Binary;
        }
        if (line.size() >= limit_) {
            return TooLong;
        }
    }
}

// Meant to follow a Binary result, as it compares everything from the current position with
// binaryByte_. It reads to the end of the file unless a different byte turns up first.
bool TextLineReader::restIsPadding() {
    for (;;) {
        for (size_t i = position_; i < block_.size(); ++i) {
            if (static_cast<unsigned char>(block_[i]) != binaryByte_) {
                return false;
            }
        }
        position_ = block_.size();
        if (!fill()) {
            return true;
        }
    }
}

// Puts the position back afterwards, so it can be called in the middle of reading. For a gzip file
// the whole stream has to be inflated to learn the size.
int64_t fileSize(FileInterface* file) {
    int64_t position = file->tell();
    file->seek(0, 2);
    int64_t size = file->tell();
    file->seek(position, 0);
    return size;
}

// A read that runs into the end is not an error: the missing bytes are zeroed and a warning is
// printed. If 16 bytes are asked for and 10 are left, the last 6 become 0. A short read without
// the end being reached throws.
void readExact(void* data, uint64_t count, FileInterface* file) {
    int64_t position = file->tell();
    uint64_t got = fread(data, 1, static_cast<size_t>(count), file);
    if (got == count) {
        return;
    }
    if (!file->eof()) {
        reportFileError("fread error");
    }
    memset(static_cast<unsigned char*>(data) + got, 0, static_cast<size_t>(count - got));
    // std::cout is shared with the rest of the program, and hex and the fill character would stay
    // in force after the warning.
    std::ios_base::fmtflags flags = std::cout.flags();
    char fill = std::cout.fill();
    std::cout << "Warning: tried to read 0x" << std::hex << std::nouppercase << count
              << " bytes from file '" << file->getName() << "' at offset 0x" << std::setfill('0')
              << std::setw(8) << position << " while file is only 0x" << std::setw(8)
              << fileSize(file) << " bytes long (bytes successfully read: 0x" << got << ")!"
              << std::endl;
    std::cout.flags(flags);
    std::cout.fill(fill);
}

void readExact(void* data, int32_t count, FileInterface* file) {
    // A negative count reads nothing; converted directly to 64 bits, -1 would become a gigantic
    // length.
    readExact(data, static_cast<uint64_t>(count < 0 ? 0 : count), file);
}

void readExact(void* data, uint32_t count, FileInterface* file) {
    readExact(data, static_cast<uint64_t>(count), file);
}

// Always throws, so code after a call isn't reached. It reads errno, so it must be called before
// anything else can change that. The word "open" selects the error type for files that can't be
// opened.
void reportFileError(const char* what) {
    std::string text = std::string(what) + ": " + strerror(errno);
    if (strcmp(what, "open") == 0) {
        throw ObjectLoaderErrorCouldNotOpenFile(text);
    }
    throw ObjectLoaderError(text, -1);
}
