#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <set>
#include <string>

namespace testing_support {

// Bytes given by value, such as a frame on the wire.
std::string Bytes(std::initializer_list<int> values);

// The whole file, or empty when it cannot be read.
std::string ReadFile(const std::string& path);

// What a shell command prints on its standard output.
std::string CommandOutput(const std::string& command);

struct Ran {
  int exitCode = -1;
  std::string output;  // standard output, and standard error as ERRORS sends it
};

// A shell command's exit code and what it printed.
Ran Shell(const std::string& command, const std::string& errors = "2>&1");

// The names under /proc/<pid>/fd.
std::set<std::string> OpenDescriptorsOf(pid_t pid);

// A folder of its own under /tmp, removed with everything in it.
class TemporaryFolder {
public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// An empty regular file under /tmp, removed with the object.
class TemporaryFile {
public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

}  // namespace testing_support
