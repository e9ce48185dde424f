// Unpacking on POSIX: bsdtar, and unzip as the zip fallback, found on the PATH, under a UTF-8 locale.
#include "platform/posix/tools.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tool_run.h"

namespace platform {

// bsdtar and unzip read the archive's names in the locale they run in: under the C locale they
// refuse or mangle names outside ASCII. env runs them under a UTF-8 locale whatever the host's is.
ProcessStart unpack_start(const UnpackRequest& request) {
    const std::u16string archive = native_path_text(request.archive);
    const std::u16string destination = native_path_text(request.destination);
    if (request.tool == Unpacker::tar) {
        return {u"env", {u"LC_ALL=C.UTF-8", u"bsdtar", u"-xf", archive, u"-C", destination}, {}, {}, {}, {}, {}};
    }
    return {u"env", {u"LC_ALL=C.UTF-8", u"unzip", u"-o", u"-q", archive, u"-d", destination}, {}, {}, {}, {}, {}};
}

namespace {

class PosixTools : public Tools {
public:
    int unpack(const UnpackRequest& request, unsigned limit_ms) override {
        return finish_tool(start_process(unpack_start(request)), limit_ms);
    }
};

}  // namespace

Tools& platform_tools() {
    static PosixTools tools;
    return tools;
}

}  // namespace platform
