/*
 * Keeps a temporary directory for as long as its object lives, and runs a program to its end with
 * standard output and error caught in a file in the directory given. RUN reads that file back
 * through READ_FILE once the child has been waited for.
 */
#include "cobc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace cgibind_table {

WorkDirectory::WorkDirectory() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
      "/cgibind-table.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  // When it fails path_ stays empty, which MADE() reports and the destructor takes as nothing to
  // remove.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

WorkDirectory::~WorkDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int RUN(const std::string &program, const std::vector<std::string> &arguments,
        const std::string &work, std::string *output) {
  const std::string log = work + "/cobc.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open of descriptor 1: the two then share one file offset, so neither stream
  // overwrites the other's lines.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // The pointers lead into words, which must stay unchanged until the spawn.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (failed != 0) {
    *output = std::strerror(failed);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *output = std::strerror(errno);
      return -1;
    }
  }
  READ_FILE(log, output);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *output += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")\n";
  // Signal 9 gives 137, for example.
  return 128 + WTERMSIG(status);
}

bool READ_FILE(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace cgibind_table
