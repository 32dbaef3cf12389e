#include "tests/support/run_tablica.h"

#include "tests/built_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

void WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

[[noreturn]] void Die(const char* what) {
  const std::string message =
      std::string("run_tablica: ") + what + ": " + std::strerror(errno) + "\n";
  (void)!write(2, message.data(), message.size());
  _exit(127);
}

// 0, or the errno of the step that failed.
int EnterPrivateMounts() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return errno;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
}

constexpr char RunLock[] = "/run/lock";

// Asked before a fork, never in the child: there a stat goes through
// umockdev's LD_PRELOAD wrapper, whose lock another thread of this process
// may have held at the fork, and the child would wait for it forever.
bool MachineHasRunLock() {
  struct stat folder {};
  return stat(RunLock, &folder) == 0;
}

// Within private mounts: /run/lock as asked. Where the machine has no
// /run/lock to mount on, /run itself gets an empty tmpfs.
int MountLockFolder(LockFolder kind, const std::string& source, bool machineHasRunLock) {
  if (kind == LockFolder::Missing || !machineHasRunLock) {
    if (mount("tablica-run", "/run", "tmpfs", 0, "mode=755") != 0) return errno;
    if (kind == LockFolder::Missing) return 0;
    if (mkdir(RunLock, 01777) != 0) return errno;
  }
  const bool mounted = source.empty()
                           ? mount("tablica-lock", RunLock, "tmpfs", 0, "mode=1777") == 0
                           : mount(source.c_str(), RunLock, nullptr, MS_BIND, nullptr) == 0;
  if (!mounted) return errno;
  if (kind == LockFolder::ReadOnly &&
      mount(nullptr, RunLock, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return errno;
  }
  return 0;
}

// In the child: a private /dev with only the requested entries.
void EnterPrivateDev(const std::string& staging, const Invocation& run) {
  if (mount("tablica-dev", staging.c_str(), "tmpfs", 0, "mode=755") != 0) Die("tmpfs");
  for (const auto& [name, source] : run.devices) {
    const std::string entry = staging + '/' + name;
    close(open(entry.c_str(), O_CREAT | O_WRONLY, 0600));
    if (mount(source.c_str(), entry.c_str(), nullptr, MS_BIND, nullptr) != 0) Die("bind");
  }
  for (const auto& [name, target] : run.links) {
    if (symlink(target.c_str(), (staging + '/' + name).c_str()) != 0) Die("symlink");
  }
  if (mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) Die("move to /dev");
}

struct Child {
  pid_t pid;
  int in, out, err;
  std::string staging;
  std::chrono::steady_clock::time_point start;
};

Child Start(const Invocation& run) {
  char stagingTemplate[] = "/tmp/tablica-dev-XXXXXX";
  if (mkdtemp(stagingTemplate) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string staging = stagingTemplate;

  const std::string executable = run.executable.empty() ? TablicaExecutable() : run.executable;
  std::vector<std::string> words{executable};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const bool machineHasRunLock = MachineHasRunLock();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (run.privateDev || run.lockFolder) {
      errno = EnterPrivateMounts();
      if (errno != 0) Die("private mounts");
    }
    if (run.privateDev) EnterPrivateDev(staging, run);
    if (run.privateDev || run.lockFolder) {
      errno = MountLockFolder(run.lockFolder.value_or(LockFolder::Private), run.lockFolderSource,
                              machineHasRunLock);
      if (errno != 0) Die("lock folder");
    }
    dup2(in[0], 0);
    switch (run.output) {
    case StandardOutput::Pipe:
      dup2(out[1], 1);
      break;
    case StandardOutput::ReaderGone:
      close(out[0]);
      dup2(out[1], 1);
      break;
    case StandardOutput::Closed:
      close(1);
      break;
    }
    dup2(err[1], 2);
    close_range(3, ~0u, 0);  // the run gets the three standard streams, nothing of ours
    execve(executable.c_str(), argv.data(), envp.data());
    Die("execve");
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (run.output == StandardOutput::ReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  return {pid, in[1], out[0], err[0], staging, start};
}

Outcome Finish(Child& child, const RunWatch& watcher) {
  Outcome outcome;
  pollfd watch[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {watcher.line, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = (child.out >= 0) + 1;
  while (open > 0) {
    if (poll(watch, 3, 30000) <= 0) break;
    for (int i = 0; i < 3; ++i) {
      if (watch[i].fd < 0 || watch[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(watch[i].fd, buffer, sizeof buffer);
      if (n > 0 && i == 2) {
        if (watcher.arrived) watcher.arrived({buffer, static_cast<std::size_t>(n)});
      } else if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (i == 2) {
        if (n < 0 && errno == EAGAIN) continue;
        watch[i].fd = -1;  // the caller owns the line
      } else {
        close(watch[i].fd);
        watch[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  if (watcher.ended) watcher.ended(usage);
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - child.start);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (child.in >= 0) close(child.in);
  rmdir(child.staging.c_str());
  return outcome;
}

}  // namespace

std::string TablicaExecutable() { return built::Tablica; }

bool UsePrivateLockFolder() {
  if (const int error = EnterPrivateMounts()) {
    std::fprintf(stderr, "private mounts: %s\n", std::strerror(error));
    return false;
  }
  if (const int error = MountLockFolder(LockFolder::Private, "", MachineHasRunLock())) {
    std::fprintf(stderr, "private /run/lock: %s\n", std::strerror(error));
    return false;
  }
  return true;
}

Outcome RunTablica(const Invocation& run, const RunWatch& watch) {
  Child child = Start(run);
  if (run.input) {
    (void)!write(child.in, run.input->data(), run.input->size());
    close(child.in);
    child.in = -1;
  }
  return Finish(child, watch);
}

Outcome RunTablicaDuring(const Invocation& run, int waitMs,
                         const std::function<void(pid_t, int)>& during) {
  Child child = Start(run);
  usleep(static_cast<useconds_t>(waitMs) * 1000);
  during(child.pid, child.in);
  return Finish(child, {});
}

Outcome RunTablicaAnsweringLater(const Invocation& run, int waitMs, const std::string& line,
                                 bool& endedBeforeAnswer) {
  return RunTablicaDuring(run, waitMs, [&](pid_t pid, int input) {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    endedBeforeAnswer = info.si_pid == pid;
    (void)!write(input, line.data(), line.size());
  });
}

}  // namespace testing_support
