// Reads the console: a count and that many numbers with scanf, then lines with fgets, each echoed
// with its length. Through picolibc's stdin (SYS_READC) the lines go up to one that says "quit";
// built with TT the program opens ":tt" and reads it (SYS_READ) up to the end of the input, which
// it reports. Exits 0, or 1 when the input holds no count.
#include <stdio.h>
#include <string.h>

int main(void)
{
#ifdef TT
    FILE* in = fopen(":tt", "r");
    if (!in) {
        printf("cannot open the console\n");
        return 2;
    }
#else
    FILE* in = stdin;
#endif
    int count = 0;
    if (fscanf(in, "%d", &count) != 1) {
        printf("no count\n");
        return 1;
    }
    long sum = 0;
    for (int i = 0, v = 0; i < count && fscanf(in, "%d", &v) == 1; ++i)
        sum += v;
    printf("%d numbers, sum %ld\n", count, sum);
    char line[128];
    fgets(line, sizeof line, in); // the end of the numbers' line
    int lines = 0;
    while (fgets(line, sizeof line, in)) {
#ifndef TT
        if (strcmp(line, "quit\n") == 0)
            break;
#endif
        printf("echo %zu: %s", strlen(line), line);
        ++lines;
    }
    printf("%d lines, then %s\n", lines,
#ifdef TT
           "the end of the input"
#else
           "quit"
#endif
    );
    return 0;
}
