#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing,
# and makes the Latin-1 locale that the tests of an 8-bit terminal run in.
# Runs apt-get directly as root, through sudo otherwise, and names the packages
# when neither is possible.
set -eu
PACKAGES="cmake make g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev \
libvterm-dev libasound2-dev clang libclang-rt-14-dev groff-base man-db dpkg-dev file \
screen locales lintian direwolf tmux mawk tlf systemd iproute2 picocom \
libsystemd-dev hamradio-files libmicrohttpd-dev chromium strace"
LATIN1_LOCALE=en_US.ISO-8859-1
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# locale -a lists the locale as en_US.iso88591.
have_locale() {
  locale -a 2>/dev/null | grep -qix 'en_US\.iso88591'
}
[ -z "$missing" ] && have_locale && exit 0
if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  [ -n "$missing" ] && echo "These Debian packages are missing:$missing" >&2
  [ -n "$missing" ] && echo "Install them as root (apt-get install$missing) and run make again." >&2
  have_locale || echo "The locale $LATIN1_LOCALE is missing: its tests will be skipped" \
    "(as root: localedef -i en_US -f ISO-8859-1 $LATIN1_LOCALE)." >&2
  [ -z "$missing" ]
  exit
fi
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  if ! $SUDO apt-get install -y -qq $missing; then
    echo "Could not install:$missing" >&2
    exit 1
  fi
fi
if ! have_locale; then
  echo "Making the locale $LATIN1_LOCALE"
  $SUDO localedef -i en_US -f ISO-8859-1 "$LATIN1_LOCALE" ||
    echo "Could not make the locale $LATIN1_LOCALE: its tests will be skipped." >&2
fi
