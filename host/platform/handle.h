// Kernel objects of the operating system (processes, pipe ends, jobs, mutexes) as opaque handles.
#pragma once

#include <utility>

namespace platform {

struct KernelObject;
using Handle = KernelObject*;  // null: none

// Releases the handle; closing the last handle of a job ends every process in it.
void close_handle(Handle handle);

// The one owner of a handle: closes it when reset or destroyed. Threads and the seam's requests get
// the plain handle (get); release() hands the handle on to whoever closes it from then on.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~OwnedHandle() { reset(); }

    Handle get() const { return handle_; }
    Handle release() { return std::exchange(handle_, nullptr); }
    void reset(Handle handle = nullptr) {
        if (const Handle old = std::exchange(handle_, handle)) close_handle(old);
    }
    explicit operator bool() const { return handle_ != nullptr; }
    bool operator==(Handle other) const { return handle_ == other; }

private:
    Handle handle_ = nullptr;
};

}  // namespace platform
