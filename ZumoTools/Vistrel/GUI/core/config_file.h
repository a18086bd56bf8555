// The debugger's parameter configuration file (--config-file): lines of NAME = VALUE with "#"
// comments, which set model parameters before a model is instantiated. A value in single or
// double quotes keeps everything up to the same quote again ("#" included); a missing closing
// quote or text after it is a fault of the line.
#pragma once

#include <map>
#include <string>

// Reads the lines of text into map (a later line for a name replaces an earlier one) and
// appends a fault text per faulty line to errors; fileName names the file in the faults.
void ParseConfigText(const std::string& text, const std::string& fileName,
                     std::map<std::string, std::string>& map, std::string& errors);
