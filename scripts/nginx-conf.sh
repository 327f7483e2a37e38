#!/usr/bin/env bash
# Prints an nginx configuration that serves the sample application through
# fcgiwrap: a server of its own (started with nginx -p RUN_DIR -c FILE, not
# the system's service), the one the end-to-end tests run. Its server
# block is what docs/web-servers.md gives for a system's nginx
# (sites-available/order).
#
#   scripts/nginx-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR FCGIWRAP_SOCKET RUN_DIR LOG_DIR
#
# RUN_DIR holds the pid file and nginx's temporary files; LOG_DIR the
# error log, which also receives what the programs write to standard error
# (fcgiwrap started with -f sends it there).
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 PORT DOCUMENT_ROOT APPLICATION_DIR FCGIWRAP_SOCKET RUN_DIR LOG_DIR" >&2
  exit 2
fi
cat <<CONF
# A server of its own on 127.0.0.1:$1.
daemon off;
pid $5/nginx.pid;
error_log $6/error.log warn;
# Started as root, the workers run as www-data (as fcgiwrap does).
user www-data;
worker_processes 2;
events {
    worker_connections 256;
}
http {
    access_log off;
    server_tokens off;
    client_body_temp_path $5/client_body;
    fastcgi_temp_path $5/fastcgi;
    proxy_temp_path $5/proxy;
    uwsgi_temp_path $5/uwsgi;
    scgi_temp_path $5/scgi;
    types {
        text/html html;
    }
    default_type application/octet-stream;

server {
    listen 127.0.0.1:$1;
    root $2;
    index index.html;
    location / {
        charset utf-8;
    }

    # Request limits: bodies up to 2 MiB (the default is 1 MiB), request
    # lines and header fields up to 16 KiB (the default is 8 KiB).
    client_max_body_size 2m;
    large_client_header_buffers 4 16k;

    # The application's directory as /cgi-bin/: a program NAME.cgi
    # (perhaps followed by a path, PATH_INFO) runs through fcgiwrap;
    # nothing else there is served.
    location ~ ^/cgi-bin/(?<program>[^/]+\.cgi)(/|\$) {
        # A missing program: 404 (fcgiwrap would answer 403).
        if (!-f $3/\$program) {
            return 404;
        }
        fastcgi_split_path_info ^(/cgi-bin/[^/]+\.cgi)(/.*)?\$;
        include /etc/nginx/fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $3/\$program;
        fastcgi_param PATH_INFO \$fastcgi_path_info;
        fastcgi_pass unix:$4;
    }
    location /cgi-bin/ {
        deny all;
    }
}
}
CONF
