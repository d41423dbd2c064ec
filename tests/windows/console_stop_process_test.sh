#!/usr/bin/env bash
# Ctrl-C in the Windows program's console, under Wine in a test server that
# scripts/windows-prefix.sh made: each run is started in a pseudo-terminal of its own
# (script(1)), where Wine gives the program a console as a terminal gives an operator one,
# and ^C typed there is the console's Ctrl-C, which Wine hands to the program's control
# handler as CTRL_C_EVENT. A run stopped so while it waits for the operator's answer ends
# with its result, exit code 130, nothing changed and no run lock left: the install at the
# agreement, the uninstall at its confirmation (which it asks holding the instance name's
# lock). Ctrl-Break and the console's close cannot be made under Wine (platform/WINDOWS.md).
#   tests/windows/console_stop_process_test.sh BUILD_DIR PREFIX
# Ends with the line "N passed, N failed"; exit 0 only when none failed.
set -uo pipefail
build_dir=$1
prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
drive_c=$prefix/drive_c
install_dir=$drive_c/MorvantelConsole
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/err"
# shellcheck source=tests/windows/process_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/process_checks.sh"

place_program "$drive_c" "$build_dir"
install_args=(--offline --payload 'C:\Payloads\payload.zip' --base-url http://localhost:5055
              --skip-services --install-dir 'C:\MorvantelConsole')

in_console "Do you accept the agreement?" "${install_args[@]}"
check "Ctrl-C at the agreement ends the install with exit 130" exit_is 130
check "the install names Ctrl-C and that nothing was installed" \
  out_has "reason : The install was cancelled by Ctrl-C before it began; nothing was installed."
check "the install's result is CANCELLED" out_has "code   : CANCELLED"
check "nothing is installed" test ! -e "$install_dir/Setup/instance-Default.json"
check "the install leaves no run lock" test ! -e "$install_dir/Setup/setup-run.lock"
check "the install leaves no name lock" no_name_lock

wine "$program" --accept-eula "${install_args[@]}" </dev/null >"$work/out" 2>"$work/err"
check "the offline install to uninstall exits 0" test $? -eq 0
manifest_before=$(cat "$install_dir/Setup/instance-Default.json" 2>/dev/null)

in_console "Remove instance 'Default'?" uninstall --instance Default \
  --install-dir 'C:\MorvantelConsole' --all
check "Ctrl-C at the uninstall's question ends it with exit 130" exit_is 130
check "the uninstall says it changed nothing" \
  out_has "reason : The run was cancelled by a stop request before it changed anything."
check "the uninstall's result is CANCELLED" out_has "code   : CANCELLED"
check "the instance is still installed" \
  test "$(cat "$install_dir/Setup/instance-Default.json" 2>/dev/null)" = "$manifest_before"
check "the uninstall held the instance name's lock at its question" \
  test "$locked_at_stop" = yes
check "the uninstall leaves no name lock" no_name_lock
check "the uninstall leaves no run lock" test ! -e "$install_dir/Setup/setup-run.lock"

wine "$program" uninstall --instance Default --install-dir 'C:\MorvantelConsole' --all --yes \
  </dev/null >"$work/out" 2>"$work/err"
check "the same uninstall confirmed removes the instance" test $? -eq 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
