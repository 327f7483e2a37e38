#!/usr/bin/env bash
# What docs/web-servers.md says about deploying, done with real servers
# (private instances on free ports of 127.0.0.1), one group per run:
#
#   deploy_test.sh demo|settings|socket-owner|replace|tmpfiles
#
#   demo          scripts/demo-site.sh, as make demo runs it, in both
#                 modes: every example listed on the index page and
#                 served (the order form, an upload, the JSON page and
#                 its replies, the settings page)
#   settings      examples/settings under lighttpd (CGI and FastCGI),
#                 nginx with spawn-fcgi and Apache mod_fcgid, with the
#                 settings of tests/deploy/settings-*, which the docs
#                 show: what the process is started with is seen before
#                 the loop only, what the server adds to each request in
#                 a request only (as a CGI program, both in its one
#                 environment)
#   socket-owner  nginx's workers as nobody (no user line) and as
#                 www-data: a spawn-fcgi socket of mode 0660 owned by the
#                 workers' user (which ps shows) is reached, one owned by
#                 another user is not (502, permission denied)
#   replace       a running FastCGI program replaced: cp fails (text file
#                 busy), install makes a new file; lighttpd's graceful
#                 restart (SIGUSR1), spawn-fcgi's workers stopped and
#                 started, and mod_fcgid at the next request run the new
#                 file
#   tmpfiles      tests/deploy/order-tmpfiles.conf makes /run/order as
#                 the docs say (systemd-tmpfiles --root)
#
# socket-owner and tmpfiles need root (they change owners), tmpfiles
# systemd-tmpfiles; without them they are skipped. Environment:
# BUILD_DIR, SOURCE_DIR, LIBRARY (the
# built libcgibind.so), LIBRARY_SONAME, WORK_DIR.
set -uo pipefail
export LC_ALL=C
SKIP=77
for v in BUILD_DIR SOURCE_DIR LIBRARY LIBRARY_SONAME WORK_DIR; do
  [ -n "${!v:-}" ] || { echo "FATAL: $v is not set (run the test through ctest)" >&2; exit 2; }
done
group=${1:-}
case "$group" in
  demo | settings | socket-owner | replace | tmpfiles) ;;
  *) echo "usage: $0 demo|settings|socket-owner|replace|tmpfiles" >&2; exit 2 ;;
esac

failures=0 checks=0
die() { echo "FATAL: $*" >&2; exit 2; }
fail() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }
pass() { checks=$((checks + 1)); }
expect_eq() { # what expected actual
  if [ "$2" = "$3" ]; then pass; else fail "$1: '$3', expected '$2'"; fi
}

tool() { # name package -> its path
  PATH="$PATH:/usr/sbin:/sbin" command -v "$1" ||
    die "$1 is not installed; apt-get install $2 (make test installs it)"
}
command -v curl >/dev/null || die "curl is not installed; apt-get install curl"

# The work directory in the build tree (logs, pages), and a site directory
# that any user may enter, wherever the build tree is: app/ (the
# programs), lib/ (the library, through LD_LIBRARY_PATH), run/, htdocs/.
work="$WORK_DIR/$group"
rm -rf "$work"
mkdir -p "$work" || die "cannot make $work"
SITE=$(mktemp -d "${TMPDIR:-/tmp}/cgibind-deploy-XXXXXX") || die "no site directory"
chmod 755 "$SITE"
mkdir -p "$SITE/app" "$SITE/lib" "$SITE/run" "$SITE/htdocs" "$SITE/log" "$SITE/empty"
cp -L "$LIBRARY" "$SITE/lib/$LIBRARY_SONAME" || die "cannot copy the library"
chmod 777 "$SITE/log"
settings_program="$BUILD_DIR/examples/settings/settings.cgi"
[ -x "$settings_program" ] || die "$settings_program is missing; build the settings_example target"

PIDS=()
stop_all() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  # spawn-fcgi's workers, by the pids it wrote.
  for p in "$SITE"/run/*.pid; do
    [ -f "$p" ] && xargs -r kill <"$p" 2>/dev/null
  done
  PIDS=()
}
cleanup() {
  stop_all
  rm -rf "$SITE"
}
trap cleanup EXIT

# A port of 127.0.0.1 that nothing listens on (a server that then fails
# to bind it is started again on another).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Waits until PORT answers while PID runs.
answering() { # port pid
  local _
  for _ in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A server in the background, its pid in SERVER: COMMAND with PORT in it
# (the word @PORT@ in the file CONF-TEMPLATE becomes the port, written to
# CONF), started again on another port when the first does not answer.
start_server() { # conf-template conf command...
  local template=$1 conf=$2 _
  shift 2
  for _ in 1 2 3 4 5; do
    PORT=$(free_port)
    sed "s/@PORT@/$PORT/g" "$template" >"$conf"
    LD_LIBRARY_PATH="$SITE/lib" "$@" >>"$work/servers.out" 2>&1 &
    SERVER=$!
    if answering "$PORT" "$SERVER"; then
      PIDS+=("$SERVER")
      return 0
    fi
    kill "$SERVER" 2>/dev/null
    wait "$SERVER" 2>/dev/null
  done
  die "the server did not start: $*; see $work/servers.out"
}
stop_server() {
  kill "$SERVER" 2>/dev/null
  wait "$SERVER" 2>/dev/null
}

# A page: its status in STATUS, its body in the file $work/NAME.
get() { # name url [curl options]
  local name=$1 url=$2
  shift 2
  STATUS=$(curl -sS --max-time 30 -o "$work/$name" -w '%{http_code}' "$@" "$url" 2>>"$work/curl.err")
}

# The text of the page's cell with id ID.
cell() { # page-file id
  sed -n "s|.*<td id=\"$2\">\\([^<]*\\)</td>.*|\\1|p" "$1"
}

# The settings page NAME, as the rule says: PROCESS_VALUE and
# REQUEST_VALUE expected in the four cells.
#   expect_settings NAME DATA_FILE_BEFORE DATA_FILE_IN TITLE_BEFORE TITLE_IN
expect_settings() {
  local f="$work/$1"
  expect_eq "$1: APP_DATA_FILE before the loop" "$2" "$(cell "$f" process-data-file)"
  expect_eq "$1: APP_DATA_FILE in the request" "$3" "$(cell "$f" request-data-file)"
  expect_eq "$1: APP_TITLE before the loop" "$4" "$(cell "$f" process-title)"
  expect_eq "$1: APP_TITLE in the request" "$5" "$(cell "$f" request-title)"
}

# The docs' snippets with this site's paths.
site_paths() { # file
  sed -e "s|/srv/order/data/orders.dat|$SITE/data/orders.dat|g" \
    -e "s|/srv/order|$SITE/app|g" -e "s|/run/order|$SITE/run|g" "$1"
}

# lighttpd's configuration (scripts/lighttpd-conf.sh ARGS...) with @PORT@
# for the port, and FILES after it.
lighttpd_conf() { # template mode app-dir [file...]
  local template=$1 mode=$2 app=$3
  shift 3
  {
    if [ "$mode" = fastcgi ]; then
      bash "$SOURCE_DIR/scripts/lighttpd-conf.sh" @PORT@ "$SITE/htdocs" "$app" "$SITE/log" 2 "$SITE/run"
    else
      bash "$SOURCE_DIR/scripts/lighttpd-conf.sh" @PORT@ "$SITE/htdocs" "$app" "$SITE/log"
    fi
    local f
    for f in "$@"; do cat "$f"; done
  } >"$template"
}

# The pids of PARENT's children, and the files they run.
children() { ps -o pid= --ppid "$1" | tr -d ' '; }
runs_deleted_file() { # pid
  case "$(readlink "/proc/$1/exe")" in *" (deleted)") return 0 ;; esac
  return 1
}

# nginx with SERVER_TEXT in its server block and, as root, USER_LINE at
# the top; its pid in SERVER.
start_nginx() { # user-line server-text
  local n="$SITE/nginx"
  mkdir -p "$n/temp"
  cat >"$work/nginx.conf.in" <<CONF
daemon off;
worker_processes 1;
pid $n/nginx.pid;
error_log $work/nginx-error.log;
$1
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $n/temp/body;
  fastcgi_temp_path $n/temp/fastcgi;
  proxy_temp_path $n/temp/proxy;
  uwsgi_temp_path $n/temp/uwsgi;
  scgi_temp_path $n/temp/scgi;
  server {
    listen 127.0.0.1:@PORT@;
$2
  }
}
CONF
  start_server "$work/nginx.conf.in" "$work/nginx.conf" "$NGINX" -c "$work/nginx.conf" -p "$n"
}

# --- demo --------------------------------------------------------------------
group_demo() {
  local lighttpd mode name
  lighttpd=$(tool lighttpd lighttpd) || exit 2
  local -a examples=()
  for name in "$BUILD_DIR"/examples/*/; do
    name=$(basename "$name")
    [ -x "$BUILD_DIR/examples/$name/$name.cgi" ] && examples+=("$name")
  done
  expect_eq "examples built" "jsonorder order settings upload" "${examples[*]}"
  printf 'a,b\r\n1,2\r\n' >"$work/stock.csv"
  # Two orders, the second with less in it: under FastCGI most likely the
  # same process, which must not show the first order's fields.
  local -a orders=('{"customer":"Ann","ship_to":{"city":"Oslo"},"items":[{"product":"pen","qty":2}],"tags":["gift"]}'
    '{"customer":"Bo"}')
  local second_reply='{"customer":"Bo","ship_to":{"city":"","zip":""},"items":[],"tags":[],"totals":{"line_count":"0","pieces":"0"},"outcome":"ok"}'
  for mode in cgi fastcgi; do
    local demo="$SITE/demo-$mode"
    PORT=$(free_port)
    bash "$SOURCE_DIR/scripts/demo-site.sh" "$BUILD_DIR" "$demo" @PORT@ "$mode" >"$work/$mode.listed" ||
      die "demo-site.sh failed"
    for name in "${examples[@]}"; do
      if grep -q "^/cgi-bin/$name.cgi " "$work/$mode.listed"; then pass; else
        fail "$mode: $name not on the start line"; fi
      if grep -q "<li><a href=\"/cgi-bin/$name.cgi\">" "$demo/htdocs/index.html"; then pass; else
        fail "$mode: $name not on the index page"; fi
    done
    mv "$demo/lighttpd.conf" "$work/$mode.conf.in"
    # As demo.sh starts it: APP_DATA_FILE in lighttpd's environment.
    start_server "$work/$mode.conf.in" "$demo/lighttpd.conf" \
      env APP_DATA_FILE="$SITE/orders.dat" "$lighttpd" -D -f "$demo/lighttpd.conf"
    local base="http://127.0.0.1:$PORT"
    get "$mode-index" "$base/"
    expect_eq "$mode: the index page" 200 "$STATUS"
    get "$mode-order" "$base/cgi-bin/order.cgi"
    expect_eq "$mode: the order form" 200 "$STATUS"
    if grep -q '<form' "$work/$mode-order"; then pass; else fail "$mode: no form on the order page"; fi
    get "$mode-upload" "$base/cgi-bin/upload.cgi" -F "csv=@$work/stock.csv;type=text/csv" -F note=weekly
    expect_eq "$mode: an upload" 200 "$STATUS"
    if grep -q '<span id="name">stock.csv</span>' "$work/$mode-upload"; then pass; else
      fail "$mode: the upload's file name not shown"; fi
    get "$mode-json-page" "$base/cgi-bin/jsonorder.cgi"
    expect_eq "$mode: the JSON page" 200 "$STATUS"
    if grep -q '<title>JSON order</title>' "$work/$mode-json-page"; then pass; else
      fail "$mode: the JSON page is not the page"; fi
    local n
    for n in 1 2; do
      get "$mode-json-$n" "$base/cgi-bin/jsonorder.cgi" -H 'Content-Type: application/json' \
        --data-binary "${orders[n - 1]}"
      expect_eq "$mode: JSON order $n" 200 "$STATUS"
    done
    if grep -q '"pieces":"2"' "$work/$mode-json-1"; then pass; else
      fail "$mode: the first JSON reply: $(cat "$work/$mode-json-1")"; fi
    expect_eq "$mode: the second JSON reply" "$second_reply" "$(cat "$work/$mode-json-2")"
    get "$mode-settings" "$base/cgi-bin/settings.cgi"
    expect_eq "$mode: the settings page" 200 "$STATUS"
    if [ "$mode" = cgi ]; then
      expect_settings "$mode-settings" "" "" "cgibind demo" "cgibind demo"
    else
      expect_settings "$mode-settings" "$SITE/orders.dat" "" "" "cgibind demo"
    fi
    stop_server
  done
}

# --- settings ------------------------------------------------------------------
group_settings() {
  local lighttpd
  lighttpd=$(tool lighttpd lighttpd) || exit 2
  NGINX=$(tool nginx nginx) || exit 2
  local spawn_fcgi httpd
  spawn_fcgi=$(tool spawn-fcgi spawn-fcgi) || exit 2
  httpd=$(tool apache2 apache2-bin) || exit 2
  cp "$settings_program" "$BUILD_DIR/examples/settings/settings.htm" "$SITE/app/"
  chmod -R a+rX "$SITE/app"
  local here="$SOURCE_DIR/tests/deploy" data="$SITE/data/orders.dat"
  site_paths "$here/settings-lighttpd.conf" >"$work/settings-lighttpd.conf"

  # lighttpd, CGI: the request settings of the snippet, in the program's
  # one environment; bin-environment is for FastCGI processes only.
  grep -E '^(server\.modules|setenv\.)' "$work/settings-lighttpd.conf" >"$work/setenv.conf"
  lighttpd_conf "$work/lighttpd-cgi.conf.in" cgi "$SITE/app" "$work/setenv.conf"
  start_server "$work/lighttpd-cgi.conf.in" "$work/lighttpd-cgi.conf" "$lighttpd" -D -f "$work/lighttpd-cgi.conf"
  get lighttpd-cgi "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "lighttpd, CGI" 200 "$STATUS"
  expect_settings lighttpd-cgi "" "" "Order desk" "Order desk"
  stop_server

  # lighttpd, FastCGI: the snippet as it stands.
  lighttpd_conf "$work/lighttpd-fcgi.conf.in" fastcgi "$SITE/empty" "$work/settings-lighttpd.conf"
  start_server "$work/lighttpd-fcgi.conf.in" "$work/lighttpd-fcgi.conf" "$lighttpd" -D -f "$work/lighttpd-fcgi.conf"
  get lighttpd-fcgi "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "lighttpd, FastCGI" 200 "$STATUS"
  expect_settings lighttpd-fcgi "$data" "" "" "Order desk"
  stop_server

  # nginx and spawn-fcgi: the two snippets. As root nginx's workers run
  # as www-data, as Debian's nginx.conf has it; else as this user, who
  # then owns the socket.
  local user_line="" owner
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then user_line="user www-data;"; owner=www-data; fi
  site_paths "$here/settings-spawn-fcgi.sh" |
    sed -e "s|spawn-fcgi -s|$spawn_fcgi -s|" -e "s|-U www-data|-U $owner|" >"$work/spawn.sh"
  LD_LIBRARY_PATH="$SITE/lib" bash "$work/spawn.sh" >>"$work/servers.out" 2>&1 ||
    fail "the spawn-fcgi snippet failed: $(tail -1 "$work/servers.out")"
  start_nginx "$user_line" "$(site_paths "$here/settings-nginx.conf" |
    sed 's|include fastcgi_params;|include /etc/nginx/fastcgi_params;|')"
  get nginx "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "nginx and spawn-fcgi" 200 "$STATUS"
  expect_settings nginx "$data" "" "" "Order desk"
  stop_server

  # Apache httpd, mod_fcgid: the snippet in a server of its own.
  local modules=/usr/lib/apache2/modules a="$SITE/apache"
  [ -f "$modules/mod_fcgid.so" ] || die "mod_fcgid is not installed; apt-get install libapache2-mod-fcgid"
  mkdir -p "$a/fcgid"
  local user=""
  if [ "$(id -u)" -eq 0 ]; then
    user=$'User www-data\nGroup www-data'
    chown www-data: "$a" "$a/fcgid"
  fi
  site_paths "$here/settings-apache.conf" >"$work/settings-apache.conf"
  cat >"$work/httpd.conf.in" <<CONF
ServerRoot "$a"
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
PidFile $a/httpd.pid
ErrorLog $work/apache-error.log
LogLevel warn
Mutex file:$a default
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
LoadModule fcgid_module $modules/mod_fcgid.so
$user
DocumentRoot $SITE/htdocs
FcgidIPCDir $a/fcgid
FcgidProcessTableFile $a/fcgid_shm
FcgidInitialEnv LD_LIBRARY_PATH $SITE/lib
ScriptAlias /cgi-bin/ $SITE/app/
<Directory $SITE/app>
    Options +ExecCGI
    SetHandler fcgid-script
    Require all granted
</Directory>
Include $work/settings-apache.conf
CONF
  start_server "$work/httpd.conf.in" "$work/httpd.conf" "$httpd" -X -f "$work/httpd.conf"
  get apache "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "Apache mod_fcgid" 200 "$STATUS"
  expect_settings apache "$data" "" "" "Order desk"
  stop_server
}

# --- socket-owner ----------------------------------------------------------------
group_socket_owner() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: socket owners need root"; exit $SKIP; }
  NGINX=$(tool nginx nginx) || exit 2
  local spawn_fcgi
  spawn_fcgi=$(tool spawn-fcgi spawn-fcgi) || exit 2
  cp "$settings_program" "$BUILD_DIR/examples/settings/settings.htm" "$SITE/app/"
  chmod -R a+rX "$SITE/app"
  local location="location = /cgi-bin/settings.cgi {
    include /etc/nginx/fastcgi_params;
    fastcgi_pass unix:$SITE/run/settings.socket;
  }"
  # spawn OWNER: 2 workers on the socket, mode 0660, owned by OWNER.
  spawn() {
    [ -f "$SITE/run/settings.pid" ] && xargs -r kill <"$SITE/run/settings.pid"
    rm -f "$SITE/run/settings.socket" "$SITE/run/settings.pid"
    sleep 0.2
    LD_LIBRARY_PATH="$SITE/lib" "$spawn_fcgi" -s "$SITE/run/settings.socket" -M 0660 -U "$1" -F 2 \
      -P "$SITE/run/settings.pid" -- "$SITE/app/settings.cgi" >>"$work/servers.out" 2>&1 ||
      fail "spawn-fcgi -U $1 failed"
  }
  local user_line workers_user
  for user_line in "" "user www-data;"; do
    start_nginx "$user_line" "$location"
    # The workers' user, as ps shows it: nobody with no user line
    # (nginx's own default), www-data with Debian's.
    workers_user=$(ps -o user= --ppid "$SERVER" | sort -u)
    expect_eq "nginx's workers with '$user_line'" "$([ -z "$user_line" ] && echo nobody || echo www-data)" \
      "$workers_user"
    local other=www-data
    [ "$workers_user" = www-data ] && other=nobody
    spawn "$other"
    get "owner-$other" "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
    expect_eq "workers as $workers_user, socket owned by $other" 502 "$STATUS"
    if grep -q 'connect() to unix:.*settings.socket failed (13: Permission denied)' "$work/nginx-error.log"; then
      pass; else fail "no permission denied in nginx's error log"; fi
    spawn "$workers_user"
    get "owner-$workers_user" "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
    expect_eq "workers as $workers_user, socket owned by them" 200 "$STATUS"
    stop_server
    : >"$work/nginx-error.log"
  done
}

# --- replace ---------------------------------------------------------------------
group_replace() {
  local lighttpd spawn_fcgi httpd
  lighttpd=$(tool lighttpd lighttpd) || exit 2
  NGINX=$(tool nginx nginx) || exit 2
  spawn_fcgi=$(tool spawn-fcgi spawn-fcgi) || exit 2
  cp "$settings_program" "$BUILD_DIR/examples/settings/settings.htm" "$SITE/app/"
  chmod -R a+rX "$SITE/app"
  local program="$SITE/app/settings.cgi" p

  # lighttpd: cp fails, install makes a new file beside the running one,
  # the graceful restart (SIGUSR1, systemctl reload) runs it.
  lighttpd_conf "$work/lighttpd.conf.in" fastcgi "$SITE/app"
  start_server "$work/lighttpd.conf.in" "$work/lighttpd.conf" "$lighttpd" -D -f "$work/lighttpd.conf"
  get before "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "lighttpd: before" 200 "$STATUS"
  local inode
  inode=$(stat -c %i "$program")
  if cp "$settings_program" "$program" 2>"$work/cp.err"; then fail "cp over a running program worked"; else
    if grep -q 'Text file busy' "$work/cp.err"; then pass; else fail "cp: $(cat "$work/cp.err")"; fi
  fi
  install -m 755 "$settings_program" "$program" || fail "install failed"
  if [ "$(stat -c %i "$program")" != "$inode" ]; then pass; else fail "install kept the inode"; fi
  for p in $(children "$SERVER"); do
    if runs_deleted_file "$p"; then pass; else fail "lighttpd's process $p runs the new file already"; fi
  done
  get old "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "lighttpd: the old processes still serve" 200 "$STATUS"
  kill -USR1 "$SERVER"
  local _ old
  for _ in $(seq 100); do
    old=0
    for p in $(children "$SERVER"); do runs_deleted_file "$p" && old=$((old + 1)); done
    [ "$old" -eq 0 ] && [ -n "$(children "$SERVER")" ] && break
    sleep 0.1
  done
  expect_eq "lighttpd's processes of the old file after SIGUSR1" 0 "$old"
  get new "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "lighttpd: after the restart" 200 "$STATUS"
  stop_server

  # spawn-fcgi: its workers stopped (the pid file) and started again.
  local owner=www-data
  [ "$(id -u)" -eq 0 ] || owner=$(id -un)
  spawn() {
    LD_LIBRARY_PATH="$SITE/lib" "$spawn_fcgi" -s "$SITE/run/settings.socket" -M 0660 -U "$owner" -F 2 \
      -P "$SITE/run/settings.pid" -- "$program" >>"$work/servers.out" 2>&1 || fail "spawn-fcgi failed"
  }
  spawn
  start_nginx "$([ "$(id -u)" -eq 0 ] && echo "user www-data;")" "location = /cgi-bin/settings.cgi {
    include /etc/nginx/fastcgi_params;
    fastcgi_pass unix:$SITE/run/settings.socket;
  }"
  install -m 755 "$settings_program" "$program"
  for p in $(cat "$SITE/run/settings.pid"); do
    if runs_deleted_file "$p"; then pass; else fail "spawn-fcgi's worker $p runs the new file"; fi
  done
  xargs kill <"$SITE/run/settings.pid"
  sleep 0.3
  rm -f "$SITE/run/settings.socket"
  spawn
  for p in $(cat "$SITE/run/settings.pid"); do
    if runs_deleted_file "$p"; then fail "spawn-fcgi's new worker $p runs the old file"; else pass; fi
  done
  get spawned "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "nginx: the new workers" 200 "$STATUS"
  stop_server

  # mod_fcgid: the next request after install starts a process of the new
  # file.
  httpd=$(tool apache2 apache2-bin) || exit 2
  local modules=/usr/lib/apache2/modules a="$SITE/apache" user=""
  [ -f "$modules/mod_fcgid.so" ] || die "mod_fcgid is not installed; apt-get install libapache2-mod-fcgid"
  mkdir -p "$a/fcgid"
  if [ "$(id -u)" -eq 0 ]; then
    user=$'User www-data\nGroup www-data'
    chown www-data: "$a" "$a/fcgid"
  fi
  cat >"$work/httpd.conf.in" <<CONF
ServerRoot "$a"
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
PidFile $a/httpd.pid
ErrorLog $work/apache-error.log
LogLevel warn
Mutex file:$a default
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule fcgid_module $modules/mod_fcgid.so
$user
DocumentRoot $SITE/htdocs
FcgidIPCDir $a/fcgid
FcgidProcessTableFile $a/fcgid_shm
FcgidInitialEnv LD_LIBRARY_PATH $SITE/lib
ScriptAlias /cgi-bin/ $SITE/app/
<Directory $SITE/app>
    Options +ExecCGI
    SetHandler fcgid-script
    Require all granted
</Directory>
CONF
  start_server "$work/httpd.conf.in" "$work/httpd.conf" "$httpd" -X -f "$work/httpd.conf"
  get apache-before "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "Apache: before" 200 "$STATUS"
  install -m 755 "$settings_program" "$program"
  get apache-after "http://127.0.0.1:$PORT/cgi-bin/settings.cgi"
  expect_eq "Apache: after install" 200 "$STATUS"
  local fresh=0
  for p in $(pgrep -f "^$program"); do runs_deleted_file "$p" || fresh=$((fresh + 1)); done
  if [ "$fresh" -ge 1 ]; then pass; else fail "mod_fcgid started no process of the new file"; fi
  stop_server
}

# --- tmpfiles ----------------------------------------------------------------------
group_tmpfiles() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: making a directory of www-data needs root"; exit $SKIP; }
  local tmpfiles root="$SITE/root"
  # A machine without systemd has no tmpfiles.d either.
  tmpfiles=$(PATH="$PATH:/usr/sbin:/sbin" command -v systemd-tmpfiles) ||
    { echo "SKIP: no systemd-tmpfiles on this machine"; exit $SKIP; }
  mkdir -p "$root/etc" "$root/run"
  cp /etc/passwd /etc/group "$root/etc/"
  "$tmpfiles" --create --root="$root" "$SOURCE_DIR/tests/deploy/order-tmpfiles.conf" ||
    fail "systemd-tmpfiles failed"
  expect_eq "/run/order" "750 www-data www-data" "$(stat -c '%a %U %G' "$root/run/order" 2>&1)"
}

"group_${group//-/_}"
stop_all
echo "$group: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
