// The POSIX layer's translations: unpack requests into bsdtar and unzip (run for real on real
// archives), SHA-256, the unreadable registry, the host job over real children.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/files.h"
#include "platform/posix/kernel_object.h"
#include "platform/process.h"
#include "platform/posix/tools.h"
#include "platform/registry.h"
#include "platform/sha256.h"
#include "platform/shell_os.h"
#include "platform/tool_run.h"
#include "platform/tools.h"

namespace fs = std::filesystem;

namespace {

TEST(Unpack, TheRequestBecomesBsdtarOrUnzipWithPosixPaths) {
    struct Case {
        platform::Unpacker tool;
        std::u16string program;
        std::vector<std::u16string> arguments;
    };
    const Case cases[] = {
        {platform::Unpacker::tar, u"env",
         {u"LC_ALL=C.UTF-8", u"bsdtar", u"-xf", u"/d/o'n/f.zip", u"-C", u"/d/o'n/r"}},
        {platform::Unpacker::zip_fallback, u"env",
         {u"LC_ALL=C.UTF-8", u"unzip", u"-o", u"-q", u"/d/o'n/f.zip", u"-d", u"/d/o'n/r"}},
    };
    for (const Case& c : cases) {
        const platform::ProcessStart start = platform::unpack_start({c.tool, u"/d\\o'n\\f.zip", u"/d\\o'n\\r"});
        EXPECT_EQ(start.program, c.program);
        EXPECT_EQ(start.arguments, c.arguments);
        EXPECT_FALSE(start.input || start.output || start.error || start.job);
        EXPECT_TRUE(start.folder.empty());
    }
}

class Unpackers : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("zelmora-tools-" + std::to_string(getpid()));
        fs::create_directories(folder / "source" / "Lib");
        std::ofstream(folder / "source" / "pythonw.exe") << "#!/bin/sh\n";
        std::ofstream(folder / "source" / "Lib" / "os.py") << "x = 1\n";
        chmod((folder / "source" / "pythonw.exe").c_str(), 0755);
        const std::string make = "cd '" + (folder / "source").string() + "' && bsdtar -a -cf ../part.zip pythonw.exe Lib";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The host's own request for the tool.
    int run(bool fallback, const fs::path& zip, const fs::path& destination) {
        const platform::UnpackRequest request{fallback ? platform::Unpacker::zip_fallback : platform::Unpacker::tar,
                                              utf8_to_wide(zip.string()), utf8_to_wide(destination.string())};
        return platform::platform_tools().unpack(request, 60000);
    }

    fs::path folder;
};

TEST_F(Unpackers, BothToolsUnpackIntoTheDestinationAndKeepModes) {
    for (bool fallback : {false, true}) {
        const fs::path into = folder / (fallback ? "it's here" : "runtime");
        fs::create_directories(into);
        std::ofstream(into / "pythonw.exe") << "old";
        EXPECT_EQ(run(fallback, folder / "part.zip", into), 0);
        std::ifstream script(into / "pythonw.exe");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(script), {}), "#!/bin/sh\n");
        EXPECT_TRUE(fs::exists(into / "Lib" / "os.py"));
        EXPECT_NE(fs::status(into / "pythonw.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(Unpackers, AFailedUnpackReportsANonZeroStatus) {
    std::ofstream(folder / "broken.zip") << "PK\x03\x04 this is no archive";
    EXPECT_NE(run(false, folder / "broken.zip", folder), 0);
    EXPECT_NE(run(true, folder / "broken.zip", folder), 0);
    EXPECT_NE(run(true, folder / "missing.zip", folder), 0);
    EXPECT_EQ(platform::finish_tool(platform::start_process({u"/nonexistent/tool", {}, {}, {}, {}, {}, {}}), 1000), -1);
}

// Names outside ASCII in zips from Python's zipfile and from 7z, unpacked by both tools while the
// host runs under the C locale: every file arrives under its own name with its own bytes.
TEST_F(Unpackers, NamesOutsideAsciiSurviveAHostInTheCLocale) {
    const fs::path source = folder / "named";
    fs::create_directories(source / "Lib");
    std::ofstream(source / "Lib" / "café_ü.py") << "x = 'é'\n";
    std::ofstream(source / "日本.txt") << "yes\n";
    const std::string in = "cd '" + source.string() + "' && ";
    ASSERT_EQ(std::system((in + "python3 -c \"import zipfile; z = zipfile.ZipFile('../zipfile.zip', 'w'); "
                                "[z.write(n) for n in ('Lib/café_ü.py', '日本.txt')]; z.close()\"").c_str()),
              0);
    ASSERT_EQ(std::system((in + "7z a -tzip ../7z.zip Lib 日本.txt >/dev/null").c_str()), 0);

    const char* locale = std::getenv("LC_ALL");
    const std::string kept = locale ? locale : "";
    setenv("LC_ALL", "C", 1);
    for (const char* maker : {"zipfile", "7z"}) {
        for (bool powershell : {false, true}) {
            const fs::path into = folder / (std::string(maker) + (powershell ? "-unzip" : "-bsdtar"));
            fs::create_directories(into);
            EXPECT_EQ(run(powershell, folder / (std::string(maker) + ".zip"), into), 0) << into;
            std::ifstream module(into / "Lib" / "café_ü.py"), text(into / "日本.txt");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(module), {}), "x = 'é'\n") << into;
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "yes\n") << into;
        }
    }
    if (locale) {
        setenv("LC_ALL", kept.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

// Closing the job kills the groups that still run. It forgets the ended ones first: the system may
// give their numbers to other programs' groups.
TEST(Job, KillsTheGroupsThatRunAndForgetsTheEndedOnes) {
    // Plain handles, closed by hand below: the closes are what the test is about.
    const platform::Handle job = platform::create_kill_on_close_job().release();
    const auto sleep = [job](std::u16string seconds) {
        return platform::start_process({u"/bin/sleep", {std::move(seconds)}, nullptr, nullptr, nullptr, u"", job})
            .release();
    };
    const platform::Handle ended = sleep(u"0");
    ASSERT_TRUE(ended);
    platform::wait_for_process(ended, 10000);
    std::uint32_t status = 1;
    ASSERT_TRUE(platform::process_exit_status(ended, status));  // reaped: its group is gone
    EXPECT_EQ(status, 0u);
    const platform::Handle running = sleep(u"30");
    ASSERT_TRUE(running);
    EXPECT_EQ(job->groups, std::vector<pid_t>{running->pid});

    platform::close_handle(job);
    platform::wait_for_process(running, 10000);
    ASSERT_TRUE(platform::process_exit_status(running, status));
    EXPECT_EQ(status, 128u + SIGKILL);
    platform::close_handle(ended);
    platform::close_handle(running);
}

TEST(Sha256, DigestsWithOpenSsl) {
    auto hash = platform::platform_sha256();
    ASSERT_TRUE(hash);
    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_TRUE(hash->add(abc, 1));
    ASSERT_TRUE(hash->add(abc + 1, 2));
    unsigned char digest[32];
    ASSERT_TRUE(hash->finish(digest));
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Registry, HasNoKeysSoTheEmulatorIsNotFound) {
    EXPECT_EQ(platform::platform_registry().open_key(platform::RegistryRoot::local_machine, u"SOFTWARE\\Microsoft"),
              nullptr);
}

TEST(Files, TranslateWindowsLayoutPaths) {
    const fs::path folder = fs::temp_directory_path() / ("zelmora-files-" + std::to_string(getpid()));
    const std::u16string base = utf8_to_wide(folder.string());
    platform::Files& files = platform::platform_files();
    files.create_folders(base + u"\\runtime\\Lib\\site-packages");
    EXPECT_EQ(files.path_kind(base + u"\\runtime\\Lib"), platform::PathKind::directory);
    {
        auto file = files.create_file(base + u"\\download-python.zip");
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write(reinterpret_cast<const unsigned char*>("zip"), 3));
    }
    EXPECT_EQ(fs::file_size(folder / "download-python.zip"), 3u);
    files.create_hidden_empty_file(base + u"\\runtime\\marker");
    EXPECT_EQ(files.path_kind(base + u"\\runtime\\marker"), platform::PathKind::file);
    files.delete_file(base + u"\\download-python.zip");
    EXPECT_EQ(files.path_kind(base + u"\\download-python.zip"), platform::PathKind::absent);
    fs::remove_all(folder);
}

}  // namespace
