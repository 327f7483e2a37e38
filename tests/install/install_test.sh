#!/bin/sh
# Installs the library into a fresh prefix, builds a COBOL program against
# that copy using only pkg-config, and runs it as a CGI request.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name cgibind.pc | head -n 1)
[ -n "$pc" ] || { echo "no cgibind.pc installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir cgibind)
[ -f "$(pkg-config --variable=includedir cgibind)/cgibind.h" ] || { echo "header not installed"; exit 1; }
# Static calls: the program references the entry points directly.
cobc -x -fstatic-call -o "$work/hello" "$source/tests/install/hello.cob" \
  $(pkg-config --cflags --libs cgibind)
got=$(env -i LD_LIBRARY_PATH="$libdir" REQUEST_METHOD=GET \
  QUERY_STRING='name=Ann+%3Cb%3E' "$work/hello" | od -An -c | tr -s ' ')
want=$(printf 'Content-type: text/html\n\nHello, Ann &lt;b&gt;' | od -An -c | tr -s ' ')
if [ "$got" != "$want" ]; then
  echo "got:  $got"
  echo "want: $want"
  exit 1
fi
echo "installed copy at $work/prefix works through pkg-config"
