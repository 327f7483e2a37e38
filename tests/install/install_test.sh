#!/bin/sh
# Installs the library into a fresh prefix, builds a COBOL program against
# that copy using only pkg-config, runs it as a CGI request, and removes
# the copy again with the uninstall script.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Each component is installed on its own: cmake --install then writes
# install_manifest_COMPONENT.txt, and the build tree's install_manifest.txt
# (which make uninstall reads) stays as a real install left it.
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
for component in runtime dev; do
  cmake --install "$build" --prefix "$work/prefix" --component $component >/dev/null
done
pc=$(find "$work/prefix" -name cgibind.pc | head -n 1)
[ -n "$pc" ] || { echo "no cgibind.pc installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir cgibind)
[ -f "$(pkg-config --variable=includedir cgibind)/cgibind.h" ] || { echo "header not installed"; exit 1; }
cflags=$(pkg-config --cflags cgibind)
case "$cflags" in
  *..*) echo "pkg-config --cflags has '..' in it: $cflags"; exit 1 ;;
esac
# The copybooks in a directory of their own, which the flags name.
[ -f "$(pkg-config --variable=copybookdir cgibind)/cgibind.cpy" ] || { echo "copybooks not installed"; exit 1; }
[ -z "$(find "$work/prefix" -name '*.cpy' ! -path '*/include/cgibind/*')" ] ||
  { echo "copybooks outside include/cgibind"; exit 1; }
# Static calls: the program references the entry points directly.
cobc -x -fstatic-call -o "$work/hello" "$source/tests/install/hello.cob" $cflags \
  $(pkg-config --libs cgibind)
got=$(env -i LD_LIBRARY_PATH="$libdir" REQUEST_METHOD=GET \
  QUERY_STRING='name=Ann+%3Cb%3E' "$work/hello" | od -An -c | tr -s ' ')
want=$(printf 'Content-type: text/html\n\nHello, Ann &lt;b&gt;' | od -An -c | tr -s ' ')
if [ "$got" != "$want" ]; then
  echo "got:  $got"
  echo "want: $want"
  exit 1
fi
bash "$source/scripts/uninstall.sh" "$build/install_manifest_runtime.txt" \
  "$build/install_manifest_dev.txt" >/dev/null
left=$(find "$work/prefix" ! -type d)
[ -z "$left" ] || { echo "left behind by the uninstall: $left"; exit 1; }
[ -z "$(find "$work/prefix" -type d -name '*cgibind*')" ] ||
  { echo "directories left behind: $(find "$work/prefix" -type d -name '*cgibind*')"; exit 1; }
echo "installed copy at $work/prefix works through pkg-config and uninstalls"
