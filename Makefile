# Quick start: `make run` converts the bundled example (or IN=... OUT=...),
# `make test` builds and runs every test.
BUILD ?= build
IN ?= examples/sample.ozw
OUT ?= sample.csv
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: build run test bench clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/plovex "$(IN)" "$(OUT)"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Times plovex against cat on generated exports (LINES="10000 100000 ...").
bench: build
	$(BUILD)/bench/plovex_bench --plovex $(BUILD)/plovex --ics $(BUILD)/plovex-ics --dir $(BUILD)/bench-data $(LINES)

clean:
	rm -rf $(BUILD)
