// Fakes of the platform pieces the runtime setup uses: a file system of paths, a registry of
// uninstall lists, scripted HTTPS servers, a stand-in hash, and tools with scripted exit codes.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/edition.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/registry.h"
#include "platform/sha256.h"
#include "platform/tools.h"
#include "platform/windows_command_line.h"
#include "setup/setup_platform.h"

class FakeFiles : public platform::Files {
public:
    std::map<std::u16string, platform::PathKind> paths;
    std::map<std::u16string, std::string> contents;
    std::vector<std::string> log;  // "create", "marker", "delete", "folders" with the path
    bool refuse_create = false;
    int fail_write_at = -1;  // the write number that fails

    platform::PathKind path_kind(std::u16string_view path) override {
        auto found = paths.find(std::u16string(path));
        return found == paths.end() ? platform::PathKind::absent : found->second;
    }
    std::unique_ptr<platform::OutputFile> create_file(std::u16string_view path) override;
    void create_hidden_empty_file(std::u16string_view path) override {
        paths[std::u16string(path)] = platform::PathKind::file;
        note("marker", path);
    }
    void delete_file(std::u16string_view path) override {
        paths.erase(std::u16string(path));
        note("delete", path);
    }
    void create_folders(std::u16string_view path) override { note("folders", path); }

    void note(const char* what, std::u16string_view path);
};

class FakeRegistry : public platform::Registry {
public:
    struct List {
        bool opens = true;
        std::vector<std::pair<std::u16string, std::optional<std::u16string>>> entries;  // name, REG_SZ DisplayName
    };
    std::map<std::pair<platform::RegistryRoot, std::u16string>, List> lists;
    std::vector<std::string> reads;  // the subkey of every display name read

    std::unique_ptr<platform::RegistryKey> open_key(platform::RegistryRoot root, std::u16string_view path) override;
};

class FakeOutputFile : public platform::OutputFile {
public:
    FakeOutputFile(FakeFiles& files, std::u16string path) : files_(files), path_(std::move(path)) {}
    bool write(const unsigned char* bytes, std::size_t count) override {
        if (writes_++ == files_.fail_write_at) return false;
        files_.contents[path_].append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }

private:
    FakeFiles& files_;
    std::u16string path_;
    int writes_ = 0;
};

// One server's scripted reply.
struct FakeReply {
    bool connects = true;             // false: the request cannot be sent or received
    std::string certificate = std::string(edition::pinned_cert);  // compared as the DER bytes
    int status = 200;
    const char16_t* length = nullptr;  // Content-Length text, or absent
    std::string body;
    std::size_t piece = 65536;        // bytes per read
    bool drop_after = false;          // the read after the body fails instead of ending
    bool proxy_gone = false;          // asked through a proxy: the proxy cannot be reached, no response
};

class FakeHttps : public platform::Https {
public:
    std::map<std::u16string, std::vector<FakeReply>> replies;  // by host, one per request, the last repeats
    std::vector<std::u16string> requests;                      // "host path relaxed|checked"
    std::vector<std::string> routes;                           // per request: "direct" or "proxy host:port"
    std::function<void()> on_request;                          // run at the start of every request

    platform::HttpsReply get(std::u16string_view host, std::u16string_view path, bool relaxed,
                             const platform::HttpsProxy* proxy) override;
    std::size_t pem_to_der(std::string_view pem, unsigned char* der) override {
        std::memcpy(der, pem.data(), pem.size());
        return pem.size();
    }
    // Sets one reply for host and returns it.
    FakeReply& reply(std::u16string_view host) { return replies[std::u16string(host)].emplace_back(); }
};

// Not SHA-256: a cheap stand-in whose 32 bytes depend on every byte and its position.
std::string fake_digest(std::string_view bytes);

class FakeSha256 : public platform::Sha256 {
public:
    // Bodies whose digest is given, such as one that stands for a runtime part of the edition.
    explicit FakeSha256(const std::map<std::string, std::string>& known) : known_(known) {}
    bool add(const unsigned char* bytes, std::size_t count) override {
        data_.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    bool finish(unsigned char (&digest)[32]) override;

private:
    const std::map<std::string, std::string>& known_;
    std::string data_;
};

// Records each request as the Win32 layer renders it, with the system folder C:\windows\system32.
class FakeTools : public platform::Tools {
public:
    std::map<std::u16string, int> exit_codes;  // by application path; absent: -1 (cannot start)
    std::vector<std::u16string> runs;          // command lines, in order
    std::vector<platform::UnpackRequest> requests;
    int unpack(const platform::UnpackRequest& request, unsigned) override {
        requests.push_back(request);
        const platform::ToolCommand command = platform::unpack_command(request, u"C:\\windows\\system32");
        runs.push_back(command.line);
        auto found = exit_codes.find(command.application);
        return found == exit_codes.end() ? -1 : found->second;
    }
};

// The platform record over the fakes, counting posts and recording pauses.
struct FakeSetup {
    FakeFiles files;
    FakeHttps https;
    FakeTools tools;
    std::map<std::string, std::string> digests;  // see FakeSha256
    int posts = 0;
    std::vector<unsigned> pauses;
    const char* const* environment = nullptr;  // the proxy's environment block; null: the platform's own proxy
    SetupPlatform platform{files, https, tools,
                           [this] { return std::unique_ptr<platform::Sha256>(new FakeSha256(digests)); },
                           [this] { ++posts; }, [this](unsigned ms) { pauses.push_back(ms); },
                           [this] { return environment; }};
};

std::string narrow(std::u16string_view text);

// The fakes that stand behind the host's own platform calls in the unit tests.
FakeFiles& fake_files();
FakeRegistry& fake_registry();
FakeHttps& fake_https();
FakeTools& fake_tools();
std::vector<std::u16string>& shell_opened();
