// The runtime setup's files on POSIX. Paths arrive in the Windows layout and are translated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/posix/native_path.h"

namespace platform {

namespace {

class PosixOutputFile : public OutputFile {
public:
    explicit PosixOutputFile(int fd) : fd_(fd) {}
    ~PosixOutputFile() override { close(fd_); }
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;

    bool write(const unsigned char* bytes, std::size_t count) override {
        while (count > 0) {
            const ssize_t took = ::write(fd_, bytes, count);
            if (took < 0 && errno == EINTR) continue;
            if (took <= 0) return false;
            bytes += took;
            count -= static_cast<std::size_t>(took);
        }
        return true;
    }

private:
    int fd_;
};

class PosixFiles : public Files {
public:
    PathKind path_kind(std::u16string_view path) override {
        struct stat info;
        if (stat(native_path(path).c_str(), &info) != 0) return PathKind::absent;
        return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::file;
    }

    std::unique_ptr<OutputFile> create_file(std::u16string_view path) override {
        const int fd = open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixOutputFile>(fd);
    }

    // The marker's name says what it marks; POSIX has no hidden attribute to set.
    void create_hidden_empty_file(std::u16string_view path) override {
        const int fd = open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }

    void delete_file(std::u16string_view path) override { unlink(native_path(path).c_str()); }

    // mkdir of every part of the path in turn, parents first; a part that exists already, or cannot
    // be made, is passed over.
    void create_folders(std::u16string_view path) override {
        const std::string folder = native_path(path);
        for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            mkdir(folder.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos) break;
        }
    }
};

}  // namespace

Files& platform_files() {
    static PosixFiles files;
    return files;
}

}  // namespace platform
