# Quick start: `make run` converts the bundled example (or IN=... OUT=...),
# `make test` builds and runs every test. Each uses a CMake preset
# (CMakePresets.json); every build folder is under build/.
PRESET ?= release
BUILD := build/$(PRESET)
IN ?= examples/sample.ozw
OUT ?= sample.csv
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
LINES ?=

.PHONY: configure run test bench bench-web web install uninstall package windows clean

# Configuring and building are quiet: their output is shown when they fail.
# A second argument names another build folder for the log.
quietly = $(1) >$(or $(2),$(BUILD))/make.log 2>&1 || { cat $(or $(2),$(BUILD))/make.log; exit 1; }
build = $(call quietly,cmake --build $(BUILD) -j $(JOBS) $(1))

configure:
	@mkdir -p $(BUILD)
	@$(call quietly,cmake --preset $(PRESET) $(CMAKE_FLAGS))

# Builds the program alone, which needs nothing but a compiler and CMake.
run: configure
	@$(call build,--target plovex)
	@$(BUILD)/plovex "$(IN)" "$(OUT)"
	@echo "$(OUT): $$(grep -c '' "$(OUT)") appointments"

# Installs what the tests need first, where they cannot build without it.
test: configure
	@if [ -f $(BUILD)/tests-missing.txt ]; then \
	  sh cmake/install-packages.sh build test && $(MAKE) --no-print-directory configure; fi
	@if [ -f $(BUILD)/tests-missing.txt ]; then cat $(BUILD)/tests-missing.txt; exit 1; fi
	@$(call build)
	@ctest --preset $(PRESET) -j $(JOBS)

# Times plovex and plovex-ics against cat and tac on generated exports
# (LINES="10000 100000 ..."), and at 1, 2, 4 and every processor's threads
# against a program that only reads and writes, with the outputs on disk
# and, where /dev/shm is one, on a tmpfs. OLD=path/to/plovex (and
# OLD_ICS=path/to/plovex-ics) pairs them with another build.
BENCH_TMPFS := $(shell [ -d /dev/shm ] && [ -w /dev/shm ] && echo --dir /dev/shm/plovex-bench-$$(id -u))
bench: configure
	@$(call build,--target plovex plovex-ics plovex_bench plovex_floor)
	@$(BUILD)/bench/plovex_bench --plovex $(BUILD)/plovex --ics $(BUILD)/plovex-ics --floor $(BUILD)/bench/plovex_floor \
	  --dir $(BUILD)/bench-data $(BENCH_TMPFS) $(if $(OLD),--old $(OLD)) $(if $(OLD_ICS),--old-ics $(OLD_ICS)) $(LINES)

# build/web/plovex.html: the page that converts in the browser, one file
# with both programs inlined as WebAssembly.
WEB := build/wasm32-wasi
web:
	@sh cmake/install-packages.sh web
	@mkdir -p $(WEB)
	@cmake --preset wasm32-wasi >$(WEB)/make.log 2>&1 || { cat $(WEB)/make.log; exit 1; }
	@cmake --build $(WEB) -j $(JOBS) --target plovex plovex-ics >>$(WEB)/make.log 2>&1 || { cat $(WEB)/make.log; exit 1; }
	@node web/build.mjs $(WEB) build/web/plovex.html

# The page in chromium and firefox-esr against the native programs on a
# 1M-line export (LINES=...).
bench-web: web configure
	@sh cmake/install-packages.sh browser
	@$(call build,--target plovex plovex-ics plovex_generate)
	@cd tests/web && [ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund --loglevel=error
	@node bench/web_bench.mjs build/web/plovex.html $(BUILD)/plovex $(BUILD)/plovex-ics \
	  $(BUILD)/bench/plovex_generate $(or $(LINES),1000000)

install: configure
	@$(call build,--target plovex plovex-ics docs)
	@cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@xargs rm -fv <$(BUILD)/install_manifest.txt

# build/release/plovex_VERSION_ARCH.deb, with the page. One step after
# another whatever -j says, since CMake ships the page only if it is built
# when CMake runs; a package short of its dependencies or of the page is
# removed, not left to be installed.
package:
	@sh cmake/install-packages.sh build package web
	@$(MAKE) --no-print-directory web
	@$(MAKE) --no-print-directory configure
	@$(call build,--target plovex plovex-ics docs)
	@rm -f $(BUILD)/plovex_*.deb
	@$(call quietly,(cd $(BUILD) && cpack -G DEB))
	@sh cmake/check-deb.sh $(BUILD)/plovex_*.deb

# build/windows/plovex-VERSION-windows-x86_64.zip: both programs for 64-bit
# Windows, their manual pages as text, the README and the page. Its DOS
# times are local times: made in UTC, with SOURCE_DATE_EPOCH set, the ZIP
# is the same wherever it is made.
WINDOWS := build/windows
windows:
	@sh cmake/install-packages.sh build windows web
	@$(MAKE) --no-print-directory web
	@mkdir -p $(WINDOWS)
	@$(call quietly,cmake --preset windows $(CMAKE_FLAGS),$(WINDOWS))
	@$(call quietly,cmake --build $(WINDOWS) -j $(JOBS),$(WINDOWS))
	@rm -f $(WINDOWS)/plovex-*.zip
	@$(call quietly,(cd $(WINDOWS) && TZ=UTC cpack -G ZIP),$(WINDOWS))
	@unzip -l $(WINDOWS)/plovex-*-windows-x86_64.zip | grep -q '/plovex\.html$$' || \
	  { echo "the ZIP lacks the page"; rm -f $(WINDOWS)/plovex-*.zip; exit 1; }
	@ls $(WINDOWS)/plovex-*-windows-x86_64.zip

clean:
	rm -rf build
