#pragma once
// Format loader for Motorola S-Record text images, with L-record source references.

#include "loaders/object_loader.h"

#include <cstdint>
#include <set>
#include <string>

// Helpers shared by the line-oriented loaders.
void trimWhitespace(std::string& text);
// The byte spelled by two hex digits; throws ObjectLoaderError for any other character.
unsigned char parseHexByte(char high, char low);
bool parseBoolText(const char* value);
std::string makeUniqueSectionName(std::set<std::string>& names, const std::string& base);
// The file name's extension with its dot, or ".hex" when the last path component has none.
std::string sectionNameFromFileName(const char* fileName);
// "L<hex address> <file>:<line>"; false when the line number is missing.
bool parseLRecord(const std::string& line, uint64_t& address, std::string& fileName,
                  int32_t& lineNumber);
// Hands an L-record line to the receiver as a source reference, or warns that it is malformed.
// `formatText` names the file's format in the warning.
void deliverLRecord(const std::string& line, ObjectLoaderRawInterface* receiver, const std::string& section,
                    const char* fileName, int lineNumber, const char* formatText);

// The longest line an S-Record or Intel-Hex file has: a record is at most 521 characters, an
// L-record names a source file.
constexpr size_t kRecordLineLimit = 8192;
// Reads the next line of a text image; false at its end. Bytes no text holds, or a line longer
// than the reader's limit, make the file not of `format` (notRecognisedText) before it was
// recognised and an error naming the line after; padding that fills the rest of a recognised
// file ends it like the end of the file.
bool nextTextLine(TextLineReader& reader, std::string& line, int& lineNumber, bool recognised,
                  const char* format, const char* notRecognisedText);

class ObjectLoaderFormatSpecificLoaderSRecType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    const char* getName() override { return "S-Record"; }
    void setLoaderParameter(const char* parameterName, const char* value) override;

    struct Record {
        uint32_t address = 0;
        unsigned char data[253] = {};
        uint32_t length = 0;
    };
    // Decodes one record of the given address width; throws ObjectLoaderError with the line.
    void parseSRecord(const std::string& line, int addressBytes, int lineNumber,
                      const char* fileName, Record& record);

    bool newSectionOnS0 = true;
    bool sectionNameInS0 = true;
    bool newSectionOnS5 = false;
    bool newSectionOnS789 = false;

private:
    std::set<std::string> generatedNames_;
};
