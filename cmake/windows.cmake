# The libraries of the Windows build, all static: those cross-built from Debian's sources by
# packaging/windows/dependances.sh into VERAZA_DEPS_WINDOWS, and zlib and libgcrypt from
# Debian's MinGW packages. They take the names the Linux build finds, so that the targets
# above link the same way on both.
if(NOT VERAZA_DEPS_WINDOWS OR NOT EXISTS ${VERAZA_DEPS_WINDOWS}/include/sqlite3.h)
  message(FATAL_ERROR "VERAZA_DEPS_WINDOWS : dossier des bibliothèques Windows (voir make windows)")
endif()
enable_language(RC)
# Release executables without their symbols.
add_link_options($<$<CONFIG:Release>:-s>)
set(_d ${VERAZA_DEPS_WINDOWS})

function(veraza_bibliotheque nom)
  add_library(${nom} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${nom} SYSTEM INTERFACE ${_d}/include)
  target_link_libraries(${nom} INTERFACE ${ARGN})
endfunction()

find_library(VERAZA_LIB_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(VERAZA_LIB_GPG_ERROR NAMES libgpg-error.a REQUIRED)
find_library(VERAZA_LIB_Z NAMES libz.a REQUIRED)

veraza_bibliotheque(SQLite::SQLite3 ${_d}/lib/libsqlite3.a)
veraza_bibliotheque(PkgConfig::GCRYPT ${VERAZA_LIB_GCRYPT} ${VERAZA_LIB_GPG_ERROR} ws2_32 advapi32)
veraza_bibliotheque(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
veraza_bibliotheque(nlohmann_json::nlohmann_json)
veraza_bibliotheque(PkgConfig::LIBZIP ${_d}/lib/libzip.a ${VERAZA_LIB_Z} bcrypt)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
# The HTTP library header-only, with zlib and without TLS (the Linux library's TLS is not
# used by the system either).
veraza_bibliotheque(veraza_http ${VERAZA_LIB_Z} ws2_32 crypt32 shell32)
target_compile_definitions(veraza_http INTERFACE VERAZA_HTTPLIB_ENTETE_SEULE)

# The executable's resources: version, icon, and the manifest (UTF-8 as the code page of its
# paths and texts, long paths, modern controls).
file(READ ${CMAKE_SOURCE_DIR}/src/core/version.hpp _version_hpp)
string(REGEX MATCH "VERSION = \"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"" _ ${_version_hpp})
set(VERAZA_VERSION_WIN "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VERAZA_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
string(REGEX MATCH "EDITEUR = \"([^\"]*)\"" _ ${_version_hpp})
set(VERAZA_EDITEUR "${CMAKE_MATCH_1}")
set(VERAZA_ICONE ${CMAKE_BINARY_DIR}/qaro-veraza.ico)
add_custom_command(
  OUTPUT ${VERAZA_ICONE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows/icone.sh ${CMAKE_SOURCE_DIR}/static/favicon.svg
          ${VERAZA_ICONE}
  DEPENDS ${CMAKE_SOURCE_DIR}/static/favicon.svg ${CMAKE_SOURCE_DIR}/packaging/windows/icone.sh)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/qaro-veraza.manifest
               ${CMAKE_BINARY_DIR}/qaro-veraza.manifest COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/ressources.rc.in
               ${CMAKE_BINARY_DIR}/ressources.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/ressources.rc PROPERTIES
                            OBJECT_DEPENDS "${VERAZA_ICONE};${CMAKE_BINARY_DIR}/qaro-veraza.manifest")
set(VERAZA_RESSOURCES_SYSTEME ${CMAKE_BINARY_DIR}/ressources.rc)

# Tests that drive the system through POSIX calls of their own (processes, sockets, modes)
# are left out of the Windows build; the others get setenv and mkdtemp from a small shim.
# Also left out, for what their expectations assume of POSIX:
# - the sqlite3 command run through a shell: stockage_requetes_test, declarations_pages_test;
# - a home directory taken from HOME and paths joined with "/": ponts_test, pont_rh_test,
#   ponts_pages_test, pont_rh_pages_test, fne_pages_test, administration_test;
# - a users file removed while the server holds it open (Windows refuses): pipeline_test.
set(VERAZA_TESTS_HORS_WINDOWS stockage_requetes_test declarations_pages_test ponts_test
    pont_rh_test ponts_pages_test pont_rh_pages_test fne_pages_test administration_test
    pipeline_test)
# Single cases left out of a test that runs, by their gtest filter, for the same reasons:
# - a workbook read back by python3 started through a shell.
set(VERAZA_CAS_HORS_WINDOWS_tiers_test --gtest_filter=-Tiers.BalanceAgeeLiensEtTelechargements)
function(veraza_tests_windows liste)
  set(gardes)
  foreach(f ${${liste}})
    get_filename_component(nom ${f} NAME_WE)
    file(STRINGS ${f} posix REGEX "#include <(sys/|unistd|arpa/|netinet/|poll|signal|spawn|fcntl)")
    if(posix OR nom IN_LIST VERAZA_TESTS_HORS_WINDOWS)
      list(APPEND ecartes ${nom})
    else()
      list(APPEND gardes ${f})
    endif()
  endforeach()
  message(STATUS "Tests hors de la construction Windows : ${ecartes}")
  set(${liste} ${gardes} PARENT_SCOPE)
endfunction()
