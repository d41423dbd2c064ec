// The sanitizers' options of a sanitizer build, built into each of its programs: the
// runtimes ask for them before main. An *_OPTIONS environment variable still overrides
// any of them.
#ifndef MORVANTEL_SANITIZER_SUPPRESSIONS
#error "MORVANTEL_SANITIZER_SUPPRESSIONS names the folder of the suppression files"
#endif

// The exit code of a process that a sanitizer ended with a report. It is no code of the
// program's own (0, 1, 2 and 4), so a report on a road whose test expects the program's
// failure code 1 still fails that test. A failed uninstall script's own code passes
// through the uninstall as it is (any of 1 to 255); no test's script ends with this one,
// and a report in the tool that runs the script reaches the test as this code too.
#define MORVANTEL_SANITIZER_EXIT_CODE "99"

extern "C" {

// Reports end the process with a failure, so that a test never passes past one.
const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1:abort_on_error=0:exitcode=" MORVANTEL_SANITIZER_EXIT_CODE;
}

const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:exitcode=" MORVANTEL_SANITIZER_EXIT_CODE;
}

const char* __lsan_default_options() {
  return "suppressions=" MORVANTEL_SANITIZER_SUPPRESSIONS
         "/lsan.supp:print_suppressions=0:exitcode=" MORVANTEL_SANITIZER_EXIT_CODE;
}

const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:exitcode=" MORVANTEL_SANITIZER_EXIT_CODE
         ":suppressions=" MORVANTEL_SANITIZER_SUPPRESSIONS "/tsan.supp:print_suppressions=0";
}

}  // extern "C"
