// Leak reports the core's tests cannot act on.
#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 leaks the match data of its regular expressions (PCRE2): it runs
// them when it deletes or renames a branch's configuration section, when it
// looks up submodules by the configuration's keys, and in the app library's
// check of repository extensions. No code of ours uses them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif
