#!/usr/bin/env bash
# The Windows program as an operator runs it, under Wine in a test server that
# scripts/windows-prefix.sh made: its help, version and a refused option; the offline install
# of the sample payload with --skip-services into C:\Morvantel and its uninstall; a payload
# with an entry Windows would name otherwise, refused before anything is placed.
#   tests/windows/offline_install_process_test.sh BUILD_DIR PREFIX
# Ends with the line "N passed, N failed"; exit 0 only when none failed.
set -uo pipefail
build_dir=$1
prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
drive_c=$prefix/drive_c
install_dir=$drive_c/Morvantel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/windows/process_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/process_checks.sh"

place_program "$drive_c" "$build_dir"

setup --version
check "--version exits 0" exit_is 0
check "--version prints the version" out_has "Morvantel Setup $(sed -n 's/^project(morvantel_setup VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"

setup --help
check "--help exits 0" exit_is 0
check "--help prints the usage" out_has "setup uninstall --instance <name> [options]"

setup --no-such-option
check "an unknown option exits 2" exit_is 2
check "an unknown option is named" out_or_err_has "Unknown option '--no-such-option'"

install_args=(--accept-eula --offline --payload 'C:\Payloads\payload.zip'
              --base-url http://localhost:5055 --skip-services --install-dir 'C:\Morvantel')
setup "${install_args[@]}"
check "the offline install exits 0" exit_is 0
manifest=$install_dir/Setup/instance-Default.json
check "the manifest is written" test -f "$manifest"
check "the manifest is complete" grep -qE '"status": *"complete"' "$manifest"
check "the per-install log is written" \
  bash -c 'ls "$1"/Logs/setup-install-*.log >/dev/null 2>&1' _ "$install_dir"
check "the instance tree is there" \
  test -f "$install_dir/Apps/Instance/Default/Version/instance.json" -a \
       -f "$install_dir/Services/Application Service/Morvantel.Application.Service.exe" -a \
       -d "$install_dir/Web"

setup uninstall --instance Default --install-dir 'C:\Morvantel' --all --yes
check "the uninstall exits 0" exit_is 0
check "the uninstall leaves no file under C:\\Morvantel" \
  bash -c '[ -z "$(find "$1" -type f 2>/dev/null | head -1)" ]' _ "$install_dir"

# The sample payload with one more entry, the Application Service's host spelt with a
# trailing dot: Windows would drop the dot and the file made would replace the host.
dotted_entry='ApplicationService/Binaries/Morvantel.Application.Service.exe.'
wine "$build_dir/sample-payload.exe" 'C:\Payloads\dotted.zip' \
  --host-binary "$build_dir/sample-host.exe" \
  --extra-entry "$dotted_entry" >"$work/out" 2>"$work/err"
check "the payload builder writes the dotted payload" test -f "$drive_c/Payloads/dotted.zip"
rm -rf "$install_dir"
setup --accept-eula --offline --payload 'C:\Payloads\dotted.zip' --base-url http://localhost:5055 \
  --skip-services --install-dir 'C:\Morvantel'
check "the dotted payload is refused (exit 1)" exit_is 1
check "the refusal names the entry" \
  out_or_err_has "ZIP entry '$dotted_entry' has the file name 'Morvantel.Application.Service.exe.', which ends in a dot"
check "nothing of the dotted payload is placed" \
  bash -c '[ ! -e "$1/Services" ] && [ ! -e "$1/Web" ] && [ ! -e "$1/Apps" ]' _ "$install_dir"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
