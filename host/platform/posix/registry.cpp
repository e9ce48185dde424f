// POSIX has no registry: every key is absent, so the emulator check finds nothing ("Not found").
#include "platform/registry.h"

namespace platform {

namespace {

class NoRegistry : public Registry {
public:
    std::unique_ptr<RegistryKey> open_key(RegistryRoot, std::u16string_view) override { return nullptr; }
};

}  // namespace

Registry& platform_registry() {
    static NoRegistry registry;
    return registry;
}

}  // namespace platform
