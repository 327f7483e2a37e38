// The library frame: the call sequence of every entry, RETURN_CODE and its
// writers, INIT_ONCE, GET_OS_INFO_ONCE, and MODULE_STATE's initial values
// and re-initialisation.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "frame/frame.h"
#include "frame/state.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

// Expected once per life of the state, ahead of the first body bytes. ReinitialisedStateStartsOver
// finds it twice in one output because the state is reset between its two writes.
const std::string HEADER = "Content-type: text/html\n\n";
// Tests that display "t" store the template as this directory plus "t.htm", since a name with
// neither directory nor extension is resolved to "/srv/cgi-bin/t.htm".
const std::string PROGRAM_DIRECTORY = "/srv/cgi-bin/";  // of argument 0

// Lives at namespace scope so that the captureless lambdas in the tables below can pass it.
unsigned char EMPTY_TABLE[1] = {0};

class FrameTest : public HostTest {};

// Takes an explicit length, so zero bytes inside the range are kept. The state comparisons depend
// on that, because a freshly loaded record is all zeros.
std::string BYTES(const void *p, size_t n) {
  return std::string(static_cast<const char *>(p), n);
}

// ---------------------------------------------------------------------------
// The common call sequence.

struct EntryCase {
  const char *name;
  std::function<int32_t()> call;
  // In the mask, bit i stands for parameter i counted from 0 and is set when that parameter is
  // passed by value. For example, 0x0A is binary 1010 and marks parameters 1 and 3 of
  // cgibind_url_encode, its two lengths, while its two pointers stay clear.
  ParamList params;
  // False just for the cancel entry, which must be able to run without setting up the record it
  // may have to clean up.
  bool runs_init_once;
};

// The list is built on the first call and lives until the process ends, so the returned reference
// stays valid. A new entry of the library needs a row here to have its registration and set-up
// checked.
const std::vector<EntryCase> &ENTRIES() {
  static const std::vector<EntryCase> entries = {
      {"TAVRIN", [] { return TAVRIN(); }, {0, 0}, true},
      {"PC_ISAPI_GET_EXT_BLOCK",
       [] {
         static char block[4];
         return PC_ISAPI_GET_EXT_BLOCK(block);
       },
       {1, 0},
       true},
      {"CBL_ACCEPT_EXTERNAL",
       [] { return CBL_ACCEPT_EXTERNAL(EMPTY_TABLE); },
       {1, 0},
       true},
      {"CBL_DISPLAY_EXTERNAL",
       [] { return CBL_DISPLAY_EXTERNAL(EMPTY_TABLE, "t", 1); },
       {3, 0x04},
       true},
      {"CBL_WRITE_BROWSER",
       [] { return CBL_WRITE_BROWSER("x", 1, 0); },
       {3, 0x06},
       true},
      {"cgibind_cancel", [] { return cgibind_cancel(); }, {0, 0}, false},
      {"cgibind_header",
       [] { return cgibind_header("X-A: 1", 6); },
       {2, 0x02},
       true},
      {"cgibind_url_encode",
       [] {
         static char target[8];
         return cgibind_url_encode("a b", 3, target, sizeof target);
       },
       {4, 0x0A},
       true},
  };
  return entries;
}

TEST_F(FrameTest, EveryEntryRegistersItsParametersAroundTheCall) {
  for (const EntryCase &c : ENTRIES()) {
    SCOPED_TRACE(c.name);
    // Without a fresh host and state, the registrations and the INIT_DONE mark left by the
    // previous row would be counted for this one.
    FRESH_PROCESS();
    c.call();
    const std::vector<ParamList> registered = test_host::REGISTRATIONS();
    // Exactly one registration also shows that no entry is implemented by calling another
    // registered entry. The check is an ASSERT because the next lines index element 0.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].COUNT, c.params.COUNT);
    EXPECT_EQ(registered[0].BY_VALUE_MASK, c.params.BY_VALUE_MASK);
    // Registration is the first host operation, deregistration the last.
    const std::vector<Op> &calls = test_host::CALLS();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), Op::REGISTER_CALL);
    EXPECT_EQ(calls.back(), Op::DEREGISTER_CALL);
    EXPECT_EQ(test_host::COUNT(Op::DEREGISTER_CALL), 1);

    const ModuleState &s = MODULE_STATE;
    if (c.runs_init_once) {
      EXPECT_EQ(s.INIT_DONE, INIT_DONE_MARK);
      EXPECT_EQ(BYTES(s.READ_OFFSET, 8), std::string(8, '\0'));
      // The file description points into the record that contains it. A zeroed record cannot carry
      // such pointers, so INIT_ONCE has to fill them in before a template can be opened.
      EXPECT_EQ(s.TEMPLATE_FILE.FILE_NAME, s.TEMPLATE_NAME);
      EXPECT_EQ(s.TEMPLATE_FILE.RECORD_AREA, s.TEMPLATE_RECORD);
    } else {
      // The cancel entry leaves the one-time set-up undone.
      EXPECT_NE(s.INIT_DONE, INIT_DONE_MARK);
      EXPECT_EQ(s.TEMPLATE_FILE.FILE_NAME, nullptr);
      EXPECT_EQ(s.TEMPLATE_FILE.RECORD_AREA, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// RETURN_CODE and its writers.

TEST_F(FrameTest, TavrinAndExtBlockReturnTheLastWrittenCode) {
  EXPECT_EQ(TAVRIN(), 0);
  // TAVRIN must have no visible effect: it neither sends the header nor triggers the
  // system-information fetch, either of which would change what the next entry does.
  EXPECT_EQ(test_host::COUNT(Op::CONSOLE_WRITE), 0);
  EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 0);

  unsigned char block[16];
  // Gives the bytes 0xF0 to 0xFF, all different and none zero, so a cleared, shifted or partly
  // written block would differ from the copy taken below.
  for (size_t i = 0; i < sizeof block; ++i)
    block[i] = static_cast<unsigned char>(0xF0 ^ i);
  unsigned char before[sizeof block];
  std::memcpy(before, block, sizeof block);
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(block), 1);
  EXPECT_EQ(ESCAPED(BYTES(block, sizeof block)),
            ESCAPED(BYTES(before, sizeof before)));

  // Nothing clears RETURN_CODE on entry.
  EXPECT_EQ(TAVRIN(), 1);
  EXPECT_EQ(cgibind_cancel(), 1);
  EXPECT_EQ(test_host::STDOUT(), "");
}

// The first write fetches the system information, and the status of that fetch replaces whatever
// RETURN_CODE held. In the third row PC_ISAPI_GET_EXT_BLOCK leaves 1 and the write of length 0
// still returns 0, so the fetch happens even when there is no text to send.
TEST_F(FrameTest, FirstWriteReturnsTheOsInfoResult) {
  struct Case {
    const char *name;
    int32_t os_status;
    bool ext_block_first;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"success, with text", 0, false, "abc"},
      {"success, length 0", 0, false, ""},
      {"after PC_ISAPI_GET_EXT_BLOCK, length 0", 0, true, ""},
      {"after PC_ISAPI_GET_EXT_BLOCK, with text", 0, true, "abc"},
      {"failure status", 37, false, "abc"},
      {"negative status after PC_ISAPI_GET_EXT_BLOCK", -5, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    test_host::SET_OS_INFO(c.os_status, 0, 0x08);
    char block[4];
    if (c.ext_block_first) PC_ISAPI_GET_EXT_BLOCK(block);
    EXPECT_EQ(CBL_WRITE_BROWSER(c.data.data(),
                                static_cast<uint32_t>(c.data.size()), 0),
              c.os_status);
    // The second write returns the same status from RETURN_CODE, not from a new fetch, as the
    // count of 1 below confirms.
    EXPECT_EQ(CBL_WRITE_BROWSER("z", 1, 0), c.os_status);
    EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 1);
  }
}

// However it ends, the first ask is the only one of the process; its
// result stays in RETURN_CODE while nothing else writes it.
TEST_F(FrameTest, OsInfoIsAskedOnceEvenWhenItFails) {
  struct Case {
    const char *name;
    std::function<int32_t()> first;
  };
  const std::vector<Case> cases = {
      {"write first", [] { return CBL_WRITE_BROWSER("x", 1, 0); }},
      {"display first",
       [] { return CBL_DISPLAY_EXTERNAL(EMPTY_TABLE, "t", 1); }},
      {"accept first", [] { return CBL_ACCEPT_EXTERNAL(EMPTY_TABLE); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    // GET keeps the accept off the body path, where closing standard input would store its own
    // status in RETURN_CODE and hide the 99.
    test_host::SET_ENV("REQUEST_METHOD", "GET");
    test_host::ADD_FILE(PROGRAM_DIRECTORY + "t.htm", "line\n");
    // Call number 0 makes every fetch fail, so a repeated fetch would return 99 too. The return
    // codes alone could not reveal it, which is why the number of calls is checked at the end.
    test_host::FAIL_CALL(Op::GET_OS_INFO, 0, 99);
    EXPECT_EQ(c.first(), 99);
    EXPECT_EQ(CBL_WRITE_BROWSER("x", 1, 0), 99);
    EXPECT_EQ(CBL_DISPLAY_EXTERNAL(EMPTY_TABLE, "t", 1), 99);
    EXPECT_EQ(CBL_ACCEPT_EXTERNAL(EMPTY_TABLE), 99);
    EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 1);
    EXPECT_EQ(MODULE_STATE.OS_INFO_FETCHED, 1);
  }
}

// ---------------------------------------------------------------------------
// GET_OS_INFO_ONCE.

TEST_F(FrameTest, OsInfoFlagsComeFromBytes7And17) {
  // UNTOUCHED is a call that returns its status but writes nothing, so the flags are computed from
  // the spaces handed over. A space is 0x20, with bits 0 and 3 both clear, hence both flags stay
  // 0.
  enum class Answer { FILLED, UNTOUCHED, FAILED };
  struct Case {
    const char *name;
    Answer answer;
    uint8_t byte7;
    uint32_t capability;  // bytes 14-17, big-endian
    // The flag's value before the fetch. The fetch can raise it but does not lower it, so a row
    // that starts with 1 and has a clear capability must still end with 1.
    uint8_t skip_before;
    uint8_t want_dbcs;
    uint8_t want_skip;
  };
  const std::vector<Case> cases = {
      {"byte 7 = 3", Answer::FILLED, 3, 0, 0, 1, 0},
      {"byte 7 = 2", Answer::FILLED, 2, 0, 0, 0, 0},
      {"byte 7 = 1", Answer::FILLED, 1, 0, 0, 1, 0},
      {"byte 7 = 0xFE", Answer::FILLED, 0xFE, 0, 0, 0, 0},
      {"byte 17 = 0x08", Answer::FILLED, 0, 0x00000008, 0, 0, 1},
      {"byte 17 = 0x0F", Answer::FILLED, 0, 0x0000000F, 0, 0, 1},
      {"byte 17 = 0x07", Answer::FILLED, 0, 0x00000007, 0, 0, 0},
      {"byte 17 = 0xF7", Answer::FILLED, 0, 0x000000F7, 0, 0, 0},
      {"byte 17 = 0x07, bytes 14-16 all ones", Answer::FILLED, 0, 0xFFFFFF07, 0,
       0, 0},
      {"byte 17 = 0xF7, bytes 14-16 all ones", Answer::FILLED, 0, 0xFFFFFFF7, 0,
       0, 0},
      {"byte 17 = 0x08, bytes 14-16 all ones", Answer::FILLED, 0, 0xFFFFFF08, 0,
       0, 1},
      {"bit 3 of bytes 14-16 only", Answer::FILLED, 0, 0x08080800, 0, 0, 0},
      {"both flags", Answer::FILLED, 1, 0x08, 0, 1, 1},
      {"capability clear leaves a set flag", Answer::FILLED, 0, 0, 1, 0, 1},
      {"block left untouched", Answer::UNTOUCHED, 0, 0, 0, 0, 0},
      {"call failed", Answer::FAILED, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FRESH_PROCESS();
    // A nonzero status shared by all three answers, so one check below covers them: RETURN_CODE
    // takes the status whether or not the block was filled.
    constexpr int32_t STATUS = 12;
    switch (c.answer) {
      case Answer::FILLED:
        test_host::SET_OS_INFO(STATUS, c.byte7, c.capability);
        break;
      case Answer::UNTOUCHED:
        test_host::SET_OS_INFO_UNTOUCHED(STATUS);
        break;
      case Answer::FAILED:
        test_host::FAIL_CALL(Op::GET_OS_INFO, 1, STATUS);
        break;
    }
    // Must come after FRESH_PROCESS, which zeroes the record, and before the fetch that may change
    // the flag.
    MODULE_STATE.SKIP_CONSOLE_PREP = c.skip_before;
    GET_OS_INFO_ONCE();
    const ModuleState &s = MODULE_STATE;
    EXPECT_EQ(s.DBCS_ACTIVE, c.want_dbcs);
    EXPECT_EQ(s.SKIP_CONSOLE_PREP, c.want_skip);
    // Set after a failed call as well, which is what keeps a failing host from being asked again.
    EXPECT_EQ(s.OS_INFO_FETCHED, 1);
    EXPECT_EQ(s.RETURN_CODE, STATUS);
    // The block's length stays 18, big-endian.
    EXPECT_EQ(s.OS_INFO_BLOCK[0], 0x00);
    EXPECT_EQ(s.OS_INFO_BLOCK[1], 18);
  }
}

// ---------------------------------------------------------------------------
// INIT_ONCE and the state's initial values.

TEST_F(FrameTest, SecondInitOnceChangesNothing) {
  TAVRIN();
  // What the first INIT_ONCE set, changed behind its back: a second one
  // must not set it again.
  std::memcpy(MODULE_STATE.READ_OFFSET, "offset!!", 8);
  // Copies the whole record, padding included. Comparing padding works here because both copies
  // come from the same object, with no reset in between.
  std::vector<unsigned char> before(sizeof MODULE_STATE);
  std::memcpy(before.data(), &MODULE_STATE, sizeof MODULE_STATE);

  // Called directly first and then through an entry, so both routes into INIT_ONCE are shown to
  // stop at the INIT_DONE mark.
  INIT_ONCE();
  TAVRIN();

  std::vector<unsigned char> after(sizeof MODULE_STATE);
  std::memcpy(after.data(), &MODULE_STATE, sizeof MODULE_STATE);
  EXPECT_TRUE(before == after);
  EXPECT_EQ(BYTES(MODULE_STATE.READ_OFFSET, 8), "offset!!");
}

// The record starts as zero bytes, as the load of the library leaves it
// (zero-initialised memory) and as a re-initialisation sets it. The first
// entry's INIT_ONCE gives the fields whose fixed value is not zero their
// values; GET_OS_INFO_ONCE hands the block over as designed. Buffers with
// a count start empty: all spaces.
TEST_F(FrameTest, InitialStateHasTheDesignedValues) {
  // Static storage is essential: the language zeroes it before the program runs, just as for the
  // library's own record, whereas a local object could hold leftover bytes.
  static const ModuleState LOADED;
  // Checks two records: the one above stands for a library just loaded, and MODULE_STATE for one
  // that SetUp re-initialised. Both have to be zero before any entry runs.
  for (const ModuleState *state :
       {&LOADED, static_cast<const ModuleState *>(&MODULE_STATE)}) {
    const std::string bytes = BYTES(state, sizeof *state);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
  }

  // TAVRIN is used because it runs INIT_ONCE and little else, so the values below are those of the
  // set-up alone. In particular, OS_INFO_FETCHED is still 0 until the write near the end.
  EXPECT_EQ(TAVRIN(), 0);
  const ModuleState &s = MODULE_STATE;
  EXPECT_GE(s.TEMPLATE_FILE.OPEN_STATE, 0x80);  // closed
  EXPECT_EQ(s.TEMPLATE_FILE.ORGANIZATION, 1);   // line sequential
  EXPECT_EQ(s.TEMPLATE_FILE.ACCESS_MODE, 0);    // sequential
  EXPECT_EQ(s.TEMPLATE_FILE.NAME_LENGTH, 265);
  EXPECT_EQ(s.TEMPLATE_FILE.RECORD_LENGTH, 4096);
  EXPECT_EQ(s.TEMPLATE_FILE.MAX_RECORD_LENGTH, 4096);
  EXPECT_EQ(s.TEMPLATE_FILE.RECORD_AREA, s.TEMPLATE_RECORD);
  EXPECT_EQ(s.TEMPLATE_FILE.FILE_NAME, s.TEMPLATE_NAME);
  EXPECT_EQ(s.TEMPLATE_FILE.HANDLE, -1);
  EXPECT_EQ(ESCAPED(BYTES(s.TEMPLATE_FILE.FILE_STATUS, 2)),
            ESCAPED(std::string(2, '\0')));

  EXPECT_EQ(s.READ_FLAGS, 0);
  EXPECT_EQ(s.ACCESS_MODE, 1);
  EXPECT_EQ(s.DEVICE, 2);
  EXPECT_EQ(s.DENY_MODE, 3);
  EXPECT_EQ(ESCAPED(BYTES(s.READ_OFFSET, 8)), ESCAPED(std::string(8, '\0')));
  // Seven characters is the width of a displayed file status, such as "3     5" or "9   013".
  EXPECT_EQ(BYTES(s.STATUS_DISPLAY, 7), std::string(7, ' '));

  EXPECT_EQ(s.NAME_USED, 0u);  // NAME_BUFFER reads as all spaces
  EXPECT_EQ(s.COOKIE_USED, 0u);
  EXPECT_EQ(s.COOKIE_LENGTH, 0u);
  EXPECT_EQ(s.OUTPUT_LENGTH, 0u);
  EXPECT_EQ(s.HEADER_LINES_USED, 0u);
  EXPECT_EQ(s.PROCESS_MODE, 0);
  EXPECT_EQ(s.HEADER_SENT, 0);
  EXPECT_EQ(s.MARKER_FORMAT, 0);
  EXPECT_EQ(s.WRITE_FORMAT, 0);
  EXPECT_EQ(s.REQUEST_BUFFER, nullptr);
  EXPECT_EQ(s.VALUE_BUFFER, nullptr);
  EXPECT_EQ(s.DBCS_ACTIVE, 0);
  EXPECT_EQ(s.SKIP_CONSOLE_PREP, 0);
  EXPECT_EQ(s.OS_INFO_FETCHED, 0);
  EXPECT_EQ(s.RETURN_CODE, 0);
  EXPECT_EQ(s.INIT_DONE, INIT_DONE_MARK);

  // A host that leaves the block as it got it shows what it was handed.
  test_host::SET_OS_INFO_UNTOUCHED(0);
  // Any write would do; this one is needed for its fetch, which hands the block to the host.
  CBL_WRITE_BROWSER("a", 1, 0);
  EXPECT_EQ(s.OS_INFO_FETCHED, 1);
  EXPECT_EQ(ESCAPED(BYTES(s.OS_INFO_BLOCK, 18)),
            ESCAPED(std::string("\x00\x12", 2) + std::string(16, ' ')));
}

// Every field of MODULE_STATE, in order. A field left out of this list
// shows as a gap that padding cannot explain.
struct StateField {
  const char *name;
  size_t offset;
  size_t size;
};

// Takes nested members such as TEMPLATE_FILE.HANDLE as well as plain ones. The stringised argument
// becomes the name in failure messages, and sizeof does not evaluate its operand, so building the
// list reads nothing from the state.
#define STATE_FIELD(f)                                   \
  StateField {                                           \
#f, offsetof(ModuleState, f), sizeof(MODULE_STATE.f) \
  }

// Entries must follow the record's declaration order, because the coverage test walks them by
// rising offset. When a field is added to ModuleState, add its line at the same position.
const std::vector<StateField> &STATE_FIELDS() {
  static const std::vector<StateField> fields = {
      STATE_FIELD(TEMPLATE_FILE.FILE_STATUS),
      STATE_FIELD(TEMPLATE_FILE.OPEN_STATE),
      STATE_FIELD(TEMPLATE_FILE.ORGANIZATION),
      STATE_FIELD(TEMPLATE_FILE.ACCESS_MODE),
      STATE_FIELD(TEMPLATE_FILE.LOCK_MODE),
      STATE_FIELD(TEMPLATE_FILE.OPEN_OPTIONS),
      STATE_FIELD(TEMPLATE_FILE.NAME_LENGTH),
      STATE_FIELD(TEMPLATE_FILE.RECORD_LENGTH),
      STATE_FIELD(TEMPLATE_FILE.MAX_RECORD_LENGTH),
      STATE_FIELD(TEMPLATE_FILE.RECORD_AREA),
      STATE_FIELD(TEMPLATE_FILE.FILE_NAME),
      STATE_FIELD(TEMPLATE_FILE.HANDLE),
      STATE_FIELD(READ_FLAGS),
      STATE_FIELD(ACCESS_MODE),
      STATE_FIELD(DEVICE),
      STATE_FIELD(DENY_MODE),
      STATE_FIELD(READ_COUNT),
      STATE_FIELD(STDIN_HANDLE),
      STATE_FIELD(READ_OFFSET),
      STATE_FIELD(FILE_STATUS),
      STATE_FIELD(STATUS_DISPLAY),
      STATE_FIELD(PAIR_CURSOR),
      STATE_FIELD(VALUE_LENGTH),
      STATE_FIELD(OUTPUT_LENGTH),
      STATE_FIELD(REQUEST_LENGTH),
      STATE_FIELD(PROCESS_MODE),
      STATE_FIELD(HEADER_SENT),
      STATE_FIELD(MARKER_FORMAT),
      STATE_FIELD(WRITE_FORMAT),
      STATE_FIELD(FIELD_LENGTH),
      STATE_FIELD(FIELD_ADDRESS),
      STATE_FIELD(FIELD_FOUND),
      STATE_FIELD(REQUEST_BUFFER),
      STATE_FIELD(VALUE_BUFFER),
      STATE_FIELD(VALUE_BUFFER_SIZE),
      STATE_FIELD(COOKIE_USED),
      STATE_FIELD(COOKIE_LENGTH),
      STATE_FIELD(OS_INFO_BLOCK),
      STATE_FIELD(DBCS_ACTIVE),
      STATE_FIELD(UTF8_ACTIVE),
      STATE_FIELD(TRIM_CUTS),
      STATE_FIELD(WIDE_VECTORS),
      STATE_FIELD(SKIP_CONSOLE_PREP),
      STATE_FIELD(OS_INFO_FETCHED),
      STATE_FIELD(LEAD_TEST_CODE),
      STATE_FIELD(RETURN_CODE),
      STATE_FIELD(INIT_DONE),
      STATE_FIELD(BODY_TO_END),
      STATE_FIELD(BODY_OUTCOME),
      STATE_FIELD(DISPLAY_OUTCOME),
      STATE_FIELD(ARGUMENT_NUMBER),
      STATE_FIELD(NOTES_ON),
      STATE_FIELD(NOTES_WRITTEN),
      STATE_FIELD(NOTES_HELD_BACK),
      STATE_FIELD(NOTE_LINE_NUMBER),
      STATE_FIELD(IN_COOKIE_WALK),
      STATE_FIELD(HEADER_LINES_USED),
      STATE_FIELD(HEADER_LINE_COUNT),
      STATE_FIELD(CONTENT_TYPE_GIVEN),
      STATE_FIELD(BODY_KIND),
      STATE_FIELD(BOUNDARY_LENGTH),
      STATE_FIELD(PART_NAME_AT),
      STATE_FIELD(PART_FILENAME_AT),
      STATE_FIELD(PART_HEADER_END),
      STATE_FIELD(PART_TYPE_AT),
      STATE_FIELD(PART_TYPE_LENGTH),
      STATE_FIELD(PART_CONTENT_AT),
      STATE_FIELD(PART_CONTENT_LENGTH),
      STATE_FIELD(PART_DISPOSITION_SEEN),
      STATE_FIELD(PART_NAMED),
      STATE_FIELD(PART_IS_FILE),
      STATE_FIELD(VALUE_INDEX),
      STATE_FIELD(VALUE_INDEX_VALUES),
      STATE_FIELD(VALUE_INDEX_MASK),
      STATE_FIELD(BODY_FILL),
      STATE_FIELD(NAME_USED),
      STATE_FIELD(NAME_INDEX.TABLE),
      STATE_FIELD(NAME_INDEX.SLOTS),
      STATE_FIELD(NAME_INDEX.MASK),
      STATE_FIELD(NAME_INDEX.SHIFT),
      STATE_FIELD(NAME_INDEX.REST_AT),
      STATE_FIELD(NAME_INDEX.GROWN),
      STATE_FIELD(NAME_INDEX.GROWN_SLOTS),
      STATE_FIELD(NAME_INDEX.NEAR),
      STATE_FIELD(NAME_BUFFER),
      STATE_FIELD(OUTPUT_BUFFER),
      STATE_FIELD(TEMPLATE_NAME),
      STATE_FIELD(TEMPLATE_RECORD),
      STATE_FIELD(DIRECTORY_PART),
      STATE_FIELD(COOKIE_BUFFER),
      STATE_FIELD(NAME_INDEX_SLOT),
      STATE_FIELD(HEADER_LINES),
      STATE_FIELD(BOUNDARY),
      STATE_FIELD(JSON_VERDICT),
      STATE_FIELD(JSON_REASON),
      STATE_FIELD(JSON_ROW_FIRST),
      STATE_FIELD(JSON_NAME_CHANGED),
      STATE_FIELD(JSON_ERROR_AT),
      STATE_FIELD(JSON_DEPTH),
      STATE_FIELD(JSON_NAME_LENGTH),
      STATE_FIELD(JSON_TAPE_LENGTH),
      STATE_FIELD(JSON_VALUE_AT),
      STATE_FIELD(JSON_RECORD_COUNT),
      STATE_FIELD(JSON_LEVEL_COUNT),
      STATE_FIELD(JSON_GROUP_COUNT),
      STATE_FIELD(JSON_FRAME),
      STATE_FIELD(JSON_LEVEL),
      STATE_FIELD(JSON_GROUP_NAME),
  };
  return fields;
}

#undef STATE_FIELD

TEST_F(FrameTest, StateFieldListCoversTheRecord) {
  // Alignment to 8 bytes needs at most 7 bytes of padding: a field ending at offset 9 and followed
  // by one at 16 leaves exactly 7. A larger gap means that a field is not listed.
  constexpr size_t MAX_PADDING = 7;
  size_t end = 0;
  for (const StateField &f : STATE_FIELDS()) {
    SCOPED_TRACE(f.name);
    // Stops the test when fields are out of order or overlap. The subtraction on the next line is
    // unsigned and would otherwise wrap round to a huge gap.
    ASSERT_GE(f.offset, end);
    EXPECT_LE(f.offset - end, MAX_PADDING);
    end = f.offset + f.size;
  }
  // Checks the tail too, so a field appended after the last listed one shows up here.
  EXPECT_LE(sizeof(ModuleState) - end, MAX_PADDING);
}

// The call frame, the fields every call reads, a small table's index slots
// and a short name lie in one page, the response text's start in the next:
// a small request's first touches of the state are two page faults.
TEST_F(FrameTest, FieldsEveryCallReadsShareAPage) {
  // Integer division turns an address into a page number, so two addresses share a page exactly
  // when the results are equal.
  const auto page = [](const void *p) {
    return reinterpret_cast<uintptr_t>(p) / (2 * HOT_ALIGNMENT);
  };
  const uintptr_t first = page(&CALL_FRAME);
  EXPECT_EQ(page(&MODULE_STATE), first);
  // Fields between the record's start and this last slot lie in the same page if both ends do, so
  // checking the ends is enough.
  EXPECT_EQ(page(&MODULE_STATE.NAME_INDEX.NEAR[INDEX_NEAR_SLOTS - 1]), first);
  EXPECT_EQ(page(&MODULE_STATE.NAME_BUFFER[255]), first);
  // Fixes the layout in both directions: growing a field ahead of OUTPUT_BUFFER can push the
  // buffer past the next page boundary, and shrinking one can pull it into the first page. Either
  // change fails here.
  EXPECT_EQ(page(&MODULE_STATE.OUTPUT_BUFFER[0]), first + 1);
}

TEST_F(FrameTest, MarkedStateResetsEveryField) {
  static const ModuleState INITIAL;
  // A process that has done some work, then every byte of the state
  // scribbled over.
  CBL_WRITE_BROWSER("abc", 3, 3);
  // Overwrites the record's pointers and counts too, so no entry may work with this state before
  // it has been marked for re-initialisation. The pattern is nonzero, which makes a field the
  // reset forgets differ from INITIAL.
  std::memset(static_cast<void *>(&MODULE_STATE), 0xA5, sizeof MODULE_STATE);

  test_host::MARK_STATE();
  // The cancel entry runs no INIT_ONCE and finds no template open, so it
  // leaves the state exactly as the initialisation set it.
  EXPECT_EQ(cgibind_cancel(), 0);

  const auto *got = reinterpret_cast<const unsigned char *>(&MODULE_STATE);
  const auto *want = reinterpret_cast<const unsigned char *>(&INITIAL);
  // Compares field by field instead of the whole record: padding need not be reset and may keep
  // the scribbled bytes, and the trace names the field that differs.
  for (const StateField &f : STATE_FIELDS()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(ESCAPED(BYTES(got + f.offset, f.size)),
              ESCAPED(BYTES(want + f.offset, f.size)));
  }
}

TEST_F(FrameTest, ReinitialisedStateStartsOver) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1");
  FieldTable t({{"a", 2}});
  CBL_ACCEPT_EXTERNAL(t.table());
  // Saved before the mark, since the reset clears the pointer in the record.
  const char *first_request = MODULE_STATE.REQUEST_BUFFER;
  CBL_WRITE_BROWSER("one", 3, 0);

  // Resets the library's state but not the host, so the call counts below add up over both halves:
  // one fetch each gives 2, and a request and a value buffer each give 4 allocations.
  test_host::MARK_STATE();
  t.reset_counters();
  CBL_ACCEPT_EXTERNAL(t.table());
  CBL_WRITE_BROWSER("two", 3, 0);

  EXPECT_EQ(test_host::COUNT(Op::GET_OS_INFO), 2);
  EXPECT_EQ(MODULE_STATE.INIT_DONE, INIT_DONE_MARK);
  // The request is acquired again, into a new block.
  EXPECT_EQ(test_host::COUNT(Op::ALLOC_MEM), 4);
  EXPECT_NE(MODULE_STATE.REQUEST_BUFFER, first_request);
  EXPECT_EQ(t.value(0), "1 ");
  // The header goes out again.
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED(HEADER + "one" + HEADER + "two"));
}

// ---------------------------------------------------------------------------
// Extra arguments.

// ENTRY, callable as if it took one more argument than it declares.
template <typename WithExtra, typename Entry>
WithExtra WITH_EXTRA(Entry *entry) {
  // Casts through a plain function pointer type and leaves the entry itself unchanged. The call
  // then relies on the platform's calling convention, under which a callee does not look at an
  // argument it did not declare.
  return reinterpret_cast<WithExtra>(reinterpret_cast<void (*)()>(entry));
}

// What a caller or the host can observe of one run. Calls are kept in order, so an added, missing
// or moved host operation counts as a difference.
struct Outcome {
  int32_t result;
  std::string out;
  std::vector<Op> calls;
  std::string fields;
};

TEST_F(FrameTest, ExtraArgumentChangesNothing) {
  // A large nonzero value, so an entry that mistook it for a length, a size or a mode would be
  // likely to behave differently.
  constexpr int32_t EXTRA = 0x5A5A5A5A;
  struct Case {
    const char *name;
    // The table comes in as an argument because every run builds its own; entries that need none
    // ignore it.
    std::function<int32_t(void *table)> plain;
    std::function<int32_t(void *table)> extra;
  };
  const std::vector<Case> cases = {
      {"TAVRIN", [](void *) { return TAVRIN(); },
       [](void *) { return WITH_EXTRA<int32_t (*)(int32_t)>(&TAVRIN)(EXTRA); }},
      {"PC_ISAPI_GET_EXT_BLOCK",
       [](void *table) { return PC_ISAPI_GET_EXT_BLOCK(table); },
       [](void *table) {
         return WITH_EXTRA<int32_t (*)(void *, int32_t)>(
             &PC_ISAPI_GET_EXT_BLOCK)(table, EXTRA);
       }},
      {"CBL_ACCEPT_EXTERNAL",
       [](void *table) { return CBL_ACCEPT_EXTERNAL(table); },
       [](void *table) {
         return WITH_EXTRA<int32_t (*)(void *, int32_t)>(&CBL_ACCEPT_EXTERNAL)(
             table, EXTRA);
       }},
      {"CBL_DISPLAY_EXTERNAL",
       [](void *table) { return CBL_DISPLAY_EXTERNAL(table, "t", 1); },
       [](void *table) {
         // The type has to repeat the declared parameters in order before the extra one, otherwise
         // the real arguments would reach the entry in the wrong places.
         return WITH_EXTRA<int32_t (*)(void *, const char *, int32_t, int32_t)>(
             &CBL_DISPLAY_EXTERNAL)(table, "t", 1, EXTRA);
       }},
      {"CBL_WRITE_BROWSER",
       [](void *) { return CBL_WRITE_BROWSER("a<b  ", 5, 3); },
       [](void *) {
         // Mode 3 escapes markup and drops trailing spaces, turning the five characters into
         // "a&lt;b". The output therefore changes if the length or the mode is disturbed.
         return WITH_EXTRA<int32_t (*)(const char *, uint32_t, int32_t,
                                       int32_t)>(&CBL_WRITE_BROWSER)("a<b  ", 5,
                                                                     3, EXTRA);
       }},
      {"cgibind_cancel", [](void *) { return cgibind_cancel(); },
       [](void *) {
         return WITH_EXTRA<int32_t (*)(int32_t)>(&cgibind_cancel)(EXTRA);
       }},
      {"cgibind_header then a write",
       [](void *) {
         // The header entry's own result is not compared. Its effect is seen through the write
         // that follows, which makes the library send its header lines.
         cgibind_header("X-A: 1  ", 8);
         return CBL_WRITE_BROWSER("x", 1, 0);
       },
       [](void *) {
         WITH_EXTRA<int32_t (*)(const char *, uint32_t, int32_t)> (
             &cgibind_header)("X-A: 1  ", 8, EXTRA);
         return CBL_WRITE_BROWSER("x", 1, 0);
       }},
      {"cgibind_url_encode",
       [](void *) {
         char target[8];
         // The encoded length becomes the length of the write, so both the target's bytes and the
         // returned count show up in the compared output.
         const int32_t n = cgibind_url_encode("a b", 3, target, 8);
         return CBL_WRITE_BROWSER(target, static_cast<uint32_t>(n), 0);
       },
       [](void *) {
         char target[8];
         const int32_t n = WITH_EXTRA<int32_t (*)(const char *, uint32_t,
                                                  char *, uint32_t, int32_t)>(
             &cgibind_url_encode)("a b", 3, target, 8, EXTRA);
         return CBL_WRITE_BROWSER(target, static_cast<uint32_t>(n), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the plain and the extra call the same request, template and table on a fresh process.
    // Sharing a process would make them differ by themselves, for instance because the header goes
    // out once.
    auto run = [](const std::function<int32_t(void *)> &call) {
      FRESH_PROCESS();
      test_host::SET_ENV("REQUEST_METHOD", "GET");
      // Decodes to "x<y", which the four-character field holds as "x<y " after an accept. Entries
      // that do not accept leave the field at its starting value, and that is compared as well.
      test_host::SET_ENV("QUERY_STRING", "v=x%3Cy");
      test_host::ADD_FILE(PROGRAM_DIRECTORY + "t.htm", "[%%v%%]\n");
      FieldTable t({{"v", 4}});
      Outcome o;
      o.result = call(t.table());
      o.out = test_host::STDOUT();
      o.calls = test_host::CALLS();
      o.fields = t.value(0);
      return o;
    };
    const Outcome plain = run(c.plain);
    const Outcome extra = run(c.extra);
    EXPECT_EQ(extra.result, plain.result);
    EXPECT_EQ(ESCAPED(extra.out), ESCAPED(plain.out));
    // Compared as a plain condition with the two call counts as the message, which tells at once
    // whether operations were added or lost.
    EXPECT_TRUE(extra.calls == plain.calls)
        << extra.calls.size() << " host calls, want " << plain.calls.size();
    EXPECT_EQ(extra.fields, plain.fields);
  }
}

}  // namespace
}  // namespace cgibind::testing
