// The scripted test host.
#include "host/test_host.h"
#include "host/processor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace cgibind {
namespace test_host {
namespace {

// Stands in for the run-time services the library calls, answering from a script held in memory
// and recording what was asked. A test first sets up files, environment, input and failures
// through the functions of test_host, then runs the library, then reads the records back. Both
// sides meet in the one Script that S() returns, and RESET starts it afresh. Most services first
// pass through CALL, which counts the operation and looks up a scripted failure before the normal
// answer is made. Template reading goes from EXTFH's open through EXTFH_VIEW to the close, and
// request turns move standard output into separate responses.
struct File {
  std::string CONTENT;
  bool IS_DIRECTORY = false;
};

// A scripted failure of operation OP. CALL is the number of the call that fails, counted from 1,
// and 0 fails every call. Template operations answer with FILE_STATUS; those that return a number
// answer with STATUS.
struct Failure {
  Op OP;
  int CALL;
  int32_t STATUS;
  std::string FILE_STATUS;
};

// RESET assigns a default-made Script, so the initialisers here are the state each reset gives
// back. A new field needs one as well, or it would start undefined if it is a plain number or
// pointer.
struct Script {
  std::map<std::string, std::string> ENV;
  std::map<std::string, std::string> SETTINGS;
  std::string RANDOM;    // scripted random bytes; empty: the sequence
  size_t RANDOM_AT = 0;  // next of them
  // The xorshift steps turn a zero state into zero again, so the start value must not be zero. As
  // it is fixed, the same calls after a RESET give the same bytes.
  uint64_t RANDOM_STATE = 0x9E3779B97F4A7C15u;
  bool HAS_ARGUMENT0 = true;
  std::string ARGUMENT0 = "/srv/cgi-bin/prog";
  std::string STDIN;
  size_t STDIN_AT = 0;
  int32_t OS_STATUS = 0;
  bool OS_UNTOUCHED = false;
  uint8_t OS_BYTE7 = 0;
  uint32_t OS_CAPABILITY = 0x08;
  bool SHIFT_JIS = false;
  bool UTF8 = false;
  // As the POSIX host answers on this machine, unless a test asks for the
  // baseline blocks.
  bool WIDE_VECTORS = PROCESSOR_HAS_WIDE_VECTORS();
  std::map<std::string, File> FILES;
  std::vector<Failure> FAILURES;
  // Call counts start at 1, so -1 matches no write.
  int SHORT_WRITE_CALL = -1;
  uint32_t SHORT_WRITE_KEEP = 0;
  // SIZE_MAX lies past the end of the content, so VIEW_AT then finds no failure.
  size_t FAIL_OFFSET = SIZE_MAX;
  int FAIL_ERROR = 0;
  uint32_t VIEW_LENGTH = UINT32_MAX;
  bool STATE_MARKED = false;
  bool RECORDING = true;
  uint64_t OUTPUT_BYTES = 0;

  // Records.
  int COUNTS[static_cast<int>(Op::COUNT_OF_OPS)] = {};
  std::vector<Op> CALLS;
  std::string STDOUT;
  std::vector<uint32_t> WRITE_SIZES;
  std::string STDERR;
  std::vector<std::string> ENV_ASKED;
  std::vector<ParamList> REGISTRATIONS;
  std::vector<uint32_t> ALLOC_SIZES;
  std::vector<std::pair<uint8_t, uint8_t>> CONSOLE_PREPARATIONS;
  std::vector<void *> BLOCKS;

  // Request turns.
  std::vector<Request> QUEUE;
  size_t QUEUE_AT = 0;
  bool SERVING = false;
  bool OWN_REQUEST_SERVED = false;
  std::vector<std::string> RESPONSES;
  std::string OUTSIDE_REQUESTS;  // written while no queued request was served

  // The open template, and the error number of the handler's last failed
  // operation (0: none).
  int FILE_ERROR = 0;
  // Points into FILES, whose elements stay where they are when other paths are added.
  const File *OPEN = nullptr;
  int OPEN_COUNT = 0;
  std::vector<char> VIEW_BYTES;  // the file's bytes and VIEW_SLACK more
  size_t VIEWED_AT = 0;          // where the last view started
};

Script &S() {
  static Script script;
  return script;
}

// Records a call of OP; returns the failure scripted for it, if any.
const Failure *CALL(Op op) {
  Script &s = S();
  const int n = ++s.COUNTS[static_cast<int>(op)];
  if (s.RECORDING) s.CALLS.push_back(op);
  for (const Failure &f : s.FAILURES)
    if (f.OP == op && (f.CALL == 0 || f.CALL == n)) return &f;
  return nullptr;
}

// The status, and the error number a POSIX handler would have behind it.
void SET_STATUS(TemplateFile *file, const std::string &status) {
  file->FILE_STATUS[0] = status[0];
  file->FILE_STATUS[1] = status.size() > 1 ? status[1] : '0';
  const std::string two(file->FILE_STATUS, 2);
  S().FILE_ERROR = two == "35"   ? ENOENT
                   : two == "37" ? EACCES
                   : two[0] == '9'
                       ? static_cast<unsigned char>(file->FILE_STATUS[1])
                       : 0;
}

// A view of the open file's bytes from AT on, LIMIT bytes long at most.
TemplateView VIEW_AT(size_t at, size_t limit) {
  Script &s = S();
  TemplateView v{};
  size_t end = s.OPEN->CONTENT.size();
  v.FAILED = s.FAIL_OFFSET <= end;
  if (v.FAILED) end = s.FAIL_OFFSET;
  if (at > end) at = end;
  const size_t length = end - at < limit ? end - at : limit;
  v.DATA = s.VIEW_BYTES.data() + at;
  v.LENGTH = static_cast<uint32_t>(length);
  v.FINAL = at + length == end;
  v.FAILED = v.FAILED && v.FINAL;
  v.STOP = v.FINAL ? v.LENGTH : UINT32_MAX;
  return v;
}

// The starts of the records from AT on that start before UNTIL, as the
// reading of one record at a time finds them, and then the position where
// none starts.
std::vector<size_t> RECORD_STARTS(size_t at, size_t until) {
  std::vector<size_t> starts;
  for (;;) {
    starts.push_back(at);
    if (at >= until) break;
    const TemplateView v = VIEW_AT(at, SIZE_MAX);
    uint32_t end, next;
    if (!FIND_RECORD(v, 0, 0, &end, &next)) break;
    at += next;
  }
  return starts;
}

// Read number N fails by script.
const Failure *READ_FAILURE(int n) {
  for (const Failure &f : S().FAILURES)
    if (f.OP == Op::EXTFH_READ && (f.CALL == 0 || f.CALL == n)) return &f;
  return nullptr;
}

std::string TRIMMED(const char *text, uint32_t length) {
  return std::string(text, TRIMMED_LENGTH(text, length));
}

}  // namespace

// The blocks are freed first because BLOCKS holds bare pointers, which the assignment would drop
// without freeing. Values handed out earlier by HOST_ENV_VALUE or CALLS are no longer valid
// afterwards.
void RESET() {
  for (void *block : S().BLOCKS) std::free(block);
  S() = Script();
}

void SET_ENV(const std::string &name, const std::string &value) {
  S().ENV[name] = value;
}
void SET_SETTING(const std::string &name, const std::string &value) {
  S().SETTINGS[name] = value;
}
void SET_RANDOM_BYTES(const std::string &bytes) {
  S().RANDOM = bytes;
  S().RANDOM_AT = 0;
}
void UNSET_ENV(const std::string &name) {
  S().ENV.erase(name);
}
void SET_ARGUMENT0(const std::string &value) {
  S().ARGUMENT0 = value;
}
void SET_STDIN(const std::string &bytes) {
  S().STDIN = bytes;
  S().STDIN_AT = 0;
}

void QUEUE_REQUEST(const Request &request) {
  S().QUEUE.push_back(request);
}
std::vector<std::string> RESPONSES() {
  return S().RESPONSES;
}
std::string OUTSIDE_REQUESTS() {
  return S().OUTSIDE_REQUESTS;
}
// Blocks allocated and not yet freed; a count above 0 after the library has finished shows what it
// still holds.
int LIVE_BLOCKS() {
  return static_cast<int>(S().BLOCKS.size());
}

void SET_OS_INFO(int32_t status, uint8_t byte7, uint32_t capability) {
  S().OS_STATUS = status;
  S().OS_UNTOUCHED = false;
  S().OS_BYTE7 = byte7;
  S().OS_CAPABILITY = capability;
}

void SET_OS_INFO_UNTOUCHED(int32_t status) {
  S().OS_STATUS = status;
  S().OS_UNTOUCHED = true;
}

void USE_SHIFT_JIS_LEAD_BYTES() {
  S().SHIFT_JIS = true;
}

void USE_NARROW_VECTORS() {
  S().WIDE_VECTORS = false;
}

void USE_UTF8_LOCALE() {
  S().UTF8 = true;
}

// Replaces a file of the same path. Do this while that template is closed: VIEW_AT takes the
// length from CONTENT but the bytes from the copy made at the open.
void ADD_FILE(const std::string &path, const std::string &content) {
  S().FILES[path] = File{content, false};
}

void ADD_DIRECTORY(const std::string &path) {
  S().FILES[path] = File{"", true};
}

void FAIL_CALL(Op op, int call, int32_t status) {
  S().FAILURES.push_back(Failure{op, call, status, ""});
}

void FAIL_FILE(Op op, int call, const std::string &status) {
  S().FAILURES.push_back(Failure{op, call, 0, status});
}

// An offset equal to the file's size fails the read that would otherwise meet the end; a larger
// one has no effect. The error number becomes the second status byte, so it must fit in one byte
// to come through whole.
void FAIL_TEMPLATE_AT(size_t offset, int error) {
  S().FAIL_OFFSET = offset;
  S().FAIL_ERROR = error;
}

// Short views make the library ask for the next view more often. Lengths below VIEW_LOOKAHEAD are
// raised to it.
void SET_VIEW_LENGTH(uint32_t length) {
  S().VIEW_LENGTH = length < VIEW_LOOKAHEAD ? VIEW_LOOKAHEAD : length;
}

void SHORT_WRITE(int call, uint32_t keep) {
  S().SHORT_WRITE_CALL = call;
  S().SHORT_WRITE_KEEP = keep;
}

void MARK_STATE() {
  S().STATE_MARKED = true;
}

// Turning this off keeps the lists and STDOUT from growing in long runs. Call counts, OUTPUT_BYTES
// and STDERR are still kept, so numbered failures work as before.
void SET_RECORDING(bool on) {
  S().RECORDING = on;
}
uint64_t OUTPUT_BYTES() {
  return S().OUTPUT_BYTES;
}

int COUNT(Op op) {
  return S().COUNTS[static_cast<int>(op)];
}
// Gives a reference to the live list, which later calls extend; the other record readers return
// copies.
const std::vector<Op> &CALLS() {
  return S().CALLS;
}
std::string STDOUT() {
  return S().STDOUT;
}
std::vector<uint32_t> WRITE_SIZES() {
  return S().WRITE_SIZES;
}
std::string STDERR() {
  return S().STDERR;
}
std::vector<std::string> ENV_ASKED() {
  return S().ENV_ASKED;
}
std::vector<ParamList> REGISTRATIONS() {
  return S().REGISTRATIONS;
}
std::vector<uint32_t> ALLOC_SIZES() {
  return S().ALLOC_SIZES;
}
std::vector<std::pair<uint8_t, uint8_t>> CONSOLE_PREPARATIONS() {
  return S().CONSOLE_PREPARATIONS;
}
int OPEN_TEMPLATES() {
  return S().OPEN_COUNT;
}

}  // namespace test_host

using test_host::CALL;
using test_host::Failure;
using test_host::Op;
using test_host::S;

int32_t CBL_GET_OS_INFO(uint8_t *block) {
  const Failure *f = CALL(Op::GET_OS_INFO);
  test_host::Script &s = S();
  if (f != nullptr) return f->STATUS;
  if (!s.OS_UNTOUCHED) {
    block[7] = s.OS_BYTE7;
    // Stored big-endian: the default 0x08 leaves 0, 0, 0 and 8 in bytes 14 to 17, the same as the
    // POSIX host.
    STORE_BE32(block + 14, s.OS_CAPABILITY);
  }
  return s.OS_STATUS;
}

uint16_t CBL_ALLOC_MEM(void **address, uint32_t size, uint32_t) {
  const Failure *f = CALL(Op::ALLOC_MEM);
  // The size is noted before the failure is applied, so refused requests are in the list too.
  if (S().RECORDING) S().ALLOC_SIZES.push_back(size);
  if (f != nullptr) return static_cast<uint16_t>(f->STATUS);
  void *block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) return 1;
  S().BLOCKS.push_back(block);
  *address = block;
  return 0;
}

// A block leaves BLOCKS as it is freed, so RESET does not free it again. Null is counted as a call
// and otherwise ignored.
void CBL_FREE_MEM(void *address) {
  CALL(Op::FREE_MEM);
  if (address == nullptr) return;
  std::vector<void *> &blocks = S().BLOCKS;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] != address) continue;
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    std::free(address);
    return;
  }
  std::abort();  // not a block of this host: a fault of the library
}

// The handle of the open standard input; a failed open leaves NO_HANDLE,
// which the read and the close refuse, as the POSIX host does.
constexpr uint32_t STDIN_HANDLE = 7;
constexpr uint32_t NO_HANDLE = UINT32_MAX;

int32_t CBL_OPEN_FILE(const char *name, const uint8_t *, const uint8_t *,
                      const uint8_t *, uint32_t *handle) {
  *handle = NO_HANDLE;
  if (const Failure *f = CALL(Op::OPEN_FILE)) return f->STATUS;
  if (test_host::TRIMMED(name, FILE_NAME_SIZE) != ":CI:")
    return STREAM_NOT_FOUND;
  *handle = STDIN_HANDLE;
  return STREAM_OK;
}

// The offset is ignored and reading goes on from STDIN_AT, which opening does not rewind. COUNT is
// replaced by the bytes delivered, 0 after a failure. With 10 bytes of input, a read of 10 gives
// STREAM_OK, and the next gives 0 bytes and STREAM_END.
int32_t CBL_READ_FILE(const uint32_t *handle, const uint8_t *, uint8_t *count,
                      const uint8_t *, char *buffer) {
  const size_t want = LOAD_BE32(count);
  test_host::Script &s = S();
  size_t take = 0;
  int32_t status = STREAM_OK;
  if (const Failure *f = CALL(Op::READ_FILE)) {
    status = f->STATUS;
  } else if (*handle != STDIN_HANDLE) {
    status = STREAM_ERROR;
  } else {
    const size_t left = s.STDIN.size() - s.STDIN_AT;
    take = want < left ? want : left;
    std::memcpy(buffer, s.STDIN.data() + s.STDIN_AT, take);
    s.STDIN_AT += take;
    status = take < want ? STREAM_END : STREAM_OK;
  }
  STORE_BE32(count, static_cast<uint32_t>(take));
  return status;
}

int32_t CBL_CLOSE_FILE(const uint32_t *handle) {
  if (const Failure *f = CALL(Op::CLOSE_FILE)) return f->STATUS;
  return *handle == STDIN_HANDLE ? STREAM_OK : STREAM_ERROR;
}

// Every code other than the open is taken as a close. A scripted failure returns before the state
// changes, so a close that fails by script leaves the template open and counted.
void EXTFH(const uint8_t *code, TemplateFile *file) {
  test_host::Script &s = S();
  // The template is read by record views (EXTFH_VIEW).
  const Op op =
      IS_OPERATION(code, EXTFH_OPEN_INPUT) ? Op::EXTFH_OPEN : Op::EXTFH_CLOSE;
  if (const Failure *f = CALL(op)) {
    test_host::SET_STATUS(file, f->FILE_STATUS);
    return;
  }
  const bool open = file->OPEN_STATE < OPEN_STATE_CLOSED;
  switch (op) {
    case Op::EXTFH_OPEN: {
      if (open) return test_host::SET_STATUS(file, "41");
      const auto it =
          s.FILES.find(test_host::TRIMMED(file->FILE_NAME, file->NAME_LENGTH));
      if (it == s.FILES.end()) return test_host::SET_STATUS(file, "35");
      if (it->second.IS_DIRECTORY) return test_host::SET_STATUS(file, "30");
      s.OPEN = &it->second;
      s.VIEWED_AT = 0;
      s.VIEW_BYTES.assign(s.OPEN->CONTENT.begin(), s.OPEN->CONTENT.end());
      // The slack lets a reader load a little past the last byte without leaving the buffer;
      // LENGTH does not include it.
      s.VIEW_BYTES.resize(s.VIEW_BYTES.size() + VIEW_SLACK, 0);
      ++s.OPEN_COUNT;
      file->OPEN_STATE = OPEN_STATE_INPUT;
      return test_host::SET_STATUS(file, "00");
    }
    default:
      if (!open) return test_host::SET_STATUS(file, "42");
      file->OPEN_STATE = OPEN_STATE_CLOSED;
      --s.OPEN_COUNT;
      s.OPEN = nullptr;
      return test_host::SET_STATUS(file, "00");
  }
}

// Reads are counted per record although the library takes many at once, so that FAIL_FILE can name
// a record by its read number. CONSUMED is how far the library got in the previous view.
void EXTFH_VIEW(TemplateFile *file, uint32_t consumed, TemplateView *view) {
  test_host::Script &s = S();
  if (const Failure *f = CALL(Op::EXTFH_VIEW)) {
    test_host::SET_STATUS(file, f->FILE_STATUS);
    return;
  }
  if (file->OPEN_STATE >= OPEN_STATE_CLOSED)
    return test_host::SET_STATUS(file, "47");
  // The records taken count as reads; the scripted failures they passed
  // were not due, as the view before ended ahead of them.
  const size_t from = s.VIEWED_AT;
  s.VIEWED_AT += consumed;
  if (consumed > 0)
    for (size_t at : test_host::RECORD_STARTS(from, s.VIEWED_AT))
      if (at < s.VIEWED_AT) CALL(Op::EXTFH_READ);
  *view = test_host::VIEW_AT(s.VIEWED_AT, s.VIEW_LENGTH);
  // The view ends before the next record whose read fails by script.
  const Failure *failure = nullptr;
  if (!s.FAILURES.empty()) {
    const int reads = test_host::COUNT(Op::EXTFH_READ);
    // Entry j is read number READS + 1 + j. With 2 reads counted, a failure on read 4 and records
    // starting 0, 10 and 25 bytes into the view, j is 1 and STOP becomes 10. The last entry, where
    // no record starts, lets the read that meets the end fail as well.
    const std::vector<size_t> ahead =
        test_host::RECORD_STARTS(s.VIEWED_AT, SIZE_MAX);
    for (size_t j = 0; j < ahead.size() && failure == nullptr; ++j)
      if ((failure = test_host::READ_FAILURE(reads + 1 + static_cast<int>(j))))
        view->STOP = static_cast<uint32_t>(ahead[j] - s.VIEWED_AT);
  }
  uint32_t end, next;
  if (FIND_RECORD(*view, 0, 0, &end, &next))
    return test_host::SET_STATUS(file, "00");
  // No record here: this is a read that gives a status.
  CALL(Op::EXTFH_READ);
  // A failure found further ahead has a record before it and has already returned "00", so one
  // seen here belongs to this very read. It comes before the source's own failure, and that before
  // the end, "10".
  if (failure != nullptr)
    return test_host::SET_STATUS(file, failure->FILE_STATUS);
  if (view->FAILED)
    return test_host::SET_STATUS(
        file, std::string("9") + static_cast<char>(s.FAIL_ERROR));
  test_host::SET_STATUS(file, "10");
}

// The value points into ENV and holds until that variable is changed or removed, the next queued
// request replaces ENV, or RESET runs.
bool HOST_ENV_VALUE(const char *name, const char **value, uint32_t *length) {
  const Failure *f = CALL(Op::GET_ENV);
  test_host::Script &s = S();
  if (s.RECORDING) s.ENV_ASKED.push_back(name);
  if (f != nullptr) return false;
  const auto it = s.ENV.find(name);
  if (it == s.ENV.end()) return false;
  *value = it->second.data();
  *length = static_cast<uint32_t>(it->second.size());
  return true;
}

// Kept apart from ENV, so a queued request's variables do not reach the settings. The lookup does
// not pass through CALL and is neither counted nor made to fail.
bool HOST_SETTING_VALUE(const char *name, const char **value,
                        uint32_t *length) {
  const auto it = S().SETTINGS.find(name);
  if (it == S().SETTINGS.end()) return false;
  *value = it->second.data();
  *length = static_cast<uint32_t>(it->second.size());
  return true;
}

bool HOST_RANDOM_BYTES(void *target, uint32_t length) {
  if (CALL(Op::RANDOM_BYTES) != nullptr) return false;
  test_host::Script &s = S();
  auto *out = static_cast<unsigned char *>(target);
  for (uint32_t i = 0; i < length; ++i) {
    // Scripted bytes repeat in a circle and go on across calls: with "abc", a request for 5 gives
    // "abcab" and the next one starts at "c".
    if (!s.RANDOM.empty()) {
      out[i] =
          static_cast<unsigned char>(s.RANDOM[s.RANDOM_AT++ % s.RANDOM.size()]);
      continue;
    }
    s.RANDOM_STATE ^= s.RANDOM_STATE << 13;  // xorshift64
    s.RANDOM_STATE ^= s.RANDOM_STATE >> 7;
    s.RANDOM_STATE ^= s.RANDOM_STATE << 17;
    out[i] = static_cast<unsigned char>(s.RANDOM_STATE >> 56);
  }
  return true;
}

void HOST_GET_ARGUMENT(const char *number, char *target,
                       uint32_t target_length) {
  if (CALL(Op::GET_ARGUMENT) != nullptr) return;
  // Argument 0 is the one argument scripted; for others the target stays as it was.
  if (std::memcmp(number, "0000", 4) != 0) return;
  const std::string &a = S().ARGUMENT0;
  if (a.size() > target_length) return;  // not cut: left untouched
  HOST_MOVE_ALNUM(a.data(), static_cast<uint32_t>(a.size()), target,
                  target_length);
}

void HOST_CONSOLE_WRITE(const char *data, uint32_t length) {
  test_host::Script &s = S();
  const Failure *f = CALL(Op::CONSOLE_WRITE);
  if (s.RECORDING) s.WRITE_SIZES.push_back(length);
  if (f != nullptr) return;
  // WRITE_SIZES has the length asked for, STDOUT and OUTPUT_BYTES what was kept. After
  // SHORT_WRITE(2, 5), a second write of 20 bytes is listed as 20 and adds 5 bytes.
  if (s.COUNTS[static_cast<int>(Op::CONSOLE_WRITE)] == s.SHORT_WRITE_CALL &&
      s.SHORT_WRITE_KEEP < length)
    length = s.SHORT_WRITE_KEEP;
  s.OUTPUT_BYTES += length;
  if (s.RECORDING) s.STDOUT.append(data, length);
}

void HOST_ERROR_MESSAGE(const char *text, uint32_t length) {
  CALL(Op::ERROR_MESSAGE);
  S().STDERR.append(text, length).append("\n");
}

const char *HOST_FILE_ERROR_TEXT(const TemplateFile *file) {
  if (S().FILE_ERROR != 0) return std::strerror(S().FILE_ERROR);
  if (std::memcmp(file->FILE_STATUS, "41", 2) == 0) return STILL_OPEN_TEXT;
  return nullptr;
}

void HOST_PREPARE_CONSOLE(const uint8_t *function, const uint8_t *parameter) {
  CALL(Op::PREPARE_CONSOLE);
  if (S().RECORDING)
    S().CONSOLE_PREPARATIONS.emplace_back(*function, *parameter);
}

void IS_DBCS_LEAD(const uint8_t *function, uint8_t *result,
                  const uint8_t *character) {
  CALL(Op::IS_DBCS_LEAD);
  if (*function != DBCS_LEAD_FUNCTION) return;
  const uint8_t c = *character;
  const bool lead =
      S().SHIFT_JIS && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
  *result = lead ? DBCS_LEAD_RESULT : 0;
}

bool HOST_UTF8_LOCALE() {
  CALL(Op::UTF8_LOCALE);
  return S().UTF8;
}

bool HOST_WIDE_VECTORS() {
  return S().WIDE_VECTORS;
}

// The mark answers once: asking clears it, so the next question gets false until MARK_STATE is
// called again.
bool HOST_STATE_MARKED() {
  const bool marked = S().STATE_MARKED;
  S().STATE_MARKED = false;
  return marked;
}

void HOST_REGISTER_CALL(const ParamList &params) {
  CALL(Op::REGISTER_CALL);
  if (S().RECORDING) S().REGISTRATIONS.push_back(params);
}

void HOST_DEREGISTER_CALL() {
  CALL(Op::DEREGISTER_CALL);
}

// Output moves from STDOUT to RESPONSES here, so after a request has ended it is found there.
// False means that no request was being served.
bool HOST_END_REQUEST() {
  CALL(Op::END_REQUEST);
  test_host::Script &s = S();
  if (!s.SERVING) return false;
  s.SERVING = false;
  s.RESPONSES.push_back(s.STDOUT);
  s.STDOUT.clear();
  return true;
}

// Without queued requests the process's own request is given once, then NONE. Served requests stay
// in QUEUE and QUEUE_AT moves past them, so the queue does not look empty again and OWN cannot
// follow NEW.
RequestTurn HOST_NEXT_REQUEST() {
  CALL(Op::NEXT_REQUEST);
  test_host::Script &s = S();
  if (s.QUEUE.empty()) {
    if (s.OWN_REQUEST_SERVED) return RequestTurn::NONE;
    s.OWN_REQUEST_SERVED = s.SERVING = true;
    return RequestTurn::OWN;
  }
  if (s.QUEUE_AT == s.QUEUE.size()) return RequestTurn::NONE;
  const test_host::Request &r = s.QUEUE[s.QUEUE_AT++];
  // A worker's own standard output is no request's.
  s.OUTSIDE_REQUESTS += s.STDOUT;
  s.STDOUT.clear();
  // The whole environment is replaced, so variables of the previous request or from SET_ENV do not
  // carry over.
  s.ENV.clear();
  for (const auto &[name, value] : r.ENV) s.ENV[name] = value;
  s.STDIN = r.STDIN;
  s.STDIN_AT = 0;
  s.SERVING = true;
  return RequestTurn::NEW;
}

}  // namespace cgibind
