# Two entry points: `make run` builds and starts the launcher, `make test`
# builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Serves the signed demo repository on 127.0.0.1 and runs the launcher
# against it (tools/run-demo); ARGS="..." runs it with other arguments.
run: build
	bash tools/run-demo $(BUILD) $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/bench/kvx-bench

clean:
	rm -rf $(BUILD)
