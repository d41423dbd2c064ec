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
name_locks=$drive_c/ProgramData/morvantel-setup
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/err"
# shellcheck source=tests/windows/process_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/process_checks.sh"

place_program "$drive_c" "$build_dir"
program='C:\MorvantelSetup\morvantel-setup.exe'

# The console's screen as text: the cursor moves Wine's console writes spaces as become
# spaces, its other control sequences go.
screen_text() {
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\e\][^\a]*\a//g; s/\r//g' \
    "$work/screen"
}
screen_has() { screen_text | grep -qF -- "$1"; }
# Up to TENTHS tenths of a second for COMMAND to succeed; only a bound against a hang.
within() {
  local tenths=$1 tenth
  shift
  for ((tenth = 0; tenth < tenths; tenth++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# in_console QUESTION ARGS...: the program with ARGS in a console of its own, ^C typed once
# it asks QUESTION; exit code in $code (a run that does not end within two minutes is ended,
# and its code is then the terminal's, never 130), screen in $work/out,
# whether a name lock was held at the question in $locked_at_question.
in_console() {
  local question=$1
  shift
  local command
  command="stty cols 250 rows 50; exec wine $(printf '%q' "$program")"
  for argument in "$@"; do command+=" $(printf '%q' "$argument")"; done
  rm -f "$work/keys" "$work/screen" "$work/code"
  mkfifo "$work/keys"
  (SHELL=/bin/bash script -qefc "$command" /dev/null <"$work/keys" >"$work/screen" 2>&1
   echo $? >"$work/code") &
  local session=$!
  exec 3>"$work/keys"  # the keyboard stays connected until the run has ended
  locked_at_question=no
  if within 1200 screen_has "$question"; then
    no_name_lock || locked_at_question=yes
    printf '\003' >&3
  fi
  if ! within 1200 test -s "$work/code"; then
    local terminal ended
    terminal=$(ps -o pid= --ppid "$session" | tr -d ' ')
    if [ -n "$terminal" ]; then
      mapfile -t ended < <(ps -o pid= --ppid "$terminal" | tr -d ' ')
      kill "$terminal" "${ended[@]}" 2>/dev/null
    fi
  fi
  exec 3>&-
  wait "$session"
  code=$(cat "$work/code" 2>/dev/null || echo none)
  screen_text >"$work/out"
}
exit_is() { [ "$code" = "$1" ]; }
out_has() { grep -qF -- "$1" "$work/out"; }
no_name_lock() { [ -z "$(find "$name_locks" -name '*.lock' 2>/dev/null | head -1)" ]; }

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
  test "$locked_at_question" = yes
check "the uninstall leaves no name lock" no_name_lock
check "the uninstall leaves no run lock" test ! -e "$install_dir/Setup/setup-run.lock"

wine "$program" uninstall --instance Default --install-dir 'C:\MorvantelConsole' --all --yes \
  </dev/null >"$work/out" 2>"$work/err"
check "the same uninstall confirmed removes the instance" test $? -eq 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
