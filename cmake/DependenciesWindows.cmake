# The outside libraries of the Windows build, under the target names the Linux build's
# lookups give them, so that no module's CMakeLists.txt knows which build it is in. Each is
# a static library that scripts/build-windows.sh built for x86_64-w64-mingw32 into
# MORVANTEL_WINDOWS_PREFIX (from Debian's source package of the version the Linux build
# links), MinGW's own zlib (libz-mingw-w64-dev), or Debian's packaged headers of a
# header-only library staged in the prefix's include folder.
if(NOT MORVANTEL_WINDOWS_PREFIX OR NOT EXISTS ${MORVANTEL_WINDOWS_PREFIX}/include)
  message(FATAL_ERROR "The Windows build needs the libraries scripts/build-windows.sh builds: "
                      "configure it through that script.")
endif()
set(windows_include ${MORVANTEL_WINDOWS_PREFIX}/include)
set(windows_lib ${MORVANTEL_WINDOWS_PREFIX}/lib)

# morvantel_windows_library(<target> <static library file or "">
#                           [DEFINES ...] [LINKS ...])
function(morvantel_windows_library target file)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINKS" ${ARGN})
  if(file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target}: ${file} is missing; run scripts/build-windows.sh")
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${file})
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${windows_include}
                                             INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
                                             INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

find_package(Threads REQUIRED)
find_package(GTest CONFIG REQUIRED PATHS ${MORVANTEL_WINDOWS_PREFIX} NO_DEFAULT_PATH)
include(GoogleTest)

# MinGW's zlib, its static library (the package also holds an import library for a DLL).
morvantel_windows_library(ZLIB::ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                            /usr/x86_64-w64-mingw32/include)

morvantel_windows_library(OpenSSL::Crypto ${windows_lib}/libcrypto.a
                          LINKS ws2_32 crypt32 user32 advapi32 gdi32)
morvantel_windows_library(OpenSSL::SSL ${windows_lib}/libssl.a LINKS OpenSSL::Crypto)
morvantel_windows_library(CURL::libcurl ${windows_lib}/libcurl.a DEFINES CURL_STATICLIB
                          LINKS OpenSSL::SSL OpenSSL::Crypto ws2_32 crypt32 bcrypt advapi32)
morvantel_windows_library(PkgConfig::LIBZIP ${windows_lib}/libzip.a DEFINES ZIP_STATIC
                          LINKS ZLIB::ZLIB advapi32 bcrypt)
morvantel_windows_library(PkgConfig::SODIUM ${windows_lib}/libsodium.a DEFINES SODIUM_STATIC
                          LINKS advapi32)
morvantel_windows_library(pugixml::pugixml ${windows_lib}/libpugixml.a)
morvantel_windows_library(fmt::fmt ${windows_lib}/libfmt.a)
# Header-only: date (its header part, as the Linux build uses it) and the single header of
# cpp-httplib, with the TLS and zlib support the Linux package builds in.
morvantel_windows_library(date::date "")
morvantel_windows_library(PkgConfig::HTTPLIB "" DEFINES CPPHTTPLIB_OPENSSL_SUPPORT
                          CPPHTTPLIB_ZLIB_SUPPORT LINKS OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                          ws2_32 crypt32)

# Boost.JSON from its headers: its implementation compiled once, here, as its documentation
# says (boost/json/src.hpp in one translation unit).
set(boost_json_source ${PROJECT_BINARY_DIR}/windows/boost_json_src.cpp)
file(CONFIGURE OUTPUT ${boost_json_source} CONTENT "#include <boost/json/src.hpp>\n")
add_library(morvantel_boost_json STATIC ${boost_json_source})
target_include_directories(morvantel_boost_json SYSTEM PUBLIC ${windows_include})
target_compile_definitions(morvantel_boost_json PUBLIC BOOST_ALL_NO_LIB)
add_library(Boost::json ALIAS morvantel_boost_json)

# ICU built for Windows, static, its data linked in (libsicudt.a): the answers of the
# library Windows itself ships for Unicode, cultures and zone ids (platform/WINDOWS.md).
morvantel_windows_library(ICU::data ${windows_lib}/libsicudt.a DEFINES U_STATIC_IMPLEMENTATION)
morvantel_windows_library(ICU::uc ${windows_lib}/libsicuuc.a DEFINES U_STATIC_IMPLEMENTATION
                          LINKS ICU::data advapi32)
morvantel_windows_library(ICU::i18n ${windows_lib}/libsicuin.a DEFINES U_STATIC_IMPLEMENTATION
                          LINKS ICU::uc)

# libsodium is loaded on first use, as on Linux: its DLL lies beside every program of the
# build that may load it (the installer, the test programs).
set(MORVANTEL_SODIUM_DLL ${MORVANTEL_WINDOWS_PREFIX}/bin/libsodium-23.dll)
if(NOT EXISTS ${MORVANTEL_SODIUM_DLL})
  message(FATAL_ERROR "${MORVANTEL_SODIUM_DLL} is missing; run scripts/build-windows.sh")
endif()
# (configure_file: a new build of the DLL is copied again.)
foreach(folder ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/tests)
  configure_file(${MORVANTEL_SODIUM_DLL} ${folder}/libsodium-23.dll COPYONLY)
endforeach()

# A Windows program that the build itself runs (the sample payload builder writing
# build-windows/sample/payload.zip) runs under Wine, in a prefix of the build folder's own,
# quietly, and without the Mono and Gecko installers a new prefix would offer.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= wine)
