# Two commands do everything on a fresh Debian machine:
#   make demo   installs what is missing, builds, and renders the demo into out/
#   make test   installs what is missing, builds every preset (Linux, sanitizers, the
#               Windows cross-build) and runs every test, the Windows ones under Wine
.PHONY: demo test deps build build-asan build-windows clean

JOBS ?= $(shell nproc)

deps:
	@tools/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

demo: build
	tools/demo.sh build/bin/quivara

test: build build-asan build-windows
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset windows

clean:
	rm -rf build build-* out
