// The kit tests' leak-check suppressions serve this process too.
#include "zoDODI/zqQtGUI/sanitizer_suppressions.cpp"
