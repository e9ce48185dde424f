#include "platform/handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fake_platform.h"

namespace {

using Handles = std::vector<platform::Handle>;

// Each handle is closed exactly once, by its last owner, and never after it was handed on.
TEST(OwnedHandle, ClosesWhatItOwnsOnceAndNothingItHandedOn) {
    reset_fake();
    const platform::Handle kept = new_fake_handle();
    const platform::Handle replaced = new_fake_handle();
    const platform::Handle handed_on = new_fake_handle();
    const platform::Handle dropped = new_fake_handle();
    {
        platform::OwnedHandle other;
        EXPECT_FALSE(other);
        platform::OwnedHandle first(replaced);
        platform::OwnedHandle second(std::move(first));  // the handle moves; nothing closes
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), replaced);
        EXPECT_TRUE(fake.closed.empty());
        second.reset(handed_on);
        EXPECT_EQ(fake.closed, Handles{replaced});
        EXPECT_EQ(second.release(), handed_on);
        EXPECT_FALSE(second);
        second = platform::OwnedHandle(kept);
        other.reset(dropped);
        other = std::move(second);  // what `other` held closes
        EXPECT_EQ(fake.closed, (Handles{replaced, dropped}));
    }
    EXPECT_EQ(fake.closed, (Handles{replaced, dropped, kept}));
}

}  // namespace
