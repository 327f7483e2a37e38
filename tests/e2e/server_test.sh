#!/usr/bin/env bash
# End-to-end tests of the sample application behind a web server, one
# group per run:
#   server_test.sh lighttpd|apache|nginx GROUP
# where group_GROUP is one of the functions below. Each run starts its own
# server on a free loopback port (configuration, logs and responses under
# $E2E_WORK_ROOT/SERVER/GROUP) and stops it at the end. The requests and
# the bytes expected are the same for every server, but where the servers
# themselves differ (what they refuse, and how).
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

# A complete, valid order in the form encoding browsers use.
VALID_ORDER='name=Ann+Smith&email=ann%40example.org&item=Green+tea&qty=2&item=&qty=&item=%E6%97%A5%E6%9C%AC%E8%8C%B6+%28sencha%29&qty=+3+&item=&qty=&item=&qty=&extra=gift+wrap&extra=express&extra=insurance&note=Leave+it+at+the+door.'

# The value for the server under test: by_server LIGHTTPD APACHE NGINX.
by_server() {
  case "$SERVER" in
    lighttpd) echo "$1" ;;
    apache) echo "$2" ;;
    nginx) echo "$3" ;;
  esac
}

post() { # name body [curl args...]
  local name=$1 body=$2
  shift 2
  request "$name" --data-binary "$body" "$@" "$APP"
}

# --- GET and POST --------------------------------------------------------
group_get_post() {
  request get "$APP"
  expect_status get 200
  expect_cgi_headers get 0
  expect_has get '<form method="post" action="order.cgi" accept-charset="utf-8">'
  expect_has get '<p class="greeting"></p>'
  expect_has get 'name="name" maxlength="40" value="">'
  expect_count get 'name="item" maxlength="40" aria-label="Item [1-5]" value=""' 5 "an empty item"
  expect_has get '</html>'

  # The query string fills the form too: the first item line here.
  request get-query "$APP?item=Green+tea&qty=2"
  expect_status get-query 200
  expect_has get-query 'aria-label="Item 1" value="Green tea">'
  expect_has get-query 'aria-label="Quantity 1" value="2">'
  expect_has get-query 'aria-label="Item 2" value="">'

  post order "$VALID_ORDER"
  expect_status order 200
  expect_cgi_headers order 2
  expect_has order '<h1>Thank you, <span id="customer">Ann Smith</span>!</h1>'
  expect_has order '<tr><td>1</td><td>Green tea</td><td>2</td></tr>'
  # The blank second line is dropped, the third shown second; its
  # quantity " 3 " is shown without the spaces.
  expect_has order '<tr><td>2</td><td>日本茶 (sencha)</td><td>3</td></tr>'
  expect_lacks order '<tr><td>3</td>' "a third order line"
  expect_has order $'<ul id="extras">\n<li>gift wrap</li>\n<li>express</li>\n<li>insurance</li>\n</ul>'
  expect_has order '<p id="summary">Lines ordered: 2. Pieces in all: 5.</p>'
  expect_has order '<dd id="note">Leave it at the door.'

  # The same order encoded as curl encodes (%20 for spaces, every field
  # on its own) gives the same page.
  request order-curl \
    --data-urlencode 'name=Ann Smith' --data-urlencode 'email=ann@example.org' \
    --data-urlencode 'item=Green tea' --data-urlencode 'qty=2' \
    --data-urlencode 'item=' --data-urlencode 'qty=' \
    --data-urlencode 'item=日本茶 (sencha)' --data-urlencode 'qty= 3 ' \
    --data-urlencode 'item=' --data-urlencode 'qty=' --data-urlencode 'item=' --data-urlencode 'qty=' \
    --data-urlencode 'extra=gift wrap' --data-urlencode 'extra=express' \
    --data-urlencode 'extra=insurance' --data-urlencode 'note=Leave it at the door.' "$APP"
  expect_same "order-curl" "$(body_of order)" "$(body_of order-curl)"

  # Checks in COBOL: each of these bodies gives the form again, with the
  # error in the list (escaped) and no cookie.
  local long_name
  long_name=$(head -c 161 /dev/zero | tr '\0' 'n')
  local -a cases=(
    'no-name|item=Tea&qty=1|Please enter your name.'
    'blank-name|name=+++&item=Tea&qty=1|Please enter your name.'
    'long-name|name='"$long_name"'&item=Tea&qty=1|The name is too long (at most 40 characters).'
    'qty-word|name=A&item=Tea&qty=two|Line 1: the quantity &quot;two&quot; is not a whole number from 1 to 999.'
    'qty-zero|name=A&item=Tea&qty=0|Line 1: the quantity &quot;0&quot; is not a whole number from 1 to 999.'
    'qty-1000|name=A&item=Tea&qty=1000|Line 1: the quantity &quot;1000&quot; is not a whole number from 1 to 999.'
    'qty-negative|name=A&item=Tea&qty=-1|Line 1: the quantity &quot;-1&quot; is not a whole number from 1 to 999.'
    'qty-decimal|name=A&item=&qty=&item=Tea&qty=1.5|Line 2: the quantity &quot;1.5&quot; is not a whole number from 1 to 999.'
    'qty-inner-space|name=A&item=Tea&qty=1+2|Line 1: the quantity &quot;1 2&quot; is not a whole number from 1 to 999.'
    'qty-missing|name=A&item=Tea&qty=|Line 1: the quantity &quot;&quot; is not a whole number from 1 to 999.'
    'qty-no-item|name=A&item=&qty=3&item=Tea&qty=1|Line 1: a quantity needs an item.'
    'no-items|name=A|Please order at least one item.'
    'email-two-at|name=A&email=a%40b%40c&item=T&qty=1|The e-mail address does not look right.'
    'email-space|name=A&email=a+b%40c&item=T&qty=1|The e-mail address does not look right.'
    'email-no-user|name=A&email=%40c&item=T&qty=1|The e-mail address does not look right.'
    'extra-unknown|name=A&item=T&qty=1&extra=free+beer|Unknown extra &quot;free beer&quot;.'
  )
  local c name body error
  for c in "${cases[@]}"; do
    IFS='|' read -r name body error <<<"$c"
    post "$name" "$body"
    expect_status "$name" 200
    expect_cgi_headers "$name" 0
    expect_has "$name" '<div class="errors" role="alert">'
    expect_has "$name" "<li>$error</li>"
    expect_count "$name" '^<li>' 1 "an error"
    expect_has "$name" '<form method="post"'
  done

  # Values are kept on the form, checkboxes stay ticked.
  post keep 'name=Bob&item=Tea&qty=two&item=Cake&qty=1&extra=express&extra=insurance'
  expect_has keep 'name="name" maxlength="40" value="Bob">'
  expect_has keep 'aria-label="Item 1" value="Tea">'
  expect_has keep 'aria-label="Quantity 1" value="two">'
  expect_has keep 'aria-label="Item 2" value="Cake">'
  expect_has keep 'value="gift wrap" >'
  expect_has keep 'value="express" checked>'
  expect_has keep 'value="insurance" checked>'

  # Several errors at once, in the order of the checks.
  post several 'item=&qty=x&extra=nope'
  expect_has several $'<ul>\n<li>Please enter your name.</li>\n<li>Line 1: a quantity needs an item.</li>\n<li>Please order at least one item.</li>\n<li>Unknown extra &quot;nope&quot;.</li>\n</ul>'

  # More item lines or checkboxes than the form has: the rest is dropped.
  post overflow 'name=A&item=a&qty=1&item=b&qty=1&item=c&qty=1&item=d&qty=1&item=e&qty=1&item=f&qty=1&extra=express&extra=express&extra=express&extra=gift+wrap'
  expect_has overflow '<tr><td>5</td><td>e</td><td>1</td></tr>'
  expect_lacks overflow '<td>f</td>' "a sixth item line"
  expect_has overflow $'<li>express</li>\n<li>express</li>\n<li>express</li>\n</ul>'
  expect_has overflow 'Pieces in all: 5.'
  expect_quiet_log
}

# --- Cookies -------------------------------------------------------------
group_cookies() {
  local jar="$WORK/cookies.txt"
  request order -c "$jar" --data-binary \
    'name=Zo%C3%AB+O%27Brien&email=zoe%40example.org&item=Tea&qty=1' "$APP"
  expect_status order 200
  expect_cgi_headers order 2
  expect_header order 'Set-Cookie: name=Zo%C3%AB%20O%27Brien; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly'
  expect_header order 'Set-Cookie: email=zoe%40example.org; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly'

  # The next visit: the form filled in from the cookies curl sends back.
  request revisit -b "$jar" "$APP"
  expect_status revisit 200
  expect_cgi_headers revisit 0
  expect_has revisit '<p class="greeting">Welcome back! Your details are filled in.</p>'
  expect_has revisit "name=\"name\" maxlength=\"40\" value=\"Zoë O'Brien\">"
  expect_has revisit 'name="email" maxlength="40" value="zoe@example.org">'

  # The form's values win over the cookies' (the cookies come second).
  request reorder -b "$jar" -c "$jar" --data-binary \
    'name=Max+Mustermann&email=&item=Tea&qty=1' "$APP"
  expect_has reorder '<span id="customer">Max Mustermann</span>'
  expect_header reorder 'Set-Cookie: name=Max%20Mustermann; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly'
  expect_header reorder 'Set-Cookie: email=; Path=/; Max-Age=0; SameSite=Lax; HttpOnly'
  request revisit2 -b "$jar" "$APP"
  expect_has revisit2 'name="name" maxlength="40" value="Max Mustermann">'
  expect_has revisit2 'name="email" maxlength="40" value="">'

  # Cookie headers as a browser may send them; the value is URL-decoded,
  # and what the page shows is escaped.
  local -a cases=(
    'plus|name=Al+B; email=al%40example.org|value="Al B">|value="al@example.org">'
    'percent|name=Al%20B|value="Al B">|name="email" maxlength="40" value="">'
    'order|email=e%40x.org; name=N|value="N">|value="e@x.org">'
    'markup|name=%3Cb%3E%22x%22%26|value="&lt;b&gt;&quot;x&quot;&amp;">|Welcome back!'
    'other-cookies|theme=dark; name=Kim; session=abc|value="Kim">|Welcome back!'
    'email-only|email=x%40y.org|<p class="greeting"></p>|value="x@y.org">'
  )
  local c name cookie want1 want2
  for c in "${cases[@]}"; do
    IFS='|' read -r name cookie want1 want2 <<<"$c"
    request "cookie-$name" -H "Cookie: $cookie" "$APP"
    expect_status "cookie-$name" 200
    expect_has "cookie-$name" "$want1"
    expect_has "cookie-$name" "$want2"
  done

  # A name that tries to add a header of its own goes into the cookie
  # percent-encoded: still exactly two Set-Cookie lines.
  post_inject='name=Eve%0D%0ASet-Cookie%3A+admin%3D1&item=Tea&qty=1'
  request inject --data-binary "$post_inject" "$APP"
  expect_status inject 200
  expect_cgi_headers inject 2
  expect_header inject 'Set-Cookie: name=Eve%0D%0ASet-Cookie%3A%20admin%3D1; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly'
  expect_quiet_log
}

# --- Large bodies ----------------------------------------------------------
# A body of SIZE bytes: an unknown field "pad" filled up so that the whole
# body has exactly SIZE bytes, before or after the order's fields.
padded_body() { # size before|after
  local fields='name=Big+Body&item=Tea&qty=7&extra=express'
  local pad_len=$(($1 - ${#fields} - 5))
  local pad
  pad=$(head -c "$pad_len" /dev/zero | tr '\0' 'x')
  if [ "$2" = before ]; then
    printf 'pad=%s&%s' "$pad" "$fields"
  else
    printf '%s&pad=%s' "$fields" "$pad"
  fi
}

# The reply page shows the customer NAME and the order's fields of a
# large body (one line of Tea, 7, and the extra "express").
expect_reply_fields() { # name customer
  expect_has "$1" "<span id=\"customer\">$2</span>"
  expect_has "$1" '<tr><td>1</td><td>Tea</td><td>7</td></tr>'
  expect_has "$1" '<li>express</li>'
}

# The same for a reply fetched with request: status 200 and the
# application's header lines too.
expect_big_body_reply() { # name customer
  expect_status "$1" 200
  expect_cgi_headers "$1" 2
  expect_reply_fields "$1" "$2"
}

group_large_body() {
  local size where name
  for size in 4095 4096 4097 65536 1048576; do
    for where in before after; do
      name="pad-$size-$where"
      padded_body "$size" "$where" >"$WORK/$name.txt"
      [ "$(wc -c <"$WORK/$name.txt")" = "$size" ] || die "$name: body is not $size bytes"
      request "$name" --data-binary "@$WORK/$name.txt" "$APP"
      expect_big_body_reply "$name" 'Big Body'
    done
  done

  # The largest of them again in chunks (Transfer-Encoding: chunked):
  # lighttpd and nginx read it whole and hand it on with CONTENT_LENGTH,
  # Apache without; the library reads such a body to its end, and every
  # field arrives.
  for where in before after; do
    name="chunked-1048576-$where"
    request "$name" -H 'Transfer-Encoding: chunked' --data-binary "@$WORK/pad-1048576-$where.txt" "$APP"
    expect_big_body_reply "$name" 'Big Body'
  done

  # 1 MiB again in many small chunks (1 to 8192 bytes, written here),
  # a field at its start and the last fields at its end, sent three times:
  # each reply complete, the whole page.
  local fields_end='item=Tea&qty=7&extra=express'
  local pad_len=$((1048576 - 15 - 5 - 1 - ${#fields_end}))
  local body
  body="name=Chunky+Bob&pad=$(head -c "$pad_len" /dev/zero | tr '\0' 'x')&$fields_end"
  [ "${#body}" = 1048576 ] || die "chunked body is not 1048576 bytes"
  {
    printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n' \
      "${APP#"$BASE"}"
    local at=0 step=0 chunk
    local -a sizes=(8192 1 4093 100 4096 7000)
    while [ "$at" -lt "${#body}" ]; do
      chunk=${body:at:${sizes[step++ % ${#sizes[@]}]}}
      printf '%x\r\n%s\r\n' "${#chunk}" "$chunk"
      at=$((at + ${#chunk}))
    done
    printf '0\r\n\r\n'
  } >"$WORK/chunked-1mib.request"
  local run
  for run in 1 2 3; do
    name="chunked-1mib-$run"
    raw_request "$name" <"$WORK/chunked-1mib.request"
    expect_complete_raw "$name" "$WORK/out/$name.http" || continue
    expect_eq "$name: status" 200 "$(raw_status "$WORK/out/$name.http")"
    "$E2E_CLIENT" body <"$WORK/out/$name.http" >"$(body_of "$name")"
    expect_reply_fields "$name" 'Chunky Bob'
    expect_count "$name" '^</html>$' 1 "the end of the page"
  done
  # What the server hands a program for it: a script shows its
  # CONTENT_LENGTH and the bytes on its standard input.
  cat >"$CGI_DIR/length.cgi" <<'SCRIPT'
#!/bin/sh
printf 'Content-type: text/plain\n\nCONTENT_LENGTH=%s\nstdin=%s\n' "${CONTENT_LENGTH-unset}" "$(wc -c)"
SCRIPT
  chmod 755 "$CGI_DIR/length.cgi"
  sed '1s|^POST [^ ]*|POST /cgi-bin/length.cgi|' "$WORK/chunked-1mib.request" |
    raw_request chunked-length
  expect_eq "chunked-length: what the program got" \
    "$(printf 'CONTENT_LENGTH=%s\nstdin=1048576' "$(by_server 1048576 unset 1048576)")" \
    "$("$E2E_CLIENT" body <"$WORK/out/chunked-length.http")"

  # 1 MiB in a field the form knows: cut to the field, so refused.
  { printf 'name=N&item=T&qty=1&note='; head -c $((1048576 - 25)) /dev/zero | tr '\0' 'y'; } \
    >"$WORK/note-1mib.txt"
  request note-1mib --data-binary "@$WORK/note-1mib.txt" "$APP"
  expect_status note-1mib 200
  expect_has note-1mib '<li>The note is too long (at most 200 characters).</li>'
  expect_quiet_log
}

# --- Missing and unreadable templates, a program that cannot run -------------
group_missing_template() {
  request baseline-get "$APP"
  post baseline-order "$VALID_ORDER"
  # What the form page shows after its head: form-body.htm's part.
  sed -n '/^<form method/,$p' "$(body_of baseline-get)" >"$WORK/form-body.part"

  # The head is missing: the error line in its place, then the body.
  mv "$CGI_DIR/form-head.htm" "$CGI_DIR/form-head.htm.away"
  request no-head "$APP"
  expect_status no-head 200
  expect_cgi_headers no-head 0
  { open_error_line "$CGI_DIR/form-head.htm"; cat "$WORK/form-body.part"; } >"$WORK/no-head.expected"
  expect_same "no-head" "$WORK/no-head.expected" "$(body_of no-head)"
  expect_eq "bytes in the open error line" 321 "$(open_error_line "$CGI_DIR/form-head.htm" | wc -c)"

  # Both templates of the form page missing: the page is the two lines.
  mv "$CGI_DIR/form-body.htm" "$CGI_DIR/form-body.htm.away"
  request no-form "$APP"
  expect_status no-form 200
  { open_error_line "$CGI_DIR/form-head.htm"; open_error_line "$CGI_DIR/form-body.htm"; } \
    >"$WORK/no-form.expected"
  expect_same "no-form" "$WORK/no-form.expected" "$(body_of no-form)"
  mv "$CGI_DIR/form-head.htm.away" "$CGI_DIR/form-head.htm"
  mv "$CGI_DIR/form-body.htm.away" "$CGI_DIR/form-body.htm"

  # The line template missing: one error line for each order line, the
  # rest of the page as usual.
  mv "$CGI_DIR/reply-line.htm" "$CGI_DIR/reply-line.htm.away"
  post no-line "$VALID_ORDER"
  expect_status no-line 200
  expect_cgi_headers no-line 2
  {
    sed -n '1,/^<tbody>$/p' "$(body_of baseline-order)"
    open_error_line "$CGI_DIR/reply-line.htm"
    open_error_line "$CGI_DIR/reply-line.htm"
    sed -n '/^<\/tbody>$/,$p' "$(body_of baseline-order)"
  } >"$WORK/no-line.expected"
  expect_same "no-line" "$WORK/no-line.expected" "$(body_of no-line)"
  mv "$CGI_DIR/reply-line.htm.away" "$CGI_DIR/reply-line.htm"

  # A template that cannot be read (a link to /proc/self/mem, whose read at
  # offset 0 fails with EIO): the read error line.
  mv "$CGI_DIR/reply-foot.htm" "$CGI_DIR/reply-foot.htm.away"
  ln -s /proc/self/mem "$CGI_DIR/reply-foot.htm"
  post unreadable "$VALID_ORDER"
  expect_status unreadable 200
  {
    sed -n '1,/^<\/ul>$/p' "$(body_of baseline-order)"
    printf 'Error 9   005  - cannot read CGI Display template file \n'
  } >"$WORK/unreadable.expected"
  expect_same "unreadable" "$WORK/unreadable.expected" "$(body_of unreadable)"
  rm "$CGI_DIR/reply-foot.htm"
  mv "$CGI_DIR/reply-foot.htm.away" "$CGI_DIR/reply-foot.htm"

  # A program that cannot run at all: the server's 500 (fcgiwrap's 403),
  # none of the program's text.
  chmod -x "$CGI_DIR/order.cgi"
  request not-executable "$APP"
  expect_status not-executable "$(by_server 500 500 403)"
  expect_lacks not-executable 'Content-type' "the program's header"
  chmod +x "$CGI_DIR/order.cgi"
  # The server's own complaint about it is expected; nothing else may follow.
  forget_cgi_stderr

  # Everything back: the pages are as before.
  request again-get "$APP"
  expect_same "again-get" "$(body_of baseline-get)" "$(body_of again-get)"
  expect_quiet_log
}

# --- < > & " in values -------------------------------------------------------
group_escaping() {
  local name_raw='<b>"Tom & Jerry"</b>'
  local name_esc='&lt;b&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt;'
  request order \
    --data-urlencode "name=$name_raw" --data-urlencode 'email=t&j@example.org' \
    --data-urlencode 'item=<script>alert("x")</script>' --data-urlencode 'qty=1' \
    --data-urlencode 'item=%%name%% & %%!e name%%' --data-urlencode 'qty=2' \
    --data-urlencode 'note=a < b && c > "d"' "$APP"
  expect_status order 200
  # %%!se name%%: escaped, the field's trailing spaces dropped.
  expect_has order "<span id=\"customer\">$name_esc</span>"
  expect_has order "<dd id=\"name\">$name_esc</dd>"
  expect_has order '<dd id="email">t&amp;j@example.org</dd>'
  expect_has order '<td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</td>'
  # Values are never scanned for markers.
  expect_has order '<td>%%name%% &amp; %%!e name%%</td>'
  expect_has order '<dd id="note">a &lt; b &amp;&amp; c &gt; &quot;d&quot;</dd>'
  expect_lacks order '<script>' "an unescaped <script>"
  expect_lacks order '<b>"Tom' "the unescaped name"
  expect_lacks order 't&j@' "the unescaped e-mail"
  # Markers without "e" show the program's own values as they are.
  expect_has order '<tr><td>1</td>'
  expect_has order 'Pieces in all: 3.'
  # The cookie carries the name percent-encoded.
  expect_header order 'Set-Cookie: name=%3Cb%3E%22Tom%20%26%20Jerry%22%3C%2Fb%3E; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly'

  # On the form again: attribute values and the error list escaped.
  request form \
    --data-urlencode "name=$name_raw" --data-urlencode 'item=x' \
    --data-urlencode 'qty="><img' --data-urlencode 'extra=<i>x</i>' \
    --data-urlencode 'note=</textarea><script>' "$APP"
  expect_status form 200
  expect_has form "name=\"name\" maxlength=\"40\" value=\"$name_esc\">"
  expect_has form 'aria-label="Quantity 1" value="&quot;&gt;&lt;img">'
  expect_has form '<li>Line 1: the quantity &quot;&quot;&gt;&lt;img&quot; is not a whole number from 1 to 999.</li>'
  expect_has form '<li>Unknown extra &quot;&lt;i&gt;x&lt;/i&gt;&quot;.</li>'
  expect_has form 'maxlength="200">&lt;/textarea&gt;&lt;script&gt;</textarea>'
  expect_lacks form '"><img' "an unescaped attribute break"
  expect_lacks form '<script>' "an unescaped <script>"
  expect_lacks form '<i>x' "unescaped markup"

  # Apostrophes and bytes from 128 on are not escaped.
  request apostrophe --data-urlencode "name=O'Neil Ærø" --data-urlencode 'item=x' "$APP"
  expect_has apostrophe "value=\"O'Neil Ærø\">"
  expect_quiet_log
}

# --- Exact responses ----------------------------------------------------------
# The response bytes as the server sends them, with the Date header's value
# replaced; compared with tests/e2e/expected/*.http. E2E_UPDATE_EXPECTED=1
# writes the responses there instead (look at the diff before keeping it).
raw_exchange() { # name request-file
  "$E2E_CLIENT" send "$PORT" <"$2" >"$WORK/out/$1.http" ||
    fail "$1: e2e_client send failed"
  sed -E $'s/^Date: [^\r]*\r$/Date: (date)\r/' "$WORK/out/$1.http" >"$WORK/out/$1.normalized"
}

# A response as the application wrote it: its Content-type line, its
# Set-Cookie lines (in their order; nginx sends Content-type first), the
# names in lower case, a blank line, the body.
application_view() { # response-file
  local head
  head=$(tr -d '\r' <"$1" | sed '/^$/q')
  grep -aiE '^content-type:' <<<"$head" | sed 's/^[^:]*:/content-type:/'
  grep -aiE '^set-cookie:' <<<"$head" | sed 's/^[^:]*:/set-cookie:/'
  echo
  "$E2E_CLIENT" body <"$1"
}

group_exact_bytes() {
  local name
  printf 'GET /cgi-bin/order.cgi?%s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\nConnection: close\r\n\r\n' \
    "$PREFILL_QUERY" "$PREFILL_COOKIE" >"$WORK/form-prefilled.request"
  printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "${#REPLY_BODY}" "$REPLY_BODY" >"$WORK/reply.request"
  body='name=&item=Tea&qty=lots&extra=express'
  printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "${#body}" "$body" >"$WORK/form-errors.request"
  for name in form-prefilled reply form-errors; do
    raw_exchange "$name" "$WORK/$name.request"
    expect_complete_raw "$name" "$WORK/out/$name.http"
    if [ "$SERVER" != lighttpd ]; then
      # Other servers send other headers of their own, and the body in
      # chunks: the same body and header lines of the application's.
      application_view "$E2E_EXPECTED/$name.http" >"$WORK/out/$name.expected-view"
      application_view "$WORK/out/$name.http" >"$WORK/out/$name.view"
      expect_same "$name" "$WORK/out/$name.expected-view" "$WORK/out/$name.view"
    elif [ "${E2E_UPDATE_EXPECTED:-}" = 1 ]; then
      cp "$WORK/out/$name.normalized" "$E2E_EXPECTED/$name.http"
      echo "updated $E2E_EXPECTED/$name.http"
    else
      expect_same "$name" "$E2E_EXPECTED/$name.http" "$WORK/out/$name.normalized"
    fi
  done
  expect_quiet_log
}

# --- Bad input -----------------------------------------------------------------
# After each one the application must still serve the plain form page,
# byte for byte as before.
still_works() { # after-what
  request "after-$1" "$APP"
  expect_status "after-$1" 200
  expect_same "form page after $1" "$(body_of baseline)" "$(body_of "after-$1")"
}

raw_request() { # name [-h] < request
  local name=$1
  shift
  "$E2E_CLIENT" send "$PORT" "$@" >"$WORK/out/$name.http"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$name: e2e_client send exit $rc"
}

group_bad_input() {
  request baseline "$APP"
  expect_status baseline 200

  # A body larger than the server takes (2 MiB): 413 from the server; the
  # application does not run.
  head -c $((3 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$WORK/3mib.txt"
  request oversized --data-binary "@$WORK/3mib.txt" "$APP"
  expect_status oversized 413
  still_works oversized
  # The same announced by Content-Length alone, and a length beyond 32 bits.
  local cl
  for cl in 3145728 99999999999; do
    printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %s\r\nConnection: close\r\n\r\nname=x' "$cl" |
      raw_request "announced-$cl"
    expect_complete_raw "announced-$cl" "$WORK/out/announced-$cl.http"
    expect_eq "announced-$cl: status" 413 "$(raw_status "$WORK/out/announced-$cl.http")"
    still_works "announced-$cl"
  done

  # A body shorter than its Content-Length, the client then done sending:
  # lighttpd and nginx drop the request and close the connection without
  # an answer, Apache answers 400; no part of the application's response
  # may come back.
  printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\nConnection: close\r\n\r\nname=Ann&item=Tea&qty=1' |
    raw_request short-body -h
  if [ "$SERVER" = apache ]; then
    expect_complete_raw short-body "$WORK/out/short-body.http"
    expect_eq "short-body: status" 400 "$(raw_status "$WORK/out/short-body.http")"
    # mod_cgid started the program before reading the body, and ends it
    # with SIGTERM: GnuCOBOL's run-time then writes "caught signal" (at
    # times more) to standard error. Expected here; once the program is
    # gone, nothing more may come.
    local _
    for _ in $(seq 100); do
      pgrep -f "^$CGI_DIR/" >/dev/null || break
      sleep 0.05
    done
    forget_cgi_stderr
  else
    expect_eq "short-body: bytes that came back" 0 "$(wc -c <"$WORK/out/short-body.http")"
  fi
  still_works short-body

  # No Content-Length, for HTTP/1.1 and HTTP/1.0: lighttpd answers 411;
  # Apache and nginx take the request as one without a body (the bytes
  # after the head are not read), so the application shows the form with
  # its errors.
  local v
  for v in 1.1 1.0; do
    printf 'POST /cgi-bin/order.cgi HTTP/%s\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\nname=Ann&item=Tea&qty=1' "$v" |
      raw_request "no-length-$v"
    expect_complete_raw "no-length-$v" "$WORK/out/no-length-$v.http"
    expect_eq "no-length-$v: status" "$(by_server 411 200 200)" "$(raw_status "$WORK/out/no-length-$v.http")"
    [ "$SERVER" = lighttpd ] ||
      expect_eq "no-length-$v: error lists" 1 \
        "$("$E2E_CLIENT" body <"$WORK/out/no-length-$v.http" | grep -c '<li>Please enter your name.</li>')"
    still_works "no-length-$v"
  done
  # A chunked body has no Content-Length either: lighttpd and nginx count
  # it and hand the application CONTENT_LENGTH, Apache hands it on without
  # one (large_body sends 1 MiB so). A complete order.
  printf 'POST /cgi-bin/order.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n9\r\nname=Ann&\r\ne\r\nitem=Tea&qty=1\r\n0\r\n\r\n' |
    raw_request chunked
  expect_complete_raw chunked "$WORK/out/chunked.http"
  expect_eq "chunked: status" 200 "$(raw_status "$WORK/out/chunked.http")"
  expect_eq "chunked: confirmations for Ann" 1 \
    "$("$E2E_CLIENT" body <"$WORK/out/chunked.http" | grep -c '<span id="customer">Ann</span>')"
  # An empty body: the form with its errors.
  request empty-body --data-binary '' "$APP"
  expect_status empty-body 200
  expect_has empty-body '<li>Please enter your name.</li>'
  still_works empty-body

  # Garbage cookie headers: the form page, complete; what they hold shows
  # escaped, if at all. (A control character is refused by the server.)
  local b160
  b160=$(head -c 160 /dev/zero | tr '\0' 'b')
  local long_cookie
  long_cookie="name=$(head -c 6000 /dev/zero | tr '\0' 'b')"
  local -a cases=(
    'separators|;;;===&&&|200|<p class="greeting"></p>'
    'percent-run|%%%%%%%%%%|200|<p class="greeting"></p>'
    'lone-percent|name=%|200|Welcome back!'
    'no-values|name;email;qty|200|<p class="greeting"></p>'
    'markup|name=<script>x</script>|200|value="&lt;script&gt;x&lt;/script&gt;">'
    'quotes|name="\"><b>|200|value="&quot;\&quot;&gt;&lt;b&gt;">'
    'high-bytes|name='$'\xff\xfe\x80''|200|value="'$'\xff\xfe\x80''">'
    'longer-than-4096|'"$long_cookie"'|200|value="'"$b160"'">'
    'control-character|name='$'\x01''x|'"$(by_server 400 400 200)"'|value="'$'\x01''x">'
  )
  local c name cookie status want
  for c in "${cases[@]}"; do
    IFS='|' read -r name cookie status want <<<"$c"
    request "cookie-$name" -H "Cookie: $cookie" "$APP"
    expect_status "cookie-$name" "$status"
    if [ "$status" = 200 ]; then
      expect_cgi_headers "cookie-$name" 0
      expect_has "cookie-$name" "$want"
      expect_has "cookie-$name" '</html>'
    fi
    still_works "cookie-$name"
  done

  # Query strings of 10,000 bytes (the server takes request lines up to
  # 16 KiB): the library reads the first 4096 bytes.
  local a
  a=$(head -c $((10000 - 5)) /dev/zero | tr '\0' 'a')
  request query-name "$APP?name=$a"
  expect_status query-name 200
  expect_has query-name "value=\"$(head -c 160 /dev/zero | tr '\0' 'a')\">"
  still_works query-name
  local items=""
  while [ ${#items} -lt 10000 ]; do items="${items}item=x&"; done
  items=${items:0:10000}
  request query-items "$APP?$items"
  expect_status query-items 200
  expect_count query-items 'aria-label="Item [1-5]" value="x"' 5 "a filled item"
  still_works query-items
  request query-garbage "$APP?$(head -c 10000 /dev/zero | tr '\0' '%')"
  expect_status query-garbage 200
  expect_has query-garbage '</html>'
  still_works query-garbage
  # Beyond the server's 16 KiB for the request line: refused by it (431
  # from lighttpd, 414 from the others).
  request query-20000 "$APP?name=$(head -c 20000 /dev/zero | tr '\0' 'a')"
  expect_status query-20000 "$(by_server 431 414 414)"
  still_works query-20000
  # A cookie header of 10,000 bytes passes (Apache's default limit for a
  # header field, 8190 bytes, would refuse it); one of 20,000 bytes is
  # refused.
  request cookie-10000 -H "Cookie: name=$(head -c 9995 /dev/zero | tr '\0' 'c')" "$APP"
  expect_status cookie-10000 200
  expect_has cookie-10000 "value=\"$(head -c 160 /dev/zero | tr '\0' 'c')\">"
  request cookie-20000 -H "Cookie: name=$(head -c 19995 /dev/zero | tr '\0' 'c')" "$APP"
  expect_status cookie-20000 "$(by_server 431 400 400)"
  still_works cookie-20000

  # Other methods. The library reads the query string for GET only and
  # the body for every other method; the application answers everything
  # but POST with the form. A method in lower case: lighttpd answers 501,
  # nginx 400, Apache runs the program.
  local -a methods=(
    'head|-I|200|'
    'put|-X PUT --data-binary name=Pat&item=x|200|id="name" name="name" maxlength="40" value="Pat">'
    'delete|-X DELETE|200|<form method="post"'
    'options|-X OPTIONS|200|<form method="post"'
    'lower-case-get|-X get|'"$(by_server 501 200 400)"'|'"$(by_server '' '<form method="post"' '')"
  )
  local m args
  for m in "${methods[@]}"; do
    IFS='|' read -r name args status want <<<"$m"
    # shellcheck disable=SC2086  # args is a list of curl options
    request "method-$name" $args "$APP"
    expect_status "method-$name" "$status"
    [ -z "$want" ] || expect_has "method-$name" "$want"
    still_works "method-$name"
  done
  expect_header method-head 'Content-type: text/html'
  # lighttpd reads the whole response and tells its length.
  [ "$SERVER" != lighttpd ] ||
    expect_header method-head "Content-Length: $(wc -c <"$(body_of baseline)")"

  expect_quiet_log
}

# --- The deployment ------------------------------------------------------------
# What the server runs and serves of the application's directory, and
# where a program's standard error goes.
group_deployment() {
  request baseline "$APP"
  expect_status baseline 200
  expect_lacks baseline $'\x7fELF' "the program's own bytes"
  # The document root's pages, with their type.
  request index "$BASE/"
  expect_status index 200
  expect_header index 'Content-Type: text/html; charset=utf-8'

  # Nothing but programs: not the templates, not a source beside them,
  # not a listing of the directory. A missing program: 404.
  cp "$E2E_SOURCE_DIR/examples/order/order.cob" "$CGI_DIR/"
  chmod 644 "$CGI_DIR/order.cob"
  local name
  for name in form-head.htm form-body.htm reply-head.htm reply-line.htm reply-foot.htm \
    order.cob ''; do
    request "refused-${name:-listing}" "$BASE/cgi-bin/$name"
    expect_status "refused-${name:-listing}" 403
    expect_lacks "refused-${name:-listing}" '%%' "a template's marker"
  done
  request missing "$BASE/cgi-bin/missing.cgi"
  expect_status missing 404
  request missing-path "$BASE/cgi-bin/missing.cgi/more"
  expect_status missing-path 404

  # A program followed by a path: the program runs, with the path as
  # PATH_INFO; what it writes to standard error reaches the server's log.
  request path-info "$APP/more/path"
  expect_status path-info 200
  expect_same "path-info" "$(body_of baseline)" "$(body_of path-info)"
  # A shell script shows what the server gave it: its name and path
  # info, its argv[0] (the full path: templates are found beside it) and
  # its working directory.
  cat >"$CGI_DIR/env.cgi" <<'SCRIPT'
#!/bin/sh
echo "env.cgi: on standard error" >&2
printf 'Content-type: text/plain\n\nSCRIPT_NAME=%s\nPATH_INFO=%s\nargv[0]=%s\ncwd=%s\n' \
  "$SCRIPT_NAME" "$PATH_INFO" "$0" "$(pwd)"
SCRIPT
  chmod 755 "$CGI_DIR/env.cgi"
  request env "$BASE/cgi-bin/env.cgi/more/path"
  expect_status env 200
  expect_eq "env: the program's view" \
    "$(printf 'SCRIPT_NAME=/cgi-bin/env.cgi\nPATH_INFO=/more/path\nargv[0]=%s\ncwd=%s' "$CGI_DIR/env.cgi" "$CGI_DIR")" \
    "$(cat "$(body_of env)")"
  expect_eq "env: its standard error in the server's log" 1 \
    "$(cgi_stderr | grep -c 'env\.cgi: on standard error')"
  forget_cgi_stderr

  # fcgiwrap runs with several children, each of which runs a program at
  # a time.
  [ "$SERVER" != nginx ] ||
    expect_eq "fcgiwrap's children" 4 "$(pgrep -c -P "$HELPER_PID")"

  # A form sent from a Shift_JIS page: percent-encoded bytes that are not
  # UTF-8. lighttpd refuses the URL by default (docs/web-servers.md says
  # how to let it through); the others pass it on.
  request shift-jis "$APP?item=%93%FA&qty=1"
  expect_status shift-jis "$(by_server 400 200 200)"
  [ "$SERVER" = lighttpd ] || expect_has shift-jis 'aria-label="Item 1" value="'$'\x93\xfa''">'
  expect_quiet_log
}

# --- A cookie and a redirect after a post (tests/cobol/session.cob) -----
group_redirect() {
  [ -x "${E2E_SESSION_PROGRAM:-}" ] ||
    die "E2E_SESSION_PROGRAM (session.cgi) is missing; build the e2e_session_program target"
  cp "$E2E_SESSION_PROGRAM" "$CGI_DIR/session.cgi" && chmod 755 "$CGI_DIR/session.cgi" ||
    die "cannot copy session.cgi"
  local session="$BASE/cgi-bin/session.cgi" jar="$WORK/cookies.txt"
  # A name that would end the cookie line and add a Status line of its own
  # were it not encoded.
  local encoded='Zo%C3%AB%20%3Cb%3E%0D%0AStatus%3A%20302'
  request post -c "$jar" --data-binary 'name=Zo%C3%AB+%3Cb%3E%0D%0AStatus%3A+302' "$session"
  expect_status post 303
  expect_header post "Location: session.cgi?from=$encoded"
  expect_header post "Set-Cookie: visitor=$encoded; Path=/; Max-Age=600; HttpOnly; SameSite=Lax"
  expect_header_count post Set-Cookie 1
  expect_header_count post Status 0
  expect_eq "post: no body" 0 "$(wc -c <"$(body_of post)")"

  # The page, with the cookie back: its own content type, the name from the
  # cookie and from the query string, escaped. (lighttpd refuses a URL
  # with %0D or %0A in it, so the query here has none.)
  request page -b "$jar" "$session?from=Zo%C3%AB%20%3Cb%3E"
  expect_status page 200
  expect_header page 'Content-Type: text/html; charset=utf-8'
  expect_header_count page Content-Type 1
  expect_has page '<p id="visitor">Zoë &lt;b&gt;'$'\r'
  expect_has page '<p id="from">Zoë &lt;b&gt;</p>'
  expect_quiet_log
}

# The group to run: one of the group_* functions above (tests/e2e/
# CMakeLists.txt lists them).
server=${1:-} group=${2:-}
declare -F "group_$group" >/dev/null ||
  die "usage: $0 lighttpd|apache|nginx GROUP, where group_GROUP is a function of this script"
setup_work "$group" "$server"
start_server
"group_$group"
finish
