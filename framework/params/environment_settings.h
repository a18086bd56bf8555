// Settings read from the environment, held to the command line's rule: a value its reader cannot
// take is an error that names the variable and the value, found before the run begins. Each
// program lists the variables it reads with the check of each; the readers use the same rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mn {

// What is wrong with a value, or empty when the reader takes it.
using SettingCheck = std::function<std::string(const std::string& value)>;

struct EnvironmentSetting
{
    std::string name;   // the variable; a name ending in '*' covers every variable beginning so
    SettingCheck check; // null: every value is taken (a switch that only has to exist, free text)
};

// One line per variable that is set and refused: "environment variable NAME=VALUE: reason".
std::vector<std::string> environmentSettingErrors(const std::vector<EnvironmentSetting>& settings);

// A switch as stringToBool reads it (1/0, true/false, yes/no, on/off, t/f, y/n in any case); the
// empty text is off.
std::string switchProblem(const std::string& value);
// A whole number in [low, high]: decimal with an optional sign, or with cLiteral also 0x
// hexadecimal and 0 octal, as strtol reads them; nothing around it.
SettingCheck wholeNumberCheck(int64_t low, int64_t high, bool cLiteral);
// One of the words, exactly; the empty text too when emptyAllowed.
SettingCheck oneOfCheck(std::vector<std::string> words, bool emptyAllowed);
// Empty, or a file that can be written (it is created when missing, never emptied).
std::string writableFileProblem(const std::string& path);

} // namespace mn
