// Object group files from other users: the first byte picks the format
// (odd: tab-separated, even: propdump), the rest is the file. Whatever it
// holds, every object loaded is new and off the server, and saving the
// group and loading it again gives back as many objects with the same texts.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "objects/BaseObject.h"
#include "world/BuildManager.h"

namespace {

// Plain objects: no world, no services.
class PlainFactory final : public zkobjects::IObjectFactory {
public:
    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int type) override
    {
        auto object = std::make_shared<zkobjects::BaseObject>();
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.type = type;
        object->setObjectData(data);
        return object;
    }
};

std::vector<std::string> models(const CBuildSelection& selection)
{
    std::vector<std::string> out;
    for (const auto& entry : selection.entries()) {
        if (!entry.isNew || entry.object->inWorld())
            std::abort();
        out.push_back(entry.object->model());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto format = (data[0] & 1) ? BuildManager::GroupFormat::TabSeparated : BuildManager::GroupFormat::Propdump;
    PlainFactory factory;
    BuildManager manager(&factory);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (manager.loadObjectGroup(in, format) <= 0)
        return 0;
    const std::vector<std::string> loaded = models(manager.selection());
    std::stringstream saved;
    if (!manager.saveSelection(saved))
        return 0;
    manager.selection().clear();
    if (manager.loadObjectGroup(saved, BuildManager::GroupFormat::TabSeparated) != static_cast<int>(loaded.size()) ||
        models(manager.selection()) != loaded)
        std::abort();
    return 0;
}
