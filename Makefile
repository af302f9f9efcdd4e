# On a fresh Debian machine each command installs the packages it needs and no more
# (tools/install-deps.sh --list SET prints them):
#   make demo     the tool and the module alone, no tests, rendering the demo into out/
#   make bridges  that, and the frei0r, GEGL and Python bridges with their hosts
#   make test     every preset (Linux, sanitizers, the Windows cross-build, fuzzing) and
#                 every test, the Windows ones under Wine
#   make fuzz     fuzzes every fuzz target for FUZZ_SECONDS (600) each, in FUZZ_JOBS processes
.PHONY: demo bridges test deps build build-demo build-bridges build-asan build-windows build-fuzz fuzz clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1

deps:
	@tools/install-deps.sh test

# The demo and bridges presets share build/ with the default one, without the tests and
# benchmarks.
build-demo:
	@tools/install-deps.sh demo
	cmake --preset demo
	cmake --build --preset demo -j $(JOBS)

build-bridges:
	@tools/install-deps.sh bridges
	cmake --preset bridges
	cmake --build --preset bridges -j $(JOBS)

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

demo: build-demo
	tools/demo.sh build/bin/quivara

bridges: build-bridges

test: build build-asan build-windows build-fuzz
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset windows
	ctest --preset fuzz -j $(JOBS)

# The corpus grows in build-fuzz/fuzz/TARGET/corpus; findings land beside it in findings/.
fuzz: build-fuzz
	@for folder in fuzz/*/seeds; do \
	  target=$$(basename $$(dirname $$folder)); \
	  FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run.sh build-fuzz/bin/quivara_fuzz_$$target $(FUZZ_SECONDS) fuzz/$$target \
	    build-fuzz/fuzz/$$target || exit 1; \
	done

clean:
	rm -rf build build-* out
