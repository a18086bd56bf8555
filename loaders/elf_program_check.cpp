#include "loaders/elf_program_check.h"

#include <cstdlib>
#include <stdexcept>

ElfProgramCheck::ElfProgramCheck(unsigned long machine, const char* machineName, unsigned bits)
    : machine_(machine), machineName_(machineName), bits_(std::to_string(bits)) {}

const ElfProgramCheck& ElfProgramCheck::riscv64() {
    static const ElfProgramCheck* check = new ElfProgramCheck(243, "RISC-V", 64);
    return *check;
}

void ElfProgramCheck::take(const char* key, const char* text) const {
    if (key == nullptr || text == nullptr) {
        return;
    }
    const std::string name = key;
    const std::string programs = bits_ + "-bit " + machineName_ + " programs";
    if (name == "ELF:class" && text != bits_) {
        throw std::runtime_error(std::string("a ") + text + "-bit ELF image: the cores run " + programs);
    }
    // The cores are little-endian: a big-endian image's data would read byte-swapped.
    if (name == "ELF:endianness" && std::string(text) != "little") {
        throw std::runtime_error(std::string("a ") + text + "-endian ELF image: the cores run little-endian " +
                                 programs);
    }
    if (name == "ELF:type") {
        // Executables and position-independent ones run; an object to be linked or a core dump
        // holds no program to start.
        const unsigned long type = std::strtoul(text, nullptr, 0);
        if (type != 2 && type != 3) {
            throw std::runtime_error(std::string(type == 1   ? "an ELF relocatable object"
                                                 : type == 4 ? "an ELF core file"
                                                             : "an ELF image of type " + std::to_string(type)) +
                                     ", not an executable program");
        }
    }
    if (name == "ELF:machine") {
        const unsigned long machine = std::strtoul(text, nullptr, 0);
        if (machine != machine_) {
            throw std::runtime_error("an ELF image for machine " + std::to_string(machine) + ", not " +
                                     machineName_ + " (" + std::to_string(machine_) + "): the cores run " + programs);
        }
    }
    // Without program headers the loader takes the sections' addresses, which say where the
    // code runs but not where its initial data lie: the program would start on wrong data.
    if (name == "ELF:phnum" && std::strtoul(text, nullptr, 0) == 0) {
        throw std::runtime_error("an ELF executable without program headers, so nothing says where "
                                 "its contents load: the cores run " + programs + " as their program headers "
                                 "place them");
    }
}
