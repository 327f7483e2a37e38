// The host of the shared library, for Linux with the GNU C library: the
// run-time services over POSIX calls, with glibc's program_invocation_name
// for argument 0 and Linux's /proc/self/cmdline for the other arguments.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // program_invocation_name
#endif
// 64-bit file offsets on 32-bit systems too: CBL_READ_FILE takes an 8-byte
// offset.
#undef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/fastcgi.h"
#include "host/host.h"
#include "host/line_reader.h"
#include "host/processor.h"

namespace cgibind {
namespace {

// Double-byte character sets, by the lead bytes they use.
enum class LeadSet : uint8_t { NONE, SHIFT_JIS, WIDE, EUC };

// The host's own record: the character set found in the locale, the open
// console-input stream, the console's fill and whether the streams are a
// FastCGI request's. What a CGI process's calls look at is here, in the
// one page the first call writes anyway, not in the pages of the buffers
// or of the request turns.
struct PosixHost {
  bool LEAD_SET_KNOWN;
  LeadSet LEAD_SET;
  bool UTF8;                // the codeset is UTF-8; known with LEAD_SET
  bool FASTCGI_SERVING;     // a FastCGI request is being served
  int CONSOLE_INPUT;        // descriptor of the open ":CI:" stream, or -1
  uint32_t CONSOLE_LENGTH;  // bytes gathered in CONSOLE
  int FILE_ERROR;           // error number of the file handler's last failed
                            // operation; 0 when it had none
  const char *FILE_REASON;  // the reason of such a failure without an error
                            // number, or null
};

PosixHost HOST{false, LeadSet::NONE, false, false, -1, 0, 0, nullptr};

// Read buffer of the template file.
LineReader TEMPLATE_READER;

// Standard output gathered during an entry call: written when it fills and
// when the call ends, so that a template of many lines costs a few writes,
// not one a line. Nothing is held between calls. Its start is aligned so
// that a short response does not straddle two pages.
alignas(1024) char CONSOLE[65536];

// The codeset of the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty: the text after the first '.' up to any '@', upper case, without
// '-' and '_'.
void LOCALE_CODESET(char *out, size_t size) {
  out[0] = 0;
  static constexpr const char *VARIABLES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char *locale = nullptr;
  for (const char *name : VARIABLES) {
    locale = getenv(name);
    if (locale != nullptr && locale[0] != 0) break;
    locale = nullptr;
  }
  if (locale == nullptr) return;
  const char *dot = strchr(locale, '.');
  if (dot == nullptr) return;
  size_t n = 0;
  for (const char *p = dot + 1; *p != 0 && *p != '@' && n + 1 < size; ++p) {
    if (*p == '-' || *p == '_') continue;
    out[n++] = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
  }
  out[n] = 0;
}

LeadSet FIND_LEAD_SET() {
  struct Codeset {
    const char *NAME;
    LeadSet SET;
  };
  static constexpr Codeset CODESETS[] = {
      {"SJIS", LeadSet::SHIFT_JIS},  {"SHIFTJIS", LeadSet::SHIFT_JIS},
      {"CP932", LeadSet::SHIFT_JIS}, {"WINDOWS31J", LeadSet::SHIFT_JIS},
      {"MS932", LeadSet::SHIFT_JIS}, {"GBK", LeadSet::WIDE},
      {"CP936", LeadSet::WIDE},      {"BIG5", LeadSet::WIDE},
      {"BIG5HKSCS", LeadSet::WIDE},  {"CP950", LeadSet::WIDE},
      {"CP949", LeadSet::WIDE},      {"UHC", LeadSet::WIDE},
      {"EUCKR", LeadSet::EUC},       {"EUCCN", LeadSet::EUC},
      {"GB2312", LeadSet::EUC},
  };
  char codeset[32];
  LOCALE_CODESET(codeset, sizeof codeset);
  HOST.UTF8 = strcmp(codeset, "UTF8") == 0;
  for (const Codeset &c : CODESETS)
    if (strcmp(codeset, c.NAME) == 0) return c.SET;
  return LeadSet::NONE;
}

LeadSet CURRENT_LEAD_SET() {
  if (!HOST.LEAD_SET_KNOWN) {
    HOST.LEAD_SET = FIND_LEAD_SET();
    HOST.LEAD_SET_KNOWN = true;
  }
  return HOST.LEAD_SET;
}

}  // namespace

namespace {

// The library's settings as the process's own environment gives them,
// kept by SETTLE_PROCESS_SETTINGS: while a FastCGI worker serves, environ
// holds a request's parameters. A value is kept to its first SETTING_SIZE
// bytes, more than any setting needs.
constexpr const char *SETTING_NAMES[] = {"CGIBIND_MAX_BODY"};
constexpr size_t SETTING_COUNT = sizeof SETTING_NAMES / sizeof *SETTING_NAMES;
constexpr uint32_t SETTING_SIZE = 64;

struct Setting {
  bool SET;
  uint32_t LENGTH;
  char VALUE[SETTING_SIZE];
};

struct Settings {
  bool SETTLED;  // the values below stand for the environment
  Setting VALUES[SETTING_COUNT];
};

Settings SETTINGS{};

}  // namespace

void SETTLE_PROCESS_SETTINGS() {
  CURRENT_LEAD_SET();
  for (size_t i = 0; i < SETTING_COUNT; ++i) {
    Setting &setting = SETTINGS.VALUES[i];
    const char *value = getenv(SETTING_NAMES[i]);
    setting.SET = value != nullptr;
    if (value == nullptr) continue;
    const size_t length = strnlen(value, SETTING_SIZE);
    std::memcpy(setting.VALUE, value, length);
    setting.LENGTH = static_cast<uint32_t>(length);
  }
  SETTINGS.SETTLED = true;
}

namespace {

bool IS_LEAD_IN(LeadSet set, uint8_t c) {
  switch (set) {
    case LeadSet::SHIFT_JIS:
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case LeadSet::WIDE:
      return c >= 0x81 && c <= 0xFE;
    case LeadSet::EUC:
      return c >= 0xA1 && c <= 0xFE;
    case LeadSet::NONE:
      break;
  }
  return false;
}

// Runs CALL again for as long as it fails with EINTR; gives its result.
template <typename Call>
auto RETRY_ON_EINTR(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Waits until FD is ready for EVENTS (or reports a hang-up or an error,
// which the next call then tells); false when it cannot be waited for.
bool WAIT_FOR(int fd, short events) {
  pollfd ready{fd, events, 0};
  return RETRY_ON_EINTR([&] { return poll(&ready, 1, -1); }) > 0;
}

// RETRY_ON_EINTR, and after EAGAIN a wait for FD to be ready for EVENTS
// and another try: a non-blocking descriptor that has no data or no room
// yet is neither at its end nor failed.
template <typename Call>
auto RETRY_WHEN_NOT_READY(int fd, short events, Call call) -> decltype(call()) {
  for (;;) {
    const auto result = RETRY_ON_EINTR(call);
    if (result >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
        !WAIT_FOR(fd, events))
      return result;
  }
}

// The status of a failed open for the error number: not found, no access,
// or any other failure. The template's open reports the same two.
int32_t STREAM_STATUS(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return STREAM_NOT_FOUND;
    case EACCES:
    case EPERM:
      return STREAM_NO_ACCESS;
    default:
      return STREAM_ERROR;
  }
}

// A space-padded name as a C string; false when it holds a NUL or does not
// fit.
bool C_NAME(const char *name, uint32_t size, char *out, size_t out_size) {
  const uint32_t n = TRIMMED_LENGTH(name, size);
  if (n + 1 > out_size || std::memchr(name, 0, n) != nullptr) return false;
  std::memcpy(out, name, n);
  out[n] = 0;
  return true;
}

void SET_STATUS(TemplateFile *file, char first, char second) {
  file->FILE_STATUS[0] = first;
  file->FILE_STATUS[1] = second;
}

// A failure without an error number, for the reason given.
void SET_FAILURE_STATUS(TemplateFile *file, char first, char second,
                        const char *reason = nullptr) {
  SET_STATUS(file, first, second);
  HOST.FILE_ERROR = 0;
  HOST.FILE_REASON = reason;
}

// "9" and the error number as a byte.
void SET_ERROR_STATUS(TemplateFile *file, int error) {
  SET_STATUS(file, '9', static_cast<char>(static_cast<uint8_t>(error)));
  HOST.FILE_ERROR = error;
}

long READ_DESCRIPTOR(void *source, char *buffer, size_t n, int *error) {
  const int fd = *static_cast<int *>(source);
  const ssize_t got =
      RETRY_WHEN_NOT_READY(fd, POLLIN, [&] { return read(fd, buffer, n); });
  if (got >= 0) return static_cast<long>(got);
  *error = errno;
  return -1;
}

void OPEN_TEMPLATE_FILE(TemplateFile *file) {
  if (file->OPEN_STATE < OPEN_STATE_CLOSED) {
    SET_FAILURE_STATUS(file, '4', '1', STILL_OPEN_TEXT);
    return;
  }
  char path[FILE_NAME_SIZE + 1];
  if (!C_NAME(file->FILE_NAME, file->NAME_LENGTH, path, sizeof path)) {
    SET_ERROR_STATUS(file, EINVAL);
    return;
  }
  // Without blocking, so that a FIFO cannot hold the open.
  const int fd = RETRY_ON_EINTR(
      [&] { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    const int error = errno;
    const int32_t status = STREAM_STATUS(error);
    if (status == STREAM_ERROR)
      SET_ERROR_STATUS(file, error);
    else
      SET_STATUS(file, static_cast<char>('0' + status / 10),
                 static_cast<char>('0' + status % 10));
    HOST.FILE_ERROR = error;
    return;
  }
  // Only a regular file is read: a device or a FIFO could hold the display
  // or feed it without end, and a directory has no lines.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    SET_FAILURE_STATUS(file, '3', '0', "not a regular file");
    return;
  }
  file->HANDLE = fd;
  file->OPEN_STATE = OPEN_STATE_INPUT;
  RESET_READER(TEMPLATE_READER);
  SET_STATUS(file, '0', '0');
}

void VIEW_TEMPLATE_RECORDS(TemplateFile *file, uint32_t consumed,
                           TemplateView *view) {
  if (file->OPEN_STATE >= OPEN_STATE_CLOSED) {
    SET_FAILURE_STATUS(file, '4', '7');  // not open for input
    return;
  }
  VIEW_RECORDS(TEMPLATE_READER, READ_DESCRIPTOR, &file->HANDLE, consumed, view,
               file->FILE_STATUS);
  // A failed read leaves "9" and the error number as a byte.
  HOST.FILE_ERROR = file->FILE_STATUS[0] == '9'
                        ? static_cast<uint8_t>(file->FILE_STATUS[1])
                        : 0;
}

void CLOSE_TEMPLATE_FILE(TemplateFile *file) {
  if (file->OPEN_STATE >= OPEN_STATE_CLOSED) {
    SET_FAILURE_STATUS(file, '4', '2');
    return;
  }
  close(file->HANDLE);
  file->HANDLE = -1;
  file->OPEN_STATE = OPEN_STATE_CLOSED;
  SET_STATUS(file, '0', '0');
}

// Argument NUMBER of the command line from /proc/self/cmdline.
bool COMMAND_LINE_ARGUMENT(unsigned number, char *target,
                           uint32_t target_length) {
  const int fd = RETRY_ON_EINTR(
      [] { return open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  char buffer[4096];
  unsigned index = 0;
  uint32_t stored = 0;
  bool found = false;
  while (!found) {
    const ssize_t got =
        RETRY_ON_EINTR([&] { return read(fd, buffer, sizeof buffer); });
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == 0) {
        if (index == number) {
          found = true;
          break;
        }
        ++index;
      } else if (index == number && stored < target_length) {
        target[stored++] = buffer[i];
      }
    }
  }
  close(fd);
  if (!found) return false;
  if (stored < target_length)
    std::memset(target + stored, ' ', target_length - stored);
  return true;
}

void WRITE_ALL(int fd, const char *data, size_t length) {
  while (length > 0) {
    const ssize_t put = RETRY_WHEN_NOT_READY(
        fd, POLLOUT, [&] { return write(fd, data, length); });
    if (put < 0) return;  // a failed write is not reported
    data += put;
    length -= static_cast<size_t>(put);
  }
}

// The response and the error messages: standard output and error, or
// those of the FastCGI request being served.
void WRITE_RESPONSE(const char *data, size_t length) {
  if (HOST.FASTCGI_SERVING)
    FASTCGI_PUT_OUTPUT(data, length);
  else
    WRITE_ALL(1, data, length);
}

void WRITE_MESSAGE(const char *data, size_t length) {
  if (HOST.FASTCGI_SERVING)
    FASTCGI_PUT_ERROR(data, length);
  else
    WRITE_ALL(2, data, length);
}

// Handles the byte-stream routines give out: descriptors above the three
// standard ones. Anything else (0, 1, 2, or the mark a failed open leaves)
// is refused, so that a read or close after a failed open never touches
// the program's own standard streams.
constexpr uint32_t NO_HANDLE = UINT32_MAX;

bool IS_STREAM_HANDLE(uint32_t handle) {
  return handle > 2 && handle <= static_cast<uint32_t>(INT32_MAX);
}

// The handle of ":CI:" while a FastCGI request is served: its body, read
// through the responder. No descriptor reaches it.
constexpr uint32_t FASTCGI_INPUT = INT32_MAX;

}  // namespace

bool FASTCGI_SERVING() {
  return HOST.FASTCGI_SERVING;
}

void SET_FASTCGI_SERVING(bool serving) {
  HOST.FASTCGI_SERVING = serving;
}

int32_t CBL_GET_OS_INFO(uint8_t *block) {
  const bool dbcs = CURRENT_LEAD_SET() != LeadSet::NONE;
  block[7] = static_cast<uint8_t>((block[7] & ~1u) | (dbcs ? 1u : 0u));
  // Capability word: a POSIX console needs no preparation.
  block[14] = 0;
  block[15] = 0;
  block[16] = 0;
  block[17] = 0x08;
  return 0;
}

uint16_t CBL_ALLOC_MEM(void **address, uint32_t size, uint32_t flags) {
  (void)flags;
  void *block = malloc(size > 0 ? size : 1);
  if (block == nullptr) return 1;
  *address = block;
  return 0;
}

void CBL_FREE_MEM(void *address) {
  free(address);
}

int32_t CBL_OPEN_FILE(const char *name, const uint8_t *access,
                      const uint8_t *deny, const uint8_t *device,
                      uint32_t *handle) {
  (void)deny;
  (void)device;
  *handle = NO_HANDLE;
  char path[FILE_NAME_SIZE + 1];
  if (!C_NAME(name, FILE_NAME_SIZE, path, sizeof path)) return STREAM_ERROR;
  int fd;
  const bool console_input = strcmp(path, ":CI:") == 0;
  if (console_input && HOST.FASTCGI_SERVING) {
    HOST.CONSOLE_INPUT = static_cast<int>(FASTCGI_INPUT);
    *handle = FASTCGI_INPUT;
    return STREAM_OK;
  }
  if (console_input) {
    // A duplicate, so that closing the stream never frees descriptor 0 for
    // a later open to take.
    fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  } else {
    const int mode = *access == 1 ? O_RDONLY : *access == 2 ? O_WRONLY : O_RDWR;
    fd = RETRY_ON_EINTR([&] { return open(path, mode | O_CLOEXEC); });
    if (fd >= 0 && fd <= 2) {
      // Keep the standard descriptors out of the stream handles.
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = moved;
    }
  }
  if (fd < 0) return STREAM_STATUS(errno);
  if (console_input) HOST.CONSOLE_INPUT = fd;
  *handle = static_cast<uint32_t>(fd);
  return STREAM_OK;
}

int32_t CBL_READ_FILE(const uint32_t *handle, const uint8_t *offset,
                      uint8_t *count_be, const uint8_t *flags, char *buffer) {
  (void)flags;
  const size_t want = LOAD_BE32(count_be);
  size_t done = 0;
  int32_t status = STREAM_OK;
  if (!IS_STREAM_HANDLE(*handle)) {
    status = STREAM_ERROR;
  } else if (*handle == FASTCGI_INPUT) {
    done = FASTCGI_GET_INPUT(buffer, want);
    if (done < want) status = STREAM_END;
  } else {
    const int fd = static_cast<int>(*handle);
    // Standard input is read from where it stands; a file from the offset.
    const bool positioned = fd != HOST.CONSOLE_INPUT;
    const off_t position = static_cast<off_t>(LOAD_BE64(offset));
    while (done < want) {
      const ssize_t got = RETRY_WHEN_NOT_READY(fd, POLLIN, [&] {
        return positioned ? pread(fd, buffer + done, want - done,
                                  position + static_cast<off_t>(done))
                          : read(fd, buffer + done, want - done);
      });
      if (got <= 0) {
        status = got == 0 ? STREAM_END : STREAM_ERROR;
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  STORE_BE32(count_be, static_cast<uint32_t>(done));
  return status;
}

int32_t CBL_CLOSE_FILE(const uint32_t *handle) {
  if (!IS_STREAM_HANDLE(*handle)) return STREAM_ERROR;
  const int fd = static_cast<int>(*handle);
  if (fd == HOST.CONSOLE_INPUT) HOST.CONSOLE_INPUT = -1;
  if (*handle == FASTCGI_INPUT) return STREAM_OK;
  return close(fd) == 0 ? STREAM_OK : STREAM_ERROR;
}

// The template is read by record views (EXTFH_VIEW). Another operation of
// the same family (first byte 0xFA) is refused; any other code is ignored.
void EXTFH(const uint8_t *code, TemplateFile *file) {
  if (IS_OPERATION(code, EXTFH_OPEN_INPUT))
    OPEN_TEMPLATE_FILE(file);
  else if (IS_OPERATION(code, EXTFH_CLOSE))
    CLOSE_TEMPLATE_FILE(file);
  else if (code[0] == EXTFH_CLOSE[0])
    SET_FAILURE_STATUS(file, '9', 1);  // unknown operation
}

void EXTFH_VIEW(TemplateFile *file, uint32_t consumed, TemplateView *view) {
  VIEW_TEMPLATE_RECORDS(file, consumed, view);
}

bool HOST_ENV_VALUE(const char *name, const char **value, uint32_t *length) {
  const char *found = getenv(name);
  if (found == nullptr) return false;
  const size_t n = strlen(found);
  *value = found;
  *length = n < UINT32_MAX ? static_cast<uint32_t>(n) : UINT32_MAX;
  return true;
}

void HOST_GET_ARGUMENT(const char *number, char *target,
                       uint32_t target_length) {
  if (!HOST_IS_NUMERIC(number, 4)) return;
  uint32_t n = 0;
  if (!HOST_DIGITS_VALUE(number, 4, &n)) return;
  if (n == 0 && program_invocation_name != nullptr) {
    // A path that does not fit is not fetched: cut, it could name a parent
    // directory.
    const size_t length = strlen(program_invocation_name);
    if (length <= target_length)
      HOST_MOVE_ALNUM(program_invocation_name, static_cast<uint32_t>(length),
                      target, target_length);
    return;
  }
  COMMAND_LINE_ARGUMENT(n, target, target_length);
}

namespace {
void FLUSH_CONSOLE() {
  WRITE_RESPONSE(CONSOLE, HOST.CONSOLE_LENGTH);
  HOST.CONSOLE_LENGTH = 0;
}
}  // namespace

void CONSOLE_APPEND(const char *data, size_t length) {
  if (length > sizeof CONSOLE - HOST.CONSOLE_LENGTH) {
    FLUSH_CONSOLE();
    if (length > sizeof CONSOLE) {
      WRITE_RESPONSE(data, length);
      return;
    }
  }
  std::memcpy(CONSOLE + HOST.CONSOLE_LENGTH, data, length);
  HOST.CONSOLE_LENGTH += static_cast<uint32_t>(length);
}

void TAKE_CONSOLE(const char **data, size_t *length) {
  *data = CONSOLE;
  *length = HOST.CONSOLE_LENGTH;
  HOST.CONSOLE_LENGTH = 0;
}

void HOST_CONSOLE_WRITE(const char *data, uint32_t length) {
  // What the program wrote through C stdio before this call goes first. A
  // CGI process's console is empty when a call starts; a FastCGI request's
  // holds the request's output from call to call, so there the program's
  // pending output is looked for at every write.
  if ((HOST.CONSOLE_LENGTH == 0 || HOST.FASTCGI_SERVING) &&
      __fpending(stdout) > 0)
    fflush(stdout);
  CONSOLE_APPEND(data, length);
}

void HOST_ERROR_MESSAGE(const char *text, uint32_t length) {
  fflush(stderr);
  char line[4096];
  if (length < sizeof line) {
    std::memcpy(line, text, length);
    line[length] = '\n';
    WRITE_MESSAGE(line, length + 1);  // one write keeps the line whole
  } else {
    WRITE_MESSAGE(text, length);
    WRITE_MESSAGE("\n", 1);
  }
}

const char *HOST_FILE_ERROR_TEXT(const TemplateFile *file) {
  (void)file;
  return HOST.FILE_ERROR != 0 ? strerror(HOST.FILE_ERROR) : HOST.FILE_REASON;
}

void HOST_PREPARE_CONSOLE(const uint8_t *function, const uint8_t *parameter) {
  // A POSIX console needs no preparation (CBL_GET_OS_INFO says so).
  (void)function;
  (void)parameter;
}

void IS_DBCS_LEAD(const uint8_t *function, uint8_t *result,
                  const uint8_t *character) {
  if (*function != DBCS_LEAD_FUNCTION) return;
  *result = IS_LEAD_IN(CURRENT_LEAD_SET(), *character) ? DBCS_LEAD_RESULT : 0;
}

// The locale as the double-byte sets are found: the codeset of the first
// of LC_ALL, LC_CTYPE and LANG that is set, UTF-8 or UTF8 in any case.
bool HOST_UTF8_LOCALE() {
  CURRENT_LEAD_SET();
  return HOST.UTF8;
}

bool HOST_WIDE_VECTORS() {
  return PROCESSOR_HAS_WIDE_VECTORS();
}

// The state is initialised with the library's load (static initialisation);
// this host never asks again.
bool HOST_STATE_MARKED() {
  return false;
}

void HOST_REGISTER_CALL(const ParamList &params) {
  (void)params;
}

// Everything a call wrote is on standard output when it returns. A FastCGI
// request's output goes out when the console fills and when the request
// ends (host/fastcgi.cpp), in as few records as it fills.
void HOST_DEREGISTER_CALL() {
  if (HOST.CONSOLE_LENGTH > 0 && !HOST.FASTCGI_SERVING) FLUSH_CONSOLE();
}

bool HOST_SETTING_VALUE(const char *name, const char **value,
                        uint32_t *length) {
  if (!SETTINGS.SETTLED) return HOST_ENV_VALUE(name, value, length);
  for (size_t i = 0; i < SETTING_COUNT; ++i) {
    if (strcmp(name, SETTING_NAMES[i]) != 0) continue;
    const Setting &setting = SETTINGS.VALUES[i];
    if (!setting.SET) return false;
    *value = setting.VALUE;
    *length = setting.LENGTH;
    return true;
  }
  return false;
}

namespace {

// LENGTH bytes of the kernel's random device.
bool RANDOM_DEVICE_BYTES(char *at, size_t length) {
  const int fd =
      RETRY_ON_EINTR([] { return open("/dev/urandom", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  while (length > 0) {
    const ssize_t got = RETRY_ON_EINTR([&] { return read(fd, at, length); });
    if (got <= 0) break;
    at += got;
    length -= static_cast<size_t>(got);
  }
  close(fd);
  return length == 0;
}

}  // namespace

// getrandom, retried when a signal interrupts it; the kernel's random
// device where the call is not known (kernels before 3.17).
bool HOST_RANDOM_BYTES(void *target, uint32_t length) {
  auto *at = static_cast<char *>(target);
  size_t left = length;
  while (left > 0) {
    const ssize_t got = getrandom(at, left, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOSYS) return RANDOM_DEVICE_BYTES(at, left);
    if (got <= 0) return false;
    at += got;
    left -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace cgibind
