// Prints through semihosting alone, as picolibc's hello does when nothing sends stdout elsewhere.
#include <stdio.h>

int main(void)
{
    printf("hello through semihosting\n");
    fprintf(stderr, "and its standard error\n");
    return 0;
}
