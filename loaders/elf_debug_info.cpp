// The image's debug information: where it goes (the client's database, or one made for this load),
// the debug sections kept as the sections are read, and their hand-over to the line, symbol,
// call frame and DWARF databases once all are read.
#include "loaders/elf_load.h"

#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/function_info_db.h"

#include <cstdio>
#include <cstring>
#include <new>

using namespace elf_load;

namespace {

// Carries an image's debug sections through steps that depend on their order. chooseDebugRoot sets
// load.root, keepDebugSection consults that root to decide what to store, and handOverDebugInfo
// passes the stored bytes on. debugSections holds a record of each stored section, while
// dwarfSections holds the padded bytes of the five named here; .debug_frame is loaded at once and
// not stored. During the hand-over COFF symbols go first, since COFF's line table needs their
// source files, then the line rows, and the DWARF database last, because take removes buffers that
// the line loader reads.
bool isDwarfDatabaseSection(const std::string& name) {
    return name == ".debug_info" || name == ".debug_abbrev" || name == ".debug_loc" ||
           name == ".debug_str" || name == ".debug_ranges";
}

// A section's first min(size, 1 GiB) bytes (the most the DWARF database keeps; size being the
// low 32 bits of sh_size) followed by 16 zero bytes.
DebugInfoDB::DWARFInfoDB::OwnedSection readPaddedSection(FileInterface* file,
                                                         const ElfSection& section) {
    DebugInfoDB::DWARFInfoDB::OwnedSection out;
    out.size = static_cast<uint32_t>(section.sh_size & 0xFFFFFFFF);
    const size_t held = std::min<uint32_t>(out.size, 0x40000000);
    // The nothrow form lets a failed allocation reach the message below, which names the size,
    // instead of throwing from here. The code after it relies on fail not returning.
    out.data.reset(new (std::nothrow) unsigned char[held + 16]);
    if (!out.data) {
        fail("cannot allocate " + std::to_string(held) + " bytes for a debug section");
    }
    memset(out.data.get() + held, 0, 16);
    // A NOBITS section has a size but no bytes in the file, so its contents are zeros and its
    // offset must not be read from.
    if (section.sh_type == SHT_NOBITS) {
        memset(out.data.get(), 0, held);
    } else {
        seekOrFail(file, section.sh_offset);
        readExact(out.data.get(), uint64_t(held), file);
    }
    return out;
}

// Names must match in full, so ".debug_line_str" is not taken for ".debug_line". A section outside
// this list makes keepDebugSection return false.
bool isDebugSectionName(const std::string& name) {
    static const char* const kNames[] = {
        ".debug_line", ".debug_line_ext", ".debug_frame", ".debug_info", ".debug_abbrev",
        ".debug_loc",  ".debug_str",      ".debug_ranges", "dbg_syms",   "dbg_strs",
        "dbg_line",    ".line"};
    for (const char* n : kNames) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The record stays owned by the map. It remains after take has moved the bytes out, so a non-null
// result does not prove that the bytes are still here.
const ElfSection* ElfLoad::kept(const char* name) const {
    auto found = debugSections.find(name);
    return found == debugSections.end() ? nullptr : found->second.get();
}

// The padded copies come first because the records of those five sections are read without asking
// for their contents; their bytes are in dwarfSections. Other sections use the record's own data.
// The pointer is borrowed and, for a padded section, belongs to the caller of take once that has
// run.
const unsigned char* ElfLoad::keptData(const char* name) const {
    auto padded = dwarfSections.find(name);
    if (padded != dwarfSections.end()) {
        return padded->second.data.get();
    }
    const ElfSection* s = kept(name);
    return s ? s->data : nullptr;
}

DebugInfoDB::DWARFInfoDB::OwnedSection ElfLoad::take(const char* name) {
    DebugInfoDB::DWARFInfoDB::OwnedSection taken;
    auto padded = dwarfSections.find(name);
    if (padded != dwarfSections.end()) {
        taken = std::move(padded->second);
        dwarfSections.erase(padded);
    }
    return taken;
}

// Uses the same low 32 bits of sh_size as readPaddedSection, so both report one size for a
// section. 0 stands for a section that was not kept.
uint32_t ElfLoad::keptSize(const char* name) const {
    const ElfSection* s = kept(name);
    return s ? static_cast<uint32_t>(s->sh_size & 0xFFFFFFFF) : 0;
}

void ObjectLoaderFormatSpecificLoaderELFType::chooseDebugRoot(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    // These are references, so the assignments below land in load, where the later steps find
    // them.
    DebugInfoDB::DebugInfoRoot*& root = load.root;
    std::unique_ptr<DebugInfoDB::LineInfoDB>& tempLines = load.tempLines;
    std::unique_ptr<DebugInfoDB::COFFDebugSymbolsDB>& tempCoff = load.tempCoff;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot>& tempRoot = load.tempRoot;
    auto* owner = dynamic_cast<ObjectLoader*>(receiver);
    // A client that is an ObjectLoader with a root of its own gets the information directly.
    // Otherwise load owns a temporary root, and the databases given to it must live as long as
    // load.root is used.
    if (owner && owner->getDebugInfoRoot()) {
        if (verbose) {
            printf("debug info already present in loader\n");
        }
        root = owner->getDebugInfoRoot();
    } else {
        if (verbose) {
            printf("creating dummy debug info\n");
        }
        // Without this setting the temporary root has no line database, and keepDebugSection then
        // passes over the line sections unread.
        if (putLineInfoIntoSimulator) {
            tempLines.reset(new DebugInfoDB::LineInfoDB);
            tempCoff.reset(new (std::nothrow) DebugInfoDB::COFFDebugSymbolsDB);
            if (verbose) {
                printf(tempCoff ? "creating temp Coff Symbols -- success\n"
                                : "creating temp Coff Symbols -- failed\n");
            }
        }
        tempRoot.reset(new DebugInfoDB::DebugInfoRoot(tempLines.get(), tempCoff.get(), nullptr,
                                                      nullptr, nullptr));
        root = tempRoot.get();
    }
    root->machine = h.e_machine;
    root->bigEndian = be;
    // The mark describes this image: left over from an earlier one it would keep a root that
    // was cleared for a new application from ever loading DWARF again.
    if (root->coffSymbols) {
        root->coffSymbols->holdsCOFFInfo = 0;
    }
}

// The result says whether the name was a debug section, not whether anything was stored: unwanted,
// compressed and out-of-file sections also return true. It needs load.root, so chooseDebugRoot
// must have run.
bool ObjectLoaderFormatSpecificLoaderELFType::keepDebugSection(ElfLoad& load, uint32_t j, const ElfSection& section,
                                                               const std::string& name) {
    if (!isDebugSectionName(name)) {
        return false;
    }
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    FileInterface* file = load.file;
    const bool verbose = load.verbose;
    const uint64_t fileLength = load.fileLength;
    const uint32_t type = section.sh_type;
    const uint32_t addressBytes = h.is64 ? 8 : 4;
    DebugInfoDB::DebugInfoRoot* root = load.root;
    std::unique_ptr<DebugInfoDB::COFFDebugSymbolsDB>& tempCoff = load.tempCoff;
    const std::unique_ptr<DebugInfoDB::DebugInfoRoot>& tempRoot = load.tempRoot;
    auto& debugSections = load.debugSections;
    auto& dwarfSections = load.dwarfSections;
    auto tableRecord = [&load](ElfSection& record) { load.tableRecord(record); };
    bool wanted = false;
    if (name == ".debug_line" || name == ".debug_line_ext") {
        // The named cases come before the ".debug_" prefix test, which would otherwise claim
        // .debug_line and .debug_frame and check the wrong databases for them.
        wanted = root->lineInfo != nullptr;
    } else if (name == ".debug_frame") {
        wanted = root->callFrames != nullptr;
    } else if (name == ".line") {
        wanted = root->lineInfo != nullptr;
    } else if (name.compare(0, 7, ".debug_") == 0) {
        // The line database alone is reason enough: it reads the units of .debug_info to find
        // which line programs to run.
        wanted = root->dwarfInfo != nullptr || root->lineInfo != nullptr;
    } else {
        wanted = true;  // COFF debug symbols inside ELF: always kept
    }
    if (!wanted) {
        return true;
    }
    if ((section.sh_flags & SHF_COMPRESSED_FLAG) != 0) {
        // Its bytes are a compressed stream, not DWARF: read as DWARF they would
        // give made-up units and rows.
        load.compressedDebugSections.push_back(name);
        return true;
    }
    // NOBITS sections are exempt because they take no space in the file, whatever their size says.
    if (type != SHT_NOBITS && !fitsInFile(section.sh_offset, section.sh_size,
                                          fileLength)) {
        // Only this section's information is lost; the image itself still loads.
        printf("ELF loader: warning: section %u (%s) extends beyond end of file "
               "(offset 0x%llx, size 0x%llx, file size 0x%llx): its debug "
               "information is not loaded\n",
               j, name.c_str(), (unsigned long long)section.sh_offset,
               (unsigned long long)section.sh_size, (unsigned long long)fileLength);
        return true;
    }
    // Only dbg_syms, dbg_strs and dbg_line get here. Any one of them sets holdsCOFFInfo, which
    // later keeps handOverDebugInfo from loading DWARF into the DWARF database.
    if (name.compare(0, 7, ".debug_") != 0 && name != ".line") {
        if (!root->coffSymbols) {
            auto* made = new DebugInfoDB::COFFDebugSymbolsDB;
            // Ownership follows the root: load keeps the database made for a temporary root, while
            // a client's root owns its own and must first free the one it held. In both cases
            // coffSymbols is only a plain pointer to it.
            if (tempRoot) {
                tempCoff.reset(made);
            } else {
                delete root->ownedCoffSymbols;
                root->ownedCoffSymbols = made;
            }
            root->coffSymbols = made;
        }
        root->coffSymbols->holdsCOFFInfo = 1;
    }
    if (verbose) {
        if (name == "dbg_syms") {
            printf("ELF loader: \tloading COFF Debug Symbols\n");
        } else if (name == "dbg_strs") {
            printf("ELF loader: \tloading COFF Debug Info: Strings\n");
        } else if (name == "dbg_line") {
            printf("ELF loader: \tloading COFF Debug Line Info\n");
        } else if (name == ".line") {
            printf("ELF loader: \tloading COFF LineInfo\n");
        } else if (name == ".debug_frame") {
            printf("ELF loader: \tloading DWARF/.debug_frame call frame info\n");
        } else if (name == ".debug_line" || name == ".debug_line_ext") {
            printf("ELF loader: \tloading DWARF/%s info\n", name.c_str());
        } else {
            printf("ELF loader: \tloading DWARF/%s debug info\n", name.c_str());
        }
    }
    std::unique_ptr<ElfSection> contents(new ElfSection);
    tableRecord(*contents);
    if (isDwarfDatabaseSection(name)) {
        // Must come before readPaddedSection, which takes the offset, size and type from this
        // record. The contents are read only once, into the padded buffer.
        readElfSection(*contents, file, j, be, false);
        // A second section of the same name replaces the first, in both maps alike.
        dwarfSections[name] = readPaddedSection(file, *contents);
        debugSections[name] = std::move(contents);
        return true;
    }
    readElfSection(*contents, file, j, be, true);
    if (name == ".debug_frame") {
        // callFrames cannot be null here, since a .debug_frame section is wanted only when that
        // database exists.
        root->callFrames->LoadDWARF(contents->data,
                                    static_cast<uint32_t>(contents->sh_size),
                                    be, static_cast<int32_t>(addressBytes));
    } else {
        debugSections[name] = std::move(contents);
    }
    return true;
}

void ObjectLoaderFormatSpecificLoaderELFType::handOverDebugInfo(ElfLoad& load) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    const bool verbose = load.verbose;
    const uint32_t addressBytes = h.is64 ? 8 : 4;
    DebugInfoDB::DebugInfoRoot* root = load.root;
    const std::unique_ptr<DebugInfoDB::DebugInfoRoot>& tempRoot = load.tempRoot;
    const std::vector<std::string>& compressedDebugSections = load.compressedDebugSections;
    auto kept = [&load](const char* name) { return load.kept(name); };
    auto keptData = [&load](const char* name) { return load.keptData(name); };
    auto keptSize = [&load](const char* name) { return load.keptSize(name); };
    auto take = [&load](const char* name) { return load.take(name); };
    DebugInfoDB::COFFDebugSymbolsDB* coff = root->coffSymbols;
    // Symbols and strings are both needed; with only one of them no COFF symbols are loaded. The
    // two tables are stored before LoadDebugSymbols builds nodes from them.
    if (coff && kept("dbg_syms") && kept("dbg_strs")) {
        coff->verbose = verbose;
        coff->StoreSymbols(keptData("dbg_syms"), keptSize("dbg_syms"), std::string());
        coff->StoreStrings(keptData("dbg_strs"), keptSize("dbg_strs"));
        // Without a DWARF database the nodes are built into a scratch one all the same: the
        // line table needs the source files that only the build collects.
        std::unique_ptr<DebugInfoDB::DWARFInfoDB> scratch;
        DebugInfoDB::DWARFInfoDB* nodes = root->dwarfInfo;
        if (!nodes && root->lineInfo && kept("dbg_line")) {
            scratch.reset(new DebugInfoDB::DWARFInfoDB);
            nodes = scratch.get();
        }
        if (nodes) {
            coff->framePointerRegister = root->framePointerRegister;
            std::string moduleName;
            coff->LoadDebugSymbols(be, moduleName, nodes);
        }
    }
    // With a temporary root and no push to the simulator nobody would use the information, so the
    // warning is left out.
    if (!compressedDebugSections.empty() && (!tempRoot || putLineInfoIntoSimulator)) {
        std::string names;
        for (const std::string& name : compressedDebugSections) {
            names += (names.empty() ? "" : ", ") + name;
        }
        printf("ELF loader: warning: compressed debug sections are not supported, their debug "
               "information is not loaded (%s); link without -gz or decompress them with "
               "objcopy --decompress-debug-sections\n", names.c_str());
    }
    // Must stay ahead of the DWARF hand-over below. That one moves .debug_info and its companions
    // out of load, and the line loader would then no longer find their bytes through keptData.
    if (root->lineInfo) {
        handOverLineInfo(load, coff);
    }
    // Needs both the units and their abbreviations; the other three sections are optional. COFF
    // symbols take precedence: if this image had any COFF debug section, the DWARF database is
    // left alone.
    if (kept(".debug_info") && kept(".debug_abbrev") && root->dwarfInfo && loadDWARFDebugInfo &&
        !(coff && coff->holdsCOFFInfo)) {
        if (verbose) {
            printf("ELF loader: pushing DWARF debug info into DebugInfoDB\n");
        }
        root->dwarfInfo->SetVerbose(verbose);
        root->dwarfInfo->AdoptDWARF(take(".debug_info"), take(".debug_abbrev"),
                                    take(".debug_loc"), take(".debug_str"),
                                    take(".debug_ranges"), be, addressBytes);
    }
    // Comes after both the COFF and the DWARF hand-over, so whatever they add is already in place.
    if (h.e_machine == kMachine40 && root->functionInfo) {
        if (verbose) {
            printf("ELF loader: machine type is QEL: adjusting tamble functions\n");
        }
        root->functionInfo->AdjustTambleFunctions();
    }
    if (verbose) {
        printf("ELF loader: second pass: done\n");
        printf("ELF loader: done\n");
    }
}

// The line rows: from the extended DWARF line table where the image asks for its shift, else from
// COFF's line table or DWARF's, and COFF's .line beside them; told to the client too when asked.
void ObjectLoaderFormatSpecificLoaderELFType::handOverLineInfo(ElfLoad& load, DebugInfoDB::COFFDebugSymbolsDB* coff) {
    const ElfHeader& h = load.h;
    const bool be = h.bigEndian;
    ObjectLoaderRawInterface* receiver = load.receiver;
    const bool verbose = load.verbose;
    const uint32_t addressBytes = h.is64 ? 8 : 4;
    const bool allocatedAtZero = load.allocatedAtZero;
    const uint32_t extendedLineShift = load.extendedLineShift;
    auto kept = [&load](const char* name) { return load.kept(name); };
    auto keptData = [&load](const char* name) { return load.keptData(name); };
    auto keptSize = [&load](const char* name) { return load.keptSize(name); };
    DebugInfoDB::LineInfoDB* lines = load.root->lineInfo;
    if (verbose) {
        printf("ELF loader: debug_line_ext_shift_value__=%d tryToLoadExtLineInfo=%d\n",
               static_cast<int>(extendedLineShift), static_cast<int>(tryToLoadExtLineInfo));
    }
    // Stays null when COFF's table is used or no table is found, which skips the DWARF load and
    // leaves the recorded shift unchanged.
    const char* lineSection = nullptr;
    // Widening the shift to 64 bits compares by value: 0xFFFFFFFF stays 4294967295 and does not
    // equal a negative setting. On a mismatch the extended table is ignored and the choices below
    // are tried.
    if (int64_t(extendedLineShift) == tryToLoadExtLineInfo && kept(".debug_line_ext")) {
        // One shift applies to all rows of the database, so rows stored under another shift cannot
        // stay beside the new ones.
        if (lines->extendedAddressShift != extendedLineShift) {
            if (verbose) {
                printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
            }
            lines->Clear();
        }
        if (verbose) {
            printf("ELF loader: pushing DWARF extended LineInfo into DebugInfoDB "
                   "(extendedAddressShift=%d)\n", static_cast<int>(extendedLineShift));
        }
        lineSection = ".debug_line_ext";
    } else if (kept("dbg_line") && coff) {
        if (verbose) {
            printf("ELF loader: pushing COFF line info into DebugInfoDB\n");
        }
        lines->LoadCOFFDebugLines(keptData("dbg_line"), keptSize("dbg_line"),
                                  keptData("dbg_syms"), keptSize("dbg_syms"), be,
                                  std::string(), coff->sourceFiles);
    } else if (kept(".debug_line")) {
        if (lines->extendedAddressShift != 0) {
            if (verbose) {
                printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
            }
            lines->Clear();
        }
        if (verbose) {
            printf("ELF loader: pushing DWARF LineInfo into DebugInfoDB\n");
        }
        lineSection = ".debug_line";
    }
    if (lineSection) {
        // Sections that were not kept are passed as null with size 0. If no unit then gives a
        // usable offset, LoadDWARF falls back to the line section alone. The bytes are only lent
        // here: load still owns them for the DWARF database.
        lines->LoadDWARF(keptData(lineSection), keptSize(lineSection), keptData(".debug_info"),
                         keptSize(".debug_info"), keptData(".debug_abbrev"),
                         keptSize(".debug_abbrev"), keptData(".debug_loc"),
                         keptSize(".debug_loc"), keptData(".debug_str"),
                         keptSize(".debug_str"), keptData(".debug_ranges"),
                         keptSize(".debug_ranges"), be, static_cast<int32_t>(addressBytes));
        // The linker resolves the addresses of code it discarded (--gc-sections) to 0, so
        // their line programs still start there. Where the image has nothing at 0 they
        // describe no code: their lines would take breakpoints at 0.
        if (!allocatedAtZero) {
            size_t dropped = lines->RemoveSequencesStartingAt(0);
            if (verbose && dropped) {
                printf("ELF loader: %u line sequences at address 0 dropped: the image holds "
                       "nothing there\n", static_cast<unsigned>(dropped));
            }
        }
        // Recorded only now, to match the rows just loaded. The comparison goes through
        // std::string because two char pointers would be compared by address, not by text.
        lines->extendedAddressShift =
            lineSection == std::string(".debug_line_ext") ? extendedLineShift : 0;
    }
    // This table adds to the choice above instead of competing with it. Its addresses carry no
    // shift, so rows loaded under a non-zero shift are cleared first.
    if (kept(".line")) {
        if (lines->extendedAddressShift != 0) {
            if (verbose) {
                printf("ELF loader: clearing LineInfo because extendedAddressShift is different\n");
            }
            lines->Clear();
        }
        if (verbose) {
            printf("ELF loader: pushing COFF LineInfo into DebugInfoDB\n");
        }
        lines->LoadCOFF(keptData(".line"), keptSize(".line"), be);
    }
    if (putLineInfoIntoSimulator) {
        if (verbose) {
            printf("ELF loader: pushing LineInfo into simulator\n");
        }
        lines->SortLineInfos();
        uint64_t count = lines->GetLineInfoCount();
        // Goes through the rows in sorted order and passes on each one, end rows included.
        for (uint64_t i = 0; i < count; ++i) {
            const DebugInfoDB::LineInfo* row = lines->GetLineInfo(static_cast<uint32_t>(i));
            // Undoes the extended table's scaling, so the client sees plain addresses: with a
            // shift of 4, a row at 0x12345 is reported at 0x1234. With a shift of 0 the address is
            // unchanged.
            receiver->putSourceReference(row->address >> lines->extendedAddressShift, nullptr,
                                         lines->GetSourceFileName(row->file).c_str(),
                                         static_cast<int32_t>(row->line));
        }
    }
}
