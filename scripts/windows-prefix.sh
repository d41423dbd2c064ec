#!/usr/bin/env bash
# Makes a fresh Wine prefix into a test server of the product, as `winsim init` makes a
# simulated machine, and nothing more: the stand-in .NET host built for Windows in
# "C:\Program Files\dotnet" with the two runtime sets it lists; its users' folders its own
# and no PowerShell.
#   scripts/windows-prefix.sh PREFIX
# PREFIX must not exist yet, or be an empty folder. Then run the program there with
#   WINEPREFIX=PREFIX WINEDEBUG=-all wine build-windows/morvantel-setup.exe ...
# and end the prefix's Wine server with `WINEPREFIX=PREFIX wineserver -k`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${MORVANTEL_WINDOWS_BUILD_DIR:-$root/build-windows}
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/windows-prefix.sh PREFIX" >&2
  exit 2
fi
prefix=$1
dotnet_host=$build_dir/dotnet-host/dotnet.exe
if [ ! -f "$dotnet_host" ]; then
  echo "windows-prefix: $dotnet_host is missing; run scripts/build-windows.sh first" >&2
  exit 1
fi
if [ -e "$prefix" ] && [ -n "$(ls -A "$prefix")" ]; then
  echo "windows-prefix: $prefix exists and is not empty; give a new folder" >&2
  exit 1
fi
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko: nothing of the product needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
# A user's Desktop, Documents and the like are links to the Linux home folder in a new
# prefix: made folders of the prefix's own, so that no two test servers share a desktop
# and nothing a test writes there lands outside the prefix.
for link in "$prefix"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    rm "$link"
    mkdir "$link"
  fi
done
# Wine's powershell.exe runs nothing and ends with success: a server without PowerShell
# says it has none, which is what a test server of the product is.
rm -rf "$prefix/drive_c/windows/system32/WindowsPowerShell"
dotnet_folder="$prefix/drive_c/Program Files/dotnet"
mkdir -p "$dotnet_folder/shared/Microsoft.NETCore.App" \
         "$dotnet_folder/shared/Microsoft.AspNetCore.App"
cp "$dotnet_host" "$dotnet_folder/dotnet.exe"
echo "windows-prefix: $prefix is a test server (C:\\Program Files\\dotnet\\dotnet.exe)"
