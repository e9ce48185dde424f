// Files and folders through the wide Win32 file API.
#include <windows.h>
#include <shlobj.h>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Owns the handle `create_file` opened and closes it on destruction; copying is deleted because
// two owners would close it twice.
class Win32OutputFile : public OutputFile {
public:
    explicit Win32OutputFile(HANDLE file) : file_(file) {}
    ~Win32OutputFile() override { CloseHandle(file_); }
    Win32OutputFile(const Win32OutputFile&) = delete;
    Win32OutputFile& operator=(const Win32OutputFile&) = delete;

    bool write(const unsigned char* bytes, std::size_t count) override {
        DWORD written = 0;
        // Only a complete write counts: 4,096 bytes offered and 4,000 taken gives false. A count
        // beyond 32 bits is cut by the cast, so it cannot match `written` and gives false too.
        return WriteFile(file_, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
    }

private:
    HANDLE file_;
};

class Win32Files : public Files {
public:
    PathKind path_kind(std::u16string_view path) override {
        const DWORD attributes = GetFileAttributesW(wide(path));
        // Every failed query ends here, so a path that exists but cannot be queried also reads as
        // absent.
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::absent;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::file;
    }

    std::unique_ptr<OutputFile> create_file(std::u16string_view path) override {
        // An existing file is emptied, and share mode 0 keeps others from opening it until the
        // returned object is destroyed.
        HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<Win32OutputFile>(file);
    }

    void create_hidden_empty_file(std::u16string_view path) override {
        HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    void delete_file(std::u16string_view path) override { DeleteFileW(wide(path)); }

    // Creates missing parent folders too and needs a full path; the result is dropped, so the
    // caller cannot tell a failure from success.
    void create_folders(std::u16string_view path) override { SHCreateDirectoryExW(nullptr, wide(path), nullptr); }
};

}  // namespace

Files& platform_files() {
    static Win32Files files;
    return files;
}

}  // namespace platform
