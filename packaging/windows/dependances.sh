#!/usr/bin/env bash
# The libraries of the Windows build, from Debian only:
# - SQLite, libzip and cpp-httplib from their Debian source packages (apt-get source through
#   a private apt configuration under the build folder: the machine's sources are not
#   touched), cross-built with MinGW-w64;
# - GoogleTest from Debian's googletest sources, for the tests;
# - the header-only libraries (nlohmann-json, fmt, mustache) from their Debian headers;
# - zlib and libgcrypt from Debian's MinGW packages (found by the cross compiler itself).
# The result is kept in a cache outside the checkout, keyed by the versions that went in:
#   dependances.sh DOSSIER_DE_CONSTRUCTION
# prints the folder of the libraries (include/, lib/).
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
construction="$(mkdir -p "$1" && cd "$1" && pwd)"
hote=x86_64-w64-mingw32
cc="$hote-gcc-posix"
cxx="$hote-g++-posix"
jobs="${JOBS:-$(nproc)}"

# ---- Private apt configuration ----
apt_dir="$construction/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
cle_archive=/usr/share/keyrings/debian-archive-keyring.gpg
# The suite and mirror of the machine's own Debian.
miroir="$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)"
miroir="${miroir:-http://deb.debian.org/debian}"
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
cat > "$apt_dir/sources.list" <<FIN
deb-src [signed-by=$cle_archive] $miroir $suite main
deb-src [signed-by=$cle_archive] $miroir $suite-updates main
deb-src [signed-by=$cle_archive] ${miroir%/debian}/debian-security $suite-security main
FIN
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root -qq)
if [ -z "$(find "$apt_dir/lists" -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
  apt-get "${apt_opts[@]}" update >&2
fi
version_source() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1
}
v_sqlite="$(version_source sqlite3)"
v_zip="$(version_source libzip)"
v_httplib="$(version_source cpp-httplib)"
v_paquet() { dpkg-query -W -f '${Version}' "$1"; }
empreinte="$(printf '%s\n' "sqlite3=$v_sqlite" "libzip=$v_zip" "cpp-httplib=$v_httplib" \
  "googletest=$(v_paquet googletest)" "mingw=$(v_paquet g++-mingw-w64-x86-64-posix)" \
  "zlib=$(v_paquet libz-mingw-w64-dev)" "gcrypt=$(v_paquet libgcrypt-mingw-w64-dev)" \
  "json=$(v_paquet nlohmann-json3-dev)" "fmt=$(v_paquet libfmt-dev)" \
  "mustache=$(v_paquet libkainjow-mustache-dev)" | cat - "$0" | sha256sum | cut -c1-16)"
cache="${VERAZA_CACHE_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/qaro-veraza/mingw}/$empreinte"
if [ -f "$cache/.complet" ]; then echo "$cache"; exit 0; fi

echo "Dépendances Windows : construction dans $cache" >&2
rm -rf "$cache"
mkdir -p "$cache/include" "$cache/lib"
sources="$construction/sources"
rm -rf "$sources"
mkdir -p "$sources"
(cd "$sources" && apt-get "${apt_opts[@]}" source "sqlite3=$v_sqlite" "libzip=$v_zip" \
  "cpp-httplib=$v_httplib" >&2)

# SQLite: the amalgamation made by the source tree's own tools, then compiled for Windows
# with the options Debian builds its library with.
src_sqlite="$(find "$sources" -maxdepth 1 -type d -name 'sqlite3-*' | head -1)"
mkdir -p "$sources/sqlite-natif"
(cd "$sources/sqlite-natif" && "$src_sqlite/configure" --disable-tcl >/dev/null &&
  make -j "$jobs" sqlite3.c >/dev/null) >&2
options_sqlite="$(sed -n '/^export CFLAGS += -O2/,/^$/p' "$src_sqlite/debian/rules" |
  grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')"
# shellcheck disable=SC2086
"$cc" -O2 -fno-strict-aliasing $options_sqlite -c "$sources/sqlite-natif/sqlite3.c" \
  -o "$sources/sqlite3.o"
"$hote-ar" rcs "$cache/lib/libsqlite3.a" "$sources/sqlite3.o"
cp "$sources/sqlite-natif/sqlite3.h" "$src_sqlite/src/sqlite3ext.h" "$cache/include/" 2>/dev/null ||
  cp "$sources/sqlite-natif/sqlite3.h" "$cache/include/"

# libzip, with zlib only.
src_zip="$(find "$sources" -maxdepth 1 -type d -name 'libzip-*' | head -1)"
cmake -S "$src_zip" -B "$sources/libzip-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ici/../../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$cache" -DBUILD_SHARED_LIBS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
cmake --build "$sources/libzip-build" -j "$jobs" >/dev/null
cmake --install "$sources/libzip-build" >/dev/null

# cpp-httplib: its header, with Debian's patches applied, used header-only.
src_httplib="$(find "$sources" -maxdepth 1 -type d -name 'cpp-httplib-*' | head -1)"
cp "$src_httplib/httplib.h" "$cache/include/"

# GoogleTest.
cmake -S /usr/src/googletest -B "$sources/gtest-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ici/../../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$cache" -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$sources/gtest-build" -j "$jobs" >/dev/null
cmake --install "$sources/gtest-build" >/dev/null

# Header-only libraries.
cp -r /usr/include/nlohmann /usr/include/fmt /usr/include/kainjow "$cache/include/"

touch "$cache/.complet"
echo "$cache"
