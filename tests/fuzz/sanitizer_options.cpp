// Sanitizer defaults built into every fuzz target.
//
// The targets link the address sanitizer's runtime as a shared library, the
// same copy the project's shared libraries use. The compiler driver names the
// C++ library before that runtime when it adds libFuzzer, which makes the
// runtime's load-order check refuse to start although nothing that
// allocates comes before it; the check is switched off here, so the targets
// run without any environment set. Leak detection and the rest keep their
// defaults.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
