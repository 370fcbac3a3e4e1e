// Leak checking of sanitizer builds: the font library keeps a small cache for the life of
// the process, which text rendering in these tests creates.
#if defined(TORVIX_SANITIZER_BUILD)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
