#!/usr/bin/env bash
# The Debian packages: builds libcgibind1 and libcgibind-dev as make
# package does (in WORK_DIR), installs both with dpkg -i, builds the
# README's hello program with nothing but pkg-config, runs it as a CGI
# request with the installed cgibind-request (the installed library found
# by the dynamic loader alone), and removes both again: every file they
# installed must be gone.
#
#   package_test.sh SOURCE_DIR WORK_DIR
#
# Needs root (dpkg); without it the test is skipped. Only one run on the
# machine at a time holds the packages installed (a lock in /run/lock),
# and only for the few seconds of the build and run. Other tests never see
# the installed copy: their programs name the build tree's library in
# their rpath, their compiles its include directory first.
set -uo pipefail
export LC_ALL=C
source=$1 work=$2
SKIP=77

fatal() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing Debian packages needs root"
  exit $SKIP
fi
for p in dpkg cpack cobc pkg-config flock; do
  command -v "$p" >/dev/null || fatal "$p is not installed (make test installs it)"
done

rm -rf "$work"
mkdir -p "$work/hello"
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_DOCDIR=share/doc/libcgibind-dev -DCGIBIND_TESTS=OFF -DCGIBIND_EXAMPLES=OFF \
  -DCGIBIND_BENCHMARKS=OFF >"$work/configure.log" 2>&1 || fatal "configure failed: see $work/configure.log"
cmake --build "$work/build" --target cgibind cgibind_static cgibind-request cgibind-table >"$work/build.log" 2>&1 || fatal "build failed: see $work/build.log"
(cd "$work/build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || fatal "cpack failed: see $work/cpack.log"
runtime=$(ls "$work"/build/libcgibind1_*.deb 2>/dev/null)
dev=$(ls "$work"/build/libcgibind-dev_*.deb 2>/dev/null)
[ -f "$runtime" ] && [ -f "$dev" ] || fatal "cpack made no libcgibind1 or libcgibind-dev package"

# The library serves FastCGI itself: the package neither needs nor
# recommends libfcgi.
case "$(dpkg-deb -f "$runtime" Depends) $(dpkg-deb -f "$runtime" Recommends)" in
  *libfcgi*) fatal "libcgibind1 names libfcgi: $(dpkg-deb -f "$runtime" Depends); $(dpkg-deb -f "$runtime" Recommends)" ;;
esac

# The README's program and template, as the README shows them.
awk '/^```cobol$/ { on = 1; next } /^```$/ { on = 0 } on' "$source/README.md" >"$work/hello/hello.cob"
awk '/^```html$/ { on = 1; next } /^```$/ { on = 0 } on' "$source/README.md" >"$work/hello/hello.htm"
[ -s "$work/hello/hello.cob" ] && [ -s "$work/hello/hello.htm" ] ||
  fatal "no cobol and html blocks in README.md"

# dpkg -i waits for the dpkg lock (others may be installing packages).
dpkg_retry() {
  local i
  for i in $(seq 120); do
    if dpkg "$@" >>"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || return 1
    sleep 5
  done
  return 1
}

exec 9>/run/lock/cgibind-package-test.lock
flock -w 600 9 || fatal "another run holds /run/lock/cgibind-package-test.lock"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
purge() {
  dpkg_retry --purge libcgibind-dev libcgibind1 || fail "dpkg --purge failed: see $work/dpkg.log"
}
# Holding the lock, an installed copy is one that a run stopped halfway
# left behind.
if dpkg-query -W -f='${Status}' libcgibind1 libcgibind-dev 2>/dev/null | grep -q installed; then
  echo "removing the libcgibind packages an earlier run left installed"
  purge
  [ "$failures" -eq 0 ] || exit 1
fi

if ! dpkg_retry -i "$runtime" "$dev"; then
  fail "dpkg -i failed: see $work/dpkg.log"
else
  trap purge EXIT
  trap 'exit 143' INT TERM
  dpkg-query -L libcgibind1 libcgibind-dev | sort -u >"$work/installed.txt"
  # The static archive comes with the development package.
  dpkg-query -L libcgibind-dev | grep -qE '^/usr/lib/([^/]*/)?libcgibind\.a$' ||
    fail "libcgibind-dev holds no libcgibind.a"
  dpkg-query -L libcgibind-dev | grep -qx /usr/bin/cgibind-request ||
    fail "libcgibind-dev holds no /usr/bin/cgibind-request"
  # And cgibind-table, which runs.
  /usr/bin/cgibind-table --help >/dev/null 2>&1 ||
    fail "libcgibind-dev's /usr/bin/cgibind-table --help failed"
  cflags=$(pkg-config --cflags cgibind)
  case " $cflags " in
    *..*) fail "pkg-config --cflags cgibind has '..' in it: $cflags" ;;
    *" -I/usr/include/cgibind "*) ;;
    *) fail "pkg-config --cflags cgibind does not name /usr/include/cgibind: $cflags" ;;
  esac
  # shellcheck disable=SC2046  # pkg-config's words are separate arguments
  if (cd "$work/hello" &&
    cobc -x -fstatic-call hello.cob $(pkg-config --cflags --libs cgibind)) >"$work/cobc.log" 2>&1; then
    # Run by the installed cgibind-request, as a web server would.
    /usr/bin/cgibind-request --expect-status 200 "$work/hello/hello?name=World" \
      >"$work/hello.out" 2>"$work/hello.err" ||
      fail "cgibind-request: $(cat "$work/hello.err")"
    got=$(od -An -c <"$work/hello.out")
    want=$(printf 'Content-Type: text/html; charset=utf-8\n\n<p>Hello, World!</p>\n' | od -An -c)
    [ "$got" = "$want" ] || fail "the hello program wrote$got, not$want"
    ldd "$work/hello/hello" | grep -qE ' /(usr/)?lib/[^ ]*/libcgibind\.so\.1 ' ||
      fail "hello does not use the installed library: $(ldd "$work/hello/hello")"
  else
    fail "cobc failed: $(cat "$work/cobc.log")"
  fi
  trap - EXIT
  purge
  dpkg-query -W -f='${Status}' libcgibind1 libcgibind-dev 2>/dev/null | grep -q installed &&
    fail "the packages are still installed after dpkg --purge"
  # Every file and symbolic link gone, and the directories of their own.
  while IFS= read -r path; do
    if [ -L "$path" ] || [ -f "$path" ]; then fail "left behind: $path"; fi
    case "$path" in
      */cgibind | */libcgibind-dev) [ ! -d "$path" ] || fail "left behind: $path/" ;;
    esac
  done <"$work/installed.txt"
  grep -q '/usr/include/cgibind/cgibind.cpy' "$work/installed.txt" ||
    fail "the copybooks were not installed in /usr/include/cgibind"
fi
[ "$failures" -eq 0 ] || exit 1
echo "libcgibind1 and libcgibind-dev install, build and run the README's program, and remove cleanly"
