#!/usr/bin/env bash
# Prints the lighttpd configuration that serves the sample application:
# the one make demo runs and the end-to-end tests check
# (docs/web-servers.md explains it).
#
#   scripts/lighttpd-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR LOG_DIR
#
# LOG_DIR receives the error log and the programs' standard error.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 PORT DOCUMENT_ROOT APPLICATION_DIR LOG_DIR" >&2
  exit 2
fi
cat <<CONF
server.modules = ("mod_access", "mod_alias", "mod_cgi")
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

# The application's directory as /cgi-bin/: a program NAME.cgi (perhaps
# followed by a path, PATH_INFO) runs; nothing else there is served.
alias.url = ("/cgi-bin/" => "$3/")
\$HTTP["url"] =~ "^/cgi-bin/[^/]+\\.cgi(/|\$)" {
  cgi.assign = (".cgi" => "")
}
else \$HTTP["url"] =~ "^/cgi-bin/" {
  url.access-deny = ("")
}

# Request limits: bodies up to 2 MiB, request lines and header fields up
# to 16 KiB.
server.max-request-size = 2048
server.max-request-field-size = 16384

# A site whose forms are sent in a double-byte encoding (Shift_JIS, say)
# needs this: by default lighttpd answers 400 to a URL whose
# percent-encoded bytes are not UTF-8.
#server.http-parseopts = ("url-invalid-utf8-reject" => "disable")
CONF
