// Records the init-time parameters every component instance really received, when
// KELTRA_LOGPARAMS asks for it, in a table shared by every module of the process.
#pragma once

#include "framework/params/params.h"

#include <map>
#include <ostream>
#include <string>

namespace mn {

class ParamsLogger
{
public:
    // instance name -> parameter name -> value text (byte-wise order)
    typedef std::map<std::string, std::map<std::string, std::string>> Table;

    // The process-wide table.
    static Table& table();

    // Every operation does nothing unless this answers true.
    static bool isEnabled();
    static void log(Table& table, const std::string& instance, const Params& params);
    static void add(Table& table, const std::string& instance, const std::string& name,
                    const std::string& value);
    static void dump(const Table& table, std::ostream& out);
    static void dumpToFile(const Table& table, const std::string& fileName);
    // To the file KELTRA_LOGPARAMS_FILE names, else standard output.
    static void writeOut(const Table& table);
};

} // namespace mn
