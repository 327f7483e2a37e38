#!/usr/bin/env bash
# The body limit and a form token, through cgibind-request:
#
#   facts_test.sh REQUEST_TOOL FACTS CSRF [OPTION]...
#
# facts under CGIBIND_MAX_BODY: a body over it answered 413 with the
# library's line on standard error, one at the limit taken whole. csrf: the
# token its GET sets in the cookie and the hidden field taken back, and
# every post that does not carry it refused with 403. The OPTIONs go to
# every request (the sanitizer's preload).
set -uo pipefail
tool=$1 facts=$2 csrf=$3
shift 3
extra=("$@")
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# RUN NAME OPTION...: the response in $out, standard error in $err, the
# exit status in $status.
run() {
  local name=$1
  shift
  out=$("$tool" "${extra[@]}" "$@" 2>"$work/$name.err")
  status=$?
  err=$(cat "$work/$name.err")
}

expect() { # name want-status want-err response-substring
  [ "$status" -eq 0 ] || fail "$1: exit status $status: $err"
  [ "$err" = "$3" ] || fail "$1: standard error \"$err\", want \"$3\""
  case "$out" in
    *"$4"*) ;;
    *) fail "$1: no \"$4\" in: $out" ;;
  esac
  [ -z "$2" ] || case "$out" in
    "Status: $2"*) ;;
    *) fail "$1: not a $2 response: $out" ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The body limit: over it, nothing of the body is stored.
run over --env CGIBIND_MAX_BODY=16 -d note=abc -d csv=0123456789 "$facts"
expect "a body over the limit" "413" \
  "cgibind: request body refused: CONTENT_LENGTH over CGIBIND_MAX_BODY 16" \
  'body status 1</p>'
case "$out" in *'note: "", -1 bytes sent'*) ;; *) fail "the refused note was stored: $out" ;; esac
run at --env CGIBIND_MAX_BODY=8 -d note=abc "$facts"
expect "a body at the limit" "" "" 'note: "abc", 3 bytes sent'
run unset -d note=abc "$facts"
expect "no limit" "" "" 'body status 0</p>'

# csrf: the page's token comes back with the post.
run form "$csrf"
expect "the form" "" "" 'name="token" value="'
cookie=$(sed -n 's/^Set-Cookie: csrf=\([A-Za-z0-9_-]*\);.*/\1/p' <<<"$out")
token=$(sed -n 's/.*name="token" value="\([^"]*\)".*/\1/p' <<<"$out")
[ ${#cookie} -eq 22 ] || fail "no 22-character token in the cookie: $out"
[ "$cookie" = "$token" ] || fail "the cookie's token ($cookie) is not the form's ($token)"
run form2 "$csrf"
token2=$(sed -n 's/.*name="token" value="\([^"]*\)".*/\1/p' <<<"$out")
[ "$token2" != "$token" ] || fail "two forms got the same token"

run good -b "csrf=$cookie" -d "token=$token" -d item=pen "$csrf"
expect "the post with its token" "" "" '<p>Ordered: pen</p>'
for bad in "no cookie:-d token=$token -d item=pen" \
  "no token:-b csrf=$cookie -d item=pen" \
  "another token:-b csrf=$cookie -d token=${token2} -d item=pen" \
  "the cookie's name in the form:-b csrf=$cookie -d csrf=x -d token=x -d item=pen" \
  "a token only in the form:-d csrf=x -d token=x -d item=pen"; do
  label=${bad%%:*}
  read -r -a args <<<"${bad#*:}"
  run refused "${args[@]}" "$csrf"
  expect "$label" "403" "" '<p>Refused: this form did not come from its page.</p>'
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all checks passed"
