// The leak checker of the sanitize build is told to ignore objects that
// libraries below the program keep for the life of the process and never free
// (ignored in every other build): fontconfig's configuration and cache, and
// the per-process objects of Chromium inside QtWebEngine.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6WebEngineCore.so\n";
}
