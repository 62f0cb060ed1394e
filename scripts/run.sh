#!/usr/bin/env bash
# Installs what building and running need (no test tools), builds the two
# programs, and starts the server in the run folder run/ (outside the
# sources, ignored by git). A first start copies the sample configuration
# there: slot 1 is the PDF printer, slot 2 the e-mail printer. The server
# runs with /JOBS, so the terminal shows a line for every finished job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --run
./scripts/build.sh --programs
mkdir -p run/DruJobs
if [ ! -f run/KOR_DKX.INI ]; then
  cp config/KOR_DKX.INI run/KOR_DKX.INI
  cat <<'TEXT'
First start in run/ (the program folder):
  jobs go into      run/DruJobs   (SPLnnnn.1 for slot 1, the PDF printer;
                                   SPLnnnn.2 for slot 2, the e-mail printer)
  PDFs appear in    run/PDFs      as D<yy><mm><nnn>.pdf, e.g. D2612001.pdf
  e-mail PDFs in    run/MailSend  (a job there needs its side file TXTnnnn.2)
  to print the sample invoice, in a second terminal:
    cp docs/samples/SPL0001.1 run/DruJobs/
TEXT
fi
cd run
extra=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then extra=(/NOGUI); fi
exec ../build/kor_dkx /JOBS "${extra[@]}" "$@"
