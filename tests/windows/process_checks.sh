# shellcheck shell=bash
# What the Windows process tests share, sourced by each (tests/windows/*_process_test.sh):
# the count of checks, the program placed in a test server as an operator places it, and
# its runs, plain or in a console of their own. The sourcing script sets `work` (a folder of
# its own) before it calls these, and `drive_c` (the test server's C:) before a run.
: "${work:?set by the test before this file is sourced}"
passed=0
failed=0

check() {  # check NAME COMMAND...: one check, passed when the command succeeds
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "[ PASS ] $name"
  else
    failed=$((failed + 1))
    echo "[ FAIL ] $name"
    echo "         stdout: $(tail -c 3000 "$work/out" 2>/dev/null)"
    echo "         stderr: $(tail -c 2000 "$work/err" 2>/dev/null)"
  fi
}

# The program in a folder of its own in the server (C:\MorvantelSetup), with its settings
# beside it: the sample store key, as every process test of the Linux build has it; and the
# sample payload in C:\Payloads.
place_program() {  # place_program DRIVE_C BUILD_DIR
  local setup_folder=$1/MorvantelSetup store_key
  mkdir -p "$setup_folder" "$1/Payloads"
  cp "$2/morvantel-setup.exe" "$2/libsodium-23.dll" "$setup_folder/"
  store_key=$(tr -d '\r\n' <"$2/sample/store-public-key.txt")
  printf '{ "SetupCrypto": { "StorePublicKeyBase64": "%s" } }\r\n' "$store_key" \
    >"$setup_folder/appsettings.json"
  cp "$2/sample/payload.zip" "$1/Payloads/payload.zip"
}

program='C:\MorvantelSetup\morvantel-setup.exe'

setup() {  # the program with these arguments; exit code in $code, output in $work/out, err
  code=0
  wine "$program" "$@" </dev/null >"$work/out" 2>"$work/err" || code=$?
}
exit_is() { [ "$code" = "$1" ]; }
out_has() { grep -qF -- "$1" "$work/out"; }
out_or_err_has() { grep -qF -- "$1" "$work/out" "$work/err"; }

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

# in_console SHOWN ARGS...: the program with ARGS in a console of its own, ^C typed once
# its screen shows SHOWN (a question it waits on, a progress line); exit code in $code (a run
# that does not end within two minutes is ended, and its code is then the terminal's, never
# 130), screen in $work/out, whether a name lock was held at the ^C in $locked_at_stop.
# shellcheck disable=SC2034  # locked_at_stop is the caller's to read
in_console() {
  local shown=$1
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
  locked_at_stop=no
  if within 1200 screen_has "$shown"; then
    no_name_lock || locked_at_stop=yes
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
# No lock file of an instance name is left in the server.
# shellcheck disable=SC2154  # drive_c is the sourcing test's
no_name_lock() {
  [ -z "$(find "$drive_c/ProgramData/morvantel-setup" -name '*.lock' 2>/dev/null | head -1)" ]
}
