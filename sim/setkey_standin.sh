#!/bin/sh
# A stand-in for the setkey tool (the host's kernel offers no PF_KEY): logs
# its arguments and the policy file it is given to <device root>/dev/setkey.log
# and prints fixed SAD (-D) and SPD (-DP) listings.
log=${PLATFORM_ROOT:-}/dev/setkey.log
echo "setkey $*" >> "$log"
case "$1" in
  -f) cat "$2" >> "$log" ;;
  -D)
    cat <<'SAD'
192.0.2.10 192.0.2.1
	esp mode=transport spi=4096(0x00001000) reqid=0(0x00000000)
	E: aes-cbc  00000000 00000000 00000000 00000000
	A: hmac-sha1  00000000 00000000 00000000 00000000 00000000
	state=mature seq=0 pid=1
SAD
    ;;
  -DP)
    cat <<'SPD'
192.0.2.1[any] 192.0.2.10[631] tcp
	in ipsec
	esp/transport//require
	spid=1 seq=1 pid=1
0.0.0.0/0[any] 0.0.0.0/0[any] any
	in none
	spid=2 seq=0 pid=1
SPD
    ;;
esac
exit 0
