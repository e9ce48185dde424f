// Files and folders as the runtime setup needs them: attribute queries, the download file, folder
// creation, deletion and the empty install marker. Paths are NUL-terminated UTF-16 text.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {

enum class PathKind { absent, file, directory };

// A file opened for writing; closed when destroyed.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual bool write(const unsigned char* bytes, std::size_t count) = 0;
};

class Files {
public:
    virtual ~Files() = default;
    // A path whose attributes cannot be queried counts as absent.
    virtual PathKind path_kind(std::u16string_view path) = 0;
    // Write access, no sharing, created or truncated; null when it cannot be opened.
    virtual std::unique_ptr<OutputFile> create_file(std::u16string_view path) = 0;
    // An empty hidden file, created or truncated and closed at once; failures are not reported.
    virtual void create_hidden_empty_file(std::u16string_view path) = 0;
    virtual void delete_file(std::u16string_view path) = 0;
    // Creates the folder with all missing parents; an existing folder is fine.
    virtual void create_folders(std::u16string_view path) = 0;
};

// The platform's file system.
Files& platform_files();

}  // namespace platform
