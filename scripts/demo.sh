#!/usr/bin/env bash
# The product's main road on a fresh simulated Windows machine: installs what is missing,
# builds the programs it runs, makes the machine and the sample offline payload, installs a
# main instance from it with progress on the console, shows the result, the running
# services and the management UI's first line, and uninstalls the instance again when this
# build has the uninstall verb. Ends non-zero when any of that fails.
#
#   scripts/demo.sh            (MORVANTEL_JOBS limits the build's parallel jobs, default 3;
#                               MORVANTEL_DEMO_KEEP=1 keeps the machine folder afterwards)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVANTEL_BUILD_DIR:-$root/build}
instance=Default

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
fail() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

step "Dependencies"
"$root/scripts/setup-deps.sh"

step "Build"
# Only the demo's own programs and the sample payload; the tests and benchmarks beside them
# take most of a whole build's time, and scripts/test.sh builds them.
echo "The demo builds the installer, winsim, the sample host and the sample payload builder;" \
  "scripts/test.sh builds the rest (the tests and benchmarks)."
MORVANTEL_JOBS=${MORVANTEL_JOBS:-3} "$root/scripts/build.sh" --target=morvantel-setup \
  --target=winsim --target=morvantel-sample-host --target=sample-payload \
  --target=sample-payload-zip
for program in morvantel-setup winsim sample-payload sample-host; do
  [ -x "$build/$program" ] || fail "the build made no $build/$program"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvantel-demo-XXXXXX")
machine=$work/machine
uninstalled=false

# Whatever happens, no host of the demo keeps running after it.
stop_services() {
  [ "$uninstalled" = true ] && return 0
  [ -d "$machine/state/scm" ] || return 0
  for record in "$machine"/state/scm/*.json; do
    [ -e "$record" ] || continue
    sc.exe stop "$(basename "$record" .json)" >/dev/null 2>&1 || true
  done
}
finish() {
  local status=$?
  stop_services
  if [ "$status" -eq 0 ] && [ "${MORVANTEL_DEMO_KEEP:-0}" != 1 ]; then
    rm -rf "$work"
  else
    printf '\nThe demo machine stays in %s\n' "$work" >&2
  fi
  exit "$status"
}
trap finish EXIT

step "A fresh simulated machine in $machine"
"$build/winsim" init "$machine"
eval "$("$build/winsim" env "$machine")"

step "The sample offline payload"
"$build/sample-payload" "$work/payload.zip" --host-binary "$build/sample-host" \
  --public-key-out "$work/store-public-key.txt"
store_key=$(tr -d '\r\n' <"$work/store-public-key.txt")
[ -n "$store_key" ] || fail "the sample payload came without its store key"

# The installer as an operator would unpack it: the program with its settings file beside
# it (the store key its packages are verified against).
setup=$work/setup
mkdir -p "$setup"
cp "$build/morvantel-setup" "$setup/"
printf '{\n  "SetupCrypto": { "StorePublicKeyBase64": "%s" }\n}\n' "$store_key" \
  >"$setup/appsettings.json"

step "Offline install of the main instance '$instance'"
set +e
"$setup/morvantel-setup" --base-url http://localhost:5055 --accept-eula --offline \
  --payload "$work/payload.zip" --instance-name "$instance"
install_status=$?
set -e

install_dir=$machine/C/Morvantel
manifest=$install_dir/Setup/instance-$instance.json

step "Result"
if [ "$install_status" -ne 0 ]; then
  [ -f "$manifest" ] && grep -E '"(status|failureCode)"' "$manifest" || true
  fail "the install ended with exit code $install_status"
fi
[ -f "$manifest" ] || fail "the install wrote no manifest at $manifest"
echo "exit code 0; install manifest $manifest:"
grep -E '"(status|installedAtUtc)"' "$manifest"
management_port=$(sed -n 's/.*"management": *\([0-9][0-9]*\).*/\1/p' "$manifest" | head -n 1)
[ -n "$management_port" ] || fail "the manifest names no management port"

step "Services"
# The instance's services as its manifest records them; the two hosts must be running (the
# update supervisor starts on demand).
services=$(sed -n 's/.*"name": *"\(Morvantel\.[^"]*\)".*/\1/p' "$manifest" | sort -u)
[ -n "$services" ] || fail "the manifest lists no services"
for service in $services; do
  state=$( (sc.exe query "$service" 2>/dev/null || true) |
    sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p')
  printf '  %-48s %s\n' "$service" "${state:-NOT REGISTERED}"
  case "$service" in
    *.ApplicationService | *.WorkflowService)
      [ "$state" = RUNNING ] || fail "$service is not running" ;;
  esac
done

step "Management UI on http://127.0.0.1:$management_port/"
exec 3<>"/dev/tcp/127.0.0.1/$management_port" || fail "nothing listens on $management_port"
printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
response=$(cat <&3)
exec 3<&-
status_line=$(printf '%s\n' "$response" | head -n 1 | tr -d '\r')
first_line=$(printf '%s\n' "$response" | tr -d '\r' | sed '1,/^$/d' | grep -m 1 -v '^[[:space:]]*$' || true)
echo "  $status_line"
echo "  $first_line"
case "$status_line" in
  "HTTP/1."?" 200"*) ;;
  *) fail "the management UI did not answer 200" ;;
esac

step "Uninstall"
probe=$("$setup/morvantel-setup" uninstall --instance "$instance" --dry-run 2>&1 || true)
if printf '%s' "$probe" | grep -q 'not available in this build'; then
  echo "This build has no uninstall verb yet; the demo only stops the instance's services."
  exit 0
fi
"$setup/morvantel-setup" uninstall --instance "$instance" --all --yes
uninstalled=true
for service in $services; do
  if sc.exe query "$service" >/dev/null 2>&1; then fail "$service is still registered"; fi
done
echo "Instance '$instance' removed; no service of it is left."
