// What the sanitizers are told about the libraries under Qt. Linked into
// kvt-host and the shell's tests only.
//
// LeakSanitizer: fontconfig keeps its configuration and font caches, and
// libdbus (which Qt's desktop integration opens on X) its connection data, for
// the life of the process and never free them.
//
// ThreadSanitizer: Qt is not built with it, so TSan sees Qt's memory only
// through the allocator and libc calls Qt makes, never the atomics with which
// Qt's pooled threads hand their buffers on, and reports races between two Qt
// threads. Calls made from modules that were not built with TSan are
// therefore not checked for races (the sanitizer's documented setting for
// such libraries); every access of our own code still is, and locks and
// threads are still tracked wherever they are taken.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
