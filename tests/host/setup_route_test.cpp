// The runtime download's route: the environment's proxy where the platform leaves the choice to the
// program, and a proxy that is gone giving way to the direct route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/edition.h"
#include "setup/download.h"
#include "setup_fakes.h"

namespace {

const std::u16string primary(edition::primary_host);

TEST(Route, TheEnvironmentsProxyAndAProxyThatIsGone) {
    static const char* const none[] = {"HOME=/root", nullptr};
    static const char* const proxied[] = {"https_proxy=http://proxy.test:3128", nullptr};
    struct Case {
        const char* name;
        const char* const* environment;
        bool proxy_gone;   // the first reply: the proxy cannot be reached
        bool connects;     // the first reply otherwise
        int result;
        std::vector<std::string> routes;
    };
    const Case cases[] = {
        {"the platform finds its own proxy", nullptr, false, true, 0, {"direct"}},
        {"no proxy in the environment", none, false, true, 0, {"direct"}},
        {"through the environment's proxy", proxied, false, true, 0, {"proxy proxy.test:3128"}},
        {"a proxy that is gone: once more, direct", proxied, true, true, 0, {"proxy proxy.test:3128", "direct"}},
        {"a proxy that fails otherwise decides", proxied, false, false, 132, {"proxy proxy.test:3128"}},
        {"a failed direct route is not tried again", none, true, false, 132, {"direct"}},
    };
    for (const Case& c : cases) {
        FakeSetup fake;
        fake.environment = c.environment;
        const std::string body = "runtime";
        FakeReply& first = fake.https.reply(primary);
        first.body = body;
        first.proxy_gone = c.proxy_gone;
        first.connects = c.connects;
        fake.https.reply(primary).body = body;  // the second request, if there is one
        EXPECT_EQ(download_part_from(fake.platform, primary, "python", fake_digest(body), u"C:\\d.zip"), c.result)
            << c.name;
        EXPECT_EQ(fake.https.routes, c.routes) << c.name;
    }
}

}  // namespace
