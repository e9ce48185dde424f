/*
 * Plays the platform for the setup tests from scripted data and records what the setup code asks
 * of it. A request takes the next reply scripted for its host and wraps a copy in a response,
 * whose body is then read piece by piece; file operations end up in one ordered log. Tests reach
 * the fakes in two ways: through objects of their own in a FakeSetup, or through the process-wide
 * instances that the platform functions at the end hand to the host. The latter keep their state
 * between tests until someone resets them.
 */
#include "setup_fakes.h"

#include <algorithm>

#include "common/text.h"
#include "platform/shell_open.h"

std::string narrow(std::u16string_view text) { return wide_to_utf8(text); }

void FakeFiles::note(const char* what, std::u16string_view path) {
    std::string entry(what);
    entry += ' ';
    entry += narrow(path);
    log.push_back(std::move(entry));
}

std::unique_ptr<platform::OutputFile> FakeFiles::create_file(std::u16string_view path) {
    // Logged before the refusal, so a refused creation still shows in the log. On success the
    // contents are emptied, as when an existing file is created anew.
    note("create", path);
    if (refuse_create) return nullptr;
    paths[std::u16string(path)] = platform::PathKind::file;
    contents[std::u16string(path)].clear();
    return std::make_unique<FakeOutputFile>(*this, std::u16string(path));
}

namespace {

// Owns its copy of the reply, so the script may drop or change the entry while the response is
// still being read.
class FakeResponse : public platform::HttpsResponse {
public:
    explicit FakeResponse(FakeReply reply) : reply_(std::move(reply)) {}
    int status() override { return reply_.status; }
    bool content_length(char16_t* text, std::size_t capacity) override {
        // Only a null length means that there is no header; an empty text is reported as a header
        // with no characters.
        if (!reply_.length) return false;
        copy_cut<char16_t>(text, capacity, reply_.length);
        return true;
    }
    long read(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t count = std::min({capacity, reply_.piece, reply_.body.size() - at_});
        // The drop comes only after the whole body was handed out: a body of 40000 bytes is
        // delivered in full, and the next read gives -1 instead of 0.
        if (count == 0 && reply_.drop_after) return -1;
        std::memcpy(buffer, reply_.body.data() + at_, count);
        at_ += count;
        return static_cast<long>(count);
    }
    bool server_certificate(std::vector<unsigned char>& der) override {
        if (reply_.certificate.empty()) return false;
        der.assign(reply_.certificate.begin(), reply_.certificate.end());
        return true;
    }

private:
    FakeReply reply_;
    std::size_t at_ = 0;
};

// Refers to the registry and its list without copying, so the list must not be removed or replaced
// while a key is open.
class FakeKey : public platform::RegistryKey {
public:
    FakeKey(FakeRegistry& registry, const FakeRegistry::List& list) : registry_(registry), list_(list) {}
    std::optional<std::u16string> subkey_name(std::uint32_t index) override {
        if (index >= list_.entries.size()) return std::nullopt;
        return list_.entries[index].first;
    }
    std::optional<std::u16string> subkey_string(std::u16string_view subkey, std::u16string_view value) override {
        if (value != u"DisplayName") return std::nullopt;
        registry_.reads.push_back(narrow(subkey));
        for (const auto& entry : list_.entries) {
            // May itself be empty, which stands for a subkey without a display name.
            if (entry.first == subkey) return entry.second;
        }
        return std::nullopt;
    }

private:
    FakeRegistry& registry_;
    const FakeRegistry::List& list_;
};


}  // namespace

std::unique_ptr<platform::RegistryKey> FakeRegistry::open_key(platform::RegistryRoot root, std::u16string_view path) {
    auto found = lists.find({root, std::u16string(path)});
    // A key that is not scripted and one scripted not to open look the same to the caller.
    if (found == lists.end() || !found->second.opens) return nullptr;
    return std::make_unique<FakeKey>(*this, found->second);
}

platform::HttpsReply FakeHttps::get(std::u16string_view host, std::u16string_view path, bool relaxed,
                                    const platform::HttpsProxy* proxy) {
    if (on_request) on_request();
    std::u16string request(host);
    request += u' ';
    request += path;
    request += relaxed ? u" relaxed" : u" checked";
    requests.push_back(std::move(request));
    routes.push_back(proxy ? "proxy " + proxy->host + ":" + std::to_string(proxy->port) : "direct");
    auto& list = replies[std::u16string(host)];
    if (list.empty()) return {};
    FakeReply reply = list.front();
    // The last reply stays and repeats: with 404 and 200 scripted, the first request gets 404 and
    // every later one 200. A reply is used up even when it then fails to connect.
    if (list.size() > 1) list.erase(list.begin());
    if (proxy && reply.proxy_gone) return {nullptr, true};
    if (!reply.connects) return {};
    return {std::make_unique<FakeResponse>(std::move(reply))};
}

std::string fake_digest(std::string_view bytes) {
    unsigned char digest[32] = {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte i goes into slot i % 32 and adds its position, so swapped bytes change the result
        // too. For "ab" slot 0 becomes 97 and slot 1 becomes 98 + 1 = 99, and the text starts with
        // 6163.
        digest[i % 32] = static_cast<unsigned char>(digest[i % 32] * 31u + static_cast<unsigned char>(bytes[i]) + i);
    }
    std::string hex;
    for (unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

bool FakeSha256::finish(unsigned char (&digest)[32]) {
    auto found = known_.find(data_);
    // A body listed in known_ gets its given digest, any other the computed one. The text is read
    // two digits at a time, so a given digest must have all 64 hex digits.
    const std::string hex = found == known_.end() ? fake_digest(data_) : found->second;
    for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

FakeFiles& fake_files() {
    static FakeFiles files;
    return files;
}
FakeRegistry& fake_registry() {
    static FakeRegistry registry;
    return registry;
}
FakeHttps& fake_https() {
    static FakeHttps https;
    return https;
}
FakeTools& fake_tools() {
    static FakeTools tools;
    return tools;
}
std::vector<std::u16string>& shell_opened() {
    static std::vector<std::u16string> urls;
    return urls;
}

namespace platform {

Files& platform_files() { return fake_files(); }
Registry& platform_registry() { return fake_registry(); }
Https& platform_https() { return fake_https(); }
const char* const* proxy_environment() { return nullptr; }  // the unit tests name no proxy
Tools& platform_tools() { return fake_tools(); }
std::unique_ptr<Sha256> platform_sha256() {
    // Static because FakeSha256 keeps a reference to the map; a local one would be gone before the
    // hash is used.
    static const std::map<std::string, std::string> none;
    return std::make_unique<FakeSha256>(none);
}
void shell_open(std::u16string_view url) { shell_opened().emplace_back(url); }

}  // namespace platform
