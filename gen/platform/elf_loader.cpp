#include "gen/platform/elf_loader.h"

#include "bus/master/transaction_generator.h"
#include "gen/platform/elf_loader_services.h"
#include "gen/platform/port_wiring.h"
#include "loaders/file_interface.h"

#include <cinttypes>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

Component_ElfLoader::Component_ElfLoader(const char* instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
    : GeneratedComponent(ElfLoader_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_ElfLoader::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_ElfLoader_Zumo(this, engine);
}

void Component_ElfLoader::connectSubInstancePorts()
{
    PortWiring w(*this, {{"pvbus_busmaster_control", &transactionMaster_}});
    w.connect("pvbus_busmaster.pvbus_m", "self.pvbus_m");
    w.connect("self.pvbus_busmaster_control", "pvbus_busmaster.control");
    w.finish();
}

std::string Component_ElfLoader::text(const char* name)
{
    std::string v;
    parameter_read_string_func(parameterId(name), v);
    return v;
}

bool Component_ElfLoader::flag(uint32_t id) const { return parameterBits(id) != 0; }

void Component_ElfLoader::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    // Software would run without its images, or with them in the wrong place: the run ends.
    if (!loadImages())
        shutdownSimulation();
}

bool Component_ElfLoader::loadImages()
{
    const std::string elf = text("elf");
    if (elf.empty())
        return true;
    if (transactionMaster_.createTransactionGenerator.isUnbound()) {
        messagef(-1, "%s: no bus master to load the images through\n", getName().c_str());
        return false;
    }
    std::unique_ptr<pv::TransactionGenerator> generator(transactionMaster_.createTransactionGenerator());
    if (!generator) {
        messagef(-1, "%s: the bus master gave no transaction generator\n", getName().c_str());
        return false;
    }
    const bool impdef = flag(kImpdefCopy);
    ElfLoaderObjectLoaderInterface client(generator.get(), flag(kNsCopy), flag(kRealmCopy) || impdef,
                                          flag(kRootCopy) || impdef, std::cerr);
    generator->setAddressSpace(0);
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    client.programCheck = runByProgramCores_ ? &ElfProgramCheck::riscv64() : nullptr;
    // On the program cores' road every refusal says why this image had to be their program.
    const char* const why = runByProgramCores_ ? " (no -a program is given, so the cores start on what elf loads)" : "";
    bool ok = true;
    for (const ImageItem& item : splitImageList(elf, text("lfile"))) {
        // A load file that is missing or does not parse would place the image where nobody
        // asked for it: the image is left out and the run ends with an error.
        if (client.loadRelocationFile(item.relocation)) {
            std::cerr.flush();
            messagef(-1, "%s: load file <%s> could not be used; image <%s> not loaded\n", getName().c_str(),
                     item.relocation.c_str(), item.image.c_str());
            ok = false;
            continue;
        }
        if (client.mecidPresent)
            client.parseOutputAttributes(text("output_attributes_parameter_of_core"));
        // A gzip file that cannot be inflated is reported with the reason, never read as raw bytes.
        std::unique_ptr<FileInterface> file;
        try {
            file = openImageFile(item.image.c_str());
        } catch (const ObjectLoaderErrorCouldNotOpenFile&) {
            const std::string problem = imageFileProblem(item.image.c_str());
            messagef(-2, "%s: Could not open file %s%s\n", getName().c_str(), item.image.c_str(),
                     problem.empty() ? "" : (": " + problem).c_str());
            return false;
        } catch (const std::exception& e) {
            messagef(-2, "%s: %s\n", getName().c_str(), e.what());
            return false;
        }
        client.image = item.image;
        const uint64_t before = client.delivered;
        try {
            loader.load(file.get());
        } catch (const ObjectLoadInterrupted&) {
            return false;  // the run is ending on a signal: nothing more to say
        } catch (const std::exception& e) {
            messagef(-2, "%s: %s: %s%s\n", getName().c_str(), item.image.c_str(), e.what(), why);
            return false;
        }
        // An image that places nothing loads in silence and leaves memory as it was.
        if (client.delivered == before) {
            messagef(-2, "%s: %s: it holds nothing to load (no segment or section with contents)\n",
                     getName().c_str(), item.image.c_str());
            return false;
        }
    }
    if (client.failedWrites != 0) {
        static const char* const spaces[] = {"Secure", "Non-secure", "Root", "Realm"};
        const ElfLoaderObjectLoaderInterface::FailedPiece& f = client.firstFailure;
        std::cerr.flush();
        messagef(-1,
                 "%s: %u piece(s) of the images could not be written; the first, of %s: PA 0x%" PRIx64 " to 0x%" PRIx64
                 " in the %s space, where the bus took no write (no memory there, or a device that refuses it)\n",
                 getName().c_str(), client.failedWrites, f.image.c_str(), f.first, f.last, spaces[f.space & 3]);
        ok = false;
    }
    auto* start = static_cast<Value_64_39*>(portObject("start_address"));
    if (start && !start->setValue.isUnbound())
        start->setValue(client.startAddress);
    return ok;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
