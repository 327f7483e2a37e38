// Running the COBOL compiler, in a directory of the program's own that
// goes away with it.
#pragma once

#include <string>
#include <vector>

namespace cgibind_table {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class WorkDirectory {
 public:
  WorkDirectory();
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory &) = delete;
  WorkDirectory &operator=(const WorkDirectory &) = delete;
  bool MADE() const { return !path_.empty(); }
  const std::string &PATH() const { return path_; }

 private:
  std::string path_;
};

// Runs PROGRAM (found on PATH when it has no '/') with ARGUMENTS, its
// standard output and error together in OUTPUT. The exit status, or -1
// when it could not be started (OUTPUT then says why).
int RUN(const std::string &program, const std::vector<std::string> &arguments,
        const std::string &work, std::string *output);

// The whole of the file PATH; false when it cannot be read.
bool READ_FILE(const std::string &path, std::string *text);

}  // namespace cgibind_table
