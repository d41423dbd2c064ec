#!/usr/bin/env bash
# Builds the Windows programs into build-windows/ (or $MORVANTEL_WINDOWS_BUILD_DIR):
#   scripts/build-windows.sh [--target=NAME ...] [cmake options...]
# Installs the MinGW-w64 cross compiler and Wine from Debian's packages, builds the libraries
# the product links for x86_64-w64-mingw32 (a MinGW package where Debian has one, otherwise
# Debian's own source package of the version the Linux build uses) into a cache outside the
# checkout, and builds the tree with cmake/toolchain-mingw-w64.cmake. The cache is kept per
# key (the source versions, the compiler and this script), so a second run builds none of
# the libraries again; $MORVANTEL_WINDOWS_CACHE moves it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${MORVANTEL_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${MORVANTEL_JOBS:-$(nproc)}
# The libraries are built once per cache key and nothing else builds meanwhile: all cores.
library_jobs=${MORVANTEL_LIBRARY_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
cmake_args=()
targets=()
for argument in "$@"; do
  case $argument in
    --target=?*) targets+=("${argument#--target=}") ;;
    *) cmake_args+=("$argument") ;;
  esac
done

say() { echo "build-windows: $*"; }

# --- Debian's packages -----------------------------------------------------------------
# The Linux build's packages bring CMake, Ninja and the headers of the header-only
# libraries (Boost.JSON, date) that the Windows build stages below.
"$root/scripts/setup-deps.sh"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libz-mingw-w64-dev wine64 dpkg-dev googletest autoconf automake libtool icu-devtools)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Source packages come from the archive the binary packages come from: a deb-src entry
# beside each deb entry of the machine's sources.
src_list=/etc/apt/sources.list.d/morvantel-deb-src.sources
need_update=
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  say "adding deb-src entries ($src_list)"
  for list in /etc/apt/sources.list.d/debian.sources; do
    [ -f "$list" ] && sed 's/^Types: deb$/Types: deb-src/' "$list"
  done | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  need_update=1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- The libraries, each built once per key ---------------------------------------------
# Each library's source is the Debian source package of the version the Linux build links
# (the version of its installed -dev package).
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
declare -A version=(
  [openssl]=$(source_version libssl-dev)
  [curl]=$(source_version libcurl4-openssl-dev)
  [libsodium]=$(source_version libsodium-dev)
  [libzip]=$(source_version libzip-dev)
  [pugixml]=$(source_version libpugixml-dev)
  [fmtlib]=$(source_version libfmt-dev)
  [cpp-httplib]=$(source_version libcpp-httplib-dev)
  [googletest]=$(source_version googletest)
  [boost]=$(source_version libboost-json1.81-dev)
  [date]=$(source_version libhowardhinnant-date-dev)
  [icu]=$(source_version libicu-dev)
  [zlib]=$(source_version libz-mingw-w64-dev)
)
# The cache holds one prefix per compiler and toolchain file; each library in it is kept
# while its key holds: its source version, the script lines that build it, and the keys of
# the libraries it is built over.
base_key=$( {
  "$host-gcc-posix" --version | head -1
  sha256sum "$root/cmake/toolchain-mingw-w64.cmake" | cut -d' ' -f1
} | sha256sum | cut -c1-16)
cache_root=${MORVANTEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvantel-windows}
cache=$cache_root/$base_key
prefix=$cache/prefix
work=$cache/work
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin" "$work"
# One run at a time builds into the cache (checkouts of other branches may share it).
exec 9>"$cache/lock"
flock 9

# Unpacks Debian's source package NAME (the version the Linux build links, when the archive
# still holds it; otherwise the archive's newest that it serves, as after a security update)
# into $work/src-NAME-VERSION (one folder per version wanted, so that a new version is
# fetched, not the folder of the one before reused) and prints the unpacked folder.
debian_source() {
  local name=$1 want=$2 folder candidate
  local into=$work/src-$name-$want
  folder=$(find "$into" -mindepth 1 -maxdepth 1 -type d -print -quit 2>/dev/null)
  if [ -z "$folder" ]; then
    for candidate in "$want" $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -V -r -u); do
      rm -rf "$into" && mkdir -p "$into"
      if (cd "$into" && apt-get source -qq "$name=$candidate" >/dev/null 2>&1); then
        break
      fi
    done
    folder=$(find "$into" -mindepth 1 -maxdepth 1 -type d -print -quit)
  fi
  [ -n "$folder" ] || { say "cannot fetch the source package $name" >&2; exit 1; }
  echo "source package: $(basename "$into"/*.dsc .dsc)" >&2
  echo "$folder"
}

# library NAME FUNCTION [LIBRARY ...]: runs FUNCTION, which builds NAME into the prefix,
# unless NAME's stamp holds its key (see above; the LIBRARYs are those it is built over).
# An interrupted or failed build leaves no stamp, and its next run starts from a clean folder.
declare -A library_key=()
# What else a library's build reads: the script's helpers and the checkout's files.
declare -A library_helpers=([curl]="curl_checks_first_line curl_checks_file")
declare -A library_files=([curl]=$root/cmake/CurlChecksWindows.cmake)
library() {
  local name=$1 function=$2
  shift 2
  local key
  key=$( {
    echo "${version[$name]:-}"
    declare -f "$function" cross_cmake debian_source ${library_helpers[$name]:-}
    [ -z "${library_files[$name]:-}" ] || cat "${library_files[$name]}"
    for dependency in "$@"; do echo "${library_key[$dependency]}"; done
  } | sha256sum | cut -c1-16)
  library_key[$name]=$key
  [ "$(cat "$cache/done-$name" 2>/dev/null)" = "$key" ] && return 0
  rm -f "$cache/done-$name"
  say "building $name for Windows (${version[$name]:-})"
  local started=$SECONDS
  rm -rf "$work/build-$name"
  mkdir -p "$work/build-$name"
  # A background job of its own, so that its first failing command ends it (a function run
  # as the left side of || would ignore set -e).
  local status=0
  ( "$function" ) >"$work/build-$name.log" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 0 ] || {
    say "building $name failed; the end of $work/build-$name.log:" >&2
    tail -40 "$work/build-$name.log" >&2
    exit 1
  }
  echo "$key" >"$cache/done-$name"
  say "$name built in $((SECONDS - started)) s"
}

# cross_cmake NAME SOURCE [options]: configures SOURCE into $work/build-NAME for Windows.
cross_cmake() {
  local name=$1 source=$2
  shift 2
  nice cmake -S "$source" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DMORVANTEL_WINDOWS_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

build_openssl() {
  local source
  source=$(debian_source openssl "${version[openssl]}")
  cd "$work/build-openssl"
  # No tests, no engines or legacy modules to load at run time: the program loads nothing
  # beside itself, and no configuration file either (the folder compiled in as OpenSSL's
  # own names no folder of the Windows machine). Nor what nothing of the program, curl or
  # cpp-httplib calls: the legacy provider (never loaded: no configuration file, no
  # OSSL_PROVIDER_load), CMS and time stamps. Only the two libraries are built, no program.
  nice "$source/Configure" mingw64 no-shared no-tests no-module no-autoload-config \
    no-legacy no-cms no-ts --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib
  nice make -j "$library_jobs" build_libs
  make install_dev
}

# curl's CMake checks of what the cross compiler and MinGW's headers have (over a hundred
# compiles, one after the other) answer alike on every machine with the same compiler and
# curl: cmake/CurlChecksWindows.cmake holds their answers, which preset the cache of a
# configure for that compiler and curl (its first line names them). The checks against the
# OpenSSL built here still run. For another compiler or curl the checks all run, and their
# answers are written for that file (curl_checks_file, into the cache's work folder).
curl_checks=$root/cmake/CurlChecksWindows.cmake
curl_checks_first_line() {
  echo "# $("$host-gcc-posix" --version | head -1)" \
    "$(dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev | paste -sd' ')" \
    "curl ${version[curl]%%-*}"
}
curl_checks_file() {
  curl_checks_first_line
  echo "# The answers of curl's CMake checks for this compiler (scripts/build-windows.sh)."
  grep -E '^(HAVE_|SIZEOF_|OPT|USE_WINCRYPT:)[A-Za-z0-9_]*:INTERNAL=' "$1" |
    grep -viE 'SSL|RAND_EGD|QUIC' | sort |
    sed -E 's/^([A-Za-z0-9_]+):INTERNAL=(.*)$/set(\1 "\2" CACHE INTERNAL "")/'
}

build_curl() {
  local source
  source=$(debian_source curl "${version[curl]}")
  local preset=()
  if [ "$(head -1 "$curl_checks")" = "$(curl_checks_first_line)" ]; then
    preset=(-C "$curl_checks")
  fi
  # Only what the product asks of it: HTTP and HTTPS over OpenSSL, no decompression, no
  # other protocol or helper library.
  cross_cmake curl "$source" "${preset[@]}" -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON \
    -DHTTP_ONLY=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  if [ ${#preset[@]} -eq 0 ]; then
    curl_checks_file "$work/build-curl/CMakeCache.txt" >"$work/CurlChecksWindows.cmake"
    echo "curl's checks ran; their answers for $curl_checks: $work/CurlChecksWindows.cmake"
  fi
  nice cmake --build "$work/build-curl" -j "$library_jobs"
  cmake --install "$work/build-curl"
}

build_libsodium() {
  local source
  source=$(debian_source libsodium "${version[libsodium]}")
  # The source package holds no generated configure script.
  [ -x "$source/configure" ] || (cd "$source" && autoreconf -fi)
  cd "$work/build-libsodium"
  # The static library, and the DLL that the program loads on first use (libsodium-23.dll
  # beside it), with libgcc and winpthread linked in so that it needs no other DLL.
  nice "$source/configure" --host=$host --prefix="$prefix" --enable-shared --enable-static \
    CC=$host-gcc-posix
  nice make -j "$library_jobs" LDFLAGS="-Wc,-static -static-libgcc"
  make install
}

build_libzip() {
  local source
  source=$(debian_source libzip "${version[libzip]}")
  # Over MinGW's zlib (libz-mingw-w64-dev); the archives the product reads are stored or
  # deflated, never encrypted.
  cross_cmake libzip "$source" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF
  nice cmake --build "$work/build-libzip" -j "$library_jobs"
  cmake --install "$work/build-libzip"
}

build_pugixml() {
  local source
  source=$(debian_source pugixml "${version[pugixml]}")
  cross_cmake pugixml "$source" -DPUGIXML_BUILD_TESTS=OFF
  nice cmake --build "$work/build-pugixml" -j "$library_jobs"
  cmake --install "$work/build-pugixml"
}

build_fmtlib() {
  local source
  source=$(debian_source fmtlib "${version[fmtlib]}")
  cross_cmake fmtlib "$source" -DFMT_TEST=OFF -DFMT_DOC=OFF
  nice cmake --build "$work/build-fmtlib" -j "$library_jobs"
  cmake --install "$work/build-fmtlib"
}

build_icu() {
  local source tool
  source=$(debian_source icu "${version[icu]}")
  # A cross build of ICU runs ICU's own tools on this machine to package its data (icupkg,
  # pkgdata): Debian's icu-devtools, built from the same source package, stand in for a
  # native build of them. The cross build finds them as in a native build's folder.
  local tools=$work/build-icu/native
  [ "$(dpkg-query -W -f='${Version}' icu-devtools)" = "${version[icu]}" ] ||
    { say "icu-devtools is not of libicu-dev's version ${version[icu]}" >&2; exit 1; }
  mkdir -p "$tools/bin" "$tools/config" "$work/build-icu/windows"
  for tool in $(dpkg -L icu-devtools | grep -E '/s?bin/[^/]+$'); do
    ln -sfn "$tool" "$tools/bin/"
  done
  printf '%s\n' "CROSS_ICU_VERSION=${version[icu]%%-*}" \
    'TOOLEXEEXT=' 'TOOLBINDIR=$(cross_buildroot)/bin' 'TOOLLIBDIR=$(cross_buildroot)/lib' \
    'INVOKE=' 'PKGDATA_INVOKE=' >"$tools/config/icucross.mk"
  echo "CURR_FULL_DIR?=\$(shell pwd | sed 's/ /\\\\ /g')" >"$tools/config/icucross.inc"
  # The data the product reads: the catalogue of locales and each locale's own data (the
  # cultures it knows are that catalogue), likely subtags, the zones and the Windows zone
  # table, the Unicode properties and normalisation. Not the trees of collation, break
  # iteration, transliteration, number spelling, currency, language, region, unit and zone
  # display names, nor the character set converters and string preparation profiles: 26
  # of the 31 MB that every program of the build would carry.
  local archive
  archive=$(find "$source/source/data/in" -maxdepth 1 -name 'icudt*l.dat')
  local data=$work/build-icu/$(basename "$archive")
  "$tools/bin/icupkg" --list "$archive" |
    grep -E '^(brkitr|coll|curr|lang|rbnf|region|translit|unit|zone)/|\.(cnv|spp)$' \
    >"$work/build-icu/left-out.txt"
  "$tools/bin/icupkg" -r "$work/build-icu/left-out.txt" "$archive" "$data"
  # Static libraries with the data linked in (libsicudt.a).
  cd "$work/build-icu/windows"
  nice "$source/source/configure" --host=$host --with-cross-build="$tools" \
    --prefix="$prefix" --enable-static --disable-shared --with-data-packaging=static \
    --disable-tests --disable-samples --disable-extras --disable-layoutex --disable-icuio \
    --disable-tools CC=$host-gcc-posix CXX=$host-g++-posix CFLAGS=-O2 \
    CXXFLAGS="-O2 -std=c++17" CPPFLAGS=-DU_STATIC_IMPLEMENTATION
  nice make -j "$library_jobs" ICUDATA_SOURCE_ARCHIVE="$data"
  make install ICUDATA_SOURCE_ARCHIVE="$data"
  # ICU's install puts the stub data library of its "stubdata" folder in the prefix; the
  # data library its packaging made is lib/sicudt.a.
  cp "$work/build-icu/windows/lib/sicudt.a" "$prefix/lib/libsicudt.a"
}

build_googletest() {
  # The googletest package ships its own sources, the Debian version of the Linux build's.
  cp -a /usr/src/googletest "$work/googletest-src"
  cross_cmake googletest "$work/googletest-src" -Dgtest_disable_pthreads=OFF
  nice cmake --build "$work/build-googletest" -j "$library_jobs"
  cmake --install "$work/build-googletest"
  rm -rf "$work/googletest-src"
}

# The header-only libraries: Debian's packaged headers, linked into the staging include
# folder one library at a time (never /usr/include itself on the Windows include path).
# cpp-httplib's package ships a compiled library with a split header, so its source
# package's single header stands in for it.
stage_headers() {
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/date "$prefix/include/date"
  local source
  source=$(debian_source cpp-httplib "${version[cpp-httplib]}")
  cp "$source/httplib.h" "$prefix/include/httplib.h"
}

first_build_started=$SECONDS
library icu build_icu
library openssl build_openssl
library curl build_curl openssl
library libsodium build_libsodium
library libzip build_libzip
library pugixml build_pugixml
library fmtlib build_fmtlib
library googletest build_googletest
library cpp-httplib stage_headers
if [ $((SECONDS - first_build_started)) -gt 5 ]; then
  say "the Windows libraries took $((SECONDS - first_build_started)) s ($cache)"
fi

exec 9>&-

# --- The tree ---------------------------------------------------------------------------
if [ ! -f "$build_dir/build.ninja" ] || [ ${#cmake_args[@]} -gt 0 ] ||
   ! grep -qs "MORVANTEL_WINDOWS_PREFIX:PATH=$prefix\$" "$build_dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
    -DMORVANTEL_WINDOWS_PREFIX:PATH="$prefix" -DMORVANTEL_BENCH=OFF "${cmake_args[@]}" >/dev/null
fi
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
cmake --build "$build_dir" -j "$jobs" "${target_args[@]}"
