// The printing scripts the FTP server offers for download: each sends its
// print data to a logical printer of the device with an FTP put. Edit the
// variables at the top of a script to suit the host.
#include <cstring>

#include "services/servers/ftp.h"

namespace {

// An AIX backend: the virtual printer's queue runs it with the files to print.
constexpr const char* kAixScript = R"(#!/bin/sh
# AIX printer backend: sends each file given to a logical printer of the
# print server by FTP. Set up a queue whose backend is this script:
#   mkque -q psq -a "device = psdev"
#   mkquedev -q psq -d psdev -a "backend = /usr/lib/lpd/psftp.sh"
HOST=ps-host            # the print server's name or address
PRINTER=lp1             # its logical printer: lp1 .. lp8
PASSWORD=               # the print server's password, if one is set
FTP=/usr/bin/ftp        # the ftp command

status=0
for file in "$@"; do
  [ -r "$file" ] || { echo "psftp: cannot read $file" >&2; status=1; continue; }
  "$FTP" -n "$HOST" <<END || status=1
user lp $PASSWORD
bin
put $file $PRINTER
quit
END
done
exit $status
)";

// A BSD output filter: lpd gives it the job on standard input.
constexpr const char* kBsdScript = R"(#!/bin/sh
# BSD lpd output filter: sends the job on standard input to a logical
# printer of the print server by FTP. In /etc/printcap:
#   ps|print server:\
#     :lp=/dev/null:sd=/var/spool/lpd/ps:if=/usr/local/libexec/psftp.sh:
HOST=ps-host            # the print server's name or address
PRINTER=lp1             # its logical printer: lp1 .. lp8
PASSWORD=               # the print server's password, if one is set
FTP=/usr/bin/ftp        # the ftp command

spool=${TMPDIR:-/tmp}/psftp.$$
trap 'rm -f "$spool"' 0
cat > "$spool" || exit 2
"$FTP" -n "$HOST" <<END || exit 2
user lp $PASSWORD
bin
put $spool $PRINTER
quit
END
exit 0
)";

// A System V interface program: arguments are request id, user, title,
// copies, options, then the files.
constexpr const char* kSys5Script = R"(#!/bin/sh
# System V interface program: sends the files of a request to a logical
# printer of the print server by FTP, as many times as copies are asked.
#   lpadmin -p ps -v /dev/null -i /usr/local/lib/psftp.sh
#   accept ps; enable ps
HOST=ps-host            # the print server's name or address
PRINTER=lp1             # its logical printer: lp1 .. lp8
PASSWORD=               # the print server's password, if one is set
FTP=/usr/bin/ftp        # the ftp command

copies=${4:-1}
shift 5
status=0
for file in "$@"; do
  n=0
  while [ "$n" -lt "$copies" ]; do
    "$FTP" -n "$HOST" <<END || status=1
user lp $PASSWORD
bin
put $file $PRINTER
quit
END
    n=$((n + 1))
  done
done
exit $status
)";

struct Script {
  const char* name;
  const char* text;
};
const Script kScripts[] = {{"aix.sh", kAixScript}, {"bsd.sh", kBsdScript}, {"sys5.sh", kSys5Script}};

}  // namespace

const char* ftp_script(const char* name) {
  for (const Script& s : kScripts)
    if (strcmp(s.name, name) == 0) return s.text;
  return nullptr;
}
