#!/bin/sh
# A stand-in for the setkey tool: the host's kernel offers no PF_KEY, so it
# works on the kernel's IPsec databases through XFRM netlink (ip xfrm)
# instead: -D lists the SAD, -DP the SPD, -F and -FP flush them. The policy
# file of -f is not loaded; it is logged with the arguments to
# <device root>/dev/setkey.log. The databases are touched only inside a
# network namespace of the device's own, never the host's.
log=${PLATFORM_ROOT:-}/dev/setkey.log
echo "setkey $*" >> "$log"
own_namespace() { [ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net)" ]; }
xfrm() {
  if own_namespace; then
    ip xfrm "$@"
  else
    echo "setkey stand-in: not in a device namespace, ip xfrm $* left out" >&2
  fi
}
while [ $# -gt 0 ]; do
  case "$1" in
    -f) cat "$2" >> "$log"; shift ;;
    -D) xfrm state ;;
    -DP) xfrm policy ;;
    -F) xfrm state flush ;;
    -FP) xfrm policy flush ;;
  esac
  shift
done
exit 0
