// Reading the registry: open a key under a root, enumerate its subkeys, read a plain string value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryRoot { local_machine, current_user };

// A key opened for reading; closed when destroyed.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // The name of the subkey at `index`; none at the end of the list or on any enumeration error.
    virtual std::optional<std::u16string> subkey_name(std::uint32_t index) = 0;
    // A value of the named subkey, only when it is a plain string (REG_SZ) that fits 1,024 bytes.
    virtual std::optional<std::u16string> subkey_string(std::u16string_view subkey, std::u16string_view value) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Standard read access, no registry-view flag; null when the key cannot be opened.
    virtual std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::u16string_view path) = 0;
};

Registry& platform_registry();

}  // namespace platform
