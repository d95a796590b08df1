# QARO Veraza — two commands: `make run` and `make test`. Each installs what is missing.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PAQUETS := g++ cmake ninja-build pkg-config libcpp-httplib-dev libkainjow-mustache-dev \
  libsqlite3-dev nlohmann-json3-dev libzip-dev zlib1g-dev libssl-dev libgcrypt20-dev libfmt-dev googletest \
  libgtest-dev libgmock-dev sqlite3 curl python3 python3-openpyxl
PAQUETS_TEST := chromium poppler-utils
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps deps-test build build-test run test test-unit test-e2e bench demo clean fuzz \
  deb test-deb windows test-windows

# apt-get install of what is missing, nothing else.
deps:
	@manque=$$(for p in $(PAQUETS) $(EXTRA); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$manque" ]; then \
	  echo "Installation de :" $$manque; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$manque; \
	fi

deps-test:
	@$(MAKE) --no-print-directory deps EXTRA="$(PAQUETS_TEST)"
	@if ! command -v node >/dev/null || ! command -v npm >/dev/null; then \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq nodejs npm; fi
	@if [ ! -d tests/e2e/node_modules/playwright-core ]; then \
	  cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error; fi

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERAZA_TESTS=OFF
	cmake --build build -j $(JOBS)

build-test: deps-test
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVERAZA_SANITIZE=ON
	cmake --build build-test -j $(JOBS)

run: build
	./build/qaro-veraza

test-unit: build-test
	cd build-test && ctest -j $(JOBS) --output-on-failure --timeout 300

test-e2e: build-test
	cd tests/e2e && shopt -s nullglob && f=(*.test.js) && \
	  if [ $${#f[@]} -gt 0 ]; then VERAZA_BINAIRE=$(CURDIR)/build-test/qaro-veraza node --test --test-concurrency=1 "$${f[@]}"; fi

test: test-unit test-e2e

bench: build
	bash bench/run.sh

# Demonstration databases of the sibling products, where the bridges look for them.
demo: build
	./build/bases_demo

clean:
	rm -rf build build-test build-windows

# ---- Packages ----

VERSION := $(shell sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' src/core/version.hpp)
EDITEUR := $(shell sed -n 's/.*EDITEUR = "\([^"]*\)".*/\1/p' src/core/version.hpp)
PAQUETS_DEB := dpkg-dev lintian

# build/qaro-veraza_$(VERSION)_amd64.deb: the service of a Linux machine of the office.
deb: build
	@$(MAKE) --no-print-directory deps EXTRA="$(PAQUETS_DEB)"
	bash packaging/debian/construire.sh build/qaro-veraza build

# The package's metadata, contents, lintian, its unit, and its binary through the first start.
test-deb: deb deps-test
	bash packaging/debian/tester.sh build/qaro-veraza_$(VERSION)_$$(dpkg --print-architecture).deb

# libFuzzer target of the CSV reader and the statement rows, built with clang (installed when
# missing); not part of `make test`. Run: ./build-fuzz/csv_fuzz -max_total_time=600 build-fuzz/corpus tests/fuzz/corpus
FUZZ_SRC := $(wildcard src/core/*.cpp src/services/rirudu/*.cpp src/services/imports/*.cpp src/services/rapprochement/*.cpp)
fuzz: deps
	@if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq clang libclang-rt-14-dev; fi
	mkdir -p build-fuzz/corpus
	clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -DVERAZA_SOURCE_DIR='"$(CURDIR)"' \
	  $(FUZZ_SRC) tests/fuzz/csv_fuzz.cpp -o build-fuzz/csv_fuzz \
	  $$(pkg-config --libs sqlite3 libzip) -lfmt $$(pkg-config --libs libgcrypt) -lpthread

# build-windows/qaro-veraza.exe (static, resources inside) and its NSIS installer, cross-built
# with Debian's MinGW-w64; the libraries come from Debian (packaging/windows/dependances.sh).
PAQUETS_WINDOWS := g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev \
  libgpg-error-mingw-w64-dev dpkg-dev tcl librsvg2-bin icoutils nsis wine wine64
INSTALLEUR := build-windows/QARO-Veraza-$(VERSION)-installation.exe

build-windows/build.ninja: CMakeLists.txt cmake/windows.cmake cmake/mingw-w64.cmake packaging/windows/dependances.sh
	@$(MAKE) --no-print-directory deps EXTRA="$(PAQUETS_WINDOWS)"
	deps="$$(bash packaging/windows/dependances.sh build-windows)" && \
	  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DVERAZA_DEPS_WINDOWS="$$deps"

windows: build-windows/build.ninja
	@$(MAKE) --no-print-directory deps EXTRA="$(PAQUETS_WINDOWS)"
	cmake --build build-windows -j $(JOBS) --target qaro-veraza
	makensis -V2 -DVERSION=$(VERSION) -DEDITEUR="$(EDITEUR)" -DEXE=$(CURDIR)/build-windows/qaro-veraza.exe \
	  -DICONE=$(CURDIR)/build-windows/qaro-veraza.ico -DSORTIE=$(CURDIR)/$(INSTALLEUR) \
	  packaging/windows/installeur.nsi
	@echo "$(INSTALLEUR)"

# The tests cross-built as .exe under Wine, the server under Wine through browser journeys,
# the files of one system opened on the other, and a silent install started.
test-windows: windows build-test deps-test
	cmake --build build-windows -j $(JOBS)
	bash packaging/windows/tester.sh $(CURDIR)/build-windows $(CURDIR)/build-test $(CURDIR)/$(INSTALLEUR)
