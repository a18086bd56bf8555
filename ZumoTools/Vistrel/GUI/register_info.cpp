/*
 * Holds the value of one target register, transfers it in 128-bit chunks and converts it to text
 * and back. Besides the current value it keeps the one last shown and the one before that;
 * ShiftHistory moves them along, so HasChanged can tell whether the register differs. String
 * registers use a chunk layout that ReadStringValue detects and WriteValue reuses through
 * stringChunkSize. A pipeline stage finds its pc and content state in such registers and caches
 * the disassembly for the last pc.
 */
#include "ZumoTools/Vistrel/GUI/register_info.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>

using namespace rezoza;

namespace {

// 8192 bits are 1024 bytes, the size of the text buffers that strings and error texts pass through
// below.
constexpr uint32_t kStringBits = 8192;

// Rounds up: 128 bits take one chunk, 129 take two. A width of 0 still counts as one, so such a
// register is transferred at all.
uint32_t chunksOf(uint32_t bits)
{
    return bits == 0 ? 1 : (bits + 127) / 128;
}

ZumoReg_t blankRecord(uint32_t regNumber)
{
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = regNumber;
    return r;
}

} // namespace

// The engine may be null, but the register description may not: it is read right away.
RegisterInfo::RegisterInfo(DebugEngine* e, ZumoRegInfo_t* i, uint32_t g)
    : target(e ? e->zumo : nullptr), engine(e), info(i), groupIndex(g)
{
    // A string register gets the full 1024 bytes, whatever width its description gives.
    const uint32_t bits = IsString() ? kStringBits : info->bitsWide;
    current.Resize(bits);
    shown.Resize(bits);
    previous.Resize(bits);
    info->isProfiled = 0;
    if (info->details.type != ZUMO_REGTYPE_Compound || !target)
        return;
    const uint32_t count = info->details.count;
    // Two extra slots hold guard values around the numbers. Three children make five entries, with
    // child i at index i + 1, which is why the target writes from the second entry on.
    childRegNums.assign(static_cast<size_t>(count) + 2, 0);
    childRegNums.front() = MAGIC1;
    childRegNums.back() = MAGIC2;
    uint32_t actual = 0;
    const ZumoReturn_t status = target->ZumoRegGetCompound(info->regNumber, 0, count, &actual, childRegNums.data() + 1);
    // A count other than the announced one is a failure too, since part of the list would then be
    // unfilled.
    if (status != ZUMO_STATUS_OK || actual != info->details.count) {
        if (theOrielKernel)
            theOrielKernel->CriticalMessage(
                "Warning", "Loading of a compound register failed",
                "Loading of a compound register failed: \nregister %s claims to be of "
                "rezoza::ZUMO_REGTYPE_Compound but ZumoRegGetCompound() failed",
                QString::fromLocal8Bit(info->name));
        // With the list empty, GetChildRegNum returns 0xFFFFFFFF and SetParentToChildren does
        // nothing, while GetChildCount still gives the announced count.
        childRegNums.clear();
    }
}

RegisterInfo::~RegisterInfo()
{
    SelfCheck();
}

// Warns about overwritten guard values and repairs nothing. The indexes in the messages count from
// the first child, so -1 is the front guard.
void RegisterInfo::SelfCheck() const
{
    const char* prefix = "RegisterInfo::SelfCheck(): Warning: check failed: ";
    if (magic1 != MAGIC1)
        qWarning("%smagic1 == MAGIC1 (0x%08X != 0x%08X)", prefix, magic1, MAGIC1);
    if (magic2 != MAGIC2)
        qWarning("%smagic2 == MAGIC2 (0x%08X != 0x%08X)", prefix, magic2, MAGIC2);
    if (childRegNums.size() >= 2) {
        if (childRegNums.front() != MAGIC1)
            qWarning("%schildRegNums[-1] == MAGIC1 (0x%08X != 0x%08X)", prefix, childRegNums.front(), MAGIC1);
        if (childRegNums.back() != MAGIC2)
            qWarning("%schildRegNums[GetChildCount()] == MAGIC2 (0x%08X != 0x%08X)", prefix, childRegNums.back(),
                     MAGIC2);
    }
}

uint32_t RegisterInfo::GetChildCount() const
{
    return info->details.type == ZUMO_REGTYPE_Compound ? info->details.count : 0;
}

uint32_t RegisterInfo::GetChildRegNum(uint32_t index) const
{
    if (childRegNums.empty() || info->details.type != ZUMO_REGTYPE_Compound || index >= info->details.count)
        return 0xFFFFFFFFu;
    return childRegNums[static_cast<size_t>(index) + 1];
}

// Format 0 follows the register's own display type; the other formats override it. Of the decimal
// formats, -10 is signed and 10 is not. A format without its own case, such as 16, gives hex.
void RegisterInfo::GetFormatKind(int format, uint32_t display, int* kind, bool* isSigned)
{
    *isSigned = false;
    switch (format) {
    case 0:
        switch (display) {
        case ZUMO_REGTYPE_UINT: *kind = BitValue::Decimal; return;
        case ZUMO_REGTYPE_INT: *kind = BitValue::Decimal; *isSigned = true; return;
        case ZUMO_REGTYPE_BOOL: *kind = BitValue::Binary; return;
        case ZUMO_REGTYPE_FLOAT: *kind = BitValue::Float; return;
        case ZUMO_REGTYPE_STRING: *kind = BitValue::Chars; return;
        default: *kind = BitValue::Hex; return;
        }
    case -10: *kind = BitValue::Decimal; *isSigned = true; return;
    case 10: *kind = BitValue::Decimal; return;
    case 1: *kind = BitValue::Chars; return;
    case 2: *kind = BitValue::Binary; return;
    case 8: *kind = BitValue::Octal; return;
    case 14: *kind = BitValue::Float; return;
    default: *kind = BitValue::Hex; return;
    }
}

uint64_t RegisterInfo::GetValue()
{
    if (engine)
        engine->UpdateRegValuesIfNecessary();
    return current.ToU64();
}

std::string RegisterInfo::GetValueString(int format)
{
    if (engine)
        engine->UpdateRegValuesIfNecessary();
    return readError ? "(register read error)" : FormatValue(format, current);
}

std::string RegisterInfo::GetPreviousValueString(int format) const
{
    return readError ? "(register read error)" : FormatValue(format, previous);
}

std::string RegisterInfo::FormatValue(int format, const BitValue& value) const
{
    const uint8_t* bytes = value.Bytes();
    // Looks at the first byte alone; a value without bytes reads as false.
    if (info->display == ZUMO_REGTYPE_BOOL && (format == 0 || format == 1))
        return value.ByteCount() > 0 && bytes[0] ? "true" : "false";
    if ((format == 0 || format == 1) && info->display == ZUMO_REGTYPE_SYMBOL) {
        const uint32_t v = static_cast<uint32_t>(value.ToU64());
        // The symbol table may be missing or have gaps. A value 7 without a name gives "(no symbol
        // for value 0x7 (7))".
        if (v < info->symbols.numSymbols && info->symbols.symbols && info->symbols.symbols[v])
            return info->symbols.symbols[v];
        char text[64];
        std::snprintf(text, sizeof text, "(no symbol for value 0x%X (%d))", v, static_cast<int>(v));
        return text;
    }
    if ((format == 0 || format == 1) && info->display == ZUMO_REGTYPE_STRING) {
        std::string text;
        // Ends at the first zero byte or after 1023 characters; bytes that can't be printed appear
        // as dots.
        for (size_t i = 0; i < value.ByteCount() && i < 1023 && bytes[i]; ++i)
            text += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
        return text;
    }
    int kind = 0;
    bool isSigned = false;
    GetFormatKind(format, info->display, &kind, &isSigned);
    return value.Format(kind, isSigned, info->fpFormat[0] ? info->fpFormat : nullptr, 0, true, false);
}

// Going into or out of a read error counts as a change, even if the bytes are equal.
bool RegisterInfo::HasChanged() const
{
    return current != previous || readError != previousReadError;
}

// The order matters: previous must take the shown value before that is replaced. With previous 3,
// shown 5 and current 9, the result is previous 5 and shown 9.
void RegisterInfo::ShiftHistory()
{
    previous = shown;
    previousReadError = shownReadError;
    shown = current;
    shownReadError = readError;
}

// Tries symbol names first, then text, then boolean words, then numbers. Text that fits none
// returns false and leaves value and history alone. Otherwise the result is that of WriteValue,
// and the new value stays in current even if the target refuses it.
bool RegisterInfo::SetValueFromString(const std::string& text, int format)
{
    if (info->display == ZUMO_REGTYPE_SYMBOL) {
        // Names must match exactly, including case. Without a match the text goes on to the cases
        // below, so a plain number can still be entered.
        for (uint32_t i = 0; i < info->symbols.numSymbols; ++i)
            if (info->symbols.symbols && info->symbols.symbols[i] && text == info->symbols.symbols[i]) {
                ShiftHistory();
                current.SetU64(i);
                return WriteValue();
            }
    }
    if (format == 1 || IsString()) {
        const QByteArray latin1 = QString::fromStdString(text).toLatin1();
        ShiftHistory();
        current.Resize(current.Width());
        BitValue bytes(static_cast<uint32_t>(latin1.size()) * 8);
        for (uint32_t chunk = 0; chunk * 16 < static_cast<uint32_t>(latin1.size()); ++chunk) {
            // The zeroed buffer pads the last chunk: 20 characters fill one chunk and put four
            // characters and twelve zeros into the second.
            uint8_t part[16] = {};
            std::memcpy(part, latin1.constData() + chunk * 16,
                        std::min<size_t>(16, static_cast<size_t>(latin1.size()) - chunk * 16));
            current.SetBytes(part, true, 128, chunk);
        }
        return WriteValue();
    }
    // Removes all blanks and raises the case, so " 0x1f " is parsed as "0X1F" and "true" matches
    // "TRUE".
    std::string s;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (info->display == ZUMO_REGTYPE_BOOL) {
        int v = -1;
        if (s == "TRUE" || s == "1" || s == "T")
            v = 1;
        else if (s == "FALSE" || s == "0" || s == "F")
            v = 0;
        if (v < 0)
            return false;
        ShiftHistory();
        current.SetU64(static_cast<uint64_t>(v));
        return WriteValue();
    }
    int kind = 0;
    bool isSigned = false;
    GetFormatKind(format, info->display, &kind, &isSigned);
    // Parses into a copy, so that a failed parse can't damage the current value.
    BitValue parsed = current;
    if (!parsed.Parse(s, kind, 0, false))
        return false;
    ShiftHistory();
    current = parsed;
    return WriteValue();
}

bool RegisterInfo::WriteValue()
{
    if (!target)
        return false;
    if (IsString()) {
        const uint8_t* bytes = current.Bytes();
        // The length leaves out the ending zero and stops at 1023, which keeps room for one.
        size_t length = 0;
        while (length < 1023 && length < current.ByteCount() && bytes[length])
            ++length;
        // The "<=" sends one more chunk when the length is an exact multiple. With 16-byte chunks,
        // 32 characters take three chunks, the last all zeros, so the string is still terminated;
        // 20 characters take two.
        for (uint32_t i = 0; static_cast<size_t>(i) * stringChunkSize <= length; ++i) {
            ZumoReg_t r = blankRecord(info->regNumber);
            r.offset128 = static_cast<uint16_t>(i);
            const size_t from = static_cast<size_t>(i) * stringChunkSize;
            std::memcpy(r.bytes, bytes + from, std::min<size_t>(stringChunkSize, length - from));
            // In the 15-byte layout the last byte of each chunk carries the chunk's index instead
            // of text.
            if (stringChunkSize == 15)
                r.bytes[15] = static_cast<uint8_t>(i);
            uint32_t written = 0;
            if (target->ZumoRegWrite(1, &r, &written, false) != ZUMO_STATUS_OK)
                return false;
        }
        return true;
    }
    // A failed chunk doesn't stop the loop; the remaining ones are still sent, and the result is
    // false.
    bool ok = true;
    for (uint32_t chunk = 0; chunk < chunksOf(info->bitsWide); ++chunk) {
        ZumoReg_t r = blankRecord(info->regNumber);
        r.offset128 = static_cast<uint16_t>(chunk);
        current.GetBytes(r.bytes, true, 128, chunk);
        uint32_t written = 0;
        if (target->ZumoRegWrite(1, &r, &written, false) != ZUMO_STATUS_OK)
            ok = false;
    }
    if (ok && engine)
        engine->InvalidateTargetCaches();
    return ok;
}

void RegisterInfo::SetParentToChildren(const std::map<uint32_t, RegisterInfo*>& map)
{
    // Skips the guards at both ends. Adding 1 on the left, rather than subtracting from the size,
    // keeps an empty list from wrapping around.
    for (size_t i = 1; i + 1 < childRegNums.size(); ++i) {
        auto found = map.find(childRegNums[i]);
        if (found != map.end() && found->second)
            found->second->parent = this;
    }
}

// Fills chunk 0 only, from 16 bytes. For a wider value, ReadWideValue or ReadStringValue with
// readChunk0 false can add the rest.
void RegisterInfo::SetValueFromRegRecord(const uint8_t* bytes)
{
    current.Resize(current.Width());
    current.SetBytes(bytes, true, 128, 0);
}

// Puts the message into the value itself, cut to 1023 characters and padded with zeros. Only as
// many chunks are stored as the value has room for: a 32-bit register takes just the first.
void RegisterInfo::StoreErrorText(const char* text)
{
    uint8_t buffer[1024] = {};
    std::strncpy(reinterpret_cast<char*>(buffer), text, sizeof buffer - 1);
    current.Resize(current.Width());
    for (uint32_t chunk = 0; chunk * 16 < current.ByteCount() && chunk < 64; ++chunk)
        current.SetBytes(buffer + chunk * 16, true, 128, chunk);
}

// Without readChunk0 the first chunk must already be in current. A 256-bit register then reads
// only chunk 1, and one of up to 128 bits reads nothing and succeeds. A failed read replaces the
// value with an error text.
bool RegisterInfo::ReadWideValue(bool readChunk0)
{
    for (uint32_t chunk = readChunk0 ? 0 : 1; chunk < chunksOf(info->bitsWide); ++chunk) {
        ZumoReg_t r = blankRecord(info->regNumber);
        r.offset128 = static_cast<uint16_t>(chunk);
        VerboseMessages::Message("ZUMO", "calling ZumoRegRead(numRegs=1, regNumber=%d) (reading chunk %d)",
                                 static_cast<int>(info->regNumber), static_cast<int>(chunk));
        uint32_t n = 0;
        if (target->ZumoRegRead(1, &r, &n, false) != ZUMO_STATUS_OK) {
            StoreErrorText("(error while chunk of value from target)");
            return false;
        }
        current.SetBytes(r.bytes, true, 128, chunk);
    }
    return true;
}

// Reads chunk by chunk until one isn't full. The second chunk shows whether chunks carry 15 or 16
// characters, and that size is kept in stringChunkSize for later writes.
bool RegisterInfo::ReadStringValue(bool readChunk0)
{
    // Starts from the current bytes, because without readChunk0 the first chunk is already stored
    // there.
    char text[1024] = {};
    for (size_t i = 0; i < current.ByteCount() && i < sizeof text; ++i)
        text[i] = static_cast<char>(current.Bytes()[i]);
    auto readChunk = [&](uint16_t offset, uint8_t marker, ZumoReg_t& r) {
        r = blankRecord(info->regNumber);
        r.offset128 = offset;
        // The marker goes out in the last byte, so that the reply shows whether the target left it
        // there or used the byte for text.
        r.bytes[15] = marker;
        uint32_t n = 0;
        return target->ZumoRegRead(1, &r, &n, false) == ZUMO_STATUS_OK;
    };
    auto store = [&]() {
        text[sizeof text - 1] = '\0';
        current.Resize(current.Width());
        for (uint32_t chunk = 0; chunk < 64; ++chunk)
            current.SetBytes(reinterpret_cast<const uint8_t*>(text) + chunk * 16, true, 128, chunk);
    };
    ZumoReg_t r;
    if (readChunk0) {
        if (!readChunk(0, 0, r)) {
            StoreErrorText("(error while reading first chunk of string value from target)");
            return false;
        }
        std::memcpy(text, r.bytes, 16);
    }
    // Fewer than 15 characters end inside the first chunk under either layout, so no second read
    // is needed.
    if (strnlen(text, 16) < 15) {
        store();
        return true;
    }
    if (!readChunk(1, 1, r)) {
        StoreErrorText("(error while reading second chunk of string value from target)");
        return false;
    }
    if (r.bytes[15] == 1)
        stringChunkSize = 15; // the older protocol leaves the chunk index in place
    // In the 15-byte layout this starts at text[15] and so overwrites the index byte of the first
    // chunk.
    std::memcpy(text + stringChunkSize, r.bytes, stringChunkSize);
    // A shorter text has already ended within the first two chunks.
    if (strnlen(text, sizeof text) >= 2 * stringChunkSize) {
        // The bound keeps each chunk inside the buffer: the last offset is 992 with 16-byte chunks
        // and 1005 with 15-byte ones.
        for (uint32_t i = 2; i < 256 && i * stringChunkSize < 1007; ++i) {
            const size_t p = static_cast<size_t>(i) * stringChunkSize;
            if (!readChunk(static_cast<uint16_t>(i), stringChunkSize == 15 ? static_cast<uint8_t>(i) : 0, r)) {
                StoreErrorText("(error while reading string value from target)");
                return false;
            }
            std::memcpy(text + p, r.bytes, std::min<size_t>(stringChunkSize, sizeof text - 1 - p));
            if (strnlen(reinterpret_cast<const char*>(r.bytes), stringChunkSize) < stringChunkSize)
                break;
        }
    }
    store();
    return true;
}

StageInfo::StageInfo(DebugEngine* e, const ZumoPipeStage_t& r) : engine(e), record(r)
{
    // A name that fills the whole array has no ending zero, so one is set before the array is read
    // as a string.
    record.name[sizeof record.name - 1] = '\0';
    name = record.name;
}

// The result stays within 0..3. A register that can't be found gives 0, and so does a larger value
// such as 5, with a warning.
uint32_t StageInfo::GetStageContentInfo() const
{
    // For this id the answer is fixed, and no register is looked up.
    if (record.contentInfoRegisterId == 0xF0FFFFFFu)
        return 3;
    RegisterInfo* reg = engine ? engine->FindRegisterInfo(record.contentInfoRegisterId) : nullptr;
    if (!reg)
        return 0;
    const uint64_t value = reg->GetValue();
    if (value < 4)
        return static_cast<uint32_t>(value);
    qWarning("StageInfo::GetStageContentInfo(): content info register (id=%d) value out of range (must be 0..3, is "
             "%08llX",
             static_cast<int>(record.contentInfoRegisterId), static_cast<unsigned long long>(value));
    return 0;
}

std::string StageInfo::GetPcString(int format) const
{
    RegisterInfo* reg = engine ? engine->FindRegisterInfo(PcRegisterId()) : nullptr;
    return reg ? reg->GetValueString(format) : std::string();
}

void StageInfo::UpdateDisassembly()
{
    RegisterInfo* reg = engine ? engine->FindRegisterInfo(PcRegisterId()) : nullptr;
    if (!reg)
        return;
    // An unchanged pc keeps the texts; the first time there are none to keep yet.
    if (!reg->HasChanged() && lastPcValid)
        return;
    const uint64_t pc = reg->GetValue();
    // HasChanged compares with the history and can stay true over several calls, so the pc itself
    // is compared before asking for the disassembly again.
    if (lastPcValid && lastPc == pc)
        return;
    // Stored before the request, so a pc that can't be disassembled keeps empty texts and isn't
    // asked for again until the pc moves.
    lastPc = pc;
    lastPcValid = true;
    std::string op, text;
    uint64_t next = 0;
    if (engine->getDisassembly(pc, engine->GetPCMemorySpace(), engine->GetDisassemblyCurrentMode(), &op, &text,
                               &next)
        != ZUMO_STATUS_OK) {
        opcode.clear();
        disassembly.clear();
        return;
    }
    // The class matches any character, so everything up to the last colon before a line end is
    // removed: "loop:\nadd" becomes "add".
    static const QRegularExpression label("[\\d | \\D]*:\n");
    static const QRegularExpression blanks("  [ ]*");
    QString d = QString::fromStdString(text);
    if (d.contains('\n')) {
        d = d.trimmed();
        d.remove(label);
        // Joins several lines into one: "add\nmul" becomes "add& mul" here and "add & mul" below.
        d.replace("\n", "& ");
    }
    // Must come before the separators are spaced out, so that runs of blanks are removed first and
    // the added ones stay.
    d.remove(blanks);
    d.replace("| ", " | ");
    d.replace("& ", " & ");
    QString o = QString::fromStdString(op);
    o.remove('\n');
    // Unlike in the disassembly, longer runs of blanks shrink to two here, which keeps the
    // opcode's parts apart.
    o.replace(blanks, "  ");
    opcode = o.toStdString();
    disassembly = d.toStdString();
}

// Asking for both opcode and disassembly at one pc costs a single request, as the second call
// finds the pc unchanged.
std::string StageInfo::GetOpcode()
{
    UpdateDisassembly();
    return opcode;
}

std::string StageInfo::GetDisassembly()
{
    UpdateDisassembly();
    return disassembly;
}
