# Page fetches of the web tests, sourced after lib.sh: each reply's body in
# $work/body, the status code printed.
# get PATH [curl options]: the page over HTTP; gets: the same over HTTPS.
get() {
  local path=$1; shift
  rm -f "$work/body"
  peer curl -s -m 30 -o "$work/body" -w '%{http_code}' "$@" "http://$dev/$path" || true
}
gets() {
  local path=$1; shift
  rm -f "$work/body"
  peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' "$@" "https://$dev/$path" || true
}
# expect STATUS PATH [curl options]: fails unless the page answers STATUS.
expect() {
  local want=$1 path=$2; shift 2
  local got
  got=$(get "$path" "$@")
  [ "$got" = "$want" ] || fail "$path: status $got, not $want ($(head -c 300 "$work/body"))"
}
# body_has TEXT WHAT / body_lacks TEXT WHAT: the last body holds TEXT, or not.
body_has() { grep -qF -- "$1" "$work/body" || fail "$2: no '$1' in $(head -c 3000 "$work/body")"; }
body_lacks() { ! grep -qF -- "$1" "$work/body" || fail "$2: '$1' should not be there"; }
