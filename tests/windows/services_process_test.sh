#!/usr/bin/env bash
# The Windows program's main road with services, under Wine's own service control manager,
# as an operator runs it: the offline install of a main instance into C:\Morvantel with its
# hosts as services (the sample host as a real Windows service program), a secondary beside
# it on its own ports, a --force reinstall of the first, the uninstall of each; Ctrl-C
# typed in the install's console during its stability wait; and a port another program
# holds, refused before anything is written. Each case in a fresh test server made by
# scripts/windows-prefix.sh, its Wine server ended after.
#   tests/windows/services_process_test.sh BUILD_DIR
# Ends with the line "N passed, N failed"; exit 0 only when none failed.
set -uo pipefail
build_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
prefix=
end_prefix() {
  [ -n "$prefix" ] || return 0
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  prefix=
}
trap 'end_prefix; rm -rf "$work"' EXIT
# shellcheck source=tests/windows/process_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/process_checks.sh"

# A fresh test server with the program in a folder of its own, its settings beside it (the
# sample store key), and the sample payload, as the offline process test has them; also the
# same release with a newer version, for the reinstall.
new_server() {
  end_prefix
  prefix=$(mktemp -d /tmp/morvantel-services.XXXXXX)
  "$root/scripts/windows-prefix.sh" "$prefix" >/dev/null
  export WINEPREFIX=$prefix
  # The server stays up between commands, as a Windows server does: without it Wine's
  # server ends once the last program has, and the services with it.
  wineserver -p
  drive_c=$prefix/drive_c
  place_program "$drive_c" "$build_dir"
}

# Wine's sc.exe and reg.exe, as an operator asks them.
sc_query() { wine sc.exe query "$1" 2>/dev/null | tr -d '\r'; }
state_is() { sc_query "$1" | grep -qE "^ *STATE *: *[0-9]+ +$2\$"; }
service_gone() { ! wine sc.exe query "$1" >/dev/null 2>&1 && [ -z "$(sc_query "$1")" ]; }
services_key() { echo "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1"; }
key_gone() { ! wine reg.exe query "$(services_key "$1")" >/dev/null 2>&1; }
image_path() {
  wine reg.exe query "$(services_key "$1")" /v ImagePath 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *ImagePath  *REG_[A-Z_]*  *//p'
}
# The registered program: the image path in quotes, under the folder given (Windows form).
image_under() {
  local image
  image=$(image_path "$1")
  case ${image,,} in "\"${2,,}\\"*'.exe"') return 0 ;; esac
  echo "         image path of $1: $image"
  return 1
}
answers() { curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$1/"; }
# The Linux processes of this server's Wine whose command line starts with that program
# (Windows form).
host_processes() {
  local pid
  for pid in $(pgrep -f -- "$(basename "${1//\\//}")" 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
    case $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) in "$1"*) echo "$pid" ;; esac
  done | sort
}
no_file_under() { [ -z "$(find "$1" -type f 2>/dev/null | head -1)" ]; }

hosts=(ApplicationService WorkflowService)
install_args=(--accept-eula --offline --payload 'C:\Payloads\payload.zip'
              --base-url http://localhost:5055)

# --- the main road: a main instance, a secondary beside it, a reinstall, the uninstalls ---
new_server
install_dir=$drive_c/Morvantel
setup "${install_args[@]}" --install-dir 'C:\Morvantel'
check "the install with services exits 0" exit_is 0
for host in "${hosts[@]}"; do
  check "Morvantel.Default.$host is RUNNING in sc.exe query" state_is "Morvantel.Default.$host" RUNNING
done
check "Morvantel.Default.UpdateService is registered and left STOPPED" \
  state_is Morvantel.Default.UpdateService STOPPED
for host in "${hosts[@]}" UpdateService; do
  check "Morvantel.Default.$host runs a program under C:\\Morvantel\\Services" \
    image_under "Morvantel.Default.$host" 'C:\Morvantel\Services'
done
check "the management UI answered and stayed up through the stability wait" \
  out_has "Management UI still responding after 20s (stable)"
check "the management UI answers on 5007 after the install" answers 5007
manifest=$install_dir/Setup/instance-Default.json
check "the manifest is complete" grep -qE '"status": *"complete"' "$manifest"

setup "${install_args[@]}" --install-dir 'C:\Second' --secondary --instance-name Second \
  --main-url http://127.0.0.1:5005 --app-port 6005 --workflow-port 6006 --management-port 6007
check "a secondary beside it on its own ports exits 0" exit_is 0
for host in "${hosts[@]}"; do
  check "Morvantel.Second.$host is RUNNING" state_is "Morvantel.Second.$host" RUNNING
  check "Morvantel.Second.$host runs a program under C:\\Second\\Services" \
    image_under "Morvantel.Second.$host" 'C:\Second\Services'
done
check "the secondary's gate answers on 6005" answers 6005
check "the main instance's management UI still answers on 5007" answers 5007
check "the secondary's manifest is complete" \
  grep -qE '"status": *"complete"' "$drive_c/Second/Setup/instance-Second.json"

# The hosts' programs; their processes before the reinstall.
declare -A programs=(
  [ApplicationService]='C:\Morvantel\Services\Application Service\Morvantel.Application.Service.exe'
  [WorkflowService]='C:\Morvantel\Services\Workflow Service\Morvantel.Workflow.Service.exe')
declare -A before
for host in "${hosts[@]}"; do
  before[$host]=$(host_processes "${programs[$host]}" | paste -sd' ')
  check "Morvantel.Default.$host runs as a process of its program" test -n "${before[$host]}"
done
wine "$build_dir/sample-payload.exe" 'C:\Payloads\newer.zip' --version v1.05.0 \
  --host-binary "$build_dir/sample-host.exe" \
  --public-key-out 'C:\Payloads\newer-key.txt' >"$work/out" 2>"$work/err"
check "the payload builder writes the newer release" test -f "$drive_c/Payloads/newer.zip"
store_key=$(tr -d '\r\n' <"$drive_c/Payloads/newer-key.txt")
printf '{ "SetupCrypto": { "StorePublicKeyBase64": "%s" } }\r\n' "$store_key" \
  >"$drive_c/MorvantelSetup/appsettings.json"
setup --accept-eula --offline --payload 'C:\Payloads\newer.zip' --base-url http://localhost:5055 \
  --install-dir 'C:\Morvantel' --force
check "the --force reinstall of the first exits 0" exit_is 0
check "the reinstall's manifest is complete" grep -qE '"status": *"complete"' "$manifest"
check "the instance carries the newer release" \
  grep -qF '"Version": "v1.05.0"' "$install_dir/Apps/Instance/Default/Version/instance.json"
for host in "${hosts[@]}"; do
  check "Morvantel.Default.$host is RUNNING after the reinstall" \
    state_is "Morvantel.Default.$host" RUNNING
done
# The host's program runs, as a process started since the reinstall began.
started_again() {
  local now old
  now=$(host_processes "${programs[$1]}" | paste -sd' ')
  [ -n "$now" ] || { echo "         no process of ${programs[$1]}"; return 1; }
  for old in ${before[$1]}; do
    case " $now " in *" $old "*) echo "         $old, started before, still runs"; return 1 ;; esac
  done
}
for host in "${hosts[@]}"; do
  check "Morvantel.Default.$host runs its new program, started by the reinstall" \
    started_again "$host"
done
check "the management UI answers on 5007 after the reinstall" answers 5007

for name in Second Default; do
  folder=Morvantel
  [ "$name" = Second ] && folder=Second
  setup uninstall --instance "$name" --install-dir "C:\\$folder" --all --yes
  check "the uninstall of $name exits 0" exit_is 0
  for host in "${hosts[@]}" UpdateService; do
    check "sc.exe query says Morvantel.$name.$host does not exist" service_gone "Morvantel.$name.$host"
    check "no registry key of Morvantel.$name.$host" key_gone "Morvantel.$name.$host"
  done
  check "no file of $name under C:\\$folder" no_file_under "$drive_c/$folder"
done
end_prefix

# --- Ctrl-C in the stability wait: the install in a console of its own ---------------------
# (on ports of its own), ^C typed there once the wait has begun. The run ends as a failed
# step leaves it: its result CANCELLED naming the command that finishes the install, no lock
# left, the manifest partial and the hosts as the wait found them, RUNNING; the plain retry
# is refused and the same command with --force finishes the install.
new_server
install_dir=$drive_c/Morvantel
manifest=$install_dir/Setup/instance-Default.json
cancel_args=("${install_args[@]}" --json --install-dir 'C:\Morvantel' --app-port 7105
             --workflow-port 7106 --management-port 7107)
# A member of the run's result record, its lines as the console wrapped them joined again.
result_member() {
  perl -MJSON::PP -e '
    my ($member, $screen) = @ARGV;
    open my $in, "<", $screen or exit 1;
    my $text = do { local $/; <$in> };
    my $at = rindex($text, "{\"success\"");
    exit 1 if $at < 0;
    ($text = substr($text, $at)) =~ s/\n//g;
    my ($record) = JSON::PP->new->decode_prefix($text);
    print $record->{$member} // "(null)";' "$1" "$work/out"
}
result_is() { [ "$(result_member "$1")" = "$2" ]; }
result_says() { result_member "$1" | grep -qF -- "$2"; }
results_are() { [ "$(grep -o '{"success"' "$work/out" | wc -l)" -eq "$1" ]; }
out_lacks() { ! out_has "$1"; }
in_console "Management UI answered; re-probing after 20s" "${cancel_args[@]}"
check "Ctrl-C in the stability wait ends the install with exit 130" exit_is 130
check "the stability wait ended at the Ctrl-C" out_lacks "(stable)"
check "the run gives one result record" results_are 1
check "the result's code is CANCELLED" result_is code CANCELLED
check "the result's failureCode is CANCELLED" result_is failureCode CANCELLED
check "the result names Ctrl-C" \
  result_says error "The install was cancelled by Ctrl-C before it finished."
check "the result names the command that finishes the install" \
  result_says error "run the same command with --force to finish the install"
check "the install leaves no run lock" test ! -e "$install_dir/Setup/setup-run.lock"
check "the install leaves no name lock" no_name_lock
check "the manifest says the install did not finish" \
  grep -qE '"status": *"partial"' "$manifest"
for host in "${hosts[@]}"; do
  check "Morvantel.Default.$host is left RUNNING, as the wait found it" \
    state_is "Morvantel.Default.$host" RUNNING
done
# The plain retry is refused before it changes anything. Where Windows names the hosts'
# processes it is refused as an install that did not finish (ALREADY_INSTALLED); Wine names
# no listener's process, so the input check already refuses the hosts' ports as ones whose
# process could not be read, which only --force may take for this installation's.
setup "${cancel_args[@]}"
check "the plain retry is refused with exit 2" exit_is 2
check "the retry is refused over the hosts' ports, their process unread" \
  result_says error "could not be read (this system does not tell which process owns the listener)"
check "the manifest still says the install did not finish" \
  grep -qE '"status": *"partial"' "$manifest"
setup "${cancel_args[@]}" --force
check "the same command with --force finishes the install (exit 0)" exit_is 0
check "the manifest is complete after it" grep -qE '"status": *"complete"' "$manifest"
for host in "${hosts[@]}"; do
  check "Morvantel.Default.$host is RUNNING after it" state_is "Morvantel.Default.$host" RUNNING
done
check "the management UI answers on 7107 after it" answers 7107
check "no run lock is left after it" test ! -e "$install_dir/Setup/setup-run.lock"
check "no name lock is left after it" no_name_lock
end_prefix

# --- a port another program holds: the sample host as a workflow host on 5007 -------------
new_server
holder=$drive_c/Holder
mkdir -p "$holder"
cp "$build_dir/sample-host.exe" "$holder/Morvantel.Workflow.Service.exe"
printf '{ "Kestrel": { "Endpoints": { "Http": { "Url": "http://127.0.0.1:5007" } } } }\r\n' \
  >"$holder/appsettings.json"
wine 'C:\Holder\Morvantel.Workflow.Service.exe' </dev/null >"$work/holder.out" 2>&1 &
holder_pid=$!
for _ in $(seq 1 100); do answers 5007 && break; sleep 0.2; done
check "the other program listens on 5007" answers 5007
setup "${install_args[@]}" --install-dir 'C:\Morvantel' --app-port 5005 --workflow-port 5006 \
  --management-port 5007
# Refused by the input check (exit 2, PORT_IN_USE) or, where under Wine that check did not
# see the listener (its table or the bind probe), by the port check of the install itself
# (exit 1), before anything is placed: either names the port and SETUP-E005.
refused() { [ "$code" -eq 2 ] || [ "$code" -eq 1 ]; }
check "the install is refused (exit 2 or 1)" refused
check "the refusal names the port" \
  grep -qE '^  reason : (SETUP-E005: )?Port 5007 ' "$work/out" "$work/err"
check "the refusal is SETUP-E005" out_or_err_has "SETUP-E005"
check "nothing is written under C:\\Morvantel" test ! -e "$drive_c/Morvantel"
for host in "${hosts[@]}" UpdateService; do
  check "no service Morvantel.Default.$host" service_gone "Morvantel.Default.$host"
done
kill "$holder_pid" 2>/dev/null
end_prefix

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
