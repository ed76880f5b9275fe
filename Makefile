# Two commands for a new user: `make run` builds the programs and runs quolantor on the bundled
# example; `make test` builds everything and runs every test. Each first installs the Debian
# packages it needs when they are missing (tools/install-deps.sh). `make install PREFIX=DIR`
# installs the programs, their modules, the manual pages, the plot tools and the examples.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
RUN_DIR := $(BUILD_DIR)/run-basic
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all build configure programs run install test python fuzz bench clean format format-check golden deps-run deps-test deps-python plots

all: build

deps-run:
	@tools/install-deps.sh run

deps-test:
	@tools/install-deps.sh test

deps-python:
	@tools/install-deps.sh python

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CONFIGURE_EXTRA) $(CMAKE_FLAGS)

# The tests build the Python module too (a sanitizer build leaves it out).
build: CONFIGURE_EXTRA = -DQUOLANTOR_PYTHON=ON
build: deps-test configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Python module in $(BUILD_DIR)/python: PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3
python: CONFIGURE_EXTRA = -DQUOLANTOR_PYTHON=ON
python: deps-python configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolantor_python

# Every program, module and manual page of the build and the plot tools' wrappers
# (build/quolantor-plot), without the tests.
programs: deps-run configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolantor_programs

# The example runs in a copy of its folder under the build directory, so that its result
# files never land in the source tree. Output number 1; "y" answers an overwrite question.
run: programs
	mkdir -p $(RUN_DIR)
	cp examples/basic/*.txt $(RUN_DIR)/
	printf '1\ny\ny\ny\ny\n\n' | $(BUILD_DIR)/quolantor "$(abspath $(RUN_DIR))/quolantorcontrol.txt"
	@echo
	@echo "Result files in $(RUN_DIR):"
	@ls -1 $(RUN_DIR) | grep -v '^quolantor' || true

# Whatever the build's install rules name: the programs (PREFIX/bin), the writer modules
# (PREFIX/lib/quolantor), the manual pages (PREFIX/share/man/man1), the plot tools and the
# examples (PREFIX/share/quolantor/examples), the Python module where it is built.
install: programs
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The pictures of the examples: each runs in a copy of its folder under the build directory
# with --netcdf, and quolantor-plot draws build/plots/<example>.png from its Q001.nc; the
# documentation's copies are docs/banana-<example>.png.
PLOT_DIR := $(BUILD_DIR)/plots
plots: deps-test configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quolantor_programs
	@set -e; for example in basic drift growth-table; do \
	    mkdir -p $(PLOT_DIR)/$$example; \
	    cp examples/$$example/*.txt $(PLOT_DIR)/$$example/; \
	    $(BUILD_DIR)/quolantor --batch --quiet -n 1 -y --netcdf \
	        "$(abspath $(PLOT_DIR))/$$example/quolantorcontrol.txt"; \
	    tools/quolantor-plot $(PLOT_DIR)/$$example/Q001.nc -o $(PLOT_DIR)/$$example.png; \
	    cp $(PLOT_DIR)/$$example.png docs/banana-$$example.png; \
	    echo "$(PLOT_DIR)/$$example.png docs/banana-$$example.png"; \
	done

# Rewrites tests/golden/ from the current program: only for a change meant to alter results.
golden: build
	QUOLANTOR_REGENERATE_GOLDEN=1 $(BUILD_DIR)/test_app --gtest_filter='Golden.*'

# The libFuzzer harnesses of fuzz/, each for FUZZ_SECONDS, starting from the examples and the
# inputs in fuzz/corpus/ (clang with AddressSanitizer and UndefinedBehaviorSanitizer).
FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps.sh ci
	cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUOLANTOR_FUZZ=ON -DQUOLANTOR_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target quolantor_fuzzers
	tools/run-fuzzers.sh $(BUILD_DIR)-fuzz $(FUZZ_SECONDS)

# The first complete release, built from its commit beside the benchmark build, so that
# whole runs are timed side by side with it; without the commit (a shallow clone) the side by
# side figures have no first-release column.
FIRST_RELEASE ?= 4682341
FIRST_DIR := $(BUILD_DIR)-first
BENCH_RUNS ?= 7

bench: deps-test
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLANTOR_BUILD_TESTS=OFF -DQUOLANTOR_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@if [ ! -x $(FIRST_DIR)/build/quolantor ] && git cat-file -e $(FIRST_RELEASE)^{commit} 2>/dev/null; then \
	    rm -rf $(FIRST_DIR) && mkdir -p $(FIRST_DIR)/source && \
	    git archive $(FIRST_RELEASE) | tar -x -C $(FIRST_DIR)/source && \
	    cmake -S $(FIRST_DIR)/source -B $(FIRST_DIR)/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	        -DQUOLANTOR_BUILD_TESTS=OFF >/dev/null && \
	    cmake --build $(FIRST_DIR)/build -j $(JOBS) --target quolantor >/dev/null; \
	fi
	/usr/bin/python3 bench/side_by_side.py $(BUILD_DIR)-bench/quolantor --runs $(BENCH_RUNS) \
	    $$([ -x $(FIRST_DIR)/build/quolantor ] && echo --first $(FIRST_DIR)/build/quolantor)
	$(BUILD_DIR)-bench/bench/quolantor_bench
	@echo "The drift stage of day-drift at 2, 4 and 8 threads (each beside its one-thread run):"
	@set -e; for t in 2 4 8; do \
	    out=$$($(BUILD_DIR)-bench/bench/quolantor_bench $$t day-drift); \
	    echo "$$out" | grep "^day-drift"; \
	done
	bench/sweep_throughput.sh $(BUILD_DIR)-bench
	bench/fit_bench.sh $(BUILD_DIR)-bench
	PYTHONPATH=$(BUILD_DIR)-bench/python /usr/bin/python3 bench/python_bench.py $(BUILD_DIR)-bench/quolantor

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz $(BUILD_DIR)-first
