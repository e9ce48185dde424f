// Reading the uninstall lists through the wide registry API.
#include <windows.h>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Owns an open key and closes it on destruction, hence no copies.
class Win32Key : public RegistryKey {
public:
    explicit Win32Key(HKEY key) : key_(key) {}
    ~Win32Key() override { RegCloseKey(key_); }
    Win32Key(const Win32Key&) = delete;
    Win32Key& operator=(const Win32Key&) = delete;

    std::optional<std::u16string> subkey_name(std::uint32_t index) override {
        wchar_t name[256];
        // A key name has at most 255 characters, so 256 leaves room for the terminator. The call
        // takes the length with the terminator and returns it without. Callers count `index` up
        // from 0 until nullopt, which an error gives as well.
        DWORD length = 256;
        if (RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::u16string(reinterpret_cast<const char16_t*>(name), length);
    }

    std::optional<std::u16string> subkey_string(std::u16string_view subkey, std::u16string_view value) override {
        HKEY entry;
        if (RegOpenKeyExW(key_, wide(subkey), 0, KEY_READ, &entry) != ERROR_SUCCESS) return std::nullopt;
        // A value longer than this buffer makes the query fail and is reported as nullopt, not cut
        // short.
        wchar_t text[512];  // 1,024 bytes
        DWORD type = 0, size = sizeof text;
        const LSTATUS status =
            RegQueryValueExW(entry, wide(value), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        // Closed before the result is checked, so that both outcomes release the key.
        RegCloseKey(entry);
        // Only plain strings pass; a REG_EXPAND_SZ value is turned down even though it holds text.
        if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        // `size` is in bytes: "abc" stored with its terminator is 8 bytes, so 4 units, and the
        // loop below trims it to 3.
        std::u16string found(reinterpret_cast<const char16_t*>(text), size / sizeof(wchar_t));
        while (!found.empty() && found.back() == u'\0') found.pop_back();  // stored with or without its terminator
        return found;
    }

private:
    HKEY key_;
};

class Win32Registry : public Registry {
public:
    std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::u16string_view path) override {
        HKEY key;
        const HKEY base = root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        if (RegOpenKeyExW(base, wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
        return std::make_unique<Win32Key>(key);
    }
};

}  // namespace

Registry& platform_registry() {
    static Win32Registry registry;
    return registry;
}

}  // namespace platform
