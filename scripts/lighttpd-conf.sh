#!/usr/bin/env bash
# Prints the lighttpd configuration that serves the sample application:
# the one make demo runs and the end-to-end tests check
# (docs/web-servers.md explains it).
#
#   scripts/lighttpd-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR LOG_DIR
#       each program NAME.cgi of APPLICATION_DIR runs as a CGI program, a
#       process a request;
#   scripts/lighttpd-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR LOG_DIR PROCESSES SOCKET_DIR
#       each program NAME.cgi of APPLICATION_DIR (the sample application:
#       order.cgi) runs as a FastCGI program: lighttpd starts PROCESSES of
#       it, each listening on a socket in SOCKET_DIR, and hands each one
#       request after another.
#
# LOG_DIR receives the error log and the programs' standard error.
set -euo pipefail
if [ $# -ne 4 ] && [ $# -ne 6 ]; then
  echo "usage: $0 PORT DOCUMENT_ROOT APPLICATION_DIR LOG_DIR [PROCESSES SOCKET_DIR]" >&2
  exit 2
fi
if [ $# -eq 4 ]; then module=mod_cgi; else module=mod_fastcgi; fi
cat <<CONF
server.modules = ("mod_access", "mod_alias", "$module")
server.bind = "127.0.0.1"
server.port = $1
server.document-root = "$2"
index-file.names = ("index.html")
mimetype.assign = (
  ".html" => "text/html; charset=utf-8",
  ".css" => "text/css; charset=utf-8",
  ".js" => "text/javascript; charset=utf-8",
  ".png" => "image/png",
  ".svg" => "image/svg+xml",
  ".ico" => "image/vnd.microsoft.icon",
  ".txt" => "text/plain; charset=utf-8",
  "" => "application/octet-stream"
)
server.errorlog = "$4/error.log"
# What the programs write to standard error (else it goes to lighttpd's
# own standard error).
server.breakagelog = "$4/cgi-stderr.log"

CONF
if [ $# -eq 4 ]; then
  cat <<CONF
# The application's directory as /cgi-bin/: a program NAME.cgi (perhaps
# followed by a path, PATH_INFO) runs; nothing else there is served.
alias.url = ("/cgi-bin/" => "$3/")
\$HTTP["url"] =~ "^/cgi-bin/[^/]+\\.cgi(/|\$)" {
  cgi.assign = (".cgi" => "")
}
else \$HTTP["url"] =~ "^/cgi-bin/" {
  url.access-deny = ("")
}
CONF
else
  cat <<CONF
# The application's directory as /cgi-bin/: each program NAME.cgi goes to
# FastCGI processes of its own, which lighttpd starts itself (bin-path)
# and starts again when one ends; nothing else there is served.
alias.url = ("/cgi-bin/" => "$3/")
\$HTTP["url"] !~ "^/cgi-bin/[^/]+\\.cgi(/|\$)" {
  \$HTTP["url"] =~ "^/cgi-bin/" {
    url.access-deny = ("")
  }
}
fastcgi.server = (
CONF
  for program in "$3"/*.cgi; do
    [ -e "$program" ] || continue
    name=${program##*/}
    cat <<CONF
  "/cgi-bin/$name" => ((
    "bin-path" => "$program",
    "socket" => "$6/$name.socket",
    "max-procs" => $5,
    "check-local" => "disable",
  )),
CONF
  done
  echo ")"
fi
cat <<CONF

# Request limits: bodies up to 2 MiB, request lines and header fields up
# to 16 KiB.
server.max-request-size = 2048
server.max-request-field-size = 16384

# A site whose forms are sent in a double-byte encoding (Shift_JIS, say)
# needs this: by default lighttpd answers 400 to a URL whose
# percent-encoded bytes are not UTF-8.
#server.http-parseopts = ("url-invalid-utf8-reject" => "disable")
CONF
