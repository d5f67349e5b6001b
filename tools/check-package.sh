#!/bin/sh
# Checks what reaches an operator's machine: builds the Debian package with
# CPack from an already built tree and inspects its file list and control
# data (stripped programs, compressed man pages and changelog, the copyright
# file, the service unit not enabled and its settings as a conffile), then installs the tree under a DESTDIR and checks that the same files
# land there. Everything is written to a scratch directory; the build tree
# gains nothing but CPack's own configuration.
# Usage: check-package.sh BUILD_DIR SOURCE_DIR VERSION [CMAKE [CPACK]]
# Exit status: 0 passed, 1 failed, 77 when a packaging tool is not installed.
set -u
build=${1:?build directory}
src=${2:?source directory}
version=${3:?project version}
cmake=${4:-cmake}
cpack=${5:-cpack}

for tool in "$cmake" "$cpack" dpkg-deb dpkg-shlibdeps dpkg file strip gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (tools/install-deps.sh installs it)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The files an operator must get, relative to the root of the installation.
# Man pages and the changelog are compressed, as Debian wants them.
programs="usr/bin/zeq-mon usr/bin/zeq-cfg"
pages="usr/share/man/man1/zeq-mon.1 usr/share/man/man1/zeq-cfg.1"
unit=usr/lib/systemd/system/zeq-mon.service
defaults=etc/default/zeq-mon
logrotate=etc/logrotate.d/zeq-mon
tlf_example=usr/share/doc/zequel/examples/tlf-logcfg.dat
readme=usr/share/doc/zequel/README.md
copyright=usr/share/doc/zequel/copyright
changelog=usr/share/doc/zequel/changelog.gz

for program in zeq-mon zeq-cfg; do
  if [ ! -x "$build/$program" ]; then
    echo "FAIL: $build/$program has not been built; the package would lack it"
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Checks one installed tree ($1) against the sources; $2 names it in messages.
check_tree() {
  root=$1
  what=$2
  for path in $programs; do
    if [ ! -f "$root/$path" ]; then
      fail "$what: $path is missing"
    elif [ ! -x "$root/$path" ]; then
      fail "$what: $path is not executable"
    elif ! file -b "$root/$path" | grep -q '^ELF .*executable'; then
      fail "$what: $path is not an ELF executable: $(file -b "$root/$path")"
    fi
  done
  for path in $pages; do
    if [ ! -f "$root/$path.gz" ]; then
      fail "$what: $path.gz is missing"
      continue
    fi
    [ "$(gzip -dc "$root/$path.gz")" = "$(cat "$src/docs/${path##*/}")" ] ||
      fail "$what: $path.gz differs from docs/${path##*/}"
  done
  if [ ! -f "$root/$copyright" ]; then
    fail "$what: $copyright is missing"
  elif ! cmp -s "$root/$copyright" "$src/docs/copyright"; then
    fail "$what: $copyright differs from docs/copyright"
  fi
  if [ ! -f "$root/$changelog" ]; then
    fail "$what: $changelog is missing"
  elif [ "$(gzip -dc "$root/$changelog")" != "$(cat "$src/docs/changelog")" ]; then
    fail "$what: $changelog differs from docs/changelog"
  fi
  if [ ! -f "$root/$unit" ]; then
    fail "$what: $unit is missing"
  elif ! grep -qx 'ExecStart=/usr/bin/zeq-mon $ZEQ_MON_OPTS' "$root/$unit"; then
    fail "$what: $unit does not start /usr/bin/zeq-mon"
  fi
  if [ ! -f "$root/$defaults" ]; then
    fail "$what: $defaults is missing"
  elif ! cmp -s "$root/$defaults" "$src/systemd/zeq-mon.default"; then
    fail "$what: $defaults differs from systemd/zeq-mon.default"
  fi
  if [ ! -f "$root/$logrotate" ]; then
    fail "$what: $logrotate is missing"
  elif ! cmp -s "$root/$logrotate" "$src/systemd/zeq-mon.logrotate"; then
    fail "$what: $logrotate differs from systemd/zeq-mon.logrotate"
  fi
  if [ ! -f "$root/$tlf_example" ]; then
    fail "$what: $tlf_example is missing"
  elif ! cmp -s "$root/$tlf_example" "$src/docs/tlf-logcfg.dat"; then
    fail "$what: $tlf_example differs from docs/tlf-logcfg.dat"
  fi
  if [ -e "$root/etc/systemd" ]; then
    fail "$what: the service is enabled by the package (etc/systemd is there)"
  fi
  if [ ! -f "$root/$readme" ]; then
    fail "$what: $readme is missing"
  elif ! cmp -s "$root/$readme" "$src/README.md"; then
    fail "$what: $readme differs from README.md"
  fi
}

# The package, built into the scratch directory.
if ! (cd "$build" && "$cpack" -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1; then
  fail "cpack -G DEB failed:"
  sed 's/^/    /' "$scratch/cpack.log"
  exit 1
fi
set -- "$scratch"/package/*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  fail "cpack made no single .deb in $scratch/package: $*"
  exit 1
fi
deb=$1

# File list: every entry under usr/, and the operator's files among them.
dpkg-deb -c "$deb" >"$scratch/contents" || fail "dpkg-deb -c cannot read $deb"
awk '{ print $6 }' "$scratch/contents" | sed 's|^\./||; s|/$||' | grep -v '^$' | sort >"$scratch/listed"
# Outside /usr only the service's settings, under /etc/default, and its
# logs' rotation, under /etc/logrotate.d.
grep -v -e '^usr$' -e '^usr/' -e '^etc$' -e '^etc/default$' -e "^$defaults\$" \
  -e '^etc/logrotate.d$' -e "^$logrotate\$" \
  "$scratch/listed" >"$scratch/stray" &&
  fail "package installs outside /usr: $(tr '\n' ' ' <"$scratch/stray")"
for path in $programs; do
  grep -qE "^-rwxr-xr-x .* \./$path\$" "$scratch/contents" ||
    fail "package: $path is not listed as an executable file (mode 0755)"
done
for path in $pages; do
  grep -qE "^-rw-r--r-- .* \./$path\.gz\$" "$scratch/contents" ||
    fail "package: $path.gz is not listed as a plain file (mode 0644)"
done
for path in $readme $copyright $changelog $unit $defaults $logrotate $tlf_example; do
  grep -qE "^-rw-r--r-- .* \./$path\$" "$scratch/contents" ||
    fail "package: $path is not listed as a plain file (mode 0644)"
done

# The settings are the operator's: a conffile, kept over upgrades. Nothing
# runs at installation, so nothing enables or starts the service.
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$scratch/control-files" 2>/dev/null ||
  fail "dpkg-deb cannot read the control files of $deb"
dpkg-deb -I "$deb" conffiles >"$scratch/conffiles" 2>/dev/null ||
  fail "package: no conffiles"
[ "$(cat "$scratch/conffiles")" = "$(printf '/%s\n' "$defaults" "$logrotate")" ] ||
  fail "package: conffiles is '$(cat "$scratch/conffiles")', not /$defaults and /$logrotate"
grep -qE '(^|/)(preinst|postinst|prerm|postrm)$' "$scratch/control-files" &&
  fail "package: has maintainer scripts: $(tr '\n' ' ' <"$scratch/control-files")"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zequel ] || fail "Package is '$(field Package)', not zequel"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)', not $(dpkg --print-architecture)"
[ "$(field Section)" = hamradio ] || fail "Section is '$(field Section)', not hamradio"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# The ALSA runtime (libasound2t64 where the 64-bit time transition renamed it).
echo "$depends" | grep -qE '(^|, *)libasound2(t64)?( |,|$)' ||
  fail "Depends does not name libasound2: '$depends'"
echo "$depends" | grep -qE '(^|, *)libc6( |,|$)' || fail "Depends does not name libc6: '$depends'"
# sd_notify's library: the service tells systemd its state (Type=notify).
echo "$depends" | grep -qE '(^|, *)libsystemd0( |,|$)' ||
  fail "Depends does not name libsystemd0: '$depends'"
# GNU libmicrohttpd, which serves the band-map page.
echo "$depends" | grep -qE '(^|, *)libmicrohttpd12(t64)?( |,|$)' ||
  fail "Depends does not name libmicrohttpd12: '$depends'"
# The rotation the package installs needs logrotate, which a station without
# the service may leave out; the country file is wanted, not needed.
[ "$(field Recommends)" = "logrotate, hamradio-files" ] ||
  fail "Recommends is '$(field Recommends)', not logrotate, hamradio-files"
echo "$depends" | grep -qE '(^|, *)logrotate( |,|$)' && fail "Depends names logrotate: '$depends'"

# The unpacked package holds the built programs and the sources' documents.
dpkg-deb -x "$deb" "$scratch/unpacked" || fail "dpkg-deb -x cannot unpack $deb"
check_tree "$scratch/unpacked" package
# The built programs, stripped: the package carries no symbols or debug data.
for program in zeq-mon zeq-cfg; do
  strip -o "$scratch/$program.stripped" "$build/$program" ||
    fail "cannot strip a copy of $build/$program"
  cmp -s "$scratch/unpacked/usr/bin/$program" "$scratch/$program.stripped" ||
    fail "package: usr/bin/$program is not the built $build/$program, stripped"
  file -b "$scratch/unpacked/usr/bin/$program" | grep -q ', stripped' ||
    fail "package: usr/bin/$program is not stripped: $(file -b "$scratch/unpacked/usr/bin/$program")"
done

# The same files through the install rules with a DESTDIR, as make install and
# a distribution's packaging use them.
if ! DESTDIR="$scratch/destdir" "$cmake" --install "$build" --prefix /usr \
    >"$scratch/install.log" 2>&1; then
  fail "cmake --install with DESTDIR failed:"
  sed 's/^/    /' "$scratch/install.log"
else
  check_tree "$scratch/destdir" "DESTDIR install"
  (cd "$scratch/destdir" && find . -mindepth 1 | sed 's|^\./||' | sort) >"$scratch/installed"
  if ! cmp -s "$scratch/listed" "$scratch/installed"; then
    fail "the package and the DESTDIR install hold different files:"
    diff "$scratch/listed" "$scratch/installed" | sed 's/^/    /'
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb"): all checks passed"
