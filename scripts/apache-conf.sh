#!/usr/bin/env bash
# Prints an Apache httpd configuration that serves the sample application:
# a server of its own (started with apache2 -f FILE -DFOREGROUND, not the
# system's service), the one the end-to-end tests run. Its second part,
# from "The application's directory", is what docs/web-servers.md gives for
# a system's Apache (conf-available/order.conf).
#
#   scripts/apache-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR RUN_DIR LOG_DIR
#
# RUN_DIR holds the pid file and mod_cgid's socket (the server's user must
# be able to enter it); LOG_DIR the error log, which also receives what the
# programs write to standard error.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 PORT DOCUMENT_ROOT APPLICATION_DIR RUN_DIR LOG_DIR" >&2
  exit 2
fi
modules=/usr/lib/apache2/modules
cat <<CONF
# A server of its own on 127.0.0.1:$1.
ServerRoot "$4"
DefaultRuntimeDir "$4"
PidFile "$4/apache.pid"
ErrorLog "$5/error.log"
LogLevel warn
Listen 127.0.0.1:$1
ServerName 127.0.0.1
ServerTokens Prod
ServerSignature Off
# Started as root, the server (and so every program) runs as www-data.
User www-data
Group www-data
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule dir_module $modules/mod_dir.so
LoadModule mime_module $modules/mod_mime.so
LoadModule cgid_module $modules/mod_cgid.so
ScriptSock "$4/cgid.sock"
TypesConfig /dev/null
AddType "text/html; charset=utf-8" .html
DocumentRoot "$2"
DirectoryIndex index.html
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$2">
    Require all granted
</Directory>

# The application's directory as /cgi-bin/: a program NAME.cgi (perhaps
# followed by a path, PATH_INFO) runs; nothing else there is served.
ScriptAlias /cgi-bin/ "$3/"
<Directory "$3">
    AllowOverride None
    Require all denied
    <FilesMatch "\.cgi\$">
        Require all granted
    </FilesMatch>
</Directory>
# Request limits: bodies up to 2 MiB, request lines and header fields up
# to 16 KiB (the defaults: 1 GiB, 8190 bytes).
LimitRequestBody 2097152
LimitRequestLine 16384
LimitRequestFieldSize 16384
CONF
