/*
 * Emulates an SD or SDHC card backed by an image file. initCard() sizes, checks and locks the
 * image, and commonReset() then builds the card registers from what it found. Host commands enter
 * through cmd(), which answers them and starts transfers. A read runs from startReadBlock()
 * through the timer to advanceReadState(), and Rx_rdy() asks for the next block; a write hands out
 * a block first, and Tx_done() leads through the timer to advanceWriteState(). These steps share
 * state_, mode_, blockOffset_ and multipleBlocks_, while errors gather in STATUS until r1()
 * reports them.
 */
#include "gen/platform/mmc_card.h"

#include "framework/text/number_text.h"
#include "gen/platform/port_wiring.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Bit 19 is outside the mask 0x02805FDF that r1() applies after building a response, so the error
// goes out in one response and is then dropped.
const uint32_t kCardError = 1u << 19; // the card status's general error bit
const uint64_t kPadUnit = 0x80000;     // SDHC capacity unit: 512 KiB
const uint64_t kSdhcLargest = kPadUnit << 22; // 2^22 units: 2 TiB

// Indexed by command number, so an entry's position matters and all 64 slots must stay filled. The
// names follow the MMC command set even where an SD host uses the number differently, as with
// CMD8.
const char* const kCommandNames[64] = {
    "MMC_GO_IDLE_STATE", "MMC_SEND_OP_COND", "MMC_ALL_SEND_CID", "MMC_SET_RELATIVE_ADDR", "MMC_SET_DSR",
    "MMC_SLEEP_AWAKE", "MMC_SWITCH", "MMC_SELDESL_CARD", "MMC_SEND_EXT_CSD", "MMC_SEND_CSD", "MMC_SEND_CID",
    "MMC_READ_DAT_UNTIL_STOP", "MMC_STOP_TRANSMISSION", "MMC_SEND_STATUS", "MMC_BUSTEST_R", "MMC_GO_INACTIVE_STATE",
    "MMC_SET_BLOCKLEN", "MMC_READ_SINGLE_BLOCK", "MMC_READ_MULTIPLE_BLOCK", "MMC_BUSTEST_W",
    "MMC_WRITE_DAT_UNTIL_STOP", "MMC_CMD21", "MMC_CMD22", "MMC_SET_BLOCK_COUNT", "MMC_WRITE_BLOCK",
    "MMC_WRITE_MULTIPLE_BLOCK", "MMC_PROGRAM_CID", "MMC_PROGRAM_CSD", "MMC_SET_WRITE_PROT", "MMC_CLR_WRITE_PROT",
    "MMC_SEND_WRITE_PROT", "MMC_CMD31", "MMC_CMD32", "MMC_CMD33", "MMC_CMD34", "MMC_ERASE_GROUP_START",
    "MMC_ERASE_GROUP_END", "MMC_CMD37", "MMC_ERASE", "MMC_FAST_IO", "MMC_GO_IRQ_STATE", "MMC_CMD41",
    "MMC_LOCK_UNLOCK", "MMC_CMD43", "MMC_CMD44", "MMC_CMD45", "MMC_CMD46", "MMC_CMD47", "MMC_CMD48", "MMC_CMD49",
    "MMC_CMD50", "MMC_CMD51", "MMC_CMD52", "MMC_CMD53", "MMC_CMD54", "MMC_APP_CMD", "MMC_GEN_CMD", "MMC_CMD57",
    "MMC_CMD58", "MMC_CMD59", "MMC_CMD60", "MMC_CMD61", "MMC_CMD62", "MMC_CMD63"};

// The SD configuration register (ACMD51) and the SD status block (ACMD13).
const uint8_t kScr[8] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kSdStatus[64] = {};
// What CMD51 without CMD55 hands over: it must outlive the controller's use of it.
const uint8_t kZeros[8] = {};

// Drops the two-character prefix of hexToString(), for messages that print their own "0x".
std::string hexDigits(uint64_t value) { return mn::hexToString(value).substr(2); }

// The format must hold exactly one conversion of unsigned long long size, such as %08llx, because
// the value is passed as that type whatever its origin. Output beyond 31 characters is cut.
std::string padded(const char* format, uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

// The block count limit is read once, here, and commonReset() copies it into BLOCK_COUNT.
// Parameters such as the diagnostics level are instead read again at each use.
Component_MMC::Component_MMC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params)
    : GeneratedComponent(MMC_description, instanceName, context, params)
{
    construct(true);
    maxBlockCount_ = static_cast<uint32_t>(parameterBits(kMaxBlockCountId));
}

Component_MMC::~Component_MMC()
{
    // The image store goes before the lock is released, so another process cannot get the lock
    // while this card still holds the image open.
    image_.reset();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

mn::ZumoBase* Component_MMC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_MMC_Zumo(this, engine);
}

const GeneratedComponent::DeviceRegisterRow* Component_MMC::deviceRegisters(uint32_t& count) const
{
    // registerStorage() finds a register by its position in this table, not by the number in the
    // second column: CSD_REG0 has number 8 but is row 5. Adding, removing or moving an entry means
    // changing the row arithmetic there as well.
    static const DeviceRegisterRow rows[] = {
        {"OCR_REG", 0, 32, "Operating Conditions Register", 0, -1, true},
        {"CID_REG0", 4, 32, "Card ID bits 127:96", 0, -1, true},
        {"CID_REG1", 5, 32, "Card ID bits 95:64", 0, -1, true},
        {"CID_REG2", 6, 32, "Card ID bits 63:32", 0, -1, true},
        {"CID_REG3", 7, 32, "Card ID bits 31:0", 0, -1, true},
        {"CSD_REG0", 8, 32, "Card Specific Data bits 127:96", 0, -1, true},
        {"CSD_REG1", 9, 32, "Card Specific Data bits 95:64", 0, -1, true},
        {"CSD_REG2", 10, 32, "Card Specific Data bits 63:32", 0, -1, true},
        {"CSD_REG3", 11, 32, "Card Specific Data bits 31:0", 0, -1, true},
        {"RCA_REG", 12, 16, "Relative Card Address Register", 0, -1, true},
        {"DSR_REG", 13, 16, "Driver Stage Register", 0, -1, true},
        {"BLOCKLEN_REG", 14, 32, "Block length", 0, -1, true},
        {"STATUS_REG", 15, 32, "Card Status", 0, -1, true},
        {"BLOCK_COUNT_REG", 16, 32, "Block Count", 0, -1, true},
    };
    count = sizeof rows / sizeof rows[0];
    return rows;
}

// Maps a row of the deviceRegisters() table to its live storage: row 0 is OCR, rows 1-4 are CID,
// rows 5-8 are CSD, and the switch takes the rest. A debugger write therefore changes the very
// values that the command handlers read.
void* Component_MMC::registerStorage(uint32_t row)
{
    if (row == 0)
        return &regs_.OCR;
    if (row <= 4)
        return &regs_.CID[row - 1];
    if (row <= 8)
        return &regs_.CSD[row - 5];
    switch (row) {
    case 9: return &regs_.RCA;
    case 10: return &regs_.DSR;
    case 11: return &regs_.BLOCKLEN;
    case 12: return &regs_.STATUS;
    case 13: return &regs_.BLOCK_COUNT;
    default: return nullptr;
    }
}

// Clears registers and transfer state only. The attached image, its sizes and the file lock are
// left as they are, and a timer already running is not cancelled here.
void Component_MMC::clearRegisterState()
{
    regs_ = Registers{};
    state_ = previous_ = IDLE;
    mode_ = ModeIdle;
    multipleBlocks_ = 0;
    blockOffset_ = 0;
    dataPointer_ = nullptr;
    readFromBuffer_ = false;
    buffer_ = nullptr;
    bufferLength_ = 0;
    appCmd_ = false;
}

// Links the host's calls (cmd, Rx_rdy, Tx_done) and the timer's callback to their handlers. The Rx
// and Tx members of the same port go the other way: the card calls them, after testing that they
// are bound.
void Component_MMC::bindPortBehaviours()
{
    mmc_ = static_cast<MMC_Protocol_39*>(portObject("mmc"));
    present_ = static_cast<StateSignal_39*>(portObject("card_present"));
    mmc_->cmd.bindBehaviour<&Component_MMC::cmd>(this);
    mmc_->cmd_name.bindBehaviour<&Component_MMC::cmd_name>(this);
    mmc_->Rx_rdy.bindBehaviour<&Component_MMC::Rx_rdy>(this);
    mmc_->Tx_done.bindBehaviour<&Component_MMC::Tx_done>(this);
    present_->getValue.bindBehaviour<&Component_MMC::getValue>(this);
    timerCallback_.signal.bindBehaviour<&Component_MMC::timerExpired>(this);
}

void Component_MMC::connectSubInstancePorts()
{
    // Until this runs timer_ is null, which startTimer() and stopTimer() both allow for.
    timer_ = &childAs<Component_ClockTimerThread>(*this, "timer");
    PortWiring w(*this, {{"timer_callback_handler", &timerCallback_}});
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

// The parameter comes as raw bits, so the cast to int32_t restores its sign before the value is
// limited to 0-4. For example, 0xFFFFFFFF becomes -1 and then 0, while 9 becomes 4.
int Component_MMC::diagnostics() const
{
    const int64_t d = static_cast<int32_t>(parameterBits(kDiagnosticsId));
    return static_cast<int>(d < 0 ? 0 : d > 4 ? 4 : d);
}

// Levels add up: at diagnostics level 3 the messages of levels 1 and 2 appear too. Level 4 adds
// the block dumps.
bool Component_MMC::traced(int level) const
{
    return level == 4 ? diagnostics() == 4 : diagnostics() >= level;
}

// The parameter reader is not a const member, hence the cast; it lets const methods such as
// missingImageText() fetch strings.
std::string Component_MMC::text(uint32_t id) const
{
    std::string value;
    const_cast<Component_MMC*>(this)->parameter_read_string_func(id, value);
    return value;
}

// The array order gives each state its number, the same number that r1() places in the status
// word. A value of 13 or more is printed as a number instead of reading past the array.
std::string Component_MMC::cardStateName(uint32_t state)
{
    static const char* const names[] = {"IDLE", "READY", "ID", "STANDBY", "TRANSFER", "DATA", "RECEIVE",
                                        "PROGRAM", "DISABLED", "BTEST", "SLEEP", "INACTIVE", "IRQWAIT"};
    if (state < 13)
        return names[state];
    return "UNKNOWN (" + std::to_string(static_cast<int>(state)) + ")";
}

const char* Component_MMC::cmd_name(mmc_cmd_t index)
{
    const uint32_t i = static_cast<uint32_t>(index);
    return i < 64 ? kCommandNames[i] : "MMC_UNKNOWN_COMMAND";
}

// Why there is no image, when it is that the file is missing: "" otherwise.
std::string Component_MMC::missingImageText() const
{
    const std::string path = text(kFileId);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0)
        return "";
    // stat() follows links and lstat() does not, so a path that fails the first and passes the
    // second is a link whose target cannot be reached. The message can then name the target.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink() adds no terminating zero and returns -1 on failure, so the string is built
        // from the returned length, or is empty when there is none.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        return ": image file '" + path + "' is a symbolic link to '" + std::string(target, n > 0 ? size_t(n) : 0) +
               "', which does not exist";
    }
    return ": image file '" + path + "' does not exist";
}

// Protection has two sources. Bits 12 and 13 of the last CSD word are the standard's temporary and
// permanent write-protect flags, and a debugger can set them; the other source is the image
// itself, when it is read-only or locked by someone else. Both CMD38 and the write commands ask
// here.
bool Component_MMC::isWriteProtected() const
{
    if (regs_.CSD[3] & ((1u << 12) | (1u << 13)))
        return true;
    return attached_ && image_ && (image_->readOnly() || lockedOut_);
}

// The image store's state, when it is not usable: information when there is simply no image,
// a warning when the image could not be opened or reached.
void Component_MMC::reportBackingStore()
{
    if (!image_ || image_->status() == 0)
        return;
    message(name() + " backing store (" + text(kFileId) + "): " + image_->errorText() + "\n",
            image_->status() > 0 ? 1 : 0);
}

mn::Signal::State Component_MMC::getValue()
{
    return attached_ ? mn::Signal::Set : mn::Signal::Clear;
}

// ---------------------------------------------------------------- life cycle

void Component_MMC::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    initCard();
}

// A reset does not look at the image file again: attachment, sizes and lock stay as initCard()
// left them, and only the registers and the transfer are rebuilt.
void Component_MMC::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    // A reset clears every card register, whatever a debugger wrote; the card's own reset then
    // sets what it keeps, and the address, driver stage and status wait for the host's commands.
    regs_ = Registers{};
    resetCard();
}

void Component_MMC::behaviour_terminate()
{
    stopTimer();
    GeneratedComponent::behaviour_terminate();
}

// The presence signal is driven again on each reset, so whatever is connected to it learns the
// state that init found.
void Component_MMC::resetCard()
{
    commonReset();
    if (traced(1))
        info(name() + ": reporting card as " + (attached_ ? "present" : "absent") + "\n");
    if (present_ && !present_->setValue.isUnbound())
        present_->setValue(getValue());
}

// Finds out what card the image can be, then builds the registers. The store, the lock and the
// flags of an earlier run are dropped first, so it can run again. The refusal paths return before
// commonReset(), leaving the card absent, and cmd() then answers 255 to each command.
void Component_MMC::initCard()
{
    const std::string type = text(kCardTypeId);
    // exp_ is the block length in the CSD as a power of two: 2^11 = 2048 bytes for SD and 2^9 =
    // 512 for SDHC. It scales the capacity fields only; transfers use BLOCKLEN, which
    // commonReset() sets to 512.
    exp_ = 11;
    if (type == "SD") {
        cardType_ = 0;
    } else if (type == "SDHC") {
        cardType_ = 1;
        exp_ = 9;
    } else {
        fatal(name() + " : card type " + type + " not recognised");
        return;
    }
    const std::string path = text(kFileId);
    image_.reset();
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    lockedOut_ = false;
    attached_ = false;
    noCardTold_ = false;
    // A directory, an empty file or a special file (a pipe, a character device) named as the image
    // is no card: told, and the card left out.
    struct stat st {};
    // A path that does not exist makes stat() fail and so is not caught here: it goes on to the
    // backing store, whose status explains it. A block device is let through without looking at
    // st_size, which need not tell its capacity.
    const bool notAnImage = !path.empty() && ::stat(path.c_str(), &st) == 0 &&
                            !(S_ISREG(st.st_mode) && st.st_size > 0) && !S_ISBLK(st.st_mode);
    if (notAnImage)
        warn(name() + ": image file '" + path + "' " +
             (S_ISDIR(st.st_mode) ? "is a directory" : S_ISREG(st.st_mode) ? "is empty" : "is not a regular file") +
             "; the card is left out\n");
    else
        image_ = std::make_unique<MMCBackingStore>(path, name());
    if (image_ && !image_->path().empty() && image_->fileSize() > 0) {
        const uint64_t size = image_->fileSize();
        // Padding applies only to SDHC, only when the parameter asks for it, and only when the
        // size is not already a whole number of units.
        const bool pad = cardType_ == 1 && parameterBits(kUnpaddedId) != 0 && size % kPadUnit != 0;
        // C_SIZE has 22 bits: 2^22 units of 512 KiB, the 2^32 blocks a block number reaches, is the
        // most an SDHC card can state; a larger image would show as a card of what wraps past it.
        // Told before an image is padded, which would change the file for nothing.
        if (cardType_ == 1 && (pad ? size : size / kPadUnit * kPadUnit) > kSdhcLargest) {
            refuseImage(name() + ": Backing store is too big (" + std::to_string(size) +
                        " bytes) for an SDHC card, which holds at most " + std::to_string(kSdhcLargest) +
                        " bytes;\n");
            return;
        }
        if (pad) {
            if (image_->readOnly()) {
                refuseImage(name() + " : unable to pad a read-only file");
                return;
            }
            // The store is closed before the file grows and opened again afterwards, so that the
            // size it reports includes the padding.
            image_.reset();
            if (!padImage(size))
                return;
            image_ = std::make_unique<MMCBackingStore>(path, name());
        }
        attached_ = !image_->path().empty() && image_->fileSize() > 0;
    }
    // image_ may be null here, when the path was rejected above; reportBackingStore() accepts
    // that.
    if (!attached_) {
        // A missing image is the usual board without a card, told only when asked for; an image
        // that exists but cannot be used is always told.
        if (diagnostics() != 0 || (image_ && image_->status() < 0))
            reportBackingStore();
        image_.reset();
    }
    imageSize_ = attached_ ? image_->fileSize() : 0;
    // An SDHC card holds whole 512 KiB units, as its CSD tells: a block past the last one is out
    // of range even where the image has bytes for it.
    usableSize_ = cardType_ == 1 ? imageSize_ / kPadUnit * kPadUnit : imageSize_ & ~uint64_t(511);
    if (attached_) {
        // An SDHC card counts its capacity in 512 KiB units: anything smaller has no size to give.
        const uint64_t minimum = cardType_ == 1 ? kPadUnit : uint64_t(4) << exp_;
        if (imageSize_ < minimum) {
            refuseImage(name() + ": Backing store is " + std::to_string(imageSize_) +
                        " bytes long; we need it to be at least " + std::to_string(minimum) + " bytes\n");
            return;
        }
        // An image of exactly 2 GiB still passes. An SD card is addressed in bytes unless sector
        // addressing is forced.
        if (cardType_ == 0 && imageSize_ > 0x80000000ull) {
            char gib[32];
            std::snprintf(gib, sizeof gib, "%.2g", double(imageSize_) / double(1ull << 30));
            refuseImage(name() + ": Backing store is too big (" + gib + " gigabytes) for an SD card;\n");
            return;
        }
        // An SDHC card tells its capacity in whole 512 KiB units: a tail beyond the last one is
        // outside what a host sees of the card.
        if (cardType_ == 1 && imageSize_ % kPadUnit != 0)
            warn(name() + ": image size " + std::to_string(imageSize_) + " is not a multiple of " +
                 std::to_string(kPadUnit) + " bytes; the card's capacity is " +
                 std::to_string(imageSize_ / kPadUnit * kPadUnit) +
                 " bytes (support_unpadded_images=1 pads the image)\n");
        // The lock is taken before commonReset(), because computeCsd() reads lockedOut_ to decide
        // on the write-protect bit in the CSD.
        takeLock();
    }
    commonReset();
    if (isWriteProtected())
        messagef(1, "%s: write protected card.\n", getFullName().c_str());
    buffer_ = nullptr;
    bufferLength_ = 0;
    readFromBuffer_ = false;
    appCmd_ = false;
}

// Two simulators writing one image would corrupt it: the first to run holds an exclusive lock
// while it lives, and a later one sees a write-protected card.
void Component_MMC::takeLock()
{
    if (image_->readOnly())
        return;
    // Read access is enough for flock(). O_CLOEXEC keeps a program started from this process from
    // inheriting the descriptor and holding the lock on.
    lockFd_ = ::open(image_->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd_ < 0)
        return;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may overwrite errno.
        const int err = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (err == EWOULDBLOCK) {
            lockedOut_ = true;
            warn(name() + ": image '" + image_->path() +
                 "' is in use by another process; the card is write-protected\n");
        }
    }
}

// Appends zeros up to the next 512 KiB boundary and returns whether that worked. The size must not
// already be a multiple, or a whole extra unit would be added. For 700000 bytes the remainder is
// 175712, so 348576 bytes are appended and the file becomes 1048576 bytes long. After a failure
// part way, the bytes already written stay in the file.
bool Component_MMC::padImage(uint64_t size)
{
    const std::string path = text(kFileId);
    const uint64_t extra = kPadUnit - size % kPadUnit;
    std::string error;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
    } else {
        static const char zeros[4096] = {};
        uint64_t left = extra;
        while (left > 0 && error.empty()) {
            // write() may take fewer bytes than offered, so the loop counts what was really
            // written. An interrupted call is tried again, and a result of 0 counts as an error,
            // since the loop would otherwise never end.
            const ssize_t n = ::write(fd, zeros, left < sizeof zeros ? size_t(left) : sizeof zeros);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? std::strerror(errno) : "no space written";
            else
                left -= uint64_t(n);
        }
        // close() can report a write error that was held back until then; an error found earlier
        // is kept in preference to it.
        if (::close(fd) != 0 && error.empty())
            error = std::strerror(errno);
    }
    if (!error.empty())
        fatal(name() + " : image padding failed: " + error);
    return error.empty();
}

// The run ends on a fatal report; where a host carries on, the card is left without an image.
void Component_MMC::refuseImage(const std::string& why)
{
    fatal(why);
    image_.reset();
    attached_ = false;
    imageSize_ = usableSize_ = 0;
}

// Builds the registers from the parameters and from the size, type and lock state that initCard()
// found, so those must be settled first. It does not clear STATUS, RCA or DSR; behaviour_reset()
// does that before it calls here.
void Component_MMC::commonReset()
{
    // IDLE must be set before resetTransfer() runs below, because that method moves a card in any
    // other state to TRANSFER.
    setCardState(IDLE);
    regs_.OCR = 0x00FFFF80;
    // Decides how the argument of a block command is read: as a block number, where 8 means byte 8
    // * 512 = 0x1000, or as a byte address. OCR bit 30 tells the host the same thing, so the flag
    // and the register have to change together.
    sectorAddressing_ = imageSize_ > 0x80000000ull || cardType_ == 1 || parameterBits(kForceSectorId) != 0;
    if (sectorAddressing_)
        regs_.OCR = 0x40FFFF80;
    if (traced(2))
        info(name() + ": using " + (sectorAddressing_ ? "sector" : "byte") + " addressing, backing store is " +
             mn::hexToString(imageSize_) + " bytes\n");
    regs_.BLOCKLEN = 512;
    // BLOCK_COUNT holds the number of blocks that follow the first, so 0 means a single block.
    regs_.BLOCK_COUNT = maxBlockCount_;
    computeCsd();
    const std::string product = text(kProdNameId);
    uint8_t c[6] = {};
    // A product name shorter than six characters is filled with zero bytes, and a longer one is
    // cut.
    for (size_t i = 0; i < 6 && i < product.size(); ++i)
        c[i] = static_cast<uint8_t>(product[i]);
    const uint32_t manid = uint32_t(parameterBits(kManIdId)) & 0xFF, oem = uint32_t(parameterBits(kOemIdId)) & 0xFFFF,
                   rev = uint32_t(parameterBits(kProdRevId)) & 0xFF, serial = uint32_t(parameterBits(kSerNumId));
    regs_.CID[0] = manid << 24 | oem << 8 | c[0];
    regs_.CID[1] = uint32_t(c[1]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 8 | c[4];
    // The fields do not line up with the words, so the serial number is split. Serial 0x12345678
    // puts 0x1234 in the low half of this word and 0x5678 in the high half of the next.
    regs_.CID[2] = uint32_t(c[5]) << 24 | rev << 16 | serial >> 16;
    regs_.CID[3] = (serial & 0xFFFF) << 16 | 0x1B00;
    resetTransfer();
    if (traced(3))
        info(name() + ": common_reset calls reset_transfer\n");
}

// Describes the capacity in the layout of the card type. Each of the four words is assigned
// afresh, so a write-protect bit set by a debugger does not outlive a reset.
void Component_MMC::computeCsd()
{
    regs_.CSD[1] = (0x1350u | exp_) << 16;
    regs_.CSD[2] = 0;
    regs_.CSD[3] = (0x20u | exp_) << 22;
    if (cardType_ == 1) {
        // At least one 512 KiB unit is attached (init refuses less), so C_SIZE never wraps.
        const uint64_t units = usableSize_ >> 19;
        const uint32_t cSize = units ? uint32_t(units - 1) & 0x3FFFFF : 0;
        regs_.CSD[0] = 0x4C78013A;
        regs_.CSD[1] |= cSize >> 16;
        regs_.CSD[2] = (cSize & 0xFFFF) << 16;
    } else {
        regs_.CSD[0] = 0x4C780109;
        uint32_t cSize = 0, mult = 0;
        if (attached_) {
            // Here capacity is (C_SIZE + 1) * 2^(mult + 2) * 2^exp_, with C_SIZE limited to 12
            // bits. The block count is halved until it fits, and the factor taken out becomes
            // mult. For 1 GiB n is 524288, c ends at 4095 and q is 128. n is at least 4 here, so n
            // - 1 cannot wrap.
            const uint64_t n = usableSize_ >> exp_;
            uint64_t c = n - 1;
            while (c >= 4096)
                c >>= 1;
            cSize = uint32_t(c);
            const uint32_t q = uint32_t(n / (c + 1));
            // The smallest multiplier the format can state is 4, so for q of 1 or 2 C_SIZE shrinks
            // instead and mult stays 0. For 8 MiB n is 4096 and q is 1; C_SIZE becomes 1023, and
            // 1024 * 4 * 2048 is 8 MiB again.
            if (q == 1) {
                cSize >>= 2;
            } else if (q == 2) {
                cSize >>= 1;
            } else {
                uint32_t bits = 0;
                // Counts the bits of q - 1, which is the base-2 logarithm of q rounded up. For q =
                // 128 the value 127 has 7 bits, so mult is 5 and the factor 2^(5 + 2) is 128.
                for (uint32_t v = q - 1; v; v >>= 1)
                    ++bits;
                mult = bits - 2;
            }
            // Fits in 32 bits because initCard() admits at most 2 GiB for this card type: 4096 <<
            // (11 + 6 + 2) is 2^31.
            const uint32_t represented = (cSize + 1) << (exp_ + mult + 2);
            if (represented != usableSize_)
                messagef(0, "%s: Backing store size (%llu) adjusted to %llu!\n", getFullName().c_str(),
                         static_cast<unsigned long long>(represented), static_cast<unsigned long long>(usableSize_));
        }
        regs_.CSD[1] |= cSize >> 2;
        regs_.CSD[2] = (cSize & 3) << 30 | mult << 15;
    }
    // Sets the permanent write-protect flag, so a host that reads the CSD learns of the protection
    // before it tries to write.
    if (attached_ && image_ && (image_->readOnly() || lockedOut_))
        regs_.CSD[3] |= 1u << 13;
}

// ---------------------------------------------------------------- commands

mmc_resp_t Component_MMC::r1(uint32_t* words)
{
    regs_.STATUS |= READY_FOR_DATA;
    words[0] = previous_ << 9 | regs_.STATUS;
    regs_.STATUS &= 0x02805FDF;
    return static_cast<mmc_resp_t>(32);
}

// 255 tells the host there is no valid response. The bit stays in STATUS, so the next response
// built by r1() carries it.
mmc_resp_t Component_MMC::illegal()
{
    regs_.STATUS |= ILLEGAL_COMMAND;
    return static_cast<mmc_resp_t>(255);
}

void Component_MMC::setCardState(uint32_t next)
{
    if (traced(2))
        info(name() + ": setting card state unconditionally to " + cardStateName(next) + " (was " +
             cardStateName(state_) + ")\n");
    state_ = next;
}

// The guarded form of setCardState(): a mismatch is told and leaves the state alone. Both block
// commands call resetTransfer() first, which moves any state but IDLE to TRANSFER, so in practice
// it is an idle card that fails here.
bool Component_MMC::transitionCardState(uint32_t expected, uint32_t next, uint32_t command)
{
    // The mask keeps the table index in range whatever number is passed.
    const char* cname = kCommandNames[command & 63];
    if (state_ == expected) {
        if (traced(2))
            info(name() + " Command " + cname + " moving from state " + cardStateName(state_) + " to " +
                 cardStateName(next) + "\n");
        state_ = next;
        return true;
    }
    warn(name() + ": Command " + cname + " attempted to transition from " + cardStateName(state_) + " to " +
         cardStateName(next) + " when it was expecting to be in " + cardStateName(expected) +
         " this has been blocked\n");
    return false;
}

// Tests one block of BLOCKLEN bytes at a byte address. On failure it sets the matching STATUS bit
// and returns false, leaving state_ and mode_ for the caller to put back.
bool Component_MMC::checkBlockAddress(uint64_t address)
{
    const uint64_t length = regs_.BLOCKLEN;
    if (!attached_) {
        regs_.STATUS |= OUT_OF_RANGE;
        messagef(0, "%s: No image - returning OUT_OF_RANGE.\n", name().c_str());
        return false;
    }
    // Only a debugger can make the length 0 (CMD16 accepts no change): no block of it exists.
    if (length == 0) {
        regs_.STATUS |= BLOCK_LEN_ERROR;
        warn(name() + ": block length is 0; no block can be transferred\n");
        return false;
    }
    if (address % length != 0) {
        regs_.STATUS |= ADDRESS_ERROR;
        warn(name() + ": requested device address " + padded("%16llx", address) + " is not aligned to a " +
             std::to_string(length) + "-byte boundary\n");
        return false;
    }
    // Comparing with the space that is left avoids a sum that could wrap. On an 8192-byte card,
    // address 7680 leaves 512 bytes and passes, while 8192 leaves 0 and is refused.
    if (address > usableSize_ || length > usableSize_ - address) {
        regs_.STATUS |= OUT_OF_RANGE;
        warn(name() + ": " + mn::hexToString(length) + " (" + std::to_string(length) + ")-byte block read starting at 0x" +
             padded("%16llx", address) + " will end beyond the end of the card at " + mn::hexToString(usableSize_) +
             "\n");
        return false;
    }
    return true;
}

// Succeeds only when the store reports success and also gives a pointer. On failure *block is
// null, so no stale pointer survives from the block before.
bool Component_MMC::accessBlock(uint64_t address, uint32_t length, uint8_t** block, bool write)
{
    *block = nullptr;
    if (!image_)
        return false;
    const bool got = write ? image_->getWritablePointer(address, length, block)
                           : image_->getRangePointer(address, length, block);
    return got && *block != nullptr;
}

// Carries out one host command. The result is the response length in bits: 0 leaves words
// untouched, 32 stands for one word and 128 for four, so the host's buffer must have room for
// four. 255 means refused.
mmc_resp_t Component_MMC::cmd(mmc_cmd_t command, uint32_t argument, void* response)
{
    auto* words = static_cast<uint32_t*>(response);
    const uint32_t index = static_cast<uint32_t>(command);
    if (!attached_) {
        // Told once, with the file that is missing: a driver that polls an absent card would
        // otherwise fill the log.
        if (!noCardTold_)
            warn(name() + ": attempting to call command when no MMC connected" + missingImageText() +
                 "; the card stays absent and later commands are refused without a word\n");
        noCardTold_ = true;
        return static_cast<mmc_resp_t>(255);
    }
    if (traced(2))
        info(name() + ": CMD" + std::to_string(index) + " (" + cmd_name(command) + ") called with argument " +
             std::to_string(argument) + " (" + mn::hexToString(argument) + ")\n");
    // Saved before any handler changes the state, because r1() reports this value.
    previous_ = state_;
    const mmc_resp_t none = static_cast<mmc_resp_t>(0), r32 = static_cast<mmc_resp_t>(32),
                     r128 = static_cast<mmc_resp_t>(128);
    const uint32_t rca = argument >> 16;
    switch (index) {
    // Ends a transfer and goes idle, but keeps RCA, STATUS and BLOCK_COUNT; only a component reset
    // clears those.
    case 0:
        resetTransfer();
        setCardState(IDLE);
        return none;
    case 1:
        setCardState(READY);
        // Bit 31 says that power-up is finished. It is set on the first request, so a host polling
        // for it does not have to wait.
        words[0] = regs_.OCR | 0x80000000u;
        return r32;
    case 2:
        setCardState(ID);
        std::copy(regs_.CID.begin(), regs_.CID.end(), words);
        return r128;
    case 3:
        // The address is the one the host puts in the upper half of the argument, and it is echoed
        // back: 0x00010000 gives address 1. CMD7 and CMD13 compare their argument with it.
        regs_.RCA = static_cast<uint16_t>(rca);
        setCardState(STANDBY);
        regs_.STATUS = (regs_.STATUS | READY_FOR_DATA) & 0x02805FDF;
        words[0] = uint32_t(regs_.RCA) << 16;
        return r32;
    case 4:
        regs_.DSR = static_cast<uint16_t>(rca);
        return none;
    case 5:
        if (traced(1))
            warn(name() + ": sleep/wake not enabled for SD cards\n");
        return illegal();
    case 6:
        words[0] = 0;
        return r32;
    case 7:
        if (rca == regs_.RCA) {
            if (traced(2))
                info(name() + ": Card SELECTED: returning status\n");
            setCardState(TRANSFER);
            return r1(words);
        }
        if (traced(2))
            info(name() + ": Card deselected: no need to return status\n");
        setCardState(STANDBY);
        return none;
    case 8:
        // To an SD host CMD8 asks for the interface condition, and echoing the argument confirms
        // the voltage and check pattern. Refusing it is how a card of the older standard is
        // recognised, which suits the plain SD type.
        if (cardType_ == 1) {
            words[0] = argument;
            return r32;
        }
        if (traced(1))
            warn(name() + ": SEND_EXT_CSD not supported for SD card\n");
        return illegal();
    case 9:
        setCardState(STANDBY);
        std::copy(regs_.CSD.begin(), regs_.CSD.end(), words);
        return r128;
    case 10:
        setCardState(STANDBY);
        std::copy(regs_.CID.begin(), regs_.CID.end(), words);
        return r128;
    case 12:
        return stopTransmission(argument, words);
    case 13:
        if (appCmd_) {
            appCmd_ = false;
            // sendBuffer() moves the card to DATA, but the response below still shows the state
            // from before the command.
            sendBuffer(kSdStatus, sizeof kSdStatus);
            return r1(words);
        }
        if (rca == regs_.RCA) {
            const mmc_resp_t r = r1(words);
            if (traced(3))
                info(name() + ": sending status " + padded("%08llx", words[0]) + "\n");
            return r;
        }
        warn(name() + ": SEND_STATUS(" + padded("%04llx", rca) + ")didn't match RCA(" + padded("%04llx", regs_.RCA) +
             "\n");
        return none;
    case 15:
        setCardState(DISABLED);
        return none;
    case 16:
        // Only the current length is accepted. With BLOCKLEN 512 a request for 1024 changes
        // nothing, and the error bit goes out in this same response.
        if ((argument & 0xFFFF) != regs_.BLOCKLEN) {
            messagef(0, "%s: attempt to change BLOCKLEN from 0x%04x to 0x%04x on SD-card which doesn't support it",
                     getFullName().c_str(), regs_.BLOCKLEN, argument & 0xFFFF);
            regs_.STATUS |= BLOCK_LEN_ERROR;
        }
        return r1(words);
    case 17:
        resetTransfer();
        multipleBlocks_ = 0;
        return startReadBlock(index, argument, words);
    case 18:
        resetTransfer();
        // BLOCK_COUNT already excludes the first block, hence the + 1 in the message. It is
        // copied, not used up, so later multiple-block commands take the same count until CMD23 or
        // a reset changes it.
        multipleBlocks_ = regs_.BLOCK_COUNT;
        if (traced(3))
            info("MMC_READ_MULTIPLE_BLOCK started; reading " + std::to_string(uint64_t(multipleBlocks_) + 1) +
                 " blocks\n");
        return startReadBlock(index, argument, words);
    case 23:
        if (traced(3))
            info(name() + ": SET_BLOCK_COUNT command with argument " + padded("%8llu", argument) + "\n");
        // Stores the count less one: 8 becomes 7, meaning seven blocks after the first. A count of
        // 0 is kept at 0 instead of wrapping, and so gives one block, like a count of 1.
        regs_.BLOCK_COUNT = (argument & 0xFFFF) ? (argument & 0xFFFF) - 1 : 0;
        return r1(words);
    case 24:
        resetTransfer();
        multipleBlocks_ = 0;
        return startWriteBlock(index, argument, words);
    case 25:
        resetTransfer();
        multipleBlocks_ = regs_.BLOCK_COUNT;
        if (traced(3))
            info(name() + ": WRITE_MULTIPLE_BLOCK called with BLOCK_COUNT=" + std::to_string(multipleBlocks_) + "\n");
        return startWriteBlock(index, argument, words);
    case 32:
    case 33:
    case 42:
        return r32;
    case 35:
    case 36:
        return r1(words);
    case 38:
        if (isWriteProtected()) {
            warn(name() + ": attempt to call MMC_ERASE on write-protected card\n");
            // Set before r1() so that this response already reports it.
            regs_.STATUS |= WP_ERASE_SKIP;
        }
        return r1(words);
    case 41:
        // Bit 31 again reports that power-up is finished, and bit 30 tells the host that the card
        // has high capacity. An SDHC card therefore answers 0xC0FFFF80 with the register as
        // commonReset() sets it.
        if (cardType_ == 1) {
            appCmd_ = false;
            words[0] = regs_.OCR | 0xC0000000u;
        } else {
            words[0] = 0x80000000u;
        }
        return r32;
    case 51:
        if (appCmd_) {
            appCmd_ = false;
            sendBuffer(kScr, sizeof kScr);
        } else if (!mmc_->Rx.isUnbound()) {
            // Without the CMD55 prefix the zeros are handed over outside the transfer machinery:
            // state_ and mode_ stay as they were, and no pointer is kept in buffer_.
            mmc_->Rx(kZeros, sizeof kZeros);
        }
        words[0] = 0;
        return r32;
    case 55:
        words[0] = 0x20;
        // The flag is consulted by CMD13 and CMD51. It stays up across commands in between that do
        // not clear it.
        appCmd_ = true;
        return r32;
    default:
        return refuse(command, argument);
    }
}

// The commands the card does not carry out: each refused as illegal, with the warning that names
// what it is.
mmc_resp_t Component_MMC::refuse(mmc_cmd_t command, uint32_t argument)
{
    const uint32_t index = static_cast<uint32_t>(command);
    switch (index) {
    case 11:
    case 20:
        warn(name() + ": streaming commands not supported\n");
        return illegal();
    case 14:
    case 19:
        regs_.STATUS |= ILLEGAL_COMMAND;
        warn(name() + ": BUSTEST commands unimplemented\n");
        return static_cast<mmc_resp_t>(255);
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
        warn(name() + ": WRITE_PROT command " + std::to_string(index) + " sent with argument" +
             padded("%08llx", argument) + ".  These are not supported\n");
        return illegal();
    case 34:
    case 37:
        warn(name() + ": MMC class 5 command " + std::to_string(index) + " (" + mn::hexToString(argument) +
             ") reserved for compatibility\n");
        return illegal();
    case 39:
    case 40:
        warn(name() + ": " + cmd_name(command) + " command not supported; was called with argument " +
             padded("%08llx", argument) + "\n");
        return illegal();
    case 56:
        warn(name() + ": MMC_GEN_CMD app-specific command called with argument " + padded("%08llx", argument) +
             ".  This is not supported\n");
        return illegal();
    case 60:
    case 61:
    case 62:
    case 63:
        warn(name() + ": MMC command " + std::to_string(index) + " is reserved for manufacturer (" +
             mn::hexToString(argument) + ")\n");
        return illegal();
    default:
        break;
    }
    if (index < 64) { // 21, 22, 31, 43-50, 52-54, 57-59
        if (traced(1))
            warn(name() + ": reserved command " + std::to_string(index) + " called with argument " +
                 padded("%08llx", argument) + ".  This is not supported\n");
        return illegal();
    }
    warn(name() + ": unhandled MMC command " + std::to_string(index) + " (" + mn::hexToString(argument) + ")\n");
    return illegal();
}

// Ends a running transfer early and returns the card to TRANSFER. A transfer that has used up its
// block count is back in TRANSFER already, so a stop sent after that is refused, as is one with
// the HPI bit (bit 0) set.
mmc_resp_t Component_MMC::stopTransmission(uint32_t argument, uint32_t* words)
{
    const bool hpi = argument & 1;
    if ((state_ == DATA || state_ == RECEIVE) && !hpi) {
        // The timer is stopped while mode_ still tells a write from a read, because stopTimer()
        // chooses its trace message by it.
        stopTimer();
        mode_ = ModeIdle;
        multipleBlocks_ = 0;
        const mmc_resp_t r = r1(words);
        state_ = TRANSFER;
        return r;
    }
    if (traced(1))
        info(name() + ": MMC_STOP_TRANSMISSION called in forbidden state " + cardStateName(state_) +
             " with HPI=" + (hpi ? "1" : "0") + " treating as illegal\n");
    return illegal();
}

// ---------------------------------------------------------------- transfers

void Component_MMC::resetTransfer()
{
    multipleBlocks_ = 0;
    dataPointer_ = nullptr;
    blockOffset_ = 0;
    if (state_ != IDLE)
        setCardState(TRANSFER);
    mode_ = ModeIdle;
    stopTimer();
}

// Delays the next step by the given number of timer ticks, 512 * 8 = 4096 for a block. With fast
// access, or without a timer, the step runs before this method returns. Callers must therefore
// have mode_, blockOffset_ and multipleBlocks_ in their final form before the call.
void Component_MMC::startTimer(uint32_t ticks)
{
    if (parameterBits(kFastAccessId) != 0 || timer_ == nullptr)
        timerExpired();
    else
        timer_->set(ticks);
}

void Component_MMC::stopTimer()
{
    if (timer_ == nullptr)
        return;
    if (mode_ == ModeWrite && timer_->isSet() && traced(3))
        info("Flushing block at " + padded("%llx", uint64_t(reinterpret_cast<uintptr_t>(dataPointer_))) +
             " multiple_blocks=" + std::to_string(multipleBlocks_) + " now (actually doing nothing except dump)\n");
    timer_->cancel();
}

// Starts a read: the data follows when the timer expires, and each later block waits for Rx_rdy().
// A bad address returns the card to TRANSFER and shows in the response. A block the image cannot
// give shows in this response only with fast access; otherwise the failure comes after it.
mmc_resp_t Component_MMC::startReadBlock(uint32_t command, uint32_t argument, uint32_t* words)
{
    if (!transitionCardState(TRANSFER, DATA, command)) {
        regs_.STATUS |= ILLEGAL_COMMAND;
        return static_cast<mmc_resp_t>(0);
    }
    blockOffset_ = sectorAddressing_ ? uint64_t(argument) * regs_.BLOCKLEN : argument;
    if (checkBlockAddress(blockOffset_)) {
        // mode_ must be set before the timer starts, since timerExpired() chooses read or write by
        // it and may run inside startTimer().
        mode_ = ModeRead;
        readFromBuffer_ = false;
        startTimer(regs_.BLOCKLEN * 8);
    } else {
        setCardState(TRANSFER);
    }
    return r1(words);
}

// Starts a write. Unlike a read, the first block is handed over at once, without the timer.
// Protection is tested before the state, so a protected card gives no response at all, and
// WP_VIOLATION waits in STATUS for a later one.
mmc_resp_t Component_MMC::startWriteBlock(uint32_t command, uint32_t argument, uint32_t* words)
{
    if (isWriteProtected()) {
        warn(name() + ": attempt to write to write-protected card\n");
        regs_.STATUS |= WP_VIOLATION;
        return static_cast<mmc_resp_t>(0);
    }
    if (!transitionCardState(TRANSFER, RECEIVE, command))
        return illegal();
    blockOffset_ = sectorAddressing_ ? uint64_t(argument) * regs_.BLOCKLEN : argument;
    if (checkBlockAddress(blockOffset_)) {
        if (!accessBlock(blockOffset_, regs_.BLOCKLEN, &dataPointer_, true)) {
            abandonTransfer("write");
        } else {
            // Set before Tx is called, because the host may call Tx_done() from inside it. The
            // host writes straight into the block that the pointer names; this class copies
            // nothing afterwards.
            mode_ = ModeWrite;
            if (!mmc_->Tx.isUnbound())
                mmc_->Tx(dataPointer_, regs_.BLOCKLEN);
        }
    } else {
        setCardState(TRANSFER);
    }
    return r1(words);
}

// A block the image cannot give is never handed over: the transfer ends with the card's error
// bit set, and the store's own reason is printed; an image that another program shrank, or that
// has no room for a write (its host file system is full), is told of once, however many blocks
// then fail.
void Component_MMC::abandonTransfer(const std::string& what)
{
    if (image_ && (image_->shrunk() || image_->writeRefused())) {
        // An empty notice means this trouble has been told already, so later blocks fail without a
        // further message.
        const std::string notice = image_->takeNotice();
        if (!notice.empty())
            warn(name() + ": " + notice + "\n");
    } else {
        reportBackingStore();
        warn(name() + ": block at 0x" + hexDigits(blockOffset_) + " cannot be reached in the image; " + what +
             " abandoned\n");
    }
    // Whoever calls r1() next reports the bit. For a first write block that is startWriteBlock()
    // itself; for a block reached through the timer it is a later command, such as a status
    // request.
    regs_.STATUS |= kCardError;
    dataPointer_ = nullptr;
    multipleBlocks_ = 0;
    mode_ = ModeIdle;
    setCardState(TRANSFER);
}

// Sends register contents as a data block, at once and without the timer. The pointer is kept in
// buffer_ after the call, so the buffer must outlive the transfer; the callers pass static arrays.
void Component_MMC::sendBuffer(const uint8_t* buffer, uint32_t length)
{
    buffer_ = buffer;
    bufferLength_ = length;
    readFromBuffer_ = true;
    mode_ = ModeRead;
    // DATA must be set before Rx is called: the host may answer with Rx_rdy() from inside that
    // call, and Rx_rdy() ignores any other state.
    setCardState(DATA);
    if (!mmc_->Rx.isUnbound())
        mmc_->Rx(buffer, length);
}

// Reached from the timer or directly from startTimer(). It performs one step only; the next block
// gets its own startTimer() call from Rx_rdy() or Tx_done().
uint32_t Component_MMC::timerExpired()
{
    if (mode_ == ModeRead)
        advanceReadState();
    else if (mode_ == ModeWrite)
        advanceWriteState();
    else
        warn(name() + ": In timer handler, unexpected state " + std::to_string(mode_) + "\n");
    return 0;
}

// Hands one block to the host and changes neither the offset nor the count. Rx_rdy() moves both on
// once the host has taken the data.
void Component_MMC::advanceReadState()
{
    if (readFromBuffer_) {
        if (traced(3))
            info("advance-read-state in mode READ_FROM_BUFFER\nSending " + std::to_string(bufferLength_) + " (" +
                 mn::hexToString(bufferLength_) + ") bytes starting at HOST:0x" +
                 padded("%llx", uint64_t(reinterpret_cast<uintptr_t>(buffer_))) + "\n");
        if (!mmc_->Rx.isUnbound())
            mmc_->Rx(buffer_, bufferLength_);
        return;
    }
    if (!accessBlock(blockOffset_, regs_.BLOCKLEN, &dataPointer_)) {
        abandonTransfer("read");
        return;
    }
    if (traced(3))
        info("advance-read-state: multiple_blocks=" + std::to_string(multipleBlocks_) + " block_offset=0x" +
             padded("%08llx", blockOffset_) + ", calling Rx() now\n");
    if (traced(4))
        dumpBlock(blockOffset_, regs_.BLOCKLEN, dataPointer_);
    if (!mmc_->Rx.isUnbound())
        mmc_->Rx(dataPointer_, regs_.BLOCKLEN);
}

// The host has taken a block. After CMD23 with 8 the count starts at 7, so seven calls each move
// on to another block and the eighth ends the read. In any other state the call is ignored, which
// covers a late answer after a stop.
void Component_MMC::Rx_rdy()
{
    if (state_ != DATA)
        return;
    if (multipleBlocks_ > 0) {
        // Count and offset move before the timer starts. With fast access startTimer() delivers
        // the next block itself, and a host that answers from inside Rx comes back here nested,
        // once for each block.
        --multipleBlocks_;
        blockOffset_ += regs_.BLOCKLEN;
        if (traced(3))
            info(std::string(traced(4) ? name() + ": starting timer to read next block; " : "") +
                 "multiple_blocks=" + std::to_string(multipleBlocks_) + " now; block offset is now " +
                 mn::hexToString(blockOffset_) + "\n");
        // Running past the end of the card ends the read; the STATUS bit set by the check is left
        // for a later response.
        if (checkBlockAddress(blockOffset_)) {
            startTimer(regs_.BLOCKLEN * 8);
        } else {
            if (traced(1))
                info(name() + ": block_offset " + mn::hexToString(blockOffset_) +
                     " has hit end of buffer; forcing state back from DATA -> TRANSFER");
            setCardState(TRANSFER);
            mode_ = ModeIdle;
        }
        return;
    }
    if (traced(3))
        info(name() + ": DATA -> TRANSFER at end of last block (addr=" + mn::hexToString(blockOffset_) + ")\n");
    setCardState(TRANSFER);
    mode_ = ModeIdle;
    readFromBuffer_ = false;
}

// The host has filled the block it was given. With more blocks to come the timer leads to
// advanceWriteState(), which moves the offset; after the last block the card returns to TRANSFER.
void Component_MMC::Tx_done()
{
    if (state_ != RECEIVE)
        return;
    if (traced(4))
        dumpBlock(blockOffset_, regs_.BLOCKLEN, dataPointer_);
    if (multipleBlocks_ > 0) {
        if (traced(3))
            info(name() + ": starting timer to write back data block\n");
        startTimer(regs_.BLOCKLEN * 8);
        return;
    }
    if (traced(3))
        info(name() + ": RECEIVE -> TRANSFER at end of last block (addr=0x" + padded("%016llx", blockOffset_) + ")\n");
    setCardState(TRANSFER);
    mode_ = ModeIdle;
}

// Moves to the next block of a multiple write and hands it out. With a start at 0x1000 and a count
// of 1, the step goes to 0x1200 and leaves 0, so the following Tx_done() ends the write.
void Component_MMC::advanceWriteState()
{
    // Tx_done() starts the timer only while blocks remain. Without this guard the decrement below
    // would wrap the unsigned count to its largest value.
    if (multipleBlocks_ == 0) {
        fatal(name() + ": advance_writeToCard called with multiple_blocks=0\n");
        return;
    }
    if (traced(3))
        info("advance_writeToCard_state called; multiple_blocks=" + std::to_string(multipleBlocks_) +
             " and block_offset=" + mn::hexToString(blockOffset_) + "\n");
    blockOffset_ += regs_.BLOCKLEN;
    --multipleBlocks_;
    if (checkBlockAddress(blockOffset_)) {
        if (!accessBlock(blockOffset_, regs_.BLOCKLEN, &dataPointer_, true)) {
            abandonTransfer("write");
            return;
        }
        if (traced(2))
            info("advance_writeToCard_state: next block at " +
                 padded("0x%llx", uint64_t(reinterpret_cast<uintptr_t>(dataPointer_))) +
                 " multiple_blocks=" + std::to_string(multipleBlocks_) + "\n");
        if (!mmc_->Tx.isUnbound())
            mmc_->Tx(dataPointer_, regs_.BLOCKLEN);
        return;
    }
    warn("advance_writeToCard_state: next block address " + mn::hexToString(blockOffset_) +
         " not valid: forcing state back to TRANSFER\n");
    stopTimer();
    setCardState(TRANSFER);
    mode_ = ModeIdle;
}

// Prints whole rows of 16 bytes, 32 of them for a 512-byte block; a remainder shorter than a row
// is left out. Bytes outside printable ASCII show as dots.
void Component_MMC::dumpBlock(uint64_t offset, uint32_t length, const uint8_t* data)
{
    if (data == nullptr)
        return;
    std::string out = "(dump at device offset " + padded("%16llx", offset) + ")\n";
    for (uint32_t row = 0; row + 16 <= length; row += 16) {
        out += padded("%016llx", offset + row) + ":";
        for (uint32_t i = 0; i < 16; ++i)
            out += (i == 8 ? "  " : " ") + padded("%02llx", data[row + i]);
        out += " | ";
        for (uint32_t i = 0; i < 16; ++i) {
            const uint8_t b = data[row + i];
            out += (b >= 0x20 && b < 0x7F) ? char(b) : '.';
        }
        out += " |\n";
    }
    info(out);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
