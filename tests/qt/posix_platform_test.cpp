// The POSIX layer's translations: unpack requests into bsdtar and unzip (run for real on real
// archives), SHA-256, the unreadable registry, the host job over real children (and, as root, in a
// private PID namespace).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// A tool still running at its limit reads as Windows reports it, a non-zero code: it counts as failed.
TEST(ToolRun, AToolStillRunningAtTheLimitReadsAs259) {
    EXPECT_EQ(platform::finish_tool(platform::start_process({u"/bin/sleep", {u"1"}, {}, {}, {}, {}, {}}), 20), 259);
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

// The job's own children, as the host starts the loader. Plain handles, closed by hand: the closes
// are what the tests are about.
platform::Handle start_in(platform::Handle job, std::u16string program, std::vector<std::u16string> arguments,
                          platform::Handle output = nullptr) {
    return platform::start_process({std::move(program), std::move(arguments), nullptr, output, nullptr, u"", job})
        .release();
}

// Closing the job kills the groups that still run, and reaps their leaders. An ended group's number
// stays the job's, held by the leader's zombie, until the job forgets the group as it puts the next
// child in: then nothing but that zombie is left in it.
TEST(Job, KillsTheGroupsThatRunAndForgetsTheEndedOnes) {
    const platform::Handle job = platform::create_kill_on_close_job().release();
    const platform::Handle ended = start_in(job, u"/bin/sleep", {u"0"});
    ASSERT_TRUE(ended);
    const pid_t ended_group = ended->child->pid;
    platform::wait_for_process(ended, 10000);
    EXPECT_EQ(platform::process_exit_status(ended).status, std::optional<std::uint32_t>(0));
    platform::close_handle(ended);  // as the host does once the loader has ended
    EXPECT_EQ(killpg(ended_group, 0), 0);  // the zombie still holds the number
    const platform::Handle running = start_in(job, u"/bin/sleep", {u"30"});
    ASSERT_TRUE(running);
    ASSERT_EQ(job->leaders.size(), 1u);
    EXPECT_EQ(job->leaders[0]->pid, running->child->pid);
    const platform::ProcessExit still = platform::process_exit_status(running);
    EXPECT_TRUE(still.known);
    EXPECT_EQ(still.status, std::nullopt);  // still running
    EXPECT_EQ(killpg(ended_group, 0), -1);  // forgotten, and its leader reaped

    platform::close_handle(job);
    EXPECT_EQ(killpg(running->child->pid, 0), -1);  // killed and reaped
    const platform::ProcessExit killed = platform::process_exit_status(running);
    EXPECT_TRUE(killed.known);
    EXPECT_EQ(killed.status, std::optional<std::uint32_t>(128u + SIGKILL));
    platform::close_handle(running);
}

// Closing the job kills every process of a group, not only its leader: a child the loader started
// ends with the host, also once the loader itself has ended (its group is kept while the child runs).
TEST(Job, ClosingKillsTheLeadersChildrenToo) {
    for (const bool leader_ends : {false, true}) {
        SCOPED_TRACE(leader_ends ? "the leader has ended" : "the leader runs");
        platform::PipeEnds pipe;
        ASSERT_TRUE(platform::create_pipe(0, pipe));
        const platform::Handle job = platform::create_kill_on_close_job().release();
        const std::u16string script = leader_ends ? u"sleep 300 & echo $!" : u"sleep 300 & echo $!; wait";
        const platform::Handle leader = start_in(job, u"/bin/sh", {u"-c", script}, pipe.write.get());
        ASSERT_TRUE(leader);
        pipe.write.reset();
        char line[32] = {};
        std::size_t got = 0;
        ASSERT_TRUE(platform::read_pipe(pipe.read.get(), line, sizeof line - 1, got));
        const pid_t child = static_cast<pid_t>(std::atoi(line));
        ASSERT_GT(child, 0);
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(watch, 0);
        platform::Handle next = nullptr;
        if (leader_ends) {
            platform::wait_for_process(leader, 10000);
            next = start_in(job, u"/bin/true", {});  // the job looks for ended groups
            EXPECT_EQ(job->leaders.size(), 2u);
        }

        platform::close_handle(job);
        pollfd ended{watch, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 10000), 1) << "the leader's child still runs";
        close(watch);
        if (ended.revents == 0) kill(child, SIGKILL);
        platform::close_handle(leader);
        platform::close_handle(next);
    }
}

// An ended loader's number cannot become another program's group while the job holds it: else
// closing the host would kill that program. Run in a private PID namespace, where the next number
// can be chosen, so that a program started after the loader's end is offered the loader's number.
TEST(Job, AnEndedGroupsNumberGoesToNoOtherProgram) {
    if (getpid() != 1) {  // not yet in the namespace: this test again, as its first process
        if (geteuid() != 0) GTEST_SKIP() << "a private PID namespace needs root";
        const platform::ProcessStart probe{
            u"/usr/bin/unshare", {u"-p", u"-f", u"--mount-proc", u"/bin/true"}, nullptr, nullptr, nullptr, u"", nullptr};
        if (platform::finish_tool(platform::start_process(probe), 10000) != 0) {
            GTEST_SKIP() << "unshare cannot make a private PID namespace here";
        }
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const platform::ProcessStart inside{
            u"/usr/bin/unshare",
            {u"-p", u"-f", u"--mount-proc", utf8_to_wide(self), u"--gtest_filter=Job.AnEndedGroupsNumberGoesToNoOtherProgram"},
            nullptr, platform::standard_error(), platform::standard_error(), u"", nullptr};
        EXPECT_EQ(platform::finish_tool(platform::start_process(inside), 60000), 0);
        return;
    }
    const platform::Handle job = platform::create_kill_on_close_job().release();
    const platform::Handle loader = start_in(job, u"/bin/true", {});
    ASSERT_TRUE(loader);
    const pid_t number = loader->child->pid;
    platform::wait_for_process(loader, 10000);
    platform::close_handle(loader);  // as the host does once the loader has ended
    std::ofstream("/proc/sys/kernel/ns_last_pid") << number - 1;
    // Another program in a session of its own, offered the loader's number.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char sleep_path[] = "/bin/sleep", seconds[] = "300";
    char* arguments[] = {sleep_path, seconds, nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, sleep_path, nullptr, &attributes, arguments, environ), 0);
    posix_spawnattr_destroy(&attributes);

    platform::close_handle(job);
    // A SIGKILL the close sent would end the program before this signal does.
    kill(other, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the job's close killed the program with number " << other;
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
