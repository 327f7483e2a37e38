# FastCGI workers and nginx in front of them, for the FastCGI tests and
# the load test: sourced after tests/e2e/lib.sh, whose helpers it uses.
# The pids of what a test starts go into PIDS; stop_all ends them and the
# server of lib.sh, also when the test is interrupted.

PIDS=()
stop_all() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=()
  stop_server
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT TERM

NGINX=$(PATH="$PATH:/usr/sbin:/sbin" command -v nginx) || NGINX=""

# An upstream block NAME of the server lines given.
nginx_upstream() { # name server-lines
  printf 'upstream %s { %s }\n' "$1" "$2"
}

# A location that passes the exact PATH to the upstream NAME; a pool that
# refuses or breaks the connection before the response starts passes the
# request on to the next.
nginx_location() { # path name
  cat <<CONF
location = $1 {
  include /etc/nginx/fastcgi_params;
  fastcgi_pass $2;
  fastcgi_next_upstream error timeout;
}
CONF
}

# nginx with WORKERS worker processes on a free port of 127.0.0.1: the
# http-level text (the upstreams) and the server-level text (the
# locations) given; its files under $WORK/nginx. Sets PORT, BASE, APP and
# NGINX_PID.
start_nginx() { # workers http-text server-text
  [ -n "$NGINX" ] || die "nginx is not installed; apt-get install nginx (make test installs it)"
  local n="$WORK/nginx" _
  mkdir -p "$n/temp"
  for _ in 1 2 3 4 5; do
    PORT=$("$E2E_CLIENT" freeport) || die "no free port"
    cat >"$n/nginx.conf" <<CONF
daemon off;
worker_processes $1;
pid $n/nginx.pid;
error_log $n/error.log;
$([ "$(id -u)" -eq 0 ] && echo "user root root;")
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $n/temp/body;
  fastcgi_temp_path $n/temp/fastcgi;
  proxy_temp_path $n/temp/proxy;
  uwsgi_temp_path $n/temp/uwsgi;
  scgi_temp_path $n/temp/scgi;
  client_max_body_size 2m;
  $2
  server {
    listen 127.0.0.1:$PORT;
    $3
  }
}
CONF
    "$NGINX" -c "$n/nginx.conf" -p "$n" >>"$n/nginx.out" 2>&1 &
    NGINX_PID=$!
    if "$E2E_CLIENT" wait "$PORT" 200 2>/dev/null && kill -0 "$NGINX_PID" 2>/dev/null; then
      PIDS+=("$NGINX_PID")
      BASE="http://127.0.0.1:$PORT"
      APP="$BASE/cgi-bin/order.cgi"
      return 0
    fi
    kill "$NGINX_PID" 2>/dev/null
    wait "$NGINX_PID" 2>/dev/null
  done
  die "nginx did not start; see $n/nginx.out and $n/error.log"
}

# Nothing in nginx's error log but notices.
expect_quiet_nginx() {
  local stray
  stray=$(grep -av '\[notice\]' "$WORK/nginx/error.log" 2>/dev/null)
  if [ -z "$stray" ]; then pass; else fail "nginx's error log: $stray"; fi
}
