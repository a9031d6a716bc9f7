#include <cstdio>

// The window front end does not exist yet; until it does, the program says
// so and points at what can be used today.
int main()
{
    std::printf(
        "Quelora: the window front end is not built yet, so there is nothing to show.\n"
        "What exists are the libraries below it and their tests (scripts/test), and\n"
        "a loopback universe and world server: build/bin/quelora-testserver\n"
        "(see tools/testserver/README.md).\n");
    return 0;
}
