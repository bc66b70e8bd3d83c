/* A child for the validator's isolation tests where checks run as separate
 * programs: "answer" prints a passed result, "crash" writes through a null
 * pointer, "hang" never ends, "silent" ends without a result. */
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char **argv) {
    const char *what = argc > 1 ? argv[argc - 1] : "";
    if (strcmp(what, "answer") == 0) {
        fputs("Pseen", stdout);
        return 0;
    }
    if (strcmp(what, "crash") == 0) {
        volatile int *nowhere = NULL;
        *nowhere = 1;
        return 0;
    }
    if (strcmp(what, "hang") == 0) {
        for (;;) {
#if defined(_WIN32)
            Sleep(1000);
#else
            sleep(1);
#endif
        }
    }
    return 3;
}
