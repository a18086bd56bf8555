// The texts of the library's test switches, read from the environment: QELCTMODEL_VERSION
// (MAJOR.MINOR.PATCH), QELCTMODEL_FAULT (one of the factory faults) and QELCTMODEL_EXIT_DUMP
// (PATH,LOW,HIGH). Each is taken whole or refused.
#pragma once

#include <cstdint>
#include <string>

namespace qelct {

// Three decimal numbers separated by dots, nothing around them.
bool parseVersion(const std::string& text, uint32_t* major, uint32_t* minor, uint32_t* patch);
// PATH (not empty), then LOW and HIGH as C integer literals without sign, LOW <= HIGH.
bool parseExitDump(const std::string& spec, std::string& path, uint64_t& low, uint64_t& high);
// factory_error, null_factory, null_component or no_entries; the empty text is no fault.
bool isFaultName(const std::string& text);

} // namespace qelct
