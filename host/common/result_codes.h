// The result codes the host shows as "Error <code>" on its setup page; the numbers are shared with
// the loader and the service's documentation, so they never change.
#pragma once

enum ResultCode : int {
    result_ok = 0,
    result_refused = 124,          // the service answered HTTP 429
    result_not_pinned = 130,       // a server given by IP address is not the pinned server
    result_unfetchable = 132,      // a runtime part cannot be fetched
    result_wrong_digest = 133,     // a runtime part's SHA-256 is not the expected one
    result_cannot_store = 134,     // a runtime part cannot be stored or unpacked
    result_loader_failed = 136,    // the loader cannot be started, or it ended unexpectedly
};
