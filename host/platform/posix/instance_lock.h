// One instance per user and data home: a listening socket in the abstract namespace. The system
// releases the name when the process ends, however it ends, and a second instance connects to it to
// ask the first one to bring its window forward.
#pragma once

#include <string>

namespace platform {

// The listening socket (close-on-exec), or -1 with `existed` set when another process holds the name,
// or -1 alone when the socket cannot be made (which counts as the first instance).
int take_instance_lock(const std::u16string& name, bool& existed);
// Tells the holder of the name to come forward; false when nobody listens.
bool signal_instance(const std::u16string& name);
// Takes one pending request on the listening socket.
void accept_instance_request(int lock);

}  // namespace platform
