// Request turns of the POSIX host built without libfcgi: every process is
// a CGI process with its one request, whatever its standard input is.
#include <cstddef>

#include "host/fastcgi.h"
#include "host/host.h"

namespace cgibind {
namespace {

struct Requests {
  bool HANDED_OUT;  // the process's own request has been handed out
  bool SERVING;
};

Requests R{false, false};

}  // namespace

void FASTCGI_PUT_OUTPUT(const char *, size_t) {}
void FASTCGI_PUT_ERROR(const char *, size_t) {}
size_t FASTCGI_GET_INPUT(char *, size_t) {
  return 0;
}

bool HOST_END_REQUEST() {
  const bool serving = R.SERVING;
  R.SERVING = false;
  return serving;
}

bool HOST_NEXT_REQUEST() {
  if (R.HANDED_OUT) return false;
  R.HANDED_OUT = R.SERVING = true;
  return true;
}

}  // namespace cgibind
