#!/usr/bin/env bash
# The server configurations in docs/web-servers.md are the ones the
# end-to-end tests run: each fenced block (lighttpd, apache, nginx) must be
# what scripts/SERVER-conf.sh prints with the page's paths (for Apache its
# application part, for nginx its server block). And every fenced block of
# the docs that names its file is that file: a line "`DIR/FILE`:" before
# it says the block is the whole file DIR/FILE of the source tree, a line
# that ends "from `DIR/FILE`:" that the block is a part of it, as it
# stands there.
#   docs_conf_test.sh SOURCE_DIR
set -uo pipefail
source=$1
doc="$source/docs/web-servers.md"
failures=0

block() { # language
  awk -v lang="$1" '$0 == "```" lang { on = 1; next } /^```$/ { on = 0 } on' "$doc"
}

check() { # language expected
  if [ "$(block "$1")" = "$2" ]; then
    echo "$1: docs/web-servers.md shows what scripts/$1-conf.sh prints"
  else
    echo "FAIL: the $1 configuration in docs/web-servers.md is not what the script prints:"
    diff <(block "$1") <(printf '%s\n' "$2") | head -40
    failures=$((failures + 1))
  fi
}

scripts="$source/scripts"
check lighttpd "$(bash "$scripts/lighttpd-conf.sh" 8080 /srv/www /srv/order /var/log/lighttpd)"
check apache "$(bash "$scripts/apache-conf.sh" 8080 /srv/www /srv/order /run/apache2 /var/log/apache2 |
  sed -n '/^# The application/,$p')"
check nginx "$(bash "$scripts/nginx-conf.sh" 8080 /srv/www /srv/order /run/fcgiwrap.socket /run \
  /var/log/nginx | sed -n '/^server {/,/^}/p')"
# The blocks that name their files, each written to a file of its own in
# a temporary directory, and listed there (PATH, whole or part, where).
snippets=$(mktemp -d)
trap 'rm -rf "$snippets"' EXIT
for md in "$source"/README.md "$source"/docs/*.md; do
  awk -v dir="$snippets" -v doc="${md#"$source"/}" -v prefix="$(basename "$md")" '
    /^```/ {
      if (fence) { fence = 0; if (file != "") close(file); file = ""; next }
      fence = 1
      if (want != "") {
        n++
        file = dir "/" prefix "-" n
        printf "%s\t%s\t%s:%d\t%s\n", want, mode, doc, NR, file >> (dir "/list")
        printf "" > file
      }
      want = ""
      next
    }
    fence { if (file != "") print >> file; next }
    /^[[:space:]]*$/ { next }
    {
      want = ""
      if ($0 ~ /^`[^` ]+\/[^` ]+`:$/) {
        want = substr($0, 2, length($0) - 3); mode = "whole"
      } else if (match($0, /[Ff]rom `[^` ]+\/[^` ]+`:$/)) {
        want = substr($0, RSTART + 6, RLENGTH - 8); mode = "part"
      }
    }' "$md"
done
count=0
while IFS=$'\t' read -r path mode where block; do
  count=$((count + 1))
  if [ ! -f "$source/$path" ]; then
    echo "FAIL: $where names $path, which does not exist"
    failures=$((failures + 1))
  elif [ "$mode" = whole ] && ! cmp -s "$source/$path" "$block"; then
    echo "FAIL: the block at $where is not $path:"
    diff "$source/$path" "$block" | head -20
    failures=$((failures + 1))
  elif [ "$mode" = part ] && [[ "$(cat "$source/$path")" != *"$(cat "$block")"* ]]; then
    echo "FAIL: the block at $where is not a part of $path as it stands there"
    failures=$((failures + 1))
  fi
done < <(cat "$snippets/list" 2>/dev/null)
echo "$count blocks of the docs checked against the files they name"
[ "$failures" -eq 0 ]
