// The real program where the machine or the network is against it: a runtime folder another
// local user prepared, a running instance that hangs, a name server that never answers, a server
// that never responds when the display is told to stop, and text in its logs that a server chose.
// Each group starts its programs side by side, so the whole file takes about half a minute.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "e2e_support.h"

namespace plasma::e2e {
namespace {

const std::string kSize = "320x200";

std::string display() { return (binDir() / "plasma-display").string(); }

Environment headless(const std::optional<fs::path>& runtime, const std::string& instance) {
  Environment env = cleanEnvironment();
  env["PLASMA_HEADLESS"] = kSize;
  env["PLASMA_INSTANCE"] = instance;
  env["XDG_RUNTIME_DIR"] = runtime ? std::optional<std::string>(runtime->string()) : std::nullopt;
  return env;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A command line run in a private mount namespace, so it can lay its own /tmp or resolver
// configuration over the machine's without touching them; exec keeps the pid. The program is
// opened before the set-up and run through that descriptor, so a checkout that itself lives under
// /tmp is not hidden by the private /tmp laid over it.
std::vector<std::string> inPrivateMounts(const std::string& setUp, const std::vector<std::string>& argv) {
  std::string command = "exec 9<'" + argv.at(0) + "' && " + setUp + " && exec /proc/self/fd/9";
  for (std::size_t i = 1; i < argv.size(); ++i) command += " '" + argv[i] + "'";
  return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", command};
}

bool root() { return ::geteuid() == 0; }

// ---- the runtime folder ----

TEST(RuntimeFolder, AFolderAnotherUserCouldChangeIsNeverUsed) {
  if (!root()) GTEST_SKIP() << "needs root to make folders of another user";
  TempFolder tmp;
  const fs::path victim = tmp.path / "victim";
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder)> prepare;
    std::string expected;  // in stderr
    std::unique_ptr<Child> child;
  };
  std::vector<Case> cases;
  cases.push_back({"other-user",
                   [&](const fs::path& f) {
                     fs::create_directory(f);
                     ::chmod(f.c_str(), 0777);
                     EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     // A lock planted as a link would make the display create or truncate a file.
                     fs::create_symlink(victim, f / "other-user.lock");
                     fs::create_symlink(victim, f / "status-other-user.json");
                   },
                   "belongs to uid 65534",
                   nullptr});
  cases.push_back({"symlink",
                   [&](const fs::path& f) {
                     fs::create_directory(tmp.path / "elsewhere");
                     fs::create_directory_symlink(tmp.path / "elsewhere", f);
                   },
                   "is a symbolic link", nullptr});
  cases.push_back({"group-writable",
                   [&](const fs::path& f) {
                     fs::create_directory(f);
                     ::chmod(f.c_str(), 0770);
                   },
                   "has mode 0770", nullptr});
  cases.push_back({"a-file", [&](const fs::path& f) { writeFile(f, "x"); }, "is not a folder", nullptr});
  for (Case& c : cases) {
    const fs::path runtime = tmp.path / c.name;
    fs::create_directory(runtime);
    c.prepare(runtime / "plasma-display");
    c.child = std::make_unique<Child>(std::vector<std::string>{display(), "3", "0", "http://127.0.0.1:9"},
                                      headless(runtime, c.name), tmp.path / ("log-" + c.name));
  }
  // No runtime folder of a session: the fallback in /tmp, which here is a private one where
  // "another user" made the folder first.
  Child fallback(inPrivateMounts("mount -t tmpfs tmpfs /tmp && mkdir -m 0777 /tmp/plasma-display-0 && "
                                 "chown 65534 /tmp/plasma-display-0",
                                 {display(), "3", "0", "http://127.0.0.1:9"}),
                 headless(std::nullopt, "fallback"), tmp.path / "log-fallback");
  // And the same with /tmp empty: the display makes its own folder, private to it.
  Child fresh(inPrivateMounts("mount -t tmpfs tmpfs /tmp", {display(), "3", "0", "http://127.0.0.1:9"}),
              headless(std::nullopt, "fresh"), tmp.path / "log-fresh");

  for (Case& c : cases) {
    ASSERT_TRUE(eventually([&] { return contains(c.child->err(), c.expected); }, milliseconds(8000)))
        << c.name << ": " << c.child->err();
    EXPECT_TRUE(contains(c.child->err(), "running without the single-instance lock, the status file"))
        << c.name << ": " << c.child->err();
  }
  ASSERT_TRUE(eventually([&] { return contains(fallback.err(), "/tmp/plasma-display-0 belongs to uid 65534"); },
                         milliseconds(8000)))
      << fallback.err();
  const fs::path freshFolder = "/proc/" + std::to_string(fresh.pid()) + "/root/tmp/plasma-display-0";
  ASSERT_TRUE(eventually([&] { return fs::exists(freshFolder / "status-fresh.json"); }, milliseconds(8000)))
      << fresh.err();
  struct stat st {};
  ASSERT_EQ(::lstat(freshFolder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // They all run on, and stop as asked.
  for (Case& c : cases) {
    EXPECT_TRUE(c.child->running()) << c.name;
    c.child->signal(SIGTERM);
  }
  fallback.signal(SIGTERM);
  fresh.signal(SIGTERM);
  for (Case& c : cases) EXPECT_EQ(c.child->wait(milliseconds(3000)), 0) << c.name << ": " << c.child->err();
  EXPECT_EQ(fallback.wait(milliseconds(3000)), 0) << fallback.err();
  EXPECT_EQ(fresh.wait(milliseconds(3000)), 0) << fresh.err();

  EXPECT_FALSE(fs::exists(victim)) << "a file was made through a planted link";
  EXPECT_FALSE(fs::exists(tmp.path / "elsewhere" / "symlink.lock"));
  EXPECT_FALSE(fs::exists(tmp.path / "group-writable" / "plasma-display" / "status-group-writable.json"));
}

TEST(RuntimeFolder, LinksLeftInItsOwnFolderAreReplacedNotFollowed) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "plasma-display";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = tmp.path / "victim";
  writeFile(victim, "precious\n");
  for (const char* name : {"status-links.json", "status-links.json.tmp", "screenshot-links.png",
                           "screenshot-links.png.tmp", "links.lock"}) {
    fs::create_symlink(victim, folder / name);
  }

  Child d({display(), "3", "0", "http://127.0.0.1:9"}, headless(tmp.path, "links"), tmp.path / "log");
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(fs::symlink_status(folder / "status-links.json")); },
                         milliseconds(8000)))
      << d.err();
  d.signal(SIGUSR1);
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(fs::symlink_status(folder / "screenshot-links.png")); },
                         milliseconds(3000)))
      << d.err();
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(milliseconds(3000)), 0);
  EXPECT_EQ(readText(victim), "precious\n");
  EXPECT_TRUE(contains(d.err(), "cannot open the instance lock")) << d.err();
  EXPECT_EQ(jsonField(readText(folder / "status-links.json"), "pid"), std::to_string(d.pid()));
}

// ---- a second start ----

// Holds an instance's lock the way a running display does, with a socket that never answers.
struct HungInstance {
  HungInstance(const fs::path& folder, const std::string& name, bool fullQueue) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    lockFd = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    const std::string pid = std::to_string(::getpid()) + "\n";
    EXPECT_EQ(::write(lockFd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (folder / (name + ".sock")).string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listenFd, 0), 0);
    // With the queue full, a blocking connect would wait for ever.
    for (int i = 0; fullQueue && i < 64; ++i) {
      const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(c);
        break;
      }
      queued.push_back(c);
    }
  }
  ~HungInstance() {
    for (int c : queued) ::close(c);
    ::close(listenFd);
    ::close(lockFd);
  }
  int lockFd = -1, listenFd = -1;
  std::vector<int> queued;
};

TEST(SecondStart, AHungInstanceIsReportedWithinAboutASecond) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "plasma-display";
  HungInstance silent(folder, "silent", false);
  HungInstance full(folder, "full", true);
  const auto start = Clock::now();
  Child toSilent({display(), "3", "0"}, headless(tmp.path, "silent"), tmp.path / "silent");
  Child toFull({display(), "3", "0"}, headless(tmp.path, "full"), tmp.path / "full");
  for (Child* c : {&toSilent, &toFull}) {
    EXPECT_EQ(c->wait(milliseconds(4000)), 1) << c->err();
    EXPECT_TRUE(contains(c->err(), "another display (pid " + std::to_string(::getpid()) + ") holds ")) << c->err();
    EXPECT_TRUE(contains(c->err(), "did not answer within 1 s; not starting")) << c->err();
  }
  EXPECT_LT(secondsSince(start), 2.5);
}

TEST(SecondStart, AFolderRemovedUnderTheRunningDisplayIsTakenBack) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "plasma-display";
  const std::vector<std::string> argv = {display(), "3", "0", "http://127.0.0.1:9"};
  Child first(argv, headless(tmp.path, "gone"), tmp.path / "first");
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "status-gone.json"); }, milliseconds(8000))) << first.err();
  fs::remove_all(folder);
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "gone.lock") && fs::exists(folder / "gone.sock"); },
                         milliseconds(2500)))
      << first.err();
  EXPECT_TRUE(contains(first.err(), "was removed; taken again")) << first.err();
  Child second(argv, headless(tmp.path, "gone"), tmp.path / "second");
  EXPECT_EQ(second.wait(milliseconds(2000)), 0) << second.err();
  EXPECT_EQ(second.err(), "");
  EXPECT_TRUE(first.running());
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "status-gone.json"); }, milliseconds(6000)));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(milliseconds(3000)), 0);
}

// ---- the network ----

// A UDP socket on a loopback address that takes every query and answers none.
struct SilentNameServer {
  SilentNameServer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, kAddress, &a.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~SilentNameServer() { ::close(fd); }
  static constexpr const char* kAddress = "127.1.7.53";
  int fd = -1;
  bool bound = false;
};

// A TCP server that takes connections into its queue and never reads or answers.
struct MuteServer {
  MuteServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~MuteServer() { ::close(fd); }
  int fd = -1;
  std::string url;
};

std::optional<std::string> statusField(const fs::path& runtime, const std::string& instance, const std::string& name) {
  return jsonField(readText(runtime / "plasma-display" / ("status-" + instance + ".json")), name);
}

TEST(Network, NoNameServerOrServerHoldsTheFirstPageOrTheStop) {
  if (!root()) GTEST_SKIP() << "needs root for a private resolver configuration";
  SilentNameServer dns;
  if (!dns.bound) GTEST_SKIP() << "cannot listen on " << SilentNameServer::kAddress << ":53";
  TempFolder tmp;
  // Four tries of five seconds: the resolver thread lives for twenty seconds or more.
  writeFile(tmp.path / "resolv.conf",
            std::string("nameserver ") + SilentNameServer::kAddress + "\noptions timeout:5 attempts:4\n");
  MuteServer mute;
  const auto start = Clock::now();
  Child silent(inPrivateMounts("mount --bind '" + (tmp.path / "resolv.conf").string() + "' /etc/resolv.conf",
                               {display(), "3", "0", "http://timetable.plasma-test.example:41700"}),
               headless(tmp.path, "dns"), tmp.path / "dns");
  Child stalled({display(), "3", "0", mute.url}, headless(tmp.path, "mute"), tmp.path / "mute");

  // The mute server holds the start-up fetch: a stop now ends the program at once.
  std::this_thread::sleep_for(milliseconds(4000));
  ASSERT_TRUE(stalled.running()) << stalled.err();
  EXPECT_FALSE(statusField(tmp.path, "mute", "pid").has_value()) << "the first load is still waiting";
  const auto stopMute = Clock::now();
  stalled.signal(SIGTERM);
  EXPECT_EQ(stalled.wait(milliseconds(2000)), 0) << stalled.err();
  const double muteStop = secondsSince(stopMute);

  // Two seconds of splash, five to connect (name resolution included): the first page comes
  // within the load's bound although the resolver thread is still waiting for its answer.
  ASSERT_TRUE(eventually([&] { return statusField(tmp.path, "dns", "failures") == "1"; }, milliseconds(12000)))
      << silent.err();
  const double firstPage = secondsSince(start);
  EXPECT_LT(firstPage, 9.5);
  EXPECT_EQ(statusField(tmp.path, "dns", "page"), "black");
  EXPECT_TRUE(contains(silent.err(), "timetable http://timetable.plasma-test.example:41700/tabs/"))
      << silent.err();
  const auto stopDns = Clock::now();
  silent.signal(SIGTERM);
  EXPECT_EQ(silent.wait(milliseconds(2000)), 0) << silent.err();
  const double dnsStop = secondsSince(stopDns);
  std::printf("first page with a silent name server after %.1f s; stop with a fetch in flight: %.2f s "
              "(mute server), %.2f s (silent name server)\n",
              firstPage, muteStop, dnsStop);
}

// ---- what the logs and the status file show ----

TEST(Logs, ServerTextIsEscapedAndPasswordsAreMasked) {
  TempFolder tmp;
  // A picture path with a terminal's clear-screen, a carriage return that would overwrite the
  // line, a forged log line, a C1 control and a long UTF-8 tail to be cut.
  std::string path = "/no/such/\x1b[2J\rplasma-display: forged line\xc2\x9b" "31m";
  for (int i = 0; i < 150; ++i) path += "\xc3\xa9";
  std::string document = "OK\n20\n20\n15\n2\n0\n0\n4\n1\n\n\n|\n|\n|\n|\n|||\n|||\n|||\n|||\n|||\n|||\n|||\n|||\n";
  document += path + "\n7:31\n";
  fs::create_directory(tmp.path / "docs");
  writeFile(tmp.path / "docs" / "circuit-3.txt", document);
  Sim sim(tmp.path / "sim", 0, {"--documents", (tmp.path / "docs").string()});
  ASSERT_FALSE(sim.url.empty());
  const std::string withUser = "http://operator:s3cret@" + sim.url.substr(7);
  Child good({display(), "3", "0", withUser}, headless(tmp.path, "good"), tmp.path / "good");
  Child failing({display(), "3", "0", "http://operator:s3cret@127.0.0.1:9"}, headless(tmp.path, "failing"),
                tmp.path / "failing");

  ASSERT_TRUE(eventually([&] { return contains(good.err(), "picture "); }, milliseconds(8000))) << good.err();
  ASSERT_TRUE(eventually([&] { return statusField(tmp.path, "failing", "failures") == "1"; }, milliseconds(8000)));
  good.signal(SIGTERM);
  failing.signal(SIGTERM);
  EXPECT_EQ(good.wait(milliseconds(3000)), 0);
  EXPECT_EQ(failing.wait(milliseconds(3000)), 0);

  const std::string log = good.err();
  EXPECT_TRUE(contains(log, "\\x1b[2J\\rplasma-display: forged line\\u009b31m")) << log;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(log[i]);
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "raw byte " << int(c) << " at " << i;
  }
  // The cut falls between two characters: the line ends in a whole "é" and the ellipsis.
  EXPECT_TRUE(contains(log, "\xc3\xa9...")) << log;
  EXPECT_EQ(log.find("\xc3..."), std::string::npos);
  EXPECT_FALSE(contains(log, "\nplasma-display: forged")) << log;

  for (const std::string& text :
       {failing.err(), readText(tmp.path / "plasma-display" / "status-failing.json"),
        readText(tmp.path / "plasma-display" / "status-good.json"), good.err()}) {
    EXPECT_FALSE(contains(text, "s3cret")) << text;
  }
  EXPECT_TRUE(contains(failing.err(), "timetable http://operator:***@127.0.0.1:9/tabs/")) << failing.err();
  EXPECT_EQ(statusField(tmp.path, "good", "serverBaseUrl"), "http://operator:***@" + sim.url.substr(7));
}

TEST(StartArguments, ABaseUrlWithAQueryOrFragmentIsRefused) {
  TempFolder tmp;
  Child query({display(), "3", "0", "http://timetable/?x=1"}, headless(tmp.path, "q"), tmp.path / "q");
  Child fragment({display(), "3", "0", "http://timetable#top"}, headless(tmp.path, "f"), tmp.path / "f");
  EXPECT_EQ(query.wait(milliseconds(5000)), 2);
  EXPECT_EQ(fragment.wait(milliseconds(5000)), 2);
  EXPECT_TRUE(contains(query.err(), "has a query (\"?\")")) << query.err();
  EXPECT_TRUE(contains(fragment.err(), "has a fragment (\"#\")")) << fragment.err();
}

}  // namespace
}  // namespace plasma::e2e
