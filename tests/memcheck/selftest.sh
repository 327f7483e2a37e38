#!/bin/sh
# memcheck.selftest: the process tests run with a driver that has known
# memory faults (selftest_faults.c) must fail, with memcheck's report of
# each fault and its exit status on the driver's standard error. This
# proves that process_tests runs what CGI_DRIVER names and that the
# options make every kind of fault an error.
#
#   selftest.sh PROCESS_TESTS FAULTY_DRIVER
set -u
[ $# -eq 2 ] || { echo "usage: $0 PROCESS_TESTS FAULTY_DRIVER" >&2; exit 2; }
log=$(mktemp) || exit 2
trap 'rm -f "$log"' EXIT
CGI_DRIVER=$2 "$1" --gtest_filter='EntryReturnCodes.*' >"$log" 2>&1
status=$?
fail=0
if [ "$status" -eq 0 ]; then
  echo "the process tests passed with a faulty driver"
  fail=1
fi
for report in 'Invalid read of size 1' \
  'Conditional jump or move depends on uninitialised value' \
  '16 bytes in 1 blocks are definitely lost' \
  'Which is: 99'; do
  if ! grep -q "$report" "$log"; then
    echo "no \"$report\" in the output of the process tests"
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then
  echo "--- output of the process tests:"
  cat "$log"
fi
exit $fail
