#!/usr/bin/env bash
# The office test machine: Debian 12 with systemd as PID 1 in a container
# (systemd-nspawn), the project's Debian package installed, and the service
# tried as an office meets it:
#   - the service is active after boot with READY and a STATUS line, and its
#     sandbox has an exposure of at most 2.5 (systemd-analyze security);
#   - "Connecting a DOS host" of the README, run literally; the program
#     folder and the configuration are not writable for the DOS users'
#     group, the job folder is, outputs follow the unit's umask;
#   - a DOS host writing as the user korval with umask 022, through DOSBox
#     run as that user and over an SMB share of the job folder (Samba with
#     the share of the administrator's guide, smbclient as korval): the jobs
#     become PDFs; e-mail, a CUPS queue, a port device and the web page work
#     in the sandbox;
#   - a symbolic link named like a job discloses nothing;
#   - `--web-passwort` run as root leaves the file the service's; a sudo
#     user sets the password with the guide's command from their home
#     folder, the running service takes it with a reload, and the command
#     without the program folder refuses and names it;
#   - logrotate's plain rename: later lines go to the new logs;
#   - a second server on the same folder is refused, the desktop start adds
#     no second server;
#   - `systemctl reload` takes a changed KOR_DKX.INI;
#   - the watchdog restarts a server stopped with SIGSTOP;
#   - `systemctl stop` ends it with result success;
#   - the guide's two-instance block, run literally by the sudo user, gives
#     two printing instances with their own sections, ports and passwords;
#   - an upgrade to a newer package restarts the running instances with the
#     new program and leaves the stopped service stopped;
#   - remove and purge keep jobs, PDFs and logs and say so (also the
#     instances' option files); the autostart
#     entry then names a program that is gone (TryExec).
# The root is made once with debootstrap from the Debian archive apt uses
# and cached as BUILD/office-root (with Samba, DOSBox, CUPS and the package's
# dependencies); each run boots a copy of it.
# Usage (as root): tests/office/office-machine.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
build=$(cd "${1:-build}" && pwd)
cache=$build/office-root
run=$build/office-run
started=$(date +%s)

[ "$(id -u)" -eq 0 ] || { echo "office-machine: needs root" >&2; exit 1; }
for tool in debootstrap systemd-nspawn nsenter qpdf pdftotext curl python3; do
  command -v "$tool" >/dev/null || { echo "office-machine: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"; failures=$((failures + 1))
  # The service's last lines say why, once the machine is up.
  if [ -n "${pid1:-}" ]; then
    nsenter -t "$pid1" -a journalctl -u drukkomat -n 6 --no-pager -o cat 2>/dev/null | sed 's/^/  journal: /'
  fi
}
not() { ! "$@"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
# wait_for SECONDS COMMAND...: true as soon as COMMAND succeeds.
wait_for() {
  local deadline=$(($(date +%s) + $1)); shift
  while :; do
    "$@" && return 0
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}

nspawn_quiet() { grep -v 'Attempted to remove disk file system' >&2 || true; }
# Runs a command in the root while it is not booted (installing, setting up).
offline() {
  systemd-nspawn --register=no --keep-unit -q -D "$1" --setenv=DEBIAN_FRONTEND=noninteractive "${@:2}" \
    2> >(nspawn_quiet)
}

# --- the cached root ---
debian_mirror() {
  local m
  m=$( { grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed 's/\[[^]]*\]//' | awk '{print $2}'
         grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'; } | grep -v security | head -n 1)
  echo "${m:-http://deb.debian.org/debian}"
}
container_packages=(samba smbclient dosbox cups socat logrotate sudo)

rm -rf "$build/packages"
cmake --build "$build" --target deb >/dev/null
debs=("$build"/packages/drukkomat_*.deb)
[ -f "${debs[0]}" ] || { echo "office-machine: no package in $build/packages" >&2; exit 1; }
deb=${debs[0]}

if [ ! -x "$cache/usr/bin/smbclient" ]; then
  echo "== making the cached root $cache (debootstrap, about a minute or two)"
  rm -rf --one-file-system "$cache.new"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$cache.new" "$(debian_mirror)" \
    >"$build/office-debootstrap.log" 2>&1 || { tail -n 20 "$build/office-debootstrap.log" >&2; exit 1; }
  offline "$cache.new" apt-get install -y -qq --no-install-recommends "${container_packages[@]}" >/dev/null
  offline "$cache.new" apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >/dev/null
  offline "$cache.new" apt-get clean
  mv "$cache.new" "$cache"
fi

# --- a copy of it, the package installed, the test's configuration ---
nspawn_pid=
pid1=
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    if [ -n "$pid1" ]; then nsenter -t "$pid1" -a systemctl poweroff >/dev/null 2>&1 || true; fi
    for _ in $(seq 1 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if [ -d "$run" ]; then
    findmnt -rn -o TARGET | grep "^$run/" | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
    rm -rf --one-file-system "$run"
  fi
}
trap cleanup EXIT
cleanup
cp -a --reflink=auto "$cache" "$run"
cp "$deb" "$run/root/drukkomat.deb"
offline "$run" apt-get install -y -qq --no-install-recommends /root/drukkomat.deb >"$build/office-install.log" 2>&1 \
  || { cat "$build/office-install.log" >&2; exit 1; }
echo "== installed $(basename "$deb") in a copy of $cache"
# Name service over NetBIOS waits for a broadcast interface, which the
# private network has none of; the share needs smbd only.
ln -sf /dev/null "$run/etc/systemd/system/nmbd.service"

# The DOS side's files: the sample invoice as the host writes it, and a
# batch file that copies it into the job folder (drive K:).
mkdir -p -m 0755 "$run/opt/office-host"
cp docs/samples/SPL0001.1 "$run/opt/office-host/RECHNUNG.TXT"
printf '@ECHO OFF\r\nCOPY D:\\RECHNUNG.TXT K:\\PROBE.TXT\r\nCOPY D:\\RECHNUNG.TXT K:\\SPL0201.1\r\n' >"$run/opt/office-host/DRUCK.BAT"
# The e-mail job and its side file.
cp docs/samples/SPL0001.1 "$run/opt/office-host/SPL0206.2"
printf 'NUMMER=4711\r\nBELEGART=Rechnung\r\n' >"$run/opt/office-host/TXT0206.2"
# The job sent over the share, with a line of its own to find its PDF by.
{ printf 'Ueber SMB 0202\r\n'; cat docs/samples/SPL0001.1; } >"$run/opt/office-host/SMB0202.TXT"

# --- boot ---
systemd-nspawn --register=no --keep-unit -q -b -D "$run" --private-network --console=pipe \
  >"$build/office-console.log" 2>&1 </dev/null &
nspawn_pid=$!
# The container's init is the child running systemd; the first child may
# still be the short-lived one that starts it.
find_pid1() { pid1=$(ps -o pid=,comm= --ppid "$nspawn_pid" | awk '$2 == "systemd" { print $1; exit }'); [ -n "$pid1" ]; }
wait_for 30 find_pid1 || { cat "$build/office-console.log" >&2; echo "office-machine: the container did not start" >&2; exit 1; }
inside() { nsenter -t "$pid1" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"; }
as_korval() { inside runuser -u korval -- env HOME=/home/korval sh -c "umask 022; $1"; }
# Jobs that try an output path of the sandbox, not another user's files.
as_service() { inside runuser -u drukkomat -- sh -c "umask 002; $1"; }
booted() { local s; s=$(inside systemctl is-system-running 2>/dev/null || true); [ "$s" = running ] || [ "$s" = degraded ]; }
wait_for 90 booted || { inside systemctl list-jobs --no-pager || true; echo "office-machine: boot did not finish" >&2; exit 1; }
echo "== booted (PID 1 is $pid1), $(($(date +%s) - started)) s"
# Without CAP_NET_ADMIN the container's init cannot bring the loopback up,
# and the page, CUPS and Samba all fail; say so instead of failing each.
loopback_up() {
  nsenter -t "$pid1" -n python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
socket.create_connection(s.getsockname(), timeout=5).close()' 2>/dev/null
}
loopback_up || { echo "office-machine: the container's loopback is down (the container needs CAP_NET_ADMIN to bring up lo); nothing checked" >&2; exit 1; }
# From here on a failed check is counted and the next one runs.
set +e
prop() { inside systemctl show drukkomat -p "$1" --value; }
api() { nsenter -t "$pid1" -n curl -s --max-time 5 "http://127.0.0.1:8631$1"; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# --- the service after boot ---
active() { [ "$(prop ActiveState)" = active ]; }
check "the service is active after boot (READY)" wait_for 30 active
status=$(prop StatusText)
check "the service reports a STATUS line: $status" grep -q 'Drucker' <<<"$status"
exposure=$(inside systemd-analyze security drukkomat --no-pager 2>/dev/null | sed -n 's/.*Overall exposure level for drukkomat.service: \([0-9.]*\).*/\1/p')
check "exposure of drukkomat.service is at most 2.5: ${exposure:-none}" \
  python3 -c "import sys; sys.exit(0 if '$exposure' and float('$exposure') <= 2.5 else 1)"
exposure=$(inside systemd-analyze security drukkomat@lager --no-pager 2>/dev/null | sed -n 's/.*Overall exposure level for drukkomat@lager.service: \([0-9.]*\).*/\1/p')
check "exposure of an instance, drukkomat@lager, is at most 2.5: ${exposure:-none}" \
  python3 -c "import sys; sys.exit(0 if '$exposure' and float('$exposure') <= 2.5 else 1)"
devices=$(prop DeviceAllow | tr '\n' ' ')
ports_allowed() { [ "$(prop DevicePolicy)" = closed ] && grep -q 'char-lp w' <<<"$devices" && grep -q 'char-usb w' <<<"$devices"; }
check "closed device policy, ports allowed for writing: $devices" ports_allowed
mode_is() {  # PATH MODE: mode, owner and group as the container names them
  local m; m=$(inside stat -c '%a %U:%G' "$1" 2>/dev/null)
  [ "$m" = "$2" ] || { echo "  $1: ${m:-missing}, expected $2"; return 1; }
}
check "the configuration is 0640 after installation" mode_is /var/lib/drukkomat/KOR_DKX.INI "640 drukkomat:drukkomat"

# --- the printers: a CUPS queue with a listener, a port device (a pty) ---
inside systemd-run -q --unit=office-printer socat -u TCP-LISTEN:9100,reuseaddr OPEN:/root/queue.out,creat,append
inside systemd-run -q --unit=office-lpt1 socat -u PTY,link=/run/office-lpt1,rawer,perm=0666 OPEN:/root/lpt1.out,creat,append
inside lpadmin -p Buero -E -v socket://127.0.0.1:9100
cat >"$run/var/lib/drukkomat/KOR_DKX.INI" <<'EOF'
[Konfiguration-1]
ND-1=KORVAL PDF-Drucker
ND-2=KORVAL Email-Versand
ND-3=Buero
ND-4=Net Use LPT1
DruTyp-4=1
[Ports]
LPT1=/run/office-lpt1
EOF

# --- "Connecting a DOS host", literally ---
# The README's commands (the block that makes the job folder) run as they
# stand; they create the user korval, give it the group and restart the
# service with the job folder /srv/korval/DruJobs.
doc_block() {  # FILE SECTION PATTERN: the fenced block of SECTION that contains PATTERN
  awk -v section="$2" -v pattern="$3" '
    $0 == section { insec = 1; next }
    insec && /^## / { insec = 0 }
    insec && /^ *```/ { if (inblock) { if (block ~ pattern) { printf "%s", block; exit } inblock = 0; block = "" } else inblock = 1; next }
    insec && inblock { sub(/^  /, ""); block = block $0 "\n" }' "$1"
}
readme_block=$(doc_block README.md "## Connecting a DOS host" "install -d -o drukkomat")
guide_block=$(doc_block docs/ADMIN.md "## Connecting a DOS host on the same computer" "install -d -o drukkomat")
same_commands() { [ -n "$readme_block" ] && [ "$guide_block" = "$readme_block" ]; }
check "the guide gives the same commands as the README" same_commands
printf '%s\n' "$readme_block" >"$run/root/readme-dos-host.sh"
readme_ran() { inside sh -ex /root/readme-dos-host.sh >"$build/office-readme.log" 2>&1; }
check "the README's DOS host commands run as they stand" readme_ran
check "after them the service runs with the job folder /srv/korval/DruJobs" \
  sh -c "sleep 1; [ \"\$(nsenter -t $pid1 -a systemctl is-active drukkomat)\" = active ]"
inside install -d -o korval -g korval /home/korval/host
inside sh -c 'cp /opt/office-host/* /home/korval/host/ && chown korval:korval /home/korval/host/*'

check "program folder 0750, not writable for the group" mode_is /var/lib/drukkomat "750 drukkomat:drukkomat"
check "job folder 2775 for the group drukkomat" mode_is /srv/korval/DruJobs "2775 drukkomat:drukkomat"
check "korval (group drukkomat) cannot write the program folder" not as_korval 'touch /var/lib/drukkomat/probe 2>/dev/null'
check "korval cannot change KOR_DKX.INI" not as_korval 'echo x 2>/dev/null >>/var/lib/drukkomat/KOR_DKX.INI'
check "korval can write the job folder" as_korval 'touch /srv/korval/DruJobs/probe && rm /srv/korval/DruJobs/probe'

# --- a DOS host in DOSBox, run as korval with umask 022 ---
pdfs_count() { find "$run/var/lib/drukkomat/PDFs" -name '*.pdf' 2>/dev/null | wc -l; }
newest_pdf() { ls -t "$run/var/lib/drukkomat/$1"/*.pdf 2>/dev/null | head -n 1; }
new_pdf() { [ "$(pdfs_count)" -gt "$1" ] && pdf_ok "$2" RECHNUNG; }
pdf_ok() {  # PDF TEXT: passes qpdf --check and shows TEXT
  [ -n "$1" ] && qpdf --check "$1" >/dev/null 2>&1 && pdftotext -q "$1" - | grep -q "$2"
}
gone() { [ ! -e "$run/srv/korval/DruJobs/$1" ] && [ ! -L "$run/srv/korval/DruJobs/$1" ]; }
before=$(pdfs_count)
as_korval 'cd /home/korval/host && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox \
  -c "mount k /srv/korval/DruJobs" -c "mount d /home/korval/host" -c d: -c "call DRUCK.BAT" -c exit' \
  >"$build/office-dosbox.log" 2>&1 || true
probe=$(inside stat -c '%a %U:%G' /srv/korval/DruJobs/PROBE.TXT 2>/dev/null || echo missing)
check "DOSBox as korval writes files -rw-r--r-- korval:drukkomat: $probe" [ "$probe" = "644 korval:drukkomat" ]
rm -f "$run/srv/korval/DruJobs/PROBE.TXT"
check "the job SPL0201.1 from DOSBox is taken" wait_for 60 gone SPL0201.1
pdf=$(newest_pdf PDFs)
check "... and becomes a PDF (qpdf --check, pdftotext)" new_pdf "$before" "$pdf"
check "the PDF is 0640 (UMask=0027)" mode_is "${pdf#"$run"}" "640 drukkomat:drukkomat"
check "the folder PDFs is 0750" mode_is /var/lib/drukkomat/PDFs "750 drukkomat:drukkomat"

# --- the SMB share of the administrator's guide, smbclient as korval ---
smb_block=$(doc_block docs/ADMIN.md "## Connecting other PCs over an SMB share" "path = /srv/korval/DruJobs")
printf '%s\n' "$smb_block" >>"$run/etc/samba/smb.conf"
inside sh -c 'printf "Korval-4711\nKorval-4711\n" | smbpasswd -s -a korval' >/dev/null
inside systemctl restart smbd
smb_up() { inside smbclient -N -L 127.0.0.1 >/dev/null 2>&1; }
wait_for 30 smb_up || true
before=$(pdfs_count)
smb_rc=0
inside smbclient //127.0.0.1/DruJobs -U korval%Korval-4711 -c 'lcd /opt/office-host; put RECHNUNG.TXT PROBE.TXT; put SMB0202.TXT SPL0202.1' \
  >"$build/office-smb.log" 2>&1 || smb_rc=$?
check "smbclient puts both files on the share (status $smb_rc)" [ "$smb_rc" -eq 0 ]
probe=$(inside stat -c '%a %U:%G' /srv/korval/DruJobs/PROBE.TXT 2>/dev/null || echo missing)
check "the SMB share writes files -rw-r--r-- korval:drukkomat: $probe" [ "$probe" = "644 korval:drukkomat" ]
rm -f "$run/srv/korval/DruJobs/PROBE.TXT"
# The job itself: in the job folder, or taken already and in the job log.
arrived() { [ -e "$run/srv/korval/DruJobs/SPL0202.1" ] || grep -aq 'SPL0202.1' "$run/var/lib/drukkomat/Drucken.LOG" 2>/dev/null; }
check "the job SPL0202.1 arrives through the share" arrived
check "the job SPL0202.1 over SMB is taken" wait_for 60 gone SPL0202.1
pdf_showing() {  # TEXT: a PDF in PDFs that passes qpdf --check and shows TEXT
  local f
  for f in "$run"/var/lib/drukkomat/PDFs/*.pdf; do pdf_ok "$f" "$1" && return 0; done
  return 1
}
check "... and becomes a PDF showing its own line" wait_for 30 pdf_showing "Ueber SMB 0202"

# --- e-mail, CUPS queue and port device in the sandbox ---
as_service 'cp /opt/office-host/TXT0206.2 /srv/korval/DruJobs/ && cp /opt/office-host/SPL0206.2 /srv/korval/DruJobs/'
as_service 'cp /opt/office-host/RECHNUNG.TXT /srv/korval/DruJobs/SPL0207.3 && cp /opt/office-host/RECHNUNG.TXT /srv/korval/DruJobs/SPL0208.4'
check "the e-mail job SPL0206.2 is taken" wait_for 60 gone SPL0206.2
check "... and becomes a PDF in MailSend" pdf_ok "$(newest_pdf MailSend)" RECHNUNG
queue_ok() { [ -s "$run/root/queue.out" ] && pdftotext -q "$run/root/queue.out" - 2>/dev/null | grep -q RECHNUNG; }
check "the job SPL0207.3 reaches the CUPS queue Buero" wait_for 60 queue_ok
port_ok() { grep -aq RECHNUNG "$run/root/lpt1.out" 2>/dev/null; }
check "the DOS-mode job SPL0208.4 reaches the port device" wait_for 60 port_ok
slots=$(api /api/status | json "len(d['slots'])" 2>/dev/null || echo none)
check "the web page answers with eight slots: $slots" [ "$slots" = 8 ]
check "the page's metrics answer" sh -c "nsenter -t $pid1 -n curl -s --max-time 5 http://127.0.0.1:8631/metrics | grep -q '^drukkomat_jobs_waiting'"

# --- --web-passwort as root keeps the file the service's ---
ini=/var/lib/drukkomat/KOR_DKX.INI
ini_before=$(inside stat -c '%a %U:%G' "$ini")
inside sh -c 'cd /var/lib/drukkomat && echo Geheim-4711 | kor_dkx --web-passwort' >/dev/null 2>&1 || true
check "--web-passwort as root stores a hash" grep -q '^Web-Passwort=.' "$run$ini"
check "... and keeps KOR_DKX.INI $ini_before" mode_is "$ini" "$ini_before"
if [ -e "$run$ini.lock" ]; then
  check "... and its lock file the service's" sh -c "[ \"\$(nsenter -t $pid1 -a stat -c %U:%G $ini.lock)\" = drukkomat:drukkomat ]"
fi
hash=$(sed -n 's/^Web-Passwort=//p' "$run$ini" | tr -d '\r' | head -n 1)

# --- the password set by an administrator with sudo, as the guide says ---
inside useradd -m -s /bin/sh -G sudo verwalter
printf 'verwalter ALL=(ALL) NOPASSWD: ALL\n' >"$run/etc/sudoers.d/verwalter"
chmod 0440 "$run/etc/sudoers.d/verwalter"
# Commands as the administrator in the home folder, INPUT on standard input.
as_admin() { printf "$2" | inside runuser -u verwalter -- env HOME=/home/verwalter sh -c "cd && $1"; }
# A block of the guide as the administrator, traced into the run's log.
admin_block() { as_admin "set -ex; $1" "$2" >>"$build/office-admin.log" 2>&1; }
# The same line by line, each with its own input and its own status (a
# command list's first part failing fails its line): INPUT is given the line.
admin_lines() {  # BLOCK INPUT_FUNCTION
  local line ok=0
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    admin_block "$line" "$("$2" "$line")" || ok=1
  done <<<"$1"
  [ -n "$1" ] && [ "$ok" -eq 0 ]
}
rm -f "$build/office-admin.log"
refusal=$(as_admin 'sudo kor_dkx --web-passwort 2>&1; echo "status $?"' 'Verwalter-4711\nVerwalter-4711\n')
refused() {
  grep -q -- '--ordner /var/lib/drukkomat' <<<"$refusal" && ! grep -q 'status 0' <<<"$refusal" &&
    [ ! -e "$run/home/verwalter/KOR_DKX.INI" ]
}
check "--web-passwort in a folder without KOR_DKX.INI refuses and names the service's folder: $(tail -n 1 <<<"$refusal")" refused
page_block=$(doc_block docs/ADMIN.md "## The web page" "web-passwort")
login_ok() {  # PORT PASSWORD: the page on PORT takes the password
  [ "$(nsenter -t "$pid1" -n curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H 'Content-Type: application/json' \
       -H "Origin: http://127.0.0.1:$1" -d "{\"password\": \"$2\"}" "http://127.0.0.1:$1/api/login")" = 200 ]
}
main=$(prop MainPID)
admin_password() { echo 'Verwalter-4711\nVerwalter-4711\n'; }
check "the guide's password commands run as the sudo user" admin_lines "$page_block" admin_password
check "... store a new hash" sh -c "grep -q '^Web-Passwort=.' '$run$ini' && ! grep -qF '$hash' '$run$ini'"
check "... keep KOR_DKX.INI $ini_before" mode_is "$ini" "$ini_before"
check "... and the running service takes the password without a restart" wait_for 20 login_ok 8631 Verwalter-4711
check "... in the same process" sh -c "[ \"\$(nsenter -t $pid1 -a systemctl show drukkomat -p MainPID --value)\" = $main ]"
check "... and the old password no longer" not login_ok 8631 Geheim-4711

# --- logrotate: plain rename, later lines go to the new files ---
inside logrotate -f /etc/logrotate.d/drukkomat
check "logrotate renamed KOR_DKX.LOG and Drucken.LOG" \
  sh -c "[ -s '$run/var/lib/drukkomat/KOR_DKX.LOG.1' ] && [ -s '$run/var/lib/drukkomat/Drucken.LOG.1' ]"
rotated_sizes() { stat -c %s "$run/var/lib/drukkomat/KOR_DKX.LOG.1" "$run/var/lib/drukkomat/Drucken.LOG.1" 2>/dev/null | tr '\n' ' '; }
old_sizes=$(rotated_sizes)

# --- symbolic links named like jobs disclose nothing ---
# A file only the service may read, to which a link points as well: a
# server that followed links would print it.
as_service 'echo Geheimnis-4711 >/var/lib/drukkomat/GEHEIM.TXT && chmod 600 /var/lib/drukkomat/GEHEIM.TXT'
as_korval 'ln -s /var/lib/drukkomat/KOR_DKX.INI /srv/korval/DruJobs/SPL0203.1; ln -s /etc/shadow /srv/korval/DruJobs/SPL0209.1'
as_korval 'ln -s /var/lib/drukkomat/GEHEIM.TXT /srv/korval/DruJobs/SPL0200.1'
as_service 'cp /opt/office-host/RECHNUNG.TXT /srv/korval/DruJobs/SPL0204.1'
check "a job after the links is printed" wait_for 60 gone SPL0204.1
sleep 3
no_disclosure() {
  local f leak=0
  for f in "$run"/var/lib/drukkomat/PDFs/*.pdf "$run"/var/lib/drukkomat/MailSend/*.pdf; do
    [ -e "$f" ] || continue
    if pdftotext -q "$f" - | grep -qE "Geheimnis-4711|Konfiguration-1|Web-Passwort|root:|${hash:0:12}"; then leak=1; echo "  $f shows a linked file"; fi
  done
  [ "$leak" -eq 0 ]
}
check "no PDF shows a linked file (the configuration, /etc/shadow, a file of the service)" no_disclosure
listed=$(api /api/status | json "' '.join(str(j) for s in d['slots'] for j in s['jobs'])" 2>/dev/null)
check "the page lists no link as a job" not grep -qE 'SPL0200|SPL0203|SPL0209' <<<"$listed"
link_lines=$(grep -ac 'SPL0203\.1' "$run/var/lib/drukkomat/KOR_DKX.LOG")
check "the link is logged once, not on every tick: $link_lines line(s)" [ "$link_lines" -eq 1 ]
check "Drucken.LOG is written anew after the rename" grep -q SPL0204.1 "$run/var/lib/drukkomat/Drucken.LOG"
new_sizes=$(rotated_sizes)
check "the renamed logs do not grow ($old_sizes-> $new_sizes)" [ "$new_sizes" = "$old_sizes" ]

# --- one server per folder ---
main=$(prop MainPID)
rc=0
inside runuser -u drukkomat -- sh -c 'cd /var/lib/drukkomat && QT_QPA_PLATFORM=offscreen timeout 20 kor_dkx /NOGUI V=/srv/korval/DruJobs D=1' \
  >"$build/office-second.log" 2>&1 || rc=$?
check "a second server on the same folder ends at once, non-zero (status $rc)" sh -c "[ $rc -ne 0 ] && [ $rc -ne 124 ]"
check "... and the first runs on" sh -c "[ \"\$(nsenter -t $pid1 -a systemctl show drukkomat -p MainPID --value)\" = $main ]"
servers() { inside pgrep -x kor_dkx | wc -l; }
inside runuser -u korval -- env HOME=/home/korval QT_QPA_PLATFORM=offscreen \
  timeout 12 /usr/libexec/drukkomat/drukkomat-session >/dev/null 2>&1 &
session=$!
one=1
for _ in $(seq 1 16); do
  [ "$(servers)" -le 1 ] || one=0
  sleep 0.5
done
wait "$session" 2>/dev/null || true
check "the desktop start adds no second server" [ "$one" -eq 1 ]

# --- systemctl reload takes a changed KOR_DKX.INI ---
printf 'ND-5=KORVAL PDF-Drucker\r\n' >"$run/root/nd5"
inside sh -c "sed -i '/^\[Konfiguration-1\]/r /root/nd5' $ini"
main=$(prop MainPID)
check "systemctl reload succeeds" inside systemctl reload drukkomat
slot5() { [ "$(api /api/status | json "d['slots'][4]['printer']" 2>/dev/null)" = "KORVAL PDF-Drucker" ]; }
check "... slot 5 has the printer from the changed INI" wait_for 20 slot5
check "... in the same process" sh -c "[ \"\$(nsenter -t $pid1 -a systemctl show drukkomat -p MainPID --value)\" = $main ]"

# --- the watchdog restarts a stopped server ---
mkdir -p "$run/etc/systemd/system/drukkomat.service.d"
printf '[Service]\nWatchdogSec=3\nTimeoutAbortSec=5\n' >"$run/etc/systemd/system/drukkomat.service.d/watchdog.conf"
inside systemctl daemon-reload
inside systemctl restart drukkomat
wait_for 30 active || true
main=$(prop MainPID)
restarts=$(prop NRestarts)
inside kill -STOP "$main"
restarted() { local p; p=$(prop MainPID); active && [ "$p" != 0 ] && [ "$p" != "$main" ]; }
check "the watchdog restarts a server stopped with SIGSTOP" wait_for 60 restarted
check "... counted as a restart" sh -c "[ $(prop NRestarts) -gt $restarts ]"
check "... the journal names the watchdog" sh -c "nsenter -t $pid1 -a journalctl -u drukkomat --no-pager | grep -qi watchdog"

check "still no PDF shows a linked file" no_disclosure

# --- systemctl stop ends it with result success ---
inside systemctl stop drukkomat
check "systemctl stop: result success, exit status 0" \
  sh -c "[ \"\$(nsenter -t $pid1 -a systemctl show drukkomat -p Result --value)\" = success ] && [ \"\$(nsenter -t $pid1 -a systemctl show drukkomat -p ExecMainStatus --value)\" = 0 ]"

# --- the guide's two instances, run literally by the sudo user ---
instances_block=$(doc_block docs/ADMIN.md "## The service" "drukkomat@lager drukkomat@buero")
instances_ran() { admin_block "$instances_block" ''; }
check "the guide's two-instance block runs as it stands" instances_ran
passwords_block=$(doc_block docs/ADMIN.md "## The service" "K=lager")
instance_password() {  # LINE: the password of the instance the line names
  case $1 in *K=lager*) echo 'Lager-4711\nLager-4711\n' ;; *) echo 'Buero-4711\nBuero-4711\n' ;; esac
}
check "... and its password commands" admin_lines "$passwords_block" instance_password
iprop() { inside systemctl show "drukkomat@$1" -p "$2" --value; }
both_active() { [ "$(iprop lager ActiveState)" = active ] && [ "$(iprop buero ActiveState)" = active ]; }
check "drukkomat@lager and drukkomat@buero are active" wait_for 30 both_active
slot1_pdf() { [ "$(nsenter -t "$pid1" -n curl -s --max-time 5 "http://127.0.0.1:$1/api/status" | json "d['slots'][0]['printer']" 2>/dev/null)" = "KORVAL PDF-Drucker" ]; }
check "the page of lager on 8632 shows its section's printer" wait_for 20 slot1_pdf 8632
check "the page of buero on 8633 shows its section's printer" wait_for 20 slot1_pdf 8633
own_passwords() { login_ok 8632 Lager-4711 && login_ok 8633 Buero-4711 && ! login_ok 8633 Lager-4711; }
check "each page takes its own password" wait_for 20 own_passwords
{ printf 'Lager 0301\r\n'; cat docs/samples/SPL0001.1; } >"$run/opt/office-host/SPL0301.1"
{ printf 'Buero 0302\r\n'; cat docs/samples/SPL0001.1; } >"$run/opt/office-host/SPL0302.9"
as_service 'cp /opt/office-host/SPL0301.1 /srv/korval/DruJobs/'
check "lager prints its job SPL0301.1 (D=1)" wait_for 60 pdf_showing "Lager 0301"
as_service 'cp /opt/office-host/SPL0302.9 /srv/korval/DruJobs/'
check "buero prints its job SPL0302.9 (D=9)" wait_for 60 pdf_showing "Buero 0302"

# --- an upgrade restarts what runs, with the new program ---
rm -rf "$build/office-upgrade"
dpkg-deb -R "$deb" "$build/office-upgrade"
sed -i 's/^Version: \(.*\)$/Version: \1+1/' "$build/office-upgrade/DEBIAN/control"
dpkg-deb -b "$build/office-upgrade" "$run/root/drukkomat-new.deb" >/dev/null
rm -rf "$build/office-upgrade"
lager_before=$(iprop lager MainPID)
buero_before=$(iprop buero MainPID)
inside apt-get install -y -qq /root/drukkomat-new.deb >"$build/office-upgrade.log" 2>&1 || cat "$build/office-upgrade.log"
check "the upgrade installed the newer package" sh -c "nsenter -t $pid1 -a dpkg-query -W -f '\${Version}' drukkomat | grep -q '+1\$'"
restarted_new() {  # INSTANCE OLD_PID: a new process of the new program
  local p; p=$(iprop "$1" MainPID)
  [ "$(iprop "$1" ActiveState)" = active ] && [ "$p" != 0 ] && [ "$p" != "$2" ] &&
    ! inside readlink "/proc/$p/exe" | grep -q deleted
}
check "the upgrade restarts drukkomat@lager with the new program" wait_for 60 restarted_new lager "$lager_before"
check "... and drukkomat@buero" wait_for 60 restarted_new buero "$buero_before"
check "... whose log says the old one ended: Kor_DKX: beendet" \
  sh -c "nsenter -t $pid1 -a journalctl -u drukkomat@lager --no-pager -o cat | grep -q 'Kor_DKX: beendet\$'"
check "... and leaves the stopped drukkomat.service stopped" not active
inside systemctl stop drukkomat@lager drukkomat@buero

# --- remove and purge keep the office's data ---
as_service 'cp /opt/office-host/RECHNUNG.TXT /srv/korval/DruJobs/SPL0299.7'
pdfs_before=$(pdfs_count)
inside apt-get remove -y -qq drukkomat >"$build/office-remove.log" 2>&1 || true
autostart=$run/etc/xdg/autostart/drukkomat.desktop
tryexec=$(sed -n 's/^TryExec=//p' "$autostart" 2>/dev/null || true)
check "after remove the autostart entry's TryExec names a program that is gone: ${tryexec:-none}" \
  sh -c "[ -n '$tryexec' ] && [ ! -e '$run$tryexec' ]"
inside apt-get purge -y -qq drukkomat >"$build/office-purge.log" 2>&1 || true
check "purge says what it keeps" grep -q '/var/lib/drukkomat' "$build/office-purge.log"
check "... naming the instances' option files" grep -q '/etc/default/drukkomat-<instance>' "$build/office-purge.log"
check "... which stay" [ -f "$run/etc/default/drukkomat-lager" ]
check "purge keeps the PDFs" sh -c "[ $(pdfs_count) -eq $pdfs_before ] && [ $pdfs_before -gt 0 ]"
check "purge keeps the jobs" [ -f "$run/srv/korval/DruJobs/SPL0299.7" ]
check "purge keeps the logs and the configuration" \
  sh -c "[ -s '$run/var/lib/drukkomat/KOR_DKX.LOG.1' ] && [ -s '$run$ini' ]"

echo "== office machine: $failures failed, $(($(date +%s) - started)) s"
[ "$failures" -eq 0 ]
