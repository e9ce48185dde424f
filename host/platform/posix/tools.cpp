// Unpacking on POSIX: bsdtar (the same program as Windows' tar.exe, with the same arguments), and
// unzip as the zip fallback, found on the PATH.
#include "platform/posix/tools.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tool_run.h"

namespace platform {

ProcessStart unpack_start(const UnpackRequest& request) {
    const std::u16string archive = native_path_text(request.archive);
    const std::u16string destination = native_path_text(request.destination);
    if (request.tool == Unpacker::tar) return {u"bsdtar", {u"-xf", archive, u"-C", destination}, {}, {}, {}, {}, {}};
    return {u"unzip", {u"-o", u"-q", archive, u"-d", destination}, {}, {}, {}, {}, {}};
}

}  // namespace platform

namespace {

class PosixTools : public Tools {
public:
    int unpack(const UnpackRequest& request, unsigned limit_ms) override {
        return platform::finish_tool(platform::start_process(platform::unpack_start(request)), limit_ms);
    }
};

}  // namespace

Tools& platform_tools() {
    static PosixTools tools;
    return tools;
}
