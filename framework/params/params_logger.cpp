#include "framework/params/params_logger.h"

#include "framework/host/environment.h"
#include "framework/registry/process_singleton.h"

#include <fstream>
#include <iostream>

namespace mn {

ParamsLogger::Table& ParamsLogger::table()
{
    static ProcessSingleton::Pointer<GlobalData> data;
    return data->parameterLog;
}

bool ParamsLogger::isEnabled()
{
    std::string value;
    return readEnvironmentVariable("KELTRA_LOGPARAMS", value) && !value.empty() && value != "0";
}

void ParamsLogger::log(Table& table, const std::string& instance, const Params& params)
{
    if (!isEnabled())
        return;
    for (const auto& e : params)
        add(table, instance, e.first, e.second);
}

void ParamsLogger::add(Table& table, const std::string& instance, const std::string& name,
                       const std::string& value)
{
    if (!isEnabled())
        return;
    auto& parameters = table[instance];
    auto it = parameters.find(name);
    if (it == parameters.end()) {
        parameters.emplace(name, value);
        return;
    }
    if (!it->second.empty() && !value.empty())
        it->second += " -> ";
    it->second += value;
}

void ParamsLogger::dump(const Table& table, std::ostream& out)
{
    if (!isEnabled())
        return;
    const std::string banner = "#" + std::string(54, '*');
    for (const auto& instance : table) {
        out << banner << std::endl;
        out << "# " << instance.first << std::endl;
        out << banner << std::endl;
        for (const auto& p : instance.second)
            out << p.first << ": " << p.second << std::endl;
    }
}

void ParamsLogger::dumpToFile(const Table& table, const std::string& fileName)
{
    if (!isEnabled())
        return;
    std::ofstream file(fileName, std::ios::out | std::ios::trunc);
    if (!file) {
        std::cerr << "ParamsLogger: Unable to open file '" << fileName << "'" << std::flush;
        return;
    }
    dump(table, file);
}

void ParamsLogger::writeOut(const Table& table)
{
    if (!isEnabled())
        return;
    std::string fileName;
    if (readEnvironmentVariable("KELTRA_LOGPARAMS_FILE", fileName)) {
        if (fileName.empty()) {
            dump(table, std::cout);
            return;
        }
        std::ofstream probe(fileName, std::ios::out | std::ios::trunc);
        if (!probe) {
            std::cerr << "ParamsLogger: Unable to open file '" << fileName << "'" << std::flush;
            fileName.clear();
        }
    }
    if (!fileName.empty())
        dumpToFile(table, fileName);
    else
        dump(table, std::cout);
}

} // namespace mn
