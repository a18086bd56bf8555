#pragma once
// Whether an ELF image is a program that cores of one kind can run, judged from the header facts
// the ELF loader reports (its "ELF:" keys) before any of the image's contents arrive.

#include <string>

class ElfProgramCheck {
public:
    // Little-endian cores of the ELF machine number (machineName in the messages), 32 or 64 bits.
    ElfProgramCheck(unsigned long machine, const char* machineName, unsigned bits);
    // The platform's program cores: little-endian 64-bit RISC-V.
    static const ElfProgramCheck& riscv64();
    // One key and its text, as the object loader hands them on; throws std::runtime_error saying
    // what the image is when such cores cannot run it. Other keys and formats pass.
    void take(const char* key, const char* text) const;

private:
    unsigned long machine_;
    std::string machineName_;
    std::string bits_;
};
