#!/bin/sh
# Checks the service as an operator's systemd will load it: installs the tree
# under a scratch DESTDIR with the package's prefix, then verifies the
# installed unit with systemd-analyze (the monitor it starts looked up under
# the scratch root, its Documentation= man page through MANPATH) and fails on
# any complaint; its exposure, as systemd-analyze security rates the
# hardening, stays at or below the limit; the unit is installed, not enabled;
# and the settings file sets nothing but the monitor's variables.
# Usage: check-service.sh BUILD_DIR [CMAKE]
# Exit status: 0 passed, 1 failed, 77 when systemd-analyze is not installed
# or cannot run here.
set -u
build=${1:?build directory}
cmake=${2:-cmake}
# The highest exposure allowed (0 fully locked down, 10 nothing); the unit
# rates about 2 with the serial device, sound and network left reachable.
exposure_limit=3.0

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed (tools/install-deps.sh installs systemd)"
  exit 77
fi
if ! systemd-analyze --version >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze cannot run here"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-service.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
if ! DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  fail "cmake --install with DESTDIR failed:"
  sed 's/^/    /' "$scratch/install.log"
  exit 1
fi

unit=$root/usr/lib/systemd/system/zeq-mon.service
defaults=$root/etc/default/zeq-mon
for path in "$unit" "$defaults"; do
  [ -f "$path" ] || fail "${path#"$root"/} is not installed"
done
[ "$failures" -eq 0 ] || exit 1

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = '/usr/bin/zeq-mon $ZEQ_MON_OPTS' ] ||
  fail "ExecStart is '$exec_start', not the installed monitor with \$ZEQ_MON_OPTS"
grep -qx 'EnvironmentFile=-/etc/default/zeq-mon' "$unit" ||
  fail "the unit does not read /etc/default/zeq-mon"
grep -qx 'Documentation=man:zeq-mon(1)' "$unit" || fail "the unit does not name man:zeq-mon(1)"
# A reload is SIGHUP, which reopens the logs; they live in the logs directory
# that the logrotate file rotates.
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit's reload is not SIGHUP"
grep -qx 'LogsDirectory=zeq-mon' "$unit" || fail "the unit has no logs directory zeq-mon"
# The monitor speaks systemd's protocol: ready, status, reload, and a beat
# from its loop that the watchdog waits for.
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify"
grep -qE '^WatchdogSec=[1-9][0-9]*s?$' "$unit" || fail "the unit sets no WatchdogSec="
logrotate_file=$root/etc/logrotate.d/zeq-mon
if [ ! -f "$logrotate_file" ]; then
  fail "etc/logrotate.d/zeq-mon is not installed"
else
  grep -q '^/var/log/zeq-mon/\*\.log {' "$logrotate_file" ||
    fail "etc/logrotate.d/zeq-mon does not rotate /var/log/zeq-mon/*.log"
  grep -q 'systemctl reload zeq-mon' "$logrotate_file" ||
    fail "etc/logrotate.d/zeq-mon does not reload the service after a rotation"
  if command -v logrotate >/dev/null 2>&1; then
    # A dry run parses the file as logrotate would at night.
    if ! logrotate -d -s "$scratch/logrotate.state" "$logrotate_file" >"$scratch/logrotate.log" 2>&1; then
      fail "logrotate rejects etc/logrotate.d/zeq-mon:"
      sed 's/^/    /' "$scratch/logrotate.log"
    fi
  fi
fi
# Each status that stops the restarts is one a restart cannot mend, the
# log-name faults (75, 76) among them, and a comment says why it is there:
# a line "#   CODE ..." or "#   LOW-HIGH ..." above it.
prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")
for code in 2 53 62 64 75 76 95 96 97 98 99; do
  case " $prevent " in
    *" $code "*) ;;
    *) fail "RestartPreventExitStatus does not list $code" ;;
  esac
done
for code in $prevent; do
  sed -n 's/^#[[:space:]]*\([0-9][0-9]*\)\(-\([0-9][0-9]*\)\)\{0,1\}[[:space:]].*/\1 \3/p' "$unit" |
    awk -v c="$code" '{ hi = $2 == "" ? $1 : $2; if (c >= $1 && c <= hi) found = 1 }
      END { exit !found }' ||
    fail "no comment in the unit says why RestartPreventExitStatus lists $code"
done
# Installed, not enabled: nothing links it into a target.
if [ -d "$root/etc/systemd" ]; then
  fail "the install enables something: $(find "$root/etc/systemd" | tr '\n' ' ')"
fi

# systemd-analyze checks that ExecStart= names an executable: the verified
# copy names the monitor under the scratch root, and nothing else differs.
mkdir "$scratch/verify"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/verify/zeq-mon.service"
MANPATH=$root/usr/share/man SYSTEMD_LOG_COLOR=0 \
  systemd-analyze verify "$scratch/verify/zeq-mon.service" >"$scratch/verify.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/verify.log" ]; then
  fail "systemd-analyze verify (status $status):"
  sed 's/^/    /' "$scratch/verify.log"
fi

if systemd-analyze security --offline=yes "$scratch/verify/zeq-mon.service" \
    >"$scratch/security.log" 2>&1; then
  exposure=$(sed -n 's/.*Overall exposure level for zeq-mon.service: \([0-9.]*\).*/\1/p' \
    "$scratch/security.log")
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security gave no exposure level:"
    sed 's/^/    /' "$scratch/security.log"
  elif ! awk -v e="$exposure" -v l="$exposure_limit" 'BEGIN { exit !(e <= l) }'; then
    fail "exposure $exposure is above $exposure_limit:"
    grep '✗' "$scratch/security.log" | sed 's/^/    /'
  else
    echo "exposure level $exposure (limit $exposure_limit)"
  fi
else
  echo "note: systemd-analyze security --offline cannot rate the unit here"
fi

# The settings file: comments, and assignments of the monitor's variables.
grep -vE '^[[:space:]]*(#|$)' "$defaults" >"$scratch/settings"
while IFS= read -r line; do
  case $line in
    ZEQ_COM1=* | ZEQ_COM2=* | ZEQ_FEED=* | ZEQ_WEB=* | ZEQ_MON_OPTS=*) ;;
    *) fail "etc/default/zeq-mon sets '$line'" ;;
  esac
done <"$scratch/settings"
grep -q '^ZEQ_MON_OPTS=' "$scratch/settings" ||
  fail "etc/default/zeq-mon gives no ZEQ_MON_OPTS: without answers the monitor does not start"

[ "$failures" -eq 0 ] || exit 1
echo "zeq-mon.service: verified"
