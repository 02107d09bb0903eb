# Two entry points: `make run` builds and starts the launcher, `make test`
# builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# What the demo runs: the launcher, the tool that signs the demo repository,
# the server that serves it and the registry tool of the demo installer.
DEMO_PROGRAMS = kvx-launcher kvx-demo-repo kvx-serve kvx-reg
# More options for CMake, such as CMAKE_ARGS=-DKVX_WERROR=ON.
CMAKE_ARGS ?=

.PHONY: deps configure build run serve test bench clean windows test-windows run-windows

deps:
	bash scripts/install-deps

# The build folder is configured once; after that ninja reruns CMake by
# itself whenever a CMakeLists.txt changes. `make configure` forces it.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Serves the signed demo repository on 127.0.0.1 and runs the launcher
# against it (tools/run-demo); ARGS="..." runs it with other arguments.
# Builds only the programs the demo uses.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	bash tools/run-demo $(BUILD) $(ARGS)

# Keeps the demo repository served until Ctrl+C and prints the variables
# that point a shell's kvx-launcher at it (tools/run-demo --serve).
serve: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	bash tools/run-demo --serve $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows build (docs/windows.md): the libraries from Debian's sources
# into a prefix cached outside the clone (scripts/build-windows-deps), then
# what is ported so far, cross-compiled with MinGW-w64 into $(WINDOWS_BUILD);
# its tests run under Wine.
WINDOWS_BUILD ?= build-windows

windows:
	prefix=$$(bash scripts/build-windows-deps) && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DKVX_WINDOWS_DEPS="$$prefix" $(CMAKE_ARGS) && \
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo repository served by the Linux build's tools, as `make run` does,
# and the Windows program's window under Wine pointed at it
# (tools/run-demo --windows); ARGS="..." runs it once with other arguments.
run-windows: windows $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kvx-demo-repo kvx-serve
	bash tools/run-demo --windows $(WINDOWS_BUILD) $(BUILD) $(ARGS)

bench: build
	./$(BUILD)/bench/kvx-bench

clean:
	rm -rf $(BUILD)
