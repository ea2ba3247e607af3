# ORLIX_SANITIZE: build everything with AddressSanitizer and
# UndefinedBehaviorSanitizer. The flags are global so that every target
# (and the precompiled header that the layers share) is built alike.

option(ORLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(ORLIX_SANITIZER_ENV)
if(ORLIX_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "ORLIX_SANITIZE needs GCC or Clang")
  endif()
  set(_san -fsanitize=address,undefined)
  add_compile_options(${_san} -fno-omit-frame-pointer)
  add_link_options(${_san})

  # The embedded interpreter and numpy are not instrumented: their own
  # allocations that live to the end of the program are not ours to report
  # (tests/sanitizers/lsan.supp names them). Our code is never suppressed.
  set(_supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  set(ORLIX_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
