// DISPLAY_TEMPLATE: resolve the template's file name, open it, merge it line
// by line; or write the open or read error line.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs once a
// display; the merge has files of its own.
#include <cstring>

#include "frame/frame.h"
#include "frame/notes.h"
#include "output/output.h"
#include "template/template.h"

namespace cgibind {
namespace {

// Base name and extension of a split need only scratch space, and the two
// 4096-byte buffers serve: nothing is pending in OUTPUT_BUFFER when a
// display starts, and NAME_BUFFER holds no name a later step reads (NAME_USED
// says afterwards that all of it is written).
char *BASE_PART() {
  return MODULE_STATE.OUTPUT_BUFFER;
}
char *EXTENSION_PART() {
  return MODULE_STATE.NAME_BUFFER;
}

// The caller's name, cut at 265 characters, with the program's own
// directory when it names none and the extension htm when it has none.
void RESOLVE_TEMPLATE_NAME() {
  ModuleState &s = MODULE_STATE;
  const int32_t given = CALL_FRAME.TEMPLATE_NAME_LENGTH;
  HOST_MOVE_ALNUM(CALL_FRAME.TEMPLATE_NAME,
                  given > 0 ? static_cast<uint32_t>(given) : 0, s.TEMPLATE_NAME,
                  FILE_NAME_SIZE);
  HOST_SPLIT_NAME(s.TEMPLATE_NAME, s.DIRECTORY_PART, BASE_PART(),
                  EXTENSION_PART());
  s.NAME_USED = BUFFER_SIZE;

  if (s.DIRECTORY_PART[0] == ' ') {
    // Only the directory of argument 0 is taken; the caller's base name and
    // extension stay.
    std::memcpy(s.ARGUMENT_NUMBER, ARGUMENT_ZERO, sizeof s.ARGUMENT_NUMBER);
    HOST_GET_ARGUMENT(s.ARGUMENT_NUMBER, s.TEMPLATE_NAME, FILE_NAME_SIZE);
    HOST_SPLIT_NAME(s.TEMPLATE_NAME, s.DIRECTORY_PART, nullptr, nullptr);
  }
  if (EXTENSION_PART()[0] == ' ')
    HOST_MOVE_ALNUM(DEFAULT_EXTENSION, sizeof DEFAULT_EXTENSION - 1,
                    EXTENSION_PART(), BUFFER_SIZE);
  HOST_JOIN_NAME(s.TEMPLATE_NAME, s.DIRECTORY_PART, BASE_PART(),
                 EXTENSION_PART());
}

// STATUS_DISPLAY: status character 1, three spaces, then character 2 as
// three digits when character 1 is "9" (a host error number), else two
// spaces and character 2.
void FORMAT_STATUS() {
  ModuleState &s = MODULE_STATE;
  s.STATUS_DISPLAY[0] = s.FILE_STATUS[0];
  if (s.FILE_STATUS[0] == '9') {
    HOST_THREE_DIGITS(static_cast<uint8_t>(s.FILE_STATUS[1]),
                      s.STATUS_DISPLAY + 4);
  } else {
    s.STATUS_DISPLAY[4] = ' ';
    s.STATUS_DISPLAY[5] = ' ';
    s.STATUS_DISPLAY[6] = s.FILE_STATUS[1];
  }
}

uint32_t PUT_TEXT(uint32_t at, const char *text, uint32_t length) {
  std::memcpy(MODULE_STATE.OUTPUT_BUFFER + at, text, length);
  return at + length;
}

// "Error ", the status, then the open text with the resolved name and a
// line feed (321 bytes), or the read text (56 bytes); one write.
void WRITE_ERROR_LINE(bool open_failed) {
  ModuleState &s = MODULE_STATE;
  FORMAT_STATUS();
  std::memset(s.OUTPUT_BUFFER, ' ', BUFFER_SIZE);
  uint32_t at = PUT_TEXT(0, ERROR_WORD, sizeof ERROR_WORD - 1);
  at = PUT_TEXT(at, s.STATUS_DISPLAY, sizeof s.STATUS_DISPLAY);
  if (open_failed) {
    at = PUT_TEXT(at, OPEN_ERROR_TEXT, sizeof OPEN_ERROR_TEXT - 1);
    at = PUT_TEXT(at, s.TEMPLATE_NAME, FILE_NAME_SIZE);
    at = PUT_TEXT(at, "\n", 1);
  } else {
    at = PUT_TEXT(at, READ_ERROR_TEXT, sizeof READ_ERROR_TEXT - 1);
  }
  FLUSH_STAGED(at);
  REPORT_TEMPLATE_FAILURE(open_failed);
  const bool still_open = std::memcmp(s.FILE_STATUS, "41", 2) == 0;
  s.DISPLAY_OUTCOME =
      static_cast<uint8_t>(1 + (!open_failed ? DISPLAY_NOT_READ
                                : still_open ? DISPLAY_STILL_OPEN
                                             : DISPLAY_NOT_OPENED));
}

// The file handler's operation CODE on the template file, its status copied
// to FILE_STATUS.
void RUN_FILE_HANDLER(const uint8_t *code) {
  ModuleState &s = MODULE_STATE;
  EXTFH(code, &s.TEMPLATE_FILE);
  std::memcpy(s.FILE_STATUS, s.TEMPLATE_FILE.FILE_STATUS, 2);
}

// Opens the template; a failed open writes its error line and gives false.
bool OPEN_TEMPLATE() {
  ModuleState &s = MODULE_STATE;
  s.TEMPLATE_FILE.LOCK_MODE = 0;
  s.TEMPLATE_FILE.OPEN_OPTIONS = 0;
  RUN_FILE_HANDLER(EXTFH_OPEN_INPUT);
  if (s.FILE_STATUS[0] == '0') return true;
  WRITE_ERROR_LINE(true);
  return false;
}

// The read that ends the reading (its status does not begin with "0"): the
// end of the file closes it; anything else writes the read error line and
// leaves the file open.
void END_READING() {
  if (MODULE_STATE.FILE_STATUS[0] == '1')
    RUN_FILE_HANDLER(EXTFH_CLOSE);
  else
    WRITE_ERROR_LINE(false);
}

// Every record of a view merged where it lies, then the next view; the
// statuses as the reads give them. The lines go out in writes of up to
// 4096 bytes, not one a line. NOTED: with the notes of every record,
// chosen once per display.
template <bool NOTED>
void READ_VIEWS() {
  ModuleState &s = MODULE_STATE;
  TemplateView view;
  uint32_t consumed = 0;
  s.OUTPUT_LENGTH = 0;  // nothing staged yet
  for (;;) {
    EXTFH_VIEW(&s.TEMPLATE_FILE, consumed, &view);
    std::memcpy(s.FILE_STATUS, s.TEMPLATE_FILE.FILE_STATUS, 2);
    if (s.FILE_STATUS[0] != '0') {
      FLUSH_STAGED(s.OUTPUT_LENGTH);  // the lines merged, before the end
      return END_READING();
    }
    consumed = NOTED ? MERGE_VIEW_NOTED(view) : MERGE_VIEW(view);
  }
}

}  // namespace

void DISPLAY_TEMPLATE() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
  // The header sees the mode the previous call left, not 2.
  if (s.HEADER_SENT == 0) SEND_HEADER();
  s.PROCESS_MODE = MODE_DISPLAYING;
  s.DISPLAY_OUTCOME = 1 + DISPLAY_WHOLE;  // until an error line says other
  RESOLVE_TEMPLATE_NAME();
  if (s.NOTES_ON) NOTE_DISPLAY_START();
  if (!OPEN_TEMPLATE()) return;
  if (s.NOTES_ON)
    READ_VIEWS<true>();
  else
    READ_VIEWS<false>();
}

int32_t CHECK_TEMPLATE() {
  ModuleState &s = MODULE_STATE;
  RESOLVE_TEMPLATE_NAME();
  s.TEMPLATE_FILE.LOCK_MODE = 0;
  s.TEMPLATE_FILE.OPEN_OPTIONS = 0;
  RUN_FILE_HANDLER(EXTFH_OPEN_INPUT);
  if (s.FILE_STATUS[0] == '0') {
    RUN_FILE_HANDLER(EXTFH_CLOSE);
    return DISPLAY_WHOLE;
  }
  return std::memcmp(s.FILE_STATUS, "41", 2) == 0 ? DISPLAY_STILL_OPEN
                                                  : DISPLAY_NOT_OPENED;
}

void CLOSE_TEMPLATE_IF_OPEN() {
  ModuleState &s = MODULE_STATE;
  if (s.TEMPLATE_FILE.OPEN_STATE < OPEN_STATE_CLOSED)
    EXTFH(EXTFH_CLOSE, &s.TEMPLATE_FILE);
}

void CLOSE_TEMPLATE_IF_SET_UP() {
  if (MODULE_STATE.INIT_DONE == INIT_DONE_MARK) CLOSE_TEMPLATE_IF_OPEN();
}

}  // namespace cgibind
