#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as an
# administrator would meet it:
#   - lintian: no errors and no warnings (explained ones are overridden in
#     packaging/lintian-overrides);
#   - the unpacked tree (dpkg-deb -x into a temporary root) holds the
#     programs, units, options file, desktop entries (with TryExec), icon,
#     manual pages, sample files, the logrotate configuration and the
#     administrator's guide (which links to nothing unshipped);
#   - systemd-analyze verify prints nothing for either unit, and
#     desktop-file-validate accepts both desktop entries;
#   - the desktop launcher starts the server in the user's data folder,
#     created with the sample configuration;
#   - the unpacked kor_dkx, run headless in a temporary program folder with
#     the packaged sample configuration, turns the packaged sample job into
#     a PDF and ends with status 0 on SIGTERM.
# Usage: tests/packaging/check-package.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
# A grep -q in a pipe stops reading at its first match, and the writer then
# dies of SIGPIPE, which pipefail counts as a failure: the greps of pipes
# below read to the end.
cd "$(dirname "$0")/../.."
build=${1:-build}

fail() { echo "check-package: $*" >&2; exit 1; }

rm -rf "$build/packages"
cmake --build "$build" --target deb >/dev/null
debs=("$build"/packages/drukkomat_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build/packages"
deb=${debs[0]}
echo "package: $deb"

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- control data ---
depends=$(dpkg-deb -f "$deb" Depends)
for d in fonts-liberation cups-client adduser libqt6printsupport6 libsystemd0 fonts-urw-base35 libgs-common \
    libharfbuzz-subset0; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = drukkomat ] || fail "package name"
version=$(sed -n 's/^project(Drukkomat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not the project's $version"
# The control files unpacked, not listed through pipes: tar may end before
# the writer has written all, which pipefail would count as a failure.
dpkg-deb -e "$deb" "$work/control"
[ -f "$work/control/postinst" ] || fail "no postinst"
dpkg-deb -I "$deb" conffiles | grep -x /etc/default/drukkomat >/dev/null || fail "/etc/default/drukkomat is not a conffile"

# --- lintian ---
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || {
  echo "$lint" >&2
  fail "lintian reports errors or warnings"
}
grep -E '^[EW]: ' <<<"$lint" && fail "lintian reports errors or warnings"

# --- the unpacked tree ---
root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kor_dkx usr/bin/dkx-render usr/libexec/drukkomat/drukkomat-session; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
for f in lib/systemd/system/drukkomat.service lib/systemd/system/drukkomat@.service etc/default/drukkomat \
         usr/share/applications/drukkomat.desktop etc/xdg/autostart/drukkomat.desktop \
         usr/share/icons/hicolor/scalable/apps/drukkomat.svg usr/share/drukkomat/KOR_DKX.INI \
         usr/share/drukkomat/SPL0001.1 usr/share/drukkomat/LOGO.BMP usr/share/doc/drukkomat/copyright \
         usr/share/doc/drukkomat/changelog.gz usr/share/man/man1/kor_dkx.1.gz usr/share/man/man1/dkx-render.1.gz \
         usr/share/doc/drukkomat/ADMIN.md etc/logrotate.d/drukkomat; do
  [ -s "$root/$f" ] || fail "$f missing or empty"
done
cmp -s "$root/usr/share/drukkomat/KOR_DKX.INI" config/KOR_DKX.INI || fail "sample configuration differs"
# The shipped documents point at nothing that is not shipped: no relative
# links or pictures.
for doc in "$root"/usr/share/doc/drukkomat/*.md; do
  if grep -nE '\]\((\.|/|[A-Za-z0-9_-]+[/.])' "$doc" | grep -vE '\]\(https?://'; then
    fail "$(basename "$doc") links to files that are not shipped"
  fi
done
dpkg-deb -I "$deb" conffiles | grep -x /etc/logrotate.d/drukkomat >/dev/null || fail "/etc/logrotate.d/drukkomat is not a conffile"
grep -q '^/var/lib/drukkomat/KOR_DKX.LOG /var/lib/drukkomat/Drucken.LOG {' "$root/etc/logrotate.d/drukkomat" \
  || fail "logrotate configuration does not name both logs"
grep -q 'copytruncate' "$root/etc/logrotate.d/drukkomat" && fail "logrotate configuration copies and truncates"
for entry in usr/share/applications/drukkomat.desktop etc/xdg/autostart/drukkomat.desktop; do
  grep -qx 'TryExec=/usr/libexec/drukkomat/drukkomat-session' "$root/$entry" || fail "$entry lacks TryExec"
done
"$root/usr/bin/kor_dkx" --version | grep -x "kor_dkx (Drukkomat) $version" >/dev/null || fail "kor_dkx --version"
"$root/usr/bin/dkx-render" --version | grep -x "dkx-render (Drukkomat) $version" >/dev/null || fail "dkx-render --version"
grep -q '^ExecStart=/usr/bin/kor_dkx /NOGUI \$DRUKKOMAT_OPTIONS$' "$root/lib/systemd/system/drukkomat.service" \
  || fail "ExecStart of drukkomat.service"
grep -q '^ExecStart=/usr/bin/kor_dkx /NOGUI K=%i \$DRUKKOMAT_OPTIONS$' "$root/lib/systemd/system/drukkomat@.service" \
  || fail "ExecStart of drukkomat@.service"
for unit in drukkomat.service drukkomat@.service; do
  for key in Type=notify WatchdogSec= StateDirectory=drukkomat StateDirectoryMode=0750 UMask=0027 ProtectSystem=strict \
             PrivateTmp=yes NoNewPrivileges=yes Restart=on-failure User=drukkomat DevicePolicy=closed \
             'DeviceAllow=char-lp w' 'DeviceAllow=char-usb w' 'CapabilityBoundingSet=$' SystemCallFilter=@system-service; do
    grep -q "^$key" "$root/lib/systemd/system/$unit" || fail "$unit lacks $key"
  done
  grep -q '^PrivateDevices=yes' "$root/lib/systemd/system/$unit" && fail "$unit hides the port devices (PrivateDevices=yes)"
done

# --- units and desktop entries ---
# verify checks that ExecStart's program exists: the copies point at the
# unpacked one. It reports problems as messages, so any output fails.
mkdir -p "$work/units"
for u in drukkomat.service drukkomat@.service; do
  sed "s|/usr/bin/kor_dkx|$root/usr/bin/kor_dkx|" "$root/lib/systemd/system/$u" > "$work/units/$u"
done
cp "$work/units/drukkomat@.service" "$work/units/drukkomat@lager.service"
for u in drukkomat.service drukkomat@lager.service; do
  out=$(systemd-analyze verify "$work/units/$u" 2>&1) || fail "systemd-analyze verify $u: $out"
  [ -z "$out" ] || fail "systemd-analyze verify $u: $out"
done
out=$(desktop-file-validate "$root/usr/share/applications/drukkomat.desktop" "$root/etc/xdg/autostart/drukkomat.desktop" 2>&1) \
  || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

# --- the desktop launcher: program folder in the user's data folder ---
# The copy runs the unpacked files instead of the installed ones.
sed "s|/usr/|$root/usr/|g" "$root/usr/libexec/drukkomat/drukkomat-session" > "$work/session"
mkdir -p "$work/home"
HOME=$work/home XDG_DATA_HOME='' QT_QPA_PLATFORM=offscreen CUPS_SERVER=/nonexistent/cups.sock \
  timeout -s TERM 5 sh "$work/session" /NOGUI 2>/dev/null || true
userdir=$work/home/.local/share/drukkomat
cmp -s "$userdir/KOR_DKX.INI" config/KOR_DKX.INI || fail "desktop launcher: no sample configuration in $userdir"
grep -q 'Kor_DKX: gestartet' "$userdir/KOR_DKX.LOG" || fail "desktop launcher: the server did not start in $userdir"

# --- the unpacked server prints the sample job ---
prog=$work/prog
mkdir -p "$prog/DruJobs"
cp "$root/usr/share/drukkomat/KOR_DKX.INI" "$prog/"
(cd "$prog" && exec env QT_QPA_PLATFORM=offscreen CUPS_SERVER=/nonexistent/cups.sock \
  "$root/usr/bin/kor_dkx" /NOGUI 2>"$work/stderr") &
server_pid=$!
cp "$root/usr/share/drukkomat/SPL0001.1" "$prog/DruJobs/SPL0001.1"
# 25 ticks of 500 ms start-up delay, then the job; at most 90 s.
pdf=
for _ in $(seq 1 180); do
  pdf=$(find "$prog/PDFs" -name '*.pdf' 2>/dev/null | head -n 1 || true)
  [ -n "$pdf" ] && [ ! -e "$prog/DruJobs/SPL0001.1" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.5
done
[ -n "$pdf" ] || { cat "$work/stderr" >&2; fail "no PDF from the sample job"; }
[ ! -e "$prog/DruJobs/SPL0001.1" ] || fail "the sample job is still there"
qpdf --check "$pdf" >/dev/null || fail "qpdf --check $pdf"
text=$(pdftotext -q "$pdf" -)
grep -q 'RECHNUNG' <<<"$text" || fail "the PDF lacks the sample's text: $text"
kill -TERM "$server_pid"
status=0
for _ in $(seq 1 40); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.25; done
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "kor_dkx ended with status $status on SIGTERM"
grep -q 'Kor_DKX: gestartet' "$work/stderr" || fail "the log lines are not on standard error"
echo "package checks passed: $(basename "$deb")"
