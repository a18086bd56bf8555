// Bit-field specifications name[msb:lsb] and comma-separated lists of assignments left=right.
// Every part is kept as text and, when it is a plain unsigned number, as a value. Errors are
// written to the caller's stream with a caret under the offending column.
#ifndef FRAMEWORK_PARAMS_BIT_FIELD_SPEC_H
#define FRAMEWORK_PARAMS_BIT_FIELD_SPEC_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/text/parse_result.h"

namespace mn {

struct FieldSpecScan {
    bool complete = false;    // a closing "]" ended the bracket part
    bool mismatched = false;  // a "[" was opened and not closed before the end
    bool hasName = false;
    bool hasMsb = false;
    bool hasLsb = false;
    uint64_t nameStart = 0, nameLength = 0;
    uint64_t msbStart = 0, msbLength = 0;
    uint64_t lsbStart = 0, lsbLength = 0;
    bool msbValid = false, lsbValid = false;
    uint64_t msbValue = 0, lsbValue = 0;  // meaningful only when the valid flag is set
    uint64_t next = 0;
};

struct FieldPart {
    bool present = false;
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t value = 0;
    bool valid = false;
};

FieldPart makeFieldPart(const std::string& text, uint64_t start, uint64_t length);

struct FieldSpec {
    FieldPart name, msb, lsb;
    void reset();
};

struct FieldAssignment {
    FieldSpec left, right;
    void reset();
    bool isComplete() const { return left.name.present && right.name.present; }
};

FieldSpecScan scanFieldSpec(const std::string& text, uint64_t begin = 0, uint64_t end = npos);
ParseResult parseFieldSpec(std::ostream& errors, const std::string& text, FieldSpec& out, uint64_t begin = 0,
                           uint64_t end = npos);
ParseResult parseFieldAssignment(std::ostream& errors, const std::string& text, FieldAssignment& out,
                                 uint64_t begin = 0, uint64_t end = npos);
ParseResult parseFieldAssignmentList(std::ostream& errors, const std::string& text,
                                     std::vector<FieldAssignment>& list, uint64_t begin = 0, uint64_t end = npos);

void printFieldSpecScan(std::ostream& os, const FieldSpecScan& scan, const std::string& text);
void printFieldPart(std::ostream& os, const FieldPart& part, const std::string& text);
void printFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& text);
void printFieldAssignment(std::ostream& os, const FieldAssignment& assignment, const std::string& text);
void printFieldAssignmentList(std::ostream& os, const std::vector<FieldAssignment>& list, const std::string& text);

}  // namespace mn

#endif
