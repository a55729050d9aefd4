// Linked into every test program: the tests expect the texts as written (Chinese), so the
// locale of the machine that runs them must not choose English for them or for the
// programs they start. A test that wants another language sets it itself.

#include <cstdlib>
#include <initializer_list>

namespace {

const bool kFixed = [] {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        unsetenv(name);
    setenv("LANG", "C.UTF-8", 1);
    return true;
}();

}  // namespace
