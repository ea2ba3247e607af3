# ORLIX_SANITIZE: build everything with AddressSanitizer and
# UndefinedBehaviorSanitizer. The flags are global so that every target
# (and the precompiled header that the layers share) is built alike.

option(ORLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(ORLIX_SANITIZER_ENV)
if(ORLIX_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "ORLIX_SANITIZE needs GCC or Clang")
  endif()
  # Undefined behaviour stops the test instead of printing and going on.
  # The vptr check is left out: pybind11 gives its types hidden visibility,
  # so their type information differs between our libraries and the check
  # reports every shared_ptr and exception that crosses them.
  set(_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined)
  add_compile_options(${_san} -fno-omit-frame-pointer)
  add_link_options(${_san})

  # The embedded interpreter, numpy, pybind11's internals and the Qt platform
  # plugin keep allocations until the program ends, and every test program
  # reports them; leak checking is off until tests/sanitizers/lsan.supp
  # covers them all (set detect_leaks=1 to work on it). Our code is never
  # suppressed. allocator_may_return_null: an allocation too large fails as
  # it does without the sanitizer (numpy raises MemoryError), which tests of
  # memory limits rely on.
  set(_supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  set(ORLIX_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
