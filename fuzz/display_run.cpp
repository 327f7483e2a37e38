// A display by the library on the test host and by the model.
#include "display_run.h"

#include "cgibind.h"
#include "frame/state.h"
#include "host/test_host.h"

namespace cgibind::fuzz {

// A failure at the byte just past the last one still counts: for a 10-byte file, at_byte 10
// replaces the end of file with an error, while 11 or SIZE_MAX leaves the reading whole.
DisplayModel::DisplayModel(const std::string &file,
                           const ReadFailures &failures, bool dbcs,
                           Table &table)
    : records_(failures.at_byte <= file.size()
                   ? RECORDS_BEFORE_FAILURE(file, failures.at_byte)
                   : RECORDS(file)),
      fails_at_byte_(failures.at_byte <= file.size()),
      failures_(failures),
      dbcs_(dbcs),
      table_(table) {}

void DisplayModel::DISPLAY() {
  if (!header_sent_) {
    console_.HEADER();
    header_sent_ = true;
  }
  // Still open here means an earlier display ended in a failed read with no CANCEL since; no read
  // is made or counted.
  if (open_) {
    status_ = "41";
    console_.WRITE(OPEN_ERROR_LINE(STATUS_SHOWN(status_), TEMPLATE_PATH));
    return;
  }
  open_ = true;
  for (size_t n = 0;; ++n) {
    ++reads_;
    // Tested before the record is taken, so with two records a failing read 3 replaces the end of
    // file. reads_ runs on across displays and is at least 1 here, so 0 never matches.
    if (reads_ == failures_.read) {
      status_ = failures_.read_status;
    } else if (n < records_.size()) {
      MERGE_LINE(records_[n], table_, dbcs_, console_);
      continue;
    } else if (fails_at_byte_) {
      // The second byte is the raw error number, not a digit: error 5 gives '9' followed by 0x05.
      status_ = std::string(1, '9') + static_cast<char>(failures_.byte_error);
    } else {
      open_ = false;  // the end of the file closes it
      status_ = "00";
      return;
    }
    console_.WRITE(READ_ERROR_LINE(STATUS_SHOWN(status_)));
    return;  // the file stays open
  }
}

Displayed DisplayModel::RESULT() const {
  Displayed d;
  d.out = console_.text;
  d.sizes = console_.sizes;
  d.open = open_;
  d.reads = reads_;
  // Read through the table reference, so a RESET of the table before this call would lose the
  // counts.
  d.counters = table_.COUNTERS();
  d.status = status_;
  return d;
}

Displayed DISPLAY_ON_HOST(const std::string &file, Table &table,
                          const ReadFailures &failures, bool dbcs,
                          uint32_t view, bool narrow) {
  table.RESET();
  FRESH_LIBRARY(dbcs);
  if (narrow) test_host::USE_NARROW_VECTORS();
  test_host::ADD_FILE(TEMPLATE_PATH, file);
  if (view != 0) test_host::SET_VIEW_LENGTH(view);
  if (failures.at_byte != SIZE_MAX)
    test_host::FAIL_TEMPLATE_AT(failures.at_byte, failures.byte_error);
  if (failures.read != 0)
    test_host::FAIL_FILE(test_host::Op::EXTFH_READ, failures.read,
                         failures.read_status);
  // The length leaves out the terminating zero: 1 for "t".
  CBL_DISPLAY_EXTERNAL(table.ENTRIES(), TEMPLATE_GIVEN,
                       sizeof TEMPLATE_GIVEN - 1);
  Displayed d;
  d.out = test_host::STDOUT();
  d.sizes = test_host::WRITE_SIZES();
  d.open = test_host::OPEN_TEMPLATES() != 0;
  d.reads = test_host::COUNT(test_host::Op::EXTFH_READ);
  d.counters = table.COUNTERS_IN_MEMORY();
  // The explicit length keeps zero bytes, which a status may hold.
  d.status = std::string(MODULE_STATE.FILE_STATUS, 2);
  test_host::RESET();
  return d;
}

Displayed DISPLAY_BY_MODEL(const std::string &file, Table &table,
                           const ReadFailures &failures, bool dbcs) {
  table.RESET();
  DisplayModel model(file, failures, dbcs, table);
  model.DISPLAY();
  return model.RESULT();
}

}  // namespace cgibind::fuzz
