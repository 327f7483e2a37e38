// The scripted test host: stands in for the POSIX host in the unit tests.
// Every operation can be made to fail at a chosen call, and every call is
// recorded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace cgibind::test_host {

enum class Op {
  GET_OS_INFO,
  ALLOC_MEM,
  FREE_MEM,
  OPEN_FILE,
  READ_FILE,
  CLOSE_FILE,
  EXTFH_OPEN,
  EXTFH_READ,
  EXTFH_CLOSE,
  EXTFH_VIEW,
  GET_ENV,
  GET_ARGUMENT,
  CONSOLE_WRITE,
  ERROR_MESSAGE,
  PREPARE_CONSOLE,
  IS_DBCS_LEAD,
  REGISTER_CALL,
  DEREGISTER_CALL,
  END_REQUEST,
  NEXT_REQUEST,
  UTF8_LOCALE,
  RANDOM_BYTES,
  COUNT_OF_OPS
};

// A fresh host: empty environment and standard input, no files, no
// failures, nothing recorded; CBL_GET_OS_INFO answers 0, single-byte, with
// the capability "no console preparation" (as the POSIX host does). Frees
// every block CBL_ALLOC_MEM handed out.
void RESET();

// Environment, command line, standard input.
void SET_ENV(const std::string &name, const std::string &value);
void UNSET_ENV(const std::string &name);
// The process's own settings (HOST_SETTING_VALUE), apart from the
// environment that requests bring.
void SET_SETTING(const std::string &name, const std::string &value);
void SET_ARGUMENT0(const std::string &value);
void SET_STDIN(const std::string &bytes);

// What CBL_GET_OS_INFO reports: its status, the byte at offset 7 and the
// capability word (offsets 14-17).
void SET_OS_INFO(int32_t status, uint8_t byte7, uint32_t capability);
// Leaves the block as the library passed it.
void SET_OS_INFO_UNTOUCHED(int32_t status);

// Lead bytes of IS_DBCS_LEAD: those of Shift_JIS (0x81-0x9F, 0xE0-0xFC).
void USE_SHIFT_JIS_LEAD_BYTES();

// HOST_UTF8_LOCALE answers true.
void USE_UTF8_LOCALE();

// HOST_WIDE_VECTORS answers false (it answers as the machine does unless
// told): the merge runs on its 16-byte blocks.
void USE_NARROW_VECTORS();

// Template files for EXTFH, by resolved name. A directory is not opened:
// status 30, as the POSIX host gives anything but a regular file.
void ADD_FILE(const std::string &path, const std::string &content);
void ADD_DIRECTORY(const std::string &path);

// Makes call number CALL (1 for the first; 0 for every call) of OP fail.
// STATUS is the returned status (byte-stream, OS info, allocation); for
// the EXTFH operations it is two status characters, e.g. "35" or "9\x0d";
// an environment or argument fetch fails as if unset; a console write
// fails by writing nothing.
void FAIL_CALL(Op op, int call, int32_t status = 1);
void FAIL_FILE(Op op, int call, const std::string &status);
// Template reads by record views (EXTFH_VIEW) count as EXTFH_READ calls,
// one for each record the merge takes and one for the status that ends
// the reading, so FAIL_FILE on EXTFH_READ fails the read of that record as
// a record-at-a-time read would fail it: a view ends before it, with its
// status (one that does not begin with "0").
//
// The template's bytes fail from OFFSET on: the read that reaches it gives
// error number ERROR (a line it cuts short is not a record). Views show at
// most LENGTH bytes (at least VIEW_LOOKAHEAD) unless fewer are left: the
// merge then takes new views in the middle of the file.
void FAIL_TEMPLATE_AT(size_t offset, int error);
void SET_VIEW_LENGTH(uint32_t length);

// What HOST_RANDOM_BYTES gives: these bytes, over and over (without them,
// bytes of a fixed pseudo-random sequence).
void SET_RANDOM_BYTES(const std::string &bytes);

// Console write number CALL writes only its first KEEP bytes.
void SHORT_WRITE(int call, uint32_t keep);

// Recording off: console output is counted (COUNT, OUTPUT_BYTES) but not
// kept, and no call log is kept; for benchmarks.
void SET_RECORDING(bool on);
uint64_t OUTPUT_BYTES();

// Request turns. Without queued requests the host is a CGI process: the
// first HOST_NEXT_REQUEST hands out the process's own request (the
// environment and standard input set above), later ones none. With queued
// requests it is a FastCGI worker: each (its environment and standard
// input) is handed out in turn as a new request, in place of the process's
// own; HOST_END_REQUEST moves what the request wrote to standard output
// into RESPONSES.
struct Request {
  std::vector<std::pair<std::string, std::string>> ENV;
  std::string STDIN;
};
void QUEUE_REQUEST(const Request &request);
std::vector<std::string> RESPONSES();
// What was written to standard output before a queued request was handed
// out: a worker's own output, no response's.
std::string OUTSIDE_REQUESTS();
int LIVE_BLOCKS();  // blocks handed out and not given back

// Asks for the state to be initialised before the next entry call.
void MARK_STATE();

// Records.
int COUNT(Op op);
const std::vector<Op> &CALLS();
std::string STDOUT();
std::vector<uint32_t> WRITE_SIZES();
std::string STDERR();
std::vector<std::string> ENV_ASKED();
std::vector<ParamList> REGISTRATIONS();
std::vector<uint32_t> ALLOC_SIZES();  // sizes asked of CBL_ALLOC_MEM
// Function code and parameter of every console preparation asked.
std::vector<std::pair<uint8_t, uint8_t>> CONSOLE_PREPARATIONS();
int OPEN_TEMPLATES();  // files EXTFH holds open now

}  // namespace cgibind::test_host
