#include "ZumoTools/Vistrel/GUI/target_list.h"


#include "GUI/utils/launch_application.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/application_loader.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"
#include "ZumoTools/Vistrel/GUI/connection/shared_library_loading.h"
#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"
#include "ZumoTools/Vistrel/GUI/model_parameters.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/simulation_callback.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"

#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rezoza;

namespace {

constexpr uint32_t kChunk = 500;
const uint8_t kAllSimulationCallbacks[3] = {1, 1, 1}; // message, shutdown, killed

std::string instanceOf(const std::string& fullName)
{
    const size_t dot = fullName.rfind('.');
    return dot == std::string::npos ? std::string() : fullName.substr(0, dot);
}

std::string ruler()
{
    return std::string(80, '-');
}

} // namespace

// ---- TargetInfo ------------------------------------------------------------------------------

TargetInfo::TargetInfo(TargetList* o) : owner(o)
{
    std::memset(static_cast<void*>(&targetInfo), 0, sizeof targetInfo);
}

TargetInfo::TargetInfo(const std::string& name, bool executesSoftware) : TargetInfo(nullptr)
{
    instanceName = name;
    copyZumoText(targetInfo.instanceName, sizeof targetInfo.instanceName, name.c_str());
    targetInfo.executesSoftware = executesSoftware ? 1 : 0;
}

TargetInfo::~TargetInfo()
{
    delete modelParameters;
    ReleaseTarget();
}

Zumo* TargetInfo::GetTarget()
{
    if (interface_)
        return interface_;
    if (!owner)
        return nullptr;
    if (!owner->simulation)
        throw std::runtime_error("ZumoSimulation::GetTarget() did not obtain a valid Zumo2 interface");
    CAInterface* target = owner->simulation->GetTarget(targetInfo.id);
    if (!target)
        throw std::runtime_error("ZumoSimulation::GetTarget() did not return a valid target");
    auto* zumo = static_cast<Zumo*>(target->ObtainInterface(Zumo::IFNAME(), 0, nullptr));
    if (!zumo)
        throw std::runtime_error("ZumoSimulation::GetTarget() did not obtain a valid Zumo2 interface");
    guard_ = new ZumoCrashGuard(zumo);
    interface_ = guard_;
    if (vistrel::zumoLog)
        interface_ = new Zumo2Logger::ZumoLogger(guard_, "ZumoLog", "", instanceName);
    return interface_;
}

void TargetInfo::ReleaseTarget()
{
    if (interface_ != guard_)
        delete interface_; // the logger; it does not own the guard
    delete guard_;
    interface_ = nullptr;
    guard_ = nullptr;
}

void TargetInfo::ReadApplicationFile()
{
    applicationFile.clear();
    loaded = false;
    if (!ExecutesSoftware())
        return;
    Zumo* target = GetTarget();
    if (!target)
        return;
    char answer[4096] = {};
    if (target->ZumoXfaceBypass(19, "GetApplicationFile", sizeof answer, answer) == ZUMO_STATUS_OK && answer[0]) {
        answer[sizeof answer - 1] = '\0';
        applicationFile = QString::fromLocal8Bit(answer).trimmed();
        loaded = !applicationFile.isEmpty();
    }
}

void TargetInfo::SetApplicationFile(const QString& name)
{
    if (name != applicationFile) {
        applicationFile = name;
        loaded = false;
    }
}

bool TargetInfo::LoadApplication()
{
    if (!ExecutesSoftware() || applicationFile.isEmpty())
        return false;
    Zumo* target = GetTarget();
    if (!target)
        return false;
    const QByteArray file = applicationFile.toLocal8Bit();
    const bool verbose = VerboseMessages::IsEnabled("AppLoader");
    if (verbose) {
        char answer[1024] = {};
        const char command[] = "LoaderSetVerbose:0x10081";
        target->ZumoXfaceBypass(sizeof command, command, sizeof answer, answer);
    }
    ZumoReturn_t status = ZUMO_STATUS_CmdNotSupported;
    const bool builtIn = std::getenv("VT_USE_BUILTIN_APPLOADER") != nullptr;
    if (!builtIn) {
        status = target->ZumoExecLoadApplication(file.constData(), true, verbose, nullptr);
        if (status != ZUMO_STATUS_OK) {
            const std::string command = "LoadApp:" + file.toStdString();
            char answer[1024] = {};
            status = target->ZumoXfaceBypass(static_cast<uint32_t>(command.size() + 1), command.c_str(),
                                             sizeof answer, answer);
            for (int k = 0; k < 15 && status == ZUMO_STATUS_GeneralError; ++k) {
                std::vector<char> name(static_cast<size_t>(file.size()) + 1, '\0');
                uint32_t actual = 0;
                status = target->ZumoExecGetLoadedApplications(0, 1, &actual, name.data(),
                                                               static_cast<uint32_t>(name.size()), nullptr, 0);
                if (status == ZUMO_STATUS_OK)
                    status = std::strcmp(name.data(), file.constData()) == 0 ? ZUMO_STATUS_OK
                                                                              : ZUMO_STATUS_GeneralError;
                else
                    status = ZUMO_STATUS_GeneralError;
            }
            if (status != ZUMO_STATUS_OK && status != ZUMO_STATUS_UnknownCommand
                && status != ZUMO_STATUS_CmdNotSupported) {
                qWarning("TargetInfo::LoadApplication(): ZumoXfaceBypass(%s) failed (ZumoStatus %d)", command.c_str(),
                         static_cast<int>(status));
                char message[1024] = {};
                uint32_t length = 0;
                if (target->ZumoXfaceGetError(1023, &length, message) == ZUMO_STATUS_OK && length > 0) {
                    std::fprintf(stderr, "Error message returned by ZumoXfaceGetError:\n%s\n", message);
                    throw std::runtime_error(message);
                }
                return false;
            }
        }
    }
    if (status != ZUMO_STATUS_OK) {
        VerboseMessages::Message("AppLoader", "Using Vistrel's built-in application loader");
        ApplicationLoader client(target);
        ObjectLoader loader(nullptr, &client);
        loader.setObjectLoaderParameter("putPacketChunks", "1");
        try {
            loader.load(file.constData());
        } catch (const ObjectLoaderError& e) {
            throw std::runtime_error(e.what());
        }
        // Every packet was tried; a load that left some out is not a loaded application.
        if (client.FailedPackets() != 0)
            throw std::runtime_error("loading '" + file.toStdString() + "': " + std::to_string(client.FailedPackets())
                                     + " of " + std::to_string(client.Packets()) + " packets ("
                                     + std::to_string(client.FailedBytes())
                                     + " bytes) could not be written to the target; first " + client.FirstFailure());
    }
    loaded = true;
    return true;
}

void TargetInfo::SetParameters(const std::vector<ZumoParameterInfo_t>& infos, const std::string& instancePath)
{
    delete modelParameters;
    modelParameters = new ModelParameters(infos, instancePath);
}

bool TargetInfo::CreateZumo2TargetInfos(TargetList* list, bool connect, uint32_t simulationId)
{
    list->errorSeverity = 0;
    list->errorText.clear();
    if (connect) {
        if (!list->broker)
            throw std::runtime_error("No ZumoBroker object in TargetInfo::CreateZumo2TargetInfos().");
        list->ConnectSimulation(simulationId);
    } else {
        if (list->simulation)
            return true;
        size_t total = 0;
        for (TargetInfo* t : list->targets)
            if (t && t->modelParameters)
                total += t->modelParameters->Count();
        if (total > 0)
            list->MergeParameters();
        if (list->factory)
            list->simulation = list->factory->Instantiate(
                list->combinedParameters ? list->combinedParameters->Values() : nullptr, list,
                list->simulationCallback.get(), kAllSimulationCallbacks);
    }
    if (list->errorSeverity != 0 || !list->errorText.empty())
        throw std::runtime_error(list->errorText);
    if (!list->simulation)
        throw std::runtime_error("Error creating ZumoSimulation!");

    std::vector<ZumoTargetInfo_t> records;
    for (uint32_t start = 0;; start += kChunk) {
        std::vector<ZumoTargetInfo_t> chunk(kChunk);
        uint32_t actual = 0;
        if (list->simulation->GetTargetInfos(start, kChunk, chunk.data(), &actual) != ZUMO_STATUS_OK)
            throw std::runtime_error("GetTargetInfos() failed: status != ZUMO_STATUS_OK");
        actual = std::min(actual, kChunk);
        records.insert(records.end(), chunk.begin(), chunk.begin() + actual);
        if (actual < kChunk)
            break;
    }
    std::set<std::string> seen;
    for (const ZumoTargetInfo_t& record : records) {
        std::string name(record.instanceName, strnlen(record.instanceName, sizeof record.instanceName));
        seen.insert(name);
        TargetInfo* target = nullptr;
        auto found = list->indexByName.find(name);
        if (found != list->indexByName.end() && found->second < list->targets.size()) {
            target = list->targets[found->second];
            target->targetInfo = record;
        } else {
            target = new TargetInfo(list);
            target->targetInfo = record;
            target->instanceName = name;
            list->targets.push_back(target);
        }
        if (connect && target->ExecutesSoftware())
            target->ReadApplicationFile();
    }
    // Every target made so far is kept (and owned) here, the live list may shrink below.
    for (TargetInfo* t : list->targets)
        if (std::find(list->allTargets.begin(), list->allTargets.end(), t) == list->allTargets.end())
            list->allTargets.push_back(t);
    if (records.size() < list->targets.size()) {
        for (size_t i = list->targets.size(); i-- > 0;) {
            TargetInfo* t = list->targets[i];
            if (t && list->indexByName.count(t->instanceName) && !seen.count(t->instanceName))
                list->targets.erase(list->targets.begin() + static_cast<long>(i));
        }
        list->indexByName.clear();
        for (size_t i = 0; i < list->targets.size(); ++i)
            if (list->targets[i])
                list->indexByName[list->targets[i]->instanceName] = i;
    }
    return true;
}

// ---- TargetList ------------------------------------------------------------------------------

TargetList::TargetList(bool isConnection)
    : simulationCallback(new Zumo2SimulationCallback(this)), connection(isConnection)
{
    registry_.registerInterface(ZumoErrorCallback::IFNAME(), 0, this);
}

TargetList::~TargetList()
{
    VerboseMessages::Message("Debug", "TargetList::~TargetList(); enter");
    for (TargetInfo* t : targets)
        if (std::find(allTargets.begin(), allTargets.end(), t) == allTargets.end())
            allTargets.push_back(t);
    for (TargetInfo* t : allTargets)
        delete t;
    allTargets.clear();
    targets.clear();
    combinedParameters.reset();
    if (simulation) {
        RemoveSimulationCallback();
        rezoza::ZumoSimulation* s = simulation;
        simulation = nullptr;
        s->Release(shutdownOnRelease);
    }
    simulationCallback.reset();
    if (factory)
        factory->Release();
    factory = nullptr;
    if (broker)
        broker->Release();
    broker = nullptr;
    if (library) {
        VerboseMessages::Message("Debug", "TargetList::~TargetList(); dlclose(modelLibrary);");
        if (theOrielKernel && !theOrielKernel->guiMode)
            QThread::msleep(200);
        if (CloseSharedLibrary(library))
            qWarning("~TargetList(): Could not close model library: %s\n", GetLastErrorText());
        library = nullptr;
    }
    VerboseMessages::Message("Debug", "TargetList::~TargetList(); leave");
}

bool TargetList::OpenLibrary(const char* path)
{
    if (path) {
        libraryPath = QString::fromLocal8Bit(path);
        library = OpenSharedLibrary(std::getenv("VT_USE_PRELOADED_MODEL") ? nullptr : path);
        if (!library)
            throw std::runtime_error(std::string("Error while loading lib:\n") + GetLastErrorText());
    } else {
        libraryPath = "Zumo client library";
    }
    CreateBroker();
    if (!connection)
        ReadFactoryParameters();
    return true;
}

bool TargetList::CreateBroker()
{
    VerboseMessages::Message("ZUMO", "Searching for symbol 'CreateZumoBroker'...");
    if (library) {
        void* entry = GetSharedLibrarySymbol(library, "CreateZumoBroker");
        if (!entry)
            throw std::runtime_error(std::string("Could not find entry symbol 'CreateZumoBroker' in model lib\n")
                                     + GetLastErrorText());
        VerboseMessages::Message("ZUMO", "... found 'CreateZumoBroker'.");
        using CreateBrokerFunction = ZumoBroker* (*)();
        broker = reinterpret_cast<CreateBrokerFunction>(entry)();
    } else {
        broker = CreateZumoClientBroker();
    }
    if (!broker)
        throw std::runtime_error("Error calling CreateZumoBroker.");
    return true;
}

bool TargetList::ReadFactoryParameters()
{
    ZumoSimulationFactory* first = nullptr;
    uint32_t actual = 0;
    if (broker->GetSimulationFactories(0, 1, &first, &actual) != ZUMO_STATUS_OK)
        throw std::runtime_error("GetSimulationFactories() failed: status != rezoza::ZUMO_STATUS_OK");
    if (actual == 0 || !first)
        throw std::runtime_error("the model library offers no simulation factory");
    factory = first;
    std::vector<ZumoParameterInfo_t> all;
    for (uint32_t start = 0;; start += kChunk) {
        std::vector<ZumoParameterInfo_t> chunk(kChunk);
        uint32_t got = 0;
        if (factory->GetParameterInfos(start, kChunk, chunk.data(), &got) != ZUMO_STATUS_OK)
            throw std::runtime_error("GetParameterInfos() failed: status != rezoza::ZUMO_STATUS_OK");
        got = std::min(got, kChunk);
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        if (got < kChunk)
            break;
    }
    std::map<std::string, std::vector<ZumoParameterInfo_t>> groups;
    for (ZumoParameterInfo_t& info : all) {
        info.name[sizeof info.name - 1] = '\0';
        groups[instanceOf(info.name)].push_back(info);
    }
    for (const auto& group : groups) {
        auto* target = new TargetInfo(this);
        target->instanceName = group.first;
        if (!group.second.empty()) {
            target->modelParameters = new ModelParameters(group.second, group.first);
            target->modelParameters->ResetValuesToDefaults();
        }
        indexByName[group.first] = targets.size();
        targets.push_back(target);
    }
    return true;
}

bool TargetList::ConnectSimulation(uint32_t simulationId)
{
    simulation = broker->SelectSimulation(simulationId, this, simulationCallback.get(), kAllSimulationCallbacks);
    if (!simulation) {
        // The client broker knows why (no server on the port, a refused connection): the user is told that.
        if (auto* client = dynamic_cast<ZumoClientBroker*>(broker); client && !client->LastError().empty())
            throw std::runtime_error(client->LastError());
        return false;
    }
    std::vector<ZumoTargetInfo_t> records(100);
    uint32_t actual = 0;
    simulation->GetTargetInfos(0, 100, records.data(), &actual);
    actual = std::min<uint32_t>(actual, 100);
    for (uint32_t i = 0; i < actual; ++i) {
        auto* target = new TargetInfo(this);
        target->targetInfo = records[i];
        target->instanceName.assign(records[i].instanceName,
                                    strnlen(records[i].instanceName, sizeof records[i].instanceName));
        indexByName[target->instanceName] = targets.size();
        targets.push_back(target);
    }
    return true;
}

void TargetList::MergeParameters()
{
    size_t total = 0;
    for (TargetInfo* t : targets)
        if (t && t->modelParameters)
            total += t->modelParameters->Count();
    if (total == 0)
        return;
    combinedParameters.reset(new ModelParameters(total, std::string()));
    size_t k = 0;
    for (TargetInfo* t : targets) {
        if (!t || !t->modelParameters)
            continue;
        for (size_t i = 0; i < t->modelParameters->Count(); ++i, ++k) {
            *combinedParameters->GetParameterInfo(k) = *t->modelParameters->GetParameterInfo(i);
            *combinedParameters->GetParameterValue(k) = *t->modelParameters->GetParameterValue(i);
        }
    }
}

CAInterface* TargetList::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void TargetList::Error(uint32_t severity, uint32_t errorCode, uint32_t, const char* message)
{
    if (severity == 1) {
        warnings.insert(message ? message : "");
        return;
    }
    static const char* const codes[] = {"OK", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        "Parameter types mismatch", "Parameter value out of range",
                                        "Parameter value invalid", "Unknown parameter ID",
                                        "General parameter error", "General error", "General warning"};
    errorSeverity = severity;
    errorText += severity == 0 ? "OK: " : severity == 2 ? "Error: " : "Unknown Severity:";
    const char* code = errorCode < sizeof codes / sizeof codes[0] ? codes[errorCode] : nullptr;
    errorText += code ? code : "Unknown error code";
    errorText += message ? std::string(":\n") + message : std::string(".");
}

TargetInfo* TargetList::GetTarget(size_t index) const
{
    return index < targets.size() ? targets[index] : nullptr;
}

TargetInfo* TargetList::FindTarget(const std::string& name) const
{
    for (TargetInfo* t : targets)
        if (t && t->instanceName == name)
            return t;
    return nullptr;
}

TargetInfo* TargetList::FindExecutingTarget() const
{
    for (TargetInfo* t : targets)
        if (t && t->ExecutesSoftware())
            return t;
    return nullptr;
}

bool TargetList::AnyBound() const
{
    return std::any_of(targets.begin(), targets.end(), [](TargetInfo* t) { return t && t->connected; });
}

bool TargetList::AnySelected() const
{
    return std::any_of(targets.begin(), targets.end(), [](TargetInfo* t) { return t && t->selected; });
}

void TargetList::SetAllSelected(bool on)
{
    for (TargetInfo* t : targets)
        if (t)
            t->selected = on;
}

void TargetList::SelectExecutingTargets()
{
    for (TargetInfo* t : targets)
        if (t)
            t->selected = t->ExecutesSoftware();
}

bool TargetList::HasParameters() const
{
    if (!factory)
        return false;
    return std::any_of(targets.begin(), targets.end(),
                       [](TargetInfo* t) { return t && t->modelParameters && t->modelParameters->Count() > 0; });
}

bool TargetList::SetParametersByInstance(const std::map<std::string, std::string>& map)
{
    std::string errors;
    bool changed = false;
    for (const auto& entry : map) {
        const std::string& full = entry.first;
        const size_t dot = full.rfind('.');
        const std::string instance = dot == std::string::npos ? std::string() : full.substr(0, dot);
        const std::string name = dot == std::string::npos ? full : full.substr(dot + 1);
        TargetInfo* target = FindTarget(instance);
        if (!target) {
            errors += "Error: could not set parameter '" + full + "' - reason: instance not found\n";
            continue;
        }
        if (target->modelParameters)
            changed = target->modelParameters->ApplyParameterMap({{name, entry.second}}, errors) || changed;
    }
    if (!errors.empty()) {
        errors += "Model contains the following instances:\n";
        bool listed = false;
        for (TargetInfo* t : targets)
            if (t) {
                errors += " - '" + t->instanceName + "'\n";
                listed = true;
            }
        // A simulation Vistrel connects to (or starts) has no instances yet when the parameters
        // are applied, and a running simulation takes none: say so rather than list nothing.
        if (!listed)
            errors += " (none: -C and --config-file set the parameters of a model library that Vistrel "
                      "loads; give a simulation's parameters on its own command line and connect to it)\n";
        throw std::runtime_error(errors);
    }
    return changed;
}

QoParameterRoot* TargetList::BuildParameterTree(TargetInfo* only, bool readOnlyInitTime, bool everyTarget) const
{
    if (targets.empty() || (libraryPath.isEmpty() && !connection))
        return nullptr;
    const std::string path = libraryPath.toStdString();
    const QString file = QFileInfo(libraryPath).fileName();
    auto* root = new QoParameterRoot(path, connection || file.isEmpty() ? path : file.toStdString(),
                                     "Model path: " + path);
    const std::vector<TargetInfo*>& walked = everyTarget && !allTargets.empty() ? allTargets : targets;
    for (TargetInfo* t : walked) {
        if (!t || (only && t != only))
            continue;
        QoParameter* parent = root;
        if (!t->instanceName.empty())
            parent = new QoParameterCategory(t->instanceName, root, std::string());
        if (t->modelParameters)
            t->modelParameters->BuildParameterNodes(parent, readOnlyInitTime);
    }
    return root;
}

bool TargetList::ApplyParameterTree(QoParameterRoot* root)
{
    bool any = false;
    for (TargetInfo* t : targets)
        if (root && t && t->modelParameters)
            any = t->modelParameters->ApplyParameterTree(root) || any;
    return any;
}

bool TargetList::ApplySessionParameters(const cfg_block* block, std::string& errorText)
{
    if (!block || libraryPath.isEmpty()) {
        errorText = "Model library is not initialized yet";
        return false;
    }
    std::map<std::string, std::string> values;
    if (const cfg_block* parameters = cfg_find_block(block, "Parameters", nullptr))
        for (const cfg_list* list = cfg_first_list(parameters); list; list = cfg_next_list(list))
            for (const cfg_item* item = list->first; item; item = cfg_next_item(item))
                if (item->type == CFG_STRING && item->hasKey)
                    values[item->key] = item->text;
    if (values.empty())
        return true;
    std::unique_ptr<QoParameterRoot> tree{BuildParameterTree(nullptr, false, false)};
    if (!tree)
        return true;
    tree->ApplyValues(values, true);
    ApplyParameterTree(tree.get());
    return true;
}

bool TargetList::WriteSessionLibrary(QTextStream& out, int indent, const QString& sessionDirectory) const
{
    if (libraryPath.isEmpty() || libraryPath == "Zumo client library")
        return false;
    const QString i0(indent, ' '), i4(indent + 4, ' '), i8(indent + 8, ' ');
    out << i0 << "Library" << Qt::endl << i0 << "(" << Qt::endl;
    out << i4 << " filename = \"" << MakeRelativePath(sessionDirectory, libraryPath) << "\";" << Qt::endl;
    std::map<std::string, std::string> set;
    if (std::unique_ptr<QoParameterRoot> tree{BuildParameterTree(nullptr, false, true)})
        tree->CollectValues(set, true);
    if (!set.empty()) {
        out << i4 << "parameter_count = " << set.size() << ";" << Qt::endl;
        out << i4 << "Parameters" << Qt::endl << i4 << "(" << Qt::endl;
        for (const auto& p : set)
            out << i8 << QString::fromStdString(p.first) << " = \"" << QString::fromStdString(p.second) << "\";"
                << Qt::endl;
        out << i4 << ")" << Qt::endl;
    }
    out << i0 << ");" << Qt::endl;
    return true;
}

void TargetList::PrintInstances(bool withValues) const
{
    std::printf("\n Instances%s:\n%s\n", withValues ? " (with actual parameter values)" : "", ruler().c_str());
    for (TargetInfo* t : targets) {
        if (!t)
            continue;
        std::printf("instance: %-32s (component: %s, type: %s)\n",
                    t->instanceName.empty() ? "<top level component>" : t->instanceName.c_str(),
                    t->targetInfo.targetName, t->targetInfo.componentType);
        if (withValues) {
            if (t->modelParameters)
                t->modelParameters->PrintParameters(true);
            std::printf("%s\n", ruler().c_str());
        }
    }
    std::printf("%s\n", ruler().c_str());
    std::fflush(stdout);
}

void TargetList::PrintParameters() const
{
    std::printf("\n Parameters:\n%s\n", ruler().c_str());
    for (TargetInfo* t : targets)
        if (t && t->modelParameters)
            t->modelParameters->PrintParameters(false);
    std::printf("%s\n", ruler().c_str());
    std::fflush(stdout);
}

void TargetList::RemoveSimulationCallback()
{
    if (simulation && simulationCallback)
        simulation->DetachCallback(simulationCallback.get());
}

void TargetList::AddTarget(TargetInfo* target)
{
    targets.push_back(target);
    allTargets.push_back(target);
}
