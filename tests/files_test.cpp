// Replacing a file on real files in a folder of the test's own: links planted
// at the new file's name, targets that are not regular files, a full disk.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "os/error_text.h"
#include "os/files.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TemporaryFolder;

// Every name in the folder with what it is, and where each link points.
std::map<std::string, std::string> Listing(const std::string& folder) {
  // symlink_status looks at each entry itself, so a link is listed with its target and never
  // followed. Regular files carry their content, so comparing two listings catches both new names
  // and changed contents. The map keeps names sorted, so directory order does not matter.
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string what = "other";
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      what = "file: " + ReadFile(entry.path().string());
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else if (fs::is_fifo(status)) {
      what = "fifo";
    }
    listing[entry.path().filename().string()] = what;
  }
  return listing;
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next step.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOneLeavingNothingBeside) {
  TemporaryFolder folder;
  const std::string target = folder.Path() + "/board.svg";
  // Two replacements in a row must leave only the target, holding the second content, and nothing
  // named after it.
  ASSERT_EQ(os::ReplaceFileWith(target, "first"), 0);
  ASSERT_EQ(os::ReplaceFileWith(target, "second"), 0);
  EXPECT_EQ(Listing(folder.Path()),
            (std::map<std::string, std::string>{{"board.svg", "file: second"}}));
}

TEST(ReplaceFile, NeverFollowsALinkPlantedAtTheNewFilesName) {
  TemporaryFolder folder;
  const std::string target = folder.Path() + "/board.svg";
  const std::string victim = folder.Path() + "/victim";
  Write(victim, "keep");
  // Far more names than one process of tests takes, so whichever comes next is planted.
  constexpr int Planted = 2000;
  // The names ReplaceFileWith is expected to try are built from the target, ".partial-", this
  // process's id, "-" and a counter. Each of the 2000 such names from 0 up is made a link to
  // victim.
  const std::string planted = target + ".partial-" + std::to_string(getpid()) + "-";
  for (int n = 0; n < Planted; ++n) {
    ASSERT_EQ(symlink(victim.c_str(), (planted + std::to_string(n)).c_str()), 0);
  }
  const auto before = Listing(folder.Path());
  // With every name taken it gives up with EEXIST, and the folder lists the same as before,
  // victim's content included.
  EXPECT_EQ(os::ReplaceFileWith(target, "picture"), EEXIST) << "every name it tried was taken";
  EXPECT_EQ(Listing(folder.Path()), before);

  // With every other name free again, it skips the taken ones and writes none through.
  for (int n = 1; n < Planted; n += 2) ASSERT_EQ(unlink((planted + std::to_string(n)).c_str()), 0);
  ASSERT_EQ(os::ReplaceFileWith(target, "picture"), 0);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(ReadFile(target), "picture");
  // 2 + 2000 / 2 = 1002 entries: board.svg, victim and the 1000 even-numbered links.
  EXPECT_EQ(Listing(folder.Path()).size(), 2 + Planted / 2) << "the target, the victim, the links";
}

struct Refusal {
  const char* what;
  // make plants the non-regular thing at target. The folder argument is there for the case that
  // needs a second entry to link to.
  void (*make)(const std::string& target, const std::string& folder);
};

TEST(ReplaceFile, RefusesATargetThatIsNotARegularFileAndTouchesNothing) {
  const Refusal cases[] = {
      {"a FIFO",
       [](const std::string& target, const std::string&) { mkfifo(target.c_str(), 0600); }},
      {"a link to a device",
       [](const std::string& target, const std::string&) { symlink("/dev/null", target.c_str()); }},
      {"a folder",
       [](const std::string& target, const std::string&) { mkdir(target.c_str(), 0700); }},
      {"a link to a folder",
       [](const std::string& target, const std::string& folder) {
         mkdir((folder + "/pictures").c_str(), 0700);
         symlink((folder + "/pictures").c_str(), target.c_str());
       }},
  };
  for (const Refusal& refusal : cases) {
    // Each case gets a fresh folder, so what one case made cannot show up in the next listing.
    TemporaryFolder folder;
    const std::string target = folder.Path() + "/board.svg";
    refusal.make(target, folder.Path());
    const auto before = Listing(folder.Path());
    // This checks that make really put something at board.svg; without it, the unchanged listing
    // would prove nothing.
    ASSERT_EQ(before.count("board.svg"), 1U) << refusal.what;
    EXPECT_EQ(os::ReplaceFileWith(target, "picture"), os::NotRegularFile) << refusal.what;
    EXPECT_EQ(Listing(folder.Path()), before) << refusal.what;
  }
  EXPECT_EQ(os::ErrorText(os::NotRegularFile), "not a regular file");
  EXPECT_EQ(os::PolishErrorText(os::NotRegularFile), "to nie jest zwykly plik");
}

// In a child with a private mount namespace: a tmpfs of two pages holds the
// old file, and the new one cannot fit. The child says what it saw.
std::string ReplaceOnAFullDisk(const std::string& folder) {
  // The child's mounts must not reach the test process, so a pipe carries the child's report back
  // as text.
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string seen;
    // A plain mount namespace needs privilege, so the second try adds a user namespace, which can
    // give one without it. Mounts under / are then made private, so the 8 KiB tmpfs laid over
    // folder stays inside this child.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      seen = "skip: no mount namespace";
    } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount("tablica-full", folder.c_str(), "tmpfs", 0, "size=8k") != 0) {
      seen = "skip: no tmpfs";
    } else {
      const std::string target = folder + "/board.svg";
      Write(target, "old");
      // 1 MiB of content cannot fit in the 8 KiB tmpfs that already holds "old", so this write
      // must fail.
      const int code = os::ReplaceFileWith(target, std::string(std::size_t{1} << 20, 'x'));
      seen = std::to_string(code) + " " + os::ErrorText(code);
      for (const auto& [name, what] : Listing(folder)) seen += "; " + name + " " + what;
    }
    (void)!write(report[1], seen.data(), seen.size());
    // _exit ends the child without running the exit handlers and destructors it inherited from the
    // test process.
    _exit(0);
  }
  // The parent closes its write end, so read returns 0 once the child has exited.
  close(report[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  close(report[0]);
  waitpid(child, nullptr, 0);
  return seen;
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAloneAndNamesTheReason) {
  TemporaryFolder folder;
  const std::string seen = ReplaceOnAFullDisk(folder.Path());
  // Where the system allows neither a namespace nor a tmpfs, the test is skipped with the child's
  // reason.
  if (seen.rfind("skip: ", 0) == 0) GTEST_SKIP() << seen;
  // The expected report is ENOSPC and its text, then board.svg still holding "old" and nothing
  // else in the folder.
  EXPECT_EQ(seen, std::to_string(ENOSPC) + " No space left on device; board.svg file: old");
}

// other.csv has the same content as kursy.csv but is a different file, so SameFile must go by
// identity, not by content.
TEST(SameFile, IsTheFileItselfThroughAnyLinkAndNoOther) {
  TemporaryFolder folder;
  const std::string rates = folder.Path() + "/kursy.csv";
  Write(rates, "1;4,1;4,2\n");
  Write(folder.Path() + "/other.csv", "1;4,1;4,2\n");
  ASSERT_EQ(link(rates.c_str(), (folder.Path() + "/hard.csv").c_str()), 0);
  ASSERT_EQ(symlink(rates.c_str(), (folder.Path() + "/soft.csv").c_str()), 0);
  const struct {
    const char* name;
    bool same;
  } cases[] = {
      {"kursy.csv", true}, {"./kursy.csv", true}, {"hard.csv", true},
      {"soft.csv", true},  {"other.csv", false},  {"missing.csv", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::SameFile(rates, folder.Path() + "/" + c.name), c.same) << c.name;
  }
  // A missing file does not count as the same as itself.
  EXPECT_FALSE(os::SameFile(folder.Path() + "/missing.csv", folder.Path() + "/missing.csv"));
}

}  // namespace
