/*
 * Prints a notice to stderr and exits with status 1.
 */
#include <cstdio>

int main()
{
    std::fprintf(stderr,
        "Quelora: the window front end is not built yet.\n"
        "The libraries and their tests are: run scripts/test.\n");
    return 1;
}
