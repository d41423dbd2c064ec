# shellcheck shell=bash
# What the Windows process tests share, sourced by each (tests/windows/*_process_test.sh):
# the count of checks, the program placed in a test server as an operator places it, and
# its runs. The sourcing script sets `work` (a folder of its own) before it calls these.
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

setup() {  # the program with these arguments; exit code in $code, output in $work/out, err
  code=0
  wine 'C:\MorvantelSetup\morvantel-setup.exe' "$@" </dev/null >"$work/out" 2>"$work/err" ||
    code=$?
}
exit_is() { [ "$code" -eq "$1" ]; }
out_has() { grep -qF -- "$1" "$work/out"; }
out_or_err_has() { grep -qF -- "$1" "$work/out" "$work/err"; }
