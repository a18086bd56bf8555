// Parameter settings checked against what the top component's factory declares.
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/params/params.h"
#include "outside/hobframework/hob_options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace mn {
class ComponentFactory;
}

namespace hob {

// Every setting must name a declared parameter ("path.name", or "name" for the top's own) and
// carry a value of its type within its bounds; booleans are stored as "1"/"0". Each problem
// is appended to errors; good settings go to params keyed by "path.name".
void apply_settings(mn::ComponentFactory* factory, const std::vector<parameter_setting>& settings, mn::Params* params,
                    std::vector<std::string>* errors);

// One value checked against its record as apply_settings checks it: an integer (decimal, 0x
// hexadecimal or leading-0 octal, optionally signed, nothing around it) within the record's
// bounds when it has any, a boolean word, or a text that fits the record. A boolean's value
// becomes "1" or "0"; number receives an integer's or a boolean's value. On failure error
// receives the message, starting with origin.
bool check_value(const rezoza::ZumoParameterInfo_t& info, const std::string& key, const std::string& origin,
                 std::string* value, int64_t* number, std::string* error);

// One listing line: dotted name, type, default (and range), description.
void print_parameter(std::FILE* out, const std::string& name, const rezoza::ZumoParameterInfo_t& info);

// One line per parameter of every factory entry: dotted name, type, default, description.
void list_parameters(mn::ComponentFactory* factory, std::FILE* out);

} // namespace hob
