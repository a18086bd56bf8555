// Environment references in configured paths and commands, and the ordering of texts with
// numbers by value (item9 before item10).
#pragma once

#include <string>

// Replaces $NAME, ${NAME}, $(NAME) and %NAME% (NAME of letters, digits and '_') by the
// variable's value (nothing when unset). A bracketed or percent reference that is not closed
// right after its name leaves the whole text unchanged.
std::string ExpandEnvironmentReferences(const std::string& text);

// -1, 0 or 1; null orders before everything, digit runs compare by value.
int NaturalCompare(const char* a, const char* b, bool caseSensitive);
