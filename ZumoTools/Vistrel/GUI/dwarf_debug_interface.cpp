#include "ZumoTools/Vistrel/GUI/dwarf_debug_interface.h"

#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

using namespace rezoza;

namespace {

std::unique_ptr<ZumoTargetFeatures_t> freshFeatures()
{
    std::unique_ptr<ZumoTargetFeatures_t> f(new ZumoTargetFeatures_t);
    std::memset(static_cast<void*>(f.get()), 0, sizeof *f);
    f->nPCRegNum = 0xFFFFFFFFu;
    return f;
}

void addRange(std::map<std::string, uint32_t>& names, const char* prefix, const char* suffix, uint32_t first,
              uint32_t last, uint32_t number)
{
    for (uint32_t i = first; i <= last; ++i)
        names[prefix + std::to_string(i) + suffix] = number + (i - first);
}

// Register names of targets that give no DWARF numbers, by ELF machine.
std::map<std::string, uint32_t> fallbackNames(int32_t machine)
{
    std::map<std::string, uint32_t> names;
    switch (machine) {
    case 40:
        addRange(names, "R", "", 0, 14, 0);
        names["SP"] = 13;
        names["LR"] = 14;
        break;
    case 8:
        addRange(names, "R", "", 0, 31, 0);
        addRange(names, "F", "", 0, 31, 32);
        names["HI"] = 64;
        names["LO"] = 65;
        break;
    case 44: {
        addRange(names, "D", "", 0, 15, 0);
        addRange(names, "A", "", 0, 15, 16);
        for (uint32_t k = 0; k < 8; ++k)
            names["E" + std::to_string(2 * k)] = 32 + k;
        const char* rest[] = {"PSW", "PCXI", "PC", "FCX", "LCX", "ISP", "ICR", "PIPN", "BIV", "BTV"};
        for (uint32_t i = 0; i < 10; ++i)
            names[rest[i]] = 40 + i;
        break;
    }
    case 58: {
        names["SP"] = 0;
        addRange(names, "D", "", 0, 15, 1);
        addRange(names, "R", "", 0, 15, 17);
        addRange(names, "B", "", 0, 7, 25);
        for (const char* sep : {".", "_"}) {
            addRange(names, "D", (std::string(sep) + "e").c_str(), 0, 15, 33);
            addRange(names, "D", (std::string(sep) + "h").c_str(), 0, 15, 49);
            addRange(names, "D", (std::string(sep) + "l").c_str(), 0, 15, 65);
        }
        addRange(names, "LC", "", 0, 3, 81);
        addRange(names, "M", "", 0, 3, 85);
        addRange(names, "N", "", 0, 3, 89);
        names["PC"] = 93;
        addRange(names, "PCTL", "", 0, 3, 94);
        addRange(names, "SA", "", 0, 3, 98);
        names["VBA"] = 102;
        names["EMR"] = 103;
        names["MCTL"] = 104;
        break;
    }
    default:
        break;
    }
    return names;
}

uint64_t assemble(const uint8_t* bytes, uint32_t n, bool bigEndian)
{
    if (n < 1 || n > 8)
        return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = bigEndian ? i : n - 1 - i;
        value = value << 8 | bytes[at];
    }
    return value;
}

} // namespace

DWARFDebugInterface::DWARFDebugInterface() : targetFeatures(freshFeatures()) {}

DWARFDebugInterface::~DWARFDebugInterface() = default;

void DWARFDebugInterface::Reset()
{
    targetFeatures = freshFeatures();
    registerTable.clear();
    memSpaceNames.clear();
    stackMemSpaceId = 0;
    bigEndian = false;
    target = nullptr;
    debugInfo = nullptr;
    engine = nullptr;
}

const char* DWARFDebugInterface::MachineName(int32_t machine)
{
    switch (machine) {
    case 0: return "no machine";
    case 2: return "SPARC";
    case 3: return "Intel 80386";
    case 4: return "Motorola 68000";
    case 5: return "Motorola 88000";
    case 8: return "MIPS RS3000";
    case 20: return "PowerPC";
    case 21: return "PowerPC 64 bit";
    case 40: return "QEL";
    case 42: return "Hitachi SH";
    case 44: return "Infineon Tricore";
    case 52: return "Motorola Coldfire";
    case 55: return "Infineon PCP";
    case 58: return "Motorola Star*Core";
    case 60: return "STMicroelectronics ST100";
    case 23205: return "DLX";
    case -1: return "not set";
    default: return "???";
    }
}

void DWARFDebugInterface::Initialize(int32_t machine, bool isBigEndian, Zumo* t, DebugInfoDB::DebugInfoRoot* root,
                                     DebugEngine* e)
{
    Reset();
    debugInfo = root;
    engine = e;
    target = t;
    if (!target)
        return;
    if (target->ZumoXfaceGetFeatures(targetFeatures.get()) != ZUMO_STATUS_OK) {
        qWarning("DWARFDebugInterface::Initialize(): cannot get target featured from Zumo");
        return;
    }

    std::map<std::string, uint32_t> spaceIds;
    spaceIds["default"] = stackMemSpaceId;
    std::string selected = "default";
    bool isSelected = false;
    uint32_t announced = 0;
    if (engine && engine->GetStackMemSpace(&announced)) {
        stackMemSpaceId = announced;
        stackMemSpaceConfirmed = true;
        isSelected = true;
    }

    const uint32_t n = targetFeatures->nrMemSpaces;
    if (n == 0) {
        qWarning("DWARF debug info: no memory space defined: using default memory space %d",
                 static_cast<int>(stackMemSpaceId));
    } else {
        std::vector<ZumoMemSpaceInfo_t> spaces(n);
        for (ZumoMemSpaceInfo_t& r : spaces) {
            std::memset(static_cast<void*>(&r), 0, sizeof r);
            r.bitsPerMau = 8;
            r.endianness = 1;
            r.dwarfMemSpaceId = -1;
        }
        uint32_t actual = 0;
        const ZumoReturn_t status = target->ZumoMemGetSpaces(0, n, &actual, spaces.data());
        if (actual != n)
            qWarning("DWARFDebugInterface::Initialize(): targetFeatures->nrMemSpaces != actualCount (%d != %d)",
                     static_cast<int>(n), static_cast<int>(actual));
        if (status != ZUMO_STATUS_OK) {
            qWarning("DWARF debug info: ZumoMemGetSpaces(): error while getting memory spaces: using default memory "
                     "space %d",
                     static_cast<int>(stackMemSpaceId));
        } else {
            // A target may claim more records than it was given room for.
            actual = std::min(actual, n);
            for (uint32_t i = 0; i < actual; ++i) {
                ZumoMemSpaceInfo_t& r = spaces[i];
                r.name[sizeof r.name - 1] = '\0';
                spaceIds[r.name] = r.memSpaceId;
                memSpaceNames[r.memSpaceId] = r.name;
                if (n == 1 || (!isSelected && r.isProgramMemory == 0)) {
                    selected = r.name;
                    stackMemSpaceId = r.memSpaceId;
                    isSelected = true;
                }
            }
        }
    }
    if (stackMemSpaceConfirmed)
        selected = memSpaceNames[stackMemSpaceId];
    bigEndian = isBigEndian;
    VerboseMessages::Message("DWARFReg", "memory endianness is %s-endian", bigEndian ? "big" : "little");
    auto found = spaceIds.find(selected);
    if (found == spaceIds.end())
        qWarning("DWARF debug info: cannot find address space '%s', using default address space id %d",
                 selected.c_str(), static_cast<int>(stackMemSpaceId));
    else
        stackMemSpaceId = found->second;
    VerboseMessages::Message("DWARFReg", "using address space '%s' (id %d) for stack and global variable access",
                             selected.c_str(), static_cast<int>(stackMemSpaceId));

    if (!MapRegisters(false, {})) {
        VerboseMessages::Message("DWARFReg",
                                 "Warning: Model does not provide DWARF register IDs, so try to use builtin fallback "
                                 "instead.");
        switch (machine) {
        case 40:
        case 44:
        case 58:
            VerboseMessages::Message("DWARFReg", "using built-in %s register mapping as fallback",
                                     MachineName(machine));
            break;
        case 8: break;
        case 2: case 3: case 4: case 5: case 20: case 21: case 42: case 52: case 55: case 60: case 23205:
            VerboseMessages::Message("DWARFReg", "no built-in register mapping for architecture '%s' as fallback",
                                     MachineName(machine));
            break;
        case -1:
            VerboseMessages::Message("DWARFReg",
                                     "No fallback since architecture is unknown since no ELF file has been loaded.");
            break;
        default:
            VerboseMessages::Message("DWARFReg", "no built-in register mapping for unknown architecture as fallback");
            break;
        }
        const std::map<std::string, uint32_t> names = fallbackNames(machine);
        if (!names.empty())
            MapRegisters(true, names);
    }
    VerboseMessages::Message("DWARFReg", "DWARF register mapping:");
    VerboseMessages::Message("DWARFReg", "=======================");
    for (size_t i = 0; i < registerTable.size(); ++i)
        if (registerTable[i].isPhysical)
            VerboseMessages::Message("DWARFReg", "%#3x: %s\n", static_cast<unsigned>(i),
                                     registerTable[i].name.c_str());
}

// Walks every register the engine knows, group by group; returns whether any carried a DWARF
// number (the fallback table decides instead when given).
bool DWARFDebugInterface::MapRegisters(bool fallback, const std::map<std::string, uint32_t>& names)
{
    if (!engine)
        return false;
    bool any = false;
    const uint32_t groups = static_cast<uint32_t>(engine->GetNumRegisterGroups());
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t count = engine->GetNumRegistersInGroup(g);
        for (uint32_t r = 0; r < count; ++r) {
            RegisterInfo* info = engine->GetRegisterInfoInGroup(g, r);
            if (!info)
                continue;
            uint32_t number = 0;
            if (fallback) {
                auto found = names.find(info->GetName());
                if (found == names.end())
                    continue;
                number = found->second;
            } else {
                if (info->GetDwarfIndex() == -1)
                    continue;
                any = true;
                number = static_cast<uint32_t>(info->GetDwarfIndex());
                if (number >= kMaxDwarfRegister) {
                    // Said once per register name: every core of a cluster, and every binding of
                    // each, has the same table. The repeats are for the debug switch.
                    static std::mutex warnedLock;
                    static std::set<std::string> warned;
                    bool first;
                    {
                        std::lock_guard<std::mutex> lock(warnedLock);
                        first = warned.insert(info->GetName()).second;
                    }
                    if (first || vistrel::debugVerbose)
                        qWarning("DWARF debug info: got ridiculously large DWARF register ID 0x%08X from target for "
                                 "register '%s' (regNumber=%d), ignoring",
                                 number, info->GetName(), static_cast<int>(info->GetRegNumber()));
                    continue;
                }
            }
            if (registerTable.size() < number + 1)
                registerTable.resize(number + 1);
            DWARFRegisterEntry& entry = registerTable[number];
            if (entry.isPhysical) {
                VerboseMessages::Message(
                    "DWARFReg", "warning: register %s and register %s both mapped to the same DWARF register index %d, "
                                "ignoring %s",
                    info->GetName(), entry.name.c_str(), static_cast<int>(number), info->GetName());
                continue;
            }
            entry.bitWidth = info->GetBitsWide();
            entry.byteSize = (entry.bitWidth + 7) / 8;
            entry.regId = info->GetRegNumber();
            entry.isPhysical = true;
            entry.name = info->GetName();
        }
    }
    return any;
}

uint32_t DWARFDebugInterface::GetRegisterBitwidth(uint32_t dwarfIndex) const
{
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::GetRegisterBitwidth(): invalid dwarfIndex=%d", static_cast<int>(dwarfIndex));
        return 0;
    }
    return registerTable[dwarfIndex].bitWidth;
}

uint32_t DWARFDebugInterface::GetRegisterByteSize(uint32_t dwarfIndex) const
{
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::GetRegisterByteSize(): invalid dwarfIndex=%d", static_cast<int>(dwarfIndex));
        return 0;
    }
    return registerTable[dwarfIndex].byteSize;
}

std::string DWARFDebugInterface::GetRegisterName(uint32_t dwarfIndex) const
{
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::GetRegisterName(): invalid dwarfIndex=%d", static_cast<int>(dwarfIndex));
        return "(error)";
    }
    return registerTable[dwarfIndex].name;
}

bool DWARFDebugInterface::IsPhysicalRegister(uint32_t dwarfIndex) const
{
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::IsPhysicalRegister(): invalid dwarfIndex=%d", static_cast<int>(dwarfIndex));
        return false;
    }
    return registerTable[dwarfIndex].isPhysical;
}

uint32_t DWARFDebugInterface::TargetRegisterId(const DWARFRegisterEntry& entry) const
{
    int thread = owner ? owner->SelectedThread() : -1;
    if (thread == -1 && engine)
        thread = engine->GetCurrentThread();
    const int threadCount = engine ? static_cast<int>(engine->threads.size()) : 1;
    if (thread < 0 || thread >= threadCount)
        thread = 0;
    const int32_t factor = engine ? engine->threadNrToRegisterIdFactor : 0;
    return entry.regId + static_cast<uint32_t>(thread) * static_cast<uint32_t>(factor);
}

uint64_t DWARFDebugInterface::ReadRegister(uint32_t dwarfIndex, uint32_t* targetRegId)
{
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::ReadRegister(): invalid register DWARF index %d", static_cast<int>(dwarfIndex));
        return 0;
    }
    const DWARFRegisterEntry& entry = registerTable[dwarfIndex];
    if (!entry.isPhysical) {
        qWarning("DWARFDebugInterface::ReadRegister(): register index %d is not mapped to a physical register",
                 static_cast<int>(dwarfIndex));
        return 0;
    }
    const uint32_t id = TargetRegisterId(entry);
    if (targetRegId)
        *targetRegId = id;
    RegisterInfo* info = engine ? engine->FindRegisterInfo(id) : nullptr;
    if (!info) {
        qWarning("DWARFDebugInterface::ReadRegister(): Zumo error while reading register %d",
                 static_cast<int>(dwarfIndex));
        return 0;
    }
    return info->GetValue();
}

void DWARFDebugInterface::WriteRegister(uint32_t dwarfIndex, uint64_t value)
{
    if (vistrel::debugVerbose)
        qWarning("DWARFDebugInterface::WriteRegister(dwarfIndex=%08X, value=%08llX)", dwarfIndex,
                 static_cast<unsigned long long>(value));
    if (!target) {
        qWarning("DWARFDebugInterface::WriteRegister(): Zumo interface not present");
        return;
    }
    if (dwarfIndex >= registerTable.size()) {
        qWarning("DWARFDebugInterface::WriteRegister(): invalid register index %d", static_cast<int>(dwarfIndex));
        return;
    }
    const DWARFRegisterEntry& entry = registerTable[dwarfIndex];
    if (!entry.isPhysical) {
        qWarning("DWARFDebugInterface::WriteRegister(): register index %d is not mapped to a physical register",
                 static_cast<int>(dwarfIndex));
        return;
    }
    ZumoReg_t reg;
    std::memset(static_cast<void*>(&reg), 0, sizeof reg);
    reg.regNumber = TargetRegisterId(entry);
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    uint32_t written = 0;
    if (target->ZumoRegWrite(1, &reg, &written, 0) != ZUMO_STATUS_OK)
        qWarning("DWARFDebugInterface::WriteRegister(): Zumo error while writing register %d",
                 static_cast<int>(dwarfIndex));
}

bool DWARFDebugInterface::ReadRaw(uint64_t address, uint32_t sizeInBytes, uint32_t spaceId, uint64_t* value)
{
    MemorySpaceInfo* space = engine->FindMemorySpace(spaceId);
    if (!space)
        return false;
    uint8_t bytes[8] = {};
    if (!space->Read(address, 1, bytes, sizeInBytes, nullptr))
        return false;
    *value = assemble(bytes, sizeInBytes, bigEndian);
    return true;
}

uint64_t DWARFDebugInterface::ReadMemory(uint64_t address, uint32_t sizeInBytes, bool* error, int32_t spaceId,
                                         int32_t* usedSpaceId)
{
    const uint32_t space = spaceId == -1 ? stackMemSpaceId : static_cast<uint32_t>(spaceId);
    if (usedSpaceId)
        *usedSpaceId = static_cast<int32_t>(space);
    if (error)
        *error = true;
    if (!target) {
        qWarning("DWARFDebugInterface::ReadMemory(): Zumo interface not present");
        return 0;
    }
    if (!engine) {
        qWarning("DWARFDebugInterface::ReadMemory(): debug engine not present");
        return 0;
    }
    if (sizeInBytes < 1 || sizeInBytes > 8) {
        qWarning("DWARFDebugInterface::ReadMemory(): invalid sizeInBytes=%d", static_cast<int>(sizeInBytes));
        return 0;
    }
    uint64_t value = 0;
    if (!ReadRaw(address, sizeInBytes, space, &value))
        return 0;
    if (error)
        *error = false;
    return value;
}

bool DWARFDebugInterface::HasSourcePosition(uint64_t address)
{
    QString file;
    uint32_t line = 0;
    return engine && engine->GetSourceFileLineForAddress(address, &file, &line);
}

uint64_t DWARFDebugInterface::ReadStackMemory(uint64_t address, uint32_t sizeInBytes, bool* error, int32_t spaceId,
                                              int32_t* usedSpaceId)
{
    bool failed = true;
    const uint64_t value = ReadMemory(address, sizeInBytes, &failed, spaceId, usedSpaceId);
    if (error)
        *error = failed;
    if (failed || stackMemSpaceConfirmed || targetFeatures->nrMemSpaces <= 1)
        return value;
    if (HasSourcePosition(value))
        return value;
    for (const auto& space : memSpaceNames) {
        uint64_t other = 0;
        if (!ReadRaw(address, sizeInBytes, space.first, &other) || !HasSourcePosition(other))
            continue;
        stackMemSpaceId = space.first;
        stackMemSpaceConfirmed = true;
        if (usedSpaceId)
            *usedSpaceId = static_cast<int32_t>(space.first);
        qWarning("DWARFDebugInterface::ReadMemory: Using address space %s as stack memory from now",
                 space.second.c_str());
        return other;
    }
    return value;
}

void DWARFDebugInterface::WriteMemory(uint64_t address, uint32_t sizeInBytes, uint64_t value, bool* error,
                                      int32_t spaceId)
{
    if (vistrel::debugVerbose)
        qWarning("DWARFDebugInterface::WriteMemory(addr=%08llX, sizeInBytes=%d, value=%08llX, addrSpace=%d)",
                 static_cast<unsigned long long>(address), static_cast<int>(sizeInBytes),
                 static_cast<unsigned long long>(value), static_cast<int>(spaceId));
    if (error)
        *error = true;
    if (!target) {
        qWarning("DWARFDebugInterface::WriteMemory(): Zumo interface not present");
        return;
    }
    if (sizeInBytes < 1 || sizeInBytes > 8) {
        qWarning("DWARFDebugInterface::WriteMemory(): invalid sizeInBytes=%d", static_cast<int>(sizeInBytes));
        return;
    }
    uint8_t data[8];
    for (int i = 0; i < 8; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * i));
    if (bigEndian && sizeInBytes >= 2)
        std::reverse(data, data + sizeInBytes);
    if (vistrel::debugVerbose)
        qWarning("data[] = {%02X %02X %02X %02X-%02X %02X %02X %02X}", data[0], data[1], data[2], data[3], data[4],
                 data[5], data[6], data[7]);
    ZumoAddress_t where;
    std::memset(static_cast<void*>(&where), 0, sizeof where);
    where.location.spaceId = spaceId == -1 ? stackMemSpaceId : static_cast<uint32_t>(spaceId);
    where.location.addr = address;
    uint32_t written = 0;
    // A target that wrote fewer units than asked has failed, whatever its status says.
    if (target->ZumoMemWrite(where, sizeInBytes, 1, data, &written, 0) != ZUMO_STATUS_OK || written != sizeInBytes) {
        qWarning("DebugEngineInterface::WriteMemory(): Zumo error while writing memory at address 0x%08llX (size in "
                 "bytes %d)",
                 static_cast<unsigned long long>(address), static_cast<int>(sizeInBytes));
        return;
    }
    if (error)
        *error = false;
}

std::string DWARFDebugInterface::GetMemSpaceName(uint32_t spaceId) const
{
    auto found = memSpaceNames.find(spaceId);
    if (found != memSpaceNames.end())
        return found->second;
    char text[64];
    std::snprintf(text, sizeof text, "(unknown address space #%d)", static_cast<int>(spaceId));
    return text;
}
