#!/usr/bin/env bash
# The server configurations in docs/web-servers.md are the ones the
# end-to-end tests run: each fenced block (lighttpd, apache, nginx) must be
# what scripts/SERVER-conf.sh prints with the page's paths (for Apache its
# application part, for nginx its server block).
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
[ "$failures" -eq 0 ]
