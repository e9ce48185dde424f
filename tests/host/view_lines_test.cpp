#include "view/view_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"
#include "fake_platform.h"
#include "shell/shell.h"
#include "view/view.h"

namespace {

void line(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    handle_loader_line(std::move(copy));
}

class ViewLines : public testing::Test {
protected:
    void SetUp() override { reset_fake(); }
};

TEST_F(ViewLines, ViewLineSetsTheTitleAndEmptiesThePendingView) {
    struct Case {
        std::string line;
        std::u16string title;
    };
    const Case cases[] = {
        {"view", u"Zelmora Pro"},
        {"view\t", u""},
        {"view\tDevices", u"Devices"},
        {"view\tA\\nB\tignored", u"A\\nB"},
        {"view\t\xC3\xA9\xFF", u"\u00E9\uFFFD"},
        {"view\t" + std::string(200, 'x'), std::u16string(127, u'x')},
    };
    for (const auto& c : cases) {
        pending_view.count = 3;
        line(c.line);
        EXPECT_EQ(pending_view.count, 0) << c.line;
        EXPECT_EQ(text_of(view_title), c.title) << c.line;
    }
}

}  // namespace
