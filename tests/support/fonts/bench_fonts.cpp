// Linked into every benchmark: text is drawn with the tests' fonts
// (tests/support/fonts/fonts.conf, FONTCONFIG_FILE) unless the environment
// names a configuration, so that a figure does not depend on the fonts the
// machine has. Set before main: Fontconfig reads the variable on first use.

#include <cstdlib>

namespace {

const bool fontsNamed = [] { return ::setenv("FONTCONFIG_FILE", QUELORA_TEST_FONTS_CONF, 0) == 0; }();

} // namespace
