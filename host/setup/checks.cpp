/*
 * Answers from files and the registry whether the runtime parts are in place and whether MuMu
 * Player is listed as installed. A part is judged by its marker file, and marker_path builds that
 * file's name for these checks and for install_worker alike, so a change to the name takes effect
 * on both sides at once. The libraries' check builds on the one for Python.
 */
#include "setup/checks.h"

#include "common/text.h"
#include "common/compose.h"

const edition::RuntimePart& runtime_part(std::string_view name) {
    return name == edition::runtime_parts[0].name ? edition::runtime_parts[0] : edition::runtime_parts[1];
}

void marker_path(char16_t (&path)[path_capacity], std::u16string_view runtime_folder, const edition::RuntimePart& part) {
    const std::u16string word = utf8_to_wide(edition::product_word);
    const std::u16string name = utf8_to_wide(part.name);
    const std::u16string digest = utf8_to_wide(part.sha256.substr(0, 16));
    compose(path, {runtime_folder, u"\\.", word, u"-", name, u"-", digest});
}

namespace {

bool is_file(platform::Files& files, std::u16string_view path) {
    return files.path_kind(path) == platform::PathKind::file;
}

bool marker_exists(platform::Files& files, std::u16string_view runtime_folder, std::string_view part) {
    char16_t marker[path_capacity];
    marker_path(marker, runtime_folder, runtime_part(part));
    return is_file(files, text_of(marker));
}

}  // namespace

bool python_installed(platform::Files& files, std::u16string_view runtime_folder) {
    char16_t interpreter[path_capacity];
    compose(interpreter, {runtime_folder, u"\\pythonw.exe"});
    // The interpreter alone proves little, because an unpacking that broke off can leave it
    // behind; install_worker creates the marker only after the tool has succeeded.
    return is_file(files, text_of(interpreter)) && marker_exists(files, runtime_folder, "python");
}

bool libs_installed(platform::Files& files, std::u16string_view runtime_folder) {
    // The libraries do not count without Python. When Python's expected digest changes, its old
    // marker stops matching and both parts read as missing.
    return python_installed(files, runtime_folder) && marker_exists(files, runtime_folder, "libs");
}

bool names_mumu(std::u16string_view display_name) {
    std::u16string lower(display_name);
    for (char16_t& c : lower) {
        // Folding ASCII letters is enough because the search word is ASCII: "MuMu Player" becomes
        // "mumu player", and other characters stay as they are.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return lower.find(u"mumu") != std::u16string::npos;
}

bool mumu_installed(platform::Registry& registry) {
    // On 64-bit Windows the entries of 32-bit programs are kept under WOW6432Node; the last row
    // covers programs installed for the current user alone.
    static constexpr struct {
        platform::RegistryRoot root;
        std::u16string_view path;
    } lists[] = {
        {platform::RegistryRoot::local_machine, u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {platform::RegistryRoot::local_machine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {platform::RegistryRoot::current_user, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    for (const auto& list : lists) {
        auto key = registry.open_key(list.root, list.path);
        if (!key) continue;
        // The number of entries is not asked for: the first index without a subkey ends the list.
        // A list that cannot be opened and an entry without a display name are passed over.
        for (std::uint32_t index = 0;; ++index) {
            const auto subkey = key->subkey_name(index);
            if (!subkey) break;
            const auto name = key->subkey_string(*subkey, u"DisplayName");
            if (name && names_mumu(*name)) return true;
        }
    }
    return false;
}
